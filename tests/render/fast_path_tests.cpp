// The compositor's bilinear paths (a move by a fraction, a scale, a turn,
// a mirror) and its per-pixel transition masks, against a plain reference
// worked out here in doubles: the frame agrees within rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "render_env.h"

using namespace render_test;

namespace {

constexpr int kW = 24, kH = 16;

// Straight pixels with alpha that varies, a clear corner and an opaque band.
std::vector<uint32_t> varied() {
  std::vector<uint32_t> px(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint32_t a = x < 4 && y < 4 ? 0 : y >= 6 && y < 9 ? 255 : uint32_t((x * 37 + y * 91) % 256);
      px[size_t(y) * kW + x] =
          a << 24 | uint32_t(x * 10) << 16 | uint32_t(y * 15) << 8 | uint32_t((x * y) % 256);
    }
  return px;
}

struct Pose {
  const char* name;
  double x, y, scale, ry, rz;
};

// What a pixel centre (X + 0.5, Y + 0.5) of the screen shows over black.
bool reference(const std::vector<uint32_t>& px, const Pose& p, int X, int Y, uint32_t* out) {
  const double pi = 3.14159265358979323846;
  double x0 = double(float(p.x)), y0 = double(float(p.y));  // as the sprite holds them
  double pxv = x0 + kW * 0.5, pyv = y0 + kH * 0.5;          // pivot: the centre
  double sx = p.scale * std::cos(p.ry * pi / 180), sy = p.scale;
  double c = std::cos(p.rz * pi / 180), s = std::sin(p.rz * pi / 180);
  if (std::fmod(p.rz, 90.0) == 0) c = std::round(c), s = std::round(s);
  double dx = X + 0.5 - pxv, dy = Y + 0.5 - pyv;
  double lx = (dx * c + dy * s) / sx + pxv - x0, ly = (-dx * s + dy * c) / sy + pyv - y0;
  if (!(lx >= 0 && ly >= 0 && lx < kW && ly < kH)) return false;
  double fu = lx - 0.5, fv = ly - 0.5;
  int iu = int(std::floor(fu)), iv = int(std::floor(fv));
  double wu = fu - iu, wv = fv - iv;
  double acc[4] = {};
  for (int k = 0; k < 4; ++k) {
    int u = std::clamp(iu + (k & 1), 0, kW - 1), v = std::clamp(iv + (k >> 1), 0, kH - 1);
    uint32_t q = px[size_t(v) * kW + u];
    double w = ((k & 1) ? wu : 1 - wu) * ((k >> 1) ? wv : 1 - wv), a = (q >> 24) / 255.0;
    acc[3] += w * a;
    for (int ch = 0; ch < 3; ++ch) acc[ch] += w * a * ((q >> (8 * ch)) & 255);
  }
  uint32_t o = 0xFF000000u;
  for (int ch = 0; ch < 3; ++ch) o |= uint32_t(std::lround(acc[ch])) << (8 * ch);  // over black
  *out = o;
  return true;
}

TEST(FastPaths, BilinearDrawsMatchAPlainReference) {
  const Pose poses[] = {
      {"a move by fractions", 100.37, 200.6, 1.0, 0, 0},
      {"a quarter pixel", 300.25, 50.0, 1.0, 0, 0},
      {"scaled up", 500.5, 300.2, 1.7, 0, 0},
      {"scaled down", 700.1, 100.9, 0.45, 0, 0},
      {"turned", 900.4, 400.3, 1.0, 0, 33},
      {"turned and scaled", 200.0, 500.0, 2.2, 0, -71},
      {"mirrored", 1000.5, 600.5, 1.3, 180, 0},
      {"half a turn", 400.0, 620.0, 1.0, 0, 180},
  };
  std::vector<uint32_t> px = varied();
  for (const Pose& p : poses) {
    Sprites sp;
    KivHandle s = sp.picture(0, 0, kW, kH, px, 10);
    KivSpriteSetPos(s, float(p.x), float(p.y), 0);
    KivSpriteSetScale(s, float(p.scale));
    KivSpriteSetRotateEx(s, 0, int(p.ry), int(p.rz));
    auto f = compose();
    int drawn = 0, worst = 0;
    for (int Y = int(p.y) - 40; Y < int(p.y) + 60; ++Y)
      for (int X = int(p.x) - 40; X < int(p.x) + 70; ++X) {
        if (X < 0 || Y < 0 || X >= kScreenW || Y >= kScreenH) continue;
        uint32_t want, got = at(f, X, Y);
        if (!reference(px, p, X, Y, &want)) {
          // Outside: black, but a pixel on the very edge may go either way.
          if (got != 0xFF000000u) {
            uint32_t dummy;
            bool beside = false;
            for (int d = -1; d <= 1 && !beside; ++d)
              for (int e = -1; e <= 1 && !beside; ++e) beside = reference(px, p, X + d, Y + e, &dummy);
            EXPECT_TRUE(beside) << p.name << " drew outside at " << X << "," << Y;
          }
          continue;
        }
        ++drawn;
        // A pixel whose centre lies on the edge may be left out.
        bool edge = false;
        uint32_t dummy;
        for (int d = -1; d <= 1; ++d)
          for (int e = -1; e <= 1; ++e) edge = edge || !reference(px, p, X + d, Y + e, &dummy);
        if (edge && got == 0xFF000000u) continue;
        for (int ch = 0; ch < 3; ++ch)
          worst = std::max(worst, std::abs(int((got >> (8 * ch)) & 255) - int((want >> (8 * ch)) & 255)));
      }
    EXPECT_GT(drawn, int(kW * kH * p.scale * p.scale * 0.8)) << p.name;
    EXPECT_LE(worst, 3) << p.name;
  }
}

// The largest channel error against the reference over the pixels well
// inside the sprite; -1 when none is drawn.
int worst_inside(const std::vector<uint32_t>& f, const std::vector<uint32_t>& px, const Pose& p) {
  int worst = -1;
  for (int Y = int(p.y) - 40; Y < int(p.y) + 60; ++Y)
    for (int X = int(p.x) - 40; X < int(p.x) + 70; ++X) {
      uint32_t want, dummy;
      bool inside = X >= 0 && Y >= 0 && X < kScreenW && Y < kScreenH;
      for (int d = -1; d <= 1 && inside; ++d)
        for (int e = -1; e <= 1 && inside; ++e) inside = reference(px, p, X + d, Y + e, &dummy);
      if (!inside || !reference(px, p, X, Y, &want)) continue;
      uint32_t got = at(f, X, Y);
      worst = std::max(worst, 0);
      for (int ch = 0; ch < 3; ++ch)
        worst = std::max(worst, std::abs(int((got >> (8 * ch)) & 255) - int((want >> (8 * ch)) & 255)));
    }
  return worst;
}

// A bilinear sprite that stays put keeps its rows from frame to frame:
// later frames match the first to the bit, and new pixels or a new place
// show at once.
TEST(FastPaths, ABilinearSpriteThatStaysPutFollowsItsPixelsAndItsPlace) {
  const Pose poses[] = {
      {"a move by fractions", 100.37, 200.6, 1.0, 0, 0},
      {"scaled", 500.5, 300.2, 1.7, 0, 0},
      {"turned", 900.4, 400.3, 1.0, 0, 33},
  };
  std::vector<uint32_t> px = varied(), other = varied();
  for (uint32_t& q : other) q ^= 0x00FFFF00u;
  for (const Pose& p : poses) {
    Sprites sp;
    KivHandle s = sp.picture(0, 0, kW, kH, px, 10);
    KivSpriteSetPos(s, float(p.x), float(p.y), 0);
    KivSpriteSetScale(s, float(p.scale));
    KivSpriteSetRotateEx(s, 0, int(p.ry), int(p.rz));
    auto first = compose();
    ASSERT_EQ(compose(), first) << p.name;
    ASSERT_EQ(compose(), first) << p.name;
    // New pixels, written through a lock.
    int32_t pitch = 0, rows = 0;
    uint32_t* d = KivSpriteLock(s, &pitch, &rows);
    ASSERT_NE(d, nullptr);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) d[size_t(y) * size_t(pitch) + size_t(x)] = other[size_t(y) * kW + x];
    KivSpriteUnlock(s);
    for (int k = 0; k < 3; ++k) {
      int worst = worst_inside(compose(), other, p);
      EXPECT_GE(worst, 0) << p.name;
      EXPECT_LE(worst, 3) << p.name << ", frame " << k << " after new pixels";
    }
    // A new place, a fraction away.
    Pose q = p;
    q.x += 3.25;
    q.y -= 1.5;
    KivSpriteSetPos(s, float(q.x), float(q.y), 0);
    for (int k = 0; k < 3; ++k) {
      int worst = worst_inside(compose(), other, q);
      EXPECT_GE(worst, 0) << p.name;
      EXPECT_LE(worst, 3) << p.name << ", frame " << k << " after the move";
    }
  }
}

// The masks of transition_mask's modes, written out again.
uint32_t hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}
double ramp(double v) { return v <= 0 ? 0 : v >= 1 ? 1 : v; }
double mask(uint32_t mode, int x, int y, double t) {
  const double E = 32, W = kScreenW, H = kScreenH, R = std::sqrt(W * W + H * H) / 2;
  switch (mode) {
    case 1: return ramp((t * (W + E) - x) / E);
    case 3: return ramp((t * (W + E) - (W - 1 - x)) / E);
    case 2: return ramp((t * (H + E) - y) / E);
    case 0x105: return ramp(t * 33 - y % 32);
    case 0x205: return ramp(t * 33 - x % 32);
    case 0x305: return ramp(((x / 64 + y / 64) & 1) ? t * 2 - 1 : t * 2);
    case 0x405: return ramp((std::hypot(x - W / 2, y - H / 2) - (R - t * (R + E))) / E);
    case 0x505: return ramp((t * (R + E) - std::hypot(x - W / 2, y - H / 2)) / E);
    case 0x605: return ramp((t * (W + H + E) - (x + y)) / E);
    case 0x705:
      return ramp(
          (t * 1.25 - (hash32(uint32_t(x / 16) * 7919u + uint32_t(y / 16) * 104729u) & 1023) / 1024.0) * 4);
    default:
      return ramp((t * 1.125 - (hash32(uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u) & 1023) / 1024.0) *
                  8);
  }
}

TEST(FastPaths, PatternMasksWeighBothSidesOfALayerTransition) {
  const uint32_t modes[] = {1, 2, 3, 0x105, 0x205, 0x305, 0x405, 0x505, 0x605, 0x705, 0x805};
  for (uint32_t mode : modes) {
    Sprites sp;
    KivHandle nw = sp.solid(0, 0, kScreenW, kScreenH, 0xFFFFFFFF, 10);
    KivHandle old = KivSpriteCreate(0, kScreenW, kScreenH, 11);
    KivSpritePaint(old, nullptr, 0xFF0000FF);
    KivSpriteViewCtrl(old, 1);
    KivHandle t = KivSpriteCreateTransitionHandle();
    uint32_t t0 = KivtimeGetTime() + 16;
    ASSERT_TRUE(KivSpriteSetTransition(0, nw, old, mode, t0 - 1000, 3000, t));  // 1000 ms in when drawn
    auto f = compose();
    double tt = (KivtimeGetTime() - (t0 - 1000)) / 3000.0;
    int worst = 0;
    std::srand(int(mode));
    for (int k = 0; k < 4000; ++k) {
      int x = std::rand() % kScreenW, y = std::rand() % kScreenH;
      double m = mask(mode, x, y, tt);
      // The old (blue) under the new (white): red shows the new's weight.
      uint32_t got = at(f, x, y);
      int red = int((got >> 16) & 255), want = int(std::lround(255 * m));
      worst = std::max(worst, std::abs(red - want));
    }
    EXPECT_LE(worst, 2) << std::hex << "mode " << mode;
    KivSpriteReleaseTransitionHandle(t);
  }
}

// Under a crossfade of two opaque pictures the frame below shows only in
// the mask's ring, and only there is it drawn: an opaque picture below
// must give the frame that the same picture gives when it is not quite
// opaque (one pixel where a side hides it), which is drawn in full.
TEST(FastPaths, ACrossfadeOverAPictureShowsItOnlyInTheRing) {
  std::vector<uint32_t> below(size_t(kScreenW) * kScreenH);
  for (size_t i = 0; i < below.size(); ++i) below[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  std::vector<uint32_t> frames[2];
  for (int pass = 0; pass < 2; ++pass) {
    if (pass) below[0] = 0xFE123456;  // the corner, where a side's weight is full
    Sprites sp;
    sp.picture(0, 0, kScreenW, kScreenH, below, 20);
    KivHandle old = KivSpriteCreate(0, kScreenW, kScreenH, 20);
    KivSpritePaint(old, nullptr, 0xFF2040C0);
    KivSpriteViewCtrl(old, 1);
    KivHandle nw = sp.solid(0, 0, kScreenW, kScreenH, 0xFFE0C020, 19);
    KivHandle t = KivSpriteCreateTransitionHandle();
    ASSERT_TRUE(KivSpriteSetTransition(0, nw, old, 0x405, KivtimeGetTime() - 500000, 1000000, t));
    frames[pass] = compose();
    KivSpriteReleaseTransitionHandle(t);
  }
  // The ring is there (pixels that are neither side) and the frames agree.
  int ring = 0;
  for (uint32_t px : frames[0]) ring += px != 0xFF2040C0u && px != 0xFFE0C020u;
  EXPECT_GT(ring, 1000);
  ASSERT_EQ(frames[0].size(), frames[1].size());
  for (size_t i = 0; i < frames[0].size(); ++i)
    ASSERT_EQ(frames[0][i], frames[1][i]) << "at " << i % kScreenW << ", " << i / kScreenW;
}

}  // namespace
