// Cursors from TGA files (KivSetCursor with isSystem = 0): a DIB section with
// alpha, a 1-bit mask and CreateIconIndirect. The file is read through
// KivFileCreateEx like every other engine load.
#include <cstring>
#include <vector>

#include "core.h"
#include "engine_internal.h"

namespace kiv {
namespace {

constexpr uint32_t kMaxCursorSide = 256;

// Uncompressed (2) or RLE (10) true-colour TGA, 24 or 32 bit, to ARGB rows top first.
bool decode_tga(const std::vector<uint8_t>& f, uint32_t* w_out, uint32_t* h_out, std::vector<uint32_t>& px) {
  if (f.size() < 18) return false;
  uint32_t id_len = f[0], cmap_type = f[1], type = f[2];
  uint32_t cmap_len = f[5] | (f[6] << 8), cmap_bits = f[7];
  uint32_t w = f[12] | (f[13] << 8), h = f[14] | (f[15] << 8), bpp = f[16], desc = f[17];
  if ((type != 2 && type != 10) || (bpp != 24 && bpp != 32)) return false;
  if (w == 0 || h == 0 || w > kMaxCursorSide || h > kMaxCursorSide) return false;
  size_t pos = 18 + id_len + (cmap_type ? cmap_len * ((cmap_bits + 7) / 8) : 0);
  size_t bytes = bpp / 8;
  std::vector<uint32_t> raw(static_cast<size_t>(w) * h);
  auto pixel = [&](size_t at) -> uint32_t {
    uint32_t b = f[at], g = f[at + 1], r = f[at + 2], a = bytes == 4 ? f[at + 3] : 0xFF;
    return (a << 24) | (r << 16) | (g << 8) | b;
  };
  size_t n = raw.size(), i = 0;
  if (type == 2) {
    if (pos > f.size() || (f.size() - pos) / bytes < n) return false;
    for (; i < n; ++i) raw[i] = pixel(pos + i * bytes);
  } else {
    while (i < n) {
      if (pos >= f.size()) return false;
      uint32_t head = f[pos++];
      size_t count = (head & 0x7F) + 1;
      if (count > n - i) return false;
      if (head & 0x80) {
        if (f.size() - pos < bytes) return false;
        uint32_t v = pixel(pos);
        pos += bytes;
        for (size_t k = 0; k < count; ++k) raw[i++] = v;
      } else {
        if ((f.size() - pos) / bytes < count) return false;
        for (size_t k = 0; k < count; ++k, pos += bytes) raw[i++] = pixel(pos);
      }
    }
  }
  px.resize(n);
  bool top_first = (desc & 0x20) != 0, right_first = (desc & 0x10) != 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t sy = top_first ? y : h - 1 - y, sx = right_first ? w - 1 - x : x;
      px[static_cast<size_t>(y) * w + x] = raw[static_cast<size_t>(sy) * w + sx];
    }
  *w_out = w;
  *h_out = h;
  return true;
}

}  // namespace

HCURSOR cursor_from_file(const char* name, int hot_x, int hot_y) {
  if (!name) return nullptr;
  std::vector<uint8_t> file;
  if (!read_file(name, file, nullptr, 4u << 20)) return nullptr;
  uint32_t w = 0, h = 0;
  std::vector<uint32_t> px;
  if (!decode_tga(file, &w, &h, px)) return nullptr;
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof(bi);
  bi.bV5Width = static_cast<LONG>(w);
  bi.bV5Height = -static_cast<LONG>(h);
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color || !bits) {
    if (color) DeleteObject(color);
    return nullptr;
  }
  // premultiplied for the alpha cursor
  auto* out = static_cast<uint32_t*>(bits);
  for (size_t i = 0; i < px.size(); ++i) {
    uint32_t p = px[i], a = p >> 24;
    uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
    out[i] = (a << 24) | (r << 16) | (g << 8) | b;
  }
  GdiFlush();
  HBITMAP mask = CreateBitmap(static_cast<int>(w), static_cast<int>(h), 1, 1, nullptr);
  ICONINFO ii{};
  ii.fIcon = FALSE;
  ii.xHotspot = static_cast<DWORD>(hot_x < 0 ? 0 : hot_x >= static_cast<int>(w) ? w - 1 : hot_x);
  ii.yHotspot = static_cast<DWORD>(hot_y < 0 ? 0 : hot_y >= static_cast<int>(h) ? h - 1 : hot_y);
  ii.hbmMask = mask;
  ii.hbmColor = color;
  HCURSOR c = mask ? reinterpret_cast<HCURSOR>(CreateIconIndirect(&ii)) : nullptr;
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return c;
}

}  // namespace kiv
