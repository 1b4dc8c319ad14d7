// The sprite command queue as the player sees it: nothing loaded shows
// before run, run covers the change with a screen transition, layer
// transitions start at the run, and what a release leaves queued is never
// lost.
#include <gtest/gtest.h>

#include "stage_env.h"

using namespace fixtures;
using namespace stagetest;

namespace {

// Colours are 0xAARRGGBB with full alpha, so a pixel can be compared whole. kBlack is what the
// frame reads where no picture covers it.
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u;

// The cast keeps the low byte only, which drops alpha: 0xFFFF0000 >> 16 is 0xFFFF, and that
// becomes 0xFF.
uint8_t red_of(uint32_t px) { return uint8_t(px >> 16); }
uint8_t blue_of(uint32_t px) { return uint8_t(px); }

// Reads the same two layers twice, once with the script held at gate 1 after both loads and once
// after the run. A picture must therefore exist, with its position and priority already set, while
// it is still invisible.
TEST(SpriteQueue, LoadedPicturesShowTogetherAtTheRun) {
    GameData d;
    d.pictures["Q_TALL"] = solid(400, 600, kRed);
    d.pictures["Q_WIDE"] = solid(200, 100, kBlue);
    ScriptAssembler a;
    a.call(kSpSet, 1, {d.file("Q_TALL"), imm(5), imm(10), imm(2)});
    a.call(kSpSet, 2, {d.file("Q_WIDE"), imm(6), imm(2), imm(0)});
    // Holds the script between the loads and the run, so the test can look at the queued state for
    // as long as it likes.
    gate(a, 1);
    a.call(kRun, 3, {imm(0), imm(0), imm(0)});
    idle(a);
    Game game(d, a);
    game.frames(4);
    // Each call writes its result to the register given as its second argument; 1 means the load
    // was accepted, even though nothing shows yet.
    EXPECT_EQ(game.c->memory.registers[1], 1u);
    EXPECT_EQ(game.c->memory.registers[2], 1u);
    KivTestSprite s;
    ASSERT_TRUE(game.query(game.sprite(5), &s));
    EXPECT_FALSE(s.visible) << "nothing shows before the run";
    EXPECT_EQ(game.pixel(640, 400), kBlack);
    // Stand position 10, bottom row: centred at x 640 on the bottom edge.
    EXPECT_EQ(s.x, 440.0f);
    // The top is 720 - 600 = 120, just as the left edge above is 640 - 400 / 2 = 440.
    EXPECT_EQ(s.y, 120.0f);
    // Priority falls as the layer number rises: layer 5 gets 4994 and layer 6 would get 4993.
    EXPECT_EQ(s.priority, 4999u - 5);

    game.open(1);
    game.frames(2);
    ASSERT_TRUE(game.query(game.sprite(5), &s));
    EXPECT_TRUE(s.visible);
    ASSERT_TRUE(game.query(game.sprite(6), &s));
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(game.pixel(640, 400), kRed);
    // One pixel left of the edge at 440, so an error of a single pixel in the placing shows up
    // here. The check at x 27 does the same for the blue picture, whose left edge is 28.
    EXPECT_EQ(game.pixel(439, 400), kBlack);
    EXPECT_EQ(game.pixel(100, 50), kBlue) << "stand 2: x = 128 - 100, row 0: y = 0";
    EXPECT_EQ(game.pixel(27, 50), kBlack);
    EXPECT_EQ(game.c->memory.registers[3], 1u);
    game.dump("queue_shown_at_run");
}

// Swaps a full-screen picture on one layer and samples the centre before, halfway through and
// after the fade. A frame is 16 ms, so 320 ms take 20 frames.
TEST(SpriteQueue, RunCrossfadesTheWholeScreenHalfWayAtHalfItsTime) {
    GameData d;
    d.pictures["Q_BG_RED"] = solid(1280, 720, kRed);
    d.pictures["Q_BG_BLUE"] = solid(1280, 720, kBlue);
    ScriptAssembler a;
    a.call(kSpSet, 0, {d.file("Q_BG_RED"), imm(0), imm(10), imm(0)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    gate(a, 1);
    // Goes to the same layer 0, so the red picture has to stay on screen until the run replaces
    // it.
    a.call(kSpSet, 0, {d.file("Q_BG_BLUE"), imm(0), imm(10), imm(0)});
    a.call(kRun, 0, {imm(0), imm(320), imm(0)});  // 20 frames
    // A marker for the script's progress: register 20 stays 0 for as long as the run above holds
    // the script.
    a.mov(reg(20), imm(1));
    idle(a);
    Game game(d, a);
    game.frames(4);
    EXPECT_EQ(game.pixel(640, 360), kRed);
    game.open(1);
    game.frames(1);  // the run: the crossfade starts from the red frame
    EXPECT_EQ(game.pixel(640, 360), kRed);
    EXPECT_EQ(game.c->memory.registers[20], 0u) << "the script waits for the screen transition";
    game.frames(10);  // 160 ms of 320
    uint32_t half = game.pixel(640, 360);
    game.dump("queue_crossfade_half");
    // Half of 255 is 127.5 for both channels; the tolerance of 3 leaves room for rounding in the
    // blend.
    EXPECT_NEAR(red_of(half), 128, 3);
    EXPECT_NEAR(blue_of(half), 128, 3);
    // Together with the 10 frames before, 22 have passed since the run's first frame, two more
    // than the fade needs.
    game.frames(12);
    EXPECT_EQ(game.pixel(640, 360), kBlue);
    EXPECT_EQ(game.c->memory.registers[20], 1u) << "the script goes on after the transition";
    EXPECT_EQ(game.live_sprites(), 1u) << "the red picture went at the run";
}

}  // namespace

namespace {

// Reads the engine's own view of a layer's transition. The record is zeroed first because the
// query's result is not looked at: if nothing is filled in, the state reads 0, the value the tests
// take for no transition running.
KivTestTransition transition_of(Game& game, uint32_t no) {
    KivTestTransition t = {};
    api()->gfx_query(KIV_Q_TRANSITION, game.layer(no)->transition_handle, &t, sizeof(t));
    return t;
}

// Changes layer 5 from red to blue with a transition of 800 ms and checks what reaches the engine.
// Under run_no_wait the layer keeps its 800 ms; under run it gets 0, because the screen transition
// already covers the change. Script type 4 becomes engine mode 2, while 99 and -1, which lie
// outside the table, both fall back to mode 0.
TEST(SpriteQueue, LayerTransitionRunsItsOwnTimeUnderRunNoWaitAndNoneUnderRun) {
    struct Case {
        const char* what;
        uint32_t run;   // the command that applies the queue
        int32_t type;   // script transition type
        uint32_t mode;  // engine mode it becomes
        uint32_t duration;
    } cases[] = {
        {"run_no_wait, wipe", kRunNoWait, 4, 2, 800},
        {"run, wipe", kRun, 4, 2, 0},
        {"run_no_wait, type past the table", kRunNoWait, 99, 0, 800},
        {"run_no_wait, negative type", kRunNoWait, -1, 0, 800},
    };
    // Every case gets its own data, script and Game, so no layer or transition carries over from
    // the one before.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GameData d;
        d.pictures["Q_TR_OLD"] = solid(1280, 720, kRed);
        d.pictures["Q_TR_NEW"] = solid(1280, 720, kBlue);
        ScriptAssembler a;
        a.call(kSpSet, 0, {d.file("Q_TR_OLD"), imm(5), imm(10), imm(0)});
        a.call(kRun, 0, {imm(0), imm(0), imm(0)});
        gate(a, 1);
        // Loads the new picture and asks for the transition in one command, so no sp_copy_image is
        // needed to keep the old one.
        a.call(kSpSetTransition, 1, {d.file("Q_TR_NEW"), imm(5), imm(k.type), imm(800)});
        if (k.run == kRun) {
            a.call(kRun, 0, {imm(0), imm(0), imm(0)});
        } else {
            a.call(kRunNoWait, 0);
        }
        a.mov(reg(20), imm(1));
        idle(a);
        Game game(d, a);
        game.frames(4);
        game.open(1);
        game.frames(1);
        EXPECT_EQ(game.c->memory.registers[1], 1u);
        // run yields for its screen transition; run_no_wait goes on at once.
        EXPECT_EQ(game.c->memory.registers[20], k.run == kRunNoWait ? 1u : 0u);
        // Read one frame after the gate opens, while an 800 ms transition is still near its start;
        // later the handle would no longer show a running state.
        KivTestTransition t = transition_of(game, 5);
        EXPECT_EQ(t.mode, k.mode);
        EXPECT_EQ(t.duration, k.duration);
        EXPECT_EQ(game.layer(5)->old_sprite, 0u) << "the engine owns the old sprite now";
        // With a duration of 0 the old sprite is already gone in this frame, so one sprite is
        // left. In the other branch the transition still runs, in state 1, with the layer's
        // current sprite as its new one.
        if (k.run == kRun) {
            EXPECT_EQ(game.pixel(640, 360), kBlue) << "done at once, under the screen transition";
            EXPECT_EQ(game.live_sprites(), 1u);
        } else {
            EXPECT_EQ(t.new_sprite, game.sprite(5));
            EXPECT_EQ(t.state, 1);
        }
        // Only the wipe has a edge to look for: at half time it lies near y 360, so y 40 already
        // shows the new picture and y 680 still the old one.
        if (k.run == kRunNoWait && k.mode == 2) {
            game.frames(25);  // 400 of 800 ms: wiped down to the middle
            game.dump("queue_layer_wipe_half");
            EXPECT_EQ(game.pixel(640, 40), kBlue);
            EXPECT_EQ(game.pixel(640, 680), kRed);
        }
        // 60 frames are 960 ms, enough to end an 800 ms transition even in the cases that did not
        // step the 25 frames above.
        game.frames(60);
        EXPECT_EQ(game.pixel(640, 360), kBlue);
        EXPECT_EQ(game.layer(5)->transition_state, 0u);
        EXPECT_EQ(game.live_sprites(), 1u) << "the old picture went with the transition";
    }
}

// Prepares a transition by hand: sp_copy_image keeps the old picture, sp_set loads the new one and
// sp_transition joins the two. In skip mode the join must let go of the old picture without
// waiting for the run, so gate 2 separates the two moments.
TEST(SpriteQueue, WhileSkippingATransitionIsAPlainShowAndTheOldPictureGoesAtOnce) {
    GameData d;
    d.pictures["Q_SK_OLD"] = solid(1280, 720, kRed);
    d.pictures["Q_SK_NEW"] = solid(1280, 720, kGreen);
    ScriptAssembler a;
    a.call(kSpSet, 0, {d.file("Q_SK_OLD"), imm(5), imm(10), imm(0)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    gate(a, 1);
    a.call(kSpCopyImage, 0, {imm(5)});
    a.call(kSpSet, 0, {d.file("Q_SK_NEW"), imm(5), imm(10), imm(0)});
    a.call(kSpTransition, 1, {imm(5), imm(0), imm(500)});
    gate(a, 2);
    a.call(kRun, 0, {imm(0), imm(500), imm(0)});
    idle(a);
    Game game(d, a);
    game.frames(4);
    // Set after the first picture is up and before gate 1 opens, so only the commands of the
    // change see skip mode.
    game.c->skip_mode = 1;
    // Moves the start of the log search here, so the lines looked for below can only come from the
    // commands after the gate.
    game.mark();
    game.open(1);
    game.frames(1);
    EXPECT_TRUE(game.logged("[skip]sp_transition 5, 0, 500"));
    EXPECT_EQ(game.live_sprites(), 1u) << "the old picture is released at once";
    EXPECT_EQ(game.layer(5)->copy_kept, 0u);
    game.open(2);
    // Two frames are 32 ms. The run asked for 500 ms, so a fully green pixel this early proves
    // that no fade took place.
    game.frames(2);
    EXPECT_TRUE(game.logged("run  skip"));
    EXPECT_EQ(game.pixel(640, 360), kGreen) << "no screen transition while skipping";
    EXPECT_EQ(transition_of(game, 5).state, 0);
}

// Walks one queue through three stages: filled, kept by a run that fails, and applied by a run
// that succeeds. Layer 5 has a visible picture to release; layer 6 has one that is released before
// it was ever shown.
TEST(SpriteQueue, ReleasesWaitForTheRunAndAShowForAnEmptiedLayerIsRefused) {
    GameData d;
    d.pictures["Q_RL_A"] = solid(1280, 720, kRed);
    d.pictures["Q_RL_B"] = solid(64, 64, kBlue);
    ScriptAssembler a;
    a.call(kSpSet, 0, {d.file("Q_RL_A"), imm(5), imm(10), imm(0)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    gate(a, 1);
    a.call(kSpCls, 0, {imm(5)});
    a.call(kSpSet, 0, {d.file("Q_RL_B"), imm(6), imm(10), imm(0)});
    a.call(kSpCls, 0, {imm(6)});  // its show stays queued
    gate(a, 2);
    // The first argument is out of range, so this run returns 0 and must leave every queued
    // command in place.
    a.call(kRun, 1, {imm(101), imm(0), imm(0)});
    gate(a, 3);
    a.call(kRun, 2, {imm(0), imm(0), imm(0)});
    idle(a);
    Game game(d, a);
    game.frames(4);
    game.open(1);
    game.frames(2);
    EXPECT_EQ(game.pixel(640, 360), kRed) << "sp_cls only queues the release";
    // Both pictures are still alive, including the one on layer 6 that was never visible: a queued
    // release frees nothing by itself.
    EXPECT_EQ(game.live_sprites(), 2u);
    game.mark();
    game.open(2);
    game.frames(2);
    EXPECT_TRUE(game.logged("run error : 範囲外の値を指定しています。no = 101"));
    EXPECT_EQ(game.c->memory.registers[1], 0u);
    EXPECT_EQ(game.pixel(640, 360), kRed) << "the queue stays for the next run";
    game.open(3);
    game.frames(2);
    // The refused show on layer 6 is logged but does not fail the run, which still returns 1 and
    // carries out both releases.
    EXPECT_EQ(game.c->memory.registers[2], 1u);
    EXPECT_TRUE(game.logged("run error : 既に消されたレイヤーを表示しようとしています。layer = 6"));
    EXPECT_EQ(game.pixel(640, 360), kBlack);
    EXPECT_EQ(game.live_sprites(), 0u);
}

// The first pass of the script does `body`, the second (after the reset of
// an empty return) only idles; SystemMemory[7] tells them apart.
void once_then_reset(ScriptAssembler& a, void (*body)(ScriptAssembler&, const GameData&), const GameData& d) {
    Label second = a.label();
    // sys(200) addresses SystemMemory through register 200, so the index 7 has to be in that
    // register before either use of it below.
    a.mov(reg(200), imm(7));
    a.mov(reg(11), sys(200));
    Label first = a.label();
    // A flag of 0 means the first pass and jumps to the body; any other value falls through to the
    // jump to the idle part.
    a.jz(first, reg(11));
    a.jmp(second);
    a.bind(first);
    // Set before the body because the body ends in the reset. Without it the second pass would run
    // the body again and never reach the idle part.
    a.mov(sys(200), imm(1));
    body(a, d);
    a.ret();  // nothing to return to: the game resets and starts again
    a.bind(second);
    a.mov(reg(20), imm(1));
    idle(a);
}

// The release of the picture sits in the queue when the reset throws the queue away. No run will
// ever carry it out, so the reset itself has to, or the sprite would stay on screen.
TEST(SpriteQueue, AResetThatDropsTheQueueStillReleasesItsPictures) {
    GameData d;
    d.pictures["Q_DROP_A"] = solid(1280, 720, kRed);
    ScriptAssembler a;
    // The body is a plain function pointer, so the lambda can capture nothing and gets the data as
    // an argument.
    once_then_reset(
        a,
        [](ScriptAssembler& a, const GameData& d) {
            a.call(kSpSet, 0, {d.file("Q_DROP_A"), imm(5), imm(10), imm(0)});
            a.call(kRun, 0, {imm(0), imm(0), imm(0)});
            gate(a, 1);
            a.call(kSpCls, 0, {imm(5)});  // queued, never run
        },
        d);
    Game game(d, a);
    game.frames(4);
    EXPECT_EQ(game.pixel(640, 360), kRed);
    game.open(1);
    game.frames(3);
    EXPECT_EQ(game.c->memory.registers[20], 1u) << "the script started again";
    EXPECT_EQ(game.pixel(640, 360), kBlack) << "the released picture is gone";
    EXPECT_EQ(game.live_sprites(), 0u);
}

// Each case leaves an old picture held by sp_copy_image or sp_cls_transition and then does
// something that could lose track of it. After the run only the picture the layer ends with may be
// alive; a forgotten copy would show up as an extra sprite.
TEST(SpriteQueue, KeptOldPicturesNeverOutliveTheirLayer) {
    struct Case {
        const char* what;
        void (*body)(ScriptAssembler&, const GameData&);
        uint32_t color;  // on screen at the end
    } cases[] = {
        {"sp_copy_image, then sp_cls",
         [](ScriptAssembler& a, const GameData& d) {
             a.call(kSpCopyImage, 0, {imm(5)});
             a.call(kSpCls, 0, {imm(5)});
         },
         kBlack},
        {"sp_copy_image twice",
         [](ScriptAssembler& a, const GameData& d) {
             // Red is kept, then green replaces it and is kept in turn, so the second copy has to
             // release the first. Of three pictures only blue may remain.
             a.call(kSpCopyImage, 0, {imm(5)});
             a.call(kSpSet, 0, {d.file("Q_KO_B"), imm(5), imm(10), imm(0)});
             a.call(kSpCopyImage, 0, {imm(5)});
             a.call(kSpSet, 0, {d.file("Q_KO_C"), imm(5), imm(10), imm(0)});
             a.call(kSpTransition, 0, {imm(5), imm(0), imm(0)});
         },
         kBlue},
        {"sp_set_transition over a kept copy",
         [](ScriptAssembler& a, const GameData& d) {
             a.call(kSpCopyImage, 0, {imm(5)});
             a.call(kSpSet, 0, {d.file("Q_KO_B"), imm(5), imm(10), imm(0)});
             a.call(kSpSetTransition, 0, {d.file("Q_KO_C"), imm(5), imm(0), imm(0)});
         },
         kBlue},
        {"sp_copy_image over a prepared clearing",
         [](ScriptAssembler& a, const GameData& d) {
             // The prepared clearing already holds the old picture when sp_copy_image asks to keep
             // it too, so one picture is claimed twice.
             a.call(kSpClsTransition, 0, {imm(5), imm(0), imm(0)});
             a.call(kSpCopyImage, 0, {imm(5)});
             a.call(kSpCls, 0, {imm(5)});
         },
         kBlack},
        {"sp_cls_transition, then a load that fails",
         [](ScriptAssembler& a, const GameData& d) {
             // The load fails, so no new picture takes over, and the clearing prepared before it
             // must still remove the old one.
             a.call(kSpClsTransition, 0, {imm(5), imm(0), imm(0)});
             a.call(kSpSet, 0, {d.file("Q_KO_MISSING"), imm(5), imm(10), imm(0)});
         },
         kBlack},
        {"sp_cls_transition over a kept copy",
         [](ScriptAssembler& a, const GameData& d) {
             a.call(kSpCopyImage, 0, {imm(5)});
             a.call(kSpSet, 0, {d.file("Q_KO_B"), imm(5), imm(10), imm(0)});
             a.call(kSpClsTransition, 0, {imm(5), imm(0), imm(0)});
         },
         kBlack},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GameData d;
        d.pictures["Q_KO_A"] = solid(1280, 720, kRed);
        d.pictures["Q_KO_B"] = solid(1280, 720, kGreen);
        d.pictures["Q_KO_C"] = solid(1280, 720, kBlue);
        // Gives the name an entry in File.dat but no file on disk, so file() finds an index and
        // the failure comes from the load in the script.
        d.names.push_back("Q_KO_MISSING");
        ScriptAssembler a;
        a.call(kSpSet, 0, {d.file("Q_KO_A"), imm(5), imm(10), imm(0)});
        a.call(kRun, 0, {imm(0), imm(0), imm(0)});
        gate(a, 1);
        k.body(a, d);
        a.call(kRunNoWait, 0);
        idle(a);
        Game game(d, a);
        game.frames(4);
        game.open(1);
        game.frames(4);
        EXPECT_EQ(game.pixel(640, 360), k.color);
        // The colour also gives the count: black means the layer ended empty, any other colour
        // means exactly one picture is left.
        EXPECT_EQ(game.live_sprites(), k.color == kBlack ? 0u : 1u);
    }
}

// Queues a clearing, starts it, and a frame later asks the same layer for a transition to a new
// picture. The layer has given its picture up to the clearing by then, so the command returns 0
// and logs that there is no image.
TEST(SpriteQueue, ASetTransitionAfterARunningClearingOneFindsNoPicture) {
    GameData d;
    d.pictures["Q_CL_A"] = solid(1280, 720, kRed);
    d.pictures["Q_CL_B"] = solid(1280, 720, kBlue);
    ScriptAssembler a;
    a.call(kSpSet, 0, {d.file("Q_CL_A"), imm(5), imm(10), imm(0)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    gate(a, 1);
    a.call(kSpClsTransition, 1, {imm(5), imm(0), imm(1000)});
    a.call(kSpClsTransition, 2, {imm(5), imm(0), imm(1000)});  // one is pending: nothing
    a.mov(reg(30), imm(0));
    gate(a, 2);
    a.call(kRunNoWait, 0);
    // Lets a frame pass so that the clearing is running, not just queued, when the next command
    // comes.
    a.call(kWaitFrame, 0);
    a.call(kSpSetTransition, 3, {d.file("Q_CL_B"), imm(5), imm(0), imm(500)});
    a.mov(reg(20), imm(1));
    idle(a);
    Game game(d, a);
    game.frames(4);
    game.open(1);
    game.frames(1);
    EXPECT_EQ(game.c->memory.registers[1], 1u);
    EXPECT_EQ(game.c->memory.registers[2], 1u);
    // Both calls returned 1, yet only one command is queued: the second found a clearing pending
    // and added nothing.
    EXPECT_EQ(KivListGetDataCount(game.c->call_list, kTagSpriteCommand), 1);
    game.open(2);
    game.frames(3);
    EXPECT_EQ(game.c->memory.registers[20], 1u);
    EXPECT_EQ(game.c->memory.registers[3], 0u);
    EXPECT_TRUE(game.logged("sprite transition error : no image [5]"));
    EXPECT_EQ(game.layer(5)->image, nullptr);
    // Only about 3 frames of the 1000 ms have passed, yet no sprite is left: neither the picture
    // being cleared nor the new one stays behind.
    EXPECT_EQ(game.live_sprites(), 0u);
}

}  // namespace
