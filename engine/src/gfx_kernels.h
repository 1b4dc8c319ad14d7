// The compositor's row kernels: SSE2 loops, AVX2 where the CPU and the
// system have it, all on 8-bit ARGB pixels (alpha in the top byte). Rows of
// a drawing step are premultiplied ("pm"); sprite surfaces are straight.
// Platform-free (x86 intrinsics only), so the host tests hold them against
// scalar references.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv::gfx::k {

// Chooses the AVX2 loops (false: SSE2 only).
void use_avx2(bool on);
bool avx2();
// True when this CPU and system run AVX2 code.
bool detect_avx2();

// d[0 .. n) = v.
void fill(uint32_t* d, std::size_t n, uint32_t v);
// d = d + y - b per channel, kept within 0..255, opaque: two drawings y and
// d over the same row b, each adding its own change to it.
void add_difference(uint32_t* d, const uint32_t* y, const uint32_t* b, std::size_t n);
// d = s with its colour premultiplied by its alpha (rounded).
void premultiply(uint32_t* d, const uint32_t* s, int n);
// Premultiplied "over" onto an opaque row: d = s + d * (255 - sa) / 255.
void blend_pm(uint32_t* d, const uint32_t* s, int n);
// The same, with s first multiplied per channel by mul / 255 ({b, g, r, a},
// null = none) and per pixel by w / 256 (null = none): colour, tint and a
// transition's weight in the blend's own pass.
void blend_pm_shaded(uint32_t* d, const uint32_t* s, int n, const uint16_t* mul, const uint16_t* w);
// Render modes on an opaque row: 2 additive, 3 subtractive, 4 multiply,
// 5 screen (s premultiplied), shaded first as blend_pm_shaded does.
void blend_pm_mode(uint32_t* d, const uint32_t* s, int n, uint32_t mode, const uint16_t* mul = nullptr,
                   const uint16_t* w = nullptr);
// A filter as one affine step per channel on premultiplied pixels:
// c = clamp((c * m + a * k + 128) >> 8, 0, a), after c = luma(r, g, b) for
// the colour channels when luma is set. m, k = {b, g, r}; alpha stays.
struct FilterStep {
  int16_t m[3], k[3];
  bool luma;
};
void filter(uint32_t* s, int n, const FilterStep& f);
// s = s * mul / 255, per channel; mul = {b, g, r, a}, each 0..255.
void scale_channels(uint32_t* s, int n, const uint16_t mul[4]);
// s = s * w / 256 per pixel, w 0..256.
void weight(uint32_t* s, const uint16_t* w, int n);
// Across a row, one weight 0..256 (a move by a fraction): out[i] =
// lerp(r[i], r[i + 1], w); r must hold n + 1 pixels. A bilinear row is
// lerp_const of two of these, so a row's lerp serves the next row too.
void lerp_h(uint32_t* out, const uint32_t* r, int n, uint32_t w);
// out[i] = lerp(a[i], b[i], w), one weight 0..256 for the row.
void lerp_const(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, uint32_t w);
// out[i] = lerp(a[i], b[i], w[i]).
void lerp_var(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint16_t* w, int n);
// Through a column map: out[i] = lerp(row[c0[i] - off], row[c1[i] - off],
// w[i]); every c - off lies in [0, len).
void lerp_map(uint32_t* out, const uint32_t* row, int len, int off, const int32_t* c0, const int32_t* c1,
              const uint16_t* w, int n);
// d[0..n) = s[0..n): rows of pixels, by a vector loop that measured a
// little quicker here than the C library's copy of a row.
void copy(uint32_t* d, const uint32_t* s, size_t n);
// How many of w[0..n) in a row equal v; how many in a row are neither 0
// nor 256 (a transition's weights come in runs).
int run_length(const uint16_t* w, int n, uint16_t v);
int partial_length(const uint16_t* w, int n);
// out[i] = 256 - w[i]: the other side of a transition's weights.
void complement(uint16_t* out, const uint16_t* w, int n);
// Bilinear from gathered corners with per-pixel weights 0..256.
void bilerp(uint32_t* out, const uint32_t* a, const uint32_t* b, const uint32_t* c, const uint32_t* d,
            const uint16_t* wu, const uint16_t* wv, int n);
// Bilinear along a line through a premultiplied surface: pixel i samples
// at (u + i * du, v + i * dv), 16.16 fixed point, rows of `pitch` pixels.
// Every sample and its right and lower neighbours must lie inside.
void affine_bilerp(uint32_t* out, const uint32_t* pm, int pitch, int32_t u, int32_t v, int32_t du, int32_t dv,
                   int n);
// Mask weights: out[i] = ramp(base + step * key[i]), ramp(v) = 0 for v <= 0,
// 256 for v >= 1, else int(v * 256 + 0.5). key null: key[i] = key0 + i.
void mask_linear(uint16_t* out, int n, float base, float step, const float* key, float key0);

// Mask weights by the distance from a centre: out[i] = ramp(base + step *
// sqrt((dx0 + i)^2 + dy^2)).
void mask_radial(uint16_t* out, int n, float base, float step, float dx0, float dy);

// One pixel of bilinear (the kernels' own arithmetic, for edges).
inline uint32_t lerp_px(uint32_t a, uint32_t b, uint32_t w) {
  uint32_t rb = (((a & 0xFF00FFu) * (256 - w) + (b & 0xFF00FFu) * w + 0x800080u) >> 8) & 0xFF00FFu;
  uint32_t ag = ((((a >> 8) & 0xFF00FFu) * (256 - w) + ((b >> 8) & 0xFF00FFu) * w + 0x800080u)) & 0xFF00FF00u;
  return rb | ag;
}
inline uint32_t bilerp_px(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wu, uint32_t wv) {
  return lerp_px(lerp_px(a, b, wu), lerp_px(c, d, wu), wv);
}

}  // namespace kiv::gfx::k
