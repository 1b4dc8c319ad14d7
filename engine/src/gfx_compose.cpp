// The software compositor: every visible sprite of the active render, back
// to front, into one opaque ARGB frame of the game-screen size.
//
// A sprite row goes through three steps: fetch, shade and blend. The
// common case, an untransformed sprite with normal blending and no shading,
// blends straight from the surface. Everything else works on a row of
// premultiplied pixels, so that no step divides:
//  - fetch: whole pixels (premultiplied on the fly), or bilinear from the
//    surface's premultiplied copy: one weight pair for a move by a
//    fraction, a column map for a scale, fixed-point steps for a rotation;
//    only the span a row covers is visited;
//  - shade: colour and tint as one multiply per channel, filters, and a
//    transition's weight per pixel from its mask row;
//  - blend: the render mode, on the premultiplied row.
// The row kernels are in gfx_kernels.cpp.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>
#include <unordered_map>

#include "gfx_internal.h"
#include "gfx_kernels.h"

namespace kiv::gfx {
namespace {

inline uint32_t div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Straight-alpha "over" of n pixels onto an opaque row; alpha = pixel alpha
// times ca / 255.
__attribute__((target("sse2"))) void blend_normal_span(uint32_t* d, const uint32_t* s, int n, uint32_t ca) {
  int i = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i c257 = _mm_set1_epi16(257);
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  const __m128i cav = _mm_set1_epi16(short(ca));
  for (; i + 4 <= n; i += 4) {
    __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // All four transparent or all opaque at full colour: skip or copy.
    int alpha_bits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(sp, opaque), zero));
    if ((alpha_bits & 0x8888) == 0x8888) continue;
    if (ca == 255 && _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(sp, opaque), opaque)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(sp, opaque));
      continue;
    }
    __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i lo, hi;
    for (int half = 0; half < 2; ++half) {
      __m128i s16 = half ? _mm_unpackhi_epi8(sp, zero) : _mm_unpacklo_epi8(sp, zero);
      __m128i d16 = half ? _mm_unpackhi_epi8(dp, zero) : _mm_unpacklo_epi8(dp, zero);
      // Broadcast each pixel's alpha over its four lanes.
      __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
      // (x + 128) * 257 >> 16 is x / 255 rounded for every x up to 255 * 255.
      if (ca != 255) a = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(a, cav), c128), c257);
      __m128i x = _mm_add_epi16(_mm_mullo_epi16(s16, a), _mm_mullo_epi16(d16, _mm_sub_epi16(c255, a)));
      x = _mm_mulhi_epu16(_mm_add_epi16(x, c128), c257);
      if (half) hi = x;
      else lo = x;
    }
    dp = _mm_packus_epi16(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(dp, opaque));
  }
  for (; i < n; ++i) {
    uint32_t p = s[i];
    uint32_t a = p >> 24;
    if (ca != 255) a = div255(a * ca);
    if (!a) continue;
    if (a == 255) {
      d[i] = p | 0xFF000000u;
      continue;
    }
    uint32_t q = d[i], na = 255 - a;
    uint32_t r = div255(((p >> 16) & 255) * a + ((q >> 16) & 255) * na);
    uint32_t g = div255(((p >> 8) & 255) * a + ((q >> 8) & 255) * na);
    uint32_t b = div255((p & 255) * a + (q & 255) * na);
    d[i] = 0xFF000000u | r << 16 | g << 8 | b;
  }
}

// The same, eight pixels at a time, where the CPU and the system have AVX2.
__attribute__((target("avx2"))) void blend_normal_span_avx2(uint32_t* d, const uint32_t* s, int n,
                                                            uint32_t ca) {
  int i = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i c128 = _mm256_set1_epi16(128);
  const __m256i c257 = _mm256_set1_epi16(257);
  const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
  const __m256i cav = _mm256_set1_epi16(short(ca));
  const __m256i amask = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7,
                                         6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  for (; i + 8 <= n; i += 8) {
    __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i al = _mm256_and_si256(sp, opaque);
    if (_mm256_testz_si256(al, al)) continue;
    if (ca == 255 && _mm256_movemask_epi8(_mm256_cmpeq_epi8(al, opaque)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sp);
      continue;
    }
    __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
    __m256i lo, hi;
    for (int half = 0; half < 2; ++half) {
      __m256i s16 = half ? _mm256_unpackhi_epi8(sp, zero) : _mm256_unpacklo_epi8(sp, zero);
      __m256i d16 = half ? _mm256_unpackhi_epi8(dp, zero) : _mm256_unpacklo_epi8(dp, zero);
      __m256i a = _mm256_shuffle_epi8(s16, amask);
      if (ca != 255) a = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(a, cav), c128), c257);
      __m256i x =
          _mm256_add_epi16(_mm256_mullo_epi16(s16, a), _mm256_mullo_epi16(d16, _mm256_sub_epi16(c255, a)));
      x = _mm256_mulhi_epu16(_mm256_add_epi16(x, c128), c257);
      if (half) hi = x;
      else lo = x;
    }
    dp = _mm256_packus_epi16(lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_or_si256(dp, opaque));
  }
  if (i < n) blend_normal_span(d + i, s + i, n - i, ca);
}

// Chosen at start-up (never from DllMain): the SSE2 loops until then.
bool g_avx2 = false;

}  // namespace

const char* blend_path() {
  // KIV_BLEND=sse2 keeps the SSE2 loops (to test and measure them).
  const char* force = kiv::setting("KIV_BLEND");
  g_avx2 = !(force && _stricmp(force, "sse2") == 0) && k::detect_avx2();
  k::use_avx2(g_avx2);
  return g_avx2 ? "avx2" : "sse2";
}

namespace {

void blend_span(uint32_t* d, const uint32_t* s, int n, uint32_t ca) {
  if (g_avx2) blend_normal_span_avx2(d, s, n, ca);
  else blend_normal_span(d, s, n, ca);
}

// d = d * (256 - m) / 256 + s * m / 256 per channel, opaque.
__attribute__((target("sse2"))) void lerp_span(uint32_t* d, const uint32_t* s, int n, int m) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i mv = _mm_set1_epi16(short(m)), nv = _mm_set1_epi16(short(256 - m));
  const __m128i c128 = _mm_set1_epi16(128);
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dp, zero), nv),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(sp, zero), mv));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dp, zero), nv),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(sp, zero), mv));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, c128), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, c128), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
  }
  for (; i < n; ++i) {
    uint32_t a = d[i], b = s[i], out = 0xFF000000u;
    for (int sh = 0; sh <= 16; sh += 8)
      out |= ((((a >> sh) & 255) * uint32_t(256 - m) + ((b >> sh) & 255) * uint32_t(m) + 128) >> 8) << sh;
    d[i] = out;
  }
}

// ---- filters, on premultiplied colour (c <= a) -------------------------------
//
// Each filter is one affine step per channel, c' = (c m + a k) / 256 kept
// within 0..a, so that it keeps its look on straight colour: a straight
// constant C becomes a * C / 255, that is k = C * 256 / 255.

k::FilterStep filter_step(uint32_t f) {
  auto same = [](int16_t m, int16_t k, bool luma) { return k::FilterStep{{m, m, m}, {k, k, k}, luma}; };
  auto tint = [](int r, int g, int b) {  // half way to the colour
    return k::FilterStep{
        {128, 128, 128}, {int16_t(b * 128 / 255), int16_t(g * 128 / 255), int16_t(r * 128 / 255)}, false};
  };
  switch (f) {
    case 1: return same(256, 0, true);                                   // grey
    case 2: return k::FilterStep{{256, 256, 256}, {-20, 20, 40}, true};  // sepia
    case 3: return same(-256, 256, false);                               // negative
    case 4: return same(320, 0, false);                                  // brighten 25 %
    case 0x105: return tint(255, 0, 0);
    case 0x205: return tint(0, 255, 0);
    case 0x305: return tint(0, 0, 255);
    case 0x405: return tint(255, 255, 0);
    case 0x505: return tint(0, 255, 255);
    case 0x605: return tint(255, 0, 255);
    case 0x705: return same(128, 0, false);                                      // darken 50 %
    case 0x805: return same(128, 128, false);                                    // lighten 50 %
    case 0xFFFFFFFFu: return k::FilterStep{{154, 115, 102}, {40, 0, 0}, false};  // night
    default: return same(256, 0, false);
  }
}

void filter_span(uint32_t* p, int n, const std::vector<uint32_t>& filters) {
  for (uint32_t f : filters) k::filter(p, n, filter_step(f));
}

// The premultiplied copy of a surface, made when first needed; 0 when
// there is no memory for it.
const uint32_t* premultiplied(const Surface& s) {
  if (s.pm_ok && s.pm.size() == s.px.size()) return s.pm.data();
  try {
    s.pm.resize(s.px.size());
  } catch (const std::bad_alloc&) {
    s.pm.clear();
    s.pm.shrink_to_fit();
    return nullptr;
  }
  for (int y = 0; y < s.h; ++y) k::premultiply(s.pm.data() + size_t(y) * s.pitch, s.row(y), s.w);
  s.pm_ok = true;
  s.moved_ok = false;  // made from the old copy
  return s.pm.data();
}

// ---- fx -------------------------------------------------------------------

int raster_dx(const Fx& f, float level, int y, uint32_t now) {
  if (level <= 0 || f.a == 0) return 0;
  float ph = f.b * float(y) / 720.0f + float(now % 1000u) / 1000.0f;
  float v = f.a * level * std::sin(6.28318530718f * ph);
  return int(std::lround(v));
}

// ---- transition masks, a row at a time ------------------------------------

uint32_t hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

int ramp(float v) {  // 0..1 -> 0..256, clamped
  if (!(v > 0)) return 0;
  if (v >= 1) return 256;
  return int(v * 256.0f + 0.5f);
}

// The dissolve's fixed noise, per screen size.
struct NoiseTable {
  int w = 0, h = 0;
  std::vector<float> v;
};

const float* noise_row(int fw, int fh, int y) {
  static auto* t = new NoiseTable;
  if (t->w != fw || t->h != fh || t->v.empty()) {
    try {
      t->v.resize(size_t(fw) * size_t(fh));
    } catch (const std::bad_alloc&) {
      t->v.clear();
      return nullptr;
    }
    t->w = fw;
    t->h = fh;
    for (int yy = 0; yy < fh; ++yy)
      for (int x = 0; x < fw; ++x)
        t->v[size_t(yy) * fw + x] =
            float(hash32(uint32_t(x) * 73856093u ^ uint32_t(yy) * 19349663u) & 1023) / 1024.0f;
  }
  return t->v.data() + size_t(y) * fw;
}

// The new side's weights 0..256 of screen pixels (x0 .. x0 + n - 1, y): the
// same function as transition_mask, for modes whose weight varies per pixel.
void mask_row(uint32_t mode, float t, int edge, int x0, int y, int n, int fw, int fh, uint16_t* out) {
  float E = float(edge > 0 ? edge : 32), W = float(fw), H = float(fh);
  auto fill = [&](int v) { std::fill(out, out + n, uint16_t(v)); };
  uint32_t kind = mode >= 1 && mode <= 4 ? mode : 0x100 + (mode >> 8);
  switch (kind) {
    case 1: k::mask_linear(out, n, t * (W + E) / E, -1.0f / E, nullptr, float(x0)); return;
    case 2: fill(ramp((t * (H + E) - float(y)) / E)); return;
    case 3: k::mask_linear(out, n, (t * (W + E) - float(fw - 1)) / E, 1.0f / E, nullptr, float(x0)); return;
    case 4: fill(ramp((t * (H + E) - float(fh - 1 - y)) / E)); return;
    case 0x101: fill(ramp(t * 33.0f - float(y % 32))); return;
    case 0x102:
      for (int i = 0; i < n;) {  // runs of 32 columns
        int x = x0 + i, len = std::min(n - i, 32 - x % 32);
        k::mask_linear(out + i, len, t * 33.0f, -1.0f, nullptr, float(x % 32));
        i += len;
      }
      return;
    case 0x103: {
      int even = ramp(t * 2.0f), odd = ramp(t * 2.0f - 1.0f);
      for (int i = 0; i < n;) {  // runs of 64 columns
        int x = x0 + i, len = std::min(n - i, 64 - x % 64);
        std::fill(out + i, out + i + len, uint16_t(((x / 64) + (y / 64)) & 1 ? odd : even));
        i += len;
      }
      return;
    }
    case 0x104:
    case 0x105: {
      float R = std::sqrt(W * W + H * H) * 0.5f, dy = float(y) - H * 0.5f, dx0 = float(x0) - W * 0.5f;
      if (kind == 0x105) k::mask_radial(out, n, t * (R + E) / E, -1.0f / E, dx0, dy);  // circle out: grows
      else k::mask_radial(out, n, -(R - t * (R + E)) / E, 1.0f / E, dx0, dy);          // circle in: closes
      return;
    }
    case 0x106:
      k::mask_linear(out, n, (t * (W + H + E) - float(y)) / E, -1.0f / E, nullptr, float(x0));
      return;
    case 0x107:
      for (int i = 0; i < n;) {  // 16-pixel blocks switch in a fixed order
        int x = x0 + i, len = std::min(n - i, 16 - x % 16);
        float thr = float(hash32(uint32_t(x / 16) * 7919u + uint32_t(y / 16) * 104729u) & 1023) / 1024.0f;
        std::fill(out + i, out + i + len, uint16_t(ramp((t * 1.25f - thr) * 4.0f)));
        i += len;
      }
      return;
    default: {  // 0x108 dissolve with fixed noise
      const float* th = noise_row(fw, fh, y);
      if (!th) return fill(0);
      k::mask_linear(out, n, t * 1.125f * 8.0f, -8.0f, th + x0, 0);
      return;
    }
  }
}

// ---- drawing one sprite ----------------------------------------------------

struct Weight {
  bool active = false;
  bool old_side = false;
  uint32_t mode = 0;
  float t = 1.0f;
  uint32_t other = 0;  // the sprite on the transition's other side, 0 = none
};

// A source row lerped across (a move by a fraction), kept for the next
// destination row, whose upper source row it is.
struct HRow {
  std::vector<uint32_t> px;
  uint32_t draw = 0;  // the draw_rows call it belongs to, 0 = none
  int row = 0, first = 0, count = 0;
};

// Scratch rows of one composition (a frame's width each).
struct Ctx {
  uint32_t* frame;
  int fw, fh;
  uint32_t now;
  uint64_t frame_no;  // this composition's number
  std::vector<uint32_t> row, ga, gb, gc, gd;
  std::vector<uint16_t> wrow, gu, gv;
  // The last mask row made: both sides of a crossfade ask for the same one.
  std::vector<uint16_t> mrow;
  struct {
    bool valid = false;
    uint32_t mode;
    float t;
    int x0, y, n;
  } mkey;
  HRow h[2];
  uint32_t draw = 0;  // the draw_rows call under way: an HRow is good within one
  // A crossfade's band: the frame before it and its new side drawn alone.
  std::vector<uint32_t> under, alone;
};

enum Fetch : uint8_t {
  kStraight,   // whole pixels, blended straight from the surface
  kIdentity,   // whole pixels, premultiplied for shading
  kTranslate,  // bilinear with one weight pair: a move by a fraction
  kScale,      // bilinear through a column map: no rotation
  kAffine      // bilinear, stepped in fixed point
};

// Everything about one sprite's drawing that does not depend on the row.
struct Prepared {
  const Sprite* s;
  Placement p;
  Weight wt;
  const Fx* raster;
  float rlevel;
  Fetch fetch;
  uint32_t ca;
  uint16_t mul[4];  // colour and tint per channel (b, g, r, a)
  bool shade_colour, per_pixel_weight;
  bool opaque_source;  // whole pixels from a surface without transparency
  uint32_t mode;       // 1 normal, 2..5
  bool covers;         // an opaque copy over the whole frame
  // Over the whole frame too, opaque and plain, but under a transition's
  // per-pixel weight: it hides what is below wherever its weight is full.
  bool covers_weighted;
  int x0, y0, x1, y1;  // destination bounds before the raster shift
  const uint32_t* pm = nullptr;
  int pitch = 0;
  // A destination pixel's centre in the source, less half a pixel:
  // fu = u0 + ux * X + uy * Y, fv = v0 + vx * X + vy * Y.
  double u0 = 0, ux = 0, uy = 0, v0 = 0, vx = 0, vy = 0;
  double ulo = 0, uhi = 0, vlo = 0, vhi = 0;  // fu, fv of covered pixels: [lo, hi)
  int kx = 0, ky = 0;
  uint32_t wx = 0, wy = 0;
  int32_t du = 0, dv = 0;  // kAffine: the steps along a row, 16.16
  // kScale: for destination columns x0 .. x1 - 1
  std::vector<int32_t> cu0, cu1;
  std::vector<uint16_t> cwu;
  // Kept from an earlier frame: the rows of [mx0, mx0 + mw) x [my0, ...)
  // of the screen, and each row's covered span (first, count).
  const uint32_t* moved = nullptr;
  const int32_t* mspan = nullptr;
  int mx0 = 0, my0 = 0, mw = 0;
};

// floor, ceil and llround as the library gives them, for |x| < 2^30 by a
// truncating conversion (the library's x87 paths cost more than the
// rows they start). Out of line, so x arrives rounded to a double as it
// did for the library.
constexpr double kFast = 1073741824.0;
__attribute__((noinline, target("sse2"))) double floor_d(double x) {
  if (!(std::fabs(x) < kFast)) return std::floor(x);
  double t = _mm_cvttsd_si32(_mm_set_sd(x));
  return t > x ? t - 1.0 : t;
}
__attribute__((noinline, target("sse2"))) int ceil_i(double x) {
  if (!(std::fabs(x) < kFast)) return int(std::ceil(x));
  int t = _mm_cvttsd_si32(_mm_set_sd(x));
  return double(t) < x ? t + 1 : t;
}
__attribute__((noinline, target("sse2"))) int32_t round_i(double x) {
  if (!(std::fabs(x) < kFast)) return int32_t(std::llround(x));
  int t = _mm_cvttsd_si32(_mm_set_sd(x));
  double f = x - double(t);  // exact
  return f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
}

// Splits fu into a whole source index and a weight 0..256.
inline void split(double f, int* i, uint32_t* w) {
  double fl = floor_d(f);
  *i = int(fl);
  *w = uint32_t((f - fl) * 256.0 + 0.5);
  if (*w >= 256) *w = 0, ++*i;
}

// The destination range [a, b) where lo <= f0 + k * x < hi.
void covered(double f0, double k, double lo, double hi, int* a, int* b) {
  if (k == 0) {
    if (f0 >= lo && f0 < hi) *a = -0x40000000, *b = 0x40000000;
    else *a = *b = 0;
    return;
  }
  double xa = (lo - f0) / k, xb = (hi - f0) / k;
  if (k < 0) std::swap(xa, xb);
  xa = std::clamp(xa, -1e9, 1e9);
  xb = std::clamp(xb, -1e9, 1e9);
  int ia = ceil_i(xa), ib = ceil_i(xb);
  // The ends as each pixel's own test sees them.
  auto in = [&](int x) {
    double f = f0 + k * x;
    return f >= lo && f < hi;
  };
  while (ia < ib && !in(ia)) ++ia;
  while (ia > -0x40000000 && in(ia - 1)) --ia;
  while (ib > ia && !in(ib - 1)) --ib;
  while (ib < 0x40000000 && in(ib)) ++ib;
  *a = ia;
  *b = ib;
}

bool surface_opaque(const Surface& s) {
  if (s.opaque < 0) {
    bool all = true;
    for (int y = 0; y < s.h && all; ++y) {
      const uint32_t* r = s.row(y);
      uint32_t acc = 0xFFFFFFFFu;
      for (int x = 0; x < s.w; ++x) acc &= r[x];
      all = (acc >> 24) == 0xFF;
    }
    s.opaque = all ? 1 : 0;
  }
  return s.opaque == 1;
}

void fetch_bilinear(Ctx& c, const Prepared& o, int Y, int X, int n, int* first, int* count);

// A bilinear sprite that stays put draws the same rows every frame: they
// are kept on its surface from the second frame on (a sprite on the move
// would only pay for them) and drawn like a picture's.
void keep_moved(Ctx& c, Prepared& o) {
  const Surface& s = *o.s->surf;
  const int X0 = std::max(o.x0, 0), X1 = std::min(o.x1, c.fw), Y0 = std::max(o.y0, 0),
            Y1 = std::min(o.y1, c.fh);
  if (X0 >= X1 || Y0 >= Y1) return;
  int32_t key[28] = {o.p.src[0], o.p.src[1], o.p.src[2], o.p.src[3],    int32_t(o.fetch), X0,   X1,  Y0,
                     Y1,         o.kx,       o.ky,       int32_t(o.wx), int32_t(o.wy),    o.du, o.dv};
  const double d[6] = {o.u0, o.ux, o.uy, o.v0, o.vx, o.vy};
  std::memcpy(key + 15, d, sizeof d);
  const int w = X1 - X0, h = Y1 - Y0;
  auto use = [&]() {
    s.moved_frame = c.frame_no;
    o.moved = s.moved.data();
    o.mspan = s.moved_span.data();
    o.mx0 = X0;
    o.my0 = Y0;
    o.mw = w;
  };
  if (s.moved_ok && std::equal(key, key + 28, s.moved_key)) return use();
  const bool again = std::equal(key, key + 28, s.moved_seen);
  std::copy(key, key + 28, s.moved_seen);
  if (!again || s.moved_frame == c.frame_no) return;
  s.moved_ok = false;
  try {
    s.moved.resize(size_t(w) * size_t(h));
    s.moved_span.resize(size_t(h) * 2);
  } catch (const std::bad_alloc&) {
    s.moved.clear();
    s.moved.shrink_to_fit();
    s.moved_span.clear();
    s.moved_span.shrink_to_fit();
    return;
  }
  if (++c.draw == 0) {  // rows lerped across earlier belong to other draws
    for (HRow& hr : c.h) hr.draw = 0;
    c.draw = 1;
  }
  // The very calls a frame would make, so that the rows are the same.
  for (int Y = Y0; Y < Y1; ++Y) {
    int first, count;
    fetch_bilinear(c, o, Y, X0, w, &first, &count);
    if (count && (first < X0 || first + count > X1)) return;  // never: within the span asked for
    int32_t* sp = s.moved_span.data() + size_t(Y - Y0) * 2;
    sp[0] = first;
    sp[1] = count;
    if (count)
      std::memcpy(s.moved.data() + size_t(Y - Y0) * size_t(w) + (first - X0), c.row.data(),
                  size_t(count) * 4);
  }
  std::copy(key, key + 28, s.moved_key);
  s.moved_ok = true;
  use();
}

bool prepare(Ctx& c, const Sprite& s, const Weight& wt, const Fx* raster, float rlevel, Prepared& o) {
  if (!s.surf) return false;
  Placement& p = o.p;
  if (!sprite_placement(s, p)) return false;
  o.s = &s;
  o.wt = wt;
  o.raster = raster;
  o.rlevel = rlevel;
  uint32_t ca = s.color >> 24;
  uint32_t cr = (s.color >> 16) & 255, cg = (s.color >> 8) & 255, cb = s.color & 255;
  bool tinted = (s.color & 0xFFFFFF) != 0xFFFFFF;
  if (!ca) return false;
  // A uniform transition weight folds into the colour alpha.
  o.per_pixel_weight = false;
  o.opaque_source = false;
  if (wt.active) {
    if (wt.mode == 0 || transition_mask(wt.mode, 0, 0, -1.0f, c.fw, c.fh, 32) < 0) {
      float m = wt.old_side ? 1.0f - wt.t : wt.t;
      ca = uint32_t(float(ca) * m + 0.5f);
      if (!ca) return false;
    } else {
      o.per_pixel_weight = true;
      // Made here, before the bands are shared out.
      if (wt.mode == 0x805 && !noise_row(c.fw, c.fh, 0)) return false;
    }
  }
  o.ca = ca;
  o.mul[0] = uint16_t(div255(ca * cb));
  o.mul[1] = uint16_t(div255(ca * cg));
  o.mul[2] = uint16_t(div255(ca * cr));
  o.mul[3] = uint16_t(ca);
  o.shade_colour = tinted || ca != 255;
  o.mode = s.mode >= 2 && s.mode <= 5 ? s.mode : 1;
  bool simple = !tinted && s.filters.empty() && !o.per_pixel_weight && o.mode == 1;

  float w = float(p.src[2] - p.src[0]), h = float(p.src[3] - p.src[1]);
  o.covers = o.covers_weighted = false;
  if (p.integer_identity) {
    o.fetch = simple ? kStraight : kIdentity;
    o.x0 = p.ix;
    o.y0 = p.iy;
    o.x1 = p.ix + int(w);
    o.y1 = p.iy + int(h);
    o.covers = simple && ca == 255 && !raster && o.x0 <= 0 && o.y0 <= 0 && o.x1 >= c.fw && o.y1 >= c.fh &&
               s.locks == 0 && surface_opaque(*s.surf);
    o.opaque_source = !simple && s.locks == 0 && surface_opaque(*s.surf);
    o.covers_weighted = o.per_pixel_weight && o.opaque_source && !tinted && ca == 255 && s.filters.empty() &&
                        o.mode == 1 && !raster && o.x0 <= 0 && o.y0 <= 0 && o.x1 >= c.fw && o.y1 >= c.fh;
    return o.y1 > 0 && o.y0 < c.fh;
  }

  // Bilinear: from the premultiplied copy (remade every frame while the
  // game holds the pixels locked).
  if (s.locks) s.surf->pm_ok = false;
  o.pm = premultiplied(*s.surf);
  if (!o.pm) return false;
  o.pitch = s.surf->pitch;
  double cosr = p.cosr, sinr = p.sinr, sx = p.sx, sy = p.sy, px = p.px, py = p.py;
  o.ux = cosr / sx;
  o.uy = sinr / sx;
  o.u0 = p.src[0] - 0.5 + px - p.left + ((0.5 - px) * cosr + (0.5 - py) * sinr) / sx;
  o.vx = -sinr / sy;
  o.vy = cosr / sy;
  o.v0 = p.src[1] - 0.5 + py - p.top + (-(0.5 - px) * sinr + (0.5 - py) * cosr) / sy;
  o.ulo = p.src[0] - 0.5;
  o.uhi = o.ulo + w;
  o.vlo = p.src[1] - 0.5;
  o.vhi = o.vlo + h;

  // Destination bounds: the corners, turned.
  float xs[4] = {p.left, p.left + w, p.left, p.left + w};
  float ys[4] = {p.top, p.top, p.top + h, p.top + h};
  float mnx = 1e30f, mny = 1e30f, mxx = -1e30f, mxy = -1e30f;
  for (int k2 = 0; k2 < 4; ++k2) {
    float dx = (xs[k2] - p.px) * p.sx, dy = (ys[k2] - p.py) * p.sy;
    float X = p.px + dx * p.cosr - dy * p.sinr, Y = p.py + dx * p.sinr + dy * p.cosr;
    mnx = std::min(mnx, X), mxx = std::max(mxx, X);
    mny = std::min(mny, Y), mxy = std::max(mxy, Y);
  }
  if (!(mxx > -1e9f && mnx < 1e9f && mxy > -1e9f && mny < 1e9f)) return false;
  o.x0 = int(std::floor(mnx)) - 1;
  o.y0 = int(std::floor(mny)) - 1;
  o.x1 = int(std::ceil(mxx)) + 1;
  o.y1 = int(std::ceil(mxy)) + 1;

  if (sinr != 0.0f) {
    o.fetch = kAffine;
    o.du = int32_t(std::llround(o.ux * 65536.0));
    o.dv = int32_t(std::llround(o.vx * 65536.0));
  } else {
    // No rotation: columns and rows map on their own.
    int a, b;
    covered(o.u0, o.ux, o.ulo, o.uhi, &a, &b);
    o.x0 = std::max(o.x0, a);
    o.x1 = std::min(o.x1, b);
    covered(o.v0, o.vy, o.vlo, o.vhi, &a, &b);
    o.y0 = std::max(o.y0, a);
    o.y1 = std::min(o.y1, b);
    if (o.x0 >= o.x1 || o.y0 >= o.y1) return false;
    if (o.ux == 1.0 && o.vy == 1.0) {
      o.fetch = kTranslate;
      split(o.u0, &o.kx, &o.wx);
      split(o.v0, &o.ky, &o.wy);
    } else {
      o.fetch = kScale;
      // Columns off the screen are never drawn (a raster shift moves rows by
      // its amplitude at most, which the map covers).
      int n = o.x1 - o.x0;
      try {
        o.cu0.resize(size_t(n));
        o.cu1.resize(size_t(n));
        o.cwu.resize(size_t(n));
      } catch (const std::bad_alloc&) {
        return false;
      }
      for (int i = 0; i < n; ++i) {
        int iu;
        uint32_t wu;
        split(o.u0 + o.ux * double(o.x0 + i), &iu, &wu);
        o.cu0[size_t(i)] = std::clamp(iu, p.src[0], p.src[2] - 1);
        o.cu1[size_t(i)] = std::clamp(iu + 1, p.src[0], p.src[2] - 1);
        o.cwu[size_t(i)] = uint16_t(wu);
      }
    }
  }
  if (!(o.y1 > 0 && o.y0 < c.fh)) return false;
  if (!raster && !s.locks) keep_moved(c, o);
  return true;
}

// Makes room for n pixels in a scratch row; false when there is none.
template <class V>
bool room(V& v, size_t n) {
  if (v.size() >= n) return true;
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Source row `row` (from r) lerped across by w for destination columns
// [first, first + count), made or found among the last two.
const uint32_t* across(Ctx& c, const uint32_t* r, int row, int first, int count, uint32_t w) {
  for (HRow& h : c.h)
    if (h.draw == c.draw && h.row == row && h.first == first && h.count == count) return h.px.data();
  // Keeps the row above, which this destination row needs beside this one.
  HRow& h = c.h[0].draw == c.draw && c.h[0].row == row - 1 ? c.h[1] : c.h[0];
  k::lerp_h(h.px.data(), r, count, w);
  h.draw = c.draw;
  h.row = row;
  h.first = first;
  h.count = count;
  return h.px.data();
}

// Fetches a destination row span [X, X + n) (sample space) of a bilinear
// sprite into c.row; returns the covered part as [*first, *first + *count).
void fetch_bilinear(Ctx& c, const Prepared& o, int Y, int X, int n, int* first, int* count) {
  const int32_t* src = o.p.src;
  const uint32_t* pm = o.pm;
  const int pitch = o.pitch;
  uint32_t* out = c.row.data();
  *first = X;
  *count = 0;
  if (o.fetch == kTranslate || o.fetch == kScale) {
    int a = std::max(X, o.x0), b = std::min(X + n, o.x1);
    if (a >= b) return;
    int iv;
    uint32_t wv;
    if (o.fetch == kTranslate) iv = Y + o.ky, wv = o.wy;
    else split(o.v0 + o.vy * double(Y), &iv, &wv);
    const uint32_t* r0 = pm + size_t(std::clamp(iv, src[1], src[3] - 1)) * pitch;
    const uint32_t* r1 = pm + size_t(std::clamp(iv + 1, src[1], src[3] - 1)) * pitch;
    if (o.fetch == kTranslate) {
      // Columns whose two samples lie inside the rectangle go through the
      // kernel; the edge ones clamp.
      int ia = std::clamp(src[0] - o.kx, a, b), ib = std::clamp(src[2] - 1 - o.kx, ia, b);
      auto edge = [&](int x) {
        int u0 = std::clamp(x + o.kx, src[0], src[2] - 1), u1 = std::clamp(x + o.kx + 1, src[0], src[2] - 1);
        out[x - a] = k::bilerp_px(r0[u0], r0[u1], r1[u0], r1[u1], o.wx, wv);
      };
      for (int x = a; x < ia; ++x) edge(x);
      if (ib > ia) {
        const uint32_t* top =
            across(c, r0 + ia + o.kx, std::clamp(iv, src[1], src[3] - 1), ia, ib - ia, o.wx);
        const uint32_t* bottom =
            across(c, r1 + ia + o.kx, std::clamp(iv + 1, src[1], src[3] - 1), ia, ib - ia, o.wx);
        k::lerp_const(out + (ia - a), top, bottom, ib - ia, wv);
      }
      for (int x = ib; x < b; ++x) edge(x);
    } else {
      // Rows first over the source columns this span needs, then columns
      // through the map.
      const int32_t* cu0 = o.cu0.data() + (a - o.x0);
      const int32_t* cu1 = o.cu1.data() + (a - o.x0);
      const uint16_t* cw = o.cwu.data() + (a - o.x0);
      int m = b - a;
      int lo = std::min(cu0[0], cu0[m - 1]), hi = std::max(cu1[0], cu1[m - 1]);
      const uint32_t* vrow = r0 + lo;
      if (wv) {
        if (!room(c.ga, size_t(hi - lo + 1))) return;
        k::lerp_const(c.ga.data(), r0 + lo, r1 + lo, hi - lo + 1, wv);
        vrow = c.ga.data();
      }
      k::lerp_map(out, vrow, hi - lo + 1, lo, cu0, cu1, cw, m);
    }
    *first = a;
    *count = b - a;
    return;
  }
  // Rotated: the covered span of this row, then fixed-point steps; the
  // middle, whose four samples lie inside the rectangle however the steps
  // round, reads without clamping.
  double fu0 = o.u0 + o.uy * Y, fv0 = o.v0 + o.vy * Y;
  int a1, b1, a2, b2;
  covered(fu0, o.ux, o.ulo, o.uhi, &a1, &b1);
  covered(fv0, o.vx, o.vlo, o.vhi, &a2, &b2);
  int a = std::max({X, a1, a2}), b = std::min({X + n, b1, b2});
  if (a >= b) return;
  *first = a;
  *count = b - a;
  const int s0 = src[0], s2 = src[2] - 1, t1 = src[1], t3 = src[3] - 1;
  int ia = b, ib = b;
  if (s2 - s0 >= 2 && t3 - t1 >= 2) {
    constexpr double kSlack = 0.07;  // the steps' rounding over 8192 pixels
    covered(fu0, o.ux, s0 + kSlack, s2 - kSlack, &a1, &b1);
    covered(fv0, o.vx, t1 + kSlack, t3 - kSlack, &a2, &b2);
    ia = std::clamp(std::max(a1, a2), a, b);
    ib = std::clamp(std::min(b1, b2), ia, b);
  }
  int32_t u = round_i((fu0 + o.ux * a) * 65536.0), v = round_i((fv0 + o.vx * a) * 65536.0);
  const int32_t du = o.du, dv = o.dv;
  uint32_t *pa = c.ga.data(), *pb = c.gb.data(), *pc = c.gc.data(), *pd = c.gd.data();
  uint16_t *wu = c.gu.data(), *wv = c.gv.data();
  int i = 0, m = b - a;
  auto clamped = [&](int end) {
    for (; i < end; ++i, u += du, v += dv) {
      int iu = u >> 16, iv = v >> 16;
      int u0 = std::clamp(iu, s0, s2), u1 = std::clamp(iu + 1, s0, s2);
      const uint32_t* r0 = pm + size_t(std::clamp(iv, t1, t3)) * pitch;
      const uint32_t* r1 = pm + size_t(std::clamp(iv + 1, t1, t3)) * pitch;
      pa[i] = r0[u0];
      pb[i] = r0[u1];
      pc[i] = r1[u0];
      pd[i] = r1[u1];
      wu[i] = uint16_t(((u & 0xFFFF) + 128) >> 8);
      wv[i] = uint16_t(((v & 0xFFFF) + 128) >> 8);
    }
  };
  clamped(ia - a);
  if (i) k::bilerp(out, pa, pb, pc, pd, wu, wv, i);
  int mid = ib - ia;
  if (mid > 0) {
    k::affine_bilerp(out + i, pm, pitch, u, v, du, dv, mid);
    i += mid;
    u += du * mid;
    v += dv * mid;
  }
  int tail = i;
  clamped(m);
  if (m > tail)
    k::bilerp(out + tail, pa + tail, pb + tail, pc + tail, pd + tail, wu + tail, wv + tail, m - tail);
}

// Draws rows [ya, yb) of a prepared sprite.
void draw_rows(Ctx& c, const Prepared& o, int ya, int yb) {
  const Sprite& s = *o.s;
  const Placement& p = o.p;
  const bool in_place = !s.filters.empty();  // shading before the blend
  if (++c.draw == 0) {
    for (HRow& h : c.h) h.draw = 0;
    c.draw = 1;
  }
  int cy0 = std::max({o.y0, 0, ya}), cy1 = std::min({o.y1, c.fh, yb});
  for (int Y = cy0; Y < cy1; ++Y) {
    int shift = o.raster ? raster_dx(*o.raster, o.rlevel, Y, c.now) : 0;
    int cx0 = std::max(o.x0 + shift, 0), cx1 = std::min(o.x1 + shift, c.fw);
    if (cx0 >= cx1) continue;
    int n = cx1 - cx0;
    uint32_t* r = c.row.data();
    const uint32_t* from = r;  // the premultiplied row
    if (o.fetch == kStraight || o.fetch == kIdentity) {
      const uint32_t* srow = s.surf->row(p.src[1] + (Y - p.iy)) + p.src[0] + (cx0 - shift - p.ix);
      if (o.fetch == kStraight) {
        blend_span(c.frame + size_t(Y) * size_t(c.fw) + cx0, srow, n, o.ca);
        continue;
      }
      // An opaque picture is its own premultiplied form.
      if (o.opaque_source && !in_place) from = srow;
      else k::premultiply(r, srow, n);
    } else if (o.moved) {
      const int32_t* sp = o.mspan + size_t(Y - o.my0) * 2;
      if (!sp[1]) continue;
      from = o.moved + size_t(Y - o.my0) * size_t(o.mw) + (sp[0] - o.mx0);
      cx0 = sp[0];
      n = sp[1];
    } else {
      int first, count;
      fetch_bilinear(c, o, Y, cx0 - shift, n, &first, &count);
      if (!count) continue;
      cx0 = first + shift;
      n = count;
    }
    const uint16_t* mul = o.shade_colour ? o.mul : nullptr;
    const uint16_t* w = nullptr;
    if (o.per_pixel_weight) {
      auto& key = c.mkey;
      if (!key.valid || key.mode != o.wt.mode || key.t != o.wt.t || key.x0 != cx0 || key.y != Y ||
          key.n != n) {
        mask_row(o.wt.mode, o.wt.t, 32, cx0, Y, n, c.fw, c.fh, c.mrow.data());
        key = {true, o.wt.mode, o.wt.t, cx0, Y, n};
      }
      w = c.mrow.data();
      if (o.wt.old_side) {
        k::complement(c.wrow.data(), w, n);
        w = c.wrow.data();
      }
    }
    uint32_t* d = c.frame + size_t(Y) * size_t(c.fw) + cx0;
    if (s.filters.empty() && w) {
      // A transition's weights come in runs: clear ones leave the frame
      // and full ones over an opaque picture copy it, a call a run.
      const bool copies = o.mode == 1 && !mul && from != r && o.opaque_source;
      for (int i = 0; i < n;) {
        const uint16_t v = w[i];
        int len;
        if (v == 0 || (v == 256 && copies)) {
          len = k::run_length(w + i, n - i, v);
          if (v) k::copy(d + i, from + i, size_t(len));
        } else {
          len = v == 256 ? k::run_length(w + i, n - i, v) : k::partial_length(w + i, n - i);
          k::blend_pm_mode(d + i, from + i, len, o.mode, mul, w + i);
        }
        i += len;
      }
      continue;
    }
    if (s.filters.empty()) {
      k::blend_pm_mode(d, from, n, o.mode, mul, w);
      continue;
    }
    // Filters see the tinted colour, before the weight.
    if (from != r) std::memcpy(r, from, size_t(n) * 4);
    if (mul) k::scale_channels(r, n, mul);
    filter_span(r, n, s.filters);
    k::blend_pm_mode(d, r, n, o.mode, nullptr, w);
  }
}

// The old side of a running transition and its own new side, drawn one
// after the other.
bool crossfade_pair(const Prepared& o, const Prepared& n) {
  return o.wt.active && o.wt.old_side && n.wt.active && !n.wt.old_side && o.wt.other == n.s->handle &&
         n.wt.other == o.s->handle;
}

// Both sides mixed evenly: m * over(new, D0) + (1 - m) * over(old, D0) for
// the frame D0 before them, as D1 + Y - D0 with D1 the old side drawn over
// D0 and Y the new side drawn alone over D0. Drawn one over the other,
// the new side would also take its share from the old one and leave the
// middle darker than either picture.
void draw_crossfade(Ctx& c, const Prepared& o, const Prepared& n, int ya, int yb) {
  const int y0 = std::max({ya, 0, std::min(o.y0, n.y0)}), y1 = std::min({yb, c.fh, std::max(o.y1, n.y1)});
  const size_t px = y0 < y1 ? size_t(y1 - y0) * size_t(c.fw) : 0;
  if (!px || !room(c.under, px) || !room(c.alone, px)) {
    draw_rows(c, o, ya, yb);  // without room, drawn as two sprites
    draw_rows(c, n, ya, yb);
    return;
  }
  uint32_t* rows = c.frame + size_t(y0) * size_t(c.fw);
  std::memcpy(c.under.data(), rows, px * 4);
  draw_rows(c, n, y0, y1);
  std::memcpy(c.alone.data(), rows, px * 4);
  std::memcpy(rows, c.under.data(), px * 4);
  draw_rows(c, o, y0, y1);
  k::add_difference(rows, c.alone.data(), c.under.data(), px);
}

void shift_frame_rows(Ctx& c, const Fx& f, float level, int ya, int yb) {
  if (level <= 0) return;
  for (int y = ya; y < yb; ++y) {
    int dx = raster_dx(f, level, y, c.now);
    if (!dx) continue;
    uint32_t* r = c.frame + size_t(y) * size_t(c.fw);
    std::memcpy(c.row.data(), r, size_t(c.fw) * 4);
    for (int x = 0; x < c.fw; ++x) r[x] = c.row[size_t(std::clamp(x - dx, 0, c.fw - 1))];
  }
}

bool size_ctx(Ctx& c, int fw) {
  try {
    for (auto* v : {&c.row, &c.ga, &c.gb, &c.gc, &c.gd}) v->resize(size_t(fw) + 16);
    for (auto* v : {&c.wrow, &c.gu, &c.gv, &c.mrow}) v->resize(size_t(fw) + 16);
    c.mkey.valid = false;  // the frame's size may have changed
    for (HRow& h : c.h) h.px.resize(size_t(fw) + 16);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Bands of a frame shared out between the main thread and a few helpers.
// The helpers take no engine lock: the main thread holds the state lock for
// them and waits until every band is drawn, and a band touches only its rows
// and what the preparation made. The main thread draws bands itself and
// waits only for bands already taken, never for a helper that has not woken
// yet, so a busy host costs the helpers' share, not the frame. The waits are
// slim locks and condition variables, which need no trip to the system's
// server.
class BandPool {
 public:
  // Helpers from KIV_COMPOSE_THREADS (the threads in all, 1 = none), else
  // up to 7 beside the main thread. Started at the first frame, never
  // from DllMain.
  // Follows the setting, so a benchmark can compare.
  void start() {
    int total = 0;
    if (const char* v = kiv::setting("KIV_COMPOSE_THREADS")) total = std::atoi(v);
    if (total <= 0) total = std::min(8, int(std::max(1u, std::thread::hardware_concurrency())));
    total = std::clamp(total, 1, 16);
    if (started_ && total == wanted_) return;
    if (started_) stop();
    started_ = true;
    wanted_ = total;
    try {
      ctx_.resize(size_t(total));
      for (int i = 1; i < total; ++i) threads_.emplace_back([this, i] { loop(size_t(i)); });
    } catch (...) {
      // Fewer helpers, or none: the main thread draws the rest.
    }
  }
  void stop() {
    AcquireSRWLockExclusive(&mu_);
    quit_ = true;
    ReleaseSRWLockExclusive(&mu_);
    WakeAllConditionVariable(&go_);
    for (auto& t : threads_) t.join();
    threads_.clear();
    ctx_.clear();
    quit_ = false;
    started_ = false;
  }
  size_t workers() const { return threads_.size() + 1; }
  Ctx& ctx(size_t i) { return ctx_[i]; }
  // Runs fn(worker, band) for every band, the main thread as worker 0.
  void run(int bands, const std::function<void(size_t, int)>& fn) {
    if (threads_.empty() || bands < 2) {
      for (int b = 0; b < bands; ++b) fn(0, b);
      return;
    }
    AcquireSRWLockExclusive(&mu_);
    fn_ = &fn;
    bands_.store(bands);
    done_.store(0);
    ++gen_;
    next_.store(uint64_t(gen_) << 32);
    ReleaseSRWLockExclusive(&mu_);
    WakeAllConditionVariable(&go_);
    work(0, gen_);
    // What is left is at most a band per helper: spin a little first.
    for (int spin = 0; spin < 4000 && done_.load() < bands; ++spin) _mm_pause();
    if (done_.load() < bands) {
      AcquireSRWLockExclusive(&mu_);
      main_sleeps_ = true;
      while (done_.load() < bands) SleepConditionVariableSRW(&all_done_, &mu_, INFINITE, 0);
      main_sleeps_ = false;
      ReleaseSRWLockExclusive(&mu_);
    }
  }

 private:
  // Takes bands of generation gen until none is left.
  void work(size_t worker, uint32_t gen) {
    for (;;) {
      uint64_t v = next_.load();
      if (uint32_t(v >> 32) != gen || int(uint32_t(v)) >= bands_.load()) return;
      if (!next_.compare_exchange_weak(v, v + 1)) continue;
      (*fn_)(worker, int(uint32_t(v)));
      if (done_.fetch_add(1) + 1 == bands_.load()) {
        AcquireSRWLockExclusive(&mu_);
        bool wake = main_sleeps_;
        ReleaseSRWLockExclusive(&mu_);
        if (wake) WakeConditionVariable(&all_done_);
      }
    }
  }
  void loop(size_t worker) {
    uint32_t seen = 0;
    for (;;) {
      AcquireSRWLockExclusive(&mu_);
      while (!quit_ && gen_ == seen) SleepConditionVariableSRW(&go_, &mu_, INFINITE, 0);
      bool quit = quit_;
      seen = gen_;
      ReleaseSRWLockExclusive(&mu_);
      if (quit) return;
      work(worker, seen);
    }
  }
  bool started_ = false;
  int wanted_ = 0;
  std::vector<Ctx> ctx_;
  std::vector<std::thread> threads_;
  SRWLOCK mu_ = SRWLOCK_INIT;
  CONDITION_VARIABLE go_ = CONDITION_VARIABLE_INIT, all_done_ = CONDITION_VARIABLE_INIT;
  bool quit_ = false, main_sleeps_ = false;
  uint32_t gen_ = 0;
  std::atomic<int> bands_{0};
  // The generation in the top half, the next band in the bottom: a helper
  // that wakes late finds the bands of its generation gone.
  std::atomic<uint64_t> next_{0};
  std::atomic<int> done_{0};
  const std::function<void(size_t, int)>* fn_ = nullptr;
};

BandPool& pool() {
  static auto* p = new BandPool;
  return *p;
}

}  // namespace

void compose_threads_stop() { pool().stop(); }

// Returns -1 for modes whose weight is uniform over the screen (probe with
// t < 0), else the new side's weight 0..256 at (x, y).
int transition_mask(uint32_t mode, int x, int y, float t, int fw, int fh, int edge) {
  bool pattern = (mode & 0xFF) == 0x05 && (mode >> 8) >= 1 && (mode >> 8) <= 8;
  bool wipe = mode >= 1 && mode <= 4;
  if (!pattern && !wipe) return t < 0 ? -1 : ramp(t);  // crossfade and unknown
  if (t < 0) return 0;
  float E = float(edge > 0 ? edge : 32);
  float W = float(fw), H = float(fh);
  switch (wipe ? mode : 0x100 + (mode >> 8)) {
    case 1: return ramp((t * (W + E) - float(x)) / E);
    case 2: return ramp((t * (H + E) - float(y)) / E);
    case 3: return ramp((t * (W + E) - float(fw - 1 - x)) / E);
    case 4: return ramp((t * (H + E) - float(fh - 1 - y)) / E);
    case 0x101: return ramp(t * 33.0f - float(y % 32));  // horizontal blinds
    case 0x102: return ramp(t * 33.0f - float(x % 32));  // vertical blinds
    case 0x103: {                                        // checker
      bool odd = ((x / 64) + (y / 64)) & 1;
      return ramp(odd ? t * 2.0f - 1.0f : t * 2.0f);
    }
    case 0x104:
    case 0x105: {
      float dx = float(x) - W * 0.5f, dy = float(y) - H * 0.5f;
      float d = std::sqrt(dx * dx + dy * dy), R = std::sqrt(W * W + H * H) * 0.5f;
      if ((mode >> 8) == 5) return ramp((t * (R + E) - d) / E);  // circle out: grows
      return ramp((d - (R - t * (R + E))) / E);                  // circle in: closes
    }
    case 0x106: return ramp((t * (W + H + E) - float(x + y)) / E);
    case 0x107: {  // mosaic: 16-pixel blocks switch in a fixed order
      float thr = float(hash32(uint32_t(x / 16) * 7919u + uint32_t(y / 16) * 104729u) & 1023) / 1024.0f;
      return ramp((t * 1.25f - thr) * 4.0f);
    }
    default: {  // 0x108 dissolve with fixed noise
      float thr = float(hash32(uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u) & 1023) / 1024.0f;
      return ramp((t * 1.125f - thr) * 8.0f);
    }
  }
}

int screen_effect_mask(uint32_t type, int x, int y, float t, int fw, int fh, uint32_t param) {
  uint32_t mode = 0;
  if (type >= 1 && type <= 4) mode = type;
  else if (type >= 5 && type <= 12) mode = ((type - 4) << 8) | 0x05;
  int edge = (param > 0 && param <= 1024) ? int(param) : 32;
  return transition_mask(mode, x, y, t, fw, fh, edge);
}

void compose_frame() {
  auto& st = gfx();
  if (st.fw <= 0 || st.fh <= 0) return;
  size_t npx = size_t(st.fw) * size_t(st.fh);
  if (st.frame.size() != npx) st.frame.assign(npx, 0xFF000000u);
  uint32_t now = now_ms();
  static uint64_t compositions = 0;
  const uint64_t frame_no = ++compositions;

  struct Item {
    uint32_t pri;
    uint64_t seq;
    const Sprite* s;
  };
  std::vector<Item> items;
  items.reserve(st.sprites.size());
  KivHandle active = kiv::active_render();
  st.sprites.for_each([&](KivHandle, Sprite* s) {
    if (s->visible && s->render == active && s->surf) items.push_back({s->priority, s->seq, s});
  });
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.pri != b.pri ? a.pri > b.pri : a.seq < b.seq; });

  std::unordered_map<uint32_t, Weight> weights;
  st.transitions.for_each([&](KivHandle, Transition* tp) {
    const Transition& t = *tp;
    if (t.state != 1) return;
    float k = t.duration ? std::clamp(float(elapsed(now, t.start)) / float(t.duration), 0.0f, 1.0f) : 1.0f;
    if (t.new_sprite) weights[t.new_sprite] = {true, false, t.mode, k, t.old_sprite};
    if (t.old_sprite) weights[t.old_sprite] = {true, true, t.mode, k, t.new_sprite};
  });

  // Screen rasters, front-most target last.
  std::vector<const Fx*> screen_fx;
  std::unordered_map<uint32_t, const Fx*> layer_fx;
  for (const Fx& f : st.fx) {
    if (f.kind == 0x10000000u) screen_fx.push_back(&f);
    else if (f.kind == 0) layer_fx[f.target] = &f;
  }
  std::sort(screen_fx.begin(), screen_fx.end(),
            [](const Fx* a, const Fx* b) { return a->target > b->target; });

  BandPool& bp = pool();
  bp.start();
  // Each worker's rows stay from frame to frame.
  for (size_t i = 0; i < bp.workers(); ++i) {
    Ctx& cx = bp.ctx(i);
    cx.frame = st.frame.data();
    cx.fw = st.fw;
    cx.fh = st.fh;
    cx.now = now;
    cx.frame_no = frame_no;
    if (!size_ctx(cx, st.fw)) return;  // the last frame stays
  }
  Ctx& c = bp.ctx(0);
  std::vector<Prepared> prep;
  std::vector<size_t> fx_before;  // screen rasters to apply before item i
  prep.reserve(items.size());
  size_t next_fx = 0;
  for (const Item& it : items) {
    while (next_fx < screen_fx.size() && it.pri < screen_fx[next_fx]->target) ++next_fx;
    auto w = weights.find(it.s->handle);
    const Weight& wt = w == weights.end() ? Weight{} : w->second;
    auto lf = layer_fx.find(it.s->handle);
    const Fx* raster = lf == layer_fx.end() ? nullptr : lf->second;
    Prepared pr;
    if (!prepare(c, *it.s, wt, raster, raster ? fx_level(*raster, now) : 0.0f, pr)) continue;
    prep.push_back(std::move(pr));
    fx_before.push_back(next_fx);
  }
  std::vector<float> fx_levels;
  for (const Fx* f : screen_fx) fx_levels.push_back(fx_level(*f, now));
  // Bands of rows keep the frame in the cache while every sprite crosses
  // it; they are independent, so the pool shares them out.
  const int band = 16;
  auto draw_band = [&](size_t worker, int bi) {
    Ctx& c = bp.ctx(worker);
    int ya = bi * band, yb = std::min(st.fh, ya + band);
    // Only what the front-most full-screen opaque picture leaves visible
    // needs drawing; it is copied, not blended.
    size_t first = 0;
    for (size_t i = prep.size(); i-- > 0;)
      if (prep[i].covers && fx_before[i] == 0) {
        first = i;
        break;
      }
    const bool copy = !prep.empty() && prep[first].covers && fx_before[first] == 0;
    if (!copy) first = 0;
    // The sides of a crossfade drawn next, each hiding the frame where its
    // weight is full: the frame below is needed only where neither does.
    bool has_new = false, has_old = false;
    const Weight* fade = nullptr;
    for (size_t i = first + copy; i < prep.size() && i < first + copy + 2; ++i) {
      const Prepared& o = prep[i];
      if (!o.covers_weighted || fx_before[i] != 0 || (fade && (fade->mode != o.wt.mode || fade->t != o.wt.t)))
        break;
      fade = &o.wt;
      (o.wt.old_side ? has_old : has_new) = true;
    }
    for (int y = ya; y < yb; ++y) {
      uint32_t* d = c.frame + size_t(y) * st.fw;
      const uint32_t* from = copy ? prep[first].s->surf->row(prep[first].p.src[1] + (y - prep[first].p.iy)) +
                                        prep[first].p.src[0] - prep[first].p.ix
                                  : nullptr;
      auto put = [&](int x, int n) {
        if (from) k::copy(d + x, from + x, size_t(n));
        else k::fill(d + x, size_t(n), 0xFF000000u);
      };
      if (!fade) {
        put(0, st.fw);
        continue;
      }
      auto& key = c.mkey;
      if (!key.valid || key.mode != fade->mode || key.t != fade->t || key.x0 != 0 || key.y != y ||
          key.n != st.fw) {
        mask_row(fade->mode, fade->t, 32, 0, y, st.fw, st.fw, st.fh, c.mrow.data());
        key = {true, fade->mode, fade->t, 0, y, st.fw};
      }
      const uint16_t* m = c.mrow.data();
      for (int x = 0; x < st.fw;) {
        const uint16_t v = m[x];
        const bool partial = v != 0 && v != 256;
        int len = partial ? k::partial_length(m + x, st.fw - x) : k::run_length(m + x, st.fw - x, v);
        if (partial || (v == 0 && !has_old) || (v == 256 && !has_new)) put(x, len);
        x += len;
      }
    }
    first += copy;
    size_t applied = 0;
    for (size_t i = first; i < prep.size(); ++i) {
      for (; applied < fx_before[i]; ++applied)
        shift_frame_rows(c, *screen_fx[applied], fx_levels[applied], ya, yb);
      if (i + 1 < prep.size() && fx_before[i + 1] == fx_before[i] && crossfade_pair(prep[i], prep[i + 1])) {
        draw_crossfade(c, prep[i], prep[i + 1], ya, yb);
        ++i;
        continue;
      }
      draw_rows(c, prep[i], ya, yb);
    }
    for (; applied < screen_fx.size(); ++applied)
      shift_frame_rows(c, *screen_fx[applied], fx_levels[applied], ya, yb);
  };
  bp.run((st.fh + band - 1) / band, draw_band);

  // The screen transition, from the captured frame to the live one.
  ScreenEffect& se = st.screen;
  if (se.active && se.from.size() == npx) {
    float t = se.time ? std::clamp(float(elapsed(now, se.start)) / float(se.time), 0.0f, 1.0f) : 1.0f;
    if (t < 1.0f) {
      uint32_t* f = st.frame.data();
      const uint32_t* o = se.from.data();
      bool through = se.type == 13;
      uint32_t col = se.param & 0xFFFFFF;
      float kt = t;
      if (through) kt = t < 0.5f ? t * 2.0f : t * 2.0f - 1.0f;
      bool uniform = screen_effect_mask(through ? 0 : se.type, 0, 0, -1.0f, st.fw, st.fh, se.param) < 0;
      int um = ramp(kt);
      if (uniform) {
        if (through) {
          // Both ends are uniform colours on one side: blend against a row of it.
          std::vector<uint32_t> solid(size_t(st.fw), col | 0xFF000000u);
          for (int y = 0; y < st.fh; ++y) {
            uint32_t* row = f + size_t(y) * st.fw;
            if (t < 0.5f) {
              std::memcpy(row, o + size_t(y) * st.fw, size_t(st.fw) * 4);
              lerp_span(row, solid.data(), st.fw, um);
            } else {
              std::vector<uint32_t> live(row, row + st.fw);
              std::memcpy(row, solid.data(), size_t(st.fw) * 4);
              lerp_span(row, live.data(), st.fw, um);
            }
          }
        } else {
          // frame = from * (1 - m) + live * m, with the live frame in f.
          for (int y = 0; y < st.fh; ++y) {
            uint32_t* row = f + size_t(y) * st.fw;
            lerp_span(row, o + size_t(y) * st.fw, st.fw, 256 - um);
          }
        }
      } else {
        // A pattern: the mask differs per pixel (a fade through a colour is
        // always uniform); frame = from * (1 - m) + live * m.
        uint32_t mode = se.type >= 1 && se.type <= 4 ? se.type : ((se.type - 4) << 8) | 0x05;
        int edge = (se.param > 0 && se.param <= 1024) ? int(se.param) : 32;
        uint16_t* m = c.wrow.data();
        uint16_t* zero = c.gv.data();
        std::fill(zero, zero + st.fw, uint16_t(0));
        for (int y = 0; y < st.fh; ++y) {
          uint32_t* row = f + size_t(y) * st.fw;
          mask_row(mode, kt, edge, 0, y, st.fw, st.fw, st.fh, m);
          std::memcpy(c.ga.data(), row, size_t(st.fw) * 4);
          k::bilerp(row, o + size_t(y) * st.fw, c.ga.data(), o + size_t(y) * st.fw, c.ga.data(), m, zero,
                    st.fw);
        }
      }
    } else {
      se.active = false;  // this frame is the last one of it
      se.from.clear();
      se.from.shrink_to_fit();
    }
  }
  st.frame_valid = true;
  ++st.frames_composed;
}

}  // namespace kiv::gfx
