// The arithmetic of the action elements: progress curves, the partial values
// they give, shakes, waves, circles and stand positions. Single-precision
// floats throughout, truncated toward zero where an integer field is
// written; the file is built with SSE arithmetic so that no intermediate
// keeps x87 precision, and the host build gives the same numbers.
//
// Platform-free: no windows.h, no kiv.h.
#pragma once
#include <stdint.h>

namespace actmath {

// Easing modes; any other value is linear.
constexpr uint32_t kEaseInLog = 1;   // slow start
constexpr uint32_t kEaseOutLog = 2;  // fast start
constexpr uint32_t kEaseSine = 3;

constexpr int32_t kScreenWidth = 1280;
constexpr int32_t kStandCount = 21;

// Toward zero; out of range saturates, NaN gives 0.
int32_t truncate(float v);
// +0.5 for a delta >= 0, else -0.5.
float bias(int32_t delta);

// p from 0 to 1 at elapsed e of a section of T ms (t = min(e, T)).
float ease_linear(uint32_t e, uint32_t T);
float ease_in_log(uint32_t e, uint32_t T);
float ease_out_log(uint32_t e, uint32_t T);
float ease_sine(uint32_t e, uint32_t T);
float ease(uint32_t mode, uint32_t e, uint32_t T);
// The progress of a section of the kind at e = now - its start, with its
// easing word (kinds that have none ignore it).
float progress(uint32_t kind, uint32_t ease_word, uint32_t e, uint32_t T);

// A position, rotation or rectangle delta at p: truncate((delta + bias) p).
int32_t partial(int32_t delta, float p);
// Alpha and colour: truncate(delta p), no bias.
int32_t partial_plain(int16_t delta, float p);
// Scale deltas are percent: p delta / 100, and delta / 100 in full.
float scale_partial(int32_t percent, float p);
float scale_full(int32_t percent);

struct Offset {
    int32_t x, y;
};

// The shake's swing at e: truncate((1 - min(e, T) / T) amplitude).
int32_t shake_swing(int32_t amplitude, uint32_t e, uint32_t T);
// One random offset within the swing: random mod (swing + 1) - half of it.
int32_t shake_offset(uint32_t random, int32_t swing);

// The wave's place in its period: (since the period began) / period, held
// at 1 when it would pass 1, which also sets *restart: a new period begins.
float wave_phase(uint32_t since_period, int32_t period, bool* restart);
// The offset at phase q (0..1) of a wave in its mode, e ms into a section
// of T ms.
Offset wave_offset(uint32_t mode, int32_t amplitude, float q, uint32_t e, uint32_t T);

// Circles, from the section's words 1..8 (start angles x, y in 1/512
// turn, radii x, y, and the four deltas): the offset at p, and the one the
// full deltas give.
Offset circle_offset(const uint32_t* word, float p);
Offset circle_final(const uint32_t* word);

// Where a sprite of the width stands at a stand position: off the left edge
// below 0, off the right edge above 20, else centred on position 64.
int32_t stand_x(int32_t position, uint32_t width);

}  // namespace actmath
