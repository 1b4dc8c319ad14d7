// Cursors from TGA files (KivSetCursor with isSystem = 0): a DIB section with
// alpha, a 1-bit mask and CreateIconIndirect. The file is read through
// KivFileCreateEx like every other engine load.
#include <cstring>
#include <vector>

#include "bmp_tga.h"
#include "core.h"
#include "engine_internal.h"

namespace kiv {
namespace {

// Turns a TGA file into a Windows cursor with alpha. cursor_from_file() loads the bytes,
// decode_tga() checks the header and size limit and yields the pixels, and these are premultiplied
// into a bitmap that CreateIconIndirect joins with a mask. A failure at any step gives null, and
// the bitmaps are deleted on each path, so only the cursor is left to the caller.
constexpr uint32_t kMaxCursorSide = 256;

// Uncompressed (2) or RLE (10) true-colour TGA, 24 or 32 bit, to ARGB rows top first.
bool decode_tga(const std::vector<uint8_t>& f, uint32_t* w_out, uint32_t* h_out, std::vector<uint32_t>& px) {
  kestrav::image::TgaHeader hd;
  if (!kestrav::image::read_tga_header(f.data(), f.size(), &hd)) return false;
  uint32_t w = hd.width, h = hd.height, bpp = hd.bits;
  if ((hd.type != 2 && hd.type != 10) || (bpp != 24 && bpp != 32)) return false;
  if (w == 0 || h == 0 || w > kMaxCursorSide || h > kMaxCursorSide) return false;
  kestrav::image::Layout l;
  l.width = w;
  l.height = h;
  l.form = bpp == 24 ? kestrav::image::Form::bgr24 : kestrav::image::Form::bgra32;
  l.offset = kestrav::image::tga_pixel_offset(hd, true);
  // Rows are packed without padding: 32 pixels at 24 bit take 96 bytes.
  l.stride = uint64_t(w) * (bpp / 8);
  l.bottom_up = !(hd.descriptor & kestrav::image::kTgaTopFirst);
  l.right_to_left = hd.descriptor & kestrav::image::kTgaRightToLeft;
  px.resize(static_cast<size_t>(w) * h);
  if (hd.type == 2) {
    if (!kestrav::image::layout_fits(l, f.size())) return false;
    kestrav::image::convert(f.data(), l, px.data());
  } else {
    // RLE data is first expanded at the file's own pixel size, so both types share convert(); 32
    // by 32 at 24 bit needs 3072 bytes.
    std::vector<uint8_t> unpacked(px.size() * (bpp / 8));
    kestrav::ByteReader in(f.data(), f.size());
    in.seek(l.offset);
    if (kestrav::image::tga_unpack(in, bpp / 8, px.size(), unpacked.data()) != kestrav::image::RunResult::ok)
      return false;
    // The unpacked buffer starts at its first pixel, with no header to skip.
    l.offset = 0;
    kestrav::image::convert(unpacked.data(), l, px.data());
  }
  *w_out = w;
  *h_out = h;
  return true;
}

}  // namespace

HCURSOR cursor_from_file(const char* name, int hot_x, int hot_y) {
  if (!name) return nullptr;
  std::vector<uint8_t> file;
  // The 4 MiB cap is ample: the largest accepted picture, 256 by 256 at 32 bit, has 262144 bytes
  // of pixels.
  if (!read_file(name, file, nullptr, 4u << 20)) return nullptr;
  uint32_t w = 0, h = 0;
  std::vector<uint32_t> px;
  if (!decode_tga(file, &w, &h, px)) return nullptr;
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof(bi);
  bi.bV5Width = static_cast<LONG>(w);
  // A negative height makes the DIB top-down, matching the row order of px; a positive one would
  // flip the cursor.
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
    // Division rounds down: red 200 at alpha 128 becomes 100.
    uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
    out[i] = (a << 24) | (r << 16) | (g << 8) | b;
  }
  GdiFlush();
  HBITMAP mask = CreateBitmap(static_cast<int>(w), static_cast<int>(h), 1, 1, nullptr);
  ICONINFO ii{};
  ii.fIcon = FALSE;
  // Clamped into the picture: at width 32, -5 becomes 0 and 40 becomes 31.
  ii.xHotspot = static_cast<DWORD>(hot_x < 0 ? 0 : hot_x >= static_cast<int>(w) ? w - 1 : hot_x);
  ii.yHotspot = static_cast<DWORD>(hot_y < 0 ? 0 : hot_y >= static_cast<int>(h) ? h - 1 : hot_y);
  ii.hbmMask = mask;
  ii.hbmColor = color;
  HCURSOR c = mask ? reinterpret_cast<HCURSOR>(CreateIconIndirect(&ii)) : nullptr;
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether it succeeded or not.
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return c;
}

}  // namespace kiv
