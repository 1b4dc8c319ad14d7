// Pixel copies around DecodedImage (util/image.h): rectangles between
// buffers with their own pitches, 24-bit rows to 32-bit ones, row flips, and
// a mask image's values into a picture's alpha. Pitches and strides are the
// distance from one row to the next (pixels for 32-bit rows, bytes otherwise);
// the caller's buffers must hold the rows they name.
//
// Platform-free: no windows.h; these build natively too.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "util/image.h"

// Copies a width x height rectangle.
void blit32(uint32_t* destination, size_t destination_pitch, const uint32_t* source, size_t source_pitch,
            uint32_t width, uint32_t height);
void blit8(uint8_t* destination, size_t destination_pitch, const uint8_t* source, size_t source_pitch, uint32_t width,
           uint32_t height);

// 24-bit pixels (blue, green, red) to 0xFFRRGGBB, rows kept in order or
// reversed; the destination's rows are width pixels.
void rgb24_rows_to_argb(uint32_t* destination, const uint8_t* source, size_t source_stride, uint32_t width,
                        uint32_t height);
void rgb24_flip_to_argb(uint32_t* destination, const uint8_t* source, size_t source_stride, uint32_t width,
                        uint32_t height);

// Rows copied in reverse order; both buffers have rows of the stride given.
void flip8(uint8_t* destination, const uint8_t* source, size_t stride, uint32_t height);
void flip24(uint8_t* destination, const uint8_t* source, size_t stride, uint32_t height);
void flip32(uint32_t* destination, const uint32_t* source, size_t pitch, uint32_t height);

// Writes 255 minus an 8-bit mask image's value (grey for a TGA, the first
// byte of the colour-table entry for a BMP) into the alpha of each pixel of
// image. The mask is read as decode_image reads it and must have the image's
// size. 1, or 0 with image unchanged.
int apply_mask_alpha(DecodedImage* image, const void* mask, size_t length);
