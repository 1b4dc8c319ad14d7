// Pixel access and sprite-to-sprite operations. Every rectangle is clipped
// against every surface it touches.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "gfx_internal.h"
#include "gfx_kernels.h"
#include "kiv.h"

namespace kiv::gfx {
namespace {

// Rounded x / 255 without a division, for x up to 255 * 255. For 128 * 255 = 32640: adding 128
// gives 32768, then (32768 + 128) >> 8 = 128.
inline uint32_t div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Clips a w x h copy from (sx, sy) in a src_w x src_h surface to (dx, dy) in
// a dst_w x dst_h one. False when nothing is left.
bool clip_copy(int& dx, int& dy, int& sx, int& sy, int& w, int& h, int dst_w, int dst_h, int src_w,
               int src_h) {
  // 64-bit copies, so negating or adding extreme 32-bit arguments cannot overflow. The arguments
  // themselves change only when something is left to copy.
  int64_t x0 = dx, y0 = dy, u0 = sx, v0 = sy, ww = w, hh = h;
  if (ww <= 0 || hh <= 0) return false;
  int64_t cut;
  // One cut serves both sides, so each source pixel keeps its partner in the destination. With dx
  // = -3, sx = -5, w = 10 the cut is 5, giving dx = 2, sx = 0, w = 5.
  cut = std::max<int64_t>({0, -x0, -u0});
  x0 += cut, u0 += cut, ww -= cut;
  cut = std::max<int64_t>({0, -y0, -v0});
  y0 += cut, v0 += cut, hh -= cut;
  ww = std::min({ww, int64_t(dst_w) - x0, int64_t(src_w) - u0});
  hh = std::min({hh, int64_t(dst_h) - y0, int64_t(src_h) - v0});
  if (ww <= 0 || hh <= 0) return false;
  dx = int(x0), dy = int(y0), sx = int(u0), sy = int(v0), w = int(ww), h = int(hh);
  return true;
}

// Splits a sample position (relative to lo) into two neighbouring indices,
// clamped to [lo, hi), and a weight 0..256.
void split_clamped(double f, int64_t lo, int64_t hi, int* i0, int* i1, uint16_t* w) {
  // Floor rather than truncation, so positions left of the first pixel work too: f = -0.5 gives i
  // = -1 and weight 128, and with lo = 0 both indices clamp to 0, repeating the edge pixel. f, lo
  // and hi must share one origin.
  double fl = std::floor(f);
  int64_t i = int64_t(fl);
  uint32_t wt = uint32_t((f - fl) * 256.0 + 0.5);
  // A fraction that rounds up to a full step becomes the next pixel with weight 0: f = 2.999
  // yields index 3, not index 2 with weight 256.
  if (wt >= 256) wt = 0, ++i;
  *i0 = int(std::clamp<int64_t>(i, lo, hi - 1));
  *i1 = int(std::clamp<int64_t>(i + 1, lo, hi - 1));
  *w = uint16_t(wt);
}

// Maps rectangle r of s (which may stick out of it) over all of d, bilinear
// on premultiplied samples: rows first, then columns through a map. What
// lies outside the surface part c of r comes out transparent.
void resample(const Surface& s, const int32_t* r, const int32_t* c, Surface& d) {
  // Script rectangles may span most of the 32-bit range: doubles.
  const double sw = double(r[2]) - double(r[0]), sh = double(r[3]) - double(r[1]);
  const int cw = c[2] - c[0];
  if (d.w <= 0 || d.h <= 0 || cw <= 0) return;
  // pm holds two premultiplied source rows of the visible part, vrow their vertical blend; a and b
  // hold the left and right neighbour for each output column.
  std::vector<uint32_t> pm(size_t(cw) * 2), vrow(size_t(cw) + 8), a(size_t(d.w) + 8), b(size_t(d.w) + 8),
      out(size_t(d.w) + 8);
  std::vector<int> c0(size_t(d.w)), c1(size_t(d.w));
  std::vector<uint16_t> wts(size_t(d.w) + 8);
  std::vector<uint8_t> col_in;
  col_in.resize(size_t(d.w));
  for (int x = 0; x < d.w; ++x) {
    // Maps pixel centres. Four source columns onto two give cx = 1.0 for x = 0; less the half
    // pixel that is 0.5, an equal mix of columns 0 and 1.
    const double cx = double(r[0]) + (double(x) + 0.5) * sw / double(d.w);
    // Judged on the unclamped centre. The clamped indices alone would smear the edge column over
    // the part of r outside the surface.
    col_in[size_t(x)] = cx >= double(c[0]) && cx < double(c[2]);
    split_clamped(cx - 0.5 - double(c[0]), 0, cw, &c0[size_t(x)], &c1[size_t(x)], &wts[size_t(x)]);
  }
  // Straight again: c = P * 255 / a, by a table of 65536 * 255 / a.
  static const auto inv = [] {
    std::vector<uint32_t> t(256, 0);
    // Entry 0 stays 0 and is never used for a visible pixel. At alpha 1 the factor is 255 * 65536,
    // and 255 times that plus the rounding term still fits 32 bits.
    for (uint32_t al = 1; al < 256; ++al) t[al] = (255u * 65536u + al / 2) / al;
    return t;
  }();
  // Neighbouring output rows often need the same source rows when enlarging, so each slot
  // remembers what it holds. -1 matches no row, since c starts at 0 or above.
  int have0 = -1, have1 = -1;  // source rows premultiplied in pm
  for (int y = 0; y < d.h; ++y) {
    uint32_t* o = d.row(y);
    const double cy = double(r[1]) + (double(y) + 0.5) * sh / double(d.h);
    if (cy < double(c[1]) || cy >= double(c[3])) {
      std::fill(o, o + d.w, 0u);
      continue;
    }
    int v0, v1;
    uint16_t wv;
    // Rows are absolute surface rows here, while the columns above are relative to c[0], because
    // pm begins at that column.
    split_clamped(cy - 0.5, c[1], c[3], &v0, &v1, &wv);
    uint32_t* p0 = pm.data();
    uint32_t* p1 = pm.data() + cw;
    if (have0 != v0) k::premultiply(p0, s.row(v0) + c[0], cw), have0 = v0;
    if (have1 != v1) k::premultiply(p1, s.row(v1) + c[0], cw), have1 = v1;
    k::lerp_const(vrow.data(), p0, p1, cw, wv);
    for (int x = 0; x < d.w; ++x) {
      a[size_t(x)] = vrow[size_t(c0[size_t(x)])];
      b[size_t(x)] = vrow[size_t(c1[size_t(x)])];
    }
    k::lerp_var(out.data(), a.data(), b.data(), wts.data(), d.w);
    for (int x = 0; x < d.w; ++x) {
      uint32_t p = out[size_t(x)], al = p >> 24;
      if (!al || !col_in[size_t(x)]) {
        o[x] = 0;
        continue;
      }
      uint32_t f = inv[al];
      auto ch = [&](int sh2) {
        // For alpha 128 the factor is 130560, so a premultiplied 64 becomes (64 * 130560 + 32768)
        // >> 16 = 128. The limit keeps a rounded-up channel from spilling into its neighbour.
        return std::min<uint32_t>(255, (((p >> sh2) & 255) * f + 32768) >> 16) << sh2;
      };
      o[x] = al << 24 | ch(16) | ch(8) | ch(0);
    }
  }
}

}  // namespace
}  // namespace kiv::gfx

using namespace kiv::gfx;

extern "C" {

// Returns the first pixel of the sprite's writable surface, or null with pitch and rows set to 0.
// The pitch counts pixels, not bytes, and can exceed the width. Each successful call raises the
// lock count, which KivSpriteUnlock lowers again.
uint32_t* KIVAPI KivSpriteLock(KivHandle sprite, int32_t* pitch, int32_t* rows) try {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  uint32_t* px = nullptr;
  int32_t p = 0, r = 0;
  if (s && s->kind != kKindPixelless && sprite_make_writable(*s)) {
    ++s->locks;
    px = s->surf->px.data();
    p = s->surf->pitch;
    r = s->surf->h;
  }
  if (pitch) *pitch = p;
  if (rows) *rows = r;
  return px;
}
KIV_CATCH(nullptr)

void KIVAPI KivSpriteUnlock(KivHandle sprite) try {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  // A surplus unlock leaves the count at zero.
  if (s && s->locks > 0) --s->locks;
  if (s && s->surf) s->surf->touched();  // written through the lock
}
KIV_CATCH()

void KIVAPI KivSpritePaint(KivHandle sprite, const int32_t* rect, uint32_t argb) try {
  int32_t r[4];
  if (rect) std::memcpy(r, rect, sizeof r);
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s || s->kind == kKindPixelless || !sprite_make_writable(*s)) return;
  Surface& sf = *s->surf;
  // A null rect paints the whole surface.
  int l = 0, t = 0, rr = sf.w, b = sf.h;
  if (rect) {
    l = std::max(r[0], 0);
    t = std::max(r[1], 0);
    rr = std::min(r[2], sf.w);
    b = std::min(r[3], sf.h);
  }
  if (l >= rr || t >= b) return;
  // Overwrites alpha along with colour; nothing is blended.
  for (int y = t; y < b; ++y) std::fill(sf.row(y) + l, sf.row(y) + rr, argb);
}
KIV_CATCH()

void KIVAPI KivCopySpriteToSpriteRGB(KivHandle dst, int dx, int dy, KivHandle src, int sx, int sy, int w,
                                     int h) try {
  GfxGuard g;
  Sprite* d = sprite_get(dst);
  Sprite* s = sprite_get(src);
  if (!d || !s || !s->surf || d->kind == kKindPixelless || !sprite_make_writable(*d)) return;
  if (!clip_copy(dx, dy, sx, sy, w, h, d->surf->w, d->surf->h, s->surf->w, s->surf->h)) return;
  Surface tmp;
  // Read after sprite_make_writable, so that a sprite copied onto itself is compared by the
  // surface it has now.
  const Surface* from = s->surf.get();
  if (from == d->surf.get()) {  // overlapping: go through a copy
    tmp = *from;
    from = &tmp;
  }
  // Moves whole pixels, so the source's alpha replaces the destination's as well.
  for (int y = 0; y < h; ++y) std::memcpy(d->surf->row(dy + y) + dx, from->row(sy + y) + sx, size_t(w) * 4);
}
KIV_CATCH()

void KIVAPI KivMixSpriteToSprite(KivHandle dst, int dx, int dy, int w, int h, KivHandle src, int sx,
                                 int sy) try {
  GfxGuard g;
  Sprite* d = sprite_get(dst);
  Sprite* s = sprite_get(src);
  if (!d || !s || !s->surf || d->kind == kKindPixelless || !sprite_make_writable(*d)) return;
  if (!clip_copy(dx, dy, sx, sy, w, h, d->surf->w, d->surf->h, s->surf->w, s->surf->h)) return;
  Surface tmp;
  const Surface* from = s->surf.get();
  // Without the copy, an overlapping mix could read pixels it had already blended.
  if (from == d->surf.get()) {
    tmp = *from;
    from = &tmp;
  }
  for (int y = 0; y < h; ++y) {
    uint32_t* o = d->surf->row(dy + y) + dx;
    const uint32_t* i = from->row(sy + y) + sx;
    for (int x = 0; x < w; ++x) {
      uint32_t p = i[x], q = o[x];
      uint32_t sa = p >> 24, da = q >> 24;
      // An opaque source or an empty destination needs no arithmetic. When both are transparent
      // the pixel becomes 0, dropping any leftover colour.
      if (sa == 255 || da == 0) {
        if (sa) o[x] = p;
        else if (!da) o[x] = 0;
        continue;
      }
      if (!sa) continue;
      // Straight-alpha "over".
      uint32_t db = div255(da * (255 - sa));  // dst weight
      // With both alphas 128, db = 64 and oa = 192, so source 255 over 0 gives (255 * 128 + 96) /
      // 192 = 170. oa is at least sa, hence never zero here, and at most 255.
      uint32_t oa = sa + db;
      uint32_t out = oa << 24;
      for (int sh = 0; sh <= 16; sh += 8) {
        uint32_t c = (((p >> sh) & 255) * sa + ((q >> sh) & 255) * db + oa / 2) / oa;
        out |= std::min<uint32_t>(c, 255) << sh;
      }
      o[x] = out;
    }
  }
}
KIV_CATCH()

void KIVAPI KivSpriteMaskAlpha(KivHandle dst, int dx, int dy, int w, int h, const DecodedImage* m, int sx,
                               int sy) try {
  if (!m) return;
  DecodedImage mi;
  std::memcpy(&mi, m, sizeof mi);
  if (!mi.pixels || mi.w == 0 || mi.h == 0 || mi.w > kMaxSide || mi.h > kMaxSide) return;
  // Mask rows are tightly packed, so the byte size must match exactly before the row arithmetic
  // below relies on it.
  if (uint64_t(mi.w) * mi.h * 4 != mi.byte_size) return;
  GfxGuard g;
  Sprite* d = sprite_get(dst);
  if (!d || d->kind == kKindPixelless || !sprite_make_writable(*d)) return;
  if (!clip_copy(dx, dy, sx, sy, w, h, d->surf->w, d->surf->h, int(mi.w), int(mi.h))) return;
  for (int y = 0; y < h; ++y) {
    uint32_t* o = d->surf->row(dy + y) + dx;
    const uint32_t* i = mi.pixels + size_t(sy + y) * mi.w + sx;
    for (int x = 0; x < w; ++x) {
      // The mask's red is inverted and replaces the old alpha: 0 makes a pixel opaque, 255
      // transparent, 64 gives 191. Colour stays.
      uint32_t red = (i[x] >> 16) & 255;
      o[x] = (o[x] & 0xFFFFFFu) | (255u - red) << 24;
    }
  }
}
KIV_CATCH()

void KIVAPI KivSpriteBackBafferCopy(KivHandle sprite) try {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s || s->kind == kKindPixelless || !sprite_make_writable(*s)) return;
  auto& st = gfx();
  Surface& sf = *s->surf;
  // Only the area common to sprite and frame is written; the rest of a larger sprite keeps its
  // pixels.
  int w = std::min(sf.w, st.fw), h = std::min(sf.h, st.fh);
  // Without a valid frame of the expected size, that area turns opaque black.
  bool have = st.frame_valid && st.frame.size() == size_t(st.fw) * size_t(st.fh);
  for (int y = 0; y < h; ++y) {
    uint32_t* o = sf.row(y);
    if (!have) {
      std::fill(o, o + w, 0xFF000000u);
      continue;
    }
    const uint32_t* i = st.frame.data() + size_t(y) * size_t(st.fw);
    for (int x = 0; x < w; ++x) o[x] = i[x] | 0xFF000000u;
  }
}
KIV_CATCH()

KivHandle KIVAPI KivSpriteCopy(KivHandle render, KivHandle source, const int32_t* srcRect,
                               const int32_t* dstRect, int priority) try {
  if (!srcRect || !dstRect) return 0;
  int32_t sr[4], dr[4];
  std::memcpy(sr, srcRect, sizeof sr);
  std::memcpy(dr, dstRect, sizeof dr);
  GfxGuard g;
  Sprite* s = sprite_get(source);
  if (!s) return 0;
  // dstRect supplies only the size; its position is not used.
  int64_t dw = int64_t(dr[2]) - dr[0], dh = int64_t(dr[3]) - dr[1];
  int64_t sw = int64_t(sr[2]) - sr[0], sh = int64_t(sr[3]) - sr[1];
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || !size_ok(dw, dh)) return 0;
  int32_t cr[4] = {std::max(sr[0], 0), std::max(sr[1], 0), std::min(sr[2], s->sw), std::min(sr[3], s->sh)};
  bool pixelless = s->kind == kKindPixelless || !s->surf;
  if (!pixelless && (cr[2] <= cr[0] || cr[3] <= cr[1])) return 0;
  auto c = std::make_unique<Sprite>();
  c->render = resolve_render(render);
  c->priority = uint32_t(std::clamp(priority, 0, 0x7FFFFFFF));
  SurfacePtr surf;
  if (!pixelless) {
    surf = make_surface(int(dw), int(dh));
    if (!surf) return 0;
    try {
      // Takes both rectangles: the full one sets the scale, the clipped one says where pixels
      // exist. A source span of -2..6 onto 8 columns leaves the first two transparent.
      resample(*s->surf, sr, cr, *surf);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  } else {
    c->kind = kKindPixelless;
  }
  sprite_set_surface(*c, std::move(surf), int(dw), int(dh));
  // The cell width scales with the picture: a cell of 64 in a source span of 128, drawn 256 wide,
  // becomes 128. A result of zero falls back to the full width, and the cell height is always the
  // full height.
  double cw = double(s->cw) * double(dw) / double(sw);
  c->cw = int(std::clamp(cw, 0.0, double(dw)));
  if (c->cw <= 0) c->cw = int(dw);
  c->ch = int(dh);
  c->rect[2] = c->cw;
  c->rect[3] = c->ch;
  return sprite_add(std::move(c));
}
KIV_CATCH(0)

}  // extern "C"
