// Image decoders for sprite loads: .vzt (ours), BMP and TGA.
// They work on a byte buffer that holds the whole file (or its head for
// header-only probes) and check every size and offset against its length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::gfx {

// Largest surface we make: 8192 x 8192 and 64 Mpixels.
constexpr uint32_t kMaxSide = 8192;
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

inline bool size_ok(int64_t w, int64_t h) {
  return w >= 0 && h >= 0 && w <= kMaxSide && h <= kMaxSide &&
         static_cast<uint64_t>(w) * static_cast<uint64_t>(h) <= kMaxPixels;
}

struct DecodedPicture {
  uint32_t w = 0, h = 0;
  uint32_t cell_w = 0, cell_h = 0;  // 0 = whole surface
  int32_t x = 0, y = 0;             // the image's own position
  std::vector<uint32_t> px;         // w * h, 0xAARRGGBB, top row first
};

enum class ImageKind { vzt, bmp, tga };

ImageKind image_kind(const uint8_t* data, size_t size);

// Decodes a whole file. header_only fills everything but px.
// Returns false with a short reason on any fault.
bool decode_image(const uint8_t* data, size_t size, bool header_only, DecodedPicture& out, const char** why);

// Bytes a header-only probe needs at most.
constexpr size_t kHeaderProbeBytes = 256;

// LZ4 block format (no frame). Exactly out_size bytes must come out.
bool lz4_block_decode(const uint8_t* src, size_t src_size, uint8_t* out, size_t out_size);

}  // namespace kiv::gfx
