// Skip and auto mode set by command, as the text window shows them: read
// lines pass one a frame, an unread one stops the skip (and refuses its
// start, told through message 1), auto mode ends the click wait by itself,
// and the indicator icons and the window's skip and auto buttons follow.
#include <gtest/gtest.h>

#include "stage/image.h"
#include "system_env.h"

using namespace fixtures;
using namespace uitest;
using namespace systest;

namespace {

// The bit of the text window's mode_word that is set while a line waits for its click.
constexpr uint32_t kClickWait = 0x2;

// A sprite the query doesn't find counts as not visible.
bool visible(const Game& g, KivHandle sprite) {
    KivTestSprite s;
    return g.query(sprite, &s) && s.visible != 0;
}

// Finds the sprite among the group's entries and returns the picture row at the same index. -1
// means that the query failed or the sprite is not among the first 64 entries.
int32_t shown_row(KivHandle group, KivHandle sprite) {
    KivTestButton b{};
    if (!api()->gfx_query(KIV_Q_BUTTON, group, &b, sizeof b)) return -1;
    for (uint32_t i = 0; i < b.entry_count && i < 64; ++i)
        if (b.entries[i] == sprite) return b.rows[i];
    return -1;
}

}  // namespace

// Word 0 counts the read lines passed while skipping, word 1 is set only once the unread line is
// passed, and word 5 holds what skip_is returned.
TEST(SkipMode, ReadLinesPassOneAFrameUntilAnUnreadLine) {
    GameData d;
    d.texts = {{1, "一行目"}, {2, "二行目"}, {3, "まだ読んでいない行"}};
    ScriptAssembler a;
    init_window(a);
    a.call(kTextA, 0, {imm(kNone), imm(kNone), d.text(1)});
    a.call(kTextA, 0, {imm(kNone), imm(kNone), d.text(2)});
    // Skipping starts on a line that was read before it was shown.
    a.call(kTextWa, 0, {imm(kNone), imm(kNone), d.text(1)});
    a.call(kSkipSet, 0, {imm(1)});
    a.call(kSkipIs, 210);
    store(a, 5, reg(210));
    // The count after each line runs only when that line's wait has ended, so word 0 reaches 2
    // only if both were passed.
    for (uint32_t t : {1u, 2u}) {
        a.call(kTextA, 0, {imm(kNone), imm(kNone), d.text(t)});
        count(a, 0);
    }
    a.call(kTextA, 0, {imm(kNone), imm(kNone), d.text(3)});
    store(a, 1, imm(1));
    idle(a);
    Game g(d, a);
    g.frames(4);
    g.frame(kClick);
    g.frames(3);
    g.frame(kClick);
    g.frames(2);
    EXPECT_EQ(g.user(5), 1u) << "skip_is";
    g.frames(8);
    EXPECT_EQ(g.user(0), 2u) << "both read lines passed without a click";
    // Far more frames than a skip at one line a frame would need, so a word 1 still at 0 means the
    // skip has stopped.
    g.frames(20);
    EXPECT_EQ(g.user(1), 0u) << "the unread line waits";
    EXPECT_NE(g.c->text_window.mode_word & kClickWait, 0u);
}

TEST(SkipMode, StartingOnAnUnreadLineIsRefusedAndTheScriptHearsItThroughMessageOne) {
    GameData d;
    d.texts = {{1, "まだ読んでいない行"}};
    ScriptAssembler a;
    Label handler = a.label();
    // The expected parameter is 0, so the word starts at 99 to show that the handler really wrote
    // it.
    store(a, 7, imm(99));
    a.call(kCreateMessage, 0, {imm(int32_t(handler.number))});
    init_window(a);
    // Unlike kTextA, this command doesn't hold the script for a click, so kSkipSet runs while the
    // unread line is showing.
    a.call(kTextWa, 0, {imm(kNone), imm(kNone), d.text(1)});
    a.call(kSkipSet, 0, {imm(1)});
    a.call(kSkipIs, 210);
    store(a, 5, reg(210));
    idle(a);
    // Bound behind the idle loop so that the main script can't run into the handler; only the
    // message gets there.
    a.bind(handler);
    a.call(kGetMessage, 211);
    store(a, 6, reg(211));
    a.call(kGetMessageParam, 212, {imm(1)});
    store(a, 7, reg(212));
    a.ret();
    Game g(d, a);
    g.frames(5);
    EXPECT_TRUE(g.logged("cancel skip_set"));
    EXPECT_EQ(g.user(5), 0u) << "skip mode unchanged";
    EXPECT_EQ(g.user(6), 1u) << "message 1";
    EXPECT_EQ(g.user(7), 0u) << "its parameter";
    // With unread skipping on the same line lets it start.
    g.call(kSkipUnreadSet, {1});
    EXPECT_EQ(g.call(kSkipUnreadIs), 1u);
    g.call(kSkipSet, {1});
    EXPECT_EQ(g.call(kSkipIs), 1u);
    // The low byte of 0x100 is 0, so this turns off the skip mode that was just confirmed as on.
    g.call(kSkipSet, {0x100});
    EXPECT_EQ(g.call(kSkipIs), 0u) << "skip mode keeps the low byte";
}

// The script gets past kTextA only if the wait ends without a click. With auto mode off it stays
// there and both words keep 0, so the value of `on` is also the expected result.
TEST(AutoMode, TheClickWaitEndsByItselfOnlyInAutoMode) {
    GameData d;
    d.texts = {{1, "自動で進む行"}};
    for (uint32_t on : {0u, 1u}) {
        SCOPED_TRACE(on);
        ScriptAssembler a;
        init_window(a);
        a.call(kAutoSetTime, 0, {imm(0)});
        a.call(kAutoSet, 0, {imm(int32_t(on))});
        a.call(kTextA, 0, {imm(kNone), imm(kNone), d.text(1)});
        store(a, 1, imm(1));
        a.call(kAutoIs, 210);
        store(a, 2, reg(210));
        idle(a);
        Game g(d, a);
        // Auto time 0: the line waits its 500 ms, then goes on.
        g.frames(45);
        // 45 frames of 16 ms are 720 ms, enough for the start and the 500 ms wait.
        EXPECT_EQ(g.user(1), on);
        EXPECT_EQ(g.user(2), on) << "auto_is";
    }
}

TEST(SkipAndAutoMode, TheIconsAndTheWindowsButtonsFollowTheModes) {
    GameData d;
    d.texts = {{1, "読んだ行"}};
    d.pictures["BTN_AUTO"] = button_picture(80, 30, 0xFF808080, 0xFFFFFFFF, 900, 600);
    d.pictures["BTN_SKIP"] = button_picture(80, 30, 0xFF808080, 0xFFFFFFFF, 1000, 600);
    d.pictures["ICON"] = solid(16, 16, 0xFFFF0000);
    ScriptAssembler a;
    init_window(a);
    // The line below has not been read before, so without this kSkipSet would be refused.
    a.call(kSkipUnreadSet, 0, {imm(1)});
    for (int32_t icon : {0, 1, 2}) a.call(kTextSetIcon, 0, {imm(icon), d.file("ICON"), imm(600), imm(560)});
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    a.call(kBtnSet, 0, {imm(0), imm(0), d.file("BTN_SKIP"), imm(0), imm(0), imm(0), imm(0)});
    a.call(kBtnSet, 0, {imm(0), imm(1), d.file("BTN_AUTO"), imm(0), imm(0), imm(0), imm(0)});
    // Expansion value 1 ties entry 0 to skip mode and value 3 ties entry 1 to auto mode; the
    // checks below rely on this pairing.
    a.call(kBtnExpansion, 0, {imm(0), imm(0), imm(1)});
    a.call(kBtnExpansion, 0, {imm(0), imm(1), imm(3)});
    a.call(kTextSetBtn, 0, {imm(0)});
    a.call(kRunNoWait, 0);
    a.call(kTextWa, 0, {imm(kNone), imm(kNone), d.text(1)});
    idle(a);
    Game g(d, a);
    g.frames(5);
    const ButtonGroup& group = g.c->button_groups.group[0];
    const KivHandle skip_button = group.entries[0].image->sprite, auto_button = group.entries[1].image->sprite;
    // A reference, so current_icon is read afresh at each check.
    const TextWindow& w = g.c->text_window;
    ASSERT_TRUE(w.icons[1].image && w.icons[2].image);
    const KivHandle skip_icon = w.icons[1].image->sprite, auto_icon = w.icons[2].image->sprite;

    g.mark();
    g.call(kSkipSet, {1});
    g.frame();
    // A button shows row 3 while its mode is on and row 0 while it is off.
    EXPECT_EQ(shown_row(group.handle, skip_button), 3);
    EXPECT_TRUE(visible(g, skip_icon));
    EXPECT_TRUE(g.logged("skip_set 1"));
    g.call(kSkipSet, {0});
    g.frame();
    EXPECT_EQ(shown_row(group.handle, skip_button), 0);
    EXPECT_FALSE(visible(g, skip_icon));

    g.call(kAutoSet, {1});
    g.frame();
    EXPECT_EQ(shown_row(group.handle, auto_button), 3);
    // Auto mode must leave the skip button alone.
    EXPECT_EQ(shown_row(group.handle, skip_button), 0);
    EXPECT_TRUE(visible(g, auto_icon));
    EXPECT_EQ(w.current_icon, 2u);
    g.call(kAutoSet, {0});
    g.frame();
    EXPECT_EQ(shown_row(group.handle, auto_button), 0);
    EXPECT_FALSE(visible(g, auto_icon));

    // Without a bound group the mode and the icon still change.
    g.call(kTextSetBtn, {0xFFFF});
    // Forgets the "skip_set 1" line logged earlier, which would otherwise fail the check for its
    // absence below.
    g.mark();
    g.call(kSkipSet, {1});
    EXPECT_TRUE(g.logged("not skip button"));
    EXPECT_FALSE(g.logged("skip_set 1"));
    EXPECT_EQ(g.c->skip_mode, 1u);
    EXPECT_EQ(w.current_icon, 1u);
    EXPECT_TRUE(visible(g, skip_icon));
    g.call(kAutoSet, {1});
    EXPECT_TRUE(g.logged("not auto button"));
}

TEST(InputClear, DropsThisFramesPushesAndTheWindowsAdvance) {
    GameData d;
    d.texts = {{1, "待っている行"}};
    ScriptAssembler a;
    init_window(a);
    a.call(kTextA, 0, {imm(kNone), imm(kNone), d.text(1)});
    store(a, 1, imm(1));
    idle(a);
    Game g(d, a);
    g.frames(4);
    g.frame(0x1000);
    // Shows that the push was there to be dropped. No frame runs between here and the second
    // query, so only kInputClear can have removed it.
    EXPECT_EQ(g.call(kGetPushKey), 0x1000u);
    // Asks the window to go on, but the clear comes before a frame can act on it.
    g.call(kTextAdvance);
    g.mark();
    g.call(kInputClear);
    EXPECT_TRUE(g.logged("input_clear"));
    EXPECT_EQ(g.call(kGetPushKey), 0u);
    g.frames(3);
    EXPECT_EQ(g.user(1), 0u) << "the advance was dropped";
    // The same request without a clear passes the line within the same three frames, which shows
    // that the wait above was long enough.
    g.call(kTextAdvance);
    g.frames(3);
    EXPECT_EQ(g.user(1), 1u);
}
