// The software compositor: every visible sprite of the active render, back
// to front, into one opaque ARGB frame of the game-screen size.
//
// A sprite row goes through three steps: fetch (source pixels, sampled
// nearest on whole pixels at scale 1, bilinear otherwise), shade (colour
// modulation, filters, transition weight) and blend (render mode). The
// common case, an untransformed sprite with normal blending, skips the
// first two and blends straight from the surface with SSE2.
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "gfx_internal.h"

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

bool detect_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool osxsave = c & (1u << 27), avx = c & (1u << 28);
  if (!osxsave || !avx) return false;
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false;  // the system saves the YMM registers
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return b & (1u << 5);
}

// Chosen at start-up (never from DllMain): the SSE2 loops until then.
bool g_avx2 = false;

}  // namespace

const char* blend_path() {
  // KIV_BLEND=sse2 keeps the SSE2 loops (to test and measure them).
  const char* force = kiv::setting("KIV_BLEND");
  g_avx2 = !(force && _stricmp(force, "sse2") == 0) && detect_avx2();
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

// Blends a shaded row (straight ARGB, final alpha) by render mode.
void blend_mode_span(uint32_t* d, const uint32_t* s, int n, uint32_t mode) {
  if (mode != 2 && mode != 3 && mode != 4 && mode != 5) {
    blend_span(d, s, n, 255);
    return;
  }
  for (int i = 0; i < n; ++i) {
    uint32_t p = s[i], a = p >> 24;
    if (!a) continue;
    uint32_t q = d[i], out = 0xFF000000u;
    for (int sh = 0; sh <= 16; sh += 8) {
      uint32_t sc = (p >> sh) & 255, dc = (q >> sh) & 255, v;
      // clang-format off
      switch (mode) {
        case 2: v = std::min<uint32_t>(255, dc + div255(sc * a)); break;
        case 3: { uint32_t k = div255(sc * a); v = dc > k ? dc - k : 0; break; }
        case 4: v = div255(dc * (255 - a) + div255(dc * sc) * a); break;
        default: { uint32_t scr = dc + sc - div255(dc * sc); v = div255(dc * (255 - a) + scr * a); break; }
      }
      // clang-format on
      out |= v << sh;
    }
    d[i] = out;
  }
}

// ---- filters -------------------------------------------------------------

inline uint32_t luma(uint32_t r, uint32_t g, uint32_t b) { return (r * 77 + g * 150 + b * 29) >> 8; }

void apply_filter(uint32_t f, uint32_t& r, uint32_t& g, uint32_t& b) {
  auto tint = [&](uint32_t tr, uint32_t tg, uint32_t tb) {
    r = (r + tr) >> 1;
    g = (g + tg) >> 1;
    b = (b + tb) >> 1;
  };
  switch (f) {
    case 1: r = g = b = luma(r, g, b); break;
    case 2: {
      uint32_t l = luma(r, g, b);
      r = std::min<uint32_t>(255, l + 40);
      g = std::min<uint32_t>(255, l + 20);
      b = l > 20 ? l - 20 : 0;
      break;
    }
    case 3: r = 255 - r, g = 255 - g, b = 255 - b; break;
    case 4:
      r = std::min<uint32_t>(255, r * 5 / 4);
      g = std::min<uint32_t>(255, g * 5 / 4);
      b = std::min<uint32_t>(255, b * 5 / 4);
      break;
    case 0x105: tint(255, 0, 0); break;
    case 0x205: tint(0, 255, 0); break;
    case 0x305: tint(0, 0, 255); break;
    case 0x405: tint(255, 255, 0); break;
    case 0x505: tint(0, 255, 255); break;
    case 0x605: tint(255, 0, 255); break;
    case 0x705: r >>= 1, g >>= 1, b >>= 1; break;
    case 0x805: r = (r + 255) >> 1, g = (g + 255) >> 1, b = (b + 255) >> 1; break;
    case 0xFFFFFFFFu:
      r = r * 2 / 5;
      g = g * 9 / 20;
      b = std::min<uint32_t>(255, b * 3 / 5 + 40);
      break;
    default: break;
  }
}

// ---- sampling --------------------------------------------------------------

// Bilinear at surface point (u, v), clamped to the source rectangle;
// weights in 1/256.
uint32_t sample_bilinear(const Surface& sf, const int32_t* src, float u, float v) {
  float fu = u - 0.5f, fv = v - 0.5f;
  int iu = int(std::floor(fu)), iv = int(std::floor(fv));
  uint32_t wu = uint32_t((fu - float(iu)) * 256.0f + 0.5f), wv = uint32_t((fv - float(iv)) * 256.0f + 0.5f);
  if (wu >= 256) wu = 0, ++iu;
  if (wv >= 256) wv = 0, ++iv;
  int u0 = std::clamp(iu, src[0], src[2] - 1), u1 = std::clamp(iu + 1, src[0], src[2] - 1);
  int v0 = std::clamp(iv, src[1], src[3] - 1), v1 = std::clamp(iv + 1, src[1], src[3] - 1);
  if (!wu && !wv) return sf.row(v0)[u0];
  uint32_t p[4] = {sf.row(v0)[u0], sf.row(v0)[u1], sf.row(v1)[u0], sf.row(v1)[u1]};
  uint32_t w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
  uint32_t acc_a = 0, acc_r = 0, acc_g = 0, acc_b = 0;
  for (int k = 0; k < 4; ++k) {
    uint32_t a = p[k] >> 24;
    uint32_t wa = w[k] * a;  // premultiplied weights, up to 2^24
    acc_a += w[k] * a;
    acc_r += uint32_t((uint64_t(wa) * ((p[k] >> 16) & 255)) >> 8);
    acc_g += uint32_t((uint64_t(wa) * ((p[k] >> 8) & 255)) >> 8);
    acc_b += uint32_t((uint64_t(wa) * (p[k] & 255)) >> 8);
  }
  uint32_t a = (acc_a + 32768) >> 16;
  if (!a) return 0;
  // acc_c / 2^8 is c * a summed; divide by a * 2^8 to get c.
  uint32_t den = acc_a >> 8;
  if (!den) return 0;
  uint32_t r = std::min<uint32_t>(255, (acc_r + den / 2) / den);
  uint32_t g = std::min<uint32_t>(255, (acc_g + den / 2) / den);
  uint32_t b = std::min<uint32_t>(255, (acc_b + den / 2) / den);
  return a << 24 | r << 16 | g << 8 | b;
}

// ---- fx -------------------------------------------------------------------

int raster_dx(const Fx& f, float level, int y, uint32_t now) {
  if (level <= 0 || f.a == 0) return 0;
  float ph = f.b * float(y) / 720.0f + float(now % 1000u) / 1000.0f;
  float v = f.a * level * std::sin(6.28318530718f * ph);
  return int(std::lround(v));
}

// ---- drawing one sprite ----------------------------------------------------

struct Weight {
  bool active = false;
  bool old_side = false;
  uint32_t mode = 0;
  float t = 1.0f;
};

struct Ctx {
  uint32_t* frame;
  int fw, fh;
  uint32_t now;
  std::vector<uint32_t>& row;
  std::vector<int>& wrow;
};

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

// Which coordinate a transition mask depends on: 1 x only, 2 y only, 0 both.
int mask_axis(uint32_t mode) {
  switch (mode) {
    case 1:
    case 3:
    case 0x205: return 1;
    case 2:
    case 4:
    case 0x105: return 2;
    default: return 0;
  }
}

// Everything about one sprite's drawing that does not depend on the row.
struct Prepared {
  const Sprite* s;
  Placement p;
  Weight wt;
  const Fx* raster;
  float rlevel;
  uint32_t ca, cr, cg, cb;
  bool tinted, per_pixel_weight, plain_mode, simple;
  bool covers;             // an opaque copy over the whole frame
  int axis;                // of a per-pixel transition weight
  std::vector<int> xmask;  // the weight per screen column, for axis 1
  int x0, y0, x1, y1;      // destination bounds before the raster shift
  float w, h;
};

bool prepare(Ctx& c, const Sprite& s, const Weight& wt, const Fx* raster, float rlevel, Prepared& o) {
  if (!s.surf) return false;
  Placement& p = o.p;
  if (!sprite_placement(s, p)) return false;
  o.s = &s;
  o.wt = wt;
  o.raster = raster;
  o.rlevel = rlevel;
  uint32_t ca = s.color >> 24;
  o.cr = (s.color >> 16) & 255, o.cg = (s.color >> 8) & 255, o.cb = s.color & 255;
  o.tinted = (s.color & 0xFFFFFF) != 0xFFFFFF;
  if (!ca) return false;
  // A uniform transition weight folds into the colour alpha.
  o.per_pixel_weight = false;
  o.axis = 0;
  o.xmask.clear();
  if (wt.active) {
    if (wt.mode == 0 || transition_mask(wt.mode, 0, 0, -1.0f, c.fw, c.fh, 32) < 0) {
      float m = wt.old_side ? 1.0f - wt.t : wt.t;
      ca = uint32_t(float(ca) * m + 0.5f);
      if (!ca) return false;
    } else {
      o.per_pixel_weight = true;
      o.axis = mask_axis(wt.mode);
      if (o.axis == 1) {
        o.xmask.resize(size_t(c.fw));
        for (int x = 0; x < c.fw; ++x) {
          int m = transition_mask(wt.mode, x, 0, wt.t, c.fw, c.fh, 32);
          o.xmask[size_t(x)] = wt.old_side ? 256 - m : m;
        }
      }
    }
  }
  o.ca = ca;
  o.plain_mode = s.mode <= 1 || s.mode > 5;
  o.simple = !o.tinted && s.filters.empty() && !o.per_pixel_weight && o.plain_mode;

  // Destination bounds.
  float w = float(p.src[2] - p.src[0]), h = float(p.src[3] - p.src[1]);
  o.w = w;
  o.h = h;
  if (p.integer_identity) {
    o.x0 = p.ix;
    o.y0 = p.iy;
    o.x1 = p.ix + int(w);
    o.y1 = p.iy + int(h);
  } else {
    float xs[4] = {p.left, p.left + w, p.left, p.left + w};
    float ys[4] = {p.top, p.top, p.top + h, p.top + h};
    float mnx = 1e30f, mny = 1e30f, mxx = -1e30f, mxy = -1e30f;
    for (int k = 0; k < 4; ++k) {
      float dx = (xs[k] - p.px) * p.sx, dy = (ys[k] - p.py) * p.sy;
      float X = p.px + dx * p.cosr - dy * p.sinr, Y = p.py + dx * p.sinr + dy * p.cosr;
      mnx = std::min(mnx, X), mxx = std::max(mxx, X);
      mny = std::min(mny, Y), mxy = std::max(mxy, Y);
    }
    if (!(mxx > -1e9f && mnx < 1e9f && mxy > -1e9f && mny < 1e9f)) return false;
    o.x0 = int(std::floor(mnx)) - 1;
    o.y0 = int(std::floor(mny)) - 1;
    o.x1 = int(std::ceil(mxx)) + 1;
    o.y1 = int(std::ceil(mxy)) + 1;
  }
  o.covers = o.simple && ca == 255 && p.integer_identity && !raster && o.x0 <= 0 && o.y0 <= 0 &&
             o.x1 >= c.fw && o.y1 >= c.fh && s.locks == 0 && surface_opaque(*s.surf);
  return o.y1 > 0 && o.y0 < c.fh;
}

// Draws rows [ya, yb) of a prepared sprite.
void draw_rows(Ctx& c, const Prepared& o, int ya, int yb) {
  const Sprite& s = *o.s;
  const Placement& p = o.p;
  const Surface& sf = *s.surf;
  const Weight& wt = o.wt;
  const Fx* raster = o.raster;
  const float rlevel = o.rlevel, w = o.w, h = o.h;
  const uint32_t ca = o.ca, cr = o.cr, cg = o.cg, cb = o.cb;
  const bool tinted = o.tinted, per_pixel_weight = o.per_pixel_weight, plain_mode = o.plain_mode,
             simple = o.simple;
  const int x0 = o.x0, x1 = o.x1;
  int cy0 = std::max({o.y0, 0, ya}), cy1 = std::min({o.y1, c.fh, yb});
  if (cy0 >= cy1) return;
  for (int Y = cy0; Y < cy1; ++Y) {
    int shift = raster ? raster_dx(*raster, rlevel, Y, c.now) : 0;
    int rx0 = x0 + shift, rx1 = x1 + shift;
    int cx0 = std::max(rx0, 0), cx1 = std::min(rx1, c.fw);
    if (cx0 >= cx1) continue;
    int n = cx1 - cx0;
    uint32_t* d = c.frame + size_t(Y) * size_t(c.fw) + cx0;
    const uint32_t* srow;
    if (p.integer_identity) {
      srow = sf.row(p.src[1] + (Y - p.iy)) + p.src[0] + (cx0 - rx0);
      if (simple) {
        blend_span(d, srow, n, ca);
        continue;
      }
      std::memcpy(c.row.data(), srow, size_t(n) * 4);
    } else {
      float fy = float(Y) + 0.5f;
      for (int i = 0; i < n; ++i) {
        float fx = float(cx0 + i - shift) + 0.5f;
        float dx = fx - p.px, dy = fy - p.py;
        float ux = (dx * p.cosr + dy * p.sinr) / p.sx;
        float uy = (-dx * p.sinr + dy * p.cosr) / p.sy;
        float lx = ux + p.px - p.left, ly = uy + p.py - p.top;
        if (!(lx >= 0 && ly >= 0 && lx < w && ly < h)) {
          c.row[size_t(i)] = 0;
          continue;
        }
        c.row[size_t(i)] = sample_bilinear(sf, p.src, float(p.src[0]) + lx, float(p.src[1]) + ly);
      }
      if (simple) {
        blend_span(d, c.row.data(), n, ca);
        continue;
      }
    }
    // Shade.
    if (per_pixel_weight) {
      if (o.axis == 1) {
        std::memcpy(c.wrow.data(), o.xmask.data() + cx0, size_t(n) * sizeof(int));
      } else if (o.axis == 2) {
        int m = transition_mask(wt.mode, 0, Y, wt.t, c.fw, c.fh, 32);
        std::fill(c.wrow.begin(), c.wrow.begin() + n, wt.old_side ? 256 - m : m);
      } else {
        for (int i = 0; i < n; ++i) {
          int m = transition_mask(wt.mode, cx0 + i, Y, wt.t, c.fw, c.fh, 32);
          c.wrow[size_t(i)] = wt.old_side ? 256 - m : m;
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      uint32_t px = c.row[size_t(i)];
      uint32_t a = px >> 24;
      if (!a) continue;
      uint32_t r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
      a = div255(a * ca);
      if (tinted) {
        r = div255(r * cr);
        g = div255(g * cg);
        b = div255(b * cb);
      }
      for (uint32_t f : s.filters) apply_filter(f, r, g, b);
      if (per_pixel_weight) a = (a * uint32_t(c.wrow[size_t(i)]) + 128) >> 8;
      c.row[size_t(i)] = a << 24 | r << 16 | g << 8 | b;
    }
    blend_mode_span(d, c.row.data(), n, plain_mode ? 1 : s.mode);
  }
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

}  // namespace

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
    if (t.new_sprite) weights[t.new_sprite] = {true, false, t.mode, k};
    if (t.old_sprite) weights[t.old_sprite] = {true, true, t.mode, k};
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

  Ctx c{st.frame.data(), st.fw, st.fh, now, st.scratch, st.scratch_w};
  if (int(c.row.size()) < c.fw) c.row.resize(size_t(c.fw));
  if (int(c.wrow.size()) < c.fw) c.wrow.resize(size_t(c.fw));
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
    prep.push_back(pr);
    fx_before.push_back(next_fx);
  }
  std::vector<float> fx_levels;
  for (const Fx* f : screen_fx) fx_levels.push_back(fx_level(*f, now));
  // Bands of rows keep the frame in the cache while every sprite crosses it.
  const int band = 16;
  for (int ya = 0; ya < st.fh; ya += band) {
    int yb = std::min(st.fh, ya + band);
    // Only what the front-most full-screen opaque picture leaves visible
    // needs drawing; it is copied, not blended.
    size_t first = 0;
    for (size_t i = prep.size(); i-- > 0;)
      if (prep[i].covers && fx_before[i] == 0) {
        first = i;
        break;
      }
    if (!prep.empty() && prep[first].covers && fx_before[first] == 0) {
      const Prepared& o = prep[first];
      for (int y = ya; y < yb; ++y)
        std::memcpy(c.frame + size_t(y) * st.fw,
                    o.s->surf->row(o.p.src[1] + (y - o.p.iy)) + o.p.src[0] - o.p.ix, size_t(st.fw) * 4);
      ++first;
    } else {
      first = 0;
      std::fill(st.frame.begin() + ptrdiff_t(ya) * st.fw, st.frame.begin() + ptrdiff_t(yb) * st.fw,
                0xFF000000u);
    }
    size_t applied = 0;
    for (size_t i = first; i < prep.size(); ++i) {
      for (; applied < fx_before[i]; ++applied)
        shift_frame_rows(c, *screen_fx[applied], fx_levels[applied], ya, yb);
      draw_rows(c, prep[i], ya, yb);
    }
    for (; applied < screen_fx.size(); ++applied)
      shift_frame_rows(c, *screen_fx[applied], fx_levels[applied], ya, yb);
  }

  // The screen transition, from the captured frame to the live one.
  ScreenEffect& se = st.screen;
  if (se.active && se.from.size() == npx) {
    float t = se.time ? std::clamp(float(elapsed(now, se.start)) / float(se.time), 0.0f, 1.0f) : 1.0f;
    if (t < 1.0f) {
      uint32_t* f = st.frame.data();
      const uint32_t* o = se.from.data();
      bool through = se.type == 13;
      uint32_t col = se.param & 0xFFFFFF;
      float k = t;
      if (through) k = t < 0.5f ? t * 2.0f : t * 2.0f - 1.0f;
      bool uniform = screen_effect_mask(through ? 0 : se.type, 0, 0, -1.0f, st.fw, st.fh, se.param) < 0;
      int um = ramp(k);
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
        // always uniform). Masks along one axis are computed once.
        uint32_t mode = se.type >= 1 && se.type <= 4 ? se.type : ((se.type - 4) << 8) | 0x05;
        int axis = mask_axis(mode);
        std::vector<int> xm;
        if (axis == 1) {
          xm.resize(size_t(st.fw));
          for (int x = 0; x < st.fw; ++x)
            xm[size_t(x)] = screen_effect_mask(se.type, x, 0, k, st.fw, st.fh, se.param);
        }
        for (int y = 0; y < st.fh; ++y) {
          uint32_t* row = f + size_t(y) * st.fw;
          const uint32_t* from = o + size_t(y) * st.fw;
          if (axis == 2) {
            lerp_span(row, from, st.fw, 256 - screen_effect_mask(se.type, 0, y, k, st.fw, st.fh, se.param));
            continue;
          }
          for (int x = 0; x < st.fw; ++x) {
            uint32_t m = uint32_t(axis == 1 ? xm[size_t(x)]
                                            : screen_effect_mask(se.type, x, y, k, st.fw, st.fh, se.param));
            if (m == 256) continue;  // the live pixel as it is
            uint32_t a = from[x], b = row[x], out = 0xFF000000u;
            for (int sh = 0; sh <= 16; sh += 8)
              out |= ((((a >> sh) & 255) * (256 - m) + ((b >> sh) & 255) * m + 128) >> 8) << sh;
            row[x] = out;
          }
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
