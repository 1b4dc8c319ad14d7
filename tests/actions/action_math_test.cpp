// The elements' arithmetic at chosen times, against values worked out by
// hand in single precision: the four curves, the partial values a frame
// shows, shakes, waves, circles and stand positions. Built for the host too.
#include <gtest/gtest.h>

#include <limits>

#include "stage/action_math.h"

using namespace actmath;

namespace {

constexpr uint32_t kT = 800;

struct CurveCase {
    const char* name;
    float (*curve)(uint32_t, uint32_t);
    uint32_t e;
    float p;
    int32_t at_200;  // partial(200, p)
};

TEST(ActionCurves, ProgressAtChosenTimes) {
    const CurveCase cases[] = {
        {"linear", ease_linear, 0, 0.0f, 0},
        {"linear", ease_linear, 400, 0.5f, 100},
        {"linear", ease_linear, 800, 1.0f, 200},
        {"linear", ease_linear, 5000, 1.0f, 200},
        {"slow start", ease_in_log, 0, 0.0f, 0},
        {"slow start", ease_in_log, 400, 0.1655665f, 33},
        {"slow start", ease_in_log, 799, 1.0f, 200},  // held at 1 once the log passes it
        {"slow start", ease_in_log, 800, 1.0f, 200},
        {"fast start", ease_out_log, 0, 0.0f, 0},
        {"fast start", ease_out_log, 1, 0.0f, 0},  // held at 0 early on
        {"fast start", ease_out_log, 400, 0.7591760f, 152},
        {"fast start", ease_out_log, 800, 1.0f, 200},
        {"sine", ease_sine, 0, 0.0f, 0},
        {"sine", ease_sine, 400, 0.7071068f, 141},
        {"sine", ease_sine, 800, 1.0f, 200},
    };
    for (const CurveCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.name << " at " << k.e);
        const float p = k.curve(k.e, kT);
        EXPECT_NEAR(p, k.p, 1e-6f);
        EXPECT_EQ(partial(200, p), k.at_200);
        EXPECT_EQ(partial(-200, p), -k.at_200);
    }
    // The ends are exact, not merely close: log10(0) is clamped.
    EXPECT_EQ(ease_in_log(kT, kT), 1.0f);
    EXPECT_EQ(ease_out_log(0, kT), 0.0f);
    EXPECT_EQ(ease_sine(kT, kT), 1.0f);
}

TEST(ActionCurves, EachKindTakesItsCurve) {
    struct KindCase {
        uint32_t kind, ease_word;
        int32_t at;  // partial(10000, p) at e = 400 of 800
    };
    const KindCase cases[] = {
        {0, 2, 5000},            // a move ignores any easing word
        {7, 0, 7600},            // fast start, e counted from 1
        {8, 0, 1661},            // slow start, from 1
        {15, 0, 7071},           // sine
        {6, 1, 1655},            // a slide with the slow start, from 0
        {13, 3, 7071},           // scale with the sine
        {14, 9, 5000},           // an unknown mode is linear
        {16, 0x00010002, 7600},  // only the low 16 bits, and e from 1
        {16, 0x0002FFFF, 5012},  // -1: linear, from 1
        {18, 2, 7592},           // circles: e from 0
        {19, 1, 1655},
    };
    for (const KindCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << k.kind);
        EXPECT_EQ(partial(10000, progress(k.kind, k.ease_word, 400, kT)), k.at);
    }
}

TEST(ActionCurves, PartialValues) {
    // A move of 10 over 1000 ms: truncate(10.5 p).
    EXPECT_EQ(partial(10, ease_linear(500, 1000)), 5);
    EXPECT_EQ(partial(-10, ease_linear(500, 1000)), -5);
    EXPECT_EQ(partial(10, 1.0f), 10);
    EXPECT_EQ(partial(0, 0.99f), 0);
    EXPECT_EQ(partial(10, 0.952381f), 10);  // 10.5 p reaches 10 before the end
    // Alpha and colour: no bias, through 16 bits.
    EXPECT_EQ(partial_plain(255, 0.5f), 127);
    EXPECT_EQ(partial_plain(int16_t(-128), 0.5f), -64);
    EXPECT_FLOAT_EQ(scale_partial(50, 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(scale_partial(-100, 0.25f), -0.25f);
    EXPECT_FLOAT_EQ(scale_full(-25), -0.25f);
}

TEST(ActionCurves, TruncationStaysDefined) {
    EXPECT_EQ(truncate(-2.7f), -2);
    EXPECT_EQ(truncate(2.7f), 2);
    EXPECT_EQ(truncate(1e10f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(truncate(-1e10f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(truncate(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(truncate(std::numeric_limits<float>::infinity()), std::numeric_limits<int32_t>::max());
    // A section of 0 ms (never made by the adds) counts as over.
    EXPECT_EQ(ease_linear(0, 0), 1.0f);
    EXPECT_EQ(ease_in_log(5, 0), 1.0f);
    EXPECT_EQ(ease_out_log(5, 0), 1.0f);
}

TEST(ActionShake, SwingShrinksAndOffsetsStayWithinIt) {
    EXPECT_EQ(shake_swing(20, 0, 1000), 20);
    EXPECT_EQ(shake_swing(20, 500, 1000), 10);
    EXPECT_EQ(shake_swing(20, 999, 1000), 0);
    EXPECT_EQ(shake_swing(20, 4000, 1000), 0);
    EXPECT_EQ(shake_swing(0, 0, 1000), 0);
    // Swing 20: random mod 21, minus 10.
    EXPECT_EQ(shake_offset(0, 20), -10);
    EXPECT_EQ(shake_offset(20, 20), 10);
    EXPECT_EQ(shake_offset(21, 20), -10);
    EXPECT_EQ(shake_offset(0x7FFFFFFF, 20), -9);  // 2147483647 mod 21 = 1
    EXPECT_EQ(shake_offset(12345, 0), 0);
    EXPECT_EQ(shake_offset(12345, -1), 0) << "a range of 0 is taken as 1";
    EXPECT_EQ(shake_offset(1, 1), 0);
    EXPECT_EQ(shake_offset(0, 1), -1);
}

TEST(ActionWave, PhaseAndOffsets) {
    bool restart = true;
    EXPECT_FLOAT_EQ(wave_phase(250, 500, &restart), 0.5f);
    EXPECT_FALSE(restart);
    EXPECT_FLOAT_EQ(wave_phase(500, 500, &restart), 1.0f);
    EXPECT_FALSE(restart) << "exactly 1 is still this period";
    EXPECT_FLOAT_EQ(wave_phase(516, 500, &restart), 1.0f);
    EXPECT_TRUE(restart);

    struct WaveCase {
        uint32_t mode;
        float q;
        uint32_t e;
        int32_t x, y;
    };
    const WaveCase cases[] = {
        {0, 0.25f, 125, 0, 30},  {0, 0.75f, 375, 0, -30}, {0, 0.5f, 250, 0, 0},   {1, 0.25f, 125, 30, 0},
        {2, 0.25f, 125, 0, 28},  // swing 30 (1 - 125/2000) = 28.1
        {2, 0.25f, 1000, 0, 15}, {3, 0.25f, 1000, 15, 0}, {2, 0.25f, 2000, 0, 0}, {4, 0.25f, 125, 0, 0},
    };
    for (const WaveCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " q " << k.q << " e " << k.e);
        const Offset o = wave_offset(k.mode, 30, k.q, k.e, 2000);
        EXPECT_EQ(o.x, k.x);
        EXPECT_EQ(o.y, k.y);
    }
    // A period of 0 gives a phase of no number: the wave stands still.
    const float q = wave_phase(0, 0, &restart);
    EXPECT_EQ(wave_offset(0, 30, q, 0, 2000).y, 0);
}

TEST(ActionCircle, OffsetsAndTheFinalDisplacement) {
    // Words 1..8: start angles 0, 0; radii 100, 100; a quarter turn on
    // both angles, no radius change.
    const uint32_t w[11] = {0, 0, 0, 100, 100, 128, 128, 0, 0, 0, 1};
    Offset o = circle_offset(w, 0.0f);
    EXPECT_EQ(o.x, 0);
    EXPECT_EQ(o.y, 100) << "cosine of 0: the circle starts off its centre";
    o = circle_offset(w, 0.5f);
    EXPECT_EQ(o.x, 70);  // 100 sin(1/8 turn) = 70.7
    EXPECT_EQ(o.y, 70);
    o = circle_final(w);
    EXPECT_EQ(o.x, 100);
    EXPECT_EQ(o.y, 0);
    // Angles wrap at 512; radii grow with p; negative radii mirror.
    const uint32_t v[11] = {0, 500, 0, 50, uint32_t(-40), 140, 0, 50, 0, 0, 0};
    o = circle_final(v);
    EXPECT_EQ(o.x, 100) << "angle (500 + 140) & 511 = 128";
    EXPECT_EQ(o.y, -40);
    o = circle_offset(v, 0.5f);
    EXPECT_EQ(o.x, 48);  // radius 75, angle 570 & 511 = 58: 75 sin(58/512 turn) = 48.99
    EXPECT_EQ(o.y, -40);
}

TEST(ActionStand, Positions) {
    EXPECT_EQ(stand_x(10, 300), 490);
    EXPECT_EQ(stand_x(21, 300), 1280);
    EXPECT_EQ(stand_x(20, 300), 1130);
    EXPECT_EQ(stand_x(-1, 300), -300);
    EXPECT_EQ(stand_x(0, 301), -150);
    EXPECT_EQ(stand_x(100, 0), 1280);
}

}  // namespace
