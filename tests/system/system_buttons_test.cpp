// System buttons on the game task with fed input: each input reaches its
// label once, the lowest button wins, held keys and the input guard hold
// them off, and arming, enabling and releasing them, also out of range.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "system_env.h"

using namespace fixtures;
using namespace uitest;
using namespace systest;

namespace {

// Arms each button with a routine that counts UserMemory[n], then idles.
ScriptAssembler counting_buttons(const std::vector<uint32_t>& buttons, bool repeat = false) {
    ScriptAssembler a;
    std::vector<Label> routines;
    for (uint32_t n : buttons) {
        routines.push_back(a.label());
        a.call(kSystemBtnSet, 0, {imm(int32_t(n)), imm(int32_t(routines.back().number)), imm(repeat ? 1 : 0)});
    }
    idle(a);
    for (size_t i = 0; i < buttons.size(); ++i) {
        a.bind(routines[i]);
        count(a, uint16_t(buttons[i]));
        a.ret();
    }
    return a;
}

// Frames until the 50 ms guard of a fired button has run out.
void past_guard(Game& g) { g.frames(4); }

}  // namespace

TEST(SystemButtons, EachInputJumpsToItsLabelOnce) {
    struct Case {
        uint32_t button;
        Input input, decoy;  // the decoy is another button's input
    };
    const Case cases[] = {
        {0, {0x1000000}, {0x800000}},    // right button
        {1, {0, 0, -120}, {0, 0, 120}},  // wheel towards the player
        {2, {0, 0, 120}, {0, 0, -120}},  // wheel away
        {3, {0x800000}, {0x1000000}},    // left button
        {4, {0x800}, {0x1000}},          // F1
        {15, {0x400000}, {0x200000}},    // F12
        {16, {0x1}, {0x2}},              //
        {18, {0x100}, {0x80}},           // down
        {20, {0x400}, {0x200}},          // right
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.button);
        Game g(GameData{}, counting_buttons({t.button}));
        g.frames(3);
        input_frame(g, t.decoy);
        g.frames(5);
        EXPECT_EQ(g.user(t.button), 0u) << "another button's input";
        input_frame(g, t.input);
        g.frames(8);
        EXPECT_EQ(g.user(t.button), 1u);
        EXPECT_EQ(g.c->call_list ? KivListGetDataCount(g.c->call_list, kTagDataEntry) : -1, 0)
            << "the routine returned";
    }
}

TEST(SystemButtons, TheLowestButtonWinsAndALabelZeroEndsThePoll) {
    Game g(GameData{}, counting_buttons({5, 4}));
    g.frames(3);
    input_frame(g, {0x1000 | 0x800});
    past_guard(g);
    EXPECT_EQ(g.user(4), 1u);
    EXPECT_EQ(g.user(5), 0u) << "one button a frame";
    input_frame(g, {0x1000});
    past_guard(g);
    EXPECT_EQ(g.user(5), 1u);

    g.call(kSystemBtnSet, {3, 0, 0});
    g.mark();
    input_frame(g, {0x800000 | 0x800});
    past_guard(g);
    EXPECT_EQ(g.user(4), 1u) << "button 3 has no label: nothing after it fires";
    EXPECT_FALSE(g.logged("system btn["));
    g.call(kSystemBtnRelease, {3});
    input_frame(g, {0x800000 | 0x800});
    past_guard(g);
    EXPECT_EQ(g.user(4), 2u);
}

TEST(SystemButtons, AKeyHeldSinceAnEarlierFrameHoldsEveryButtonOff) {
    Game g(GameData{}, counting_buttons({0, 16}, true));
    g.frames(3);
    // Ctrl held from before: neither the right button nor key 0x1 fires.
    input_frame(g, {0x1000000, 0x8});
    input_frame(g, {0x1, 0x8 | 0x1});
    g.frames(5);
    EXPECT_EQ(g.user(0), 0u);
    EXPECT_EQ(g.user(16), 0u);
    // A real press: the key is pushed and held in the same frame.
    input_frame(g, {0x1, 0x1});
    // Held on for 800 ms: its repeat pulses come, the button stays quiet.
    for (int i = 0; i < 50; ++i) input_frame(g, {0, 0x1});
    EXPECT_EQ(g.user(16), 1u);
    g.frames(2);
    input_frame(g, {0x1000000, 0x1000000});
    g.frames(2);
    EXPECT_EQ(g.user(0), 1u);
}

TEST(SystemButtons, AButtonWithoutAnInputFiresEachTimeTheGuardHasRunOutAndEveryFrameWhileSkipping) {
    ScriptAssembler a = counting_buttons({25});
    Game g(GameData{}, a);
    g.frames(2);
    for (int i = 0; i < 10 && g.user(25) == 0; ++i) g.frame();
    ASSERT_EQ(g.user(25), 1u) << "at the first poll";
    g.frames(12);
    EXPECT_EQ(g.user(25), 4u) << "every fourth frame: 50 ms at 16 ms a frame";

    g.call(kSkipUnreadSet, {1});
    g.call(kSkipSet, {1});
    ASSERT_EQ(g.c->skip_mode, 1u);
    g.frames(4);  // the guard of the last fire runs out
    const uint32_t before = g.user(25);
    g.frames(12);
    EXPECT_EQ(g.user(25) - before, 12u) << "no guard while skipping";
}

TEST(SystemButtons, EnableAndReleaseOneOrAllAndRefuseButtonsPastTheLast) {
    Game g(GameData{}, counting_buttons({0, 1, 2}, true));
    g.frames(3);
    g.call(kSystemBtnEnable, {65535, 0});
    input_frame(g, {0x1000000});
    past_guard(g);
    EXPECT_EQ(g.user(0), 0u) << "suspended";
    g.call(kSystemBtnEnable, {0, 1});
    input_frame(g, {0x1000000});
    past_guard(g);
    EXPECT_EQ(g.user(0), 1u) << "enabled again, its label kept";

    g.call(kSystemBtnRelease, {65535});
    for (uint32_t n = 0; n < 32; ++n) {
        EXPECT_EQ(g.c->system_buttons[n].set, 0u) << n;
        EXPECT_EQ(g.c->system_buttons[n].label, 0u) << n;
    }
    EXPECT_EQ(g.c->system_buttons[1].held_mask, 0xFFFFFFFFu) << "the held-key mask stays";
    input_frame(g, {0x1000000});
    past_guard(g);
    EXPECT_EQ(g.user(0), 1u);

    // The record behind the 32 buttons is the backlog's.
    std::vector<uint8_t> behind(reinterpret_cast<uint8_t*>(&g.c->backlog),
                                reinterpret_cast<uint8_t*>(&g.c->backlog) + 64);
    g.mark();
    g.call(kSystemBtnSet, {32, 1, 1}, 0);
    g.call(kSystemBtnEnable, {40, 1}, 0);
    g.call(kSystemBtnRelease, {0xFFFFFFFF}, 0);
    EXPECT_EQ(memcmp(behind.data(), &g.c->backlog, behind.size()), 0);
    EXPECT_TRUE(g.logged("system_btn_set : button 32 out of range"));
    EXPECT_TRUE(g.logged("system_btn_enable : button 40 out of range"));
    EXPECT_TRUE(g.logged("system_btn_release : button -1 out of range"));
}

TEST(SystemButtons, TheInputGuardOfAScriptButtonHoldsTheSystemButtonsOff) {
    GameData d;
    d.pictures["BTN"] = solid(100, 100, 0xFF40A040, 100, 100);
    ScriptAssembler a;
    Label hover = a.label(), system = a.label();
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    a.call(kBtnSet, 0, {imm(0), imm(0), d.file("BTN"), imm(0), imm(int32_t(hover.number)), imm(0), imm(0)});
    a.call(kRunNoWait, 0);
    a.call(kSystemBtnSet, 0, {imm(4), imm(int32_t(system.number)), imm(0)});
    idle(a);
    a.bind(hover);
    count(a, 1);
    a.ret();
    a.bind(system);
    count(a, 0);
    a.ret();
    Game g(d, a);
    g.frames(3);
    // Entering the button runs its routine and holds the input for 50 ms:
    // F1 (system button 4) does nothing until then.
    g.mouse(150, 150);
    g.frame();
    ASSERT_EQ(g.user(1), 1u);
    g.frame(0x800);
    g.frame(0x800);
    g.frame();
    EXPECT_EQ(g.user(0), 0u) << "16 and 32 ms after the button";
    g.frame(0x800);
    g.frame();
    EXPECT_EQ(g.user(0), 1u) << "64 ms after";
}

TEST(SystemButtons, ALeftClickBoundToAButtonRunsItsLabelAndLeavesTheLineWaiting) {
    GameData d;
    d.texts = {{1, "待っている行"}};
    ScriptAssembler a;
    Label system = a.label();
    init_window(a);
    a.call(kSystemBtnSet, 0, {imm(3), imm(int32_t(system.number)), imm(0)});
    a.call(kTextA, 0, {imm(kNone), imm(kNone), d.text(1)});
    store(a, 1, imm(1));
    idle(a);
    a.bind(system);
    count(a, 0);
    a.ret();
    Game g(d, a);
    g.frames(4);
    ASSERT_NE(g.c->text_window.mode_word & 0x2, 0u) << "the line waits for its click";
    g.frame(kClick);
    g.frames(4);
    EXPECT_EQ(g.user(0), 1u);
    EXPECT_EQ(g.user(1), 0u) << "the click was the button's";
    EXPECT_NE(g.c->text_window.mode_word & 0x2, 0u);
    g.call(kSystemBtnRelease, {3});
    g.frame(kClick);
    g.frames(2);
    EXPECT_EQ(g.user(1), 1u);
    EXPECT_EQ(g.user(0), 1u);
}
