// The wait commands on the virtual clock, run by the real frame road.
#include <gtest/gtest.h>

#include "services/services.h"
#include "test_env.h"

namespace {

using fixtures::imm;
using fixtures::Label;
using fixtures::reg;
using fixtures::ScriptAssembler;

// Frames until register 1 turns non-zero (at most limit); the frame count.
int frames_until_done(TestGame& t, int limit = 200) {
    for (int n = 1; n <= limit; ++n) {
        t.frame();
        if (t.reg(1) != 0) return n;
    }
    return -1;
}

TEST(Wait, TimedWaitEndsAfterItsTimeAndTheScriptGoesOnNextFrame) {
    struct Case {
        int32_t time;
        int frames;  // frame in which the script passes the wait
    } cases[] = {
        // Frame 1 starts the wait; frame k sees (k - 1) * 16 ms; the script
        // goes on in the frame after the one that ends it.
        {100, 9},  // 112 >= 100 at frame 8
        {16, 3},
        {0, 3},  // 0 means 1 ms: ends in the next frame
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.time);
        ScriptAssembler a;
        a.call(kWait, 0, {imm(k.time), imm(0)});
        a.mov(reg(1), imm(1));
        park(a);
        TestGame t;
        t.load(a);
        uint32_t since = kiv_test()->log_last_seq();
        EXPECT_EQ(frames_until_done(t), k.frames);
        EXPECT_TRUE(logged(since, ("wait " + std::to_string(k.time) + ", 0").c_str()));
        EXPECT_EQ(t.c()->memory.stack_depth, 0u);
    }
}

TEST(Wait, SkippableWaitsEndInSkipModeOthersDoNot) {
    for (int32_t skippable : {1, 0}) {
        SCOPED_TRACE(skippable);
        ScriptAssembler a;
        a.call(kWait, 0, {imm(-1), imm(skippable)});
        a.mov(reg(1), imm(1));
        park(a);
        TestGame t;
        t.load(a);
        t.frames(20);
        EXPECT_EQ(t.reg(1), 0u);
        t.c()->skip_mode = 1;
        t.frames(3);
        EXPECT_EQ(t.reg(1), skippable ? 1u : 0u);
    }
}

TEST(Wait, SceneSkipPassesEveryWaitAtOnce) {
    ScriptAssembler a;
    a.call(kWait, 0, {imm(-1), imm(0)});
    a.call(kWaitClick, 0, {imm(5000)});
    a.call(kWaitNoAnim, 0, {imm(-1)});
    a.call(kWaitSyncBegin, 0);
    a.call(kWaitSync, 0, {imm(10000)});
    a.mov(reg(1), imm(1));
    // The code ends here: during a scene skip the machine runs on to the end.
    TestGame t;
    t.load(a);
    t.c()->scene_skip = 1;
    t.frame();
    EXPECT_EQ(t.reg(1), 1u);
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
    // No wait is left behind to catch a later pass.
    for (const WaitSlot& s : t.c()->wait.slot) EXPECT_EQ(s.owner_pc, 0u);
}

TEST(Wait, ClickWaitsEndOnInputOrTime) {
    // wait_click(time) ends on any skip flag or after its time;
    // wait_click_no_anim(-1) also ends in auto mode when no voice plays.
    ScriptAssembler a;
    a.call(kWaitClick, 0, {imm(1000)});
    a.mov(reg(2), imm(1));
    a.call(kWaitNoAnim, 0, {imm(-1)});
    a.mov(reg(1), imm(1));
    park(a);
    TestGame t;
    t.load(a);
    t.frames(5);
    EXPECT_EQ(t.reg(2), 0u);
    t.c()->skip_mode = 1;
    t.frame();
    t.c()->skip_mode = 0;
    t.frame();
    EXPECT_EQ(t.reg(2), 1u);
    t.frames(10);
    EXPECT_EQ(t.reg(1), 0u);
    t.c()->auto_mode = 1;
    t.frames(2);
    EXPECT_EQ(t.reg(1), 1u);

    // wait_click(-1) is the shown text window's click wait: until the next input.
    ScriptAssembler b;
    b.call(kWaitClick, 0, {imm(-1)});
    b.mov(reg(1), imm(1));
    park(b);
    TestGame u;
    u.load(b);
    u.c()->text_window.visible = 1;
    u.frames(30);
    EXPECT_EQ(u.reg(1), 0u);
    u.c()->text_window.advance = 1;
    u.frames(2);
    EXPECT_EQ(u.reg(1), 1u);
    EXPECT_EQ(u.c()->memory.stack_depth, 0u);
    EXPECT_EQ(u.c()->machine.script_point_depth, 0u);
}

TEST(Wait, SyncWaitsForItsTimeFromTheSyncStart) {
    ScriptAssembler a;
    a.call(kWaitSyncBegin, 0);
    a.call(kWait, 0, {imm(300), imm(0)});  // other work
    a.call(kWaitSync, 0, {imm(500)});
    a.mov(reg(1), imm(1));
    park(a);
    TestGame t;
    t.load(a);
    uint32_t start = KivtimeGetTime() + kFrameMs;  // frame 1
    uint32_t since = kiv_test()->log_last_seq();
    ASSERT_GT(frames_until_done(t), 0);
    uint32_t waited = KivtimeGetTime() - start;
    EXPECT_GE(waited, 500u);
    EXPECT_LT(waited, 500u + 2 * kFrameMs);
    EXPECT_TRUE(logged(since, "wait_sync 500"));
    EXPECT_TRUE(logged(since, "wait_sync_release"));
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
}

// A wait in an interrupt routine runs on its own: the interrupted wait keeps
// its time, and neither leaves arguments on the value stack.
TEST(Wait, WaitInsideAMessageHandlerKeepsTheInterruptedWait) {
    ScriptAssembler a;
    Label handler = a.label();
    a.call(kCreateMessage, 0, {imm((int32_t)handler.number)});
    a.call(kWait, 0, {imm(320), imm(0)});
    a.mov(reg(1), imm(1));
    park(a);
    a.bind(handler);
    a.call(kWait, 0, {imm(64), imm(0)});
    a.mov(reg(2), imm(1));
    a.ret();
    TestGame t;
    t.load(a);
    uint32_t start = KivtimeGetTime() + kFrameMs;
    t.frames(3);
    post_message(t.c(), 0, 1);
    uint32_t since = kiv_test()->log_last_seq();
    int n = frames_until_done(t);
    ASSERT_GT(n, 0);
    EXPECT_EQ(t.reg(2), 1u);
    uint32_t waited = KivtimeGetTime() - start;
    // Not restarted after the handler: about 320 ms from the first frame.
    EXPECT_GE(waited, 320u);
    EXPECT_LT(waited, 320u + 3 * kFrameMs);
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
    EXPECT_FALSE(logged(since, "not stack"));
}

// The main script waits inside a subroutine; the script thread or an
// interrupt routine then reaches the same wait call with a shorter time
// (the thread by a jump, since a return inside it goes back to the main
// script first). Each has a wait of its own.
TEST(Wait, TheSameWaitCallReachedByAnotherRoutineKeepsTheMainScriptsWait) {
    for (bool thread : {true, false}) {
        SCOPED_TRACE(thread ? "script thread" : "message handler");
        ScriptAssembler a;
        Label shared = a.label(), routine = a.label();
        if (thread) {
            a.call(kCreateThread, 0, {imm((int32_t)routine.number)});
        } else {
            a.call(kCreateMessage, 0, {imm((int32_t)routine.number)});
        }
        a.mov(reg(10), imm(320));
        a.gosub(shared);
        a.mov(reg(1), imm(1));
        park(a);
        a.bind(shared);
        a.call(kWait, 0, {reg(10), imm(0)});
        a.add(reg(3), imm(1));  // passes: the routine, then the main script
        a.ret();
        a.bind(routine);
        a.mov(reg(10), imm(64));
        if (thread) {
            a.call(kExitThread, 0);  // once
            a.jmp(shared);
        } else {
            a.gosub(shared);
            a.ret();
        }
        TestGame t;
        t.load(a);
        uint32_t start = KivtimeGetTime() + kFrameMs;
        uint32_t since = kiv_test()->log_last_seq();
        t.frames(3);
        if (!thread) post_message(t.c(), 0, 1);
        ASSERT_GT(frames_until_done(t), 0);
        EXPECT_EQ(t.reg(3), 2u) << "both passed the wait";
        uint32_t waited = KivtimeGetTime() - start;
        EXPECT_GE(waited, 320u) << "the main script's wait ran its own time";
        EXPECT_LT(waited, 320u + 3 * kFrameMs);
        EXPECT_EQ(t.c()->memory.stack_depth, 0u);
        EXPECT_FALSE(logged(since, "not stack"));
    }
}

// wait_time_push and wait_time_pop around an interrupt routine's own wait:
// the interrupted wait keeps its time; once cleared, it is not brought back.
TEST(Wait, TimePushAndPopAroundARoutinesWait) {
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "cleared in between" : "kept");
        ScriptAssembler a;
        Label handler = a.label();
        a.call(kCreateMessage, 0, {imm((int32_t)handler.number)});
        a.call(kWait, 0, {imm(320), imm(0)});
        a.mov(reg(1), imm(1));
        park(a);
        a.bind(handler);
        a.call(kWaitTimePush, 0);
        if (clear) a.call(kWaitClear, 0);
        a.call(kWait, 0, {imm(64), imm(0)});
        a.call(kWaitTimePop, 0);
        a.ret();
        TestGame t;
        t.load(a);
        uint32_t start = KivtimeGetTime() + kFrameMs;
        t.frames(3);
        post_message(t.c(), 0, 1);
        ASSERT_GT(frames_until_done(t), 0);
        uint32_t waited = KivtimeGetTime() - start;
        if (clear) {
            EXPECT_LT(waited, 200u) << "the cleared wait ended after the routine";
        } else {
            EXPECT_GE(waited, 320u);
            EXPECT_LT(waited, 320u + 3 * kFrameMs);
        }
        EXPECT_EQ(t.c()->memory.stack_depth, 0u);
        EXPECT_EQ(t.c()->wait.kept_serial, 0u);
    }
}

TEST(Wait, SyncEndAndASyncOfZero) {
    ScriptAssembler a;
    a.call(kWaitSyncBegin, 0);
    a.call(kWait, 0, {imm(32), imm(0)});
    a.call(kWaitSyncEnd, 0);
    a.call(kWaitSyncGetTime, 5);       // from 0 again: the engine's time itself
    a.call(kWaitSync, 0, {imm(500)});  // no sync start: released at its next run
    a.mov(reg(2), imm(1));
    a.call(kWaitSync, 0, {imm(0)});  // no wait at all, not even a frame
    a.mov(reg(1), imm(1));
    park(a);
    TestGame t;
    t.load(a);
    kiv_test()->clock_set(100000);
    uint32_t since = kiv_test()->log_last_seq();
    int frames = 0;
    while (t.reg(2) == 0 && frames < 20) {
        t.frame();
        ++frames;
    }
    ASSERT_EQ(t.reg(2), 1u);
    EXPECT_EQ(t.reg(1), 1u) << "wait_sync(0) lets the script run on in the same frame";
    EXPECT_EQ(t.reg(5), KivtimeGetTime() - kFrameMs) << "read a frame before, from sync start 0";
    EXPECT_EQ(t.c()->wait.sync_target, 0u);
    EXPECT_EQ(t.c()->wait.sync_start, 0u);
    EXPECT_TRUE(logged(since, "wait_sync_end"));
    EXPECT_TRUE(logged(since, "wait_sync_release"));
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
}

TEST(Wait, WaitClearCancelsOnlyTheRunningWait) {
    ScriptAssembler a;
    Label handler = a.label();
    a.call(kCreateMessage, 0, {imm((int32_t)handler.number)});
    a.call(kWait, 0, {imm(-1), imm(0)});  // until wait_clear
    a.mov(reg(1), imm(1));
    a.call(kWait, 0, {imm(160), imm(0)});  // a fresh wait afterwards waits normally
    a.mov(reg(3), imm(1));
    park(a);
    a.bind(handler);
    a.call(kWaitClear, 0);
    a.ret();
    TestGame t;
    t.load(a);
    t.frames(10);
    EXPECT_EQ(t.reg(1), 0u);
    post_message(t.c(), 0, 1);
    ASSERT_GT(frames_until_done(t, 10), 0);
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
    uint32_t start = KivtimeGetTime();
    while (t.reg(3) == 0 && KivtimeGetTime() - start < 1000) t.frame();
    EXPECT_GE(KivtimeGetTime() - start, 160u);
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);

    // wait_clear with nothing running leaves no cancel behind.
    ScriptAssembler b;
    b.call(kWaitClear, 0);
    b.call(kWait, 0, {imm(160), imm(0)});
    b.mov(reg(1), imm(1));
    park(b);
    TestGame u;
    u.load(b);
    EXPECT_GE(frames_until_done(u), 10);
    EXPECT_EQ(u.c()->memory.stack_depth, 0u);
}

}  // namespace
