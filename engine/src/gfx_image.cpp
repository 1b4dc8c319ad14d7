// BMP and TGA decoders, and the dispatch by magic.
#include <cstring>
#include <new>

#include "bmp_tga.h"
#include "gfx_image.h"

namespace kiv::gfx {

bool decode_vzt(const uint8_t* data, size_t size, bool header_only, DecodedPicture& out, const char** why);

namespace {

using kestrav::image::Form;
using kestrav::image::Layout;

// Validates the header, fills in the size, then describes the rows in a Layout that convert turns
// into top-down ARGB. Each failure uses the comma operator to set the reason and return false in
// one statement.
bool decode_bmp(const uint8_t* d, size_t size, bool header_only, DecodedPicture& out, const char** why) {
  kestrav::image::BmpHeader hd;
  if (!kestrav::image::read_bmp_header(d, size, &hd)) return *why = "truncated header", false;
  // A header-only probe may hold just the head of the file, so the header's claimed length is
  // compared with the buffer only for a full decode.
  if (hd.info_size < 40 || (!header_only && hd.info_size > size - 14))
    return *why = "unsupported info header", false;
  int32_t w = hd.width;
  bool top_down = hd.height < 0;
  // Widened before negating: a height of -2147483648 has no positive int32_t counterpart. As
  // 2147483648 it is simply refused by size_ok.
  int64_t h = top_down ? -int64_t(hd.height) : hd.height;
  if (w <= 0 || h <= 0 || !size_ok(w, h)) return *why = "bad size", false;
  Layout l;
  // Any depth other than 8 or 24 provisionally gets bgra32; the compression and depth checks below
  // refuse those that are not 32.
  l.form = hd.bits == 8 ? Form::indexed8 : hd.bits == 24 ? Form::bgr24 : Form::bgra32;
  if (hd.compression == kestrav::image::kBmpBitFields) {
    if (hd.bits != 32) return *why = "unsupported bit fields", false;
    if (!header_only) {
      kestrav::ByteReader masks(d, size);
      masks.skip(kestrav::image::kBmpHeaderBytes);
      for (int i = 0; i < 3; ++i) l.masks[i] = masks.u32();
      if (!masks.ok()) return *why = "truncated masks", false;
      // The alpha mask exists from the 56-byte header on.
      if (hd.info_size >= 56) l.masks[3] = masks.u32();
      if (!l.masks[0] || !l.masks[1] || !l.masks[2]) return *why = "bad masks", false;
      l.form = Form::bit_fields32;
    }
  } else if (hd.compression != 0) {
    return *why = "compressed BMP unsupported", false;
  } else if (hd.bits != 24 && hd.bits != 32 && hd.bits != 8) {
    return *why = "unsupported bit depth", false;
  }
  out.w = uint32_t(w);
  out.h = uint32_t(h);
  out.cell_w = out.cell_h = 0;
  out.x = out.y = 0;
  // The probe ends here with size and position set and px empty. Bit-field masks, row data and the
  // palette are checked only in a full decode.
  if (header_only) return true;
  l.width = uint32_t(w);
  l.height = uint32_t(h);
  l.offset = hd.pixel_offset;
  l.stride = kestrav::image::bmp_stride(l.width, hd.bits);
  l.bottom_up = !top_down;
  // The colour table follows the information header; its size is checked
  // after the rows'.
  l.palette_offset = 14 + uint64_t(hd.info_size);
  if (!kestrav::image::layout_fits(l, size)) return *why = "truncated pixel data", false;
  if (hd.bits == 8) {
    // A count of 0 means the full table of 256. More than 256 is refused, as an 8-bit index cannot
    // reach further entries.
    l.palette_entries = hd.colours_used ? hd.colours_used : 256;
    if (l.palette_entries > 256) return *why = "bad palette size", false;
    if (!kestrav::image::layout_fits(l, size)) return *why = "truncated palette", false;
  }
  out.px.assign(size_t(w) * size_t(h), 0);
  kestrav::image::convert(d, l, out.px.data());
  // 32-bit files that leave the alpha bytes at 0 mean an opaque picture.
  if (hd.bits == 32) {
    // The test covers the whole picture. If all alphas are 0, 0x00FF0000 becomes 0xFFFF0000; a
    // single non-zero alpha keeps every pixel as stored, including the transparent ones.
    bool any_alpha = false;
    for (uint32_t p : out.px) any_alpha |= (p >> 24) != 0;
    if (!any_alpha)
      for (auto& p : out.px) p |= 0xFF000000u;
  }
  return true;
}

// Accepts true-colour (2, 10) and grey (3, 11) pictures, raw or run-length packed. Both routes
// share one Layout and end in convert; packed data is first expanded into a buffer of its own.
bool decode_tga(const uint8_t* d, size_t size, bool header_only, DecodedPicture& out, const char** why) {
  kestrav::image::TgaHeader hd;
  if (!kestrav::image::read_tga_header(d, size, &hd)) return *why = "truncated header", false;
  uint8_t type = hd.type, bpp = hd.bits;
  uint32_t w = hd.width, h = hd.height;
  bool rle = type == 10 || type == 11;
  bool grey = type == 3 || type == 11;
  if (type != 2 && type != 10 && type != 3 && type != 11) return *why = "unsupported TGA type", false;
  if (grey ? bpp != 8 : (bpp != 24 && bpp != 32)) return *why = "unsupported bit depth", false;
  if (hd.map_type > 1) return *why = "bad colour map type", false;
  if (w == 0 || h == 0 || !size_ok(w, h)) return *why = "bad size", false;
  out.w = w;
  out.h = h;
  out.cell_w = out.cell_h = 0;
  out.x = hd.x;
  out.y = hd.y;
  if (header_only) return true;
  uint64_t pos = kestrav::image::tga_pixel_offset(hd, true);
  // Also keeps size - pos from wrapping round in the bound below.
  if (pos > size) return *why = "truncated header fields", false;
  uint32_t bytes_pp = bpp / 8;
  uint64_t n = uint64_t(w) * h;
  // Even RLE needs a byte for every 128 pixels: refuse sizes the file
  // cannot hold before allocating for them.
  if (n > (size - pos) * 128) return *why = "truncated pixel data", false;
  Layout l;
  l.width = w;
  l.height = h;
  l.form = grey ? Form::grey8 : bpp == 24 ? Form::bgr24 : Form::bgra32;
  // TGA rows are packed without padding, unlike BMP rows, so the same stride serves the file and
  // the unpacked buffer.
  l.stride = uint64_t(w) * bytes_pp;
  l.bottom_up = !(hd.descriptor & kestrav::image::kTgaTopFirst);
  l.right_to_left = hd.descriptor & kestrav::image::kTgaRightToLeft;
  out.px.resize(size_t(n));
  if (!rle) {
    // Set for raw data only: the unpacked buffer begins with the first pixel, whereas raw rows
    // begin at pos in the file.
    l.offset = pos;
    if (!kestrav::image::layout_fits(l, size)) return *why = "truncated pixel data", false;
    kestrav::image::convert(d, l, out.px.data());
    return true;
  }
  // Sized to exactly the n pixels the Layout describes, which is why the packed route needs no
  // layout_fits call.
  std::vector<uint8_t> unpacked(size_t(n) * bytes_pp);
  kestrav::ByteReader in(d, size);
  in.seek(pos);
  switch (kestrav::image::tga_unpack(in, bytes_pp, n, unpacked.data())) {
    case kestrav::image::RunResult::ok: break;
    case kestrav::image::RunResult::truncated: return *why = "truncated RLE data", false;
    case kestrav::image::RunResult::past_picture: return *why = "RLE packet past the picture", false;
  }
  kestrav::image::convert(unpacked.data(), l, out.px.data());
  return true;
}

}  // namespace

ImageKind image_kind(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "VZT1", 4) == 0) return ImageKind::vzt;
  if (kestrav::image::is_bmp(data, size)) return ImageKind::bmp;
  // TGA has no leading magic, so whatever is not recognised lands here, and decode_tga's header
  // checks have to refuse data that is no picture.
  return ImageKind::tga;
}

bool decode_image(const uint8_t* data, size_t size, bool header_only, DecodedPicture& out, const char** why) {
  static const char* dummy;
  // The decoders write *why without testing it, so a null from the caller is pointed at a dummy.
  if (!why) why = &dummy;
  *why = "";
  out = DecodedPicture{};
  bool ok = false;
  // Pixel buffers can reach 64 Mpixels, so a failed allocation is reported like any other decode
  // failure instead of leaving as an exception.
  try {
    switch (image_kind(data, size)) {
      case ImageKind::vzt: ok = decode_vzt(data, size, header_only, out, why); break;
      case ImageKind::bmp: ok = decode_bmp(data, size, header_only, out, why); break;
      case ImageKind::tga: ok = decode_tga(data, size, header_only, out, why); break;
    }
  } catch (const std::bad_alloc&) {
    *why = "out of memory";
    ok = false;
  }
  // A decoder may fail after setting the size; the reset ensures a false return never leaves
  // dimensions without pixels.
  if (!ok) out = DecodedPicture{};
  return ok;
}

}  // namespace kiv::gfx
