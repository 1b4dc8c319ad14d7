// Decoding of small BMP and TGA images (masks) into 32-bit pixels.
// Platform-free: this builds natively for sanitizers and fuzzing.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The record is handed to the engine's mask call as it is, so on Windows it
// is the engine's own; a native build (tests, fuzzing) gets the same layout.
#ifdef _WIN32
#include "kiv.h"
#else
typedef struct DecodedImage {
    uint32_t w, h;
    uint32_t* pixels;    // 0xAARRGGBB, top row first, rows unpadded
    uint32_t byte_size;  // w * h * 4
} DecodedImage;
#endif

// Largest width or height accepted.
constexpr uint32_t kMaxImageSide = 8192;

// Decodes `length` bytes of a BMP (8, 24, 32 bits, uncompressed) or TGA
// (types 2 and 3: 8-bit grey, 24, 32 bits, uncompressed). 1 and a filled
// record that owns its pixels, or 0 and a record that owns nothing.
int decode_image(DecodedImage* image, const void* data, size_t length);

// A zeroed width x height picture into the record: 1, or 0 (the record
// empty) for a side of 0 or past kMaxImageSide, or no memory.
int decoded_image_alloc(DecodedImage* image, uint32_t width, uint32_t height);
// Frees the pixels of a record filled by decode_image or decoded_image_alloc
// and clears it.
void decoded_image_free(DecodedImage* image);
