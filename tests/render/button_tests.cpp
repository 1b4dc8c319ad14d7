// Buttons: the front-most visible, enabled entry under the fed mouse
// reacts, a click is reported in its frame only, KivInputClear leaves later
// calls without click or cancel, picture rows follow hover and press, and
// groups own their two sounds.
#include <gtest/gtest.h>

#include "render_env.h"
#include "sound_writer.h"
#include "vzt_writer.h"

using namespace render_test;

namespace {

// Runs one frame with this input (mouse -1 = outside).
void frame_with(int mx, int my, uint32_t push = 0, uint32_t on = 0) {
  // push holds the buttons that go down in this frame, on those that are held.
  KivInputFrame f{push, on, 0, 0, mx, my, 0, -1};
  // The input is filed under the number of the frame about to run, so it has to be fed before
  // run_frames.
  api()->feed(api()->frame_number(), &f);
  api()->run_frames(1);
}

// Asks for the reaction and returns its hover entry. The sevens show up any field the call leaves
// unwritten. The call is not a pure query: it can also start the group's sounds.
KivHandle hover_of(KivHandle group, int* cancel = nullptr) {
  ButtonReaction r{7, 7, 7};
  KivButtonGetReaction(group, &r);
  if (cancel) *cancel = int(r.cancel);
  EXPECT_EQ(r.unused, 0u);
  return r.hover;
}

KivTestButton query(KivHandle g) {
  KivTestButton q{};
  EXPECT_TRUE(api()->gfx_query(KIV_Q_BUTTON, g, &q, sizeof q));
  return q;
}

int sound_state(KivHandle s) { return KivSoundGetState(s); }

class Buttons : public ::testing::Test {
 protected:
  void SetUp() override { api(); }
  // The mouse is moved outside through one more fed frame, so the feed can be cleared only after
  // that; otherwise the next test would start with this one's input.
  void TearDown() override {
    for (KivHandle g : groups_) KivButtonRelease(g);
    frame_with(-1, -1);
    api()->feed_clear();
  }
  // Each group is noted for TearDown, so it is released even when an assertion ends the test
  // early.
  KivHandle group(KivHandle s1 = 0, KivHandle s2 = 0) {
    KivHandle g = KivButtonCreateEx(s1, s2, 0);
    EXPECT_NE(g, 0u);
    groups_.push_back(g);
    return g;
  }
  std::vector<KivHandle> groups_;
};

TEST_F(Buttons, TheFrontMostVisibleEnabledEntryUnderTheMouseReacts) {
  Sprites sp;
  // A lower priority number is nearer the front. This one covers 100 to 149 both ways and the next
  // 120 to 169, so 130, 130 lies in both and 105, 105 in this one alone.
  KivHandle back = sp.solid(100, 100, 50, 50, 0xFFFF0000, 100);
  KivHandle front = sp.solid(120, 120, 50, 50, 0xFF00FF00, 50);
  sp.solid(0, 0, 400, 400, 0x40FFFFFF, 1);  // no entry: blocks nothing
  KivHandle ga = group(), gb = group();
  KivButtonEntry(ga, back);
  KivButtonEntry(gb, front);
  struct Case {
    const char* name;
    int mx, my;
    KivHandle a, b;
  } cases[] = {
      {"overlap: the front one, to its own group", 130, 130, 0, front},
      {"only the back one", 105, 105, back, 0},
      {"nothing there", 300, 300, 0, 0},
      {"outside the window", -1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    frame_with(c.mx, c.my);
    EXPECT_EQ(hover_of(ga), c.a) << c.name;
    EXPECT_EQ(hover_of(gb), c.b) << c.name;
  }
  frame_with(130, 130);
  // No frame runs between these changes and the questions after them: the reaction follows the
  // sprites' state at the moment of the call.
  KivSpriteViewCtrl(front, 0);  // hidden entries never react
  EXPECT_EQ(hover_of(ga), back);
  EXPECT_EQ(hover_of(gb), 0u);
  KivButtonCtrl(ga, back, 0);  // nor disabled ones
  EXPECT_EQ(hover_of(ga), 0u);
  KivButtonCtrl(ga, back, 1);
  KivSpriteSetColor(back, 0);  // an invisible colour still counts as shown
  EXPECT_EQ(hover_of(ga), back);
  // 200 against the other's 100 puts it behind, so it loses the overlap although it is shown
  // again.
  KivSpriteChangePriority(front, 200);  // behind now
  KivSpriteViewCtrl(front, 1);
  EXPECT_EQ(hover_of(ga), back);
  EXPECT_EQ(hover_of(gb), 0u);
}

// The left 20 columns are fully transparent and the right 20 opaque. With the sprite at x 500, the
// mouse at 505 is on column 5 and misses, at 530 on column 30 and hits.
TEST_F(Buttons, HitModeOneNeedsAnOpaquePixel) {
  Sprites sp;
  std::vector<uint32_t> half(40 * 20, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) half[size_t(y) * 40 + x] = 0xFF0000FF;
  KivHandle s = sp.picture(500, 500, 40, 20, half, 10);
  KivHandle g = group();
  KivButtonEntryEx(g, s, 1);
  frame_with(505, 505);
  EXPECT_EQ(hover_of(g), 0u);
  frame_with(530, 505);
  EXPECT_EQ(hover_of(g), s);
  // Mode 0 takes the whole rectangle, so the transparent column 5 now reacts too.
  KivButtonEntryEx(g, s, 0);  // again: only the hit mode changes
  frame_with(505, 505);
  EXPECT_EQ(hover_of(g), s);
  EXPECT_EQ(query(g).entry_count, 1u);
}

TEST_F(Buttons, AClickIsReportedInItsFrameAndInputClearSilencesLaterCalls) {
  std::string wav = write_scratch("click.wav", kestrav::fixtures::wav_ramp16(8000, 1, 200));
  KivHandle s1 = KivSoundLoad(wav.c_str(), 5, nullptr), s2 = KivSoundLoad(wav.c_str(), 5, nullptr);
  ASSERT_TRUE(s1 && s2);
  Sprites sp;
  KivHandle e = sp.solid(200, 200, 40, 40, 0xFFFFFFFF, 10);
  KivHandle other = sp.solid(600, 200, 40, 40, 0xFFFFFFFF, 10);
  KivHandle g = group(s1, s2), g2 = group();
  KivButtonEntry(g, e);
  KivButtonEntry(g2, other);
  frame_with(210, 210);
  // The return value is the clicked entry, and the reaction record may be null. This first call
  // after the mouse came in is the one that starts the entering sound.
  EXPECT_EQ(KivButtonGetReaction(g, nullptr), 0u);
  EXPECT_EQ(sound_state(s1), 1);  // entering plays sound 1
  // Stopped by hand so that a state of 0 after the next call proves the sound was not started
  // again.
  KivSoundStop(s1);
  EXPECT_EQ(hover_of(g), e);
  EXPECT_EQ(sound_state(s1), 0);  // once per entering
  frame_with(210, 210, KIV_MOUSE_LEFT);
  ButtonReaction r{};
  EXPECT_EQ(KivButtonGetReaction(g, &r), e);
  EXPECT_EQ(r.hover, e);
  EXPECT_EQ(r.cancel, 0u);
  EXPECT_EQ(sound_state(s2), 1);  // the click plays sound 2
  KivSoundStop(s2);
  EXPECT_EQ(KivButtonGetReaction(g, &r), e);  // the same frame: the same answer
  EXPECT_EQ(sound_state(s2), 0);              // but one sound per click
  EXPECT_EQ(KivButtonGetReaction(g2, &r), 0u);
  // Clearing takes away the click, while the hover and the group's last_clicked stay as they were.
  KivInputClear();
  EXPECT_EQ(KivButtonGetReaction(g, &r), 0u);
  EXPECT_EQ(r.hover, e);
  EXPECT_EQ(query(g).last_clicked, e);
  api()->run_frames(1);  // the feed holds the mouse, the push is gone
  EXPECT_EQ(KivButtonGetReaction(g, &r), 0u);
  // Cancel: a right push over an entry of the group; cleared the same way.
  frame_with(210, 210, KIV_MOUSE_RIGHT);
  int cancel = 0;
  // The mouse is over the other group's entry, so this group gets neither hover nor cancel.
  EXPECT_EQ(hover_of(g2, &cancel), 0u);
  EXPECT_EQ(cancel, 0);
  EXPECT_EQ(hover_of(g, &cancel), e);
  EXPECT_EQ(cancel, 1);
  KivInputClear();
  EXPECT_EQ(hover_of(g, &cancel), e);
  EXPECT_EQ(cancel, 0);
  // A click that a system button took first: the group sees nothing.
  frame_with(610, 210, KIV_MOUSE_LEFT);
  // Clearing before the group is first asked stands for the system button that used up the click.
  KivInputClear();
  EXPECT_EQ(KivButtonGetReaction(g2, &r), 0u);
}

// The grid has 120 / 20 = 6 rows, in two sets of three: normal, under the mouse, pressed.
// KivButtonSetPos picks the first row of the set, and the mouse adds 0, 1 or 2 to it.
TEST_F(Buttons, RowsFollowHoverAndPressAndOnlyWhereTheGridHasThem) {
  kestrav::fixtures::VztPicture v;
  v.width = 20;
  v.height = 120;  // six rows of 20
  v.cell_width = 20;
  v.cell_height = 20;
  const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF101010, 0xFF202020, 0xFF303030};
  for (uint32_t y = 0; y < 120; ++y)
    for (uint32_t x = 0; x < 20; ++x) v.pixels.push_back(colours[y / 20]);
  std::string path = write_scratch("rows.vzt", kestrav::fixtures::vzt_encode(v));
  Sprites sp;
  KivHandle s = sp.add(KivSpriteLoad(0, path.c_str(), 10));
  ASSERT_NE(s, 0u);
  KivSpriteSetPos(s, 300, 300, 0);
  KivSpriteViewCtrl(s, 1);
  KivHandle g = group();
  KivButtonEntry(g, s);
  struct Case {
    const char* name;
    int mx;
    uint32_t on;
    uint32_t colour;
  } cases[] = {
      {"normal", -1, 0, colours[0]},
      {"under the mouse", 310, 0, colours[1]},
      {"pressed", 310, KIV_MOUSE_LEFT, colours[2]},
      {"left again", 100, 0, colours[0]},
  };
  for (const Case& c : cases) {
    // An x of -1 sends y outside as well. The sprite covers 300 to 319, so x 310 is on it and x
    // 100 is off it.
    frame_with(c.mx, c.mx < 0 ? -1 : 310, 0, c.on);
    const uint32_t* px;
    int w, h;
    ASSERT_TRUE(api()->frame(&px, &w, &h));
    EXPECT_EQ(px[310 * w + 310], c.colour) << c.name;
  }
  KivButtonSetPos(g, s, 3);  // the toggle state's rows, shown at once
  int32_t r[4];
  KivSpriteGetRect(s, r);
  // Row 3 begins at 3 * 20 = 60, and the rectangle shows it before another frame has run.
  EXPECT_EQ(r[1], 60);
  // Under the mouse the second set gives row 3 + 1 = 4.
  frame_with(310, 310);
  EXPECT_EQ(frame_pixel(310, 310), colours[4]);
  // The mouse is still over the entry, but a disabled one falls back to row 3.
  KivButtonCtrl(g, s, 0);  // disabled: the base row
  api()->run_frames(1);
  EXPECT_EQ(frame_pixel(310, 310), colours[3]);
  EXPECT_EQ(query(g).rows[0], 3);
  // A sprite without hover rows keeps the rectangle the game gave it.
  KivHandle flat = sp.solid(600, 300, 30, 30, 0xFFFFFFFF, 10);
  int32_t mine[4] = {2, 2, 12, 12};
  KivSpriteSetRect(flat, mine);
  KivButtonEntry(g, flat);
  // Hover and press together would ask for row 2, which this one-cell sprite does not have.
  frame_with(605, 305, 0, KIV_MOUSE_LEFT);
  KivSpriteGetRect(flat, r);
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[3], 12);
}

// The mouse rests at 50, 50, far from the entry, so a hover here can come only from
// KivButtonSetReaction.
TEST_F(Buttons, KeyboardFocusHoldsUntilTheMouseMoves) {
  Sprites sp;
  KivHandle e = sp.solid(700, 500, 20, 20, 0xFFFFFFFF, 10);
  KivHandle g = group();
  KivButtonEntry(g, e);
  frame_with(50, 50);
  KivButtonSetReaction(g, e);
  EXPECT_EQ(hover_of(g), e);
  // Fed at the same position, the click does not count as a move and goes to the focused entry.
  frame_with(50, 50, KIV_MOUSE_LEFT);
  EXPECT_EQ(KivButtonGetReaction(g, nullptr), e);
  KivSpriteViewCtrl(e, 0);  // hidden: no focus
  EXPECT_EQ(hover_of(g), 0u);
  KivSpriteViewCtrl(e, 1);
  // One pixel is enough of a move to end the focus and let the mouse decide again.
  frame_with(51, 50);
  EXPECT_EQ(hover_of(g), 0u);
  EXPECT_EQ(query(g).set_reaction_calls, 1u);
}

TEST_F(Buttons, GroupsOwnTheirSoundsAndReleasedSpritesLeave) {
  std::string wav = write_scratch("own.wav", kestrav::fixtures::wav_ramp16(8000, 1, 100));
  KivHandle s1 = KivSoundLoad(wav.c_str(), 5, nullptr), s2 = KivSoundLoad(wav.c_str(), 5, nullptr);
  // Created directly and not through group(), because this test releases it itself to count the
  // sounds.
  KivHandle g = KivButtonCreateEx(s1, s2, 0);
  KivSoundRelease(s1);  // the group's: left alone
  // 5 is the number both sounds were loaded with; releasing by it must pass over sounds that a
  // group owns.
  KivSoundReleaseEx(5);
  KivTestSound q;
  EXPECT_TRUE(api()->gfx_query(KIV_Q_SOUND, s1, &q, sizeof q));
  EXPECT_TRUE(api()->gfx_query(KIV_Q_SOUND, s2, &q, sizeof q));
  Sprites sp;
  KivHandle a = sp.solid(10, 600, 20, 20, 0xFFFFFFFF, 10);
  // Made outside sp, since the test releases it itself to see its entry leave the group.
  KivHandle b = KivSpriteCreate(0, 20, 20, 10);
  KivButtonEntry(g, a);
  KivButtonEntry(g, b);
  KivButtonEntry(g, 0xDEADBEEF);  // not a sprite: not an entry
  EXPECT_EQ(query(g).entry_count, 2u);
  KivSpriteRelease(0, b);
  EXPECT_EQ(query(g).entry_count, 1u);
  KivButtonDelete(g, a);  // the sprite stays
  EXPECT_EQ(query(g).entry_count, 0u);
  SpriteInfo info;
  EXPECT_TRUE(KivSpriteGetInfo(a, &info));
  // Counted just before the release and compared as a difference, so sounds left from elsewhere do
  // not matter.
  uint32_t sounds = api()->live_handles(KIV_HT_SOUND);
  KivButtonRelease(g);
  EXPECT_EQ(api()->live_handles(KIV_HT_SOUND), sounds - 2);
  EXPECT_FALSE(api()->gfx_query(KIV_Q_SOUND, s1, &q, sizeof q));
}

TEST_F(Buttons, BadHandlesAreHarmlessEverywhere) {
  KivHandle stale = KivButtonCreateEx(0, 0, 0);
  KivButtonRelease(stale);
  Sprites sp;
  KivHandle s = sp.solid(0, 0, 4, 4, 0xFFFFFFFF, 1);
  // Four kinds of bad group: zero, one already released, a live handle of another type, and a
  // number that was never a handle.
  for (KivHandle g : {0u, stale, s, 0xDEADBEEFu}) {
    KivButtonEntryEx(g, s, 1);
    KivButtonEntry(g, s);
    KivButtonDelete(g, s);
    KivButtonSetReaction(g, s);
    KivButtonCtrl(g, s, 0);
    KivButtonSetPos(g, s, 3);
    // Nonzero at the start, so the zeros below must be written even for a bad group.
    ButtonReaction r{1, 2, 3};
    EXPECT_EQ(KivButtonGetReaction(g, &r), 0u);
    EXPECT_EQ(r.unused, 0u);
    EXPECT_EQ(r.hover, 0u);
    EXPECT_EQ(r.cancel, 0u);
    EXPECT_EQ(KivButtonGetReaction(g, nullptr), 0u);
    KivButtonRelease(g);
  }
  KivHandle g = group();
  // The other way round: a valid group is given entries that are no sprites.
  for (KivHandle e : {0u, 0xDEADBEEFu}) {
    KivButtonCtrl(g, e, 0);
    KivButtonSetPos(g, e, 3);
    KivButtonDelete(g, e);
  }
  int32_t r[4];
  // The sprite was passed as a group too, even to KivButtonRelease, and it still has to be alive
  // with its full 4 x 4 rectangle.
  KivSpriteGetRect(s, r);
  EXPECT_EQ(r[3], 4);  // never touched
}

}  // namespace
