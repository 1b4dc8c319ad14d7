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

int mask_shift(uint32_t m) {
  if (!m) return 0;
  int s = 0;
  while (!(m & 1)) m >>= 1, ++s;
  return s;
}
// Scales a masked channel to 8 bits. In 64 bits: a mask wider than 24 bits
// would wrap the product.
uint32_t mask_channel(uint32_t v, uint32_t m) {
  if (!m) return 0;
  int s = mask_shift(m);
  uint64_t max = m >> s;
  return static_cast<uint32_t>(((v & m) >> s) * uint64_t{255} / max);
}

bool decode_bmp(const uint8_t* d, size_t size, bool header_only, DecodedPicture& out, const char** why) {
  if (size < 14 + 40) return *why = "truncated header", false;
  uint32_t off_bits = rd32(d + 10);
  uint32_t hsize = rd32(d + 14);
  if (hsize < 40 || (!header_only && hsize > size - 14)) return *why = "unsupported info header", false;
  int32_t w = int32_t(rd32(d + 18));
  int32_t hs = int32_t(rd32(d + 22));
  uint16_t bpp = rd16(d + 28);
  uint32_t comp = rd32(d + 30);
  uint32_t clr_used = rd32(d + 46);
  bool top_down = hs < 0;
  int64_t h = top_down ? -int64_t(hs) : hs;
  if (w <= 0 || h <= 0 || !size_ok(w, h)) return *why = "bad size", false;
  Layout l;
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
  if (header_only) return true;
  uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
  if (off_bits > size || stride * uint64_t(h) > size - off_bits) return *why = "truncated pixel data", false;
  uint32_t palette[256] = {};
  uint32_t pal_n = 0;
  if (bpp == 8) {
    pal_n = clr_used ? clr_used : 256;
    if (pal_n > 256) return *why = "bad palette size", false;
    size_t po = 14 + size_t(hsize);
    if (po > size || uint64_t(pal_n) * 4 > size - po) return *why = "truncated palette", false;
    for (uint32_t i = 0; i < pal_n; ++i) palette[i] = 0xFF000000u | (rd32(d + po + 4 * i) & 0xFFFFFF);
  }
  out.px.assign(size_t(w) * size_t(h), 0);
  kestrav::image::convert(d, l, out.px.data());
  // 32-bit files that leave the alpha bytes at 0 mean an opaque picture.
  if (hd.bits == 32) {
    bool any_alpha = false;
    for (uint32_t p : out.px) any_alpha |= (p >> 24) != 0;
    if (!any_alpha)
      for (auto& p : out.px) p |= 0xFF000000u;
  }
  return true;
}

bool decode_tga(const uint8_t* d, size_t size, bool header_only, DecodedPicture& out, const char** why) {
  if (size < 18) return *why = "truncated header", false;
  uint8_t id_len = d[0], cmap_type = d[1], type = d[2];
  uint16_t cmap_len = rd16(d + 5);
  uint8_t cmap_bits = d[7];
  int16_t ox = int16_t(rd16(d + 8)), oy = int16_t(rd16(d + 10));
  uint32_t w = rd16(d + 12), h = rd16(d + 14);
  uint8_t bpp = d[16], desc = d[17];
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
  l.stride = uint64_t(w) * bytes_pp;
  l.bottom_up = !(hd.descriptor & kestrav::image::kTgaTopFirst);
  l.right_to_left = hd.descriptor & kestrav::image::kTgaRightToLeft;
  out.px.resize(size_t(n));
  if (!rle) {
    l.offset = pos;
    if (!kestrav::image::layout_fits(l, size)) return *why = "truncated pixel data", false;
    kestrav::image::convert(d, l, out.px.data());
    return true;
  }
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
  return ImageKind::tga;
}

bool decode_image(const uint8_t* data, size_t size, bool header_only, DecodedPicture& out, const char** why) {
  static const char* dummy;
  if (!why) why = &dummy;
  *why = "";
  out = DecodedPicture{};
  bool ok = false;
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
  if (!ok) out = DecodedPicture{};
  return ok;
}

}  // namespace kiv::gfx
