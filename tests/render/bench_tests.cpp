// Composition benchmarks (run by hand: --gtest_also_run_disabled_tests
// --gtest_filter=*Benchmark*). A 1280 x 720 frame of a full-screen
// background, three 600 x 700 half-transparent characters and a text window
// of 60 glyph sprites, against a plain copy of the same pixel traffic; then
// the same frame with the characters at fractional positions, one of them
// scaled and one rotated, and with a layer crossfade under a pattern mask,
// and the slower draws one at a time. They print figures and check nothing
// about speed.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "movie_writer.h"
#include "render_env.h"

using namespace render_test;

namespace {

double now_ms() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}

std::vector<uint32_t> background(uint32_t seed) {
  std::vector<uint32_t> bg(size_t(kScreenW) * kScreenH);
  for (size_t i = 0; i < bg.size(); ++i) bg[i] = 0xFF000000u | uint32_t((i + seed) * 2654435761u >> 8);
  return bg;
}

// Characters: an opaque body inside a soft half-transparent margin.
std::vector<uint32_t> character() {
  std::vector<uint32_t> ch(size_t(600) * 700);
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 600; ++x) {
      bool body = x > 100 && x < 500 && y > 50;
      ch[size_t(y) * 600 + x] = body ? 0xFFC08060u : (x % 7 ? 0x80FFFFFFu : 0);
    }
  return ch;
}

struct Scene {
  bool fractional = false, scaled = false, rotated = false, crossfade = false;
  uint32_t mode = 1;    // the characters' render mode
  uint32_t filter = 0;  // a filter on the characters, 0 = none
  uint32_t tint = 0x80FFFFFF;
};

struct Result {
  double frame_ms, copy_ms;          // best of the rounds
  double frame_median, copy_median;  // and their medians
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Best and median of several rounds: the machine is shared, so the minimum
// is the figure that measures the code, the median what a busy host gives.
Result measure(size_t pixels, int rounds = 9, int n = 40) {
  compose();
  std::vector<uint32_t> src(pixels, 0x01020304), dst(size_t(kScreenW) * kScreenH);
  std::vector<double> frames, copies;
  for (int r = 0; r < rounds; ++r) {
    double t0 = now_ms();
    api()->run_frames(uint32_t(n));
    frames.push_back((now_ms() - t0) / n);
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
    copies.push_back((now_ms() - c0) / n);
  }
  return {*std::min_element(frames.begin(), frames.end()), *std::min_element(copies.begin(), copies.end()),
          median(frames), median(copies)};
}

void report(const char* name, size_t pixels, const Result& r) {
  std::printf(
      "%-44s %.3f ms/frame (median %.3f); plain copy of the same %zu pixels %.3f ms (median %.3f); "
      "ratio %.2f\n",
      name, r.frame_ms, r.frame_median, pixels, r.copy_ms, r.copy_median, r.frame_ms / r.copy_ms);
}

// Builds the visual-novel frame; returns the source pixels drawn. A
// crossfade's handle goes to *trans (release it: it owns the old layer).
size_t build(Sprites& sp, const Scene& s, KivHandle* trans = nullptr) {
  sp.picture(0, 0, kScreenW, kScreenH, background(0), 5000);
  size_t pixels = size_t(kScreenW) * kScreenH;
  if (s.crossfade) {
    // The old background fades out under a circle mask, half way through
    // a transition so long that it stays half way.
    KivHandle old = KivSpriteCreate(0, kScreenW, kScreenH, 5000);
    int32_t pitch, rows;
    uint32_t* d = KivSpriteLock(old, &pitch, &rows);
    std::vector<uint32_t> bg = background(77);
    for (int y = 0; y < kScreenH; ++y)
      std::memcpy(d + size_t(y) * pitch, bg.data() + size_t(y) * kScreenW, kScreenW * 4);
    KivSpriteUnlock(old);
    KivSpriteViewCtrl(old, 1);
    KivHandle nw = sp.picture(0, 0, kScreenW, kScreenH, background(5), 4999);
    KivHandle t = KivSpriteCreateTransitionHandle();
    KivSpriteSetTransition(0, nw, old, 0x405, KivtimeGetTime() - 500000, 1000000, t);
    if (trans) *trans = t;
    pixels += 2 * size_t(kScreenW) * kScreenH;
  }
  std::vector<uint32_t> ch = character();
  for (int i = 0; i < 3; ++i) {
    KivHandle c = sp.picture(-60 + i * 400, 20, 600, 700, ch, 4990 - i);
    KivSpriteSetColor(c, s.tint);
    if (s.fractional) KivSpriteSetPos(c, -60.5f + float(i) * 400.25f, 20.5f, 0.0f);
    if (s.scaled && i == 1) KivSpriteSetScale(c, 1.1f);
    if (s.rotated && i == 2) KivSpriteSetRotateEx(c, 0, 0, 7);
    KivSpriteSetRenderMode(c, s.mode);
    if (s.filter) KivSpriteSetOption(c, s.filter);
  }
  pixels += 3 * size_t(600) * 700;
  // Text window and 60 glyphs of 28 x 28 with antialiased edges.
  sp.solid(40, 480, 1200, 220, 0xA0000000, 0x1303);
  std::vector<uint32_t> glyph(28 * 28);
  for (int i = 0; i < 28 * 28; ++i)
    glyph[size_t(i)] = (i % 5 ? 0xFFFFFFFFu : 0x60FFFFFFu) * ((i / 28) % 4 != 0);
  for (int i = 0; i < 60; ++i) sp.picture(60 + (i % 30) * 38, 500 + (i / 30) * 40, 28, 28, glyph, 0x1302);
  pixels += 1200 * 220 + 60 * 28 * 28;
  return pixels;
}

void threads(const char* n) {
  SetEnvironmentVariableA("KIV_COMPOSE_THREADS", n);
  api()->reload_settings();
}

// Each scene twice: drawn by the main thread alone, then shared out.
void run_scene(const char* name, const Scene& s) {
  Sprites sp;
  KivHandle trans = 0;
  size_t pixels = build(sp, s, &trans);
  threads("1");
  Result one = measure(pixels);
  threads(nullptr);
  Result all = measure(pixels);
  std::printf(
      "%-44s one thread %6.3f ms/frame (median %6.3f), shared out %6.3f (median %6.3f); plain copy of "
      "the same %zu pixels %.3f ms (median %.3f); ratios %.2f, %.2f\n",
      name, one.frame_ms, one.frame_median, all.frame_ms, all.frame_median, pixels, one.copy_ms,
      one.copy_median, one.frame_ms / one.copy_ms, all.frame_ms / one.copy_ms);
  KivSpriteReleaseTransitionHandle(trans);
}

TEST(Benchmark, DISABLED_ComposeVisualNovelFrame) {
  Sprites sp;
  size_t pixels = build(sp, Scene{});
  Result r = measure(pixels);
  report("compose", pixels, r);
  RecordProperty("compose_ms", std::to_string(r.frame_ms));
}

TEST(Benchmark, DISABLED_ComposeTransformedFrames) {
  Result e = measure(0);
  std::printf("%-44s %6.3f ms/frame (median %6.3f)\n", "an empty frame (the loop's own cost)", e.frame_ms,
              e.frame_median);
  Scene s;
  run_scene("untransformed", s);
  s.fractional = true;
  run_scene("characters at fractional positions", s);
  s.scaled = true;
  run_scene("... one of them scaled", s);
  s.scaled = false;
  s.rotated = true;
  run_scene("... one of them rotated", s);
  s.scaled = true;
  run_scene("... one scaled, one rotated", s);
  s.crossfade = true;
  run_scene("... and a circle-masked layer crossfade", s);
  Scene c;
  c.crossfade = true;
  run_scene("the crossfade alone", c);
}

TEST(Benchmark, DISABLED_ComposeShadingAndModes) {
  for (uint32_t mode : {2u, 3u, 4u, 5u}) {
    Scene s;
    s.mode = mode;
    char name[64];
    std::snprintf(name, sizeof name, "render mode %u", mode);
    run_scene(name, s);
  }
  Scene t;
  t.tint = 0x80FF8040;
  run_scene("tinted characters", t);
  Scene f;
  f.filter = 0x305;
  run_scene("blue-filtered characters", f);
  Scene g;
  g.filter = 1;
  g.fractional = true;
  run_scene("grey characters at fractional positions", g);
}

TEST(Benchmark, DISABLED_CopyResampleAndMovieOverlay) {
  Sprites sp;
  KivHandle src = sp.picture(0, 0, kScreenW, kScreenH, background(3), 5000);
  int32_t sr[4] = {0, 0, kScreenW, kScreenH}, dr[4] = {0, 0, 1000, 600};
  KivSpriteCopy(0, src, sr, dr, 10);  // warm
  double best = 1e9;
  for (int r = 0; r < 5; ++r) {
    double t0 = now_ms();
    KivHandle c = KivSpriteCopy(0, src, sr, dr, 10);
    best = std::min(best, now_ms() - t0);
    KivSpriteRelease(0, c);
  }
  std::printf("%-44s %.3f ms for 1280x720 -> 1000x600\n", "KivSpriteCopy resampling", best);
  // A 640 x 360 movie shown at twice its size over the frame.
  kestrav::fixtures::Movie m = kestrav::fixtures::counting_movie(640, 360, 3, 1);
  std::string path = write_scratch("bench.mpg", kestrav::fixtures::movie_encode(m));
  ASSERT_EQ(KivVideoPlay(path.c_str(), 0), 1);
  Result r = measure(size_t(kScreenW) * kScreenH, 5, 20);
  report("full-screen movie (640x360 shown 1280x720)", size_t(kScreenW) * kScreenH, r);
  api()->clock_advance(10000);
  api()->run_frames(1);
}

}  // namespace
