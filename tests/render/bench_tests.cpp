// Composition benchmark (run by hand: --gtest_also_run_disabled_tests
// --gtest_filter=*Benchmark*). A 1280 x 720 frame of a full-screen
// background, three 600 x 700 half-transparent characters and a text window
// of 60 glyph sprites, against a plain copy of the same pixel traffic.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "render_env.h"

using namespace render_test;

namespace {

double now_ms() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}

TEST(Benchmark, DISABLED_ComposeVisualNovelFrame) {
  Sprites sp;
  std::vector<uint32_t> bg(size_t(kScreenW) * kScreenH);
  for (size_t i = 0; i < bg.size(); ++i) bg[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  sp.picture(0, 0, kScreenW, kScreenH, bg, 5000);
  // Characters: an opaque body inside a soft half-transparent margin.
  std::vector<uint32_t> ch(size_t(600) * 700);
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 600; ++x) {
      bool body = x > 100 && x < 500 && y > 50;
      ch[size_t(y) * 600 + x] = body ? 0xFFC08060u : (x % 7 ? 0x80FFFFFFu : 0);
    }
  for (int i = 0; i < 3; ++i) {
    KivHandle c = sp.picture(-60 + i * 400, 20, 600, 700, ch, 4990 - i);
    KivSpriteSetColor(c, 0x80FFFFFF);  // half transparent
  }
  // Text window and 60 glyphs of 28 x 28 with antialiased edges.
  sp.solid(40, 480, 1200, 220, 0xA0000000, 0x1303);
  std::vector<uint32_t> glyph(28 * 28);
  for (int i = 0; i < 28 * 28; ++i)
    glyph[size_t(i)] = (i % 5 ? 0xFFFFFFFFu : 0x60FFFFFFu) * ((i / 28) % 4 != 0);
  for (int i = 0; i < 60; ++i) sp.picture(60 + (i % 30) * 38, 500 + (i / 30) * 40, 28, 28, glyph, 0x1302);
  compose();
  // Best of several rounds: the machine is shared, so the minimum is the
  // figure that measures the code.
  const int rounds = 8, n = 40;
  size_t pixels = size_t(kScreenW) * kScreenH + 3 * size_t(600) * 700 + 1200 * 220 + 60 * 28 * 28;
  std::vector<uint32_t> src(pixels, 0x01020304), dst(size_t(kScreenW) * kScreenH);
  double per_frame = 1e9, copy = 1e9;
  for (int r = 0; r < rounds; ++r) {
    double t0 = now_ms();
    api()->run_frames(n);
    per_frame = std::min(per_frame, (now_ms() - t0) / n);
    // The same source bytes moved by plain copies into a frame-sized buffer.
    double c0 = now_ms();
    for (int k = 0; k < n; ++k) {
      size_t done = 0;
      while (done < pixels) {
        size_t m = std::min(dst.size(), pixels - done);
        std::memcpy(dst.data(), src.data() + done, m * 4);
        done += m;
      }
    }
    copy = std::min(copy, (now_ms() - c0) / n);
  }
  std::printf("compose %.3f ms/frame; plain copy of the same %zu pixels %.3f ms; ratio %.2f\n", per_frame,
              pixels, copy, per_frame / copy);
  RecordProperty("compose_ms", std::to_string(per_frame));
}

}  // namespace
