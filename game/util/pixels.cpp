/*
 * Moves pixels row by row between caller-owned buffers, converting or reordering them on the way.
 * The 24-bit converters share one row routine and differ only in which source row they hand it;
 * the flips share one template. Nothing is allocated here except the mask that apply_mask_alpha
 * decodes and releases.
 */
#include "util/pixels.h"

#include <string.h>

void blit32(uint32_t* destination, size_t destination_pitch, const uint32_t* source, size_t source_pitch,
            uint32_t width, uint32_t height) {
    if (!destination || !source) return;
    // Row by row, since the two pitches may differ and bytes beyond width must stay untouched.
    for (uint32_t y = 0; y < height; ++y)
        memcpy(destination + y * destination_pitch, source + y * source_pitch, size_t(width) * 4);
}

void blit8(uint8_t* destination, size_t destination_pitch, const uint8_t* source, size_t source_pitch, uint32_t width,
           uint32_t height) {
    if (!destination || !source) return;
    for (uint32_t y = 0; y < height; ++y) memcpy(destination + y * destination_pitch, source + y * source_pitch, width);
}

namespace {

// Bytes 10 20 30 (hex) become 0xFF302010: the source has blue first, and alpha is set to opaque.
void rgb24_row(uint32_t* out, const uint8_t* in, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, in += 3)
        out[x] = 0xFF000000u | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
}

// Whole strides are copied, padding included. With height 3, rows 0, 1, 2 come from 2, 1, 0. The
// buffers must not overlap, so a picture cannot be flipped in place.
template <typename T>
void flip_rows(T* destination, const T* source, size_t stride, uint32_t height) {
    if (!destination || !source) return;
    for (uint32_t y = 0; y < height; ++y)
        memcpy(destination + y * stride, source + size_t(height - 1 - y) * stride, stride * sizeof(T));
}

}  // namespace

void rgb24_rows_to_argb(uint32_t* destination, const uint8_t* source, size_t source_stride, uint32_t width,
                        uint32_t height) {
    if (!destination || !source) return;
    for (uint32_t y = 0; y < height; ++y) rgb24_row(destination + size_t(y) * width, source + y * source_stride, width);
}

void rgb24_flip_to_argb(uint32_t* destination, const uint8_t* source, size_t source_stride, uint32_t width,
                        uint32_t height) {
    if (!destination || !source) return;
    for (uint32_t y = 0; y < height; ++y)
        rgb24_row(destination + size_t(y) * width, source + size_t(height - 1 - y) * source_stride, width);
}

void flip8(uint8_t* destination, const uint8_t* source, size_t stride, uint32_t height) {
    flip_rows(destination, source, stride, height);
}

void flip24(uint8_t* destination, const uint8_t* source, size_t stride, uint32_t height) {
    flip_rows(destination, source, stride, height);
}

void flip32(uint32_t* destination, const uint32_t* source, size_t pitch, uint32_t height) {
    flip_rows(destination, source, pitch, height);
}

int apply_mask_alpha(DecodedImage* image, const void* mask, size_t length) {
    if (!image || !image->pixels) return 0;
    DecodedImage m;
    if (!decode_image(&m, mask, length)) return 0;
    const bool fits = m.w == image->w && m.h == image->h;
    // The size test keeps the loop inside both pixel arrays, which share one index.
    if (fits) {
        // decode_image puts the mask's value in red, green and blue alike for
        // a grey TGA, and the entry's first byte in blue for a BMP.
        const size_t count = size_t(m.w) * m.h;
        // Mask value 0 gives alpha 255 (opaque) and 255 gives alpha 0; the colour bits stay.
        for (size_t i = count; i-- > 0;)
            image->pixels[i] = (image->pixels[i] & 0x00FFFFFFu) | uint32_t(255 - (m.pixels[i] & 0xFF)) << 24;
    }
    // Reached on a size mismatch too, so the decoded mask is released either way.
    decoded_image_free(&m);
    return fits ? 1 : 0;
}
