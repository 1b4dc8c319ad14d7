// The prev-data packing: exact packed forms, round trips, and both bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "save/rle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The packed forms below spell words lowest byte first, as memcpy gives them on a little-endian
// machine. Empty input skips the copy because data() may then be null, which memcpy does not
// allow.
Bytes words(const std::vector<uint32_t>& w) {
    Bytes b(w.size() * 4);
    if (!w.empty()) std::memcpy(b.data(), w.data(), b.size());
    return b;
}

// A refused pack returns 0 and so comes back empty, which a successful one does not: even empty
// input packs to one flag byte.
Bytes pack(const Bytes& raw, uint32_t capacity) {
    Bytes out(capacity);
    uint32_t n = rle_compress(out.data(), capacity, raw.data(), uint32_t(raw.size()));
    out.resize(n);
    return out;
}

Bytes unpack(const Bytes& packed, uint32_t capacity, bool* ok) {
    Bytes out(capacity);
    uint32_t n = rle_expand(out.data(), capacity, packed.data(), uint32_t(packed.size()), ok);
    out.resize(n);
    return out;
}

}  // namespace

// A flag byte leads each group of up to eight items, lowest bit first. A clear bit means a plain
// word, a set bit a word followed by its repeat count less one. Thus 0x02 marks the second item as
// a run, and 2, 2, 2 packs as the word 2 and the count byte 2.
TEST(PrevDataPacking, ExactPackedForms) {
    const uint32_t v = 0xA1B2C3D4;
    struct Case {
        const char* what;
        std::vector<uint32_t> in;
        Bytes packed;
    } cases[] = {
        {"empty", {}, {0x00}},
        {"one word", {7}, {0x00, 7, 0, 0, 0}},
        // 256 copies per item at most: 300 = 256 + 44.
        {"300 equal words",
         std::vector<uint32_t>(300, v),
         {0x03, 0xD4, 0xC3, 0xB2, 0xA1, 255, 0xD4, 0xC3, 0xB2, 0xA1, 43}},
        {"a run inside", {1, 2, 2, 2, 3}, {0x02, 1, 0, 0, 0, 2, 0, 0, 0, 2, 3, 0, 0, 0}},
        // Nine items: a second flag byte for the ninth.
        {"nine items", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x00, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0,    0, 0, 5, 0,
                                                     0,    0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 0x00, 9, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes packed = pack(words(c.in), 4096);
        EXPECT_EQ(packed, c.packed);
        bool ok = false;
        EXPECT_EQ(unpack(packed, 4096, &ok), words(c.in));
        EXPECT_TRUE(ok);
    }
}

TEST(PrevDataPacking, SizeNotAWholeWordWritesNothing) {
    // Ten bytes are two and a half words. The 0xEE fill shows that not even a flag byte is written
    // before the refusal.
    Bytes raw(10, 0x55), out(64, 0xEE);
    EXPECT_EQ(rle_compress(out.data(), 64, raw.data(), 10), 0u);
    EXPECT_EQ(out, Bytes(64, 0xEE));
}

TEST(PrevDataPacking, RandomRunsComeBackWhole) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint32_t> w;
        // A lower limit: the last run may overshoot it. With n = 0 the input stays empty and packs
        // to the flag byte alone.
        size_t n = rng() % 2000;
        while (w.size() < n) {
            uint32_t value = rng() % 4;  // few values: many runs, some past 256
            size_t run = rng() % 3 == 0 ? rng() % 600 : 1;
            w.insert(w.end(), run, value);
        }
        Bytes raw = words(w);
        Bytes packed = pack(raw, uint32_t(rle_packed_bound(raw.size())));
        ASSERT_FALSE(packed.empty());
        bool ok = false;
        ASSERT_EQ(unpack(packed, uint32_t(raw.size()), &ok), raw) << "round " << round;
        EXPECT_TRUE(ok);
    }
}

TEST(PrevDataPacking, FullIncompressibleBufferFitsTheBoundAndNoLess) {
    const uint32_t size = 1048576;
    std::vector<uint32_t> w(size / 4);
    // No two neighbours are equal, so all 262144 words stay plain, with one flag byte per eight:
    // 32768 bytes on top.
    for (uint32_t i = 0; i < w.size(); ++i) w[i] = i;
    Bytes raw = words(w);
    const uint32_t bound = uint32_t(rle_packed_bound(size));
    EXPECT_EQ(bound, 1048576u + 32768u);
    Bytes packed = pack(raw, bound);
    EXPECT_EQ(packed.size(), bound);
    // One byte short: refused, never written past.
    Bytes tight(bound - 1 + 16, 0xEE);
    EXPECT_EQ(rle_compress(tight.data(), bound - 1, raw.data(), size), 0u);
    EXPECT_TRUE(std::all_of(tight.end() - 16, tight.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST(PrevDataPacking, ExpandStopsAtItsBounds) {
    const Bytes run = {0x01, 9, 0, 0, 0, 255};  // 256 words of 9
    // One flag byte, eight plain words of zero, and a second flag byte with nothing behind it,
    // which still counts as a valid end.
    Bytes eight_then_flag(1 + 32 + 1, 0);
    struct Case {
        const char* what;
        Bytes packed;
        uint32_t capacity;
        bool ok;
        // A refusal reports 0 even where part would fit: 1020 bytes could hold 255 of the 256
        // words.
        uint32_t written;
    } cases[] = {
        {"fits exactly", run, 1024, true, 1024},
        {"one word short", run, 1020, false, 0},
        {"item cut short", {0x00, 1, 2, 3}, 64, false, 0},
        {"count byte missing", {0x01, 1, 2, 3, 4}, 64, false, 0},
        {"lone flag byte", {0x00}, 64, true, 0},
        {"flag byte after eight items", eight_then_flag, 64, true, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(c.capacity + 8, 0xEE);
        // Starts as the opposite of what is expected, so a call that left it unset would fail.
        bool ok = !c.ok;
        uint32_t n = rle_expand(out.data(), c.capacity, c.packed.data(), uint32_t(c.packed.size()), &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(n, c.written);
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xEE));
    }
}
