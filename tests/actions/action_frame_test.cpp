// Actions in the real frame loop on the virtual clock, read off the composed
// frames: moves and slides half way at half their time for each curve, a
// fade, a scale, a colour and a rotation, circles, shakes and waves, sheet
// cells, and sounds that play only when their section begins.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

#include "action_env.h"
#include "sound_writer.h"
#include "vzt_writer.h"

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
    // The distance is stretched by half a unit away from zero, multiplied by the progress and then
    // truncated. So stand_sine gives 490.5 x 0.7071 = 346.8, shown as 346, and back gives -200.5 x
    // 0.5 = -100.25, shown as -100. The plain fast and slow starts count their time from 1 ms,
    // hence 401 and 399 in their logs, while a stand's curves count from 0.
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
        // The slot argument is -1 here, and the action is then found in slot 0, which the clock
        // and the checks below read.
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
        // The screen is 1280 wide and the square 100, so at x = 1280 or x = -100 no pixel of it is
        // left and the edge search is expected to give -1000. Three cases end there: back (100 -
        // 200 = -100) and both stand_off cases.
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
    // This is 144 ms into the second move's own time: 40.5 x 0.9 = 36.45. Counted from 101
    // instead, the 155 ms gone by would give 39.
    clock.to(256);
    EXPECT_EQ(top_edge(game, kX + 100), kY + 36);
    clock.to(272);
    EXPECT_EQ(top_edge(game, kX + 100), kY + 40);
    EXPECT_EQ(left_edge(game, kRow + 40), kX + 50);
}

// Channels of a pixel, for blends the compositor may round either way.
int green_of(uint32_t px) { return int(px >> 8 & 0xFF); }
int red_of(uint32_t px) { return int(px >> 16 & 0xFF); }
int blue_of(uint32_t px) { return int(px & 0xFF); }

// Pixels of the colour in row y between x0 and x1.
int run_between(const Game& game, int y, int x0, int x1, uint32_t colour) {
    // The bounds pick one square out of a row that holds several of the same colour, as row 350
    // does below with squares at 500 and 900. Matching pixels are counted whether or not they
    // touch, and x1 itself is left out.
    int n = 0;
    for (int x = x0; x < x1; ++x) n += game.pixel(x, y) == colour;
    return n;
}

TEST(ActionElements, AFadeAScaleAColourAndARotationHalfWayAndAtTheEnd) {
    GameData d = squares();
    ScriptAssembler a;
    put(a, d, "SQ", 1, 100, 100);                                   // fades by 128
    put(a, d, "SQ", 2, 500, 300);                                   // grows by 100 %
    put(a, d, "SQ", 3, 900, 300);                                   // turns by 90 degrees
    put(a, d, "SQW", 4, 100, 500);                                  // loses 200 of green and blue
    a.call(kAddAlpha, 0, {imm(0), imm(1), imm(0xFF80), imm(800)});  // the low 16 bits: -128
    a.call(kAddScale, 0, {imm(1), imm(2), imm(100), imm(800)});
    a.call(kAddRotate, 0, {imm(2), imm(3), imm(0), imm(0), imm(90), imm(800)});
    a.call(kAddColor, 0, {imm(3), imm(4), imm(0), imm(-200), imm(-200), imm(800)});
    a.call(kCmdRun, 0, {imm(0), imm(800)});
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    clock.to(400);
    game.dump("actions_elements_half");
    EXPECT_NEAR(green_of(game.pixel(150, 150)), 191, 1) << "alpha 255 - 64 over black";
    EXPECT_EQ(run_between(game, 350, 400, 700, kGreen), 150) << "the middle square 1.5 times as wide";
    KivTestSprite s;
    ASSERT_TRUE(game.query(layer_image(game, 2)->sprite, &s));
    EXPECT_FLOAT_EQ(s.scale, 1.5f);
    ASSERT_TRUE(game.query(layer_image(game, 3)->sprite, &s));
    EXPECT_EQ(s.rot_z, 45.0f) << "truncate(90.5 x 0.5)";
    // Turned by 45 degrees about its centre (950, 350), the square becomes a diamond reaching 70.7
    // pixels from there. The point 60 above the centre is inside it, and the one 45 left and 45 up
    // is outside, as 45 + 45 is more than 70.7.
    EXPECT_EQ(game.pixel(950, 290), kGreen) << "a corner turned up over the old top edge";
    EXPECT_EQ(game.pixel(905, 305), kBlack) << "and the old corner left bare";
    const uint32_t white = game.pixel(150, 550);
    EXPECT_EQ(red_of(white), 255);
    EXPECT_NEAR(green_of(white), 155, 1);
    EXPECT_NEAR(blue_of(white), 155, 1);

    clock.to(800);
    game.dump("actions_elements_end");
    EXPECT_NEAR(green_of(game.pixel(150, 150)), 127, 1);
    // The stored colours are compared exactly, as no blend comes in between: alpha is 255 - 128 =
    // 127 = 0x7F here, and for layer 4 green and blue are 255 - 200 = 55 = 0x37.
    EXPECT_EQ(layer_image(game, 1)->color, 0x7FFFFFFFu) << "the fade folded into the base colour";
    EXPECT_EQ(run_between(game, 350, 400, 700, kGreen), 200);
    EXPECT_FLOAT_EQ(layer_image(game, 2)->scale, 2.0f);
    EXPECT_EQ(layer_image(game, 3)->rot.z, 90);
    EXPECT_EQ(layer_image(game, 4)->color, 0xFFFF3737u);
    for (int layer = 1; layer <= 4; ++layer) {
        const ImageObject* m = layer_image(game, layer);
        // The action's share is added to the base, so its rest value is 0 for the scale too.
        // Anything left over here would be shown on top of a base that already holds the final
        // value.
        EXPECT_EQ(m->action_scale, 0.0f);
        EXPECT_EQ(m->action_rot.z, 0);
        EXPECT_EQ(m->action_color.a | m->action_color.g, 0);
    }
}

TEST(ActionElements, EasedScalesAndRotationsFollowTheirModes) {
    struct Case {
        const char* name;
        uint32_t command;
        int32_t mode;
        // A scale is the percentage / 100 times the progress, with no half-unit bias, added to the
        // base of 1, so it stays a fraction. A turn is biased and cut to whole degrees: 90.5 x
        // 0.1656 = 14.98 gives 14, not 15.
        float scale_half;  // the sprite's scale at 400 of 800 ms
        float rot_half;    // its turn about z then
    } cases[] = {
        {"scale, sine", kAddScaleEase, 3, 1.7071068f, 0.0f},  // 1 + sin(pi/4)
        {"scale, linear", kAddScaleEase, 0, 1.5f, 0.0f},
        {"turn, fast start", kAddRotateEase, 2, 1.0f, 68.0f},  // truncate(90.5 x 0.759)
        {"turn, slow start", kAddRotateEase, 1, 1.0f, 14.0f},  // truncate(90.5 x 0.166)
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GameData d = squares();
        ScriptAssembler a;
        put(a, d, "SQ", 1, 500, 300);
        if (k.command == kAddScaleEase) {
            a.call(k.command, 0, {imm(0), imm(1), imm(k.mode), imm(100), imm(800)});
        } else {
            a.call(k.command, 0, {imm(0), imm(1), imm(k.mode), imm(0), imm(0), imm(90), imm(800)});
        }
        a.call(kCmdRun, 0, {imm(0), imm(800)});
        idle(a);
        Game game(d, a);
        SlotClock clock(game, 0);
        clock.to(400);
        KivTestSprite s;
        ASSERT_TRUE(game.query(layer_image(game, 1)->sprite, &s));
        EXPECT_NEAR(s.scale, k.scale_half, 1e-5f);
        EXPECT_EQ(s.rot_z, k.rot_half);
        clock.to(800);
        const bool scales = k.command == kAddScaleEase;
        EXPECT_FLOAT_EQ(layer_image(game, 1)->scale, scales ? 2.0f : 1.0f);
        EXPECT_EQ(layer_image(game, 1)->rot.z, scales ? 0 : 90);
    }
}

TEST(ActionElements, ACircleThatReturnsAndOneThatStays) {
    // Start angles 0, radii 100, a quarter turn on both angles: the offset
    // starts at (0, 100) (the cosine of 0) and ends at (100, 0).
    for (uint32_t command : {kAddCircle, kAddCircleMove}) {
        SCOPED_TRACE(command == kAddCircle ? "returning" : "kept");
        GameData d = squares();
        ScriptAssembler a;
        put(a, d, "SQ", 1, 500, 200);
        // After the line and the layer come two start angles, two radii, two angle changes, two
        // radius changes and the time. Angles count 512 to the turn, so 128 is a quarter.
        a.call(
            command, 0,
            {imm(0), imm(1), imm(0), imm(0), imm(100), imm(100), imm(128), imm(128), imm(0), imm(0), imm(800), imm(0)});
        a.call(kCmdRun, 0, {imm(0), imm(1000)});
        idle(a);
        Game game(d, a);
        SlotClock clock(game, 0);
        clock.to(16);
        // At 16 ms the progress is 0.02 and the angle 2.56, cut to 2. The sine gives 2.45, cut to
        // 2, and the cosine 99.97, cut to 99, hence 200 + 99 = 299 for the top.
        EXPECT_EQ(left_edge(game, 350), 502) << "100 sin(2 / 512 turn): it jumps onto its circle";
        EXPECT_EQ(top_edge(game, 550), 299);
        clock.to(400);
        // Half way the angle is 64, an eighth of a turn, and both offsets are 70.7, cut to 70. The
        // row and the column are chosen anew at these steps so that they still cross the moved
        // square.
        EXPECT_EQ(left_edge(game, 320), 570);
        EXPECT_EQ(top_edge(game, 600), 270);
        // The end shows the final displacement in its frame, either way.
        clock.to(800);
        EXPECT_EQ(left_edge(game, 250), 600);
        EXPECT_EQ(top_edge(game, 650), 200);
        const int x = command == kAddCircle ? 500 : 600;
        clock.to(816);
        EXPECT_EQ(left_edge(game, 250), x) << "a returning circle is back, a kept one stays";
        // The sum is checked while the slot still runs, whichever of the two fields holds the
        // displacement. At 1008, the first frame past the slot's 1000 ms, the base alone has to be
        // right.
        EXPECT_EQ(layer_image(game, 1)->pos.x + layer_image(game, 1)->action_pos.x, x);
        clock.to(1008);
        EXPECT_EQ(layer_image(game, 1)->pos.x, x);
    }
}

TEST(ActionElements, AShakeSettlesAndAWaveSwingsFourTimesShrinking) {
    GameData d = squares();
    ScriptAssembler a;
    put(a, d, "SQ", 1, 200, 300);
    put(a, d, "SQ", 2, 800, 300);
    a.call(kAddShake, 0, {imm(0), imm(1), imm(2), imm(20), imm(1000)});
    a.call(kAddWave, 0, {imm(1), imm(2), imm(2), imm(30), imm(500), imm(2000)});
    a.call(kCmdRun, 0, {imm(0), imm(2100)});
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    int early = 0, sideways = 0, crossings = 0, previous = 0;
    int swing[4] = {};
    for (uint32_t t = 16; t <= 2000; t += 16) {
        clock.to(t);
        const int dx = left_edge(game, 350, kGreen, 150, 100) - 200;
        const int dy = top_edge(game, 250, kGreen, 250, 100) - 300;
        if (t < 1000) {
            // A swing of 20 means a number from 0 to 20 less 10, so up to 10 to either side. It
            // shrinks with time: at 192 ms it is still 16, giving up to 8, which leaves room for
            // the 6 asked of the early frames.
            EXPECT_TRUE(dx >= -10 && dx <= 10 && dy >= -10 && dy <= 10) << t << ": " << dx << ", " << dy;
            if (t <= 200) early = std::max(early, std::max(abs(dx), abs(dy)));
            sideways |= dx != 0;
        } else {
            EXPECT_EQ(dx, 0) << t << ": the shake has ended";
            EXPECT_EQ(dy, 0) << t;
        }
        const int wave = top_edge(game, 850, kGreen, 250, 100) - 300;
        EXPECT_EQ(left_edge(game, 350, kGreen, 750, 100), 800) << "mode 2 is vertical";
        if (t < 2000) {
            // Frames at offset 0 are passed over, so resting on the centre line does not add a
            // crossing. The variable previous starts at 0, which reads as not positive, so the
            // first positive swing counts as well: four periods of two half swings give eight.
            if ((wave > 0) != (previous > 0) && wave != 0) ++crossings;
            // The swing shrinks as 30 (1 - t / 2000), so the largest offset falls from one 500 ms
            // period to the next, near 28, 20, 13 and 5. The clamp keeps the index within the four
            // entries.
            swing[std::min<uint32_t>(t / 500, 3)] = std::max(swing[std::min<uint32_t>(t / 500, 3)], abs(wave));
        }
        if (wave != 0) previous = wave;
    }
    EXPECT_GE(early, 6) << "both axes jitter by up to 10 at the start";
    EXPECT_TRUE(sideways);
    EXPECT_GE(crossings, 7) << "four periods";
    EXPECT_LE(crossings, 8);
    EXPECT_GT(swing[0], swing[1]);
    EXPECT_GT(swing[1], swing[2]);
    EXPECT_GT(swing[2], swing[3]);
    EXPECT_LE(swing[0], 30);
    clock.to(2016);
    EXPECT_EQ(top_edge(game, 850, kGreen, 250, 100), 300) << "its end sets the offset back";
    EXPECT_EQ(layer_image(game, 2)->pos.y, 300) << "nothing committed";
}

TEST(ActionElements, SheetCellsAndRectanglesChangeTheSourceWhenTheyBegin) {
    // Two 100 x 100 cells side by side: red, then blue.
    GameData d = squares();
    kestrav::fixtures::VztPicture pic;
    pic.width = 200;
    pic.height = 100;
    pic.cell_width = 100;
    pic.cell_height = 100;
    pic.pixels.resize(200 * 100);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 200; ++x) pic.pixels[y * 200 + x] = x < 100 ? kRed : kBlue;
    d.pictures["CELLS"] = kestrav::fixtures::vzt_encode(pic, true);
    ScriptAssembler a;
    put(a, d, "CELLS", 1, 300, 300);
    a.call(kSpSetEx, 0, {d.file("CELLS"), imm(2), imm(700), imm(300), imm(0)});
    show_queued(a);
    a.call(kAddWait, 0, {imm(0), imm(200)});
    a.call(kAddRectPos, 0, {imm(0), imm(1), imm(1), imm(0), imm(100)});
    a.call(kAddRect, 0, {imm(1), imm(2), imm(150), imm(0), imm(50), imm(100), imm(100)});
    a.call(kCmdRun, 0, {imm(0), imm(1000)});
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    clock.to(192);
    EXPECT_EQ(game.pixel(350, 350), kRed) << "cell 0 until the wait ends";
    EXPECT_EQ(run_length(game, 350, kRed), 100);
    EXPECT_EQ(run_length(game, 350, kBlue), 50) << "the rectangle began at once: 50 pixels of the blue half";
    clock.to(208);
    EXPECT_EQ(game.pixel(350, 350), kBlue) << "the cell section began";
    EXPECT_EQ(run_length(game, 350, kRed), 0);
    EXPECT_EQ(run_length(game, 350, kBlue), 100 + 50);
    KivTestSprite s;
    ASSERT_TRUE(game.query(layer_image(game, 2)->sprite, &s));
    EXPECT_EQ(s.rect[0], 150);
    EXPECT_EQ(s.rect[2], 200);
    game.dump("actions_cells");
}

TEST(ActionElements, ASoundPlaysWhenItsSectionBeginsAndNotWhenTheSlotEndsFirst) {
    // The sound sits behind a wait of 500 ms. A slot of 1000 ms reaches it, while one of 300 ms is
    // over before; the frames at 496 and 512 lie on either side of the wait's end.
    for (uint32_t duration : {1000u, 300u}) {
        SCOPED_TRACE(duration);
        GameData d = squares();
        d.pictures["BEEP.wav"] = kestrav::fixtures::wav_ramp16(8000, 1, 3000);
        ScriptAssembler a;
        a.call(kSeLoad, 0, {d.file("BEEP"), imm(2), imm(0)});
        a.call(kAddWait, 0, {imm(0), imm(500)});
        a.call(kAddSound, 0, {imm(0), imm(2), imm(1), imm(0), imm(100)});
        a.call(kCmdRun, 0, {imm(0), imm(int32_t(duration))});
        idle(a);
        Game game(d, a);
        SlotClock clock(game, 0);
        const uint32_t handle = game.c->sound.se[2].handle;
        ASSERT_NE(handle, 0u);
        KivTestSound sound{};
        clock.to(496);
        ASSERT_TRUE(api()->gfx_query(KIV_Q_SOUND, handle, &sound, sizeof sound));
        EXPECT_EQ(sound.state, 0) << "not yet";
        clock.to(512);
        ASSERT_TRUE(api()->gfx_query(KIV_Q_SOUND, handle, &sound, sizeof sound));
        EXPECT_EQ(sound.state, duration == 1000 ? 1 : 0);
        EXPECT_EQ(sound.loop, duration == 1000 ? 1 : 0);
        EXPECT_EQ(game.c->sound.se[2].flags & 1u, duration == 1000 ? 1u : 0u) << "the channel's loop flag";
    }
}

}  // namespace
