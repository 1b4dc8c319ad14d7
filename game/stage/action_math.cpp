/*
 * Computes the numbers behind the action elements without touching any picture. Elapsed time and
 * duration become a fraction, an easing curve bends it into a progress p, and the partial
 * functions scale a delta by p and cut it to an integer. Shakes, waves, circles and stand
 * positions have formulas of their own but share the same truncation. No state is kept between
 * calls, so a caller such as a wave must hold its own period start.
 */
#include "stage/action_math.h"

#include <math.h>

#include "stage/sine_table.h"

namespace actmath {

namespace {

float clamp_one(float v) { return v < 1.0f ? v : 1.0f; }

// q = min(e, T) / T. A duration of 0 never reaches here from a section (the
// adds make it 1), but counts as over.
float fraction(uint32_t e, uint32_t T) {
    if (T == 0) return 1.0f;
    return float(e < T ? e : T) / float(T);
}

int32_t add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

}  // namespace

int32_t truncate(float v) {
    // NaN fails both range tests below, so it is caught first; converting it or an out-of-range
    // float to an integer is undefined.
    if (v != v) return 0;
    // The limit is 2 to the 31st, because INT32_MAX itself has no exact float.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// Keeps a delta from losing a unit to rounding just short of p = 1: 3 becomes 3.5, which still
// truncates to 3 at p = 0.99.
float bias(int32_t delta) { return delta >= 0 ? 0.5f : -0.5f; }

float ease_linear(uint32_t e, uint32_t T) { return clamp_one(fraction(e, T)); }

// log10(0) is -inf at the end: clamped, never trapped.
float ease_in_log(uint32_t e, uint32_t T) {
    if (T == 0) return 1.0f;
    const uint32_t t = e < T ? e : T;
    // Half way this gives 0.55 * 0.301, about 0.17. It reaches 1 slightly early, with about 1.5%
    // of the time left.
    return clamp_one(-0.55f * log10f(float(T - t) / float(T)));
}

// At e = 0 the logarithm is infinite and the clamp turns it into a progress of 0. Half way gives
// about 0.76.
float ease_out_log(uint32_t e, uint32_t T) { return 1.0f - clamp_one(-0.80f * log10f(fraction(e, T))); }

// The factors come to half of pi, a quarter wave from 0 to 1; half way gives about 0.71.
float ease_sine(uint32_t e, uint32_t T) { return clamp_one(sinf(fraction(e, T) * 128.0f * 0.00390625f * 3.1415927f)); }

float ease(uint32_t mode, uint32_t e, uint32_t T) {
    switch (mode) {
    case kEaseInLog: return ease_in_log(e, T);
    case kEaseOutLog: return ease_out_log(e, T);
    case kEaseSine: return ease_sine(e, T);
    default: return ease_linear(e, T);
    }
}

float progress(uint32_t kind, uint32_t ease_word, uint32_t e, uint32_t T) {
    switch (kind) {
    // Kinds 7, 8 and 16 count one millisecond ahead, so their elapsed time is never 0 on the first
    // frame.
    case 7: return ease_out_log(e + 1, T);
    case 8: return ease_in_log(e + 1, T);
    case 15: return ease_sine(e, T);
    case 6:
    case 13:
    case 14:
    case 18:
    case 19: return ease(ease_word, e, T);
    // Only the low 16 bits select the mode here: 0x00010002 acts as mode 2.
    case 16: return ease(uint32_t(int32_t(int16_t(ease_word))), e + 1, T);
    default: return ease_linear(e, T);
    }
}

int32_t partial(int32_t delta, float p) { return truncate((float(delta) + bias(delta)) * p); }

int32_t partial_plain(int16_t delta, float p) { return truncate(float(delta) * p); }

float scale_partial(int32_t percent, float p) { return p * float(percent) / 100.0f; }

float scale_full(int32_t percent) { return float(percent) / 100.0f; }

int32_t shake_swing(int32_t amplitude, uint32_t e, uint32_t T) {
    return truncate((1.0f - fraction(e, T)) * float(amplitude));
}

int32_t shake_offset(uint32_t random, int32_t swing) {
    uint32_t range = uint32_t(swing) + 1;
    // A swing of -1 would make the range 0 and the remainder a division by zero.
    if (range == 0) range = 1;
    // A swing of 5 gives a range of 6 and results from -3 to 2. The unsigned difference wraps and
    // the cast makes it negative again.
    return int32_t(random % range - (range >> 1));
}

float wave_phase(uint32_t since_period, int32_t period, bool* restart) {
    const float q = float(since_period) / float(period);
    *restart = q > 1.0f;
    return *restart ? 1.0f : q;
}

Offset wave_offset(uint32_t mode, int32_t amplitude, float q, uint32_t e, uint32_t T) {
    // The phase is cut to whole degrees: q = 0.25 gives 90, the peak of the wave.
    const int32_t angle = truncate(q * 360.0f);
    const float s = sinf(float(angle) * 3.141592f / 180.0f);
    // Modes 2 and 3 are modes 0 and 1 with an amplitude that falls linearly to 0 by the end of the
    // section.
    if (mode == 2 || mode == 3) {
        const float left = T == 0 ? 0.0f : 1.0f - float(e) / float(T);
        amplitude = truncate(left * float(amplitude));
    }
    const int32_t v = truncate(s * float(amplitude));
    switch (mode) {
    case 0:
    case 2: return {0, v};
    case 1:
    case 3: return {v, 0};
    default: return {0, 0};
    }
}

Offset circle_offset(const uint32_t* w, float p) {
    auto part = [p](uint32_t delta) { return truncate(float(int32_t(delta)) * p); };
    const uint32_t x_angle = uint32_t(add(int32_t(w[1]), part(w[5])));
    const int32_t x_radius = add(int32_t(w[3]), part(w[7]));
    const uint32_t y_angle = uint32_t(add(int32_t(w[2]), part(w[6])));
    const int32_t y_radius = add(int32_t(w[4]), part(w[8]));
    // The extra 128 is a quarter turn and makes the second sine a cosine, so equal angles and
    // radii trace a circle; angle 0 lies at x = 0, y = radius.
    return {truncate(float(x_radius) * sine512(x_angle)), truncate(float(y_radius) * sine512(y_angle + 128))};
}

Offset circle_final(const uint32_t* w) {
    // The deltas are added as integers, so the end point does not pick up the float rounding that
    // part can bring.
    const int32_t x_radius = add(int32_t(w[3]), int32_t(w[7]));
    const int32_t y_radius = add(int32_t(w[4]), int32_t(w[8]));
    return {truncate(float(x_radius) * sine512(w[1] + w[5])), truncate(float(y_radius) * sine512(w[2] + w[6] + 128))};
}

int32_t stand_x(int32_t position, uint32_t width) {
    // Position -1 with a width of 300 gives -300, just out of sight; position 10 gives 640 - 150 =
    // 490.
    if (position < 0) return int32_t(0u - width);
    if (position >= kStandCount) return kScreenWidth;
    return add(position * 64, -(int32_t(width) >> 1));
}

}  // namespace actmath
