// Sprite records: creation limits, SpriteInfo (saved whole in save files),
// rectangles and cells, releases of bad handles, hit tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "render_env.h"

using namespace render_test;

namespace {

TEST(Sprite, CreationLimits) {
  api();
  Sprites sp;
  KivHandle empty = sp.add(KivSpriteCreate(0, 0, 0, 1));
  EXPECT_NE(empty, 0u) << "0 x 0 is allowed";
  // Both start at 1 so that the 0 read back from pitch shows that the failed lock wrote it.
  int32_t pitch = 1, rows = 1;
  EXPECT_EQ(KivSpriteLock(empty, &pitch, &rows), nullptr);
  EXPECT_EQ(pitch, 0);
  EXPECT_EQ(KivSpriteCreate(0, -1, 4, 1), 0u);
  EXPECT_EQ(KivSpriteCreate(0, 8193, 4, 1), 0u);
  EXPECT_EQ(KivSpriteCreate(0, 8000, 8400, 1), 0u) << "over 64 Mpixels";
  // A sprite made this way has a size but no pixels: its width reads back as 640 while the lock
  // returns null.
  KivHandle px = sp.add(KivSpriteInfoCreate(nullptr, 640, 480, 3));
  ASSERT_NE(px, 0u);
  EXPECT_EQ(KivSpriteGetWidth(px), 640);
  EXPECT_EQ(KivSpriteLock(px, &pitch, &rows), nullptr);
  KivSpritePaint(px, nullptr, 0xFFFFFFFF);  // does nothing
  KivHandle s = sp.add(KivSpriteCreate(0, 5, 3, 1));
  uint32_t* p = KivSpriteLock(s, &pitch, &rows);
  ASSERT_NE(p, nullptr);
  // Rows are padded to a multiple of 4 pixels, so a width of 5 needs a pitch of at least 8. Code
  // that walks the pixels must step by pitch, not by width.
  EXPECT_GE(pitch, 5);
  EXPECT_EQ(pitch % 4, 0);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(p[0], 0u) << "cleared to transparent";
  KivSpriteUnlock(s);
  KivSpriteUnlock(s);  // an extra unlock does nothing
}

TEST(Sprite, BadHandlesAreHarmless) {
  api();
  KivHandle s = KivSpriteCreate(0, 2, 2, 1);
  KivSpriteRelease(0, s);
  // s was released just above, so it stands for a stale handle beside the null and made-up ones.
  for (KivHandle bad : {KivHandle(0), s, KivHandle(0x12345678), KivHandle(0xFFFFFFFF)}) {
    KivSpriteRelease(0, bad);
    KivSpriteSetPos(bad, 1, 2, 3);
    KivSpriteViewCtrl(bad, 1);
    SpriteInfo info;
    // The 0xAB fill makes the memcmp below prove that the failing call cleared the whole struct
    // and did not just leave it alone.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(KivSpriteGetInfo(bad, &info), 0);
    SpriteInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0) << "zero-filled";
    int32_t r[4] = {1, 1, 1, 1};
    KivSpriteGetRect(bad, r);
    EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0);
    EXPECT_EQ(KivSpriteGetWidth(bad), 0);
    EXPECT_EQ(KivSpriteHit(bad, 0, 0, 0), 0);
    EXPECT_EQ(KivSpriteSetInfo(bad, &zero), 0);
  }
  // These calls have no expectation: getting past the null and stale entries, the null array and
  // the negative count is the test.
  uint32_t arr[3] = {0, s, 0x9999};
  KivSpriteReleaseArray(0, arr, 3);
  KivSpriteReleaseArray(0, nullptr, 3);
  KivSpriteReleaseArray(0, arr, -1);
}

TEST(Sprite, InfoRoundTripAndChecksOnRestore) {
  Sprites sp;
  KivHandle s = sp.add(KivSpriteCreate(0, 16, 8, 4999));
  KivSpriteSetPos(s, 12.5f, -3.0f, 2.0f);
  KivSpriteSetColor(s, 0x80112233);
  KivSpriteSetScale(s, 1.5f);
  KivSpriteSetRotateEx(s, 10, 20, 30);
  KivSpriteSetRenderMode(s, 0x1234);
  KivSpriteSetCenterOffset(s, 3, 4);
  KivSpriteViewCtrl(s, 1);
  SpriteInfo a;
  ASSERT_EQ(KivSpriteGetInfo(s, &a), 1);
  // Bit 0 is the shown state that KivSpriteViewCtrl set.
  EXPECT_EQ(a.flags, 1u | (1u << 24));
  EXPECT_EQ(a.color, 0x80112233u);
  EXPECT_EQ(a.x, 12.5f);
  EXPECT_EQ(a.z, 2.0f);
  EXPECT_EQ(a.surface_w, 16u);
  EXPECT_EQ(a.cell_h, 8u);
  EXPECT_EQ(a.priority, 4999u);
  EXPECT_EQ(a.scale, 1.5f);
  EXPECT_EQ(a.rot_z, 30.0f);
  EXPECT_EQ(a.render_mode, 0x1234u);
  EXPECT_EQ(a.center_y, 4);

  // Restored onto a fresh sprite: the saved values come back.
  KivHandle t = sp.add(KivSpriteCreate(0, 4, 4, 1));
  // t differs from s in size, priority and position, so a value that matches afterwards came from
  // the restore.
  ASSERT_EQ(KivSpriteSetInfo(t, &a), 1);
  SpriteInfo b;
  KivSpriteGetInfo(t, &b);
  EXPECT_EQ(b.flags & 1, 1u);
  EXPECT_EQ(b.color, a.color);
  EXPECT_EQ(b.x, a.x);
  EXPECT_EQ(b.priority, a.priority);
  EXPECT_EQ(b.scale, a.scale);
  EXPECT_EQ(b.rot_y, a.rot_y);
  EXPECT_EQ(b.surface_w, 4u) << "the surface never changes";
  EXPECT_EQ(b.render_mode, 1u) << "the render mode is not restored";

  // Values a save file should never hold are refused one by one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // t already holds the values of a, so a refused field reads back as in a. The call still returns
  // 1, because each refusal leaves the other fields to be applied: flags = 0 hides the sprite
  // here.
  SpriteInfo bad = a;
  bad.flags = 0;
  bad.x = nan;
  // 5 is a valid y by itself, but it is dropped along with the NaN in x.
  bad.y = 5.0f;
  bad.z = inf;
  bad.scale = 5000.0f;
  bad.rot_x = nan;
  // Too large a priority is clamped to 0x7FFFFFFF, not refused like the floats.
  bad.priority = 0xFFFFFFFFu;
  ASSERT_EQ(KivSpriteSetInfo(t, &bad), 1);
  KivSpriteGetInfo(t, &b);
  EXPECT_EQ(b.flags & 1, 0u);
  EXPECT_EQ(b.x, a.x);
  EXPECT_EQ(b.y, a.y) << "x and y go together";
  EXPECT_EQ(b.z, a.z);
  EXPECT_EQ(b.scale, a.scale);
  EXPECT_EQ(b.rot_x, a.rot_x);
  EXPECT_EQ(b.priority, 0x7FFFFFFFu);
  bad = a;
  // Finite, yet still refused: x has a range limit besides the NaN and infinity checks.
  bad.x = 2e6f;
  KivSpriteSetInfo(t, &bad);
  KivSpriteGetInfo(t, &b);
  EXPECT_EQ(b.x, a.x);
}

TEST(Sprite, RectanglesAndCells) {
  Sprites sp;
  KivHandle s = sp.add(KivSpriteInfoCreate(nullptr, 60, 40, 1));
  int32_t r[4] = {5, 6, 100, -7};  // stored exactly as given
  KivSpriteSetRect(s, r);
  int32_t back[4];
  KivSpriteGetRect(s, back);
  EXPECT_EQ(std::vector<int32_t>(back, back + 4), std::vector<int32_t>(r, r + 4));
  int32_t wh[4] = {0, 0, 20, 10};
  KivSpriteSetRect(s, wh);
  // The 20 x 10 size is kept while the corner goes to (30, 15), which gives right 50 and bottom
  // 25.
  KivSpriteSetOffsetRect(s, 30, 15);
  KivSpriteGetRect(s, back);
  EXPECT_EQ(std::vector<int32_t>(back, back + 4), (std::vector<int32_t>{30, 15, 50, 25}));
  EXPECT_EQ(KivSpriteGetWidth(s), 20);
  EXPECT_EQ(KivSpriteGetHeight(s), 10);
  // Column 2 and row 3 of 60 x 40 cells give left 2 * 60 = 120, top 3 * 40 = 120, right 180 and
  // bottom 160.
  KivSpriteRectSetPos(s, 2, 3);  // cell = whole surface here
  KivSpriteGetRect(s, back);
  EXPECT_EQ(std::vector<int32_t>(back, back + 4), (std::vector<int32_t>{120, 120, 180, 160}));
  EXPECT_FALSE(KivSpriteHit(s, 0, 0, 0)) << "a cell outside the surface shows nothing";
}

TEST(Sprite, HitTestFollowsRotation) {
  Sprites sp;
  KivHandle s = sp.add(KivSpriteInfoCreate(nullptr, 100, 10, 1));
  KivSpriteSetPos(s, 200, 200, 0);
  EXPECT_TRUE(KivSpriteHit(s, 295, 205, 0));
  EXPECT_FALSE(KivSpriteHit(s, 250, 240, 0));
  // Before the turn the sprite spans x 200 to 300 and y 200 to 210. A quarter turn swaps the
  // extents to x 245 to 255 and y 155 to 255, so (295, 205) drops out and (250, 250) comes in.
  KivSpriteSetRotateEx(s, 0, 0, 90);  // about the centre (250, 205)
  EXPECT_FALSE(KivSpriteHit(s, 295, 205, 0));
  EXPECT_TRUE(KivSpriteHit(s, 250, 250, 0));
  EXPECT_TRUE(KivSpriteHit(s, 252, 160, 0));
  // s was never shown. KivSpriteHit tests it all the same, while the foreground search skips it.
  EXPECT_FALSE(KivSpriteGetForeground(250, 250, 0)) << "hidden sprites never count";
}

}  // namespace
