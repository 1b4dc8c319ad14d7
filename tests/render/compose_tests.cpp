// Composition: blending, drawing order, clipping, transforms, render modes.
#include <gtest/gtest.h>

#include "render_env.h"

using namespace render_test;

namespace {

TEST(Compose, NewSpritesStartHiddenAndTheFrameIsBlack) {
  Sprites sp;
  KivHandle s = sp.add(KivSpriteCreate(0, 10, 10, 100));
  ASSERT_NE(s, 0u);
  KivSpritePaint(s, nullptr, 0xFFFFFFFF);
  KivSpriteSetPos(s, 5, 5, 0);
  // (6, 6) lies inside the 10 x 10 square placed at (5, 5), so black here means the painted sprite
  // is still hidden, not that the test looked beside it.
  EXPECT_EQ(frame_pixel(6, 6), 0xFF000000u);
  KivSpriteViewCtrl(s, 1);
  EXPECT_EQ(frame_pixel(6, 6), 0xFFFFFFFFu);
}

TEST(Compose, HalfTransparentSpriteBlendsOverAnother) {
  Sprites sp;
  sp.solid(100, 100, 20, 20, 0xFFFF0000, 10);  // opaque red behind
  sp.solid(110, 100, 20, 20, 0x800000FF, 5);   // half blue in front
  KivHandle tinted = sp.solid(100, 140, 10, 10, 0xFF00FF00, 5);
  // The picture itself is opaque, so its whole weight comes from this alpha: 0x40 of green over
  // black is expected below.
  KivSpriteSetColor(tinted, 0x40FFFFFF);  // colour alpha modulates
  auto f = compose();
  EXPECT_EQ(at(f, 105, 105), 0xFFFF0000u);
  EXPECT_EQ(at(f, 115, 105), over_px(0xFF0000FF, 0xFFFF0000, 0x80));
  // The literal pins the blend without the helper: blue gets 0x80 = 128 and red keeps 255 - 128 =
  // 127 = 0x7F.
  EXPECT_EQ(at(f, 115, 105), 0xFF7F0080u);
  // The red square ends at x = 119 and the blue one at 129, so here the blue blends with the bare
  // background.
  EXPECT_EQ(at(f, 125, 105), over_px(0xFF0000FF, 0xFF000000, 0x80));
  EXPECT_EQ(at(f, 105, 145), over_px(0xFF00FF00, 0xFF000000, 0x40));
  EXPECT_EQ(at(f, 99, 105), 0xFF000000u);
}

TEST(Compose, ColourChannelsModulate) {
  Sprites sp;
  KivHandle s = sp.solid(0, 0, 4, 4, 0xFFFFFFFF, 1);
  KivSpriteSetColor(s, 0xFF804020);
  // White multiplied by the sprite colour gives the colour itself, so each channel's factor can be
  // read straight from the pixel.
  EXPECT_EQ(frame_pixel(1, 1), 0xFF804020u);
  KivSpriteSetColor(s, 0);  // invisible
  EXPECT_EQ(frame_pixel(1, 1), 0xFF000000u);
}

TEST(Compose, LowerPriorityIsInFrontAndTiesGoToTheNewest) {
  Sprites sp;
  sp.solid(0, 0, 10, 10, 0xFF0000FF, 50);
  sp.solid(0, 0, 10, 10, 0xFFFF0000, 20);  // in front
  sp.solid(0, 0, 10, 10, 0xFF00FF00, 80);  // behind both
  EXPECT_EQ(frame_pixel(5, 5), 0xFFFF0000u);
  KivHandle a = sp.solid(20, 0, 10, 10, 0xFF111111, 7);
  KivHandle b = sp.solid(20, 0, 10, 10, 0xFF222222, 7);  // newer, same priority
  EXPECT_EQ(frame_pixel(25, 5), 0xFF222222u);
  // The priority value does not change, but setting it again still moves the sprite to the front
  // of its tie with b.
  KivSpriteChangePriority(a, 7);  // given its priority later: now the newest
  EXPECT_EQ(frame_pixel(25, 5), 0xFF111111u);
  KivSpriteChangePriority(b, 6);
  EXPECT_EQ(frame_pixel(25, 5), 0xFF222222u);
  // The foreground query has to agree with the drawing order: b is now at 6, in front of a at 7.
  // Once b is hidden the query passes over it and finds a, and a place without a sprite gives 0.
  EXPECT_EQ(KivSpriteGetForeground(25, 5, 0), b);
  KivSpriteViewCtrl(b, 0);
  EXPECT_EQ(KivSpriteGetForeground(25, 5, 0), a);
  EXPECT_EQ(KivSpriteGetForeground(600, 600, 0), 0u);
}

// A 4 x 4 picture whose pixel (x, y) is 0xFF00XXYY.
std::vector<uint32_t> coords4() {
  std::vector<uint32_t> px(16);
  // Counting from 1 keeps each pixel distinct from the black background: even pixel (0, 0) is
  // 0xFF000101.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) px[size_t(y) * 4 + x] = 0xFF000000u | uint32_t(x + 1) << 8 | uint32_t(y + 1);
  return px;
}

TEST(Compose, ClipsAtEveryEdgeOfTheScreen) {
  // Two pixels stick out over each edge and over two corners. The last three cases lie wholly off
  // the screen, where no pixel is compared and the frame only has to be composed without trouble.
  struct Case {
    int x, y;
  } cases[] = {{-2, 300},           {300, -2},       {kScreenW - 2, 300},
               {300, kScreenH - 2}, {-2, -2},        {kScreenW - 2, kScreenH - 2},
               {-4, 300},           {kScreenW, 300}, {-100000, 5}};
  for (const Case& c : cases) {
    Sprites sp;
    sp.picture(c.x, c.y, 4, 4, coords4(), 1);
    auto f = compose();
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        int X = c.x + x, Y = c.y + y;
        // A pixel off the screen has no place in the frame buffer, so it must be skipped before
        // at() is called.
        if (X < 0 || Y < 0 || X >= kScreenW || Y >= kScreenH) continue;
        EXPECT_EQ(at(f, X, Y), 0xFF000000u | uint32_t(x + 1) << 8 | uint32_t(y + 1))
            << "sprite at " << c.x << "," << c.y << " pixel " << x << "," << y;
      }
  }
}

TEST(Compose, SourceRectangleIsClampedToTheSurface) {
  Sprites sp;
  KivHandle s = sp.picture(200, 200, 4, 4, coords4(), 1);
  int32_t r[4] = {-2, 2, 10, 3};  // sticks out left and right
  KivSpriteSetRect(s, r);
  int32_t back[4];
  KivSpriteGetRect(s, back);
  // The rectangle is stored as given; the clamping happens when drawing and does not show in what
  // is read back.
  EXPECT_EQ(back[0], -2);
  EXPECT_EQ(back[2], 10);
  auto f = compose();
  // The part inside the surface keeps its place: column 0 lands at x + 2.
  EXPECT_EQ(at(f, 201, 200), 0xFF000000u);
  // The rectangle is left, top, right, bottom. Its left edge -2 falls on x = 200, so column 0
  // falls on 202, and top 2 selects row 2: pixel (0, 2) is 0xFF000103. Only one row is taken,
  // hence black at y = 201.
  EXPECT_EQ(at(f, 202, 200), 0xFF000103u);
  EXPECT_EQ(at(f, 205, 200), 0xFF000403u);
  EXPECT_EQ(at(f, 206, 200), 0xFF000000u);
  EXPECT_EQ(at(f, 202, 201), 0xFF000000u);
  // An empty rectangle draws nothing, unlike a null one, which brings the whole 4 x 4 picture
  // back.
  int32_t none[4] = {0, 0, 0, 0};
  KivSpriteSetRect(s, none);
  EXPECT_EQ(frame_pixel(202, 200), 0xFF000000u);
  KivSpriteSetRect(s, nullptr);  // back to the cell
  EXPECT_EQ(frame_pixel(203, 203), 0xFF000404u);
}

TEST(Compose, RotationBy90DegreesTurnsThePatternClockwise) {
  Sprites sp;
  KivHandle s = sp.picture(400, 400, 4, 4, coords4(), 1);
  // The pivot is the centre (402, 402), so the turned square covers the same 4 x 4 pixels. Source
  // (0, 0) lands at (403, 400) and source (3, 0) at (403, 403).
  KivSpriteSetRotateEx(s, 0, 0, 90);
  auto f = compose();
  // Clockwise on screen: source (x, y) lands at (3 - y, x) of the square.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(at(f, 400 + 3 - y, 400 + x), 0xFF000000u | uint32_t(x + 1) << 8 | uint32_t(y + 1))
          << x << "," << y;
  // The pixels just outside stay black: a quarter turn must not smear over the edge of the square.
  EXPECT_EQ(at(f, 399, 400), 0xFF000000u);
  EXPECT_EQ(at(f, 404, 403), 0xFF000000u);
}

TEST(Compose, ScaleByTwoDoublesAboutTheCentre) {
  // Quadrants of 2 x 2 pixels: red, green / blue, white.
  std::vector<uint32_t> px(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      px[size_t(y) * 4 + x] =
          y < 2 ? (x < 2 ? 0xFFFF0000u : 0xFF00FF00u) : (x < 2 ? 0xFF0000FFu : 0xFFFFFFFFu);
  Sprites sp;
  KivHandle s = sp.picture(500, 500, 4, 4, px, 1);
  // The centre (502, 502) stays in place, so the 4 x 4 picture grows from 500..503 to 498..505 on
  // both axes.
  KivSpriteSetScale(s, 2.0f);
  auto f = compose();
  // 8 x 8 from (498, 498); away from the seams every block is its colour.
  EXPECT_EQ(at(f, 497, 500), 0xFF000000u);
  EXPECT_EQ(at(f, 498, 498), 0xFFFF0000u);
  EXPECT_EQ(at(f, 499, 499), 0xFFFF0000u);
  EXPECT_EQ(at(f, 505, 498), 0xFF00FF00u);
  EXPECT_EQ(at(f, 498, 505), 0xFF0000FFu);
  EXPECT_EQ(at(f, 505, 505), 0xFFFFFFFFu);
  EXPECT_EQ(at(f, 506, 500), 0xFF000000u);
  EXPECT_EQ(at(f, 500, 506), 0xFF000000u);
  // The seam is a blend of its two sides.
  uint32_t seam = at(f, 501, 498);
  // The centre of pixel 501 maps to (501.5 - 502) / 2 + 2 = 1.75 in the source, between the
  // centres of red column 1 (1.5) and green column 2 (2.5), so both colours must contribute.
  EXPECT_GT((seam >> 16) & 255, 0u);
  EXPECT_GT((seam >> 8) & 255, 0u);
  // The hit test follows the scaled picture.
  EXPECT_TRUE(KivSpriteHit(s, 498, 498, 0));
  EXPECT_FALSE(KivSpriteHit(s, 497, 498, 0));
  KivSpriteSetScale(s, 0.0f);  // draws nothing
  EXPECT_EQ(frame_pixel(500, 500), 0xFF000000u);
}

TEST(Compose, RenderModesAndFilters) {
  // Worked per channel for the first one, top 0x20 and bottom 0x80: additive gives 0xA0,
  // subtractive takes the top from the bottom and gives 0x60. Multiply gives 128 * 128 / 255 = 64
  // = 0x40.
  struct Case {
    uint32_t mode, top, bottom, want;
  } cases[] = {
      {1, 0xFF204060, 0xFF808080, 0xFF204060},  {2, 0xFF204060, 0xFF808080, 0xFFA0C0E0},  // additive
      {3, 0xFF204060, 0xFF808080, 0xFF604020},                                            // subtractive
      {4, 0xFF808080, 0xFF808080, 0xFF404040},                                            // multiply
      {5, 0xFF000000, 0xFF808080, 0xFF808080},   // screen with black keeps
      {99, 0xFF204060, 0xFF808080, 0xFF204060},  // unknown draws as normal
  };
  for (const Case& c : cases) {
    Sprites sp;
    sp.solid(0, 0, 4, 4, c.bottom, 10);
    KivHandle t = sp.solid(0, 0, 4, 4, c.top, 5);
    KivSpriteSetRenderMode(t, c.mode);
    SpriteInfo info;
    KivSpriteGetInfo(t, &info);
    // The mode is reported as it was set, even the unknown 99 that draws as normal.
    EXPECT_EQ(info.render_mode, c.mode);
    EXPECT_EQ(frame_pixel(1, 1), c.want) << "mode " << c.mode;
  }
  Sprites sp;
  KivHandle s = sp.solid(0, 0, 4, 4, 0xFF102030, 1);
  KivSpriteSetOption(s, 3);  // negative
  // Each channel becomes 255 minus itself: 0x10 turns into 0xEF, 0x20 into 0xDF, 0x30 into 0xCF.
  EXPECT_EQ(frame_pixel(1, 1), 0xFFEFDFCFu);
  KivSpriteSetOption(s, 0x12345);  // unknown: ignored
  EXPECT_EQ(frame_pixel(1, 1), 0xFFEFDFCFu);
  KivSpriteSetOption(s, 0);
  KivSpriteSetOption(s, 1);  // grey
  uint32_t g = frame_pixel(1, 1);
  // Only equality of the channels is checked, so the test does not depend on the weights used for
  // the grey.
  EXPECT_EQ((g >> 16) & 255, g & 255);
  EXPECT_EQ((g >> 8) & 255, g & 255);
  KivSpriteSetOption(s, 0);
  EXPECT_EQ(frame_pixel(1, 1), 0xFF102030u);
}

TEST(Compose, OffsetsAndCentreOffsetMoveTheDrawing) {
  Sprites sp;
  KivHandle s = sp.solid(300, 300, 2, 2, 0xFFFFFFFF, 1);
  KivSpriteSetOffsetPos(s, 10, -5);
  auto f = compose();
  EXPECT_EQ(at(f, 310, 295), 0xFFFFFFFFu);
  EXPECT_EQ(at(f, 300, 300), 0xFF000000u);
  SpriteInfo info;
  KivSpriteGetInfo(s, &info);
  // The offset is kept apart from the position: x still reads 300 although the sprite is drawn,
  // and hit, at 310.
  EXPECT_EQ(info.x, 300.0f);
  EXPECT_EQ(info.offset_x, 10);
  EXPECT_TRUE(KivSpriteHit(s, 310, 295, 0));
}

// An opaque picture over the whole screen is copied, not blended: from the
// right place of its surface, with what is in front still blended over it.
TEST(Compose, FullScreenOpaquePictureIsCopiedFromItsSourceRectangle) {
  const int w = 1300, h = 740;
  auto pattern = [](int x, int y) {
    // Red follows x, green follows y and blue mixes both, so a copy that starts a few pixels off
    // shows up in nearly the whole frame.
    return 0xFF000000u | uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | uint32_t((x * 3 + y * 5) & 255);
  };
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = pattern(x, y);
  Sprites sp;
  sp.solid(0, 0, kScreenW, kScreenH, 0xFFFF0000, 50);  // behind: never seen
  KivHandle cover = sp.picture(-10, -7, w, h, px, 20);
  // The source starts at (3, 2) and the sprite stands at (-10, -7), so screen (0, 0) shows source
  // (13, 9). The remaining 1297 x 738 pixels still cover the whole screen.
  int32_t rect[4] = {3, 2, w, h};
  KivSpriteSetRect(cover, rect);
  sp.solid(100, 100, 4, 4, 0x80FFFFFF, 5);
  auto f = compose();
  int wrong = 0;
  for (int y = 0; y < kScreenH; ++y)
    for (int x = 0; x < kScreenW; ++x) {
      uint32_t want = pattern(x + 13, y + 9);
      if (x >= 100 && x < 104 && y >= 100 && y < 104) want = over_px(0xFFFFFFFF, want, 0x80);
      // Each mismatch is counted but only the first five are printed, which keeps a failure
      // readable.
      if (at(f, x, y) != want && ++wrong <= 5)
        ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << at(f, x, y) << " instead of " << want;
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
