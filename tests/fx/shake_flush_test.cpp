// The shake and the flash on the game task, read off the composed frames:
// how far the pictures move and for how long, what a locked layer does, when
// the script goes on, and what is refused while skipping or with effects off.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "fx_env.h"

using namespace fxtest;

namespace {

// The squares are 100 by 100 and their left edges are 400 pixels apart, so the helpers' searches
// of 20 pixels either way never meet a neighbouring square.
constexpr int kSquareY = 300;
constexpr int kSquareX[3] = {100, 500, 900};  // layers 1, 2, 3

// Registers the pictures only. FX_BG is put on screen by the first flash test alone; the other
// tests run without a background.
GameData squares() {
    GameData d;
    d.pictures["FX_BG"] = solid(1280, 720, kRed);
    d.pictures["FX_SQ"] = solid(100, 100, kGreen);
    return d;
}

// Three green squares on layers 1..3, layer 3 locked.
void put_squares(ScriptAssembler& a, const GameData& d) {
    // Layer numbers start at 1 while squares are counted from 0, so the locked layer 3 is square 2
    // in the checks below.
    for (int i = 0; i < 3; ++i)
        a.call(kSpSetEx, 0, {d.file("FX_SQ"), imm(i + 1), imm(kSquareX[i]), imm(kSquareY), imm(0)});
    a.call(kSpLock, 0, {imm(3)});
    show_queued(a);
}

// How far square i's top edge is from where it was put, read off the frame.
int square_dy(const Game& game, int i) {
    // Scans rows 280 to 319 down the middle column of the square, so a sideways move of less than
    // 50 pixels does not disturb the reading. A top edge found at row 293 gives -7. The 1000 for a
    // square not found lies outside every range the tests accept, so a missing square fails them.
    int top = row_of(game, kSquareX[i] + 50, kSquareY - 20, 40, kGreen);
    return top < 0 ? 1000 : top - kSquareY;
}
int square_dx(const Game& game, int i) {
    // Row 350 is halfway down the square, so a vertical move of up to 20 pixels still leaves it
    // crossing the square.
    for (int x = kSquareX[i] - 20; x < kSquareX[i] + 20; ++x)
        if (game.pixel(x, kSquareY + 50) == kGreen) return x - kSquareX[i];
    return 1000;
}

// Tests the shake's bit alone, so it also holds while other effects are active.
bool shaking(const Game& game) { return game.c->effects.active & kEffectShake; }

TEST(Shake, ATimedShakeMovesTheUnlockedLayersTogetherShrinkingToNothing) {
    GameData d = squares();
    ScriptAssembler a;
    put_squares(a, d);
    // Vertical, amplitude 10, for 1000 ms. The last argument 2 goes with one offset shared by the
    // layers; the endless test below passes 0 and expects separate ones.
    a.call(kShake, 0, {imm(0), imm(10), imm(1000), imm(2)});
    mark(a, 5);
    idle(a);
    Game game(d, a);
    ASSERT_TRUE(frames_until(game, 10, [&] { return shaking(game); }));
    EXPECT_TRUE(game.logged("shake 0, 10, 1000, 2"));
    EXPECT_EQ(game.c->machine.script_point_depth, 1u) << "the script waits for the shake";

    int largest_early = 0, frames_shaken = 0;
    // j counts frames since the shake was first seen. The limit of 80 makes a shake that never
    // ends fail the count below instead of hanging the test.
    for (int j = 1; shaking(game) && j < 80; ++j) {
        game.frames(1);
        // The frame in which the shake ends is not counted; its squares are checked for being back
        // in place after the loop.
        if (!shaking(game)) break;
        ++frames_shaken;
        SCOPED_TRACE(testing::Message() << "frame " << j << " of the shake");
        const int dy = square_dy(game, 0);
        EXPECT_EQ(square_dy(game, 1), dy) << "one draw moves every layer";
        EXPECT_EQ(square_dy(game, 2), 0) << "a locked layer stays";
        EXPECT_EQ(square_dx(game, 0), 0) << "mode 0 is vertical";
        // The span is twice the amplitude, 20 values from -10 to 9, which is why the upper bound
        // is exclusive.
        EXPECT_GE(dy, -10);
        EXPECT_LT(dy, 10);
        EXPECT_EQ(game.c->memory.user_memory[5], 0u);
        // Covers frames 1 to 18 (288 ms). The largest offset is kept because a single frame may
        // well draw one near 0.
        if (j * kFrameMs <= 300) largest_early = std::max(largest_early, abs(dy));
        // First true at frame 57, 912 ms in, when less than a tenth of the time is left; a tenth
        // of the span of 20 is 2.
        if (j * kFrameMs >= 900) {
            EXPECT_LE(abs(dy), 1) << "the span has shrunk to 2 or less";
        }
        if (j == 31) game.dump("fx_shake_half");
    }
    EXPECT_GE(largest_early, 5) << "early on the pictures move by up to 10 pixels";
    // Frame 62 is at 992 ms, still inside the 1000; frame 63 would be at 1008.
    EXPECT_EQ(frames_shaken, 62) << "1000 ms at 16 ms a frame";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(square_dy(game, i), 0) << "square " << i << " back in place";
    game.frames(1);
    EXPECT_EQ(game.c->memory.user_memory[5], 1u) << "the script goes on after the shake";
    EXPECT_EQ(game.c->machine.script_point_depth, 0u);
}

TEST(Shake, AnEndlessShakeMovesEachLayerOnItsOwnUntilStopped) {
    GameData d = squares();
    ScriptAssembler a;
    put_squares(a, d);
    a.call(kShake, 0, {imm(2), imm(5), imm(-1), imm(0)});
    mark(a, 5);
    // Holds the script here until game.open(10), so the stop comes only after the long
    // observation.
    gate(a, 10);
    a.call(kEffectStop, 0, {imm(1), imm(500)});
    mark(a, 6);
    idle(a);
    Game game(d, a);
    ASSERT_TRUE(frames_until(game, 10, [&] { return shaking(game); }));
    EXPECT_EQ(game.c->memory.user_memory[5], 1u) << "an endless shake does not hold the script";
    bool apart = false, sideways = false;
    // 150 frames of 16 ms are the 2.4 s named below. Differences are collected over all of them,
    // since two separate draws can agree in any one frame.
    for (int j = 0; j < 150; ++j) {
        game.frames(1);
        int dy0 = square_dy(game, 0), dx0 = square_dx(game, 0);
        apart |= dy0 != square_dy(game, 1);
        sideways |= dx0 != 0;
        EXPECT_TRUE(dy0 >= -5 && dy0 < 5 && dx0 >= -5 && dx0 < 5) << dx0 << ", " << dy0;
    }
    EXPECT_TRUE(apart) << "each layer draws its own offset";
    EXPECT_TRUE(sideways) << "mode 2 moves both ways";
    EXPECT_TRUE(shaking(game)) << "still shaking after 2.4 s";

    game.open(10);
    ASSERT_TRUE(frames_until(game, 5, [&] { return game.c->memory.user_memory[6] == 1; }));
    EXPECT_EQ(game.c->machine.script_point_depth, 0u) << "the stop does not hold the script";
    // 40 frames are 640 ms, which leaves some room beyond the 500 ms given to the stop.
    EXPECT_TRUE(frames_until(game, 40, [&] { return !shaking(game); })) << "gone within about 500 ms";
    game.frames(1);
    EXPECT_EQ(square_dy(game, 0), 0);
    EXPECT_EQ(square_dx(game, 1), 0);
}

TEST(Shake, TargetFlagOneShakesTheTextWindowToo) {
    for (uint32_t targets : {0u, 1u}) {
        SCOPED_TRACE(targets);
        GameData d = squares();
        d.pictures["FX_WIN"] = solid(1000, 180, kBlue);
        ScriptAssembler a;
        put_squares(a, d);
        a.call(0x20000, 0, {imm(24), imm(100), imm(520), imm(1000), imm(160), imm(100), imm(480), imm(0)});
        a.call(0x20016, 0, {d.file("FX_WIN"), imm(140), imm(500), imm(0)});  // the window's base picture
        // Mode 1 is horizontal. Amplitude 20 gives offsets from -20 to 19, exactly the columns
        // square_dx searches.
        a.call(kShake, 0, {imm(1), imm(20), imm(-1), imm(int32_t(targets))});
        idle(a);
        Game game(d, a);
        game.frames(3);
        ASSERT_NE(game.c->text_window.base_image, nullptr);
        bool window_moved = false, squares_moved = false;
        for (int j = 0; j < 20; ++j) {
            game.frames(1);
            // The window's position is read from its sprite, not from pixels, so the test needs no
            // search for its edge.
            KivTestSprite s = sprite_state(game, game.c->text_window.base_image->sprite);
            window_moved |= s.x != 140.0f;
            EXPECT_EQ(s.y, 500.0f);
            squares_moved |= square_dx(game, 0) != 0;
        }
        EXPECT_EQ(window_moved, targets == 1);
        EXPECT_TRUE(squares_moved);
    }
}

TEST(Shake, AnEndlessShakeWithoutASpanStandsStill) {
    // 2 x amplitude is 0 for 0 and wraps to 0 for 0x80000000.
    for (int32_t amplitude : {0, int32_t(0x80000000u)}) {
        SCOPED_TRACE(amplitude);
        GameData d = squares();
        ScriptAssembler a;
        put_squares(a, d);
        a.call(kShake, 0, {imm(0), imm(amplitude), imm(-1), imm(0)});
        idle(a);
        Game game(d, a);
        game.frames(10);
        // The effect must stay active even with nothing to move, so the unmoved square is not just
        // the sign of a refused shake.
        EXPECT_TRUE(shaking(game));
        EXPECT_EQ(square_dy(game, 0), 0);
    }
}

TEST(Shake, TimedShakesAndFlashesAreRefusedWhileSkippingOrWithEffectsOff) {
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skip mode" : "effects off");
        GameData d = squares();
        ScriptAssembler a;
        put_squares(a, d);
        // Only timed effects are refused, so this endless shake must run. Its small vertical
        // offsets serve as the reference: if the next call replaced it, the squares would move
        // sideways or leave the range -4 to 3.
        a.call(kShake, 0, {imm(0), imm(4), imm(-1), imm(0)});
        a.call(kShake, 0, {imm(1), imm(50), imm(500), imm(0)});
        mark(a, 5);
        a.call(kFlush, 0, {imm(255), imm(255), imm(255), imm(500)});
        mark(a, 6);
        idle(a);
        Game game(d, a);
        game.frames(1);
        if (skip) {
            game.c->skip_mode = 1;
        } else {
            api()->force(KIV_FORCE_EFFECTENABLE, 0);
        }
        // Word 6 is written only after both timed calls, so reaching it within 10 frames shows
        // that neither made the script wait.
        ASSERT_TRUE(frames_until(game, 10, [&] { return game.c->memory.user_memory[6] == 1; }))
            << "neither the shake nor the flash holds the script";
        EXPECT_TRUE(game.logged("shake off"));
        EXPECT_TRUE(game.logged("flush off"));
        // Compares the whole mask, not one bit, so an active flash would fail here too.
        EXPECT_EQ(game.c->effects.active, kEffectShake) << "the endless shake runs, nothing else";
        for (int j = 0; j < 30; ++j) {
            game.frames(1);
            // This point lies below the squares, where a white flash would show.
            EXPECT_NE(game.pixel(640, 600), kWhite);
            int dy = square_dy(game, 0);
            EXPECT_TRUE(dy >= -4 && dy < 4) << "the refused shake changed the running one: " << dy;
            EXPECT_EQ(square_dx(game, 0), 0);
        }
        api()->force(KIV_FORCE_EFFECTENABLE, -1);
    }
}

TEST(Flush, AFlashCoversTheScreenAndTheScriptResumesAfterIt) {
    GameData d = squares();
    ScriptAssembler a;
    a.call(kSpSet, 0, {d.file("FX_BG"), imm(0), imm(10), imm(0)});
    show_queued(a);
    // 0x1FF AND 0xFF is 0xFF, so the colour is plain white, as the logged 0xFFFFFFFF confirms.
    a.call(kFlush, 0, {imm(0x1FF), imm(255), imm(255), imm(100)});  // red AND 255
    mark(a, 5);
    idle(a);
    Game game(d, a);
    auto flashing = [&] { return (game.c->effects.active & kEffectFlush) != 0; };
    ASSERT_TRUE(frames_until(game, 10, flashing));
    EXPECT_TRUE(game.logged("flush 0xFFFFFFFF"));
    EXPECT_EQ(game.pixel(640, 360), kWhite);
    game.frames(3);  // 48 ms of 100
    ASSERT_TRUE(flashing());
    game.dump("fx_flush_half");
    // Opposite corners show that the flash reaches the edges of the 1280 by 720 frame.
    EXPECT_EQ(game.pixel(0, 0), kWhite);
    EXPECT_EQ(game.pixel(1279, 719), kWhite);
    EXPECT_EQ(game.c->memory.user_memory[5], 0u) << "the script waits for the flash";
    ASSERT_TRUE(frames_until(game, 10, [&] { return !flashing(); }));
    EXPECT_EQ(game.pixel(640, 360), kRed) << "the flash is gone in the frame it ends";
    EXPECT_EQ(game.c->memory.user_memory[5], 0u) << "no script instruction runs in that frame";
    game.frames(1);
    EXPECT_EQ(game.c->memory.user_memory[5], 1u);
    EXPECT_EQ(game.c->machine.script_point_depth, 0u);
    // The one sprite left is the red background.
    EXPECT_EQ(game.live_sprites(), 1u) << "the flash's sprite is released";
}

TEST(Flush, StoppingWithBitOneEndsTheWaitButNotTheFlash) {
    GameData d = squares();
    ScriptAssembler a;
    Label routine = a.label();
    a.call(kFlush, 0, {imm(0), imm(0), imm(255), imm(400)});
    mark(a, 5);
    idle(a);
    // Bound after idle, so the main script never runs into the routine; only run_routine gets
    // there.
    a.bind(routine);
    a.call(kEffectStop, 0, {imm(1), imm(0)});
    a.ret();
    Game game(d, a);
    ASSERT_TRUE(frames_until(game, 10, [&] { return (game.c->effects.active & kEffectFlush) != 0; }));
    // The main script is held by the flash and cannot issue the stop itself, so the routine is run
    // from outside and returns to where the script waits.
    run_routine(game, routine);
    game.frames(1);
    EXPECT_EQ(game.c->memory.user_memory[5], 1u) << "the script goes on";
    EXPECT_EQ(game.pixel(640, 360), kBlue) << "the flash stays for its time";
    // The flash lasts 400 ms, or 25 frames, so 30 are enough. No background was put up, so the
    // screen turns black once it ends.
    EXPECT_TRUE(frames_until(game, 30, [&] { return game.pixel(640, 360) == kBlack; }));
}

}  // namespace
