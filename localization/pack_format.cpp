// The ZNPK resource pack. All integers little-endian, offsets from the start
// of the pack.
//
//   offset      size    field
//   0           4       magic "ZNPK"
//   4           4       version, 1 (not checked)
//   8           4       entry count n
//   12          12 * n  index records:
//                         +0 u32 name offset (a NUL-terminated name)
//                         +4 u32 kind: 1 stored, 2 LZ4 block, 3 zstd frame
//                         +8 u32 data offset
//   12 + 12 * n ...     names and entry data, anywhere behind the index
//
// No size is stored: an entry runs from its data offset to the next higher
// data offset of any entry, the last one to the end of the pack. Kinds 2 and
// 3 start with a u32 raw size, then one LZ4 block or one zstd frame that
// expands to exactly that many bytes. Names compare exactly, with case.
#include "pack_format.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <utility>

#include <lz4.h>
#include <zstd.h>

#include "byte_reader.h"

namespace MyPack {
namespace {

bool refuse(const char** why, const char* reason) {
    if (why) *why = reason;
    return false;
}

}  // namespace

bool parse_index(const uint8_t* start, uint64_t size, PackIndex* out, const char** why) noexcept {
    try {
        kestrav::ByteReader r(start, size);
        if (start == nullptr || size < kPackHeaderSize) return refuse(why, "shorter than its header");
        if (r.u32() != kPackMagic) return refuse(why, "bad magic");
        r.u32();  // version
        const uint32_t count = r.u32();
        const uint64_t index_end = kPackHeaderSize + kIndexRecordSize * count;
        if (index_end > size) return refuse(why, "index past the end of the pack");

        PackIndex index;
        index.entries.resize(count);
        std::vector<std::pair<uint32_t, uint32_t>> by_data(count);  // data offset, index
        for (uint32_t i = 0; i < count; ++i) {
            PackEntry& e = index.entries[i];
            e.name_offset = r.u32();
            e.kind = r.u32();
            e.data_offset = r.u32();
            if (e.data_offset >= size) return refuse(why, "data offset past the end of the pack");
            if (e.name_offset >= size) return refuse(why, "name offset past the end of the pack");
            if (e.name_offset < index_end || e.data_offset < index_end)
                return refuse(why, "name or data inside the header or index");
            by_data[i] = {e.data_offset, i};
        }
        std::sort(by_data.begin(), by_data.end());
        for (size_t k = 0; k < by_data.size(); ++k) {
            const uint64_t end = k + 1 < by_data.size() ? by_data[k + 1].first : size;
            index.entries[by_data[k].second].size = static_cast<uint32_t>(end - by_data[k].first);
        }

        index.names.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = index.entries[i].name_offset;
            const char* name = reinterpret_cast<const char*>(start + at);
            // Bounded by the pack: a name that runs to the end has no terminator.
            const void* nul = memchr(name, 0, static_cast<size_t>(size - at));
            if (nul == nullptr) return refuse(why, "name without terminator");
            index.names[std::string(name, static_cast<const char*>(nul) - name)] = i;
        }
        *out = std::move(index);
        return true;
    } catch (...) {
        return refuse(why, "out of memory");
    }
}

bool entry_span(const PackEntry& entry, uint64_t pack_size, uint64_t* offset, uint64_t* length) noexcept {
    if (!kestrav::span_fits(entry.data_offset, entry.size, pack_size)) return false;
    *offset = entry.data_offset;
    *length = entry.size;
    return true;
}

bool decode_compressed(uint32_t kind, const uint8_t* data, uint64_t size, std::unique_ptr<uint8_t[]>* out,
                       uint32_t* raw_size, const char** why) noexcept {
    out->reset();
    *raw_size = 0;
    if (kind != kKindLz4 && kind != kKindZstd) return refuse(why, "unknown entry kind");
    kestrav::ByteReader r(data, size);
    const uint32_t raw = r.u32();
    if (!r.ok()) return refuse(why, "entry shorter than its raw size");
    if (raw == 0) return true;
    if (raw > kMaxRawSize) return refuse(why, "raw size over the limit");
    const uint8_t* packed = data + 4;
    const uint64_t packed_size = size - 4;

    if (kind == kKindZstd) {
        const unsigned long long recorded = ZSTD_getFrameContentSize(packed, static_cast<size_t>(packed_size));
        if (recorded == ZSTD_CONTENTSIZE_ERROR) return refuse(why, "not a zstd frame");
        if (recorded != ZSTD_CONTENTSIZE_UNKNOWN && recorded != raw)
            return refuse(why, "zstd frame records another size");
    } else if (packed_size > 0x7FFFFFFFu) {
        return refuse(why, "LZ4 block too large");
    }

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[raw]());
    if (!buffer) return refuse(why, "out of memory");
    if (kind == kKindLz4) {
        const int got =
            LZ4_decompress_safe(reinterpret_cast<const char*>(packed), reinterpret_cast<char*>(buffer.get()),
                                static_cast<int>(packed_size), static_cast<int>(raw));
        if (got < 0 || static_cast<uint32_t>(got) != raw) return refuse(why, "LZ4 block does not expand to its size");
    } else {
        const size_t got = ZSTD_decompress(buffer.get(), raw, packed, static_cast<size_t>(packed_size));
        if (ZSTD_isError(got) || got != raw) return refuse(why, "zstd frame does not expand to its size");
    }
    *out = std::move(buffer);
    *raw_size = raw;
    return true;
}

uint32_t draw_buffer_id(std::atomic<uint32_t>& next) noexcept {
    for (;;) {
        const uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
        if (id != 0) return id;
    }
}

}  // namespace MyPack
