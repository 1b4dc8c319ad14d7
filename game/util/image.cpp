#include "util/image.h"

#include <stdlib.h>
#include <string.h>

#include "util/debug_output.h"

namespace {

const char kBroken[] = "err : load memory / bloken?";
const char kIndexColor[] = "err : match / tga index color";
const char kBadHeader[] = "err : image header / size out of range";

uint32_t u16_at(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t u32_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct Source {
    uint32_t width = 0, height = 0, bits = 0;
    uint64_t offset = 0;               // first stored row
    uint64_t stride = 0;               // bytes per stored row
    const uint8_t* palette = nullptr;  // BMP colour table (4-byte entries)
    uint32_t palette_entries = 0;
    bool bmp = false;
};

bool fail(const char* message) {
    util_debug_output(message);
    return false;
}

bool side_ok(int64_t v) { return v > 0 && v <= static_cast<int64_t>(kMaxImageSide); }

bool read_bmp(const uint8_t* d, size_t length, Source& s) {
    if (length < 54) return fail(kBadHeader);
    uint32_t header_size = u32_at(d + 14);
    int32_t width = static_cast<int32_t>(u32_at(d + 18));
    int32_t height = static_cast<int32_t>(u32_at(d + 22));
    s.bits = u16_at(d + 28);
    uint32_t compression = u32_at(d + 30);
    if (header_size < 40 || header_size > length - 14) return fail(kBadHeader);
    if (!side_ok(width) || !side_ok(height)) return fail(kBadHeader);
    if (compression != 0 && !(compression == 3 && s.bits == 32)) return fail(kBroken);
    if (s.bits != 8 && s.bits != 24 && s.bits != 32) return fail(kBroken);
    s.width = static_cast<uint32_t>(width);
    s.height = static_cast<uint32_t>(height);
    s.offset = u32_at(d + 10);
    s.stride = (static_cast<uint64_t>(s.width) * (s.bits / 8) + 3) & ~static_cast<uint64_t>(3);
    s.bmp = true;
    if (s.bits == 8) {
        // The colour table follows the information header, whatever its version.
        uint64_t table = 14ull + header_size;
        uint32_t used = u32_at(d + 46);
        uint64_t entries = (used == 0 || used > 256) ? 256 : used;
        uint64_t end = (s.offset > table && s.offset <= length) ? s.offset : length;
        uint64_t room = end - table;
        if (entries > room / 4) entries = room / 4;
        s.palette = d + table;
        s.palette_entries = static_cast<uint32_t>(entries);
    }
    return true;
}

bool read_tga(const uint8_t* d, size_t length, Source& s) {
    if (length < 18) return fail(kBroken);
    uint8_t map_type = d[1];
    uint8_t type = d[2];
    if (map_type == 1) return fail(kIndexColor);
    if (map_type != 0) return fail(kBroken);           // not a TGA
    if (type != 2 && type != 3) return fail(kBroken);  // no image, colour-mapped or run-length data
    uint32_t width = u16_at(d + 12), height = u16_at(d + 14);
    s.bits = d[16];
    if (s.bits != 8 && s.bits != 24 && s.bits != 32) return fail(kBroken);
    if (!side_ok(width) || !side_ok(height)) return fail(kBadHeader);
    s.width = width;
    s.height = height;
    s.offset = 18ull + d[0];  // behind the image ID
    s.stride = static_cast<uint64_t>(width) * (s.bits / 8);
    return true;
}

}  // namespace

int decode_image(DecodedImage* image, const void* data, size_t length) {
    if (!image) return 0;
    memset(image, 0, sizeof *image);
    const uint8_t* d = static_cast<const uint8_t*>(data);
    if (!d || length == 0) return fail(kBroken);
    Source s;
    bool ok = (length >= 2 && d[0] == 'B' && d[1] == 'M') ? read_bmp(d, length, s) : read_tga(d, length, s);
    if (!ok) return 0;
    if (s.offset > length || s.stride * s.height > length - s.offset) return fail(kBadHeader);

    uint32_t* pixels = static_cast<uint32_t*>(calloc(static_cast<size_t>(s.width) * s.height, 4));
    if (!pixels) return 0;
    // The first stored row is the last picture row.
    for (uint32_t row = 0; row < s.height; ++row) {
        const uint8_t* in = d + s.offset + s.stride * row;
        uint32_t* out = pixels + static_cast<size_t>(s.height - 1 - row) * s.width;
        for (uint32_t x = 0; x < s.width; ++x) {
            uint32_t argb;
            switch (s.bits) {
            case 8:
                if (!s.bmp) {
                    argb = 0xFF000000u | in[x] * 0x010101u;
                } else if (in[x] < s.palette_entries) {
                    const uint8_t* e = s.palette + 4u * in[x];
                    argb = 0xFF000000u | (static_cast<uint32_t>(e[2]) << 16) | (e[1] << 8) | e[0];
                } else {
                    argb = 0xFF000000u;  // index past the table
                }
                break;
            case 24:
                argb = 0xFF000000u | (static_cast<uint32_t>(in[3 * x + 2]) << 16) | (in[3 * x + 1] << 8) | in[3 * x];
                break;
            default: argb = u32_at(in + 4 * x); break;
            }
            out[x] = argb;
        }
    }
    image->w = s.width;
    image->h = s.height;
    image->pixels = pixels;
    image->byte_size = s.width * s.height * 4;
    return 1;
}

void decoded_image_free(DecodedImage* image) {
    if (!image) return;
    free(image->pixels);
    memset(image, 0, sizeof *image);
}
