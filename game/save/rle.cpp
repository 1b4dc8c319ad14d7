/*
 * Packs 32-bit words in groups of up to eight, each behind a flag byte. If bit k is set, word k is
 * followed by a byte with its number of extra copies. A, A, A, B becomes flag 1, A, 2, B: 10 bytes
 * for 16.
 */
#include "save/rle.h"

#include <string.h>

namespace {

constexpr uint32_t kMaxCopies = 255;

}  // namespace

uint32_t rle_compress(uint8_t* destination, uint32_t capacity, const uint8_t* source, uint32_t size) {
    if (size % 4 != 0) return 0;
    const uint32_t words = size / 4;
    uint32_t out = 0, i = 0;
    // Runs once even for size 0, giving a lone flag byte, which rle_expand takes as empty.
    do {
        if (out >= capacity) return 0;
        uint32_t flag_at = out++;
        destination[flag_at] = 0;
        for (uint32_t k = 0; k < 8 && i < words; ++k) {
            const uint8_t* v = source + 4 * i;
            uint32_t copies = 0;
            while (copies < kMaxCopies && i + 1 + copies < words && memcmp(v, source + 4 * (i + 1 + copies), 4) == 0)
                ++copies;
            // Checked before writing, so out never passes capacity and the subtraction can't wrap.
            if (capacity - out < 4u + (copies ? 1u : 0u)) return 0;
            memcpy(destination + out, v, 4);
            out += 4;
            if (copies) {
                destination[flag_at] |= uint8_t(1u << k);
                destination[out++] = uint8_t(copies);
            }
            i += 1 + copies;
        }
    } while (i < words);
    return out;
}

uint32_t rle_expand(uint8_t* destination, uint32_t capacity, const uint8_t* source, uint32_t packed, bool* ok) {
    if (ok) *ok = true;
    if (packed <= 1) return 0;
    auto refuse = [&] {
        if (ok) *ok = false;
        return 0u;
    };
    uint32_t in = 0, out = 0;
    while (in < packed) {
        uint8_t flag = source[in++];
        for (uint32_t k = 0; k < 8 && in < packed; ++k) {
            if (packed - in < 4) return refuse();
            const uint8_t* v = source + in;
            in += 4;
            uint32_t count = 1;
            if (flag & (1u << k)) {
                if (in >= packed) return refuse();
                count += source[in++];
            }
            // Compared in words, so a count of up to 256 is refused before anything is written
            // past the end.
            if ((capacity - out) / 4 < count) return refuse();
            for (uint32_t n = 0; n < count; ++n, out += 4) memcpy(destination + out, v, 4);
        }
    }
    return out;
}
