// Choices on the game task: the block built, the mouse and the keys, the
// routines, the text window's hide and show, and blocks that are refused.
#include <gtest/gtest.h>

#include <utility>

#include "ui/select.h"
#include "ui_env.h"

using namespace fixtures;
using namespace uitest;

namespace {

// Runs small assembled scripts in a Game and checks a choice from its building to its decision. A
// script calls select_init, then begin_select, one select per item and end_select, which waits for
// the mouse or keys and then jumps to the label of the decided item. The code at those labels
// writes to UserMemory, so a test steps frames, feeds input and reads back memory, sprites,
// pixels, the log and the select state. Frames must run between an input and the check of its
// result, because the script advances as frames run.
constexpr uint32_t kNormal = 0x0000FF, kHover = 0xFF0000;
constexpr int32_t kItemX = 100, kItemW = 200, kItemH = 40;
constexpr int32_t kItemY[3] = {100, 200, 300};

// Appends value to the marks: UserMemory[10 + n] = value, n = UserMemory[9]++.
void mark(ScriptAssembler& a, int32_t value) {
    // Registers 240 and 241 are overwritten, so a script must not keep values there across a mark.
    // UserMemory[9] has to start at 0: the first mark then lands in [10], the third in [12], and
    // [9] holds the number of marks.
    a.mov(reg(240), imm(9));
    a.mov(reg(241), user(240));
    a.add(reg(241), imm(10));
    a.mov(user(241), imm(value));
    count(a, 9);
}

struct Options {
    // The value 1 leaves the item shown but disabled, as the key test needs it.
    uint32_t second_flags = 3;  // shown and enabled
    bool routines = false;      // hover marks 1, leave 2 (and keeps the pull key in UserMemory[3]), decide 3
    bool window = false;        // text_init first
};

// Three items at kItemY. Item i's label marks 100 + i, stores the push and
// on keys in UserMemory[1] and [2] and i + 1 in UserMemory[0], and parks.
ScriptAssembler three_items(GameData& d, const Options& o = {}) {
    // A grey normal row and a white hovered row make the tint readable from one pixel: grey times
    // kNormal gives 0x000080, white times kHover gives 0xFF0000.
    d.pictures["SELBTN"] = button_picture(kItemW, kItemH, 0xFF808080, 0xFFFFFFFF);
    d.texts = {{1, "ひとつめ"}, {2, "ふたつめ"}, {3, "みっつめ"}};
    ScriptAssembler a;
    // The labels exist before their code because select and the routine call need the numbers
    // first; each is bound further down.
    Label item[3] = {a.label(), a.label(), a.label()};
    Label hover = a.label(), leave = a.label(), decide = a.label();
    if (o.window) init_window(a);
    a.call(kSelectInit, 0, {d.file("SELBTN"), imm(kNormal), imm(kHover), imm(0x00FF00)});
    if (o.routines)
        a.call(kSelectSetProcess, 0,
               {imm(int32_t(hover.number)), imm(int32_t(leave.number)), imm(int32_t(decide.number))});
    a.call(kBeginSelect, 0, {imm(1)});
    for (int i = 0; i < 3; ++i)
        a.call(kSelect, 0,
               {d.text(uint32_t(i + 1)), imm(int32_t(item[i].number)), imm(kItemX), imm(kItemY[i]),
                imm(i == 1 ? int32_t(o.second_flags) : 3), imm(0)});
    a.call(kEndSelect, 0);
    // Item 0's code follows end_select directly, so an end_select that failed to wait would run
    // into it and leave 1 in UserMemory[0]. Checks that expect 0 there rely on this. The idle
    // closing each block keeps one item from running on into the next.
    for (int i = 0; i < 3; ++i) {
        a.bind(item[i]);
        mark(a, 100 + i);
        a.call(kGetSelectPushKey, 1);
        a.call(kGetSelectOnKey, 2);
        store(a, 1, reg(1));
        store(a, 2, reg(2));
        store(a, 0, imm(i + 1));
        idle(a);
    }
    // The routines stand behind the last idle, so they are entered from the choice and not by
    // running on. They must end in ret, which hands control back to the choice's flow.
    a.bind(hover);
    mark(a, 1);
    a.ret();
    a.bind(leave);
    mark(a, 2);
    a.call(kGetSelectPullKey, 3);
    // A later leave overwrites UserMemory[3], so it names the item left last.
    store(a, 3, reg(3));
    a.ret();
    a.bind(decide);
    mark(a, 3);
    a.ret();
    return a;
}

// The pixel in the middle of item i's button, left of its text.
uint32_t button_pixel(const Game& g, int i) { return g.pixel(kItemX + 10, kItemY[i] + kItemH / 2); }

// Puts the mouse 20 pixels inside item i, (120, 220) for item 1; the choice reacts once a frame
// runs.
void hover_item(Game& g, int i) { g.mouse(kItemX + 20, kItemY[i] + 20); }

uint32_t colour_of(const Game& g, KivHandle sprite) {
    KivTestSprite s;
    // A handle that cannot be queried gives 0xDEADBEEF, which no test expects, so the comparison
    // fails instead of reading an unset struct.
    return g.query(sprite, &s) ? s.color : 0xDEADBEEFu;
}

}  // namespace

TEST(Choice, ThreeItemsShowAndAClickOnTheSecondJumpsToItsLabel) {
    GameData d;
    ScriptAssembler a = three_items(d);
    Game g(d, a);
    g.frames(3);
    ASSERT_EQ(g.c->select.count, 3);
    // Every button shows its normal row tinted with the normal colour, its text centred on it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(button_pixel(g, i), 0xFF000080u) << "item " << i;
        KivTestSprite text;
        ASSERT_TRUE(g.query(g.c->select.text[i], &text));
        EXPECT_TRUE(text.visible);
        // Both halves are cut to whole pixels before the subtraction: a cell height of 25 counts
        // as 12, and item 0's text would start at 100 + 20 - 12 = 108.
        EXPECT_EQ(text.y, float(kItemY[i] + (kItemH >> 1) - (int32_t(text.cell_h) >> 1)));
    }
    EXPECT_EQ(g.user(0), 0u) << "the choice waits";

    hover_item(g, 1);
    g.frame();
    EXPECT_EQ(button_pixel(g, 1), 0xFFFF0000u) << "the hovered row in the hover colour";
    EXPECT_EQ(button_pixel(g, 0), 0xFF000080u);
    // The click lasts a single frame; two more let the jump and the item's stores run before
    // memory is read.
    g.frame(kClick);
    g.frames(2);
    EXPECT_EQ(g.user(0), 2u) << "the second item's label";
    // The label stores i + 1 while the key calls give the index counted from 0, so 2 above and 1
    // here both mean the second item.
    EXPECT_EQ(g.user(1), 1u) << "get_select_push_key";
    EXPECT_EQ(g.user(2), 1u) << "get_select_on_key";
    EXPECT_NE(g.c->save_controller.prev_raw_size, 0u) << "the choice's snapshot kept as the prev data";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g.c->select.button[i], 0u) << "a released sprite leaves no handle behind";
        EXPECT_EQ(g.c->select.text[i], 0u);
    }
    EXPECT_EQ(button_pixel(g, 1), 0xFF000000u) << "nothing left on screen";
}

TEST(Choice, KeysMoveTheCursorOverEveryItemAndStopAtTheEnds) {
    // The second item disabled: keys reach it all the same.
    GameData d;
    ScriptAssembler a = three_items(d, {.second_flags = 1});
    Game g(d, a);
    g.frames(3);
    // Asks the library's input state and not the choice, so it proves that a key press moved the
    // mouse itself.
    auto mouse_now = [] {
        KivInputFrame in;
        api()->input_state(&in);
        return std::pair<int, int>(in.mouse_x, in.mouse_y);
    };
    auto centre = [](int i) { return std::pair<int, int>(kItemX + kItemW / 2, kItemY[i] + kItemH / 2); };
    struct Step {
        uint32_t key;
        int item;
    };
    // The first up key selects item 0 (the cursor starts at -1); down stops at the last.
    for (const Step& s : {Step{kKeyUp, 0}, Step{kKeyDown, 1}, Step{kKeyDown, 2}, Step{kKeyDown, 2}, Step{kKeyUp, 1}}) {
        // The cursor goes 0, 1, 2, 2, 1: a down key on the last item does not wrap to the first,
        // and the mouse lands on the middle of the item reached, (200, 220) for item 1.
        g.frame(s.key);
        EXPECT_EQ(g.c->select.cursor, s.item);
        EXPECT_EQ(mouse_now(), centre(s.item)) << "key " << s.key;
    }
    // The disabled item under the mouse keeps its half-transparent look and takes no click.
    g.mouse(centre(1).first, centre(1).second);
    g.frame(kClick);
    g.frames(2);
    EXPECT_EQ(g.user(0), 0u);
    // Alpha falls to 0x7F while the colour stays the normal one, although the mouse is over the
    // item; the text keeps its white at the same alpha.
    EXPECT_EQ(colour_of(g, g.c->select.button[1]), 0x7F0000FFu);
    EXPECT_EQ(colour_of(g, g.c->select.text[1]), 0x7FFFFFFFu);
}

TEST(Choice, TheFirstDownKeySelectsTheFirstItem) {
    GameData d;
    ScriptAssembler a = three_items(d);
    Game g(d, a);
    g.frames(3);
    // One step down from -1 is 0, so the first press selects the top item and not the second.
    g.frame(kKeyDown);
    EXPECT_EQ(g.c->select.cursor, 0);
}

TEST(Choice, OverlappingItemsHoverTheHigherAndDecideTheLower) {
    GameData d;
    d.pictures["SELBTN"] = button_picture(kItemW, kItemH, 0xFF808080, 0xFFFFFFFF);
    d.texts = {{1, "A"}, {2, "B"}};
    ScriptAssembler a;
    Label first = a.label(), second = a.label();
    a.call(kSelectInit, 0, {d.file("SELBTN"), imm(kNormal), imm(kHover), imm(0)});
    a.call(kBeginSelect, 0, {imm(1)});
    a.call(kSelect, 0, {d.text(1), imm(int32_t(first.number)), imm(100), imm(100), imm(3), imm(0)});
    a.call(kSelect, 0, {d.text(2), imm(int32_t(second.number)), imm(150), imm(110), imm(3), imm(0)});
    a.call(kEndSelect, 0);
    a.bind(first);
    store(a, 0, imm(1));
    idle(a);
    a.bind(second);
    store(a, 0, imm(2));
    idle(a);
    Game g(d, a);
    g.frames(3);
    // Item 0 spans x 100 to 300 and y 100 to 140, item 1 x 150 to 350 and y 110 to 150, so this
    // point lies in both.
    g.mouse(200, 120);
    g.frame();
    // The low 16 bits hold the hovered index plus one: 2 is item 1 here, and 1 is item 0 in the
    // lock test.
    EXPECT_EQ(g.c->select.state & 0xFFFF, 2u) << "the hover state names the higher index";
    EXPECT_EQ(colour_of(g, g.c->select.button[0]), 0xFFFF0000u);
    EXPECT_EQ(colour_of(g, g.c->select.button[1]), 0xFFFF0000u);
    g.frame(kClick);
    g.frames(2);
    EXPECT_EQ(g.user(0), 1u) << "the decide key decides the lower index";
}

TEST(Choice, LockAndOffsetChooseTheCellRows) {
    for (bool lock : {false, true}) {
        GameData d;
        ScriptAssembler a = three_items(d);
        Game g(d, a);
        g.frames(3);
        g.call(kSelectLock, {lock ? 1u : 0u});
        // Offset 1 moves item 0 from cell rows 0 and 1 to rows 3 and 4, with tops at 120 and 160.
        // With the lock on it stays on rows 0 and 1, tops 0 and 40, although the offset is set
        // after the lock.
        g.call(kSelectSetOffset, {0, 1});
        // Past the arrays: refused, and item 0 keeps its flags.
        g.mark();
        // Index 16 is the first one past the sixteen items a block can hold.
        g.call(kSelectSetOffset, {16, 0}, 0);
        EXPECT_TRUE(g.logged("over : select_set_offset 16"));
        KivTestSprite s;
        g.frame();
        ASSERT_TRUE(g.query(g.c->select.button[0], &s));
        EXPECT_EQ(s.rect[1], lock ? 0 : 3 * kItemH) << "cell height 40: the row's top is 40 x row; lock " << lock;
        hover_item(g, 0);
        g.frame();
        ASSERT_TRUE(g.query(g.c->select.button[0], &s));
        EXPECT_EQ(s.rect[1], lock ? kItemH : 4 * kItemH) << "hovered, lock " << lock;
        EXPECT_EQ(g.c->select.state & 0xFFFF, 1u) << "item 0 still enabled";
    }
}

TEST(Choice, RoutinesRunLeaveFirstAndPullKeyNamesTheItemLeft) {
    GameData d;
    ScriptAssembler a = three_items(d, {.routines = true});
    Game g(d, a);
    g.frames(3);
    hover_item(g, 0);
    g.frames(3);
    // Three frames with the mouse at rest give a single mark: the hover routine runs on entering
    // the item, not once per frame.
    ASSERT_EQ(g.user(9), 1u);
    EXPECT_EQ(g.user(10), 1u) << "hover routine";
    // Straight on to item 2: in one update leave runs first, then hover returns to end_select.
    hover_item(g, 2);
    g.frames(3);
    ASSERT_EQ(g.user(9), 3u);
    EXPECT_EQ(g.user(11), 2u);
    EXPECT_EQ(g.user(12), 1u);
    EXPECT_EQ(g.user(3), 0u) << "the pull key inside the leave routine: item 0";
    g.frame(kClick);
    g.frames(3);
    // The marks now read 1, 2, 1, 2, 3, 102. The decision added the last three, in the order
    // leave, decide, label.
    ASSERT_EQ(g.user(9), 6u);
    EXPECT_EQ(g.user(13), 2u) << "deciding leaves the hovered item first";
    EXPECT_EQ(g.user(14), 3u) << "then the decide routine";
    EXPECT_EQ(g.user(15), 102u) << "which returns to the item's label";
    EXPECT_EQ(g.user(3), 2u);
    EXPECT_EQ(g.user(0), 3u);
}

TEST(Choice, TheChoiceTakesTheSystemButtonsOfItsInputAndGivesThemBack) {
    GameData d;
    ScriptAssembler a = three_items(d);
    Game g(d, a);
    g.frame();
    // Set after one frame, before the block is built (the sixteen-item test takes its sprite count
    // at the same point), so the choice finds all four enabled. Button 4 is there for contrast and
    // has to stay enabled.
    for (uint32_t n : {3u, 4u, 17u, 18u}) g.c->system_buttons[n] = {1, 1, 0, 0};
    g.frames(2);
    for (uint32_t n : {3u, 17u, 18u}) EXPECT_EQ(g.c->system_buttons[n].enabled, 0u) << n;
    EXPECT_EQ(g.c->system_buttons[4].enabled, 1u);
    // The script disables one of them again; the decision enables it.
    g.c->system_buttons[17].enabled = 0;
    hover_item(g, 0);
    g.frame(kClick);
    // No further frame is stepped: the buttons are back within the frame that takes the click.
    for (uint32_t n : {3u, 17u, 18u}) EXPECT_EQ(g.c->system_buttons[n].enabled, 1u) << n;
}

TEST(Choice, TextHideAndShowRecolourTheWaitingChoice) {
    GameData d;
    ScriptAssembler a = three_items(d, {.window = true});
    Game g(d, a);
    g.frames(3);
    // A reference into the game's own state, so active and the handles are read live after the
    // calls below.
    SelectState& s = g.c->select;
    // Hiding clears active at once, but the screen changes when the next frame is drawn; hence the
    // same pixel is checked before and after g.frame().
    g.call(kTextHide, {0});
    EXPECT_EQ(s.active, 0u);
    EXPECT_EQ(button_pixel(g, 0), 0xFF000080u) << "before the next frame";
    g.frame();
    EXPECT_EQ(button_pixel(g, 0), 0xFF000000u) << "hidden with the window";
    hover_item(g, 0);
    g.frame(kClick);
    g.frames(2);
    EXPECT_EQ(g.user(0), 0u) << "a hidden choice takes no input";
    // Showing works at once: active and the opaque text colour are checked with no frame between.
    // The mouse still rests on item 0, so a click alone decides it.
    g.call(kTextShow, {0});
    EXPECT_EQ(s.active, 1u);
    EXPECT_EQ(colour_of(g, s.text[1]), 0xFFFFFFFFu);
    g.frame(kClick);
    g.frames(2);
    EXPECT_EQ(g.user(0), 1u);
}

TEST(Choice, SixteenItemsAreBuiltAndASeventeenthRefusesTheBlock) {
    for (int n : {16, 17}) {
        GameData d;
        d.pictures["SELBTN"] = button_picture(40, 20, 0xFF808080, 0xFFFFFFFF);
        d.texts = {{1, "x"}};
        ScriptAssembler a;
        // One label serves all the items because nothing is decided here.
        Label l = a.label();
        a.call(kSelectInit, 0, {d.file("SELBTN"), imm(kNormal), imm(kHover), imm(0)});
        a.call(kBeginSelect, 0, {imm(1)});
        for (int i = 0; i < n; ++i)
            a.call(kSelect, 0, {d.text(1), imm(int32_t(l.number)), imm(10), imm(30 * i), imm(3), imm(0)});
        a.call(kEndSelect, 0);
        a.bind(l);
        idle(a);
        Game g(d, a);
        g.frame();
        // The block is not built in the first frame, so this count is the baseline without its
        // sprites; taken a frame later it would include them.
        const uint32_t before = g.live(KIV_HT_SPRITE);
        g.frame();
        if (n == 16) {
            EXPECT_EQ(g.c->select.count, 16);
            // An item owns two sprites, its button and its text: 16 x 2 = 32.
            EXPECT_EQ(g.live(KIV_HT_SPRITE), before + 32);
        } else {
            EXPECT_TRUE(g.logged("select命令が多すぎます。"));
            // The refusal covers the whole block, so the count is 0 and does not stop at 16.
            EXPECT_EQ(g.c->select.count, 0);
            EXPECT_EQ(g.live(KIV_HT_SPRITE), before) << "the items built before the refusal are gone";
        }
    }
}

TEST(Choice, BlocksWithAnythingButCoreInstructionsAndItemsAreRefused) {
    struct Case {
        const char* what;
        // A plain function pointer works because the lambdas capture nothing; one with a capture
        // would not convert.
        void (*inside)(ScriptAssembler&);
    };
    // The upper half of a word is its class and the lower half its index: 0x00010028 is index 0x28
    // of class 1, 0x00020001 is index 1 of class 2.
    const Case cases[] = {
        {"a function index past the core table", [](ScriptAssembler& a) { a.word(0x00010028); }},
        {"function index 0", [](ScriptAssembler& a) { a.word(0x00010000); }},
        {"a word of another class", [](ScriptAssembler& a) { a.word(0x00020001); }},
        {"another command", [](ScriptAssembler& a) { a.call(kTextShow, 0, {imm(0)}); }},
        {"a call cut by the end of the code", [](ScriptAssembler& a) { a.word(0x00010017); }},
    };
    for (const Case& k : cases) {
        GameData d;
        d.pictures["SELBTN"] = button_picture(40, 20, 0xFF808080, 0xFFFFFFFF);
        d.texts = {{1, "x"}};
        ScriptAssembler a;
        Label l = a.label();
        // The wording of the description picks the script's layout, so a case that has to end the
        // script must contain "end of the code".
        const bool at_end = std::string(k.what).find("end of the code") != std::string::npos;
        a.call(kSelectInit, 0, {d.file("SELBTN"), imm(kNormal), imm(kHover), imm(0)});
        a.call(kBeginSelect, 0, {imm(1)});
        // A valid item comes first, so a refusal that kept earlier items would show in the count
        // and in the sprites.
        a.call(kSelect, 0, {d.text(1), imm(int32_t(l.number)), imm(10), imm(10), imm(3), imm(0)});
        if (!at_end) {
            k.inside(a);
            a.call(kEndSelect, 0);
            a.bind(l);
            idle(a);
        } else {
            // The label is bound ahead of the cut word: the item above refers to it, and the cut
            // word has to be the very last of the script, with no end_select behind it.
            a.bind(l);
            k.inside(a);
        }
        Game g(d, a);
        g.frame();
        const uint32_t before = g.live(KIV_HT_SPRITE);
        g.frames(2);
        EXPECT_TRUE(g.logged("select命令の形式に誤りがあります。")) << k.what;
        EXPECT_EQ(g.c->select.count, 0) << k.what;
        EXPECT_EQ(g.live(KIV_HT_SPRITE), before) << k.what;
    }
}

TEST(Choice, CommandsOutsideABlock) {
    GameData d;
    ScriptAssembler a;
    init_window(a);
    a.call(kSelect, 0);
    a.call(kEndSelect, 0);
    Game g(d, a);
    g.frames(3);
    EXPECT_EQ(g.count("意味のないselect命令が呼び出されました。"), 1);
    EXPECT_EQ(g.count("意味のないend_select命令が呼び出されました。"), 0) << "no choice: nothing to wait for";
    // text_show makes the choice active; without items end_select says so every frame and waits.
    g.call(kTextShow, {0});
    g.frames(3);
    // The count was 0 before text_show, so three messages after three frames mean one per frame.
    EXPECT_EQ(g.count("意味のないend_select命令が呼び出されました。"), 3);
}

TEST(Choice, AnItemWithoutAJumpLabelIsLogged) {
    GameData d;
    d.pictures["SELBTN"] = button_picture(kItemW, kItemH, 0xFF808080, 0xFFFFFFFF);
    d.texts = {{1, "x"}};
    ScriptAssembler a;
    // Counts the passes through the code: 1 after the first, 2 once the decision has sent the
    // script back to its start.
    count(a, 0);
    a.call(kSelectInit, 0, {d.file("SELBTN"), imm(kNormal), imm(kHover), imm(0)});
    a.call(kBeginSelect, 0, {imm(1)});
    // The second argument is the label number; 0 gives the item no label to jump to.
    a.call(kSelect, 0, {d.text(1), imm(0), imm(kItemX), imm(kItemY[0]), imm(3), imm(0)});
    a.call(kEndSelect, 0);
    Game g(d, a);
    g.frames(3);
    hover_item(g, 0);
    g.frame(kClick);
    g.frames(2);
    EXPECT_TRUE(g.logged("jump label 0, the code starts over"));
    EXPECT_EQ(g.user(0), 2u) << "the code ran again from its base";
}
