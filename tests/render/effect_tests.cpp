// Layer transitions, the screen transition, raster fx, cell animations and
// thumbnails, all on the virtual clock (16 ms a frame).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render_env.h"
#include "vzt_writer.h"

using namespace render_test;

namespace {

constexpr uint32_t kStep = 16;

// Each compose() moves the virtual clock on by one kStep, so a count of frames is also a length of
// time.
void frames(int n) {
  for (int i = 0; i < n; ++i) compose();
}

TEST(Transition, CrossfadeIsHalfWayAtHalfItsTime) {
  Sprites sp;
  // The two sides stand apart, at x = 40 and x = 0, so the weight of each can be read on its own
  // over black.
  KivHandle nw = sp.solid(40, 0, 8, 8, 0xFFFF0000, 10);
  KivHandle old = KivSpriteCreate(0, 8, 8, 10);  // the engine takes it over
  KivSpritePaint(old, nullptr, 0xFF0000FF);
  KivSpriteViewCtrl(old, 1);
  KivHandle t = KivSpriteCreateTransitionHandle();
  ASSERT_NE(t, 0u);
  EXPECT_EQ(KivSpriteGetTransitionState(t), 0);
  compose();
  uint32_t t0 = KivtimeGetTime();
  // Started at the time of the frame just composed, the transition is at 4 * 16 = 64 ms of 128
  // after four more frames, which gives both sides a weight of 128.
  ASSERT_TRUE(KivSpriteSetTransition(0, nw, old, 0, t0, 8 * kStep, t));
  EXPECT_EQ(KivSpriteGetTransitionState(t), 1);
  frames(3);
  auto f = compose();  // t0 + 64 ms: half of 128
  ASSERT_EQ(KivtimeGetTime() - t0, 4 * kStep);
  EXPECT_EQ(at(f, 41, 1), over_px(0xFFFF0000, 0xFF000000, 128));
  EXPECT_EQ(at(f, 1, 1), over_px(0xFF0000FF, 0xFF000000, 128));
  KivTestTransition q;
  ASSERT_TRUE(api()->gfx_query(KIV_Q_TRANSITION, t, &q, sizeof q));
  EXPECT_EQ(q.old_sprite, old);
  // Four more frames bring the clock to t0 + 128 ms, the exact end, and the state changes from
  // running (1) to finished (2).
  frames(4);
  EXPECT_EQ(KivSpriteGetTransitionState(t), 2);
  f = compose();
  EXPECT_EQ(at(f, 41, 1), 0xFFFF0000u);
  EXPECT_EQ(at(f, 1, 1), 0xFF000000u) << "the old sprite is hidden once finished";
  EXPECT_EQ(KivSpriteGetTransitionState(t), 2);
  uint32_t live = api()->live_handles(KIV_HT_SPRITE);
  EXPECT_EQ(KivSpriteCancelTransition(t), 1);
  EXPECT_EQ(api()->live_handles(KIV_HT_SPRITE), live - 1) << "cancel releases the old sprite";
  SpriteInfo info;
  // The old sprite's handle is dead after the cancel, so the query fails; a second cancel finds
  // nothing to do and returns 0.
  EXPECT_EQ(KivSpriteGetInfo(old, &info), 0);
  EXPECT_EQ(KivSpriteGetTransitionState(t), 0);
  EXPECT_EQ(KivSpriteCancelTransition(t), 0);
  KivSpriteReleaseTransitionHandle(t);
  EXPECT_EQ(KivSpriteGetTransitionState(t), 0);
  EXPECT_EQ(KivSpriteCancelTransition(0), 0);
  KivSpriteReleaseTransitionHandle(0);
}

// Half way through a layer transition over a green screen, one pixel of the
// middle of the screen: the two sides mix evenly when the new one is drawn
// right after the old one, and as two sprites otherwise.
TEST(Transition, SidesDrawnTogetherMixEvenlyOverWhatLiesBelow) {
  // Two opaque sides mix to their plain average: (0x20 + 0xC0) / 2 = 0x70. With a half-transparent
  // new side, red gets a quarter (64), blue a half (128), and the green below shows through the
  // last quarter. Drawn as two sprites instead, the old side leaves blue 128 and green 127, and
  // the new one then halves both.
  struct Case {
    const char* what;
    uint32_t old_colour, new_colour;  // 0: no such side
    uint32_t mode;
    bool between;  // a sprite drawn between the two sides
    // The wipe's edge stands at 0.5 * (1280 + 32) = 656 and is 32 wide, so x = 640 has weight (656
    // - 640) / 32 = 0.5, while 600 is wholly new and 700 wholly old.
    int x;
    uint8_t r, g, b;
  } cases[] = {
      {"two opaque pictures", 0xFF204060, 0xFFC0A0FF, 0, false, 640, 0x70, 0x70, 0xAF},
      {"a half-transparent new picture", 0xFF0000FF, 0x80FF0000, 0, false, 640, 64, 63, 128},
      {"a wipe where its weight is half", 0xFF0000FF, 0xFFFF0000, 1, false, 640, 128, 0, 128},
      {"a wipe where the new side is whole", 0xFF0000FF, 0xFFFF0000, 1, false, 600, 255, 0, 0},
      {"a wipe where the old side is whole", 0xFF0000FF, 0xFFFF0000, 1, false, 700, 0, 0, 255},
      {"a clearing transition", 0xFF0000FF, 0, 0, false, 640, 0, 127, 128},
      {"a sprite between the sides", 0xFF0000FF, 0xFFFF0000, 0, true, 640, 128, 63, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sprites sp;
    sp.solid(0, 0, kScreenW, kScreenH, 0xFF00FF00, 20);
    KivHandle old = KivSpriteCreate(0, kScreenW, kScreenH, 10);  // the transition owns it
    KivSpritePaint(old, nullptr, c.old_colour);
    KivSpriteViewCtrl(old, 1);
    // Same priority, created after the old side and before the new one, so the tie rule puts it
    // between them. It covers only the corner, not the pixel tested; its place in the order alone
    // stops the sides from being mixed as a pair.
    if (c.between) sp.solid(0, 0, 8, 8, 0xFFFFFFFF, 10);
    // Handle 0 as the new side makes it a clearing transition: the old picture fades out and
    // nothing replaces it.
    KivHandle nw = c.new_colour ? sp.solid(0, 0, kScreenW, kScreenH, c.new_colour, 10) : 0;
    KivHandle t = KivSpriteCreateTransitionHandle();
    // The time the next frame will have. Starting 500 ms before it with a length of 1000 puts that
    // single frame exactly half way, and the assertion after compose() confirms the clock.
    uint32_t drawn = KivtimeGetTime() + kStep;
    ASSERT_TRUE(KivSpriteSetTransition(0, nw, old, c.mode, drawn - 500, 1000, t));
    uint32_t got = at(compose(), c.x, 360);
    ASSERT_EQ(KivtimeGetTime(), drawn);
    const uint8_t want[3] = {c.r, c.g, c.b};
    // Channel 0 is shifted by 16, 1 by 8 and 2 by 0, that is red, green, blue. One step of
    // difference is allowed for rounding.
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(int((got >> (16 - 8 * ch)) & 255), int(want[ch]), 1)
          << "channel "
          << "rgb"[ch] << std::hex << " of " << got;
    KivSpriteReleaseTransitionHandle(t);
  }
}

TEST(Transition, ZeroTimeFinishesAtOnceAndWipesMoveAcross) {
  Sprites sp;
  KivHandle nw = sp.solid(0, 100, kScreenW, 4, 0xFFFFFFFF, 10);
  KivHandle old = KivSpriteCreate(0, 4, 4, 10);
  KivSpriteViewCtrl(old, 1);
  KivHandle t = KivSpriteCreateTransitionHandle();
  ASSERT_TRUE(KivSpriteSetTransition(0, nw, old, 0, KivtimeGetTime(), 0, t));
  // With a length of 0 the state is finished straight after the call, before a frame is composed,
  // and the old sprite is already hidden (bit 0 of its flags is clear).
  EXPECT_EQ(KivSpriteGetTransitionState(t), 2);
  SpriteInfo info;
  KivSpriteGetInfo(old, &info);
  EXPECT_EQ(info.flags & 1, 0u);
  // A new transition on the handle cancels the old one first (releasing its old sprite).
  uint32_t t0 = KivtimeGetTime() + kStep;
  // t0 is the time of the next frame, so the 51st frame from here is 50 steps in, half of 100.
  ASSERT_TRUE(KivSpriteSetTransition(0, nw, 0, 1, t0, 100 * kStep, t));
  EXPECT_EQ(KivSpriteGetInfo(old, &info), 0);
  frames(50);  // half way: the edge is at 0.5 * (1280 + 32) = 656
  auto f = compose();
  EXPECT_EQ(at(f, 10, 101), 0xFFFFFFFFu);
  EXPECT_EQ(at(f, 620, 101), 0xFFFFFFFFu);
  EXPECT_EQ(at(f, 700, 101), 0xFF000000u);
  // The soft edge runs from 624 to 656, so x = 640 is partly covered and must be neither black nor
  // white.
  uint32_t edge = at(f, 640, 101) & 255;
  EXPECT_GT(edge, 0u);
  EXPECT_LT(edge, 255u);
  // Bad arguments take nothing over.
  EXPECT_EQ(KivSpriteSetTransition(0, 0, 0, 0, 0, 10, t), 0);
  EXPECT_EQ(KivSpriteSetTransition(0, nw, 0x9ABCDEF0u, 0, 0, 10, t), 0);
  EXPECT_EQ(KivSpriteSetTransition(0, nw, 0, 0, 0, 10, 0), 0);
  KivSpriteReleaseTransitionHandle(t);
  EXPECT_EQ(frame_pixel(10, 101), 0xFFFFFFFFu) << "the new sprite stays as it is";
}

TEST(Transition, ReleasingTheNewSpriteTurnsItIntoAClearingOne) {
  KivHandle nw = KivSpriteCreate(0, 4, 4, 10);
  KivHandle old = KivSpriteCreate(0, 4, 4, 10);
  KivSpritePaint(old, nullptr, 0xFFFFFFFF);
  KivSpriteViewCtrl(old, 1);
  KivHandle t = KivSpriteCreateTransitionHandle();
  ASSERT_TRUE(KivSpriteSetTransition(0, nw, old, 0, KivtimeGetTime(), 10 * kStep, t));
  // The new side disappears while the transition is running. It must go on with the old side alone
  // instead of stopping or using the dead handle.
  KivSpriteRelease(0, nw);
  frames(5);
  EXPECT_EQ(KivSpriteGetTransitionState(t), 1);
  uint32_t mid = frame_pixel(1, 1) & 255;
  EXPECT_GT(mid, 0u);
  EXPECT_LT(mid, 255u);
  // Together with the five frames before, this passes the length of ten steps, so the old side is
  // gone.
  frames(6);
  EXPECT_EQ(KivSpriteGetTransitionState(t), 2);
  EXPECT_EQ(frame_pixel(1, 1), 0xFF000000u);
  KivSpriteReleaseTransitionHandle(t);
  SpriteInfo info;
  // Releasing the transition handle also releases the old sprite it had taken over.
  EXPECT_EQ(KivSpriteGetInfo(old, &info), 0);
}

// Wipes and patterns half way through, as a layer transition of a white
// screen over black and as a screen transition from black to white.
TEST(Transition, WipesAndPatternsAtHalfTime) {
  // Half of white over black is 127.5, which rounds to 0x80.
  constexpr uint32_t N = 0xFFFFFFFFu, O = 0xFF000000u, H = 0xFF808080u;  // new, old, half
  struct Point {
    int x, y;
    uint32_t want;
  };
  struct Case {
    const char* what;
    // The four wipes have the same number in both systems; the patterns do not, for instance 0x105
    // for a layer and 5 for the screen.
    uint32_t layer_mode, screen_type;
    // At half time the edge is worked out for each shape. The wipe from the right measures from
    // 1279, hence x = 639 for the half weight. Blinds repeat every 32 pixels: 0.5 * 33 - 16 = 0.5
    // at y = 16, below 0 at 20, and full again at 37, which is 5 into the next blind. The diagonal
    // has 0.5 * (1280 + 720 + 32) = 1016, and 640 + 360 = 1000 lies 16 of 32 inside it.
    std::vector<Point> points;
  } cases[] = {
      {"wipe from the left", 1, 1, {{600, 10, N}, {640, 10, H}, {700, 10, O}}},
      {"wipe from the top", 2, 2, {{10, 340, N}, {10, 360, H}, {10, 380, O}}},
      {"wipe from the right", 3, 3, {{700, 10, N}, {639, 10, H}, {600, 10, O}}},
      {"wipe from the bottom", 4, 4, {{10, 400, N}, {10, 359, H}, {10, 330, O}}},
      {"horizontal blinds", 0x105, 5, {{900, 5, N}, {900, 16, H}, {900, 20, O}, {900, 37, N}}},
      {"vertical blinds", 0x205, 6, {{5, 600, N}, {16, 600, H}, {20, 600, O}, {37, 600, N}}},
      {"checker", 0x305, 7, {{10, 10, N}, {70, 10, O}, {70, 70, N}, {10, 70, O}}},
      {"circle closing", 0x405, 8, {{640, 360, O}, {0, 0, N}, {1279, 719, N}}},
      {"circle opening", 0x505, 9, {{640, 360, N}, {0, 0, O}, {1279, 0, O}}},
      {"diagonal", 0x605, 10, {{0, 0, N}, {640, 360, H}, {1279, 719, O}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Sprites sp;
      KivHandle white = sp.solid(0, 0, kScreenW, kScreenH, 0xFFFFFFFF, 10);
      KivHandle t = KivSpriteCreateTransitionHandle();
      // Sets the clock to a frame that has been composed, so the start below is that frame's time
      // and the fourth frame after it is half way.
      compose();
      // There is no old side, so where the white has not arrived the black background shows, the
      // same picture as the screen transition from black.
      ASSERT_TRUE(KivSpriteSetTransition(0, white, 0, c.layer_mode, KivtimeGetTime(), 8 * kStep, t));
      frames(3);
      auto f = compose();
      for (const Point& p : c.points) EXPECT_EQ(at(f, p.x, p.y), p.want) << "layer at " << p.x << "," << p.y;
      KivSpriteReleaseTransitionHandle(t);
    }
    {
      // A screen transition starts from the last composed frame, so a black one is made before the
      // white sprite exists.
      compose();  // black
      Sprites sp;
      sp.solid(0, 0, kScreenW, kScreenH, 0xFFFFFFFF, 10);
      KivEffectEx(c.screen_type, 8 * kStep, 0, 0);
      frames(3);
      auto f = compose();
      for (const Point& p : c.points) EXPECT_EQ(at(f, p.x, p.y), p.want) << "screen at " << p.x << "," << p.y;
      // One frame more than the four that are left, so the effect must be over.
      frames(5);
      EXPECT_FALSE(KivEffectIs());
    }
  }
}

TEST(ScreenEffect, FadesFromTheLastFrameAndEndsOnTime) {
  Sprites sp;
  KivHandle white = sp.solid(0, 0, 16, 16, 0xFFFFFFFF, 10);
  // This frame, with the white square, is the picture the effect starts from; hiding the square
  // afterwards does not change it.
  compose();
  KivSpriteViewCtrl(white, 0);
  sp.solid(0, 0, 16, 16, 0xFFFF0000, 10);
  KivEffectEx(0, 8 * kStep, 0, 0);
  EXPECT_TRUE(KivEffectIs());
  frames(3);
  auto f = compose();  // half way
  // Half white and half red: red stays at 255 and the other two channels fall to 0x80.
  EXPECT_EQ(at(f, 1, 1), 0xFFFF8080u);
  frames(3);
  EXPECT_TRUE(KivEffectIs());
  f = compose();  // the last frame of it: the live picture
  EXPECT_EQ(at(f, 1, 1), 0xFFFF0000u);
  EXPECT_FALSE(KivEffectIs());
  // time 0 and effects switched off are cuts.
  KivEffectEx(0, 0, 0, 0);
  EXPECT_FALSE(KivEffectIs());
  // This switch is not tied to a sprite or an effect, so it is turned on again before the next
  // effect is tried.
  KivEffectEnable(0);
  EXPECT_FALSE(KivEffectEnableIs());
  KivEffectEx(3, 500, 0, 0);
  EXPECT_FALSE(KivEffectIs());
  KivEffectEnable(1);
  // A wipe from the left: at half time the new picture reaches x = 656.
  KivEffectEx(1, 8 * kStep, 0, 0);  // from red to red + a white stripe
  // The stripe is not in the last composed frame, so it can be seen only where the wipe has
  // already brought in the new picture. At x = 700 the old frame still shows, black at this
  // height.
  KivHandle stripe = sp.solid(0, 20, kScreenW, 2, 0xFFFFFFFF, 5);
  frames(3);
  f = compose();
  EXPECT_EQ(at(f, 600, 20), 0xFFFFFFFFu);
  EXPECT_EQ(at(f, 700, 20), 0xFF000000u);
  frames(4);
  KivSpriteRelease(0, stripe);
  // Fade through a colour: the colour at half time.
  KivEffectEx(13, 8 * kStep, 0x0000FF, 0);
  frames(3);
  // At half time neither picture is visible, only the colour, made opaque.
  EXPECT_EQ(frame_pixel(1, 1), 0xFF0000FFu);
  frames(5);
  EXPECT_FALSE(KivEffectIs());
  // The test query reports the last KivEndUpdate.
  KivEndUpdate(10);
  KivTestScreenEffect q{};
  ASSERT_TRUE(api()->gfx_query(KIV_Q_SCREEN_EFFECT, 0, &q, sizeof q));
  EXPECT_EQ(q.last_end_update, 10);
  KivEndUpdate(3);
  ASSERT_TRUE(api()->gfx_query(KIV_Q_SCREEN_EFFECT, 0, &q, sizeof q));
  EXPECT_EQ(q.last_end_update, 3);
}

TEST(Fx, RasterStatesFollowKindsTargetsAndTheClock) {
  Sprites sp;
  KivHandle s = sp.solid(600, 300, 40, 4, 0xFFFFFFFF, 100);
  uint32_t target = s;
  // Without waves over the height all rows shift by the same distance, so one row is enough to
  // measure it.
  RasterParams p{0, 1.0f, 0.0f};  // 10 px, no waves over the height
  // A null target cannot start a raster, and neither can the unknown kind 9; both return 0.
  EXPECT_EQ(KivSetFxEffect(nullptr, 0, 1, 0, &p), 0);
  EXPECT_EQ(KivSetFxEffect(&target, 0, 9, 0, &p), 0);
  ASSERT_EQ(KivSetFxEffect(&target, 0, 1, 0, &p), 1);
  EXPECT_TRUE(KivSpriteGetFxEffectState(s));
  EXPECT_TRUE(KivGetFxEffectState(&target, 0x0FFFFFFF));
  // A null target asks whether any raster is running, while an id must match: 12345 has none.
  EXPECT_TRUE(KivGetFxEffectState(nullptr, 0x1FFFFFFF));
  uint32_t other = 12345;
  EXPECT_FALSE(KivGetFxEffectState(&other, 0x1FFFFFFF));
  auto f = compose();
  uint32_t now = KivtimeGetTime();
  // The shift is a sine of 10 px with a period of 1000 ms: 0 at the start, 10 at 250 ms, -10 at
  // 750 ms.
  int dx = int(std::lround(10.0 * std::sin(6.28318530718 * double(now % 1000u) / 1000.0)));
  EXPECT_EQ(at(f, 600 + dx, 301), 0xFFFFFFFFu) << dx;
  // White at the shifted left edge and black one pixel before it pin the shift to exactly dx.
  EXPECT_EQ(at(f, 600 + dx - 1, 301), 0xFF000000u) << dx;
  // A screen raster: every sprite at priority >= the target.
  uint32_t prio = 50;
  ASSERT_EQ(KivSetFxEffect(&prio, 0x10000000, 1, 0, &p), 1);
  EXPECT_TRUE(KivGetFxEffectState(nullptr, 0x10000000 | 0x0FFFFFFF));
  // Stopped with another value: every screen raster stops, over 2 frames.
  uint32_t layer = 3;
  EXPECT_EQ(KivSetFxEffect(&layer, 0x10000000, 2, 2 * kStep, nullptr), 1);
  // A stop with a time winds down: the raster still counts as running right after the call and is
  // gone once the two steps have passed.
  EXPECT_TRUE(KivGetFxEffectState(&prio, 0x1FFFFFFF));
  frames(3);
  EXPECT_FALSE(KivGetFxEffectState(&prio, 0x1FFFFFFF));
  // Stopping the screen rasters leaves the one on the sprite alone; the two kinds of target are
  // kept apart.
  EXPECT_TRUE(KivSpriteGetFxEffectState(s));
  // A stop that matches nothing does nothing.
  EXPECT_EQ(KivSetFxEffect(&other, 0, 2, 0, nullptr), 0);
  KivReleaseFxEffect(&target, 0x0FFFFFFF);
  // The release works at once, without a frame in between.
  EXPECT_FALSE(KivSpriteGetFxEffectState(s));
  ASSERT_EQ(KivSetFxEffect(&target, 0, 1, 0, &p), 1);
  KivSpriteRelease(0, s);
  EXPECT_FALSE(KivGetFxEffectState(&target, 0x0FFFFFFF)) << "released with its sprite";
  EXPECT_FALSE(KivSpriteGetFxEffectState(0));
}

TEST(Animation, CellsStepInReadingOrderOnTheClock) {
  kestrav::fixtures::VztPicture pic;
  pic.width = 4;
  pic.height = 4;
  pic.cell_width = 2;
  pic.cell_height = 2;
  pic.pixels.assign(16, 0xFFFFFFFF);
  std::string path = write_scratch("sheet.vzt", kestrav::fixtures::vzt_encode(pic));
  Sprites sp;
  KivHandle s = sp.add(KivSpriteLoad(0, path.c_str(), 1));
  ASSERT_NE(s, 0u);
  // Two steps a cell, and the 4 x 4 sheet has four cells of 2 x 2, so a full round takes eight
  // frames.
  KivHandle a = KivAnimation(s, 1, 2 * kStep);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(KivAnimationGetTime(a), 2 * kStep);
  // The animation works by moving the sprite's source rectangle, so the current cell can be read
  // back from there.
  auto rect = [&] {
    int32_t r[4];
    KivSpriteGetRect(s, r);
    return std::vector<int32_t>(r, r + 4);
  };
  EXPECT_EQ(rect(), (std::vector<int32_t>{0, 0, 2, 2}));
  frames(2);
  EXPECT_EQ(rect(), (std::vector<int32_t>{2, 0, 4, 2}));
  frames(2);
  // Cell 2 starts the second row: the cells go left to right, then down.
  EXPECT_EQ(rect(), (std::vector<int32_t>{0, 2, 2, 4}));
  frames(4);
  EXPECT_EQ(rect(), (std::vector<int32_t>{0, 0, 2, 2})) << "wraps after four cells";
  KivAnimationReset(a);
  EXPECT_EQ(rect(), (std::vector<int32_t>{0, 0, 2, 2}));
  // The sprite goes first. The animation handle stays valid but has nothing to move, so the frames
  // after this must pass without touching the sprite.
  KivSpriteRelease(0, s);
  frames(2);  // inert now
  KivAnimationRelease(a);
  // A second release of the same handle, and a release of 0, do nothing.
  KivAnimationRelease(a);
  KivAnimationRelease(0);
  EXPECT_EQ(KivAnimation(0, 1, 100), 0u);
}

TEST(Animation, ReleasingARenderReleasesTheAnimationsOnIt) {
  kestrav::fixtures::VztPicture pic;
  pic.width = 4;
  pic.height = 2;
  pic.cell_width = 2;
  pic.pixels.assign(8, 0xFFFFFFFF);
  std::string path = write_scratch("sheet2.vzt", kestrav::fixtures::vzt_encode(pic));
  api();
  // Counts are compared with this starting value, since other animations may be alive already.
  const uint32_t before = api()->live_handles(KIV_HT_ANIMATION);
  KivHandle render = KivRenderInit();
  ASSERT_NE(render, 0u);
  KivHandle running = KivAnimation(KivSpriteLoad(render, path.c_str(), 1), 1, kStep);
  KivHandle gone = KivSpriteLoad(render, path.c_str(), 1);
  // This animation loses its sprite before the render goes, yet it still belongs to that render
  // and must be released with it.
  KivHandle inert = KivAnimation(gone, 1, kStep);
  KivSpriteRelease(render, gone);  // its animation stays until released
  Sprites sp;
  // Made on render 0, so it must survive the release of the other render.
  KivHandle elsewhere = KivAnimation(sp.add(KivSpriteLoad(0, path.c_str(), 1)), 1, kStep);
  ASSERT_TRUE(running && inert && elsewhere);
  EXPECT_EQ(api()->live_handles(KIV_HT_ANIMATION), before + 3);
  KivRenderUninit(render);
  EXPECT_EQ(api()->live_handles(KIV_HT_ANIMATION), before + 1);
  // The handles are stale after the render is gone, so their time reads 0, while the one elsewhere
  // keeps its own.
  EXPECT_EQ(KivAnimationGetTime(running), 0u);
  EXPECT_EQ(KivAnimationGetTime(inert), 0u);
  EXPECT_EQ(KivAnimationGetTime(elsewhere), kStep);
  KivAnimationRelease(running);  // stale now: nothing
  KivAnimationRelease(elsewhere);
  EXPECT_EQ(api()->live_handles(KIV_HT_ANIMATION), before);
}

TEST(Thumbnail, AreaAverageAndMosaicOfTheComposedFrame) {
  Sprites sp;
  // White on the left half, grey on the third quarter and nothing on the last, so each thumbnail
  // pixel averages a 320 x 360 block of one colour.
  sp.solid(0, 0, kScreenW / 2, kScreenH, 0xFFFFFFFF, 10);
  sp.solid(kScreenW / 2, 0, kScreenW / 4, kScreenH, 0xFF808080, 10);
  compose();
  // The filler value shows later which pixels a call has left alone.
  std::vector<uint32_t> t(8, 0x12345678);
  ASSERT_TRUE(KivThumbnailCreate(t.data(), 32, 4, 2));
  EXPECT_EQ(t, (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0xFF808080, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF,
                                      0xFF808080, 0xFF000000}));
  std::fill(t.begin(), t.end(), 0x12345678);
  // The second argument is the size of the buffer in bytes: 8 bytes hold two pixels, and the third
  // must keep its filler.
  ASSERT_TRUE(KivThumbnailCreate(t.data(), 8, 4, 2));  // at most 8 bytes
  EXPECT_EQ(t[1], 0xFFFFFFFFu);
  EXPECT_EQ(t[2], 0x12345678u);
  // Tiles of 2 x 2 thumbnail pixels share one average: the right one mixes 0x80 and 0x00 into
  // 0x40, the left one is all white.
  ASSERT_TRUE(KivThumbnailCreateMosaic(t.data(), 32, 4, 2, 2));
  EXPECT_EQ(t[0], 0xFFFFFFFFu);
  EXPECT_EQ(t[2], 0xFF404040u);
  EXPECT_EQ(t[7], 0xFF404040u);
  EXPECT_FALSE(KivThumbnailCreate(nullptr, 32, 4, 2));
  EXPECT_FALSE(KivThumbnailCreate(t.data(), 32, 0, 2));
  uint32_t src[4] = {0xFF000000, 0xFF0000FF, 0xFF000000, 0xFF0000FF};
  uint32_t one = 0;
  ASSERT_TRUE(KivThumbnailCreateEx(&one, 1, 1, src, 2, 2));
  // Two blues of 0 and two of 255 average to 127.5, which rounds up to 0x80.
  EXPECT_EQ(one, 0xFF000080u);
  // A tile larger than the 1 x 1 result is cut down to it, so the average is the same.
  ASSERT_TRUE(KivThumbnailCreateMosaicEx(&one, 1, 1, src, 2, 2, 6));
  EXPECT_EQ(one, 0xFF000080u);
  EXPECT_FALSE(KivThumbnailCreateEx(&one, 1, 1, nullptr, 2, 2));
}

// Small blocks (the game's 128 x 72 of the screen) sum their channels in
// packed words: the result must be the plain average, rounding included.
TEST(Thumbnail, SmallBlocksAverageExactly) {
  // The first two sizes give even blocks of 10 x 10 and 8 x 8. 41 x 37 into 3 x 5 gives uneven
  // ones, columns of 13, 14 and 14 pixels, and the last is a single block of 256 pixels.
  struct Size {
    uint32_t sw, sh, w, h;
  } sizes[] = {{1280, 720, 128, 72}, {1280, 720, 160, 90}, {41, 37, 3, 5}, {16, 16, 1, 1}};
  uint32_t seed = 99;
  for (const Size& z : sizes) {
    SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
    std::vector<uint32_t> src(size_t(z.sw) * z.sh);
    // A fixed seed gives the same pixels in each run, so a failure can be repeated.
    for (uint32_t& p : src) p = (seed = seed * 1103515245u + 12345u) >> 4 | 0xFF000000u;
    std::vector<uint32_t> t(size_t(z.w) * z.h);
    ASSERT_TRUE(KivThumbnailCreateEx(t.data(), z.w, z.h, src.data(), z.sw, z.sh));
    for (uint32_t y = 0; y < z.h; ++y)
      for (uint32_t x = 0; x < z.w; ++x) {
        // Each block ends where the next begins, because both bounds come from the same integer
        // division; no source pixel is missed or counted twice.
        uint32_t y0 = y * z.sh / z.h, y1 = (y + 1) * z.sh / z.h, x0 = x * z.sw / z.w,
                 x1 = (x + 1) * z.sw / z.w;
        uint64_t sum[3] = {}, n = 0;
        for (uint32_t yy = y0; yy < y1; ++yy)
          for (uint32_t xx = x0; xx < x1; ++xx, ++n)
            for (int c = 0; c < 3; ++c) sum[c] += src[size_t(yy) * z.sw + xx] >> (8 * c) & 255;
        uint32_t want = 0xFF000000u;
        // Adding n / 2 before dividing rounds to the nearest value, halves upward: a sum of 255
        // over 2 pixels gives (255 + 1) / 2 = 128.
        for (int c = 0; c < 3; ++c) want |= uint32_t((sum[c] + n / 2) / n) << (8 * c);
        ASSERT_EQ(t[size_t(y) * z.w + x], want) << x << "," << y;
      }
  }
}

}  // namespace
