// The scene skip on the game task: what ends it in each mode, and the state
// it leaves, rebuilt from the snapshot taken where it ended.
#include <gtest/gtest.h>

#include "ui_env.h"

using namespace fixtures;
using namespace uitest;

namespace {

// cmd puts the module in the high half and the index in the low, so cmd(2, 16) is 0x00020010.
constexpr uint32_t kTextA = cmd(2, 16), kSavePointLock = cmd(10, 36);
constexpr uint32_t kRead = 1, kUnread = 2;

// Nothing in this table marks a text as read. Text kRead counts as read only once read_first has
// shown it and a click has ended it.
GameData lines() {
    GameData d;
    d.texts = {{kRead, "既読の行"}, {kUnread, "未読の行"}};
    // The engine caches pictures by name for the process, so the tests can share these names only
    // because each gives them the same pixels.
    d.pictures["SKIPBTN"] = button_picture(200, 40, 0xFF808080, 0xFFFFFFFF);
    d.pictures["SKIP_BG"] = solid(1280, 720, 0xFF305070);
    return d;
}

void line(ScriptAssembler& a, const GameData& d, uint32_t number) {
    a.call(kTextA, 0, {imm(kNone), imm(kNone), d.text(number)});
}

// The read line shown and clicked away first.
void read_first(ScriptAssembler& a, const GameData& d) {
    init_window(a);
    line(a, d, kRead);
}

// The item's label is bound right after end_select, so a decided choice simply parks in idle. The
// visible argument goes to begin_select and later shows in text_window.visible.
void a_choice(ScriptAssembler& a, const GameData& d, int32_t visible) {
    Label l = a.label();
    a.call(kSelectInit, 0, {d.file("SKIPBTN"), imm(0x0000FF), imm(0xFF0000), imm(0)});
    a.call(kBeginSelect, 0, {imm(visible)});
    a.call(kSelect, 0, {d.text(kRead), imm(int32_t(l.number)), imm(100), imm(100), imm(3), imm(0)});
    a.call(kEndSelect, 0);
    a.bind(l);
    idle(a);
}

// Frames 1 and 2: the read line shows and a click ends it.
void click_through_first_line(Game& g) {
    // The click goes in on the third frame. The commands after the line run from the next frame
    // on, so a test can call mark() after this and still find the skip's own log lines.
    g.frames(2);
    g.frame(kClick);
}

// Glyph pixels in the text box.
int lit_text(const Game& g) {
    int n = 0;
    for (int y = 500; y < 530; ++y)
        for (int x = 100; x < 300; ++x) n += (g.pixel(x, y) & 0xFF) > 0x80;
    return n;
}

}  // namespace

TEST(SceneSkip, ModeZeroPassesReadLinesAndEndsAtTheFirstUnreadOneWhichShowsNormally) {
    GameData d = lines();
    ScriptAssembler a;
    read_first(a, d);
    a.call(kSceneSkip, 0, {imm(0)});
    count(a, 3);
    line(a, d, kRead);
    count(a, 4);
    line(a, d, kUnread);
    count(a, 5);
    idle(a);
    Game g(d, a);
    click_through_first_line(g);
    g.mark();
    // One frame is enough for the skip to start, count 3 and 4 and end at the unread line.
    g.frame();
    EXPECT_TRUE(g.logged("cancel scene skip text"));
    EXPECT_EQ(g.c->scene_skip, 0u);
    EXPECT_EQ(g.user(3), 1u);
    EXPECT_EQ(g.user(4), 1u) << "the read line was passed";
    g.frames(2);
    EXPECT_STREQ(g.c->text_window.text, "未読の行");
    EXPECT_NE(g.c->text_window.mode_word & 0x2, 0u) << "the unread line waits for its click";
    EXPECT_GT(lit_text(g), 100) << "and shows";
    EXPECT_EQ(g.user(5), 0u);
    g.frame(kClick);
    g.frame();
    EXPECT_EQ(g.user(5), 1u);
    // The search text also matches the longer "cancel scene skip text", so a second end of either
    // kind would make this 2.
    EXPECT_EQ(g.count("cancel scene skip"), 1);
}

TEST(SceneSkip, ModeOnePassesUnreadLinesAndEndsAtAChoiceBuiltInFull) {
    GameData d = lines();
    ScriptAssembler a;
    read_first(a, d);
    a.call(kSceneSkip, 0, {imm(1)});
    line(a, d, kUnread);
    count(a, 5);
    a_choice(a, d, 0);
    Game g(d, a);
    click_through_first_line(g);
    g.mark();
    g.frames(3);
    EXPECT_TRUE(g.logged("cancel scene skip select"));
    EXPECT_FALSE(g.logged("cancel scene skip text"));
    EXPECT_EQ(g.user(5), 1u) << "the unread line was passed";
    EXPECT_EQ(g.c->select.count, 1);
    // The point lies 10 pixels right and 20 down inside the 200 x 40 button. Its grey 0x808080
    // tinted with 0x0000FF keeps just the blue, 0x80.
    EXPECT_EQ(g.pixel(110, 120), 0xFF000080u) << "the choice's button with its pixels";
    EXPECT_EQ(g.c->text_window.visible, 0u) << "begin_select's argument came back with the snapshot";
}

TEST(SceneSkip, ModeZeroAlsoEndsAtAChoice) {
    GameData d = lines();
    ScriptAssembler a;
    read_first(a, d);
    a.call(kSceneSkip, 0, {imm(0)});
    line(a, d, kRead);
    a_choice(a, d, 1);
    Game g(d, a);
    click_through_first_line(g);
    g.mark();
    g.frames(3);
    EXPECT_TRUE(g.logged("cancel scene skip select"));
    EXPECT_EQ(g.c->select.count, 1);
    EXPECT_EQ(g.c->scene_skip, 0u);
}

TEST(SceneSkip, CancelRebuildsWhatTheSkipLoadedWithoutPixels) {
    GameData d = lines();
    ScriptAssembler a;
    a.call(kSceneSkip, 0, {imm(1)});
    // The picture fills the 1280 x 720 frame, so its centre pixel is enough to check it. With no
    // line or choice in the script, only the explicit cancel ends this skip.
    a.call(kSpSet, 0, {d.file("SKIP_BG"), imm(0), imm(10), imm(0)});
    a.call(kRunNoWait, 0);
    count(a, 6);
    a.call(kSceneSkipCancel, 0);
    count(a, 7);
    idle(a);
    Game g(d, a);
    g.mark();
    g.frames(3);
    EXPECT_TRUE(g.logged("cancel scene skip"));
    EXPECT_EQ(g.c->scene_skip, 0u);
    EXPECT_EQ(g.user(6), 1u);
    EXPECT_EQ(g.user(7), 1u) << "the machine went on after the cancel";
    EXPECT_EQ(g.pixel(640, 360), 0xFF305070u) << "the layer's picture, loaded again with its pixels";
}

TEST(SceneSkip, ASecondSceneSkipOnlyChangesTheMode) {
    GameData d = lines();
    ScriptAssembler a;
    read_first(a, d);
    a.call(kSceneSkip, 0, {imm(1)});
    a.call(kSceneSkip, 0, {imm(0)});
    // Mode 1 would pass this line, so an end here proves that the second call replaced the mode.
    line(a, d, kUnread);
    idle(a);
    Game g(d, a);
    click_through_first_line(g);
    g.mark();
    g.frames(2);
    EXPECT_EQ(g.count("scene_skip "), 2);
    EXPECT_TRUE(g.logged("cancel scene skip text")) << "mode 0 now";
    EXPECT_STREQ(g.c->text_window.text, "未読の行");
}

TEST(SceneSkip, WithSavePointsLockedTheEndRestoresTheLastSnapshot) {
    GameData d = lines();
    ScriptAssembler a;
    read_first(a, d);
    a.call(kSavePointLock, 0, {imm(1)});
    a.call(kSceneSkip, 0, {imm(1)});
    // This count comes after the read line's snapshot. With the lock on, the cancel restores that
    // older snapshot and user memory 8 goes back to 0, whereas the unlocked cancel test keeps its
    // count of 1.
    count(a, 8);
    a.call(kSceneSkipCancel, 0);
    idle(a);
    Game g(d, a);
    click_through_first_line(g);
    // No click is fed here: it would end the repeated line and run the skip and its cancel again.
    g.frames(2);
    EXPECT_EQ(g.c->scene_skip, 0u);
    EXPECT_EQ(g.user(8), 0u) << "back in the state of the read line's snapshot";
    EXPECT_STREQ(g.c->text_window.text, "既読の行") << "which runs again";
}
