/*
 * Converts between system.dat or access.dat images and their parts, working only on memory the
 * caller owns. parse walks the image front to back and returns pointers into it, so the image must
 * outlive the view; encode writes the same layout into a buffer of encoded_size bytes. The record
 * functions handle single unscrambled access.dat entries.
 */
#include "shell/system_data_format.h"

#include <string.h>

#include "byte_reader.h"

namespace sysdat {

// parse reads the blocks in a row.
static_assert(kSettingsOffset + kSettingsSize == kSoundOffset && kSoundOffset + kSoundSize == kMemoryOffset &&
              kMemoryOffset + 4 * kMemoryWords == kTextBitsSizeOffset && kTextBitsSizeOffset + 4 == kFixedSize);

ParseResult parse(const uint8_t* data, size_t size, View* out) {
    kestrav::ByteReader r(data, size);
    View v{};
    r.skip(kSettingsOffset);
    v.settings = r.take(kSettingsSize);
    v.sound = r.take(kSoundSize);
    v.memory = r.take(kMemoryWords * 4);
    v.text_bits_size = r.u32();
    // One check covers the whole fixed part, before its size field is used to take the text bits.
    if (!r.ok()) return ParseResult::TooShort;
    v.text_bits = r.take(v.text_bits_size);
    if (!r.ok()) return ParseResult::TextBitsPastEnd;
    v.access_bits_size = r.u32();
    v.access_bits = r.take(v.access_bits_size);
    if (!r.ok()) return ParseResult::AccessBitsPastEnd;
    v.used = size_t(r.offset());
    *out = v;
    return ParseResult::Ok;
}

size_t encoded_size(uint32_t text_bits_size, uint32_t access_bits_size) {
    const size_t fixed = kFixedSize + 4;
    // Compares by subtraction, as the sum itself could wrap where size_t has 32 bits. Sizes 3 and
    // 5 give 3882 + 3 + 5 = 3890.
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
    // This size has no fixed offset, as it follows the text bits: with 3 bytes of those it sits at
    // 3881.
    put_u32(out + pos, access_bits_size);
    pos += 4;
    if (access_bits_size) memcpy(out + pos, access_bits, access_bits_size);
}

}  // namespace sysdat

namespace accessdat {

uint8_t read_record(const uint8_t* data, size_t i, char name[kNameSize + 1]) {
    kestrav::ByteReader r(data + i * kRecordSize, kRecordSize);
    r.field_string(name, kNameSize + 1, kNameSize);
    return r.u8();
}

void write_record(uint8_t* out, const char* name, uint8_t state) {
    memset(out, 0, kNameSize);
    // A name of 32 characters fills the field and leaves no NUL; read_record adds one in its
    // larger buffer.
    memcpy(out, name, strnlen(name, kNameSize));
    out[kNameSize] = state;
}

}  // namespace accessdat
