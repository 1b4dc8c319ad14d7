// The screen effects' area of the command context: shake, flush, snow,
// sakura and raster. Kept apart from effects.h because context.h places it.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kSnowParticleCount = 255;
constexpr uint32_t kSakuraParticleCount = 127;

// Active bits, also the masks of effect_stop and of the save block.
constexpr uint32_t kEffectShake = 1;
constexpr uint32_t kEffectFlush = 2;
constexpr uint32_t kEffectSnow = 4;
constexpr uint32_t kEffectSakura = 8;
constexpr uint32_t kEffectRaster = 16;

// Script-point bits: the effect holds one point of the script.
constexpr uint32_t kEffectPointShake = 1;
constexpr uint32_t kEffectPointFlush = 2;

// Effect states.
constexpr uint32_t kEffectOff = 0;
constexpr uint32_t kEffectRunning = 1;
constexpr uint32_t kEffectStopping = 2;

constexpr uint32_t kEffectEndless = 0xFFFFFFFFu;

struct ShakeEffect {
    uint32_t state;
    uint32_t start;  // ms
    uint32_t time;   // ms, kEffectEndless
    // The command's arguments as given (saved).
    uint32_t mode;       // 0 vertical, 1 horizontal, 2 both
    uint32_t amplitude;  // pixels
    uint32_t time_arg;
    uint32_t targets;  // 1 the text window too, 2 one draw for every layer
};

struct FlushEffect {
    uint32_t sprite;
    uint32_t state;
    uint32_t start;
    uint32_t time;
};

struct SnowParticle {
    uint32_t sprite;
    int32_t x0, y0, x1, y1;
    uint32_t start, duration;
    uint32_t phase;  // 1/512 turn
};

struct SnowEffect {
    uint32_t state;
    uint32_t unused;
    uint32_t stop_start, stop_time;
    // Saved: the arguments after clamping.
    uint32_t file, mode, count;
    int32_t wind;
};

struct SakuraParticle {
    uint32_t sprite;
    int32_t x0, y0, x1, y1;
    uint32_t start, duration;
    uint32_t phase;
    uint32_t last_frame_time, frame_interval;
    uint16_t frame;  // 0..7
    uint16_t unused;
};

struct SakuraEffect {
    uint32_t state;
    uint32_t stop_start, stop_time;
    uint32_t file, mode, count;
    int32_t wind;
};

struct RasterEffect {
    uint32_t state;
    uint32_t layer, a, b, time;  // the command's arguments
};

struct EffectState {
    uint32_t script_points;  // kEffectPoint* bits
    uint32_t active;         // kEffect* bits
    ShakeEffect shake;
    FlushEffect flush;
    SnowParticle snow_particles[kSnowParticleCount];
    SnowEffect snow;
    SakuraParticle sakura_particles[kSakuraParticleCount];
    SakuraEffect sakura;
    RasterEffect raster;
};

static_assert(sizeof(SnowParticle) == 32, "8 words");
static_assert(sizeof(SakuraParticle) == 44, "11 words");
static_assert(offsetof(EffectState, shake) == 8);
static_assert(offsetof(EffectState, flush) == 36);
static_assert(offsetof(EffectState, snow_particles) == 52);
static_assert(offsetof(EffectState, snow) == 52 + 255 * 32);
static_assert(offsetof(EffectState, sakura_particles) == 52 + 255 * 32 + 32);
static_assert(offsetof(EffectState, raster) == 52 + 255 * 32 + 32 + 127 * 44 + 28);
static_assert(sizeof(EffectState) == 13880);
