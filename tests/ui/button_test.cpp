// Script buttons on the game task: clicks and hover routines from fed
// input, locks, sliders, the key-release wait, the text window's binding,
// and commands given groups, entries and slots outside their arrays.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "sound_writer.h"
#include "stage/image.h"
#include "ui/buttons.h"
#include "vm/machine.h"
#include "ui_env.h"

using namespace fixtures;
using namespace uitest;

namespace {

constexpr uint32_t kTextA = cmd(2, 16), kTextSetBtn = cmd(2, 5);
constexpr int32_t kAX = 100, kBX = 210, kTop = 100, kSide = 100;

// Appends a value to a list in UserMemory: word 9 is the count and the entries start at word 10.
// user(n) addresses the word whose index is in register n, so with a count of 2 the value goes to
// word 12 and the count becomes 3. Registers 240 and 241 are overwritten, and the list has no
// upper limit here.
void mark(ScriptAssembler& a, int32_t value) {
    a.mov(reg(240), imm(9));
    a.mov(reg(241), user(240));
    a.add(reg(241), imm(10));
    a.mov(user(241), imm(value));
    count(a, 9);
}

struct Labels {
    int32_t click = 0, on = 0, off = 0;
};

// Buttons A at (100, 100) and B at (210, 100), 100 x 100 each, in group 0
// entries 0 and 1; a line waiting for its click; UserMemory[1] = 1 once the
// line has ended. A's click routine counts UserMemory[0]; hovering A marks
// 1, leaving it 2, hovering B 3, leaving it 4 (UserMemory[10..], Mark).
struct TwoButtons {
    GameData d;
    ScriptAssembler a;
    // With click_label false, entry A gets 0 in place of a click routine's number, while its two
    // hover routines stay.
    explicit TwoButtons(bool click_label = true) {
        d.pictures["BTN_A"] = solid(kSide, kSide, 0xFF40A040, kAX, kTop);
        d.pictures["BTN_B"] = solid(kSide, kSide, 0xFF4040A0, kBX, kTop);
        d.texts = {{1, "ボタンの下の行"}};
        // The labels are created first because btn_set needs their numbers, while the routines are
        // bound further down.
        Label click = a.label(), on_a = a.label(), off_a = a.label(), on_b = a.label(), off_b = a.label();
        init_window(a);
        a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
        a.call(kBtnSet, 0,
               {imm(0), imm(0), d.file("BTN_A"), imm(click_label ? int32_t(click.number) : 0),
                imm(int32_t(on_a.number)), imm(int32_t(off_a.number)), imm(0)});
        a.call(
            kBtnSet, 0,
            {imm(0), imm(1), d.file("BTN_B"), imm(0), imm(int32_t(on_b.number)), imm(int32_t(off_b.number)), imm(0)});
        a.call(kRunNoWait, 0);
        a.call(kTextA, 0, {imm(kNone), imm(kNone), d.text(1)});
        store(a, 1, imm(1));
        // The routines stand behind the idle loop, so the script cannot run into them; they are
        // reached through the buttons and end with a return.
        idle(a);
        a.bind(click);
        count(a, 0);
        a.ret();
        // The order gives the marks: routine i writes i + 1, so entering A is 1, leaving A 2,
        // entering B 3 and leaving B 4.
        const Label routines[4] = {on_a, off_a, on_b, off_b};
        for (int i = 0; i < 4; ++i) {
            a.bind(routines[i]);
            mark(a, i + 1);
            a.ret();
        }
    }
};

void over_a(Game& g) { g.mouse(kAX + 50, kTop + 50); }
void over_b(Game& g) { g.mouse(kBX + 50, kTop + 50); }

// Frames until the input guard has run out.
void past_guard(Game& g) { g.frames(5); }

// Reads the list back in the order in which the hover routines ran. The limit of 20 keeps a
// runaway count from reading far through UserMemory.
std::vector<uint32_t> marks(const Game& g) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < g.user(9) && i < 20; ++i) out.push_back(g.user(10 + i));
    return out;
}

}  // namespace

// The buttons and the waiting line both want the same click. The button has to win and use it up:
// its routine runs once, the group's clicked field is back at 0, and the line is still waiting
// afterwards.
TEST(Buttons, AClickJumpsToItsRoutineOnceAndTheLineWaitsOn) {
    TwoButtons t;
    Game g(t.d, t.a);
    g.frames(3);
    ASSERT_NE(g.c->text_window.mode_word & 0x2, 0u) << "the line waits for its click";
    over_a(g);
    // The hover gets a frame of its own, and then the guard must run out, before the click is
    // sent; a click given during the guard would not reach the button.
    g.frame();
    past_guard(g);
    g.frame(kClick);
    g.frames(4);
    EXPECT_EQ(g.user(0), 1u) << "the click routine ran once";
    EXPECT_EQ(g.c->button_groups.group[0].clicked, 0);
    EXPECT_NE(g.c->text_window.mode_word & 0x2, 0u) << "the same click did not end the line";
    EXPECT_EQ(g.user(1), 0u);
    // A click beside the buttons ends the line.
    g.mouse(600, 400);
    g.frame(kClick);
    g.frames(2);
    EXPECT_EQ(g.user(1), 1u);
    EXPECT_EQ(g.user(0), 1u);
}

// The button has nothing to run, yet the click must not fall through to the line. The single mark
// 1 shows that the hover was neither left nor entered a second time.
TEST(Buttons, AClickOnAnEntryWithoutAClickRoutineTakesTheInputAndLeavesTheHover) {
    TwoButtons t(false);
    Game g(t.d, t.a);
    g.frames(3);
    over_a(g);
    g.frame();
    past_guard(g);
    g.frame(kClick);
    g.frames(3);
    EXPECT_NE(g.c->text_window.mode_word & 0x2, 0u) << "the line did not end";
    EXPECT_EQ(g.c->button_groups.group[0].hovered_entry, &g.c->button_groups.group[0].entries[0]);
    EXPECT_EQ(marks(g), std::vector<uint32_t>({1}));
}

TEST(Buttons, LeavingOneEntryForTheNextRunsItsOffRoutineAFrameBeforeTheOnRoutine) {
    TwoButtons t;
    Game g(t.d, t.a);
    g.frames(3);
    over_a(g);
    g.frame();
    g.frames(2);
    EXPECT_EQ(marks(g), std::vector<uint32_t>({1}));
    EXPECT_EQ(g.call(kBtnGetOnmouse, {0}), 0u);
    over_b(g);
    // Stops in the very frame in which the second mark appears, so the check can tell that B has
    // not been entered yet. The limit of ten frames keeps a missing off routine from hanging the
    // test.
    for (int i = 0; i < 10 && g.user(9) < 2; ++i) g.frame();
    ASSERT_EQ(g.user(9), 2u);
    EXPECT_EQ(marks(g), std::vector<uint32_t>({1, 2})) << "A left, B not entered in the same frame";
    past_guard(g);
    EXPECT_EQ(marks(g), std::vector<uint32_t>({1, 2, 3}));
    EXPECT_EQ(g.call(kBtnGetOnmouse, {0}), 1u);
    EXPECT_EQ(g.call(kBtnGetOffmouse, {0}), 0u);
    // The hover cleared by the script: B's off routine, and B is entered anew
    // once the mouse comes back.
    g.mouse(-1, -1);
    // The mouse is moved away first; left over B, it would enter B again and hide the effect of
    // the clear.
    g.call(kBtnOnmouseClear, {0});
    g.frame();
    EXPECT_EQ(marks(g), std::vector<uint32_t>({1, 2, 3, 4}));
    EXPECT_EQ(g.call(kBtnGetOffmouse, {0}), 1u);
    over_b(g);
    past_guard(g);
    EXPECT_EQ(marks(g), std::vector<uint32_t>({1, 2, 3, 4, 3}));
}

TEST(Buttons, ALockedGroupTakesNothingUntilItsTimeOrTheUnlock) {
    TwoButtons t;
    Game g(t.d, t.a);
    g.frames(3);
    over_a(g);
    g.frames(6);
    // The mouse already rests on A and the guard is over, so the lock alone can hold back the
    // click that follows.
    g.call(kBtnLock, {0, 500});
    g.frame(kClick);
    EXPECT_EQ(g.user(0), 0u) << "locked";
    // The guard holds the lock's expiry back too.
    g.c->input_guard = {KivtimeGetTime(), 1000};
    // At 16 ms a frame this is 640 ms: the lock's 500 ms are over, but the guard's 1,000 ms are
    // not. The next 30 frames bring it to 1,120 ms, and the lock is then lifted.
    g.frames(40);
    EXPECT_EQ(g.c->button_groups.group[0].locked, 1u) << "no pass while the guard runs";
    g.frames(30);
    EXPECT_EQ(g.c->button_groups.group[0].locked, 0u) << "the first pass after the guard";
    g.frame(kClick);
    g.frame();
    EXPECT_EQ(g.user(0), 1u);

    g.call(kBtnLock, {0, 0});
    // The 640 ms would have been enough for the timed lock above, so a lock still in force now has
    // no expiry.
    g.frames(40);
    g.frame(kClick);
    g.frame();
    EXPECT_EQ(g.user(0), 1u) << "time 0 locks until btn_unlock";
    g.call(kBtnUnlock, {0});
    g.frame(kClick);
    g.frame();
    EXPECT_EQ(g.user(0), 2u);
}

TEST(Buttons, SlidersFollowTheMouseWithinTheirTrack) {
    GameData d;
    d.pictures["KNOB"] = solid(20, 20, 0xFFFFFFFF, 100, 300);
    ScriptAssembler a;
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    a.call(kBtnSet, 0, {imm(0), imm(0), d.file("KNOB"), imm(0), imm(0), imm(0), imm(0)});
    idle(a);
    Game g(d, a);
    g.frames(2);
    // A track of 200 along x, set to 50 percent: 200 x 50 / 100 puts the knob 100 from its base at
    // x 100, while y stays at 300.
    g.call(kBtnSliderSet, {0, 0, 200, 0, 50});
    g.call(kBtnGetPos, {0, 0, 10, 11});
    EXPECT_EQ(g.c->memory.temp_memory[10], 200u) << "100 from its base at 100";
    EXPECT_EQ(g.c->memory.temp_memory[11], 300u);
    // value is what the command returns and kept is the offset stored on the image; they differ
    // when snapping. Half the 20-pixel knob is 10, so mouse 160 gives 160 - 10 - 100 = 50. On the
    // y axis 411 - 10 - 300 = 101 is returned, but 99 is kept, being 33 steps of 3.
    struct Drag {
        int mouse;
        uint32_t axis, max, snap;
        int32_t value, kept;
    };
    // v = mouse - cell / 2 - base, clamped to 0..max; snapping keeps the offset on steps of max / 100.
    const Drag drags[] = {
        {50, 0, 200, 0, 0, 0},       // left of the track
        {400, 0, 200, 0, 200, 200},  // right of it
        {-1, 0, 200, 0, 200, 200},   // outside the window: the stored offset
        {160, 0, 200, 0, 50, 50},    //
        {411, 1, 300, 1, 101, 99},   // steps of 3 pixels
        {411, 1, 300, 0, 101, 101},  //
        {700, 1, 300, 1, 300, 300},  // the top end stays where it is
    };
    // The rows share one knob and depend on their order: the row with the mouse outside the window
    // expects the 200 that the row before it left behind.
    for (const Drag& k : drags) {
        if (k.mouse == -1) {
            g.mouse(-1, -1);
        } else {
            // The other coordinate is 10, well away from the knob, so the drag follows the mouse
            // without asking whether it is over the entry.
            g.mouse(k.axis == 0 ? k.mouse : 10, k.axis == 0 ? 10 : k.mouse);
        }
        g.frame();
        EXPECT_EQ(int32_t(g.call(kBtnSliderDrag, {0, 0, k.max, k.axis, k.snap})), k.value) << k.mouse;
        const ImageObject* knob = g.c->button_groups.group[0].entries[0].image;
        EXPECT_EQ(k.axis == 0 ? knob->pos_offset.x : knob->pos_offset.y, k.kept) << k.mouse;
    }
}

TEST(Buttons, TheKeyReleaseWaitHoldsUntilTheLeftButtonComesUp) {
    GameData d;
    ScriptAssembler a;
    Label again = a.label();
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    a.call(kBtnKeyReleaseReset, 0, {imm(0), imm(0)});
    a.bind(again);
    count(a, 0);
    a.call(kBtnWaitKeyRelease, 5, {imm(0), imm(0)});
    // Loops for as long as the wait returns 0. The loop has no wait command of its own, so the
    // call itself must yield the frame; otherwise the script would spin inside one frame and the
    // release could not arrive.
    a.jz(again, reg(5));
    store(a, 1, reg(5));
    idle(a);
    Game g(d, a);
    for (int i = 0; i < 4; ++i) g.frame(0, kClick);
    EXPECT_EQ(g.user(1), 0u) << "held: 0, and the machine yields each frame";
    EXPECT_EQ(g.user(0), 3u) << "one call a frame";
    g.frame(0, 0, kClick);
    EXPECT_EQ(g.user(1), 0xFFFFFFFFu);
}

TEST(Buttons, GetPosWritesOnlySlotsInsideTempMemory) {
    GameData d;
    // The two coordinates differ, so an x written where y belongs would be noticed.
    d.pictures["KNOB_AT_7_9"] = solid(20, 20, 0xFFFFFFFF, 7, 9);
    ScriptAssembler a;
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    a.call(kBtnSet, 0, {imm(0), imm(0), d.file("KNOB_AT_7_9"), imm(0), imm(0), imm(0), imm(0)});
    idle(a);
    Game g(d, a);
    g.frames(2);
    uint32_t* temp = g.c->memory.temp_memory;
    temp[20] = 0xAAAA;
    // Slot 0xFFFFFFFF means that x is not wanted, and y is still written. The filler 0xAAAA in
    // slot 20 makes that write visible.
    g.call(kBtnGetPos, {0, 0, 0xFFFFFFFF, 20});
    EXPECT_EQ(temp[20], 9u);
    const uint32_t after = g.c->memory.system_memory[0];
    g.mark();
    // The slot equal to the array's length is the first one outside. The call returns 0 and logs
    // the slot, the word behind the array keeps its value, and y still goes to its own valid slot.
    g.call(kBtnGetPos, {0, 0, kTempMemoryWords, 21}, 0);
    EXPECT_TRUE(g.logged("btn_get_pos : TempMemory slot over 4096"));
    EXPECT_EQ(g.c->memory.system_memory[0], after) << "the word behind TempMemory";
    EXPECT_EQ(temp[21], 9u);
}

TEST(Buttons, GroupsAndEntriesOutsideTheirArraysAreRefused) {
    GameData d;
    d.pictures["KNOB"] = solid(20, 20, 0xFFFFFFFF);
    ScriptAssembler a;
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    idle(a);
    Game g(d, a);
    g.frames(2);
    // The handlers are called directly here, without a script, so the bare operand word is needed.
    const uint32_t knob = uint32_t(d.file("KNOB").word);
    struct Case {
        uint32_t id;
        std::vector<uint32_t> args;
        const char* message;
    };
    // Groups run from 0 to 7 and entries from 0 to 127. The rows use the first value past the end,
    // and large unsigned words that the messages print as negative numbers; a check for too large
    // in signed arithmetic alone would let those through as indexes before the array.
    const Case cases[] = {
        {kBtnSet, {8, 0, knob, 0, 0, 0, 0}, "btn group over error : 8"},
        {kBtnSet, {0xFFFFFFFF, 0, knob, 0, 0, 0, 0}, "btn group over error : -1"},
        {kBtnSet, {0, 0xFFFFFFFF, knob, 0, 0, 0, 0}, "btn count over error : -1"},
        {kBtnSet, {0, 128, knob, 0, 0, 0, 0}, "btn count over error : 128"},
        {kBtnRelease, {0, 128}, "btn count over error : 128"},
        {kBtnHide, {9, 0}, "btn group over error : 9"},
        {kBtnSetPos, {0, 0xFFFFFFFE, 1, 1}, "btn count over error : -2"},
        {kBtnSetRect, {0, 200, 1, 1, 0, 0}, "btn count over error : 200"},
        {kBtnSetAlpha, {0, 0x80000000, 1}, "btn count over error : -2147483648"},
        {kBtnExpansion, {0, 0xFFFFFFFF, 4}, "btn count over error : -1"},
        {kBtnLock, {8, 100}, "btn group over error : 8"},
        {kBtnGetPush, {0x7FFFFFFF}, "btn group over error : 2147483647"},
        {kBtnInit, {8, kNone, kNone}, "btn group over error : 8"},
    };
    // Copies the bytes of the context from input_guard up to backlog. This relies on those fields
    // standing in that order with the button state between them; moving them would change what is
    // compared.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(&g.c->input_guard),
                                reinterpret_cast<uint8_t*>(&g.c->backlog));
    for (const Case& k : cases) {
        // The first argument has to end up on top of the stack, so the list is pushed from its
        // end.
        for (auto it = k.args.rbegin(); it != k.args.rend(); ++it) value_stack_push(g.c, *it);
        g.mark();
        EXPECT_EQ(command_handler(k.id)(g.c), 0) << k.message;
        EXPECT_TRUE(g.logged(k.message)) << k.message;
        EXPECT_EQ(g.c->memory.stack_depth, 0u) << "every argument popped: " << k.message;
    }
    EXPECT_TRUE(memcmp(before.data(), &g.c->input_guard, before.size()) == 0) << "the button module is unchanged";
}

TEST(Buttons, CommandsOnAnEmptyEntryDoNothing) {
    GameData d;
    ScriptAssembler a;
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    idle(a);
    Game g(d, a);
    g.frames(2);
    // Entry 5 was never set and has no image. The commands have to accept it without going through
    // the missing pointer.
    g.call(kBtnSetRect, {0, 5, 10, 10, 0, 0});
    g.call(kBtnExpansion, {0, 5, 4});
    // Role 4 is kept at index 3, so roles count from 1; the 5 tried next is past the last one and
    // is refused.
    EXPECT_EQ(g.c->button_groups.group[0].roles[3], 5) << "the role is kept for an entry set later";
    g.mark();
    g.call(kBtnExpansion, {0, 5, 5}, 0);
    EXPECT_TRUE(g.logged("error : btn_expansion"));
    g.call(kBtnHide, {0, 5});
    g.call(kBtnSetToggle, {0, 5, 1});
    g.frame();
    // The text window's view of a group past the last one.
    memset(g.c->button_groups_spare, 0xFF, sizeof g.c->button_groups_spare);
    btn_group_view(g.c, 8, -1, 1);
    btn_entry_ctrl(g.c, 8, 0, 1, 0);
    btn_group_view(g.c, 0, 5, 1);
}

// The second btn_init on group 0 is logged as already initialised and changes nothing: the two
// sounds of the first call stay loaded until btn_uninit. The reset then has to release the sound
// of group 1 with no btn_uninit before it.
TEST(Buttons, TheGroupOwnsItsSoundsAndTheResetDropsAnAbandonedWaitsGuard) {
    GameData d;
    d.sounds["CLICK"] = kestrav::fixtures::wav_ramp16(22050, 1, 50);
    ScriptAssembler a;
    a.call(kBtnInit, 0, {imm(0), d.file("CLICK"), d.file("CLICK")});
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    idle(a);
    Game g(d, a);
    const uint32_t sounds = g.live(KIV_HT_SOUND);
    g.frames(2);
    EXPECT_TRUE(g.logged("btn_init[0] : 既に初期化されています。"));
    EXPECT_EQ(g.live(KIV_HT_SOUND), sounds + 2);
    g.call(kBtnUninit, {0});
    EXPECT_EQ(g.live(KIV_HT_SOUND), sounds) << "released with the engine group";
    g.call(kBtnInit, {1, uint32_t(d.file("CLICK").word), kNone});
    // A guard of length kGuardWaiting has no end of its own; it belongs to a wait in the script.
    // Since the reset removes that script, the guard must go too, or input would stay blocked. A
    // guard with a real length, such as 70, ends by itself and is left alone.
    g.c->input_guard = {KivtimeGetTime(), kGuardWaiting};
    reset_game_state(g.c);
    EXPECT_EQ(g.live(KIV_HT_SOUND), sounds) << "and at every reset";
    EXPECT_EQ(g.c->input_guard.length, 0u) << "a wait the reset cut off leaves no guard behind";
    g.c->input_guard = {KivtimeGetTime(), 70};
    reset_game_state(g.c);
    EXPECT_EQ(g.c->input_guard.length, 70u) << "a timed guard runs on";
}

TEST(Buttons, TheBoundGroupShowsAndHidesWithTheTextWindow) {
    TwoButtons t;
    Game g(t.d, t.a);
    g.frames(3);
    g.call(kTextSetBtn, {0});
    // The handle is kept to ask the engine about the sprite itself. Hiding must leave it alive, as
    // both queries have to succeed, and only its visible flag changes; this takes effect within
    // the command, with no frame in between.
    KivHandle a = g.c->button_groups.group[0].entries[0].image->sprite;
    KivTestSprite s;
    g.call(kTextHide, {0});
    ASSERT_TRUE(g.query(a, &s));
    EXPECT_FALSE(s.visible);
    g.call(kTextShow, {0});
    ASSERT_TRUE(g.query(a, &s));
    EXPECT_TRUE(s.visible);
}
