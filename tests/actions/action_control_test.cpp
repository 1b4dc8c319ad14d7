// The runner and the control commands on the game task: a synchronous action
// holding the script to its end, waits on slots, skips and switched-off
// effects finishing actions, loops, the push buffer, clearing, the clear mark
// the text window's click resolves, and the refusals of script values.
#include <gtest/gtest.h>

#include "action_env.h"
#include "msgbox_capture.h"
#include "sound_writer.h"

using namespace acttest;

namespace {

// Each test assembles a small script, builds a Game on it and steps it in frames of 16 ms. The
// script reports progress by writing user words with mark, and in some tests stops at a gate until
// the test opens it. SlotClock waits for a slot to run and counts from its start, so it has to be
// built before that slot ends. left_edge and top_edge see the composed frame, offsets of running
// moves included, while an image's pos takes a move's values when the action finishes. A move to
// the right or down shows truncate((distance + 0.5) x elapsed / duration).
constexpr int kX = 100, kY = 300, kRow = kY + 50;

// The square on layer 1 and a move of 200 over 800 ms on line 0 of slot 0.
void scene(ScriptAssembler& a, const GameData& d) {
    // kRow = 350 crosses the middle of the 100-pixel square at y 300 to 399, so left_edge on that
    // row still finds it after small vertical moves.
    put(a, d, "SQ", 1, kX, kY);
    a.call(kAddMove, 0, {imm(0), imm(1), imm(200), imm(0), imm(0), imm(800)});
}

// The synchronous run pushes a script point, which holds the script: depth 1 while slot 0 runs, 0
// once it is finished. The slot ends after the script's turn in a frame, so the mark shows one
// frame later.
TEST(ActionSync, ASynchronousActionHoldsTheScriptUntilItEnds) {
    GameData d = squares();
    ScriptAssembler a;
    scene(a, d);
    a.call(kCmdSyncRun, 0, {imm(0), imm(800)});
    mark(a, 5);
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    EXPECT_TRUE(game.logged("action_sync_run 0, 800"));
    EXPECT_EQ(game.c->machine.script_point_depth, 1u);
    // Stops at 784 ms, the last frame before the end. SlotClock::to demands exact frame times, so
    // t has to move in steps of 16.
    for (uint32_t t = 16; t < 800; t += 16) {
        clock.to(t);
        ASSERT_EQ(user_word(game, 5), 0u) << t << " ms: the script waits";
    }
    clock.to(800);
    EXPECT_EQ(left_edge(game, kRow), kX + 200);
    EXPECT_EQ(game.c->actions.slot[0].running, 0u);
    EXPECT_EQ(game.c->machine.script_point_depth, 0u) << "the finish gives the point back";
    EXPECT_EQ(user_word(game, 5), 0u);
    game.frames(1);
    EXPECT_EQ(user_word(game, 5), 1u) << "the script goes on in the next frame";
    // A second pop for the same action would not show in a depth that is already 0, so the log is
    // checked as well.
    EXPECT_FALSE(game.logged("script point pop stack none"));
}

// The wait on 2 covers slots 0 to 2 and lets go when none of them runs. Slot 1 is never started
// and slot 2 is over at 160 ms, so the duration of slot 0 decides the release.
TEST(ActionSync, AWaitEndsWithTheSlotsUpToItsNumberNotWithTheLines) {
    struct Case {
        int32_t duration;  // of slot 0, whose line takes 800 ms
        // Milliseconds after the start of slot 0 at which it is finished. Both values are whole
        // frames (63 and 19 of 16 ms), as SlotClock::to needs.
        uint32_t released;
    } cases[] = {{1008, 1008}, {304, 304}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.duration);
        GameData d = squares();
        ScriptAssembler a;
        scene(a, d);
        a.call(kCmdRun, 0, {imm(0), imm(k.duration)});
        a.call(kCmdRun, 0, {imm(2), imm(160)});   // an empty slot runs for its time
        a.call(kCmdRun, 0, {imm(3), imm(5000)});  // past the waited slots
        a.call(kCmdSyncWait, 0, {imm(2)});
        mark(a, 5);
        idle(a);
        Game game(d, a);
        SlotClock clock(game, 0);
        // The last frame before the release: 1008 - 16 = 992 ms, when the line has been over for
        // 192 ms, or 304 - 16 = 288 ms, when it is still moving.
        clock.to(k.released - 16);
        EXPECT_EQ(user_word(game, 5), 0u);
        EXPECT_EQ(game.c->actions.slot[0].running, 1u);
        const int shown = k.duration == 1008 ? kX + 200 : kX + 72;
        EXPECT_EQ(left_edge(game, kRow), shown)
            << "the line ended at 800 and the slot runs on; or truncate(200.5 x 288 / 800)";
        clock.to(k.released);
        EXPECT_EQ(left_edge(game, kRow), kX + 200) << "cut short with its final values, and only those";
        EXPECT_EQ(game.c->actions.slot[0].running, 0u);
        EXPECT_EQ(game.c->actions.slot[3].running, 1u);
        game.frames(1);
        EXPECT_EQ(user_word(game, 5), 0u) << "the wait ends and yields";
        game.frames(1);
        EXPECT_EQ(user_word(game, 5), 1u) << "slot 3 is not waited for";
        EXPECT_EQ(game.c->memory.stack_depth, 0u) << "the wait took its argument once";
    }
}

TEST(ActionSkip, ASkipInputFinishesASynchronousActionInItsFrame) {
    struct Case {
        const char* what;
        // A click is passed as push and a held key as on. input_frame feeds them for one frame and
        // then puts neutral input back.
        uint32_t push, on;
    } cases[] = {{"skip key held", 0, KIV_KEY_CTRL}, {"a click", KIV_MOUSE_LEFT, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GameData d = squares();
        ScriptAssembler a;
        scene(a, d);
        put(a, d, "SQ", 2, kX, 500);
        a.call(kCmdSyncRun, 0, {imm(0), imm(800)});
        mark(a, 5);
        gate(a, 6);
        // Adds go to the active slot, so this sends the next move to slot 1. The -1 in the run
        // below means the active slot too.
        a.call(kCmdSetActive, 0, {imm(1)});
        a.call(kAddMove, 0, {imm(0), imm(2), imm(200), imm(0), imm(0), imm(800)});
        a.call(kCmdRun, 0, {imm(-1), imm(800)});
        mark(a, 7);
        idle(a);
        Game game(d, a);
        SlotClock clock(game, 0);
        // A background slot goes on through the skip input.
        clock.to(160);
        game.open(6);
        // This frame is 176 ms after the start, far from the 800 ms of the action, so the finish
        // can only come from the input.
        input_frame(game, k.push, k.on);
        EXPECT_EQ(left_edge(game, kRow), kX + 200) << "finished with its final values";
        EXPECT_EQ(game.c->actions.slot[0].running, 0u);
        EXPECT_EQ(user_word(game, 5), 0u);
        game.frames(1);
        EXPECT_EQ(user_word(game, 5), 1u);
        ASSERT_TRUE(frames_until(game, 3, [&] { return user_word(game, 7) == 1; }));
        SlotClock second(game, 1);
        second.to(160);
        // input_frame runs a frame itself, so the position read below is that of 160 + 16 = 176
        // ms.
        input_frame(game, k.push, k.on);
        EXPECT_EQ(game.c->actions.slot[1].running, 1u) << "a background slot runs on";
        EXPECT_EQ(left_edge(game, 550), kX + 44) << "truncate(200.5 x 176 / 800)";
    }
}

TEST(ActionSkip, EffectsOffOrASceneSkipShowTheFinalValuesAtOnce) {
    struct Case {
        const char* what;
        // One of the two is set in each case: effects_off is forced by the test from outside,
        // scene_skip is issued by the script around its run command.
        bool effects_off, scene_skip;
        uint32_t command;
    } cases[] = {
        {"effects off, run", true, false, kCmdRun},
        {"effects off, sync", true, false, kCmdSyncRun},
        {"scene skip, run", false, true, kCmdRun},
        {"scene skip, run all", false, true, kCmdRunAll},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GameData d = squares();
        // The sound gives slot 0 an element that does more than change image values, to see that
        // an action finished at once does not start it.
        d.pictures["BEEP.wav"] = kestrav::fixtures::wav_ramp16(8000, 1, 3000);
        ScriptAssembler a;
        a.call(kSeLoad, 0, {d.file("BEEP"), imm(2), imm(0)});
        scene(a, d);
        a.call(kAddSound, 0, {imm(1), imm(2), imm(0), imm(0), imm(100)});
        // The circle targets layer 1 like the move does. It comes back to where it began, so the
        // final position is that of the move alone.
        a.call(kAddCircle, 0,
               {imm(2), imm(1), imm(0), imm(0), imm(10), imm(10), imm(128), imm(0), imm(0), imm(0), imm(400), imm(0)});
        gate(a, 6);
        if (k.scene_skip) a.call(kSceneSkip, 0, {imm(0)});
        if (k.command == kCmdRunAll) {
            a.call(kCmdRunAll, 0, {imm(800)});
        } else {
            a.call(k.command, 0, {imm(0), imm(800)});
        }
        if (k.scene_skip) a.call(kSceneSkipCancel, 0);
        mark(a, 5);
        idle(a);
        Game game(d, a);
        // Three frames bring the script to gate 6 with slot 0 filled but not started, so the
        // switch below is in place before the run command executes.
        game.frames(3);
        if (k.effects_off) api()->force(KIV_FORCE_EFFECTENABLE, 0);
        game.open(6);
        game.frames(1);
        // Takes the override away right after the frame that ran the command, so a result seen
        // later cannot come from effects still being off.
        api()->force(KIV_FORCE_EFFECTENABLE, -1);
        // A synchronous run yields; the end of a scene skip reads its
        // snapshot back and yields too.
        EXPECT_EQ(user_word(game, 5), k.command == kCmdSyncRun || k.scene_skip ? 0u : 1u);
        for (const ActionSlot& s : game.c->actions.slot) EXPECT_EQ(s.running, 0u);
        EXPECT_EQ(game.c->actions.slot[0].line[0].count, 0) << "and the slot is empty";
        EXPECT_EQ(layer_image(game, 1)->pos.x, kX + 200) << "the move's final value";
        EXPECT_EQ(layer_image(game, 1)->pos.y, kY) << "a returning circle adds nothing";
        EXPECT_EQ(left_edge(game, kRow), kX + 200);
        KivTestSound sound{};
        // A failed query would leave the struct zeroed by its initializer and let the state check
        // pass, hence the ASSERT.
        ASSERT_TRUE(api()->gfx_query(KIV_Q_SOUND, game.c->sound.se[2].handle, &sound, sizeof sound));
        EXPECT_EQ(sound.state, 0) << "a sound that never began plays nothing";
        game.frames(1);
        EXPECT_EQ(user_word(game, 5), 1u) << "held one frame only";
        EXPECT_EQ(game.c->machine.script_point_depth, 0u);
    }
}

// A loop run takes a count and no duration: the length of a cycle comes from the lines, here 160
// ms or 10 frames. Each cycle adds its 50 to what the earlier ones moved, on screen only, until
// the finish writes the sum to the image.
TEST(ActionLoop, CountsReplayTheLinesAndTheMoveGoesOnByItsDelta) {
    struct Case {
        int32_t count;
        // A count of 3 ends after 3 x 160 = 480 ms. Both -1 and 0 go on without end, but only -1
        // reports its first cycle through cycle_done.
        bool ends;
    } cases[] = {{3, true}, {-1, false}, {0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.count);
        GameData d = squares();
        ScriptAssembler a;
        put(a, d, "SQ", 1, kX, kY);
        a.call(kAddMove, 0, {imm(0), imm(1), imm(50), imm(0), imm(0), imm(160)});
        a.call(kCmdLoopRun, 0, {imm(0), imm(k.count)});
        idle(a);
        Game game(d, a);
        SlotClock clock(game, 0);
        // Each cycle: the section begins a frame after the cycle's start and
        // ends 160 ms after it, when the next cycle starts.
        clock.to(80);
        EXPECT_EQ(left_edge(game, kRow), kX + 25);
        clock.to(160);
        EXPECT_EQ(left_edge(game, kRow), kX + 50);
        EXPECT_EQ(game.c->actions.slot[0].start, clock.start() + 160) << "a new cycle";
        EXPECT_EQ(game.c->actions.slot[0].cycle_done, k.count == -1 ? 1u : 0u) << "0 becomes endless after it";
        game.frames(1);
        EXPECT_EQ(game.c->actions.slot[0].cycle_done, 0u) << "set for the frame the cycle ended in";
        // With the frame before it this makes 10 frames, so the time is 320 ms and the second
        // cycle is over. Ten more lead to 480 ms.
        game.frames(9);
        EXPECT_EQ(left_edge(game, kRow), kX + 100);
        EXPECT_EQ(layer_image(game, 1)->pos.x, kX) << "committed values fold in only at the finish";
        game.frames(10);
        EXPECT_EQ(left_edge(game, kRow), kX + 150);
        EXPECT_EQ(game.c->actions.slot[0].running, k.ends ? 0u : 1u);
        EXPECT_EQ(layer_image(game, 1)->pos.x, k.ends ? kX + 150 : kX);
        if (!k.ends) {
            EXPECT_EQ(game.c->actions.slot[0].duration, 0xFFFFFFFFu);
            // 30 frames are 480 ms, three more cycles: 960 / 160 = 6 cycles of 50 make 300.
            game.frames(30);
            EXPECT_EQ(left_edge(game, kRow), kX + 300);
        }
    }
}

// An endless slot keeps running, so the wait has to take cycle_done as its end. The flag is set
// after the script's turn in the frame at 320 ms, and the script reads it at 336 ms, before the
// runner clears it.
TEST(ActionLoop, AWaitOnAnEndlessLoopEndsWithACycle) {
    GameData d = squares();
    ScriptAssembler a;
    put(a, d, "SQ", 1, kX, kY);
    a.call(kAddMove, 0, {imm(0), imm(1), imm(50), imm(0), imm(0), imm(320)});
    a.call(kCmdLoopRun, 0, {imm(-1), imm(-1)});
    // -1 is the active slot, still 0 here, so the wait covers slot 0 alone.
    a.call(kCmdSyncWait, 0, {imm(-1)});
    mark(a, 5);
    a.call(kCmdSyncWait, 0, {imm(-2)});  // checks no slot
    mark(a, 6);
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    clock.to(304);
    EXPECT_EQ(user_word(game, 5), 0u);
    clock.to(320);
    EXPECT_EQ(user_word(game, 5), 0u) << "the cycle ended in this frame's runner";
    game.frames(1);
    EXPECT_EQ(user_word(game, 5), 0u) << "the wait ends on the flag and yields";
    // At 352 ms the script sets word 5 and enters the second wait in the same frame, so word 6
    // follows at 368 ms.
    game.frames(1);
    EXPECT_EQ(user_word(game, 5), 1u);
    EXPECT_EQ(user_word(game, 6), 0u) << "the wait that checks no slot still yields a frame";
    game.frames(1);
    EXPECT_EQ(user_word(game, 6), 1u);
    EXPECT_EQ(game.c->actions.slot[0].running, 1u);
    EXPECT_EQ(game.c->memory.stack_depth, 0u);
}

// A push moves the active slot's action to a buffer and empties the slot. A pop puts it back with
// its old start, so time spent in the buffer counts as elapsed: a line that ran out ends at once
// and a longer one jumps ahead.
TEST(ActionPush, APushedActionIsFrozenAndCatchesUpWhenPopped) {
    GameData d = squares();
    ScriptAssembler a;
    scene(a, d);
    a.call(kAddMove, 0, {imm(1), imm(1), imm(0), imm(100), imm(0), imm(1600)});
    a.call(kCmdPush, 0);  // nothing runs: nothing happens
    a.call(kCmdPop, 0);   // an empty buffer: nothing happens
    a.call(kCmdRun, 0, {imm(0), imm(2000)});
    gate(a, 6);
    a.call(kCmdPush, 0);
    mark(a, 5);
    gate(a, 7);
    a.call(kCmdPop, 0);
    // The same word as the first mark with another value, so one word tells pushed (1) from popped
    // (2).
    mark(a, 5, 2);
    idle(a);
    Game game(d, a);
    EXPECT_TRUE(frames_until(game, 10, [&] { return game.c->actions.slot[0].line[0].count == 1; }));
    SlotClock clock(game, 0);
    EXPECT_EQ(game.c->actions.push_buffer, nullptr);
    EXPECT_EQ(game.c->actions.slot[0].line[1].count, 1) << "the early push and pop left the slot alone";
    clock.to(400);
    EXPECT_EQ(left_edge(game, kRow), kX + 100);
    game.open(6);
    game.frames(1);
    ASSERT_EQ(user_word(game, 5), 1u);
    ASSERT_NE(game.c->actions.push_buffer, nullptr);
    EXPECT_EQ(game.c->actions.slot[0].running, 0u) << "the slot is empty";
    EXPECT_EQ(game.c->actions.push_slot, 0u);
    // The push ran in the frame at 416 ms. 40 frames later it is 416 + 640 = 1056 ms, past the
    // first move's 800 and short of the second's 1600.
    for (int i = 0; i < 40; ++i) {
        game.frames(1);
        // Nothing was committed to the image yet, so without the slot's offsets the square shows
        // at the place where it was put.
        ASSERT_EQ(left_edge(game, kRow), kX) << "frozen: nothing moves while pushed";
        ASSERT_EQ(top_edge(game, kX + 50), kY);
    }
    ASSERT_EQ(clock.at(), 1056u);
    game.open(7);
    game.frames(1);
    ASSERT_EQ(user_word(game, 5), 2u);
    EXPECT_EQ(game.c->actions.push_buffer, nullptr);
    EXPECT_EQ(game.c->actions.slot[0].start, clock.start()) << "it keeps its old start";
    // Row 400 is read instead of kRow because the square's top is at 367 now, and row 350 would
    // miss it.
    EXPECT_EQ(left_edge(game, kY + 100), kX + 200) << "the first move ended while pushed: it ends at once";
    EXPECT_EQ(top_edge(game, kX + 250), kY + 67) << "the second is where its time says: truncate(100.5 x 1072 / 1600)";
    clock.to(2000);
    EXPECT_EQ(layer_image(game, 1)->pos.y, kY + 100);
}

// The buffer has room for one action. A second push finishes the held one with its final values
// before taking its place.
TEST(ActionPush, APushOverAHeldActionFinishesTheHeldOneWhereItLies) {
    GameData d = squares();
    ScriptAssembler a;
    scene(a, d);
    a.call(kCmdRun, 0, {imm(0), imm(2000)});
    a.call(kCmdPush, 0);
    put(a, d, "SQ", 2, kX, 500);
    a.call(kAddMove, 0, {imm(0), imm(2), imm(0), imm(-100), imm(0), imm(800)});
    // Slot 0 can be started again because the first push emptied it.
    a.call(kCmdRun, 0, {imm(0), imm(2000)});
    a.call(kCmdPush, 0);
    mark(a, 5);
    idle(a);
    Game game(d, a);
    ASSERT_TRUE(frames_until(game, 10, [&] { return user_word(game, 5) == 1; }));
    EXPECT_EQ(layer_image(game, 1)->pos.x, kX + 200) << "the first pushed action finished";
    EXPECT_EQ(layer_image(game, 2)->pos.y, 500) << "the second is held";
    EXPECT_EQ(game.c->actions.slot[0].running, 0u);
    ASSERT_NE(game.c->actions.push_buffer, nullptr);
    // Word 0 is the target, 16 plus the layer number. 18 is layer 2 and so the second action; the
    // first would show 17.
    EXPECT_EQ(game.c->actions.push_buffer->line[0].section[0].word[0], 16u + 2);
}

TEST(ActionPush, AFailedAllocationShowsTheWarningAndFailsTheCommand) {
    // Takes message boxes over for the test. The ASSERT stops here when that failed, because a
    // real box would wait for somebody to close it.
    MessageBoxCapture boxes;
    ASSERT_TRUE(boxes.installed());
    GameData d = squares();
    ScriptAssembler a;
    scene(a, d);
    a.call(kCmdRun, 0, {imm(0), imm(2000)});
    gate(a, 6);
    a.call(kCmdPush, 0);
    mark(a, 5);
    idle(a);
    Game game(d, a);
    game.frames(3);
    // Requests above 70000 bytes fail from here on. The copy of a slot made by the push is over
    // that limit, while smaller allocations in the frame succeed. The 0 below ends this after one
    // frame.
    api()->fail_alloc_above(70000);
    game.open(6);
    game.frames(1);
    api()->fail_alloc_above(0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "メモリ不足の可能性があります。");
    EXPECT_EQ(boxes.boxes()[0].caption, "警告");
    // 0x30 is MB_OK with MB_ICONWARNING.
    EXPECT_EQ(boxes.boxes()[0].style, 0x30u);
    EXPECT_TRUE(game.logged("内部エラー"));
    EXPECT_EQ(user_word(game, 5), 1u) << "the script goes on";
    EXPECT_EQ(game.c->actions.slot[0].running, 1u) << "the slot stays where it was";
}

// An action leaves its slot in three ways here: erased without effect when never started, finished
// and then erased when running, or pushed aside. Push, and clear and run with -1, act on the
// active slot, so the set-active calls decide which slot is meant.
TEST(ActionClear, ClearingAFilledSlotAppliesNothingAndAPopOntoItAppliesIt) {
    GameData d = squares();
    ScriptAssembler a;
    put(a, d, "SQ", 1, kX, kY);
    put(a, d, "SQ", 2, kX, 500);
    a.call(kAddMove, 0, {imm(0), imm(1), imm(200), imm(0), imm(0), imm(800)});
    a.call(kCmdClear, 0, {imm(0)});  // filled, never started
    mark(a, 5);
    a.call(kAddMove, 0, {imm(0), imm(2), imm(300), imm(0), imm(0), imm(800)});
    a.call(kCmdSetActive, 0, {imm(1)});
    a.call(kAddMove, 0, {imm(0), imm(1), imm(0), imm(-50), imm(0), imm(800)});
    a.call(kCmdRun, 0, {imm(1), imm(800)});
    a.call(kCmdPush, 0);  // slot 1 held
    a.call(kCmdSetActive, 0, {imm(0)});
    a.call(kCmdRun, 0, {imm(-1), imm(800)});
    a.call(kCmdClear, 0, {imm(-1)});  // running: finished, then erased
    mark(a, 6);
    a.call(kCmdSetActive, 0, {imm(1)});
    a.call(kAddMove, 0, {imm(3), imm(2), imm(0), imm(-100), imm(0), imm(800)});  // fills slot 1 again
    a.call(kCmdPop, 0);
    mark(a, 7);
    idle(a);
    Game game(d, a);
    ASSERT_TRUE(frames_until(game, 10, [&] { return user_word(game, 7) == 1; }));
    EXPECT_EQ(layer_image(game, 1)->pos.x, kX) << "the cleared, never-started move applied nothing";
    EXPECT_EQ(layer_image(game, 2)->pos.x, kX + 300) << "the running one was finished when cleared";
    EXPECT_EQ(layer_image(game, 2)->pos.y, 400) << "the pop applied what filled slot 1 before putting it back";
    EXPECT_EQ(game.c->actions.slot[0].running, 0u);
    EXPECT_EQ(game.c->actions.slot[1].running, 1u);
    EXPECT_EQ(game.c->actions.slot[1].line[3].count, 0);
    EXPECT_TRUE(game.logged("action_clear 0"));
    EXPECT_TRUE(game.logged("action_clear -1"));
}

// A mark has no effect at once: slot 0 is still halfway at 400 ms and is finished only when the
// click ends the text's wait, which also resets the mark. Both slots get 5000 ms so that neither
// ends by itself meanwhile.
TEST(ActionClear, AClearMarkFinishesTheSlotWhenTheClickWaitEnds) {
    GameData d = squares();
    ScriptAssembler a;
    scene(a, d);
    a.call(kCmdRun, 0, {imm(0), imm(5000)});
    a.call(kCmdRun, 0, {imm(1), imm(5000)});
    a.call(kCmdSetClear, 0, {imm(0)});
    a.call(kCmdSetClear, 0, {imm(8)});
    a.call(kTextInit, 0, {imm(24), imm(100), imm(520), imm(1000), imm(160), imm(100), imm(480), imm(0)});
    a.call(kTextA, 0, {imm(0x0FFFFFFF), imm(0x0FFFFFFF), imm(16), imm(0)});
    mark(a, 5);
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    EXPECT_TRUE(game.logged("set_action_clear 0"));
    EXPECT_TRUE(game.logged("set_action_clear count over [8]"));
    clock.to(400);
    EXPECT_EQ(left_edge(game, kRow), kX + 100);
    EXPECT_EQ(user_word(game, 5), 0u) << "the line waits for its click";
    input_frame(game, KIV_MOUSE_LEFT);
    game.frames(1);
    EXPECT_EQ(user_word(game, 5), 1u);
    EXPECT_EQ(game.c->actions.slot[0].running, 0u);
    EXPECT_EQ(game.c->actions.clear_mark[0], 0u);
    EXPECT_EQ(left_edge(game, kRow), kX + 200);
    EXPECT_EQ(game.c->actions.slot[1].running, 1u) << "an unmarked slot runs on";
}

TEST(ActionAll, TheAllSlotCommandsStartEveryFreeSlotAndClearThemAll) {
    GameData d = squares();
    ScriptAssembler a;
    scene(a, d);  // slot 0: 200 to the right over 800 ms
    put(a, d, "SQ", 2, kX, 500);
    a.call(kCmdSetActive, 0, {imm(1)});
    a.call(kAddMove, 0, {imm(0), imm(2), imm(0), imm(-100), imm(0), imm(480)});
    // One duration for all eight slots: 480 ms is just enough for the line of slot 1 and cuts the
    // 800 ms line of slot 0 short.
    a.call(kCmdSyncRunAll, 0, {imm(480)});
    mark(a, 5);
    a.call(kCmdSetActive, 0, {imm(0)});
    a.call(kAddMove, 0, {imm(0), imm(1), imm(50), imm(0), imm(0), imm(160)});
    a.call(kCmdLoopRunAll, 0, {imm(-1)});
    gate(a, 7);
    a.call(kCmdClearAll, 0);
    mark(a, 8);
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    EXPECT_TRUE(game.logged("action_sync_run_all 480"));
    for (const ActionSlot& s : game.c->actions.slot) EXPECT_EQ(s.mode, 2u) << "empty slots too";
    // Each of the eight slots pushed a script point of its own, so the script stays held until the
    // last of them has ended.
    EXPECT_EQ(game.c->machine.script_point_depth, 8u);
    clock.to(464);
    EXPECT_EQ(user_word(game, 5), 0u);
    EXPECT_EQ(left_edge(game, kRow), kX + 116) << "truncate(200.5 x 464 / 800)";
    clock.to(480);
    for (const ActionSlot& s : game.c->actions.slot) EXPECT_EQ(s.running, 0u);
    EXPECT_EQ(layer_image(game, 1)->pos.x, kX + 200) << "cut short at 480 with its final values";
    EXPECT_EQ(layer_image(game, 2)->pos.y, 400);
    EXPECT_EQ(game.c->machine.script_point_depth, 0u);
    // In this frame the script also runs on to gate 7, so slot 0 gets its new move and all the
    // slots start to loop.
    game.frames(1);
    EXPECT_EQ(user_word(game, 5), 1u);
    EXPECT_FALSE(game.logged("script point pop stack none"));

    EXPECT_TRUE(game.logged("action_loop_run_all -1"));
    for (const ActionSlot& s : game.c->actions.slot) {
        EXPECT_EQ(s.mode, 3u);
        EXPECT_EQ(s.duration, 0xFFFFFFFFu);
    }
    // The loop gave slot 0 a new start time, so the first clock no longer fits.
    SlotClock loop(game, 0);
    // 240 ms is 80 ms into the second cycle, whose section began a frame late, so 80 - 16 = 64 ms
    // count and 50.5 x 64 / 160 = 20.2. The 200 of the first run are in the image already.
    loop.to(240);
    EXPECT_EQ(left_edge(game, kRow), kX + 200 + 50 + 20) << "a cycle, then truncate(50.5 x 64 / 160)";
    EXPECT_EQ(game.c->actions.slot[5].running, 1u) << "an empty slot loops on";
    game.open(7);
    game.frames(1);
    EXPECT_EQ(user_word(game, 8), 1u);
    EXPECT_TRUE(game.logged("action_clear_all"));
    for (const ActionSlot& s : game.c->actions.slot) EXPECT_EQ(s.running, 0u);
    // Clearing completes the cycle in progress: 200 + 50 + 50 = 300.
    EXPECT_EQ(layer_image(game, 1)->pos.x, kX + 300) << "the running cycle ended with its final values";
    EXPECT_EQ(left_edge(game, kRow), kX + 300);
}

// Slots go from 0 to 7, with -1 for the active one in the commands that accept it. Lines go from 0
// to 31, and a line takes up to 32 sections.
TEST(ActionRefusals, ScriptValuesOutsideTheirRangesAreLoggedAndChangeNothing) {
    GameData d = squares();
    ScriptAssembler a;
    scene(a, d);
    a.call(kCmdRun, 0, {imm(8), imm(800)});
    a.call(kCmdSyncRun, 0, {imm(-2), imm(800)});
    a.call(kCmdLoopRun, 0, {imm(9), imm(1)});
    a.call(kCmdClear, 0, {imm(8)});
    a.call(kCmdSyncWait, 0, {imm(8)});
    // The second argument of call names the result register. With 77 in register 3 beforehand, a
    // result written by the refused call would show.
    a.mov(reg(3), imm(77));
    a.call(kCmdSetActive, 3, {imm(8)});
    // Here -1 is refused, although the run, wait and clear commands take it as the active slot.
    a.call(kCmdSetActive, 4, {imm(-1)});
    a.call(kCmdSetActive, 5, {imm(6)});
    a.call(kCmdGetActive, 6);
    a.call(kCmdSetActive, 0, {imm(0)});
    a.call(kAddMove, 0, {imm(32), imm(1), imm(1), imm(1), imm(1), imm(100)});
    a.call(kAddMove, 0, {imm(-1), imm(1), imm(1), imm(1), imm(1), imm(100)});
    for (int i = 0; i < 31; ++i) a.call(kAddWait, 0, {imm(0), imm(10)});
    a.call(kAddMove, 0, {imm(0), imm(1), imm(5), imm(5), imm(5), imm(100)});  // the 33rd
    // Unlike the adds refused above, this one is stored: the image number does not resolve, so the
    // section gets the target 0xFFFFFFFF.
    a.call(kAddMove, 0, {imm(4), imm(0x3000001), imm(5), imm(0), imm(0), imm(100)});
    mark(a, 5);
    idle(a);
    Game game(d, a);
    // Reaching word 5 within 5 frames also shows that the refused synchronous run and the refused
    // wait do not hold the script.
    ASSERT_TRUE(frames_until(game, 5, [&] { return user_word(game, 5) == 1; }));
    for (const char* line :
         {"action_run count over [8]", "action_sync_run count over [-2]", "action_loop_run count over [9]",
          "action_clear count over [8]", "action_sync_wait count over [8]", "action count over [8]",
          "action count over [-1]", "set_active_action 6", "action line over [32]", "action line over [-1]",
          "action section over [0]", "fail original image no : 0x03000001"})
        EXPECT_TRUE(game.logged(line)) << line;
    const uint32_t* r = game.c->memory.registers;
    EXPECT_EQ(r[3], 77u) << "a refused slot writes no result";
    EXPECT_EQ(r[5], 0u) << "the old active slot";
    EXPECT_EQ(r[6], 6u);
    for (const ActionSlot& s : game.c->actions.slot) EXPECT_EQ(s.running, 0u);
    EXPECT_EQ(game.c->actions.slot[0].line[0].count, 32);
    EXPECT_EQ(game.c->actions.slot[0].line[4].section[0].word[0], 0xFFFFFFFFu) << "no image: target none";
    EXPECT_EQ(game.c->memory.stack_depth, 0u) << "refused adds leave nothing on the value stack";
    EXPECT_FALSE(game.logged("not stack"));
}

}  // namespace
