// The compositor's vector blending against a plain per-pixel reference, on
// both loop sets: the default (AVX2 where the CPU has it) and KIV_BLEND=sse2.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine_env.h"

namespace {

constexpr int kRows = 40;  // one foreground sprite per row, row k is k + 1 wide
constexpr int kLeft = 3;   // odd: spans start off any vector alignment
constexpr int kBgW = 120;

uint32_t background(int x, int y) {
  return 0xFF000000u | uint32_t((x * 7 + y * 3) & 255) << 16 | uint32_t((x * 13) & 255) << 8 |
         uint32_t((y * 29 + x) & 255);
}

// Runs of 8 transparent and 8 opaque pixels (the skip and copy shortcuts of
// a vector), then alphas that change from pixel to pixel.
uint32_t alpha_at(int i, int y) {
  if (i < 8) return 0;
  if (i < 16) return 255;
  return uint32_t((i * 73 + y * 11 + 5) & 255);
}

uint32_t foreground(int i, int y) {
  return alpha_at(i, y) << 24 | uint32_t((i * 31 + y) & 255) << 16 | uint32_t((255 - i * 5) & 255) << 8 |
         uint32_t((y * 17) & 255);
}

uint32_t channel(uint32_t s, uint32_t d, uint32_t a) { return (s * a + d * (255 - a) + 127) / 255; }

uint32_t reference(uint32_t fg, uint32_t bg, uint32_t colour_alpha) {
  uint32_t a = (fg >> 24) * colour_alpha;
  a = (a + 127) / 255;
  uint32_t out = 0xFF000000u;
  for (int sh = 0; sh <= 16; sh += 8) out |= channel((fg >> sh) & 255, (bg >> sh) & 255, a) << sh;
  return out;
}

KivHandle picture(int x, int y, int w, int h, uint32_t (*px)(int, int), int priority) {
  KivHandle s = KivSpriteCreate(0, w, h, priority);
  int32_t pitch = 0, rows = 0;
  uint32_t* d = KivSpriteLock(s, &pitch, &rows);
  for (int yy = 0; d && yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) d[size_t(yy) * pitch + xx] = px(xx, y + yy);
  KivSpriteUnlock(s);
  KivSpriteSetPos(s, float(x), float(y), 0);
  KivSpriteViewCtrl(s, 1);
  return s;
}

std::string read_text(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Composes the rows (colour alpha 255 on the left, 0x80 on the right) and
// returns the loop set the engine chose.
std::string compose_and_check(const char* blend) {
  std::string trace = kt::scratch() + "\\blend_trace.txt";
  DeleteFileA(trace.c_str());
  kt::set_setting("KIV_BLEND", blend);
  kt::set_setting("KIV_TRACE", trace.c_str());
  {
    kt::Engine e;
    EXPECT_TRUE(e.ok);
    picture(
        0, 0, kBgW, kRows, [](int x, int y) { return background(x, y); }, 20);
    for (int k = 0; k < kRows; ++k) {
      picture(
          kLeft, k, k + 1, 1, [](int i, int y) { return foreground(i, y); }, 10);
      KivHandle half = picture(
          kLeft + 60, k, k + 1, 1, [](int i, int y) { return foreground(i, y); }, 10);
      KivSpriteSetColor(half, 0x80FFFFFF);
    }
    kt::api()->run_frames(1);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_TRUE(kt::api()->frame(&px, &w, &h));
    int wrong = 0;
    for (int y = 0; px && y < kRows; ++y)
      for (int x = 0; x < kBgW; ++x) {
        uint32_t want = background(x, y);
        for (int side = 0; side < 2; ++side) {
          int i = x - kLeft - 60 * side;
          if (i >= 0 && i <= y) want = reference(foreground(i, y), background(x, y), side ? 0x80 : 0xFF);
        }
        uint32_t got = px[size_t(y) * w + x];
        if (got != want && ++wrong <= 5)
          ADD_FAILURE() << "KIV_BLEND=" << (blend ? blend : "") << " at " << x << "," << y << ": " << std::hex
                        << got << " instead of " << want;
      }
    EXPECT_EQ(wrong, 0);
  }
  kt::set_setting("KIV_TRACE", nullptr);
  kt::set_setting("KIV_BLEND", nullptr);
  std::string t = read_text(trace);
  if (t.find("avx2 blend") != std::string::npos) return "avx2";
  if (t.find("sse2 blend") != std::string::npos) return "sse2";
  return "?";
}

TEST(Blend, VectorLoopsMatchThePerPixelReferenceAtEveryLength) {
  EXPECT_EQ(compose_and_check("sse2"), "sse2");
  __builtin_cpu_init();
  EXPECT_EQ(compose_and_check(nullptr), __builtin_cpu_supports("avx2") ? "avx2" : "sse2");
}

}  // namespace
