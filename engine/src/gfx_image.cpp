// BMP and TGA decoders, and the dispatch by magic.
#include <cstring>
#include <new>

#include "gfx_image.h"

namespace kiv::gfx {

bool decode_vzt(const uint8_t* data, size_t size, bool header_only, DecodedPicture& out, const char** why);

namespace {

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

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
  uint32_t rm = 0xFF0000, gm = 0xFF00, bm = 0xFF, am = 0xFF000000;
  if (comp == 3 && header_only) {
    if (bpp != 32) return *why = "unsupported bit fields", false;
  } else if (comp == 3) {  // BI_BITFIELDS
    if (bpp != 32) return *why = "unsupported bit fields", false;
    size_t mo = 14 + 40;
    if (size < mo + 12) return *why = "truncated masks", false;
    rm = rd32(d + mo);
    gm = rd32(d + mo + 4);
    bm = rd32(d + mo + 8);
    am = (hsize >= 56 && size >= mo + 16) ? rd32(d + mo + 12) : 0;
    if (!rm || !gm || !bm) return *why = "bad masks", false;
  } else if (comp != 0) {
    return *why = "compressed BMP unsupported", false;
  } else if (bpp != 24 && bpp != 32 && bpp != 8) {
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
  bool any_alpha = false;
  for (int64_t row = 0; row < h; ++row) {
    const uint8_t* s = d + off_bits + size_t(stride) * size_t(row);
    int64_t y = top_down ? row : h - 1 - row;
    uint32_t* o = out.px.data() + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p;
      if (bpp == 24) {
        p = 0xFF000000u | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
        s += 3;
      } else if (bpp == 32) {
        uint32_t v = rd32(s);
        s += 4;
        if (comp == 3) {
          uint32_t a = am ? mask_channel(v, am) : 0;
          p = a << 24 | mask_channel(v, rm) << 16 | mask_channel(v, gm) << 8 | mask_channel(v, bm);
        } else {
          p = v;
        }
        if (p >> 24) any_alpha = true;
      } else {
        uint8_t i = *s++;
        p = i < pal_n ? palette[i] : 0xFF000000u;
      }
      o[x] = p;
    }
  }
  // 32-bit files that leave the alpha bytes at 0 mean an opaque picture.
  if (bpp == 32 && !any_alpha)
    for (auto& p : out.px) p |= 0xFF000000u;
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
  if (cmap_type > 1) return *why = "bad colour map type", false;
  if (w == 0 || h == 0 || !size_ok(w, h)) return *why = "bad size", false;
  out.w = w;
  out.h = h;
  out.cell_w = out.cell_h = 0;
  out.x = ox;
  out.y = oy;
  if (header_only) return true;
  size_t pos = 18 + size_t(id_len);
  if (cmap_type == 1) pos += size_t(cmap_len) * ((cmap_bits + 7u) / 8u);
  if (pos > size) return *why = "truncated header fields", false;
  size_t bytes_pp = bpp / 8;
  size_t n = size_t(w) * h;
  // Even RLE needs a byte for every 128 pixels: refuse sizes the file
  // cannot hold before allocating for them.
  if (uint64_t(n) > uint64_t(size - pos) * 128) return *why = "truncated pixel data", false;
  std::vector<uint32_t> lin(n);
  auto px_at = [&](const uint8_t* s) -> uint32_t {
    if (grey) return 0xFF000000u | uint32_t(s[0]) * 0x010101u;
    uint32_t a = bpp == 32 ? s[3] : 0xFF;
    return a << 24 | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
  };
  if (!rle) {
    if (uint64_t(n) * bytes_pp > size - pos) return *why = "truncated pixel data", false;
    for (size_t i = 0; i < n; ++i) lin[i] = px_at(d + pos + i * bytes_pp);
  } else {
    size_t i = 0;
    while (i < n) {
      if (pos >= size) return *why = "truncated RLE data", false;
      uint8_t hdr = d[pos++];
      size_t cnt = size_t(hdr & 0x7F) + 1;
      if (cnt > n - i) return *why = "RLE packet past the picture", false;
      if (hdr & 0x80) {
        if (bytes_pp > size - pos) return *why = "truncated RLE data", false;
        uint32_t p = px_at(d + pos);
        pos += bytes_pp;
        for (size_t k = 0; k < cnt; ++k) lin[i++] = p;
      } else {
        if (cnt * bytes_pp > size - pos) return *why = "truncated RLE data", false;
        for (size_t k = 0; k < cnt; ++k, pos += bytes_pp) lin[i++] = px_at(d + pos);
      }
    }
  }
  bool top_first = desc & 0x20, right_to_left = desc & 0x10;
  out.px.resize(n);
  for (uint32_t r = 0; r < h; ++r) {
    uint32_t y = top_first ? r : h - 1 - r;
    const uint32_t* s = lin.data() + size_t(r) * w;
    uint32_t* o = out.px.data() + size_t(y) * w;
    if (!right_to_left) {
      std::memcpy(o, s, size_t(w) * 4);
    } else {
      for (uint32_t x = 0; x < w; ++x) o[w - 1 - x] = s[x];
    }
  }
  return true;
}

}  // namespace

ImageKind image_kind(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "VZT1", 4) == 0) return ImageKind::vzt;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return ImageKind::bmp;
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
