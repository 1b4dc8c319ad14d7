/*
 * Decodes in two stages: a header reader describes the pixels in a Layout, then common code checks
 * that against the data length, allocates and converts. Data not recognised as BMP is tried as
 * TGA, so the TGA header checks also turn away unrelated input. Format refusals send a message to
 * the debug output.
 */
#include "util/image.h"

#include <stdlib.h>
#include <string.h>

#include "bmp_tga.h"
#include "util/debug_output.h"

namespace {

using kestrav::image::Form;
using kestrav::image::Layout;

const char kBroken[] = "err : load memory / bloken?";
const char kIndexColor[] = "err : match / tga index color";
const char kBadHeader[] = "err : image header / size out of range";

bool fail(const char* message) {
    util_debug_output(message);
    return false;
}

// The 64-bit parameter holds signed and unsigned sides alike: a negative BMP height, which marks
// top-down rows, is refused, and 0xFFFFFFFF counts as too large instead of -1.
bool side_ok(int64_t v) { return v > 0 && v <= static_cast<int64_t>(kMaxImageSide); }

Form form_of(uint32_t bits, bool bmp) {
    // Any depth other than 8 or 24 counts as 32 bits, so callers check the depth first.
    return bits == 8 ? (bmp ? Form::indexed8 : Form::grey8) : bits == 24 ? Form::bgr24 : Form::bgra32;
}

// Bottom-up rows only; a 32-bit file with bit fields is read as plain words.
bool read_bmp(const uint8_t* d, size_t length, Layout& l) {
    kestrav::image::BmpHeader h;
    if (!kestrav::image::read_bmp_header(d, length, &h)) return fail(kBadHeader);
    // The upper bound also keeps the colour table's start within the data, which the subtraction
    // for its room relies on.
    if (h.info_size < 40 || h.info_size > length - 14) return fail(kBadHeader);
    if (!side_ok(h.width) || !side_ok(h.height)) return fail(kBadHeader);
    if (h.compression != 0 && !(h.compression == kestrav::image::kBmpBitFields && h.bits == 32)) return fail(kBroken);
    if (h.bits != 8 && h.bits != 24 && h.bits != 32) return fail(kBroken);
    l.width = static_cast<uint32_t>(h.width);
    l.height = static_cast<uint32_t>(h.height);
    l.form = form_of(h.bits, true);
    l.offset = h.pixel_offset;
    l.stride = kestrav::image::bmp_stride(l.width, h.bits);
    l.bottom_up = true;
    if (h.bits == 8) {
        // The colour table follows the information header, whatever its
        // version, and is cut to what lies before the pixels.
        uint64_t table = 14ull + h.info_size;
        // A count of 0 means the full 256. With a 40-byte header the table starts at 54; pixels at
        // 118 leave 64 bytes of room, which cuts the count to 16.
        uint64_t entries = (h.colours_used == 0 || h.colours_used > 256) ? 256 : h.colours_used;
        uint64_t end = (l.offset > table && l.offset <= length) ? l.offset : length;
        uint64_t room = end - table;
        if (entries > room / 4) entries = room / 4;
        l.palette_offset = table;
        l.palette_entries = static_cast<uint32_t>(entries);
    }
    return true;
}

// Uncompressed and bottom-up; the image ID is skipped.
bool read_tga(const uint8_t* d, size_t length, Layout& l) {
    kestrav::image::TgaHeader h;
    if (!kestrav::image::read_tga_header(d, length, &h)) return fail(kBroken);
    if (h.map_type == 1) return fail(kIndexColor);
    if (h.map_type != 0) return fail(kBroken);             // not a TGA
    if (h.type != 2 && h.type != 3) return fail(kBroken);  // no image, colour-mapped or run-length data
    if (h.bits != 8 && h.bits != 24 && h.bits != 32) return fail(kBroken);
    if (!side_ok(h.width) || !side_ok(h.height)) return fail(kBadHeader);
    l.width = h.width;
    l.height = h.height;
    l.form = form_of(h.bits, false);
    l.offset = kestrav::image::tga_pixel_offset(h, false);
    // TGA rows have no padding, so the stride is just width times bytes per pixel.
    l.stride = static_cast<uint64_t>(h.width) * (h.bits / 8);
    l.bottom_up = true;
    return true;
}

}  // namespace

int decode_image(DecodedImage* image, const void* data, size_t length) {
    if (!image) return 0;
    // Cleared before anything can fail, so a failure never leaves an old pointer behind. Pixels
    // the record still owns must be freed beforehand.
    memset(image, 0, sizeof *image);
    const uint8_t* d = static_cast<const uint8_t*>(data);
    if (!d || length == 0) return fail(kBroken);
    Layout l;
    bool ok = kestrav::image::is_bmp(d, length) ? read_bmp(d, length, l) : read_tga(d, length, l);
    if (!ok) return 0;
    // Must come before the conversion, which is not told the data's length.
    if (!kestrav::image::layout_fits(l, length)) return fail(kBadHeader);

    // Both sides are at most 8192, so the size peaks at 268435456 bytes and the 32-bit product
    // below cannot overflow.
    uint32_t* pixels = static_cast<uint32_t*>(calloc(static_cast<size_t>(l.width) * l.height, 4));
    if (!pixels) return 0;
    kestrav::image::convert(d, l, pixels);
    image->w = l.width;
    image->h = l.height;
    image->pixels = pixels;
    image->byte_size = l.width * l.height * 4;
    return 1;
}

int decoded_image_alloc(DecodedImage* image, uint32_t width, uint32_t height) {
    if (!image) return 0;
    memset(image, 0, sizeof *image);
    if (!side_ok(width) || !side_ok(height)) return 0;
    uint32_t* pixels = static_cast<uint32_t*>(calloc(static_cast<size_t>(width) * height, 4));
    if (!pixels) return 0;
    image->w = width;
    image->h = height;
    image->pixels = pixels;
    image->byte_size = width * height * 4;
    return 1;
}

void decoded_image_free(DecodedImage* image) {
    if (!image) return;
    free(image->pixels);
    // With the pointer cleared, a second call frees null, which does nothing.
    memset(image, 0, sizeof *image);
}
