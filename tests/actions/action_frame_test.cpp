// Actions in the real frame loop on the virtual clock, read off the composed
// frames: moves and slides half way at half their time for each curve, a
// fade, a scale, a colour and a rotation, circles, shakes and waves, sheet
// cells, and sounds that play only when their section begins.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "action_env.h"
#include "sound_writer.h"

using namespace acttest;

namespace {

constexpr int kX = 100, kY = 300;  // where the square starts
constexpr int kRow = kY + 50;

struct MoveCase {
    const char* name;
    uint32_t command;
    int32_t arg1, arg2;  // dx and easing mode, or stand position and mode
    int half;            // offset at 400 of 800 ms
    int end;             // offset at the end
};

TEST(ActionMove, HalfWayAtHalfItsTimeForEachCurve) {
    const MoveCase cases[] = {
        {"linear", kAddMove, 200, 0, 100, 200},             // truncate(200.5 x 0.5)
        {"fast_start", kAddMoveEaseOut, 200, 0, 152, 200},  // 1 - 0.8 log10(401/800) = 0.760
        {"slow_start", kAddMoveEaseIn, 200, 0, 33, 200},    // -0.55 log10(399/800) = 0.166
        {"sine", kAddMoveSine, 200, 0, 141, 200},           // sin(pi/4)
        {"back", kAddMove, -200, 0, -100, -200},
        // To stand position 10: x = 640 - 50 = 590, a delta of 490.
        {"stand_linear", kAddMoveToStand, 10, 0, 245, 490},
        {"stand_slow", kAddMoveToStand, 10, 1, 81, 490},   // -0.55 log10(0.5) = 0.166
        {"stand_fast", kAddMoveToStand, 10, 2, 372, 490},  // 1 + 0.8 log10(0.5) = 0.759
        {"stand_sine", kAddMoveToStand, 10, 3, 346, 490},
        {"stand_off_right", kAddMoveToStand, 21, 0, 590, 1180},  // to 1280
        {"stand_off_left", kAddMoveToStand, -1, 0, -100, -200},  // to -100
    };
    for (const MoveCase& k : cases) {
        SCOPED_TRACE(k.name);
        GameData d = squares();
        ScriptAssembler a;
        put(a, d, "SQ", 1, kX, kY);
        if (k.command == kAddMoveToStand) {
            a.call(k.command, 0, {imm(0), imm(1), imm(k.arg1), imm(k.arg2), imm(800)});
        } else {
            a.call(k.command, 0, {imm(0), imm(1), imm(k.arg1), imm(0), imm(0), imm(800)});
        }
        a.call(kCmdRun, 0, {imm(-1), imm(800)});
        mark(a, 5);
        idle(a);
        Game game(d, a);
        SlotClock clock(game, 0);
        EXPECT_EQ(user_word(game, 5), 1u) << "a background action does not hold the script";
        EXPECT_EQ(left_edge(game, kRow), kX) << "the first update comes in the next frame";
        clock.to(400);
        EXPECT_EQ(left_edge(game, kRow), kX + k.half);
        game.dump(std::string("actions_move_") + k.name);
        clock.to(800);
        EXPECT_EQ(game.c->actions.slot[0].running, 0u) << "the duration ends the slot";
        const bool shown = kX + k.end > -100 && kX + k.end < 1280;
        EXPECT_EQ(left_edge(game, kRow), shown ? kX + k.end : -1000);
        EXPECT_EQ(layer_image(game, 1)->pos.x, kX + k.end) << "folded into the base";
        EXPECT_EQ(layer_image(game, 1)->action_pos.x, 0);
        game.frames(3);
        EXPECT_EQ(layer_image(game, 1)->pos.x, kX + k.end) << "and it stays there";
    }
}

TEST(ActionMove, ASectionOfNoTimeRunsForOneMillisecondAndLinesRunInTurn) {
    GameData d = squares();
    ScriptAssembler a;
    put(a, d, "SQ", 1, kX, kY);
    a.call(kAddMove, 0, {imm(0), imm(1), imm(50), imm(0), imm(0), imm(0)});
    a.call(kAddWait, 0, {imm(0), imm(100)});
    a.call(kAddMove, 0, {imm(0), imm(1), imm(0), imm(40), imm(0), imm(160)});
    a.call(kCmdRun, 0, {imm(0), imm(1000)});
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    EXPECT_EQ(game.c->actions.slot[0].line[0].section[0].word[17], 1u);
    clock.to(16);
    EXPECT_EQ(left_edge(game, kRow), kX + 50) << "over after 1 ms, whole";
    clock.to(96);
    EXPECT_EQ(top_edge(game, kX + 100), kY) << "the wait takes its 100 ms";
    // The second move begins in the frame at 112 (its line ends at 101 +
    // 160) and counts its own time from there.
    clock.to(208);
    EXPECT_EQ(top_edge(game, kX + 100), kY + 24);  // truncate(40.5 x 96 / 160)
    clock.to(256);
    EXPECT_EQ(top_edge(game, kX + 100), kY + 36);
    clock.to(272);
    EXPECT_EQ(top_edge(game, kX + 100), kY + 40);
    EXPECT_EQ(left_edge(game, kRow + 40), kX + 50);
}

}  // namespace
