// Movies: a full-screen movie runs for its frames' time on the engine
// clock, in front of everything and letterboxed, skips on a click when it
// may; movie sprites step through passes and loop points and keep their
// last frame; damaged and foreign files give 0.
#include <gtest/gtest.h>

#include "movie_writer.h"
#include "render_env.h"
#include "sound_writer.h"

using namespace render_test;
using namespace kestrav::fixtures;

namespace {

uint32_t colour_of(uint32_t frame) { return 0xFF000000u | (frame * 0x010203u & 0xFFFFFF); }

KivTestMovie msq(KivHandle s) {
  KivTestMovie q{};
  EXPECT_TRUE(api()->gfx_query(KIV_Q_MOVIE, s, &q, sizeof q));
  return q;
}

void frame_with_push(uint32_t push) {
  KivInputFrame f{push, 0, 0, 0, KIV_INPUT_HOLD, 0, 0, -1};
  api()->feed(api()->frame_number(), &f);
  api()->run_frames(1);
}

class Movies : public ::testing::Test {
 protected:
  void SetUp() override { api(); }
  void TearDown() override {
    api()->run_frames(200);  // any movie ends
    api()->feed_clear();
  }
};

TEST_F(Movies, ThirtyFramesAtThirtyFpsPlayForOneSecond) {
  Movie m = counting_movie(64, 36, 30);  // 20 times smaller than the screen
  m.lz4 = true;
  m.audio = wav_ramp16(8000, 1, 2000);  // longer than the pictures
  std::string path = write_scratch("op.wmv", movie_encode(m));
  Sprites sp;
  sp.solid(0, 0, kScreenW, kScreenH, 0xFF00FF00, 10);  // under the movie
  uint32_t t0 = KivtimeGetTime();
  ASSERT_EQ(KivVideoPlay(path.c_str(), 0), 1);
  EXPECT_EQ(IsMovie(), 1);
  KivTestVideo v{};
  ASSERT_TRUE(api()->gfx_query(KIV_Q_VIDEO, 0, &v, sizeof v));
  EXPECT_EQ(v.duration_ms, 1000u);
  ASSERT_NE(v.audio, 0u);
  EXPECT_EQ(KivSoundGetState(v.audio), 1);
  api()->run_frames(1);  // 16 ms: frame 0, over the whole screen
  EXPECT_EQ(frame_pixel(0, 0), colour_of(0));
  api()->run_frames(1);
  auto f = compose();  // 48 ms: frame 1
  EXPECT_EQ(at(f, 639, 359), colour_of(1));
  EXPECT_EQ(at(f, 1279, 719), colour_of(1));
  api()->clock_set(t0 + 500 - 16);
  EXPECT_EQ(frame_pixel(100, 100), colour_of(15));
  api()->clock_set(t0 + 999);
  EXPECT_EQ(IsMovie(), 1);
  api()->clock_set(t0 + 1000);
  EXPECT_EQ(IsMovie(), 0);
  EXPECT_EQ(frame_pixel(100, 100), 0xFF00FF00u);  // the movie is gone
  EXPECT_FALSE(api()->gfx_query(KIV_Q_VIDEO, 0, &v, sizeof v));
  EXPECT_EQ(KivSoundGetState(v.audio), 0);  // and its sound with it
}

TEST_F(Movies, ASkippableMovieEndsOnADecideKeyOrAClick) {
  Movie m = counting_movie(16, 16, 300);
  std::string path = write_scratch("skip.mpg", movie_encode(m));
  for (uint32_t key : {0x800000u, 0x2u, 0x4u, 0x1u}) {
    ASSERT_EQ(KivVideoPlay(path.c_str(), 1), 1);
    frame_with_push(0x8);  // not a skip key
    EXPECT_EQ(IsMovie(), 1) << key;
    frame_with_push(key);
    EXPECT_EQ(IsMovie(), 0) << key;
  }
  ASSERT_EQ(KivVideoPlay(path.c_str(), 0), 1);  // not skippable
  frame_with_push(0x800000);
  EXPECT_EQ(IsMovie(), 1);
  // A new movie replaces the running one.
  Movie other = counting_movie(8, 8, 3);
  std::string p2 = write_scratch("other.mpg", movie_encode(other));
  ASSERT_EQ(KivVideoPlay(p2.c_str(), 0), 1);
  KivTestVideo v{};
  ASSERT_TRUE(api()->gfx_query(KIV_Q_VIDEO, 0, &v, sizeof v));
  EXPECT_EQ(v.frames, 3u);
}

TEST_F(Movies, MissingDamagedAndForeignFilesGiveZero) {
  Movie m = counting_movie(8, 8, 4);
  std::vector<uint8_t> good = movie_encode(m);
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  std::string bmp = write_scratch("picture.mpg", {'B', 'M', 0, 0, 0, 0});
  std::string cut_path = write_scratch("cut.mpg", cut);
  uint32_t seq = api()->log_last_seq();
  EXPECT_EQ(KivVideoPlay((scratch_dir() + "\\missing.wmv").c_str(), 1), 0);
  EXPECT_EQ(KivMSpriteLoad(0, (scratch_dir() + "\\missing.mpg").c_str(), 10), 0u);
  EXPECT_EQ(KivMSpriteInfoCreate((scratch_dir() + "\\missing.mpg").c_str(), 0, 0, 10), 0u);
  EXPECT_EQ(KivVideoPlay(nullptr, 1), 0);
  EXPECT_EQ(api()->log_last_seq(), seq);  // misses are quiet
  EXPECT_EQ(IsMovie(), 0);
  for (const std::string& p : {bmp, cut_path}) {
    seq = api()->log_last_seq();
    EXPECT_EQ(KivVideoPlay(p.c_str(), 1), 0) << p;
    EXPECT_EQ(KivMSpriteLoad(0, p.c_str(), 10), 0u) << p;
    EXPECT_NE(api()->log_find(seq, "movie "), 0u) << p;
  }
  EXPECT_EQ(IsMovie(), 0);
}

TEST_F(Movies, MovieSpritesPlayPassesBetweenTheirLoopPoints) {
  std::string path =
      write_scratch("loop.mpg", movie_encode(counting_movie(10, 10, 20, 50)));  // 20 ms a frame
  Sprites sp;
  KivHandle s = sp.add(KivMSpriteLoad(0, path.c_str(), 5));
  ASSERT_NE(s, 0u);
  EXPECT_EQ(KivMSpriteCheck(s), 1);
  SpriteInfo info;
  ASSERT_TRUE(KivSpriteGetInfo(s, &info));
  EXPECT_EQ(info.flags & (KIV_SPRITEINFO_VISIBLE | KIV_SPRITEINFO_MOVIE), uint32_t(KIV_SPRITEINFO_MOVIE));
  EXPECT_EQ(info.surface_w, 10u);
  EXPECT_EQ(KivMSpriteGetState(s), 4u);  // not started
  KivSpriteSetPos(s, 50, 50, 0);
  KivSpriteViewCtrl(s, 1);
  EXPECT_EQ(frame_pixel(55, 55), colour_of(0));
  KivMSpriteSetLoopPoint(s, 10, 14);
  uint32_t t0 = KivtimeGetTime();
  KivMSpritePlay(s, 1);  // a first pass 0..14, then one more over 10..14
  EXPECT_EQ(KivMSpriteGetState(s), 1u);
  struct Case {
    uint32_t at;
    uint32_t frame, pass, state;
  } cases[] = {{0, 0, 0, 1},    {299, 14, 0, 1}, {300, 10, 1, 1},
               {399, 14, 1, 1}, {400, 14, 1, 4}, {5000, 14, 1, 4}};
  for (const Case& c : cases) {
    api()->clock_set(t0 + c.at);
    KivTestMovie q = msq(s);
    EXPECT_EQ(q.frame, c.frame) << c.at;
    EXPECT_EQ(KivMSpriteGetState(s), c.state) << c.at;
    if (c.state == 1) {
      EXPECT_EQ(q.pass, c.pass) << c.at;
    }
  }
  EXPECT_EQ(frame_pixel(55, 55), colour_of(14));  // the last frame stays
  // Endless, then told to run out after the current pass.
  KivMSpriteSetLoopPoint(s, 0, 0);  // the whole movie
  t0 = KivtimeGetTime();
  KivMSpritePlay(s, 0xFFFFFFFFu);
  api()->clock_set(t0 + 400 * 50 + 30);
  EXPECT_EQ(KivMSpriteGetState(s), 1u);
  EXPECT_EQ(msq(s).frame, 1u);
  KivMSpriteSetLoop(s, 0);
  api()->clock_set(t0 + 400 * 51 - 1);
  EXPECT_EQ(KivMSpriteGetState(s), 1u);
  api()->clock_set(t0 + 400 * 51);
  EXPECT_EQ(KivMSpriteGetState(s), 4u);
  // Lock freezes the frame and the movie time; stop holds the frame.
  t0 = KivtimeGetTime();
  KivMSpritePlay(s, 0);
  api()->clock_set(t0 + 100);
  KivMSpriteLock(s);
  EXPECT_EQ(KivMSpriteGetState(s), 3u);
  api()->clock_set(t0 + 300);
  EXPECT_EQ(msq(s).frame, 5u);
  KivMSpriteUnlock(s);
  api()->clock_set(t0 + 340);
  EXPECT_EQ(msq(s).frame, 7u);
  KivMSpriteStop(s);
  api()->clock_set(t0 + 900);
  EXPECT_EQ(KivMSpriteGetState(s), 4u);
  EXPECT_EQ(frame_pixel(55, 55), colour_of(7));
}

TEST_F(Movies, PixelLessMovieSpritesAndReleasesAndBadHandles) {
  std::string path = write_scratch("info.mpg", movie_encode(counting_movie(12, 7, 3)));
  KivHandle p = KivMSpriteInfoCreate(path.c_str(), 0, 0, 9);
  ASSERT_NE(p, 0u);
  SpriteInfo info;
  ASSERT_TRUE(KivSpriteGetInfo(p, &info));
  EXPECT_EQ(info.surface_w, 12u);
  EXPECT_EQ(info.surface_h, 7u);
  EXPECT_TRUE(info.flags & KIV_SPRITEINFO_PIXELLESS);
  EXPECT_EQ(KivMSpriteCheck(p), 1);
  KivMSpritePlay(p, 0);
  EXPECT_EQ(KivMSpriteGetState(p), 1u);
  KivSpriteRelease(0, p);
  EXPECT_EQ(KivMSpriteCheck(p), 0);
  // A released movie sprite lets go of its file by the next frame.
  KivHandle s = KivMSpriteLoad(0, path.c_str(), 9);
  ASSERT_NE(s, 0u);
  KivSpriteRelease(0, s);
  api()->run_frames(1);
  EXPECT_TRUE(DeleteFileA(path.c_str())) << GetLastError();
  Sprites sp;
  KivHandle plain = sp.solid(0, 0, 2, 2, 0xFFFFFFFF, 1);
  for (KivHandle h : {0u, s, plain, 0xDEADBEEFu}) {
    EXPECT_EQ(KivMSpriteCheck(h), 0);
    EXPECT_EQ(KivMSpriteGetState(h), 4u);
    KivMSpritePlay(h, 1);
    KivMSpriteStop(h);
    KivMSpriteLock(h);
    KivMSpriteUnlock(h);
    KivMSpriteSetLoop(h, 3);
    KivMSpriteSetLoopPoint(h, 1, 2);
  }
  EXPECT_EQ(frame_pixel(0, 0), 0xFFFFFFFFu);
}

}  // namespace
