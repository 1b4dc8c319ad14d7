// The byte layouts of system.dat and access.dat, without any file or engine
// calls, so that tools and tests can build and check the same files.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "byte_reader.h"

namespace sysdat {

constexpr uint16_t kTag = 15;  // written, never checked
constexpr size_t kSettingsOffset = 2;
constexpr size_t kSettingsSize = 816;
constexpr size_t kSoundOffset = 818;
constexpr size_t kSoundSize = 1008;
constexpr size_t kMemoryOffset = 1826;
constexpr size_t kMemoryWords = 512;
constexpr size_t kTextBitsSizeOffset = 3874;
constexpr size_t kFixedSize = 3878;  // up to and including N1

// A validated view into a system.dat image; every pointer lies inside it.
struct View {
    const uint8_t* settings;  // kSettingsSize bytes
    const uint8_t* sound;     // kSoundSize bytes
    const uint8_t* memory;    // kMemoryWords little-endian words
    uint32_t text_bits_size;
    const uint8_t* text_bits;
    uint32_t access_bits_size;
    const uint8_t* access_bits;
    size_t used;  // bytes the layout covers; the rest is ignored
};

enum class ParseResult {
    Ok,
    TooShort,           // shorter than the fixed part
    TextBitsPastEnd,    // N1 or its bits run past the end
    AccessBitsPastEnd,  // N2 or its bits run past the end
};

ParseResult parse(const uint8_t* data, size_t size, View* out);

// Bytes of a file with these bit sizes; 0 when it would not fit in size_t.
size_t encoded_size(uint32_t text_bits_size, uint32_t access_bits_size);

// Writes a whole image of encoded_size() bytes. memory is 512 words in host
// order (written little-endian).
void encode(uint8_t* out, const uint8_t* settings, const uint8_t* sound, const uint32_t* memory,
            const uint8_t* text_bits, uint32_t text_bits_size, const uint8_t* access_bits, uint32_t access_bits_size);

inline uint32_t get_u32(const uint8_t* p) { return kestrav::load_u32(p); }
inline void put_u32(uint8_t* p, uint32_t v) { kestrav::store_u32(p, v); }

}  // namespace sysdat

namespace accessdat {

constexpr size_t kRecordSize = 33;
constexpr size_t kNameSize = 32;

// Whole records in an (unscrambled) image; a trailing part is ignored.
inline size_t record_count(size_t size) { return size / kRecordSize; }

// Copies record i's name into name (33 bytes, always NUL-terminated) and
// returns its state byte.
uint8_t read_record(const uint8_t* data, size_t i, char name[kNameSize + 1]);

// Writes one record: the name NUL-padded to 32 bytes (at most 32 taken), then the state.
void write_record(uint8_t* out, const char* name, uint8_t state);

}  // namespace accessdat
