// The ZNPK resource pack on bytes: the index check and the decoding of one
// entry. The format is drawn at the top of pack_format.cpp; the writer is
// tools/fixtures/znpk_writer.h. Platform-free (no windows.h): the module's
// PackReader (pack_reader.h) maps the bytes and keeps the buffers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace MyPack {

constexpr uint32_t kPackMagic = 0x4B504E5Au;  // "ZNPK" read as one little-endian word
constexpr uint32_t kPackVersion = 1;
constexpr uint64_t kPackHeaderSize = 12;
constexpr uint64_t kIndexRecordSize = 12;
// The largest raw size a compressed entry may claim. The pack may be a file
// from the current folder, so its sizes are not trusted with an allocation
// before this check; the largest real entry (STRINGS.JSON) is about 3 MB.
constexpr uint32_t kMaxRawSize = 64u << 20;

enum EntryKind : uint32_t {
    kKindStored = 1,
    kKindLz4 = 2,
    kKindZstd = 3,
};

struct PackEntry {
    uint32_t name_offset;
    uint32_t kind;
    uint32_t data_offset;
    uint32_t size;  // derived from the next higher data offset
};

struct PackIndex {
    std::vector<PackEntry> entries;                   // in index order
    std::unordered_map<std::string, uint32_t> names;  // name -> index; the last of equal names
};

// Checks the whole index of the pack in [start, start + size). True and the
// index in *out; false with the reason in *why and *out untouched. Never
// throws (an allocation failure is a refusal too).
bool parse_index(const uint8_t* start, uint64_t size, PackIndex* out, const char** why) noexcept;

// The bytes of an entry inside its pack, or false when they do not fit.
bool entry_span(const PackEntry& entry, uint64_t pack_size, uint64_t* offset, uint64_t* length) noexcept;

// One compressed entry (kind 2 or 3) of `size` bytes at `data`: the raw
// size word, then the LZ4 block or zstd frame. True with the raw bytes in
// *out and their count in *raw_size; a raw size of 0 gives true with *out
// empty. False with a reason, and *out empty, for every other outcome:
// another kind, a raw size over kMaxRawSize, a frame that records another
// size, data that do not decompress to exactly the raw size.
bool decode_compressed(uint32_t kind, const uint8_t* data, uint64_t size, std::unique_ptr<uint8_t[]>* out,
                       uint32_t* raw_size, const char** why) noexcept;

// The next buffer id from the counter: never 0, also after it wraps.
uint32_t draw_buffer_id(std::atomic<uint32_t>& next) noexcept;

}  // namespace MyPack
