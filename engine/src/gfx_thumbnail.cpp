// Thumbnails: area-average scaling of the last composed frame (or of a
// given picture), optionally mosaicked in n x n blocks. Output is opaque.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx_internal.h"

namespace kiv::gfx {
namespace {

// Resizes 32-bit pictures by averaging the source pixels under each output pixel, then evens out
// blocks if asked. from_screen scales the stored frame into a temporary buffer while the guard is
// held and copies out no more than the caller's byte count; from_picture writes straight into the
// caller's buffer. Both turn away null pointers and zero or oversized sides first, which the
// divisions further on rely on. scale_area tries a fast 32-bit path and falls back to 64-bit sums.
bool dims_ok(uint32_t w, uint32_t h) { return w && h && w <= kMaxSide && h <= kMaxSide && size_ok(w, h); }

// The game takes a thumbnail at every text line. When no block holds more
// than 257 pixels, a channel's sum fits 16 bits: red and blue then add up
// side by side in one 32-bit word, with no 64-bit arithmetic.
bool scale_area_small_blocks(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t* out, uint32_t w,
                             uint32_t h) {
  // The + 2 allows for rounding at both ends of a block. 1280x720 to 320x180 gives 6 * 6 = 36 and
  // runs here; to 64x36 it gives 22 * 22 = 484 and is refused. The limit is exact: 257 * 255 =
  // 65535.
  if (uint64_t(sw / w + 2) * (sh / h + 2) > 257) return false;
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t y0 = uint32_t(uint64_t(y) * sh / h), y1 = uint32_t(uint64_t(y + 1) * sh / h);
    // When enlarging, a block can come out empty: 2 rows to 4 gives y0 = y1 = 0 for the first.
    // Taking one row repeats the source and keeps n above zero.
    if (y1 <= y0) y1 = std::min(y0 + 1, sh);
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t x0 = uint32_t(uint64_t(x) * sw / w), x1 = uint32_t(uint64_t(x + 1) * sw / w);
      if (x1 <= x0) x1 = std::min(x0 + 1, sw);
      uint32_t rb = 0, g = 0, n = (y1 - y0) * (x1 - x0);
      for (uint32_t yy = y0; yy < y1; ++yy) {
        const uint32_t* row = src + size_t(yy) * sw;
        for (uint32_t xx = x0; xx < x1; ++xx) rb += row[xx] & 0x00FF00FFu, g += row[xx] & 0x0000FF00u;
      }
      uint32_t r = rb >> 16, b = rb & 0xFFFF;
      g >>= 8;
      // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives 2, not 1.
      out[size_t(y) * w + x] = 0xFF000000u | (r + n / 2) / n << 16 | (g + n / 2) / n << 8 | (b + n / 2) / n;
    }
  }
  return true;
}

void scale_area(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t* out, uint32_t w, uint32_t h) {
  if (scale_area_small_blocks(src, sw, sh, out, w, h)) return;
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t y0 = uint32_t(uint64_t(y) * sh / h), y1 = uint32_t(uint64_t(y + 1) * sh / h);
    if (y1 <= y0) y1 = std::min(y0 + 1, sh);
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t x0 = uint32_t(uint64_t(x) * sw / w), x1 = uint32_t(uint64_t(x + 1) * sw / w);
      if (x1 <= x0) x1 = std::min(x0 + 1, sw);
      uint64_t r = 0, g = 0, b = 0, n = 0;
      for (uint32_t yy = y0; yy < y1; ++yy) {
        const uint32_t* row = src + size_t(yy) * sw;
        for (uint32_t xx = x0; xx < x1; ++xx) {
          uint32_t p = row[xx];
          r += (p >> 16) & 255, g += (p >> 8) & 255, b += p & 255, ++n;
        }
      }
      out[size_t(y) * w + x] = n ? 0xFF000000u | uint32_t((r + n / 2) / n) << 16 |
                                       uint32_t((g + n / 2) / n) << 8 | uint32_t((b + n / 2) / n)
                                 : 0xFF000000u;
    }
  }
}

void mosaic(uint32_t* px, uint32_t w, uint32_t h, uint32_t n) {
  // The plain exports pass 0 to get no mosaic.
  if (n <= 1) return;
  for (uint32_t by = 0; by < h; by += n)
    for (uint32_t bx = 0; bx < w; bx += n) {
      // Blocks at the right and bottom may be smaller: a width of 10 with n = 4 ends in a block of
      // 2. So the average divides by the counted k, not by n * n.
      uint32_t ex = std::min(bx + n, w), ey = std::min(by + n, h);
      uint64_t r = 0, g = 0, b = 0, k = 0;
      for (uint32_t y = by; y < ey; ++y)
        for (uint32_t x = bx; x < ex; ++x) {
          uint32_t p = px[size_t(y) * w + x];
          r += (p >> 16) & 255, g += (p >> 8) & 255, b += p & 255, ++k;
        }
      uint32_t avg = 0xFF000000u | uint32_t((r + k / 2) / k) << 16 | uint32_t((g + k / 2) / k) << 8 |
                     uint32_t((b + k / 2) / k);
      for (uint32_t y = by; y < ey; ++y)
        for (uint32_t x = bx; x < ex; ++x) px[size_t(y) * w + x] = avg;
    }
}

int from_screen(uint32_t* out, uint32_t bytes, uint32_t w, uint32_t h, uint32_t n) {
  if (!out || !bytes || !dims_ok(w, h)) return 0;
  // Holds the whole thumbnail because the caller's buffer may be shorter, while the mosaic needs
  // complete blocks.
  std::vector<uint32_t> tmp(size_t(w) * h);
  {
    GfxGuard g;
    auto& st = gfx();
    size_t fn = size_t(st.fw) * size_t(st.fh);
    // With no valid frame, or one whose size does not match fw by fh, the thumbnail is black and
    // the call still returns 1.
    if (st.frame_valid && fn && st.frame.size() == fn)
      scale_area(st.frame.data(), uint32_t(st.fw), uint32_t(st.fh), tmp.data(), w, h);
    else std::fill(tmp.begin(), tmp.end(), 0xFF000000u);
  }
  mosaic(tmp.data(), w, h, n);
  // A short buffer gets the first bytes only; in a longer one the rest stays untouched.
  std::memcpy(out, tmp.data(), std::min<size_t>(bytes, tmp.size() * 4));
  return 1;
}

int from_picture(uint32_t* out, uint32_t w, uint32_t h, const uint32_t* src, uint32_t sw, uint32_t sh,
                 uint32_t n) {
  // No byte count is passed, so out must hold w * h pixels. src is read as sw * sh pixels without
  // row padding and must not overlap out, which is written while src is still being read.
  if (!out || !src || !dims_ok(w, h) || !dims_ok(sw, sh)) return 0;
  scale_area(src, sw, sh, out, w, h);
  mosaic(out, w, h, n);
  return 1;
}

}  // namespace
}  // namespace kiv::gfx

using namespace kiv::gfx;

extern "C" {

int KIVAPI KivThumbnailCreate(uint32_t* out, uint32_t byteCount, uint32_t w, uint32_t h) try {
  return from_screen(out, byteCount, w, h, 0);
}
KIV_CATCH(0)

int KIVAPI KivThumbnailCreateMosaic(uint32_t* out, uint32_t byteCount, uint32_t w, uint32_t h,
                                    uint32_t n) try {
  return from_screen(out, byteCount, w, h, n);
}
KIV_CATCH(0)

int KIVAPI KivThumbnailCreateEx(uint32_t* out, uint32_t w, uint32_t h, const uint32_t* src, uint32_t srcW,
                                uint32_t srcH) try {
  return from_picture(out, w, h, src, srcW, srcH, 0);
}
KIV_CATCH(0)

int KIVAPI KivThumbnailCreateMosaicEx(uint32_t* out, uint32_t w, uint32_t h, const uint32_t* src,
                                      uint32_t srcW, uint32_t srcH, uint32_t n) try {
  // n of 0 or 1 gives the same picture as KivThumbnailCreateEx.
  return from_picture(out, w, h, src, srcW, srcH, n);
}
KIV_CATCH(0)

}  // extern "C"
