/*
 * Works on rows of 32-bit pixels, alpha in the top byte and blue in the lowest: fills, copies,
 * premultiplying, blending, colour filters, interpolation and the 0..256 weight masks that drive
 * them. The functions after the unnamed namespace are thin entry points; where a kernel has two
 * forms they choose by g_avx2, which starts false and is set through use_avx2. An eight-pixel loop
 * passes its leftover pixels to the narrower loop, which ends in plain scalar code, so a row may
 * have any length. The forms must therefore round alike, or a seam would show where one hands over
 * to the next. Weights are in 1/256 steps with 256 meaning whole, while channel multipliers are in
 * 1/255 steps with 255 meaning whole. The blends expect premultiplied sources and write opaque
 * results.
 */
#include "gfx_kernels.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstddef>

namespace kiv::gfx::k {
namespace {

// Shared by the entry points without any locking, so it should be settled before other threads
// start to draw. While it is false, the narrower loops run.
bool g_avx2 = false;

// Rounded division by 255 for a product of two bytes, the scalar twin of div255_16. For 255 * 128
// = 32640: adding 128 gives 32768, its high part is 128, and (32768 + 128) >> 8 = 128.
inline uint32_t div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// ---- SSE2 helpers: 16-bit lanes, two pixels per register ----

// (x + 128) * 257 >> 16 is x / 255 rounded for every x up to 255 * 255.
__attribute__((target("sse2"))) inline __m128i div255_16(__m128i x) {
  // The largest product, 65025, becomes 65153 after the addition and still fits an unsigned 16-bit
  // lane. The high multiply must be the unsigned one, as such sums have the top bit set.
  return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}
// Each pixel's alpha over its four lanes.
__attribute__((target("sse2"))) inline __m128i alpha_16(__m128i p16) {
  // Selector 0xFF names word 3 four times, and word 3 of each 64-bit half is the alpha of a
  // widened pixel.
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p16, 0xFF), 0xFF);
}
// Four 16-bit weights (one per pixel) spread over the lanes of pixels 0-1
// and 2-3.
__attribute__((target("sse2"))) inline void spread4(const uint16_t* w, __m128i* lo, __m128i* hi) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
  // Doubling twice does the spreading: w0 w1 w2 w3 becomes w0 w0 w1 w1 w2 w2 w3 w3, and then lo
  // holds w0 four times and w1 four times.
  v = _mm_unpacklo_epi16(v, v);
  *lo = _mm_unpacklo_epi32(v, v);
  *hi = _mm_unpackhi_epi32(v, v);
}
// (a * (256 - w) + b * w + 128) >> 8 per lane.
__attribute__((target("sse2"))) inline __m128i lerp_16(__m128i a, __m128i b, __m128i w) {
  // Needs w in 0..256. The two products then add up to at most 255 * 256 = 65280, and 65408 with
  // the rounding term, which fits an unsigned lane; hence the logical shift afterwards. A weight
  // of 0 returns a and one of 256 returns b exactly.
  __m128i nw = _mm_sub_epi16(_mm_set1_epi16(256), w);
  __m128i x = _mm_add_epi16(_mm_mullo_epi16(a, nw), _mm_mullo_epi16(b, w));
  return _mm_srli_epi16(_mm_add_epi16(x, _mm_set1_epi16(128)), 8);
}

// Rounds exactly as div255_16 does, on sixteen lanes, so wide blocks and their SSE2 tails agree to
// the bit.
__attribute__((target("avx2"))) inline __m256i div255_16x(__m256i x) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}
// The same as a + ((b - a) w + 128) >> 8, which the rounded multiply does in
// one step: with w << 7 for w < 256, or on the doubled difference with
// w << 6 for any w up to 256.
__attribute__((target("avx2"))) inline __m256i lerp7x(__m256i a, __m256i b, __m256i w7) {
  // The multiply yields (x * y + 0x4000) >> 15, so a factor of w << 7 leaves (d * w + 128) >> 8. A
  // weight of 256 would shift to 32768, which a signed lane reads as -32768; callers must keep w
  // at 255 or less.
  return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), w7));
}
__attribute__((target("avx2"))) inline __m256i lerp6x(__m256i a, __m256i b, __m256i w6) {
  // The difference may be negative, down to -255; doubled it is still far inside a signed lane.
  // With a = 10, b = 20 and w = 128 the product is 20 * 8192, which rounds to 5 and gives 15.
  __m256i d = _mm256_sub_epi16(b, a);
  return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_add_epi16(d, d), w6));
}

// ---- scalar tails ----

inline uint32_t premultiply_px(uint32_t p) {
  uint32_t a = p >> 24;
  return a << 24 | div255(((p >> 16) & 255) * a) << 16 | div255(((p >> 8) & 255) * a) << 8 |
         div255((p & 255) * a);
}

// Source over destination for a premultiplied s, with the result made opaque. There is no clamp:
// the sum stays within 255 because a colour of s is no larger than its alpha. With alpha 128 and
// red 128 over red 255, it is 128 + 255 * 127 / 255 = 255. A larger colour would carry into the
// next channel.
inline uint32_t over_px(uint32_t d, uint32_t s) {
  uint32_t na = 255 - (s >> 24), out = 0xFF000000u;
  for (int sh = 0; sh <= 16; sh += 8) out |= (((s >> sh) & 255) + div255(((d >> sh) & 255) * na)) << sh;
  return out;
}

// Combines one already shaded, premultiplied pixel with the frame: 2 adds, 3 subtracts, 4
// multiplies and the default screens. In each of them a source of zero alpha and zero colour gives
// back d's colours, which is why callers can skip clear pixels.
inline uint32_t mode_px(uint32_t d, uint32_t s, uint32_t mode) {
  uint32_t a = s >> 24, out = 0xFF000000u;
  for (int sh = 0; sh <= 16; sh += 8) {
    uint32_t sc = (s >> sh) & 255, dc = (d >> sh) & 255, v;
    switch (mode) {
      case 2: v = dc + sc > 255 ? 255 : dc + sc; break;
      case 3: v = dc > sc ? dc - sc : 0; break;
      // The term 255 - a + sc lets the frame show through where the source is not opaque. At a = 0
      // and sc = 0 the factor is 255, so dc is unchanged; at a = 255 it is a plain product.
      case 4: v = div255(dc * (255 - a + sc)); break;
      // Screen cannot pass 255, since it adds at most the room left above dc. For dc = 128 and sc
      // = 128: 128 * 127 / 255 rounds to 64, giving 192.
      default: v = dc + div255(sc * (255 - dc)); break;
    }
    out |= v << sh;
  }
  return out;
}

// Scalar form of shade_16: multiplier first, then weight, each rounded on its own. The order
// matters to the last bit. For v = 200, mul 128 and w 128, the first step gives 100 and the second
// (12800 + 128) >> 8 = 50. A null mul skips the first step, and w = 256 leaves v as it is.
inline uint32_t shade_px(uint32_t p, const uint16_t* mul, uint32_t w) {
  uint32_t o = 0;
  for (int c = 0; c < 4; ++c) {
    uint32_t v = (p >> (8 * c)) & 255;
    if (mul) v = div255(v * mul[c]);
    v = (v * w + 128) >> 8;
    o |= v << (8 * c);
  }
  return o;
}

// ---- SSE2 loops ----

__attribute__((target("sse2"))) void add_difference_sse2(uint32_t* d, const uint32_t* y, const uint32_t* b,
                                                         size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i yp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
    __m128i bp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Sums lie in -255..510, so signed 16-bit lanes hold them without wrapping. Clamping between
    // the addition and the subtraction would lose detail: the example above would end at 225.
    __m128i lo = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(dp, zero), _mm_unpacklo_epi8(yp, zero)),
                               _mm_unpacklo_epi8(bp, zero));
    __m128i hi = _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(dp, zero), _mm_unpackhi_epi8(yp, zero)),
                               _mm_unpackhi_epi8(bp, zero));
    // The unsigned pack saturates to 0..255 and so does the clamping. Whatever the alpha lane
    // worked out to is covered by the opaque mask.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
  }
  for (; i < n; ++i) {
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh <= 16; sh += 8) {
      int v = int((d[i] >> sh) & 255) + int((y[i] >> sh) & 255) - int((b[i] >> sh) & 255);
      out |= uint32_t(std::clamp(v, 0, 255)) << sh;
    }
    d[i] = out;
  }
}

__attribute__((target("sse2"))) void fill_sse2(uint32_t* d, size_t n, uint32_t v) {
  const __m128i x = _mm_set1_epi32(int(v));
  size_t i = 0;
  // Single pixels are written until d + i is on a 16-byte boundary, at most three for a
  // pixel-aligned d, because the aligned stores below fault elsewhere. The check of n comes first
  // so that a short row ends here.
  for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 15); ++i) d[i] = v;
  for (; i + 8 <= n; i += 8) {
    _mm_store_si128(reinterpret_cast<__m128i*>(d + i), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + i + 4), x);
  }
  for (; i < n; ++i) d[i] = v;
}

// Each block is loaded before it is stored, so d may be the same row as s.
__attribute__((target("sse2"))) void premultiply_sse2(uint32_t* d, const uint32_t* s, int n) {
  const __m128i zero = _mm_setzero_si128();
  // The alpha lane multiplies by 255: a * 255 / 255 = a.
  const __m128i keep_rgb = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  // Words 3 and 7 are the alpha lanes. After keep_rgb clears the copied alpha there, 255 takes its
  // place, and the one multiply then handles colours and alpha together.
  const __m128i a255 = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i lo = _mm_unpacklo_epi8(p, zero), hi = _mm_unpackhi_epi8(p, zero);
    __m128i al = _mm_or_si128(_mm_and_si128(alpha_16(lo), keep_rgb), a255);
    __m128i ah = _mm_or_si128(_mm_and_si128(alpha_16(hi), keep_rgb), a255);
    lo = div255_16(_mm_mullo_epi16(lo, al));
    hi = div255_16(_mm_mullo_epi16(hi, ah));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) d[i] = premultiply_px(s[i]);
}

// Source over for premultiplied pixels with two shortcuts, for blocks that are wholly clear and
// wholly opaque. The frame is not read until both have failed.
__attribute__((target("sse2"))) void blend_pm_sse2(uint32_t* d, const uint32_t* s, int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i al = _mm_and_si128(sp, opaque);
    // The colour bytes of al are already zero and so match in any case. Only bit 3 of each group
    // of four says something about alpha, hence the 0x8888 mask.
    int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(al, zero));
    if ((bits & 0x8888) == 0x8888) continue;  // all four clear
    // Colour bytes are zero on both sides here as well, so a full match means that all four alphas
    // are 255 and the source replaces the frame.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(al, opaque)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sp);
      continue;
    }
    __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i s_lo = _mm_unpacklo_epi8(sp, zero), s_hi = _mm_unpackhi_epi8(sp, zero);
    __m128i d_lo = _mm_unpacklo_epi8(dp, zero), d_hi = _mm_unpackhi_epi8(dp, zero);
    // The same sum as over_px. Neither lane can wrap, as both terms are at most 255.
    d_lo = _mm_add_epi16(s_lo, div255_16(_mm_mullo_epi16(d_lo, _mm_sub_epi16(c255, alpha_16(s_lo)))));
    d_hi = _mm_add_epi16(s_hi, div255_16(_mm_mullo_epi16(d_hi, _mm_sub_epi16(c255, alpha_16(s_hi)))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_packus_epi16(d_lo, d_hi), opaque));
  }
  // The tail skips each clear pixel by itself, while a mixed block above still adds a clear
  // pixel's colour. Both give the same picture provided that clear pixels carry zero colour, as
  // premultiplied ones do.
  for (; i < n; ++i)
    if (s[i] >> 24) d[i] = over_px(d[i], s[i]);
}

// Shading in 16-bit lanes: x * m / 255, then x * w / 256.
__attribute__((target("sse2"))) inline __m128i shade_16(__m128i x, bool mul, __m128i m, bool wt, __m128i w) {
  // Multipliers up to 255 keep the product within what div255_16 can round. The weight step below
  // allows 256, as 255 * 256 + 128 still fits the lane.
  if (mul) x = div255_16(_mm_mullo_epi16(x, m));
  if (wt) x = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(x, w), _mm_set1_epi16(128)), 8);
  return x;
}

// The modes on 16-bit lanes: d, s (shaded) and s's alpha.
__attribute__((target("sse2"))) inline __m128i mode_16(__m128i d, __m128i s, __m128i a, uint32_t mode) {
  const __m128i c255 = _mm_set1_epi16(255);
  switch (mode) {
    // The sum is at most 510, so the signed minimum is enough as a clamp.
    case 2: return _mm_min_epi16(_mm_add_epi16(d, s), c255);
    // Saturating subtraction stops at 0, as the scalar comparison does.
    case 3: return _mm_subs_epu16(d, s);
    case 4:
      // The factor stays at 255 or less, and the product inside 16 bits, as long as s is no larger
      // than a.
      return div255_16(
          _mm_mullo_epi16(d, _mm_add_epi16(_mm_sub_epi16(c255, a), s)));  // d (255 - a + s) / 255
    default: return _mm_add_epi16(d, div255_16(_mm_mullo_epi16(s, _mm_sub_epi16(c255, d))));  // screen
  }
}

__attribute__((target("sse2"))) void blend_pm_mode_sse2(uint32_t* d, const uint32_t* s, int n, uint32_t mode,
                                                        const uint16_t* mul, const uint16_t* w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  // Arguments run from the highest lane down, so mul[0] scales blue and mul[3] alpha, for both
  // pixels in the register. Without mul the zero stands unused.
  const __m128i m = mul ? _mm_set_epi16(short(mul[3]), short(mul[2]), short(mul[1]), short(mul[0]),
                                        short(mul[3]), short(mul[2]), short(mul[1]), short(mul[0]))
                        : zero;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Shading can only lower an alpha, so a block that is clear before it is clear after it and
    // needs no frame access.
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(sp, opaque), zero)) & 0x8888) == 0x8888) continue;
    __m128i wl = zero, wh = zero;
    if (w) {
      // A weight of 0 leaves the frame in every mode.
      if ((_mm_movemask_epi8(
               _mm_cmpeq_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i)), zero)) &
           0xFF) == 0xFF)
        continue;
      // The first result covers pixels 0 and 1 and the second pixels 2 and 3, matching the low and
      // high unpacking of the source below.
      spread4(w + i, &wl, &wh);
    }
    __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    // The pointers mul and w turn into the bool switches of shade_16 here; m and the spread
    // weights carry the values.
    __m128i s_lo = shade_16(_mm_unpacklo_epi8(sp, zero), mul, m, w, wl);
    __m128i s_hi = shade_16(_mm_unpackhi_epi8(sp, zero), mul, m, w, wh);
    __m128i d_lo = mode_16(_mm_unpacklo_epi8(dp, zero), s_lo, alpha_16(s_lo), mode);
    __m128i d_hi = mode_16(_mm_unpackhi_epi8(dp, zero), s_hi, alpha_16(s_hi), mode);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_packus_epi16(d_lo, d_hi), opaque));
  }
  for (; i < n; ++i) {
    uint32_t p = shade_px(s[i], mul, w ? w[i] : 256);
    // Alpha is tested after shading, so a pixel that its weight or multiplier has faded to nothing
    // leaves the frame untouched.
    if (p >> 24) d[i] = mode_px(d[i], p, mode);
  }
}

// Filters premultiplied pixels in place: an optional grey step, then c * m + a * k in 1/256 units
// for each colour, limited to 0..a. The offset k is scaled by alpha because the colours are. With
// m = -256 and k = 256, c = 100 at a = 128 gives (-25600 + 32768 + 128) >> 8 = 28, an inversion
// within the pixel's own alpha.
__attribute__((target("sse2"))) void filter_sse2(uint32_t* s, int n, const FilterStep& f) {
  const __m128i zero = _mm_setzero_si128();
  // (c, a) pairs times (m, k) pairs; the alpha lane keeps a: (a, a) x (256, 0).
  const __m128i mk = _mm_set_epi16(0, 256, f.k[2], f.m[2], f.k[1], f.m[1], f.k[0], f.m[0]);
  const __m128i c128 = _mm_set1_epi32(128);
  // The weights add up to 256, so a grey pixel keeps its value. The order follows the lanes: blue
  // 29, green 150, red 77, and 0 for alpha.
  const __m128i luma_w = _mm_set_epi16(0, 77, 150, 29, 0, 77, 150, 29);
  int i = 0;
  // Only two pixels a round, because the products need 32-bit lanes and each channel has to be
  // paired with its alpha.
  for (; i + 2 <= n; i += 2) {
    __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)), zero);  // 2 px
    // Taken before the grey step, which leaves alpha alone, so it serves as both the factor for k
    // and the upper limit.
    __m128i a = alpha_16(p);
    if (f.luma) {
      // (77 r + 150 g + 29 b) >> 8 into each colour lane, alpha kept.
      __m128i sum = _mm_madd_epi16(p, luma_w);  // b*29 + g*150 | r*77 + 0, per pixel
      // Selector 0xB1 swaps neighbouring 32-bit lanes, so both lanes of a pixel end up with its
      // whole sum.
      sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
      __m128i l = _mm_srli_epi32(sum, 8);  // luma in each 32-bit lane
      l = _mm_packs_epi32(l, l);           // l0 l0 l1 l1 l0 l0 l1 l1
      l = _mm_unpacklo_epi16(l, l);        // l0 x4, l1 x4
      const __m128i keep_a = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
      // The mask takes the grey value in the three colour lanes and the old alpha in the fourth.
      // Luma is cut off rather than rounded, and the scalar tail does the same.
      p = _mm_or_si128(_mm_andnot_si128(keep_a, l), _mm_and_si128(keep_a, p));
    }
    // Interleave each channel with its alpha: (c0, a0) ... for the madd.
    __m128i lo = _mm_unpacklo_epi16(p, a), hi = _mm_unpackhi_epi16(p, a);
    // The shift is arithmetic because m and k may be negative and the sum with them.
    __m128i vl = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, mk), c128), 8);
    __m128i vh = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, mk), c128), 8);
    __m128i v = _mm_packs_epi32(vl, vh);
    // Capping at alpha keeps the pixel premultiplied, which the unclamped sum in over_px relies
    // on. The alpha lane came through as a * 256 and passes its own cap unchanged.
    v = _mm_max_epi16(_mm_min_epi16(v, a), zero);
    // Just the low eight bytes are stored, the two pixels that were read.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s + i), _mm_packus_epi16(v, v));
  }
  for (; i < n; ++i) {
    uint32_t px = s[i];
    int a = int(px >> 24), c[3] = {int(px & 255), int((px >> 8) & 255), int((px >> 16) & 255)};
    if (f.luma) c[0] = c[1] = c[2] = (c[2] * 77 + c[1] * 150 + c[0] * 29) >> 8;
    uint32_t o = uint32_t(a) << 24;
    for (int k2 = 0; k2 < 3; ++k2) {
      int v = (c[k2] * f.m[k2] + a * f.k[k2] + 128) >> 8;
      o |= uint32_t(std::clamp(v, 0, a)) << (8 * k2);
    }
    s[i] = o;
  }
}

// Scales the four channels in place by mul / 255, with multipliers in 0..255. A premultiplied row
// stays so if no colour multiplier exceeds the one for alpha in mul[3].
__attribute__((target("sse2"))) void scale_channels_sse2(uint32_t* s, int n, const uint16_t mul[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i m = _mm_set_epi16(short(mul[3]), short(mul[2]), short(mul[1]), short(mul[0]), short(mul[3]),
                                  short(mul[2]), short(mul[1]), short(mul[0]));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i lo = div255_16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), m));
    __m128i hi = div255_16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) {
    uint32_t p = s[i], o = 0;
    for (int c = 0; c < 4; ++c) o |= div255(((p >> (8 * c)) & 255) * mul[c]) << (8 * c);
    s[i] = o;
  }
}

// Scales whole pixels in place by their own weight, 0..256. Alpha shrinks by the same rule as the
// colours, so the row stays premultiplied; a weight of 0 clears the pixel and 256 keeps it.
__attribute__((target("sse2"))) void weight_sse2(uint32_t* s, const uint16_t* w, int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c128 = _mm_set1_epi16(128);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i wl, wh;
    spread4(w + i, &wl, &wh);
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), wl), c128), 8);
    __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), wh), c128), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) {
    uint32_t p = s[i], o = 0;
    for (int c = 0; c < 4; ++c) o |= ((((p >> (8 * c)) & 255) * w[i] + 128) >> 8) << (8 * c);
    s[i] = o;
  }
}

// Blends each pixel with its right-hand neighbour under one weight, as a shift by part of a pixel
// needs. The row r must hold n + 1 pixels, since the last output reads r[n].
__attribute__((target("sse2"))) void lerp_h_sse2(uint32_t* out, const uint32_t* r, int n, uint32_t w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i vw = _mm_set1_epi16(short(w));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    // The second load starts one pixel later, so lane by lane it lines each pixel up with its
    // neighbour.
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i + 1));
    __m128i lo = lerp_16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), vw);
    __m128i hi = lerp_16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), vw);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) out[i] = lerp_px(r[i], r[i + 1], w);
}

// Mixes pa with pb and pc with pd by wu, then those two results by wv, rounding after each stage.
// For samples 0, 100, 200, 100 with wu = 128 and wv = 64 the pairs give 50 and 150, and the last
// step 75.
__attribute__((target("sse2"))) void bilerp_sse2(uint32_t* out, const uint32_t* pa, const uint32_t* pb,
                                                 const uint32_t* pc, const uint32_t* pd, const uint16_t* wu,
                                                 const uint16_t* wv, int n) {
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i ul, uh, vl, vh;
    spread4(wu + i, &ul, &uh);
    spread4(wv + i, &vl, &vh);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + i));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pc + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pd + i));
    __m128i t_lo = lerp_16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), ul);
    __m128i t_hi = lerp_16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), uh);
    __m128i b_lo = lerp_16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero), ul);
    __m128i b_hi = lerp_16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero), uh);
    __m128i lo = lerp_16(t_lo, b_lo, vl), hi = lerp_16(t_hi, b_hi, vh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) out[i] = bilerp_px(pa[i], pb[i], pc[i], pd[i], wu[i], wv[i]);
}

// Source over with the pixel first scaled by mul, by w, or by both; either may be null. It is
// equal to running the shading into a scratch row and then blend_pm, without needing that row.
__attribute__((target("sse2"))) void blend_pm_shaded_sse2(uint32_t* d, const uint32_t* s, int n,
                                                          const uint16_t* mul, const uint16_t* w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  const __m128i m = mul ? _mm_set_epi16(short(mul[3]), short(mul[2]), short(mul[1]), short(mul[0]),
                                        short(mul[3]), short(mul[2]), short(mul[1]), short(mul[0]))
                        : c255;
  const __m128i c256 = _mm_set1_epi16(256);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // The test looks at the unshaded source, which is enough: no multiplier or weight can make a
    // clear alpha visible.
    __m128i al = _mm_and_si128(sp, opaque);
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(al, zero)) & 0x8888) == 0x8888) continue;
    if (w) {
      // Weights of 0 leave the frame; of 256 on opaque, unshaded pixels, copy.
      __m128i w4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i));
      if ((_mm_movemask_epi8(_mm_cmpeq_epi16(w4, zero)) & 0xFF) == 0xFF) continue;
      if (!mul && (_mm_movemask_epi8(_mm_cmpeq_epi16(w4, c256)) & 0xFF) == 0xFF &&
          _mm_movemask_epi8(_mm_cmpeq_epi8(al, opaque)) == 0xFFFF) {
        // Valid because a weight of 256 changes nothing and full alpha hides the frame. With a
        // multiplier the pixel would still have to be scaled, so mul rules this path out.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sp);
        continue;
      }
    }
    __m128i s_lo = _mm_unpacklo_epi8(sp, zero), s_hi = _mm_unpackhi_epi8(sp, zero);
    if (mul) {
      s_lo = div255_16(_mm_mullo_epi16(s_lo, m));
      s_hi = div255_16(_mm_mullo_epi16(s_hi, m));
    }
    if (w) {
      __m128i wl, wh;
      spread4(w + i, &wl, &wh);
      s_lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s_lo, wl), c128), 8);
      s_hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s_hi, wh), c128), 8);
    }
    __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i d_lo = _mm_unpacklo_epi8(dp, zero), d_hi = _mm_unpackhi_epi8(dp, zero);
    // Alpha is read after shading, so the frame keeps the share that the weight took away. An
    // opaque pixel at weight 128 has alpha 128 here and lets 127 / 255 of the frame through.
    d_lo = _mm_add_epi16(s_lo, div255_16(_mm_mullo_epi16(d_lo, _mm_sub_epi16(c255, alpha_16(s_lo)))));
    d_hi = _mm_add_epi16(s_hi, div255_16(_mm_mullo_epi16(d_hi, _mm_sub_epi16(c255, alpha_16(s_hi)))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_packus_epi16(d_lo, d_hi), opaque));
  }
  for (; i < n; ++i) {
    uint32_t p = shade_px(s[i], mul, w ? w[i] : 256);
    if (p >> 24) d[i] = over_px(d[i], p);
  }
}

// Mixes two rows under a single weight from 0, which gives a, to 256, which gives b.
__attribute__((target("sse2"))) void lerp_const_sse2(uint32_t* out, const uint32_t* a, const uint32_t* b,
                                                     int n, uint32_t w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i vw = _mm_set1_epi16(short(w));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i lo = lerp_16(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero), vw);
    __m128i hi = lerp_16(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero), vw);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) out[i] = lerp_px(a[i], b[i], w);
}

// Like lerp_const_sse2 but with a weight for each pixel.
__attribute__((target("sse2"))) void lerp_var_sse2(uint32_t* out, const uint32_t* a, const uint32_t* b,
                                                   const uint16_t* w, int n) {
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i wl, wh;
    spread4(w + i, &wl, &wh);
    __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i lo = lerp_16(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero), wl);
    __m128i hi = lerp_16(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero), wh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) out[i] = lerp_px(a[i], b[i], w[i]);
}

void lerp_map_sse2(uint32_t* out, const uint32_t* row, int off, const int32_t* c0, const int32_t* c1,
                   const uint16_t* w, int n) {
  // SSE2 has no gather, so samples are collected into two small stack rows first. 64 is a multiple
  // of four, so only the last batch can leave lerp_var_sse2 a scalar tail.
  uint32_t a[64], b[64];
  for (int i = 0; i < n; i += 64) {
    int m = std::min(64, n - i);
    for (int j = 0; j < m; ++j) {
      // Columns are counted from off, so row may be just a stretch of a longer line whose first
      // pixel is column off.
      a[j] = row[c0[i + j] - off];
      b[j] = row[c1[i + j] - off];
    }
    lerp_var_sse2(out + i, a, b, w + i, m);
  }
}

// ---- AVX2 loops: the same arithmetic, eight pixels at a time ----

// Eight 16-bit weights spread over the lanes of the pixels that
// _mm256_unpacklo_epi8 (0, 1, 4, 5) and _mm256_unpackhi_epi8 (2, 3, 6, 7) give.
__attribute__((target("avx2"))) inline void spread8(const uint16_t* w, __m256i* lo, __m256i* hi) {
  // AVX2 byte shuffles cannot cross the middle of the register, so all eight weights are put in
  // both halves. Each half then picks its own: the lower takes 0 to 3 and the upper 4 to 7.
  __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
  const __m256i sl = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 8, 9, 8, 9, 8, 9, 8, 9,
                                      10, 11, 10, 11, 10, 11, 10, 11);
  const __m256i sh = _mm256_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7, 12, 13, 12, 13, 12, 13,
                                      12, 13, 14, 15, 14, 15, 14, 15, 14, 15);
  *lo = _mm256_shuffle_epi8(v, sl);
  *hi = _mm256_shuffle_epi8(v, sh);
}

__attribute__((target("avx2"))) void blend_pm_shaded_avx2(uint32_t* d, const uint32_t* s, int n,
                                                          const uint16_t* mul, const uint16_t* w) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c255 = _mm256_set1_epi16(255), c128 = _mm256_set1_epi16(128);
  const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
  // Bytes 6-7 and 14-15 are the alpha words of the two pixels in each half; the mask copies them
  // over their pixel's four lanes, as alpha_16 does.
  const __m256i amask = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7,
                                         6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m256i m = mul ? _mm256_set_epi16(short(mul[3]), short(mul[2]), short(mul[1]), short(mul[0]),
                                           short(mul[3]), short(mul[2]), short(mul[1]), short(mul[0]),
                                           short(mul[3]), short(mul[2]), short(mul[1]), short(mul[0]),
                                           short(mul[3]), short(mul[2]), short(mul[1]), short(mul[0]))
                        : c255;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // Weights of 0 leave the frame, without a look at the source.
    __m128i w8 = w ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)) : _mm_setzero_si128();
    if (w && _mm_testz_si128(w8, w8)) continue;
    __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i al = _mm256_and_si256(sp, opaque);
    // Only alpha bits are left in al, so a zero register means eight clear pixels.
    if (_mm256_testz_si256(al, al)) continue;
    // Weights of 256 on opaque, unshaded pixels copy.
    if (w && !mul && _mm_movemask_epi8(_mm_cmpeq_epi16(w8, _mm_set1_epi16(256))) == 0xFFFF &&
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(al, opaque)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sp);
      continue;
    }
    __m256i s_lo = _mm256_unpacklo_epi8(sp, zero), s_hi = _mm256_unpackhi_epi8(sp, zero);
    if (mul) {
      s_lo = div255_16x(_mm256_mullo_epi16(s_lo, m));
      s_hi = div255_16x(_mm256_mullo_epi16(s_hi, m));
    }
    if (w) {
      __m256i wl, wh;
      spread8(w + i, &wl, &wh);
      s_lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s_lo, wl), c128), 8);
      s_hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s_hi, wh), c128), 8);
    }
    __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    __m256i d_lo = _mm256_unpacklo_epi8(dp, zero), d_hi = _mm256_unpackhi_epi8(dp, zero);
    d_lo = _mm256_add_epi16(
        s_lo, div255_16x(_mm256_mullo_epi16(d_lo, _mm256_sub_epi16(c255, _mm256_shuffle_epi8(s_lo, amask)))));
    d_hi = _mm256_add_epi16(
        s_hi, div255_16x(_mm256_mullo_epi16(d_hi, _mm256_sub_epi16(c255, _mm256_shuffle_epi8(s_hi, amask)))));
    // Packing works within each half, just as the unpacking did, so the pixels come back in their
    // first order without a permute.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_or_si256(_mm256_packus_epi16(d_lo, d_hi), opaque));
  }
  // The tail gets w moved along with the pixels, but a null w must stay null, since the SSE2 loop
  // takes any other pointer as a weight row.
  if (i < n) blend_pm_shaded_sse2(d + i, s + i, n - i, mul, w ? w + i : nullptr);
}

__attribute__((target("avx2"))) void lerp_const_avx2(uint32_t* out, const uint32_t* a, const uint32_t* b,
                                                     int n, uint32_t w) {
  const __m256i zero = _mm256_setzero_si256();
  // At w = 256 this is 16384, still positive in a signed lane; that is why lerp6x is used here and
  // not lerp7x.
  const __m256i w6 = _mm256_set1_epi16(short(w << 6));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    __m256i lo = lerp6x(_mm256_unpacklo_epi8(pa, zero), _mm256_unpacklo_epi8(pb, zero), w6);
    __m256i hi = lerp6x(_mm256_unpackhi_epi8(pa, zero), _mm256_unpackhi_epi8(pb, zero), w6);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
  if (i < n) lerp_const_sse2(out + i, a + i, b + i, n - i, w);
}

__attribute__((target("avx2"))) void lerp_var_avx2(uint32_t* out, const uint32_t* a, const uint32_t* b,
                                                   const uint16_t* w, int n) {
  const __m256i zero = _mm256_setzero_si256();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i wl, wh;
    spread8(w + i, &wl, &wh);
    // The weights are shifted after spreading, to the scale lerp6x expects. The full range 0..256
    // is allowed.
    wl = _mm256_slli_epi16(wl, 6);
    wh = _mm256_slli_epi16(wh, 6);
    __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    __m256i lo = lerp6x(_mm256_unpacklo_epi8(pa, zero), _mm256_unpacklo_epi8(pb, zero), wl);
    __m256i hi = lerp6x(_mm256_unpackhi_epi8(pa, zero), _mm256_unpackhi_epi8(pb, zero), wh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
  if (i < n) lerp_var_sse2(out + i, a + i, b + i, w + i, n - i);
}

__attribute__((target("avx2"))) void lerp_map_avx2(uint32_t* out, const uint32_t* row, int len, int off,
                                                   const int32_t* c0, const int32_t* c1, const uint16_t* w,
                                                   int n) {
  const __m256i zero = _mm256_setzero_si256(), voff = _mm256_set1_epi32(off);
  const __m256i one = _mm256_set1_epi32(1), far = _mm256_set1_epi32(~7);
  const int* base = reinterpret_cast<const int*>(row);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // After the subtraction the columns are indexes into row, for the shuffle path and the gathers
    // alike.
    __m256i i0 = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c0 + i)), voff);
    __m256i i1 = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c1 + i)), voff);
    // Enlarged a little, eight pixels take their samples from nine
    // neighbouring columns: two loads and a shuffle each, not a gather.
    const int first = _mm256_cvtsi256_si32(i0);
    __m256i vf = _mm256_set1_epi32(first);
    // Offsets of the two sample sets from their own loads, which start at first and first + 1. For
    // columns 10, 10, 11, 12 with right-hand neighbours 11, 11, 12, 13, both sets begin 0, 0, 1,
    // 2.
    __m256i d0 = _mm256_sub_epi32(i0, vf), d1 = _mm256_sub_epi32(i1, _mm256_add_epi32(vf, one));
    __m256i a, b;
    // The mask ~7 catches offsets above 7 and negative ones too, such as a right-hand column held
    // at the row's edge. The length check is needed because the loads fetch nine columns even if
    // fewer are used.
    if (first + 9 <= len && _mm256_testz_si256(_mm256_or_si256(d0, d1), far)) {
      a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first)), d0);
      b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first + 1)),
                                      d1);
    } else {
      // Gathers touch just the named pixels, so they suit the blocks whose columns are far apart,
      // run backwards or lie near the end of the row.
      a = _mm256_i32gather_epi32(base, i0, 4);
      b = _mm256_i32gather_epi32(base, i1, 4);
    }
    __m256i wl, wh;
    spread8(w + i, &wl, &wh);
    wl = _mm256_slli_epi16(wl, 6);
    wh = _mm256_slli_epi16(wh, 6);
    __m256i lo = lerp6x(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), wl);
    __m256i hi = lerp6x(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), wh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
  if (i < n) lerp_map_sse2(out + i, row, off, c0 + i, c1 + i, w + i, n - i);
}

// Eight-pixel form of blend_pm_sse2 with the same two shortcuts; the order of the tests, clear
// before opaque, costs nothing in correctness as a block cannot be both.
__attribute__((target("avx2"))) void blend_pm_avx2(uint32_t* d, const uint32_t* s, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
  const __m256i amask = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7,
                                         6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i al = _mm256_and_si256(sp, opaque);
    if (_mm256_testz_si256(al, al)) continue;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(al, opaque)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sp);
      continue;
    }
    __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    __m256i s_lo = _mm256_unpacklo_epi8(sp, zero), s_hi = _mm256_unpackhi_epi8(sp, zero);
    __m256i d_lo = _mm256_unpacklo_epi8(dp, zero), d_hi = _mm256_unpackhi_epi8(dp, zero);
    d_lo = _mm256_add_epi16(
        s_lo, div255_16x(_mm256_mullo_epi16(d_lo, _mm256_sub_epi16(c255, _mm256_shuffle_epi8(s_lo, amask)))));
    d_hi = _mm256_add_epi16(
        s_hi, div255_16x(_mm256_mullo_epi16(d_hi, _mm256_sub_epi16(c255, _mm256_shuffle_epi8(s_hi, amask)))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_or_si256(_mm256_packus_epi16(d_lo, d_hi), opaque));
  }
  if (i < n) blend_pm_sse2(d + i, s + i, n - i);
}

// Like its SSE2 form it needs n + 1 readable pixels in r: the last full block loads up to r[i +
// 8], which is r[n] at most.
__attribute__((target("avx2"))) void lerp_h_avx2(uint32_t* out, const uint32_t* r, int n, uint32_t w) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i w6 = _mm256_set1_epi16(short(w << 6));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i + 1));
    __m256i lo = lerp6x(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), w6);
    __m256i hi = lerp6x(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), w6);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
  if (i < n) lerp_h_sse2(out + i, r + i, n - i, w);
}

// Turns a ramp position into a weight, 0..256. Written as a negated comparison so that NaN also
// yields 0 rather than reaching the integer conversion. A position of 0.5 gives 128.
inline uint16_t ramp_of(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 256;
  return uint16_t(int(v * 256.0f + 0.5f));
}

// Weights along a straight gradient: base + step * k, where k comes from key when it is given and
// otherwise counts up by one from key0.
__attribute__((target("sse2"))) void mask_linear_sse2(uint16_t* out, int n, float base, float step,
                                                      const float* key, float key0) {
  const __m128 vb = _mm_set1_ps(base), vs = _mm_set1_ps(step);
  const __m128 c256 = _mm_set1_ps(256.0f), half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
  const __m128 inc = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // Without key the position is formed from i each time and not by repeated adding, so rounding
    // errors do not build up along the row.
    __m128 k0 = key ? _mm_loadu_ps(key + i) : _mm_add_ps(_mm_set1_ps(key0 + float(i)), inc);
    __m128 k1 = key ? _mm_loadu_ps(key + i + 4) : _mm_add_ps(_mm_set1_ps(key0 + float(i + 4)), inc);
    __m128 v0 = _mm_add_ps(vb, _mm_mul_ps(vs, k0)), v1 = _mm_add_ps(vb, _mm_mul_ps(vs, k1));
    // ramp: clamp to 0..1, then v * 256 + 0.5 truncated (0 and 1 exact).
    v0 = _mm_min_ps(_mm_max_ps(v0, zero), _mm_set1_ps(1.0f));
    // The operand order matters: when the value is NaN this maximum returns its second operand,
    // zero, which matches ramp_of.
    v1 = _mm_min_ps(_mm_max_ps(v1, zero), _mm_set1_ps(1.0f));
    __m128i i0 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v0, c256), half));
    __m128i i1 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v1, c256), half));
    // 256.5 truncates to 256: the clamp keeps every value in 0..256.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(i0, i1));
  }
  for (; i < n; ++i) out[i] = ramp_of(base + step * (key ? key[i] : key0 + float(i)));
}

// Samples pm along a slanted line, with u and v in 16.16 fixed point and pitch counted in pixels.
// u = 0x18000 means column 1 and weight (0x8000 + 128) >> 8 = 128. The column to the right and the
// row below must be readable, even at weight 0.
void affine_bilerp_scalar(uint32_t* out, const uint32_t* pm, int pitch, int32_t u, int32_t v, int32_t du,
                          int32_t dv, int n) {
  for (int i = 0; i < n; ++i, u += du, v += dv) {
    // The signed shift rounds down for negative positions too, so the low 16 bits remain a forward
    // fraction. The row is widened to ptrdiff_t before the multiply to keep the offset from
    // overflowing.
    const uint32_t* q = pm + std::ptrdiff_t(v >> 16) * pitch + (u >> 16);
    out[i] = bilerp_px(q[0], q[1], q[pitch], q[pitch + 1], uint32_t(((u & 0xFFFF) + 128) >> 8),
                       uint32_t(((v & 0xFFFF) + 128) >> 8));
  }
}

__attribute__((target("avx2"))) void affine_bilerp_avx2(uint32_t* out, const uint32_t* pm, int pitch,
                                                        int32_t u, int32_t v, int32_t du, int32_t dv, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i vdu = _mm256_set1_epi32(du * 8), vdv = _mm256_set1_epi32(dv * 8);
  const __m256i vpitch = _mm256_set1_epi32(pitch), c255 = _mm256_set1_epi32(255);
  // Per-pixel weights (one per 32-bit lane) over the 16-bit lanes of the
  // pixels that unpacklo (0, 1 | 4, 5) and unpackhi (2, 3 | 6, 7) give.
  const __m256i wl = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0, 1,
                                      4, 5, 4, 5, 4, 5, 4, 5);
  const __m256i wh = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8,
                                      9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
  // Rounded to 1/256 first: a weight of 256 becomes the next sample at 0
  // (the same value), so every weight stays below 256.
  __m256i uu = _mm256_add_epi32(_mm256_set1_epi32(u + 128), _mm256_mullo_epi32(step, _mm256_set1_epi32(du)));
  __m256i vv = _mm256_add_epi32(_mm256_set1_epi32(v + 128), _mm256_mullo_epi32(step, _mm256_set1_epi32(dv)));
  const int* base = reinterpret_cast<const int*>(pm);
  // A small turn steps one column a pixel and a row every few: then the
  // eight pixels' samples lie in two or three rows side by side, which load
  // whole, each pixel choosing its pair of rows, instead of gathering.
  const bool runs = du > 0 && du < 0x20000 && dv > -0x10000 && dv < 0x10000;
  // Scalar copies of the first lane spare moving values out of the vectors for each block; they
  // must advance in step with uu and vv.
  int32_t su = u + 128, sv = v + 128;  // lane 0, as uu and vv hold it
  int i = 0;
  for (; i + 8 <= n; i += 8, su += 8 * du, sv += 8 * dv) {
    __m256i iv = _mm256_srai_epi32(vv, 16);
    __m256i a, b, c, d;
    const int iu0 = su >> 16, iv0 = sv >> 16, iv7 = (sv + 7 * dv) >> 16;
    // Seven columns over seven steps means one each: with a step below 1 any standstill would make
    // the total too small, and above 1 any double step too large. Rows move one way only, so equal
    // or adjacent ends leave no third row between them.
    if (runs && ((su + 7 * du) >> 16) - iu0 == 7 && iv7 - iv0 <= 1 && iv0 - iv7 <= 1) {
      // With these steps the columns go up by exactly one a pixel and the
      // rows take at most two neighbouring values.
      const int top = std::min(iv0, iv7);
      const uint32_t* r = pm + std::ptrdiff_t(top) * pitch + iu0;
      a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
      b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 1));
      c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + pitch));
      d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + pitch + 1));
      if (iv0 != iv7) {
        // Pixels on the lower row take rows top + 1 and top + 2.
        __m256i lower = _mm256_cmpgt_epi32(iv, _mm256_set1_epi32(top));
        // The third row is loaded only when the block really crosses a row, so a level block does
        // not read past its second one.
        __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 2 * pitch));
        __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 2 * pitch + 1));
        // a and b take their values from c and d, so they must be replaced before those move down
        // to the third row.
        a = _mm256_blendv_epi8(a, c, lower);
        b = _mm256_blendv_epi8(b, d, lower);
        c = _mm256_blendv_epi8(c, e, lower);
        d = _mm256_blendv_epi8(d, f, lower);
      }
    } else {
      // Row times pitch is worked out in 32 bits here, so the pixel offsets in pm must fit a
      // signed int.
      __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(iv, vpitch), _mm256_srai_epi32(uu, 16));
      a = _mm256_i32gather_epi32(base, idx, 4);
      b = _mm256_i32gather_epi32(base + 1, idx, 4);
      c = _mm256_i32gather_epi32(base + pitch, idx, 4);
      d = _mm256_i32gather_epi32(base + pitch + 1, idx, 4);
    }
    // Bits 8 to 15 are the weight, since rounding was added at the start. The final shift by 7
    // puts it in the form lerp7x takes, and at 255 it is 32640, inside the signed range.
    __m256i wu = _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(uu, 8), c255), 7);
    __m256i wv = _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(vv, 8), c255), 7);
    __m256i ul = _mm256_shuffle_epi8(wu, wl), uh = _mm256_shuffle_epi8(wu, wh);
    __m256i vl = _mm256_shuffle_epi8(wv, wl), vh = _mm256_shuffle_epi8(wv, wh);
    __m256i t_lo = lerp7x(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), ul);
    __m256i t_hi = lerp7x(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), uh);
    __m256i b_lo = lerp7x(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(d, zero), ul);
    __m256i b_hi = lerp7x(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(d, zero), uh);
    // The rows are mixed last, after both have been mixed across, as in the SSE2 bilerp.
    __m256i lo = lerp7x(t_lo, b_lo, vl), hi = lerp7x(t_hi, b_hi, vh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
    uu = _mm256_add_epi32(uu, vdu);
    vv = _mm256_add_epi32(vv, vdv);
  }
  // Restarts from the plain u and v: the scalar loop adds its own rounding, so passing su and sv
  // would add it twice.
  if (i < n) affine_bilerp_scalar(out + i, pm, pitch, u + i * du, v + i * dv, du, dv, n - i);
}

// Weights by distance from a centre: base + step * sqrt(dx * dx + dy * dy), where dx starts at dx0
// and grows by one a pixel. Stretches known to be 0 or 256 are filled directly and the rest is
// computed.
__attribute__((target("sse2"))) void mask_radial_sse2(uint16_t* out, int n, float base, float step, float dx0,
                                                      float dy) {
  const __m128 vb = _mm_set1_ps(base), vs = _mm_set1_ps(step), dy2 = _mm_set1_ps(dy * dy);
  const __m128 c256 = _mm_set1_ps(256.0f), half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(),
               one = _mm_set1_ps(1.0f);
  const __m128 inc = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
  // The ramp only rises or only falls with the distance, so a block of
  // eight whose distances all lie a pixel or more beyond where it meets 0
  // or 1 is flat: only the ring between is worked out.
  bool flat = step != 0.0f && std::isfinite(base) && std::isfinite(step);
  double near2 = -1.0, far2 = 0.0;  // squared distances: flat inside near2, outside far2
  uint16_t near_v = step < 0.0f ? 256 : 0, far_v = uint16_t(256 - near_v);
  if (flat) {
    // The distances where the ramp reaches 0 and 1, widened by one pixel on each side. For base 3
    // and step -0.25 they are 12 and 8, so the ramp is flat at 256 within 7 and at 0 from 13 on;
    // near2 is 49 and far2 is 169.
    double a = -double(base) / step, b = (1.0 - double(base)) / step;
    double lo = std::min(a, b) - 1.0, hi = std::max(a, b) + 1.0;
    // With no room left inside the inner crossing, near2 keeps its -1 and no near span is looked
    // for.
    if (lo > 0) near2 = lo * lo;
    // If both crossings lie behind the centre, far2 is 0: no pixel is closer than that and the
    // whole row takes far_v.
    far2 = hi > 0 ? hi * hi : 0.0;
  }
  const double ddy2 = double(dy) * double(dy);
  // On this row, pixels [nlo, nhi) lie inside near2 and those outside
  // [flo, fhi) beyond far2: the distance only grows away from dx = 0, so
  // each set is one span (or two), found from a root and settled by the
  // test itself.
  int nlo = 0, nhi = 0, flo = 0, fhi = n;
  if (flat) {
    auto dx2 = [&](int j) {
      double x = double(dx0) + j;
      return x * x + ddy2;
    };
    const double c = -double(dx0);  // where dx = 0
    auto span = [&](double r2, bool inside, int* lo, int* hi) {
      // The j in [0, n) with dx2(j) <= r2 (inside) or < r2 (short of it).
      auto in = [&](int j) { return inside ? dx2(j) <= r2 : dx2(j) < r2; };
      *lo = *hi = 0;
      if (n <= 0) return;
      double r = r2 > ddy2 ? std::sqrt(r2 - ddy2) : 0.0;
      // Clamping while still in double keeps a far-off centre or a huge radius from overflowing
      // the conversion to int.
      int a = int(std::clamp(std::ceil(c - r), 0.0, double(n - 1)));
      int b = int(std::clamp(std::floor(c + r), 0.0, double(n - 1)));
      while (a <= b && !in(a)) ++a;
      while (b >= a && !in(b)) --b;
      if (a > b) {
        // The root was off by rounding, or nothing is inside: the nearest
        // pixel to the centre decides.
        a = b = int(std::clamp(std::nearbyint(c), 0.0, double(n - 1)));
        // Leaves both ends at 0, the empty span set at the start.
        if (!in(a)) return;
      }
      while (a > 0 && in(a - 1)) --a;
      while (b + 1 < n && in(b + 1)) ++b;
      *lo = a;
      *hi = b + 1;
    };
    if (near2 >= 0.0) span(near2, true, &nlo, &nhi);
    span(far2, false, &flo, &fhi);
  }
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    if (flat) {
      // Whole blocks of a flat span at once.
      int end = i;
      uint16_t v = 0;
      // Only whole blocks inside a span are filled; the division rounds the length down to a
      // multiple of eight. Blocks that straddle an edge match none of the three cases, leave end
      // at i and are computed.
      if (i >= nlo && i + 8 <= nhi) end = i + (nhi - i) / 8 * 8, v = near_v;
      else if (i + 8 <= flo) end = i + (flo - i) / 8 * 8, v = far_v;
      else if (i >= fhi) end = i + (n - i) / 8 * 8, v = far_v;
      if (end > i) {
        const __m128i vv = _mm_set1_epi16(short(v));
        for (; i < end; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), vv);
        // The fill has already moved i to the next block, so one step is taken back to cancel the
        // increment that continue will run.
        i -= 8;
        continue;
      }
    }
    __m128 x0 = _mm_add_ps(_mm_set1_ps(dx0 + float(i)), inc),
           x1 = _mm_add_ps(_mm_set1_ps(dx0 + float(i + 4)), inc);
    __m128 d0 = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x0, x0), dy2)),
           d1 = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x1, x1), dy2));
    // Clamped and converted as in mask_linear_sse2, with zero as the second operand for the same
    // reason.
    __m128 v0 = _mm_min_ps(_mm_max_ps(_mm_add_ps(vb, _mm_mul_ps(vs, d0)), zero), one);
    __m128 v1 = _mm_min_ps(_mm_max_ps(_mm_add_ps(vb, _mm_mul_ps(vs, d1)), zero), one);
    __m128i i0 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v0, c256), half));
    __m128i i1 = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v1, c256), half));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(i0, i1));
  }
  for (; i < n; ++i) {
    float dx = dx0 + float(i);
    out[i] = ramp_of(base + step * std::sqrt(dx * dx + dy * dy));
  }
}

// Four pixels at a time per 128-bit lane: the same steps as filter_sse2.
__attribute__((target("avx2"))) inline __m256i filter_half_avx2(__m256i p, const k::FilterStep& f, __m256i mk,
                                                                __m256i luma_w) {
  // p holds four widened pixels, two in each half of the register. The result stays in 16-bit
  // lanes so that filter_avx2 can pack two of them at once.
  const __m256i zero = _mm256_setzero_si256(), c128 = _mm256_set1_epi32(128);
  const __m256i amask = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7,
                                         6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  __m256i a = _mm256_shuffle_epi8(p, amask);
  if (f.luma) {
    __m256i sum = _mm256_madd_epi16(p, luma_w);
    sum = _mm256_add_epi32(sum, _mm256_shuffle_epi32(sum, 0xB1));
    __m256i l = _mm256_srli_epi32(sum, 8);
    // Packing and unpacking stay within each half, so both pixels there get their own luma in all
    // four lanes, just as in the SSE2 loop.
    l = _mm256_packs_epi32(l, l);
    l = _mm256_unpacklo_epi16(l, l);
    const __m256i keep_a = _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
    p = _mm256_or_si256(_mm256_andnot_si256(keep_a, l), _mm256_and_si256(keep_a, p));
  }
  __m256i lo = _mm256_unpacklo_epi16(p, a), hi = _mm256_unpackhi_epi16(p, a);
  __m256i vl = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo, mk), c128), 8);
  __m256i vh = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(hi, mk), c128), 8);
  __m256i v = _mm256_packs_epi32(vl, vh);
  return _mm256_max_epi16(_mm256_min_epi16(v, a), zero);
}

__attribute__((target("avx2"))) void filter_avx2(uint32_t* s, int n, const FilterStep& f) {
  const __m256i zero = _mm256_setzero_si256();
  // The (m, k) pairs are repeated in both halves because the madd sees two pixels in each. The
  // pair (256, 0) again carries alpha through.
  const __m256i mk = _mm256_set_epi16(0, 256, f.k[2], f.m[2], f.k[1], f.m[1], f.k[0], f.m[0], 0, 256, f.k[2],
                                      f.m[2], f.k[1], f.m[1], f.k[0], f.m[0]);
  const __m256i luma_w = _mm256_set_epi16(0, 77, 150, 29, 0, 77, 150, 29, 0, 77, 150, 29, 0, 77, 150, 29);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i lo = filter_half_avx2(_mm256_unpacklo_epi8(p, zero), f, mk, luma_w);
    __m256i hi = filter_half_avx2(_mm256_unpackhi_epi8(p, zero), f, mk, luma_w);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), _mm256_packus_epi16(lo, hi));
  }
  if (i < n) filter_sse2(s + i, n - i, f);
}

}  // namespace

void mask_radial(uint16_t* out, int n, float base, float step, float dx0, float dy) {
  mask_radial_sse2(out, n, base, step, dx0, dy);
}

// The fallback is scalar, not SSE2, since its cost lies in fetching scattered samples.
void affine_bilerp(uint32_t* out, const uint32_t* pm, int pitch, int32_t u, int32_t v, int32_t du, int32_t dv,
                   int n) {
  if (g_avx2) affine_bilerp_avx2(out, pm, pitch, u, v, du, dv, n);
  else affine_bilerp_scalar(out, pm, pitch, u, v, du, dv, n);
}

// Takes the answer as given and does not check the processor. Pass true only where detect_avx2
// succeeds, as the wide loops would otherwise stop on an illegal instruction.
void use_avx2(bool on) { g_avx2 = on; }
bool avx2() { return g_avx2; }

// Reports whether AVX2 can be used, without changing g_avx2. Both the processor and the operating
// system have to support it.
bool detect_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool osxsave = c & (1u << 27), avx = c & (1u << 28);
  // This must come before xgetbv, which is itself an illegal instruction when OSXSAVE is off.
  if (!osxsave || !avx) return false;
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false;  // the system saves the YMM registers
  // Leaf 7 is asked for only if it exists; some processors answer a leaf above their maximum with
  // data from another one.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  // Bit 5 of EBX in leaf 7 is the AVX2 flag.
  return b & (1u << 5);
}

void fill(uint32_t* d, size_t n, uint32_t v) { fill_sse2(d, n, v); }
void add_difference(uint32_t* d, const uint32_t* y, const uint32_t* b, size_t n) {
  add_difference_sse2(d, y, b, n);
}
void premultiply(uint32_t* d, const uint32_t* s, int n) { premultiply_sse2(d, s, n); }

void blend_pm(uint32_t* d, const uint32_t* s, int n) {
  if (g_avx2) blend_pm_avx2(d, s, n);
  else blend_pm_sse2(d, s, n);
}

void blend_pm_shaded(uint32_t* d, const uint32_t* s, int n, const uint16_t* mul, const uint16_t* w) {
  // With nothing to shade, the plain blend does the same job and can copy opaque blocks without
  // looking at weights.
  if (!mul && !w) return blend_pm(d, s, n);
  if (g_avx2) blend_pm_shaded_avx2(d, s, n, mul, w);
  else blend_pm_shaded_sse2(d, s, n, mul, w);
}

void lerp_const(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, uint32_t w) {
  if (g_avx2) lerp_const_avx2(out, a, b, n, w);
  else lerp_const_sse2(out, a, b, n, w);
}

void lerp_var(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint16_t* w, int n) {
  if (g_avx2) lerp_var_avx2(out, a, b, w, n);
  else lerp_var_sse2(out, a, b, w, n);
}

// len is used only by the AVX2 path, to decide whether a nine-column load stays inside row; the
// SSE2 path reads single pixels.
void lerp_map(uint32_t* out, const uint32_t* row, int len, int off, const int32_t* c0, const int32_t* c1,
              const uint16_t* w, int n) {
  if (g_avx2) lerp_map_avx2(out, row, len, off, c0, c1, w, n);
  else lerp_map_sse2(out, row, off, c0, c1, w, n);
}

void blend_pm_mode(uint32_t* d, const uint32_t* s, int n, uint32_t mode, const uint16_t* mul,
                   const uint16_t* w) {
  // Values outside 2..5 mean ordinary source over, so 5 is the one value that reaches the default
  // branch, screen, in the mode loops.
  if (mode < 2 || mode > 5) blend_pm_shaded(d, s, n, mul, w);
  else blend_pm_mode_sse2(d, s, n, mode, mul, w);
}

void filter(uint32_t* s, int n, const FilterStep& f) {
  if (g_avx2) filter_avx2(s, n, f);
  else filter_sse2(s, n, f);
}

void scale_channels(uint32_t* s, int n, const uint16_t mul[4]) { scale_channels_sse2(s, n, mul); }

// Moves 32 pixels a round, then 8, then single ones. The rows should not overlap, the same
// condition memcpy sets on the other path of copy.
__attribute__((target("avx2"))) void copy_avx2(uint32_t* d, const uint32_t* s, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 8));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16));
    __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 8), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 16), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 24), e);
  }
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
  for (; i < n; ++i) d[i] = s[i];
}

void copy(uint32_t* d, const uint32_t* s, size_t n) {
  // The test of n keeps memcpy from being called with pointers that may be null when there is
  // nothing to copy.
  if (g_avx2) copy_avx2(d, s, n);
  else if (n) std::memcpy(d, s, n * 4);
}

// Counts how many weights from the start equal v, so a caller can treat that stretch as one. The
// vector loop stops at the first block with a mismatch and the scalar loop finds the place: if
// entry 10 differs, it stops at 8 and returns 10.
__attribute__((target("sse2"))) int run_length(const uint16_t* w, int n, uint16_t v) {
  const __m128i vv = _mm_set1_epi16(short(v));
  int i = 0;
  for (; i + 8 <= n; i += 8)
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)), vv)) !=
        0xFFFF)
      break;
  while (i < n && w[i] == v) ++i;
  return i;
}

// Counts the leading weights that are neither 0 nor 256. Together with run_length this splits a
// mask into flat stretches and true mixtures.
__attribute__((target("sse2"))) int partial_length(const uint16_t* w, int n) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    // Any hit, on either end value, ends the block search; the scalar loop then walks up to it.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(x, zero), _mm_cmpeq_epi16(x, full)))) break;
  }
  while (i < n && w[i] != 0 && w[i] != 256) ++i;
  return i;
}

// Swaps the two sides of a mix: a weight of 64 becomes 192, and 0 and 256 trade places. Weights in
// 0..256 give results in that range, and out may be the same row as w.
__attribute__((target("sse2"))) void complement(uint16_t* out, const uint16_t* w, int n) {
  const __m128i c256 = _mm_set1_epi16(256);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_sub_epi16(c256, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i))));
  for (; i < n; ++i) out[i] = uint16_t(256 - w[i]);
}
void weight(uint32_t* s, const uint16_t* w, int n) { weight_sse2(s, w, n); }

void lerp_h(uint32_t* out, const uint32_t* r, int n, uint32_t w) {
  if (g_avx2) lerp_h_avx2(out, r, n, w);
  else lerp_h_sse2(out, r, n, w);
}

void bilerp(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint32_t* c, const uint32_t* d,
            const uint16_t* wu, const uint16_t* wv, int n) {
  bilerp_sse2(out, a, b, c, d, wu, wv, n);
}

void mask_linear(uint16_t* out, int n, float base, float step, const float* key, float key0) {
  mask_linear_sse2(out, n, base, step, key, key0);
}

}  // namespace kiv::gfx::k
