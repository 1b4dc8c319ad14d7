// BMP and TGA pictures into 0xAARRGGBB pixels: the header fields, the row
// layout and the pixel conversion that the game's mask decoder and the
// engine's sprite and cursor loads share. Which files each of them accepts,
// its limits and its messages stay with it; this part only reads and
// converts, and checks that every byte it touches lies inside the input.
//
//   BMP (little-endian)                  TGA (little-endian)
//   0   2  "BM"                          0   1  image ID length
//   10  4  pixel data offset             1   1  colour map type (1: present)
//   14  4  information header size       2   1  image type: 2 colour, 3 grey,
//   18  4  width, i32                           10, 11 the same run-length coded
//   22  4  height, i32 (< 0: top first)  5   2  colour map length (entries)
//   28  2  bits per pixel                7   1  colour map entry bits
//   30  4  compression (0, 3 bit fields) 8   4  origin x, y (i16)
//   46  4  colours used (0: all)         12  4  width, height (u16)
//   54     colour table or bit masks     16  1  bits per pixel
//          (after a 40-byte header)      17  1  descriptor: 0x20 top row first,
//                                               0x10 right to left
//                                        18     ID, colour map, pixels
//
// Platform-free: no windows.h; built natively for sanitizers and fuzzing.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "byte_reader.h"

namespace kestrav::image {

inline bool is_bmp(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 'B' && data[1] == 'M'; }

struct BmpHeader {
    uint32_t pixel_offset = 0;
    uint32_t info_size = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bits = 0;
    uint32_t compression = 0;
    uint32_t colours_used = 0;
};
constexpr uint64_t kBmpHeaderBytes = 54;
constexpr uint32_t kBmpBitFields = 3;

// The file and information headers; false (nothing written) when the input
// is shorter than both.
inline bool read_bmp_header(const uint8_t* data, size_t size, BmpHeader* out) {
    ByteReader r(data, size);
    BmpHeader h;
    r.skip(10);
    h.pixel_offset = r.u32();
    h.info_size = r.u32();
    h.width = r.i32();
    h.height = r.i32();
    r.skip(2);  // planes
    h.bits = r.u16();
    h.compression = r.u32();
    r.skip(12);  // image size, resolution
    h.colours_used = r.u32();
    r.skip(4);
    if (!r.ok()) return false;
    *out = h;
    return true;
}

// Bytes per stored BMP row: padded to whole 32-bit words.
inline uint64_t bmp_stride(uint64_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

struct TgaHeader {
    uint8_t id_length = 0;
    uint8_t map_type = 0;
    uint8_t type = 0;
    uint16_t map_length = 0;
    uint8_t map_bits = 0;
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    uint8_t bits = 0;
    uint8_t descriptor = 0;
};
constexpr uint64_t kTgaHeaderBytes = 18;
constexpr uint8_t kTgaTopFirst = 0x20;
constexpr uint8_t kTgaRightToLeft = 0x10;

inline bool read_tga_header(const uint8_t* data, size_t size, TgaHeader* out) {
    ByteReader r(data, size);
    TgaHeader h;
    h.id_length = r.u8();
    h.map_type = r.u8();
    h.type = r.u8();
    r.skip(2);  // first colour map entry
    h.map_length = r.u16();
    h.map_bits = r.u8();
    h.x = int16_t(r.u16());
    h.y = int16_t(r.u16());
    h.width = r.u16();
    h.height = r.u16();
    h.bits = r.u8();
    h.descriptor = r.u8();
    if (!r.ok()) return false;
    *out = h;
    return true;
}

// Where the pixels start: behind the header, the image ID and, when
// skip_map, the colour map.
inline uint64_t tga_pixel_offset(const TgaHeader& h, bool skip_map) {
    uint64_t at = kTgaHeaderBytes + h.id_length;
    if (skip_map && h.map_type != 0) at += uint64_t(h.map_length) * ((h.map_bits + 7u) / 8u);
    return at;
}

// ---------------------------------------------------------------------------
// Stored pixels

enum class Form : uint8_t {
    indexed8,      // an index into a colour table of 4-byte entries (blue, green, red, unused)
    grey8,         // grey
    bgr24,         // blue, green, red
    bgra32,        // the little-endian word as it is
    bit_fields32,  // a little-endian word cut by four masks
};

inline uint32_t bytes_per_pixel(Form f) {
    switch (f) {
    case Form::indexed8:
    case Form::grey8: return 1;
    case Form::bgr24: return 3;
    default: return 4;
    }
}

struct Layout {
    uint32_t width = 0, height = 0;
    Form form = Form::bgra32;
    uint64_t offset = 0;     // the first stored row
    uint64_t stride = 0;     // from one stored row to the next
    bool bottom_up = false;  // the first stored row is the picture's last
    bool right_to_left = false;
    uint64_t palette_offset = 0;  // indexed8: the colour table; an index past it is black
    uint32_t palette_entries = 0;
    uint32_t masks[4] = {};  // bit_fields32: red, green, blue, alpha (0: opaque)
};

// Every row (stride bytes, the last one's padding included) and the colour
// table lie inside size bytes, and no row overlaps the next.
inline bool layout_fits(const Layout& l, uint64_t size) {
    uint64_t row = uint64_t(l.width) * bytes_per_pixel(l.form);
    if (l.stride < row) return false;
    if (l.height != 0 && l.stride > UINT64_MAX / l.height) return false;
    if (!span_fits(l.offset, l.stride * l.height, size)) return false;
    return l.form != Form::indexed8 || span_fits(l.palette_offset, uint64_t(l.palette_entries) * 4, size);
}

// A masked channel scaled to 8 bits, in 64 bits so that a mask wider than
// 24 bits cannot wrap the product.
inline uint32_t mask_channel(uint32_t v, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = __builtin_ctz(mask);
    uint64_t max = mask >> shift;
    return uint32_t(((v & mask) >> shift) * uint64_t{255} / max);
}

template <typename Pixel>
void convert_rows(const uint8_t* data, const Layout& l, uint32_t* out, Pixel pixel) {
    const uint32_t step = bytes_per_pixel(l.form);
    for (uint32_t row = 0; row < l.height; ++row) {
        const uint8_t* in = data + l.offset + l.stride * row;
        uint32_t* o = out + size_t(l.bottom_up ? l.height - 1 - row : row) * l.width;
        if (l.right_to_left) {
            for (uint32_t x = l.width; x-- > 0; in += step) o[x] = pixel(in);
        } else {
            for (uint32_t x = 0; x < l.width; ++x, in += step) o[x] = pixel(in);
        }
    }
}

// Writes width x height pixels, top row first, into out. The layout must
// fit the data (layout_fits).
inline void convert(const uint8_t* data, const Layout& l, uint32_t* out) {
    switch (l.form) {
    case Form::indexed8: {
        const uint8_t* table = data + l.palette_offset;
        const uint32_t entries = l.palette_entries;
        convert_rows(data, l, out, [=](const uint8_t* p) {
            if (p[0] >= entries) return 0xFF000000u;
            const uint8_t* e = table + 4u * p[0];
            return 0xFF000000u | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
        });
        break;
    }
    case Form::grey8:
        convert_rows(data, l, out, [](const uint8_t* p) { return 0xFF000000u | p[0] * 0x010101u; });
        break;
    case Form::bgr24:
        convert_rows(data, l, out,
                     [](const uint8_t* p) { return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; });
        break;
    case Form::bgra32: convert_rows(data, l, out, [](const uint8_t* p) { return load_u32(p); }); break;
    case Form::bit_fields32: {
        const uint32_t r = l.masks[0], g = l.masks[1], b = l.masks[2], a = l.masks[3];
        convert_rows(data, l, out, [=](const uint8_t* p) {
            uint32_t v = load_u32(p);
            return (a ? mask_channel(v, a) : 0xFFu) << 24 | mask_channel(v, r) << 16 | mask_channel(v, g) << 8 |
                   mask_channel(v, b);
        });
        break;
    }
    }
}

// ---------------------------------------------------------------------------
// TGA run-length data

enum class RunResult { ok, truncated, past_picture };

// Expands run-length packets from in into exactly pixels x bytes_pp bytes of
// out; stops at the first packet that the input cuts or that passes the
// picture's end.
inline RunResult tga_unpack(ByteReader& in, uint32_t bytes_pp, uint64_t pixels, uint8_t* out) {
    uint64_t done = 0;
    while (done < pixels) {
        uint8_t head = in.u8();
        if (!in.ok()) return RunResult::truncated;
        uint64_t count = uint64_t(head & 0x7F) + 1;
        if (count > pixels - done) return RunResult::past_picture;
        uint8_t* o = out + done * bytes_pp;
        if (head & 0x80) {
            const uint8_t* p = in.take(bytes_pp);
            if (p == nullptr) return RunResult::truncated;
            for (uint64_t k = 0; k < count; ++k) memcpy(o + k * bytes_pp, p, bytes_pp);
        } else {
            const uint8_t* p = in.take(count * bytes_pp);
            if (p == nullptr) return RunResult::truncated;
            memcpy(o, p, size_t(count * bytes_pp));
        }
        done += count;
    }
    return RunResult::ok;
}

}  // namespace kestrav::image
