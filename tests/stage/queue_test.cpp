// The sprite command queue as the player sees it: nothing loaded shows
// before run, run covers the change with a screen transition, layer
// transitions start at the run, and what a release leaves queued is never
// lost.
#include <gtest/gtest.h>

#include "stage_env.h"

using namespace fixtures;
using namespace stagetest;

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u;

uint8_t red_of(uint32_t px) { return uint8_t(px >> 16); }
uint8_t blue_of(uint32_t px) { return uint8_t(px); }

TEST(SpriteQueue, LoadedPicturesShowTogetherAtTheRun) {
    GameData d;
    d.pictures["Q_TALL"] = solid(400, 600, kRed);
    d.pictures["Q_WIDE"] = solid(200, 100, kBlue);
    ScriptAssembler a;
    a.call(kSpSet, 1, {d.file("Q_TALL"), imm(5), imm(10), imm(2)});
    a.call(kSpSet, 2, {d.file("Q_WIDE"), imm(6), imm(2), imm(0)});
    gate(a, 1);
    a.call(kRun, 3, {imm(0), imm(0), imm(0)});
    idle(a);
    Game game(d, a);
    game.frames(4);
    EXPECT_EQ(game.c->memory.registers[1], 1u);
    EXPECT_EQ(game.c->memory.registers[2], 1u);
    KivTestSprite s;
    ASSERT_TRUE(game.query(game.sprite(5), &s));
    EXPECT_FALSE(s.visible) << "nothing shows before the run";
    EXPECT_EQ(game.pixel(640, 400), kBlack);
    // Stand position 10, bottom row: centred at x 640 on the bottom edge.
    EXPECT_EQ(s.x, 440.0f);
    EXPECT_EQ(s.y, 120.0f);
    EXPECT_EQ(s.priority, 4999u - 5);

    game.open(1);
    game.frames(2);
    ASSERT_TRUE(game.query(game.sprite(5), &s));
    EXPECT_TRUE(s.visible);
    ASSERT_TRUE(game.query(game.sprite(6), &s));
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(game.pixel(640, 400), kRed);
    EXPECT_EQ(game.pixel(439, 400), kBlack);
    EXPECT_EQ(game.pixel(100, 50), kBlue) << "stand 2: x = 128 - 100, row 0: y = 0";
    EXPECT_EQ(game.pixel(27, 50), kBlack);
    EXPECT_EQ(game.c->memory.registers[3], 1u);
    game.dump("queue_shown_at_run");
}

TEST(SpriteQueue, RunCrossfadesTheWholeScreenHalfWayAtHalfItsTime) {
    GameData d;
    d.pictures["Q_BG_RED"] = solid(1280, 720, kRed);
    d.pictures["Q_BG_BLUE"] = solid(1280, 720, kBlue);
    ScriptAssembler a;
    a.call(kSpSet, 0, {d.file("Q_BG_RED"), imm(0), imm(10), imm(0)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    gate(a, 1);
    a.call(kSpSet, 0, {d.file("Q_BG_BLUE"), imm(0), imm(10), imm(0)});
    a.call(kRun, 0, {imm(0), imm(320), imm(0)});  // 20 frames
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
    EXPECT_NEAR(red_of(half), 128, 3);
    EXPECT_NEAR(blue_of(half), 128, 3);
    game.frames(12);
    EXPECT_EQ(game.pixel(640, 360), kBlue);
    EXPECT_EQ(game.c->memory.registers[20], 1u) << "the script goes on after the transition";
    EXPECT_EQ(game.live_sprites(), 1u) << "the red picture went at the run";
}

}  // namespace
