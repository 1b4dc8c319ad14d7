#include "shell/system_data_format.h"

#include <string.h>

namespace sysdat {

ParseResult parse(const uint8_t* data, size_t size, View* out) {
    if (!data || size < kFixedSize) return ParseResult::TooShort;
    View v{};
    v.settings = data + kSettingsOffset;
    v.sound = data + kSoundOffset;
    v.memory = data + kMemoryOffset;
    v.text_bits_size = get_u32(data + kTextBitsSizeOffset);
    size_t pos = kFixedSize;
    // Compare against what is left rather than adding, so a huge count cannot wrap.
    if (v.text_bits_size > size - pos) return ParseResult::TextBitsPastEnd;
    v.text_bits = data + pos;
    pos += v.text_bits_size;
    if (size - pos < 4) return ParseResult::AccessBitsPastEnd;
    v.access_bits_size = get_u32(data + pos);
    pos += 4;
    if (v.access_bits_size > size - pos) return ParseResult::AccessBitsPastEnd;
    v.access_bits = data + pos;
    pos += v.access_bits_size;
    v.used = pos;
    *out = v;
    return ParseResult::Ok;
}

size_t encoded_size(uint32_t text_bits_size, uint32_t access_bits_size) {
    const size_t fixed = kFixedSize + 4;
    if ((size_t)text_bits_size > SIZE_MAX - fixed) return 0;
    size_t n = fixed + text_bits_size;
    if ((size_t)access_bits_size > SIZE_MAX - n) return 0;
    return n + access_bits_size;
}

void encode(uint8_t* out, const uint8_t* settings, const uint8_t* sound, const uint32_t* memory,
            const uint8_t* text_bits, uint32_t text_bits_size, const uint8_t* access_bits, uint32_t access_bits_size) {
    out[0] = (uint8_t)kTag;
    out[1] = (uint8_t)(kTag >> 8);
    memcpy(out + kSettingsOffset, settings, kSettingsSize);
    memcpy(out + kSoundOffset, sound, kSoundSize);
    for (size_t i = 0; i < kMemoryWords; ++i) put_u32(out + kMemoryOffset + 4 * i, memory[i]);
    size_t pos = kTextBitsSizeOffset;
    put_u32(out + pos, text_bits_size);
    pos += 4;
    if (text_bits_size) memcpy(out + pos, text_bits, text_bits_size);
    pos += text_bits_size;
    put_u32(out + pos, access_bits_size);
    pos += 4;
    if (access_bits_size) memcpy(out + pos, access_bits, access_bits_size);
}

}  // namespace sysdat

namespace accessdat {

uint8_t read_record(const uint8_t* data, size_t i, char name[kNameSize + 1]) {
    const uint8_t* rec = data + i * kRecordSize;
    memcpy(name, rec, kNameSize);
    name[kNameSize] = '\0';
    return rec[kNameSize];
}

void write_record(uint8_t* out, const char* name, uint8_t state) {
    memset(out, 0, kNameSize);
    memcpy(out, name, strnlen(name, kNameSize));
    out[kNameSize] = state;
}

}  // namespace accessdat
