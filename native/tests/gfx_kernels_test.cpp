// The compositor's row kernels against scalar references, with the SSE2
// loops and (where the host has it) the AVX2 ones, on lengths that leave
// tails, and on random premultiplied pixels whose alpha varies per pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gfx_kernels.h"

using namespace kiv::gfx;

namespace {

using Px = std::vector<uint32_t>;

// Channel 3 is alpha, the top byte; 0 to 2 are the colours from the lowest byte up. ch(0x80402010,
// 2) is 0x40.
uint32_t ch(uint32_t p, int c) { return (p >> (8 * c)) & 255; }
// To the nearest, so 200 * 128 = 25600 gives 100. A tie can't happen, because 255 is odd.
uint32_t round255(uint32_t x) { return uint32_t(std::lround(double(x) / 255.0)); }
// Weights go from 0 to 256, not 255, so that both ends are exact: 0 gives a and 256 gives b. From
// 0 to 100 at weight 77 it is (7700 + 128) >> 8 = 30.
uint32_t lerp_ref(uint32_t a, uint32_t b, uint32_t w) { return (a * (256 - w) + b * w + 128) >> 8; }

// Random premultiplied pixels: every alpha, with runs of clear and opaque.
Px random_pm(std::mt19937& rng, size_t n) {
  Px v(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t a = rng() % 5 == 0 ? 0 : rng() % 5 == 1 ? 255 : rng() & 255;
    // The runs override the random alpha by position and repeat every 64 pixels: 16..31 are clear,
    // 32..47 opaque. Tests that place weights over them rely on these places.
    if ((i / 16) % 4 == 1) a = 0;    // a clear run
    if ((i / 16) % 4 == 2) a = 255;  // an opaque run
    uint32_t p = a << 24;
    // A colour never exceeds its alpha, which is what makes the pixel premultiplied; a clear pixel
    // is therefore 0 in all four channels.
    for (int c = 0; c < 3; ++c) p |= (a ? uint32_t(rng() % (a + 1)) : 0) << (8 * c);
    v[i] = p;
  }
  return v;
}

Px random_opaque(std::mt19937& rng, size_t n) {
  Px v(n);
  for (auto& p : v) p = 0xFF000000u | (rng() & 0xFFFFFF);
  return v;
}

std::vector<uint16_t> random_w(std::mt19937& rng, size_t n) {
  std::vector<uint16_t> w(n);
  // 257 values, so that the full weight 256 turns up as well as 0. It is also why weights need 16
  // bits.
  for (auto& x : w) x = uint16_t(rng() % 257);
  return w;
}

// One pixel of blend_pm_mode, worked out plainly.
uint32_t blend_ref(uint32_t dst, uint32_t p, const uint16_t* m, uint32_t wt, uint32_t mode) {
  uint32_t sh[4];
  for (int c = 0; c < 4; ++c) {
    uint32_t v = ch(p, c);
    // The multiplier is rounded before the weight is applied, and a kernel has to round twice in
    // the same order to match. 200 with multiplier 128 gives 100, and weight 128 then gives 50.
    if (m) v = round255(v * m[c]);
    sh[c] = (v * wt + 128) >> 8;
  }
  // A source whose alpha comes to 0 leaves the whole destination pixel as it was, its alpha
  // included. This can happen to a pixel that isn't clear: alpha 1 at weight 100 is (100 + 128) >>
  // 8 = 0. Otherwise the result is opaque.
  uint32_t want = sh[3] ? 0xFF000000u : dst;
  for (int c = 0; c < 3 && sh[3]; ++c) {
    uint32_t dc = ch(dst, c), sc = sh[c], a = sh[3], v;
    // Worked values: mode 1 with dc 100, sc 64 and a 128 gives 64 + 50 = 114. Mode 4 with an
    // opaque sc of 128 takes 200 down to 100. Mode 5 with dc 200 and sc 100 gives 200 + 22 = 222.
    // Modes 2 and 3 stop at 255 and 0.
    switch (mode) {
      case 1: v = sc + round255(dc * (255 - a)); break;
      case 2: v = std::min(255u, dc + sc); break;
      case 3: v = dc > sc ? dc - sc : 0; break;
      case 4: v = round255(dc * (255 - a + sc)); break;
      default: v = dc + round255(sc * (255 - dc)); break;
    }
    want |= v << (8 * c);
  }
  return want;
}

// Each TEST_P below runs twice, with the parameter saying whether the AVX2 loops are switched on.
class Kernels : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the AVX2 loops are never switched on where the host can't
    // run them.
    if (GetParam() && !k::detect_avx2()) GTEST_SKIP() << "no AVX2 here";
    k::use_avx2(GetParam());
  }
  // The switch outlives the fixture, so it is put back; otherwise the plain TESTs would run with
  // whatever the last case had chosen.
  void TearDown() override { k::use_avx2(false); }
  // The fixture is built anew for each test, so both loops see the same pixels and a failure can
  // be repeated.
  std::mt19937 rng{1234};
  // Nothing, less than a block, exactly eight pixels, and 37 = 4 * 8 + 5, which runs whole blocks
  // and then a tail.
  const int lengths[6] = {0, 1, 3, 7, 8, 37};
};

TEST_P(Kernels, PremultiplyAndBlendsMatchTheirReferences) {
  for (int n : lengths) {
    Px straight(static_cast<size_t>(n));
    for (auto& p : straight) p = rng();
    // One pixel more than the row, as a guard: a kernel that writes a whole block over the tail
    // changes it.
    Px pm(size_t(n) + 1, 0xDEADBEEF);
    k::premultiply(pm.data(), straight.data(), n);
    for (int i = 0; i < n; ++i) {
      uint32_t a = straight[size_t(i)] >> 24, want = a << 24;
      for (int c = 0; c < 3; ++c) want |= round255(ch(straight[size_t(i)], c) * a) << (8 * c);
      ASSERT_EQ(pm[size_t(i)], want) << n << " " << i;
    }
    EXPECT_EQ(pm[size_t(n)], 0xDEADBEEFu);  // nothing past the row

    Px s = random_pm(rng, size_t(n)), d0 = random_opaque(rng, size_t(n));
    uint16_t mul[4] = {200, 128, 37, 180};
    std::vector<uint16_t> w = random_w(rng, size_t(n));
    // Bit 0 turns the channel multipliers on and bit 1 the weights, so the four variants cover
    // both null pointers alone and together.
    for (int variant = 0; variant < 4; ++variant) {
      const uint16_t* m = variant & 1 ? mul : nullptr;
      const uint16_t* wt = variant & 2 ? w.data() : nullptr;
      for (uint32_t mode : {1u, 2u, 3u, 4u, 5u}) {
        // The blend writes over its destination, so each run starts from a fresh copy and d0 stays
        // as the reference's input.
        Px d = d0;
        k::blend_pm_mode(d.data(), s.data(), n, mode, m, wt);
        for (int i = 0; i < n; ++i)
          ASSERT_EQ(d[size_t(i)], blend_ref(d0[size_t(i)], s[size_t(i)], m, wt ? wt[i] : 256, mode))
              << "mode " << mode << " variant " << variant << " n " << n << " i " << i;
      }
    }
  }
}

// A transition's weights come in runs: clear runs leave the frame, full
// ones over opaque pixels copy them, and neither may reach past its run.
TEST_P(Kernels, WeightRunsLeaveOrCopyOnlyWhereTheBlendWould) {
  const int n = 100;
  Px s = random_pm(rng, size_t(n)), d0 = random_opaque(rng, size_t(n));
  // random_pm's pixels: any alpha at 0..15, clear at 16..31, opaque at 32..47.
  std::vector<uint16_t> w = random_w(rng, size_t(n));
  // Weights by place: 0..7 none, 8..15 full over any alpha, 16..31 random over clear pixels,
  // 32..47 full over opaque ones, and random from 48 on. The two single exceptions must be set
  // after this loop or it would overwrite them.
  for (int i = 0; i < 48; ++i) w[size_t(i)] = i < 8 ? 0 : i < 16 ? 256 : i < 32 ? w[size_t(i)] : 256;
  w[3] = 100;  // clear but one
  w[35] = 0;   // full but one, over opaque pixels
  // Just short of 255 in alpha: an opaque source at full weight comes out at 254, so a kernel that
  // copies such a run without looking at the multipliers is caught.
  uint16_t mul[4] = {255, 255, 255, 254};
  for (const uint16_t* m : {static_cast<const uint16_t*>(nullptr), static_cast<const uint16_t*>(mul)})
    for (uint32_t mode : {1u, 2u, 3u, 4u, 5u}) {
      Px d = d0;
      // Copying a full opaque run is right only for mode 1, where 255 - a is 0 and nothing of the
      // destination remains. The other modes still need the destination's colour.
      k::blend_pm_mode(d.data(), s.data(), n, mode, m, w.data());
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(d[size_t(i)], blend_ref(d0[size_t(i)], s[size_t(i)], m, w[size_t(i)], mode))
            << "mode " << mode << (m ? " shaded" : "") << " i " << i;
    }
}

// The old side of a transition takes what the new side leaves.
TEST(KernelWeights, TheOtherSideComplementsEveryWeight) {
  std::mt19937 r(7);
  std::vector<uint16_t> w = random_w(r, 37), out(38, 999);
  // Both ends are set by hand, since 37 random weights may hold neither: 0 must become 256 and 256
  // must become 0.
  w[0] = 0;
  w[1] = 256;
  k::complement(out.data(), w.data(), 37);
  for (size_t i = 0; i < 37; ++i) ASSERT_EQ(out[i], 256 - w[i]) << i;
  EXPECT_EQ(out[37], 999);
}

// Runs end at the first weight that breaks them, wherever it falls in a
// block of eight, and never read past n.
TEST(KernelWeights, RunsEndAtTheFirstWeightThatBreaksThem) {
  const struct {
    int at, n;  // the break's place (or none), the length given
  } cases[] = {{0, 20}, {1, 20}, {7, 20}, {8, 20}, {13, 20}, {19, 20}, {-1, 20}, {-1, 5}, {3, 5}, {-1, 0}};
  // The breaks fall at the start, inside and at the end of the first eight, in the second eight,
  // and in the four left over from 20. Length 5 is less than one block.
  for (const auto& c : cases) {
    std::vector<uint16_t> full(32, 256), clear(32, 0), part(32, 77);
    // The breaking weights are the nearest misses, 255 against 256 and 1 against 0, so a loose
    // comparison fails.
    if (c.at >= 0) full[size_t(c.at)] = 255, clear[size_t(c.at)] = 1, part[size_t(c.at)] = 0;
    // These would carry the run on, so a function that looks past n returns more than n.
    full[size_t(c.n)] = 256, clear[size_t(c.n)] = 0, part[size_t(c.n)] = 77;  // past the end: alike
    const int want = c.at >= 0 ? c.at : c.n;
    EXPECT_EQ(k::run_length(full.data(), c.n, 256), want) << c.at << " of " << c.n;
    EXPECT_EQ(k::run_length(clear.data(), c.n, 0), want) << c.at << " of " << c.n;
    EXPECT_EQ(k::partial_length(part.data(), c.n), want) << c.at << " of " << c.n;
    // A partial weight is neither 0 nor 256. The first call broke the run with 0, this one breaks
    // it at the same place with 256.
    if (c.at >= 0) part[size_t(c.at)] = 256;
    EXPECT_EQ(k::partial_length(part.data(), c.n), want) << "a full weight at " << c.at;
  }
}

TEST_P(Kernels, CopiesMoveExactlyTheirPixels) {
  for (size_t n : {size_t(0), size_t(3), size_t(8), size_t(45), size_t(1280)}) {
    Px s = random_opaque(rng, n), d(n + 1, 0xDEADBEEF);
    k::copy(d.data(), s.data(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(d[i], s[i]) << i << " of " << n;
    EXPECT_EQ(d[n], 0xDEADBEEFu);
  }
}

TEST(KernelRows, DifferencesAddPerChannelAndStayInRange) {
  // Each channel is d + y - b, clamped only at the end. Green in the third row shows why: 0xF0 +
  // 0x10 - 0x20 is 0xE0, but stopping the sum at 255 first would give 0xDF, and stopping 0x10 -
  // 0x20 at 0 would give 0xF0.
  struct Case {
    uint32_t d, y, b, want;
  } cases[] = {
      {0xFF102030, 0xFF405060, 0xFF102030, 0xFF405060},  // d unchanged from b: y
      {0xFF808080, 0xFF909090, 0xFF707070, 0xFFA0A0A0},
      {0x00F0F000, 0x12F01000, 0x00102000, 0xFFFFE000},  // over 255, alpha made opaque
      {0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFF000000},
  };
  for (size_t n : {size_t(1), size_t(4), size_t(7), size_t(37)}) {
    Px d(n + 1, 0xDEADBEEF), y(n), b(n), want(n);
    for (size_t i = 0; i < n; ++i) {
      const Case& c = cases[i % 4];
      d[i] = c.d, y[i] = c.y, b[i] = c.b, want[i] = c.want;
    }
    // d is both input and output, so the wanted values are taken from the table and not worked out
    // from d afterwards.
    k::add_difference(d.data(), y.data(), b.data(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(d[i], want[i]) << i << " of " << n;
    EXPECT_EQ(d[n], 0xDEADBEEFu);
  }
}

TEST_P(Kernels, LerpsAndBilinearUseOneArithmetic) {
  for (int n : lengths) {
    // One pixel more than n, because lerp_h mixes each pixel with its right neighbour and so reads
    // a[n].
    Px a = random_pm(rng, size_t(n) + 1), b = random_pm(rng, size_t(n) + 1),
       c = random_pm(rng, size_t(n) + 1), d = random_pm(rng, size_t(n) + 1);
    std::vector<uint16_t> wu = random_w(rng, size_t(n)), wv = random_w(rng, size_t(n));
    Px out(size_t(n) + 1, 0xDEADBEEF);
    auto px_lerp = [](uint32_t x, uint32_t y, uint32_t w) {
      uint32_t o = 0;
      for (int k2 = 0; k2 < 4; ++k2) o |= lerp_ref(ch(x, k2), ch(y, k2), w) << (8 * k2);
      return o;
    };
    k::lerp_const(out.data(), a.data(), b.data(), n, 77);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[size_t(i)], px_lerp(a[size_t(i)], b[size_t(i)], 77));
    k::lerp_var(out.data(), a.data(), b.data(), wu.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[size_t(i)], px_lerp(a[size_t(i)], b[size_t(i)], wu[size_t(i)]));
    // Across both rows first, then down, rounding at each step. Going down first could round
    // differently, so the order is part of what is tested.
    k::bilerp(out.data(), a.data(), b.data(), c.data(), d.data(), wu.data(), wv.data(), n);
    for (int i = 0; i < n; ++i) {
      size_t j = size_t(i);
      ASSERT_EQ(out[j], px_lerp(px_lerp(a[j], b[j], wu[j]), px_lerp(c[j], d[j], wu[j]), wv[j]));
      ASSERT_EQ(out[j], k::bilerp_px(a[j], b[j], c[j], d[j], wu[j], wv[j]));
    }
    for (uint32_t wx : {0u, 1u, 128u, 255u, 256u}) {
      Px top(size_t(n) + 1), bottom(size_t(n) + 1);
      k::lerp_h(top.data(), a.data(), n, wx);
      k::lerp_h(bottom.data(), c.data(), n, wx);
      // Two lerp_h rows mixed by lerp_const must equal bilerp_px, so whole rows and single pixels
      // can be worked out either way with no visible seam.
      k::lerp_const(out.data(), top.data(), bottom.data(), n, 200);
      for (int i = 0; i < n; ++i) {
        size_t j = size_t(i);
        ASSERT_EQ(top[j], px_lerp(a[j], a[j + 1], wx)) << wx;
        ASSERT_EQ(out[j], k::bilerp_px(a[j], a[j + 1], c[j], c[j + 1], wx, 200)) << wx;
      }
    }
    // The ends must be exact copies, a at 0 and b at 256; 255 is the nearest weight that still has
    // to mix.
    for (uint32_t wc : {0u, 255u, 256u}) {
      k::lerp_const(out.data(), a.data(), b.data(), n, wc);
      for (int i = 0; i < n; ++i) ASSERT_EQ(out[size_t(i)], px_lerp(a[size_t(i)], b[size_t(i)], wc)) << wc;
    }
    EXPECT_EQ(out[size_t(n)], 0xDEADBEEFu);
  }
}

// Column maps as a scale makes them: enlarged (samples side by side) and
// clamped at either end of the row, shrunk, mirrored.
TEST_P(Kernels, ColumnMapsSampleTheirColumns) {
  const int len = 60;
  Px row = random_opaque(rng, size_t(len));  // no two alike, so a wrong column shows
  const struct {
    double scale, start;
  } maps[] = {{1.1, -2.5}, {1.1, 15.8}, {1.7, -1.0}, {0.45, -3.0}, {-1.3, 62.0}, {-1.3, 30.0}};
  for (const auto& mp : maps) {
    const int n = 48;
    std::vector<int32_t> c0(static_cast<size_t>(n)), c1(static_cast<size_t>(n));
    std::vector<uint16_t> w(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      double f = mp.start + i / mp.scale;
      // floor, not a cast, because f can be negative: -2.5 gives column -3 and fraction 0.5, where
      // a cast would give -2 and a negative weight.
      int iu = int(std::floor(f));
      // Clamping can put both columns on the same pixel, as at -2.5 where both become 0, and the
      // weight then has no effect. The 100 is the number of the row's first column, also passed to
      // lerp_map, which has to take it off before it reads.
      c0[size_t(i)] = std::clamp(iu, 0, len - 1) + 100;
      c1[size_t(i)] = std::clamp(iu + 1, 0, len - 1) + 100;
      w[size_t(i)] = uint16_t((f - iu) * 256.0);
    }
    Px out(size_t(n) + 1, 0xDEADBEEF);
    k::lerp_map(out.data(), row.data(), len, 100, c0.data(), c1.data(), w.data(), n);
    for (int i = 0; i < n; ++i) {
      size_t j = size_t(i);
      ASSERT_EQ(out[j], k::lerp_px(row[size_t(c0[j] - 100)], row[size_t(c1[j] - 100)], w[j]))
          << mp.scale << " from " << mp.start << ", " << i;
    }
    EXPECT_EQ(out[size_t(n)], 0xDEADBEEFu);
  }
}

TEST_P(Kernels, AffineStepsSampleWhereFixedPointSays) {
  const int w = 40, h = 30;
  Px pm = random_pm(rng, size_t(w) * h);
  // Positions and steps are 16.16 fixed point, 65536 to a pixel. Every line stays far enough
  // inside the picture for the right and lower neighbours to exist.
  struct Line {
    int32_t u, v, du, dv;
    int n;
  } lines[] = {
      {3 << 16, 2 << 16, 65536, 0, 30},                         // along a row
      {(5 << 16) + 12345, (20 << 16) + 999, 64500, -8000, 33},  // a small turn
      {(2 << 16) + 100, (3 << 16) + 30000, 65000, 9000, 36},    // the other way, a row every 7 pixels
      {(1 << 16) + 60000, (2 << 16), 70000, 200, 32},           // a column skipped now and then
      {(30 << 16), (1 << 16) + 40000, -30000, 50000, 21},       // steep
      {(10 << 16) + 65535, (10 << 16) + 65535, 0, 0, 9},        // one spot, weights at the top
  };
  for (const Line& l : lines) {
    Px out(size_t(l.n));
    k::affine_bilerp(out.data(), pm.data(), w, l.u, l.v, l.du, l.dv, l.n);
    int32_t u = l.u, v = l.v;
    for (int i = 0; i < l.n; ++i, u += l.du, v += l.dv) {
      const uint32_t* q = pm.data() + (v >> 16) * w + (u >> 16);
      // The low 16 bits are rounded to a weight of 0..256: 12345 gives 48, and 65535 gives 256,
      // which takes the next pixel whole.
      uint32_t want = k::bilerp_px(q[0], q[1], q[w], q[w + 1], uint32_t(((u & 0xFFFF) + 128) >> 8),
                                   uint32_t(((v & 0xFFFF) + 128) >> 8));
      ASSERT_EQ(out[size_t(i)], want) << i;
    }
  }
}

TEST_P(Kernels, FiltersAndShadingStayInsideTheirAlpha) {
  k::FilterStep steps[] = {
      {{256, 256, 256}, {0, 0, 0}, true},           {{256, 256, 256}, {-20, 20, 40}, true},
      {{-256, -256, -256}, {256, 256, 256}, false}, {{320, 320, 320}, {0, 0, 0}, false},
      {{128, 128, 128}, {0, 64, 128}, false},       {{154, 115, 102}, {40, 0, 0}, false},
  };
  for (int n : lengths) {
    Px s = random_pm(rng, size_t(n));
    for (const k::FilterStep& f : steps) {
      Px out = s;
      k::filter(out.data(), n, f);
      for (int i = 0; i < n; ++i) {
        uint32_t p = s[size_t(i)];
        int a = int(p >> 24), c[3] = {int(ch(p, 0)), int(ch(p, 1)), int(ch(p, 2))};
        // The three factors add up to 256, so a grey pixel keeps its value. Channel 2 has the
        // largest index but not the largest factor; 150 goes to channel 1.
        if (f.luma) c[0] = c[1] = c[2] = (c[2] * 77 + c[1] * 150 + c[0] * 29) >> 8;
        uint32_t want = uint32_t(a) << 24;
        // The offset is scaled by alpha because the colours are premultiplied, and the result is
        // held to 0..a so it stays a valid pixel. The inverting step turns 50 at alpha 128 into
        // (-12800 + 32768 + 128) >> 8 = 78.
        for (int k2 = 0; k2 < 3; ++k2)
          want |= uint32_t(std::clamp((c[k2] * f.m[k2] + a * f.k[k2] + 128) >> 8, 0, a)) << (8 * k2);
        ASSERT_EQ(out[size_t(i)], want) << n << " " << i;
      }
    }
    uint16_t mul[4] = {255, 0, 100, 128};
    Px sc = s;
    k::scale_channels(sc.data(), n, mul);
    std::vector<uint16_t> w = random_w(rng, size_t(n));
    Px wt = s;
    k::weight(wt.data(), w.data(), n);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) {
        // Unlike the filter, these two change alpha along with the colours. Multipliers are out of
        // 255, weights out of 256.
        ASSERT_EQ(ch(sc[size_t(i)], c), round255(ch(s[size_t(i)], c) * mul[c]));
        ASSERT_EQ(ch(wt[size_t(i)], c), (ch(s[size_t(i)], c) * w[size_t(i)] + 128) >> 8);
      }
  }
}

int ramp_ref(double v) { return v <= 0 ? 0 : v >= 1 ? 256 : int(v * 256.0 + 0.5); }

TEST_P(Kernels, MaskRowsRampLikeTheScalarFormula) {
  std::vector<float> key(40);
  for (size_t i = 0; i < key.size(); ++i) key[i] = float(i) * 0.37f - 3.0f;
  for (int n : {0, 5, 8, 13, 40}) {
    std::vector<uint16_t> out(size_t(n) + 1, 999);
    // With no key row the position is the last argument plus i: the first pixel is 0.5 - 10 / 32 =
    // 0.1875, a weight of 48. The reference works in double, so a difference of 1 is allowed.
    k::mask_linear(out.data(), n, 0.5f, -1.0f / 32, nullptr, 10.0f);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out[size_t(i)], ramp_ref(0.5 - (10.0 + i) / 32), 1) << i;
    // The keys run from -3 to 11.43, so the whole row of 40 starts above 1, crosses the ramp and
    // ends below 0.
    k::mask_linear(out.data(), n, 2.0f, -0.3f, key.data(), 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out[size_t(i)], ramp_ref(2.0 - 0.3 * key[size_t(i)]), 1) << i;
    // The distance is from a centre 20 pixels to the right and 300 rows away. The first pixel is
    // about 300.67 from it, which gives 0.604 and a weight of 155.
    k::mask_radial(out.data(), n, 10.0f, -1.0f / 32, -20.0f, 300.0f);
    for (int i = 0; i < n; ++i) {
      double dx = -20.0 + i, d = std::sqrt(dx * dx + 300.0 * 300.0);
      EXPECT_NEAR(out[size_t(i)], ramp_ref(10.0 - d / 32), 1) << i;
    }
    EXPECT_EQ(out[size_t(n)], 999);
    // Flat ends are exact.
    k::mask_linear(out.data(), n, 5.0f, 0.0f, nullptr, 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[size_t(i)], 256);
    k::mask_linear(out.data(), n, -5.0f, 0.0f, nullptr, 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[size_t(i)], 0);
  }
}

// Circle masks fill the flat parts of a row without working them out: the
// ring and both sides of it must still match the formula to the bit.
TEST_P(Kernels, CircleMasksMatchTheFormulaAcrossTheRing) {
  // Whole rows, a row starting half a pixel off, and pieces of rows wholly
  // on one side of the centre.
  const struct {
    float dx0;
    int n;
  } rows[] = {{-640.0f, 1280}, {-639.5f, 1279}, {200.0f, 333}, {-1500.0f, 400}, {-9.0f, 13}};
  const float E = 32.0f, R = 734.0f;
  for (const auto& row : rows)
    for (float t : {0.0f, 0.1f, 0.5f, 0.93f, 1.0f})
      for (float dy : {-360.0f, -200.0f, -3.0f, 0.0f, 57.0f, 359.0f})
        for (int grows = 0; grows < 2; ++grows) {
          const int n = row.n;
          std::vector<uint16_t> out(size_t(n) + 1, 999);
          // Growing, the mask is full up to t * (R + E) - E from the centre and 0 from t * (R + E)
          // on: at t 0.5 the ring lies between 351 and 383. Shrinking swaps the two sides.
          float base = grows ? t * (R + E) / E : -(R - t * (R + E)) / E, step = grows ? -1.0f / E : 1.0f / E;
          k::mask_radial(out.data(), n, base, step, row.dx0, dy);
          for (int i = 0; i < n; ++i) {
            float x = row.dx0 + float(i);
            // Worked in float, in the kernel's own terms, since the weights must be equal here and
            // not merely within 1.
            float v = std::min(std::max(base + step * std::sqrt(x * x + dy * dy), 0.0f), 1.0f);
            ASSERT_EQ(out[size_t(i)], int(v * 256.0f + 0.5f))
                << "from " << row.dx0 << " t " << t << " dy " << dy << " i " << i;
          }
          ASSERT_EQ(out[size_t(n)], 999);
        }
}

// The names end up in the test's name, so a failure tells which loops were running.
INSTANTIATE_TEST_SUITE_P(Loops, Kernels, ::testing::Values(false, true), [](const auto& info) {
  return info.param ? std::string("avx2") : std::string("sse2");
});

}  // namespace
