// Screen effects (module 16) and their frame step.
#include "stage/effects.h"

#include <string.h>

#include "kiv.h"
#include "stage/image.h"
#include "stage/layers.h"
#include "stage/sine_table.h"
#include "util/log.h"
#include "vm/scramble.h"

namespace {

// shake_step and shake_clear_offsets must walk the same layers, 0 to 63; a layer shaken but not
// cleared would stay displaced after the shake.
constexpr uint32_t kShakenLayers = 64;
constexpr int32_t kScreenW = 1280, kScreenH = 720;
// snow_begin subtracts the wind's size from this limit, so the wind has to be clamped first or the
// fall time would be worked out from a negative number.
constexpr int32_t kWindLimit = 512;
constexpr uint32_t kRasterKind = 0x10000000u;
constexpr uint32_t kAllFx = 0x1FFFFFFFu;
// The flash is left out: effect_save never sets its bit, and effect_restore refuses a block that
// has it.
constexpr uint32_t kSavedMask = kEffectShake | kEffectSnow | kEffectSakura | kEffectRaster;

EffectState& effects(CommandContext* c) { return c->effects; }
bool skipping() { return get_skip_flags() != 0; }
// Asked only for timed shakes and flashes. An endless shake, snow, sakura and raster start
// whatever this setting says.
bool effects_on() { return KivEffectEnableIs() != 0; }

// Zeroing the handle makes a second release do nothing, so clears may run over slots that were
// never filled or are already released.
void release_sprite(uint32_t* sprite) {
    if (*sprite == 0) return;
    KivSpriteRelease(KivRenderGetActive(), *sprite);
    *sprite = 0;
}

// Converting a float outside the int32 range is undefined in C++, so the ends are pinned: 3e9
// gives INT32_MAX and NaN gives 0. The first test is written with a negation so that NaN falls
// into it too.
int32_t truncated(float v) {
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    return v < 2147483648.0f ? int32_t(v) : INT32_MAX;
}

// Expects a clamped wind; negating INT32_MIN would overflow.
int32_t wind_magnitude(int32_t wind) { return wind < 0 ? -wind : wind; }

int32_t clamp_wind(int32_t wind) { return wind > kWindLimit ? kWindLimit : wind < -kWindLimit ? -kWindLimit : wind; }

// A cell height the placement can add without overflow (the engine's are
// far smaller).
int32_t cell_height(uint32_t sprite) {
    SpriteInfo info = {};
    KivSpriteGetInfo(sprite, &info);
    return info.cell_h > 0xFFFF ? 0xFFFF : int32_t(info.cell_h);
}

// ---------------------------------------------------------------------------
// Shake

// One offset within the span. A span of 0 (an endless shake of amplitude 0)
// moves nothing: the remainder would divide by zero.
int32_t shake_draw(uint32_t span) {
    // The draw is centred by unsigned subtraction that wraps and is then read as signed. A span of
    // 20 gives -10 to 9, and a span of 1 gives only 0.
    if (span == 0) return 0;
    return int32_t(uint32_t(KivRandomEx()) % span - (span >> 1));
}

// out[0] is the horizontal offset and out[1] the vertical one. An unknown mode gives no movement,
// though a timed shake of that mode still holds the script for its full time.
void shake_pair(uint32_t mode, uint32_t span, int32_t out[2]) {
    out[0] = out[1] = 0;
    switch (mode) {
    case 0: out[1] = shake_draw(span); break;
    case 1: out[0] = shake_draw(span); break;
    case 2:
        out[0] = shake_draw(span);
        out[1] = shake_draw(span);
        break;
    default: break;
    }
}

ImageObject* text_window_image(CommandContext* c) { return c->text_window.base_image; }

// Unlike shake_step this does not pass over locked layers, so a layer locked in the middle of a
// shake also loses the offset it was left with.
void shake_clear_offsets(CommandContext* c, uint32_t targets) {
    for (uint32_t n = 0; n < kShakenLayers; ++n)
        if (ImageObject* image = c->layers.layer[n].image) image->frame_shake[0] = image->frame_shake[1] = 0;
    if ((targets & 1) && text_window_image(c))
        text_window_image(c)->frame_shake[0] = text_window_image(c)->frame_shake[1] = 0;
}

// Width of the random range, twice the amplitude at the start and shrinking in a straight line to
// the end. With amplitude 10 and time 1000, 250 ms in gives 0.75 * 20 = 15. The caller limits
// elapsed to s.time, so the factor cannot go below 0.
uint32_t shake_span(const ShakeEffect& s, uint32_t elapsed) {
    uint32_t full = 2u * s.amplitude;
    if (s.time == kEffectEndless) return full;
    if (s.time == 0) return 0;
    double k = (1.0 - double(elapsed) / double(s.time)) * double(full);
    uint32_t span = uint32_t(int64_t(k));
    return span < 1 ? 1 : span;
}

// True when the shake has ended.
bool shake_step(CommandContext* c) {
    EffectState& e = effects(c);
    ShakeEffect& s = e.shake;
    uint32_t elapsed = KivtimeGetTime() - s.start;
    // An endless shake has the largest possible time, so this limit never changes its elapsed
    // value.
    if (elapsed > s.time) elapsed = s.time;
    uint32_t span = shake_span(s, elapsed);
    // A scene skip cuts a timed shake short but leaves an endless one running; that one ends only
    // after cmd_effect_stop has given it a finite time, or with the reset.
    if (s.time != kEffectEndless && (elapsed >= s.time || skipping())) {
        shake_clear_offsets(c, s.targets);
        // cmd_effect_stop may have popped the point already. The bit tells whether this shake
        // still owns one, so it is popped once.
        if (e.script_points & kEffectPointShake) {
            script_point_pop();
            e.script_points &= ~kEffectPointShake;
        }
        // Clears the state as well, so effect_save no longer counts the shake as running. The
        // active bit is left to effect_update.
        memset(&s, 0, sizeof(s));
        return true;
    }
    int32_t pair[2];
    if ((s.targets & 1) && text_window_image(c)) {
        shake_pair(s.mode, span, pair);
        memcpy(text_window_image(c)->frame_shake, pair, sizeof(pair));
    }
    int32_t shared[2];
    // Drawn once before the loop so that all layers move as one picture. Without target bit 2 the
    // pair stays unset and is not read, as each layer draws its own.
    if (s.targets & 2) shake_pair(s.mode, span, shared);
    for (uint32_t n = 0; n < kShakenLayers; ++n) {
        SpriteLayer& layer = c->layers.layer[n];
        if (layer.image == nullptr || (layer.flags & kLayerLocked)) continue;
        if (s.targets & 2) {
            memcpy(layer.image->frame_shake, shared, sizeof(shared));
        } else {
            shake_pair(s.mode, span, layer.image->frame_shake);
        }
    }
    return false;
}

// Used by the command and by effect_restore. A timed shake pushes a script point and yields; an
// endless one does neither, so the script runs on beside it.
void shake_begin(CommandContext* c, uint32_t mode, uint32_t amplitude, uint32_t time, uint32_t targets) {
    // A refused shake leaves a running one as it was.
    if (time != kEffectEndless && (!effects_on() || skipping())) {
        log_trace("shake off");
        return;
    }
    EffectState& e = effects(c);
    ShakeEffect& s = e.shake;
    s.mode = mode;
    s.amplitude = amplitude;
    s.time_arg = time;
    s.targets = targets;
    s.start = KivtimeGetTime();
    s.time = time;
    s.state = kEffectRunning;
    e.active |= kEffectShake;
    if (time != kEffectEndless) {
        // A timed shake started over another replaces its script point. Pushing without this pop
        // would leave two points for a single bit, and only one would be popped at the end.
        if (e.script_points & kEffectPointShake) script_point_pop();
        e.script_points |= kEffectPointShake;
        script_point_push();
        c->machine.yield = 1;
    }
    log_trace("shake %d, %d, %d, %d", (int)mode, (int)amplitude, (int)time, (int)targets);
}

// ---------------------------------------------------------------------------
// Flush

void flush_clear(EffectState& e) {
    release_sprite(&e.flush.sprite);
    memset(&e.flush, 0, sizeof(e.flush));
}

bool flush_step(EffectState& e) {
    // Unsigned subtraction keeps the elapsed time right when the millisecond clock wraps: from
    // 0xFFFFFF00 to 0x100 is 512 ms.
    if (KivtimeGetTime() - e.flush.start < e.flush.time) return false;
    flush_clear(e);
    if (e.script_points & kEffectPointFlush) {
        e.script_points &= ~kEffectPointFlush;
        script_point_pop();
    }
    return true;
}

// ---------------------------------------------------------------------------
// Snow and sakura: particles that fall from above the screen to below it,
// swaying, and start over.

template <class Particle>
void place_particle(Particle& p, int32_t wind, int32_t cell_h) {
    // The end of the fall is drawn first and the start set back by the wind, so a particle drifts
    // by exactly the wind in pixels, to the right when it is positive. With a cell height of 32
    // the fall starts between y = -32 and y = -1471 and ends at 752, which spreads out the
    // arrivals and keeps both ends off the screen.
    p.x1 = KivRandomEx() % 1920 - 320;
    p.x0 = p.x1 - wind;
    p.y0 = -(KivRandomEx() % 1440 + cell_h);
    p.y1 = kScreenH + cell_h;
}

// Moves a particle by an offset from the start position its begin function set, so x0 and y0 are
// not added here. The fall follows the clock: 1000 ms into a 4000 ms fall of 1000 pixels gives dy
// = 250. The sway of up to 50 pixels follows the number of calls, one phase step each.
template <class Particle>
void fall(Particle& p, uint32_t now) {
    uint32_t e = now - p.start;
    if (e > p.duration) e = p.duration;
    // A duration of 0 counts as a finished fall instead of dividing by zero.
    float f = p.duration ? float(e) / float(p.duration) : 1.0f;
    int32_t dx = truncated(float(p.x1 - p.x0) * f) - truncated(sine512(p.phase) * -50.0f);
    ++p.phase;
    int32_t dy = truncated(float(p.y1 - p.y0) * f);
    KivSpriteSetOffsetPos(p.sprite, dx, dy);
    // Only the clock starts over. The particle repeats the same path from the same start, without
    // a new random draw.
    if (e == p.duration) p.start = now;
}

// The fade of a stopping snow or sakura; true once it has run out.
template <class Particle>
bool fade(Particle* particles, uint32_t count, uint32_t stop_start, uint32_t stop_time, uint32_t now) {
    uint32_t e = now - stop_start;
    if (e > stop_time) e = stop_time;
    // 250 ms into a 1000 ms stop gives 0.75 * 255 = 191 after truncation. A stop time of 0 skips
    // the division, and the result below is then true at once.
    uint32_t alpha = stop_time == 0 ? 0xFF : uint32_t(truncated((1.0f - float(e) / float(stop_time)) * 255.0f));
    for (uint32_t i = 0; i < count; ++i) KivSpriteSetColor(particles[i].sprite, alpha << 24 | 0xFFFFFFu);
    return e >= stop_time;
}

// Goes over the whole array and not just the count in use; empty slots hold 0 and are passed over.
template <class Particle, size_t N>
void release_particles(Particle (&particles)[N]) {
    for (Particle& p : particles) release_sprite(&p.sprite);
}

// The sprites must be released before the memset, which wipes their handles. Afterwards the effect
// is off, inactive and ready for a new start.
void snow_clear(EffectState& e) {
    release_particles(e.snow_particles);
    memset(e.snow_particles, 0, sizeof(e.snow_particles));
    memset(&e.snow, 0, sizeof(e.snow));
    e.active &= ~kEffectSnow;
}

void sakura_clear(EffectState& e) {
    release_particles(e.sakura_particles);
    memset(e.sakura_particles, 0, sizeof(e.sakura_particles));
    memset(&e.sakura, 0, sizeof(e.sakura));
    e.active &= ~kEffectSakura;
}

// The begin functions already limit the count they store; this keeps the frame steps inside the
// particle arrays whatever the record holds.
uint32_t particle_count(uint32_t count, uint32_t limit) { return count > limit ? limit : count; }

bool snow_step(EffectState& e) {
    SnowEffect& s = e.snow;
    uint32_t now = KivtimeGetTime();
    uint32_t count = particle_count(s.count, kSnowParticleCount);
    // The fade is worked out only while stopping, and the flakes go on falling during it. Once it
    // has run out the step returns before the loop, because the sprites are gone.
    if (s.state == kEffectStopping && fade(e.snow_particles, count, s.stop_start, s.stop_time, now)) {
        snow_clear(e);
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) fall(e.snow_particles[i], now);
    return false;
}

bool sakura_step(EffectState& e) {
    SakuraEffect& s = e.sakura;
    uint32_t now = KivtimeGetTime();
    uint32_t count = particle_count(s.count, kSakuraParticleCount);
    if (s.state == kEffectStopping && fade(e.sakura_particles, count, s.stop_start, s.stop_time, now)) {
        sakura_clear(e);
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        SakuraParticle& p = e.sakura_particles[i];
        // At most one frame is taken per step, however late the step comes, and frame 7 is
        // followed by frame 0.
        if (now - p.last_frame_time >= p.frame_interval) {
            p.frame = uint16_t((p.frame + 1) & 7);
            KivSpriteRectSetPos(p.sprite, p.frame, 0);
            p.last_frame_time = now;
        }
        fall(p, now);
    }
    return false;
}

// Every mode falls as mode 0 does: the others place nothing, which leaves
// a particle without a fall to divide by.
int snow_begin(CommandContext* c, uint32_t file, uint32_t mode, int32_t wind, uint32_t count) {
    EffectState& e = effects(c);
    count = count > kSnowParticleCount ? kSnowParticleCount : count == 0 ? 1 : count;
    wind = clamp_wind(wind);
    // Stored after this change, so a saved snow never has a wind of 0; effect_restore relies on
    // that when it refuses one.
    if (wind == 0) wind = 1;
    // The old snow goes before the new arguments are kept.
    if (e.active & kEffectSnow) snow_clear(e);
    SnowEffect& s = e.snow;
    // The file value is kept, not the name, so a load resolves it again through the same function.
    s.file = file;
    s.mode = mode;
    s.count = count;
    s.wind = wind;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 1);
    // Weak wind makes a slow fall. Wind 1 gives calm 511 and k = 511 / 51 + 1 = 11, while wind 512
    // gives calm 0 and k = 1.
    const int32_t calm = kWindLimit - wind_magnitude(wind);
    const int32_t k = calm / 51 + 1;
    for (uint32_t i = 0; i < count; ++i) {
        // Flakes are dealt in turn to three kinds. The kind sets the priority (4990, 4980 or
        // 4970), the cell of the sheet, and how much the fall is shortened.
        const int32_t d = int32_t(i % 3);
        SnowParticle& p = e.snow_particles[i];
        p.sprite = sprite_load(name, kScreenW, kScreenH, (499 - d) * 10);
        // The active bit is still clear here, so a failed start is never stepped. Slots not
        // reached yet hold 0, which the clear passes over.
        if (p.sprite == 0) {
            log_error("[%d]スプライトの読み込みに失敗。[%s]", c->machine.pc, name);
            // What loaded so far would stay on the screen with no owner.
            snow_clear(e);
            return 0;
        }
        KivSpriteViewCtrl(p.sprite, 1);
        int32_t cell_h = cell_height(p.sprite);
        p.phase = uint32_t(KivRandomEx()) & 511;
        place_particle(p, wind, cell_h);
        // In milliseconds. A distance of 784 in wind 1 takes 784 * 11 = 8624 for kind 0 and 8624 -
        // 2 * 511 = 7602 for kind 2. The distance is at least 720, so the result stays above 0 for
        // every clamped wind.
        p.duration = uint32_t((p.y1 - p.y0) * k - d * calm);
        p.start = KivtimeGetTime();
        KivSpriteSetPos(p.sprite, float(p.x0), float(p.y0), 0.0f);
        KivSpriteRectSetPos(p.sprite, d, 0);
    }
    e.active |= kEffectSnow;
    s.state = kEffectRunning;
    log_trace("snow %s, %d, %d, %d", name, (int)mode, (int)wind, (int)count);
    return 1;
}

// The picture is loaded once, and each petal is a scaled copy of one random row of it. Here the
// wind only sets the sideways drift and, unlike in snow_begin, does not change the fall time. A
// wind of 0 is accepted.
int sakura_begin(CommandContext* c, uint32_t file, uint32_t mode, int32_t wind, uint32_t count) {
    EffectState& e = effects(c);
    count = count > kSakuraParticleCount ? kSakuraParticleCount : count == 0 ? 1 : count;
    wind = clamp_wind(wind);
    if (e.active & kEffectSakura) sakura_clear(e);
    SakuraEffect& s = e.sakura;
    s.file = file;
    s.mode = mode;
    s.count = count;
    s.wind = wind;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 1);
    KivHandle render = KivRenderGetActive();
    uint32_t source = sprite_load(name, kScreenW, kScreenH, 5000);
    if (source == 0) {
        log_error("sakura graphic load error [%s]", name);
        // The arguments were stored before the load, so they are wiped again; no petal exists yet
        // to release.
        memset(&s, 0, sizeof(s));
        return 0;
    }
    SpriteInfo info = {};
    KivSpriteGetInfo(source, &info);
    // The limits keep the row and size arithmetic below within int32.
    const int32_t width = info.surface_w > 0xFFFF ? 0xFFFF : int32_t(info.surface_w);
    const int32_t sheet_h = info.surface_h > 0xFFFF ? 0xFFFF : int32_t(info.surface_h);
    // A sheet without a usable cell height counts as one single row.
    const int32_t row_h = info.cell_h == 0 || info.cell_h > uint32_t(sheet_h) ? sheet_h : int32_t(info.cell_h);
    const int32_t rows = row_h > 0 ? sheet_h / row_h : 0;
    const uint32_t now = KivtimeGetTime();
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t d = int32_t(i % 3);
        // Kinds 0, 1 and 2 are drawn at 0.5, 0.75 and full size.
        const float scale = 1.0f - float(2 - d) * 0.25f;
        const int32_t row = rows > 0 ? KivRandomEx() % rows : 0;
        const int32_t src[4] = {0, row * row_h, width, row * row_h + row_h};
        const int32_t dst[4] = {0, 0, truncated(float(width) * scale), truncated(float(row_h) * scale)};
        SakuraParticle& p = e.sakura_particles[i];
        p.sprite = KivSpriteCopy(render, source, src, dst, (500 - d) * 10);
        KivSpriteViewCtrl(p.sprite, 1);
        p.phase = uint32_t(KivRandomEx()) & 511;
        place_particle(p, wind, cell_height(p.sprite));
        // Larger petals fall faster: a distance of 784 takes 7840 ms for kind 0 and 7840 - 2 *
        // 1024 = 5792 ms for kind 2. The shortest distance, 720, still leaves 5152 ms.
        p.duration = uint32_t((p.y1 - p.y0) * 10 - d * 1024);
        KivSpriteSetPos(p.sprite, float(p.x0), float(p.y0), 0.0f);
        p.frame = 0;
        // Each petal gets its own interval of 50 to 99 ms, so they do not all turn over in step.
        p.frame_interval = uint32_t(KivRandomEx() % 50 + 50);
        p.last_frame_time = now;
        p.start = now;
    }
    // The source is needed until the last copy is made; only the copies belong to the effect.
    KivSpriteRelease(render, source);
    e.active |= kEffectSakura;
    s.state = kEffectRunning;
    log_trace("sakura %s, %d, %d, %d", name, (int)mode, (int)wind, (int)count);
    return 1;
}

// ---------------------------------------------------------------------------
// Raster: the engine's, over every sprite behind the layer's priority.

void raster_begin(CommandContext* c, uint32_t layer, uint32_t a, uint32_t b, uint32_t time) {
    RasterEffect& r = effects(c).raster;
    r.layer = layer;
    r.a = a;
    r.b = b;
    r.time = time;
    effects(c).active |= kEffectRaster;
    r.state = kEffectRunning;
    uint32_t target = uint32_t(kLayerPriorityTop) + uint32_t(c->layer_priority_base) - layer;
    RasterParams params = {time, float(double(a) * 0.01), float(double(b) * 0.01)};
    KivSetFxEffect(&target, kRasterKind, 1, time, &params);
    log_trace("raster %d, %d, %d, %d", (int)layer, (int)a, (int)b, (int)time);
    c->machine.yield = 1;
}

// A stopping raster is released only when the engine reports nothing left running. The true result
// makes effect_update clear the active bit, without which the release would be repeated each
// frame.
bool raster_step(EffectState& e) {
    if (e.raster.state != kEffectStopping || KivGetFxEffectState(nullptr, kAllFx) != 0) return false;
    KivReleaseFxEffect(nullptr, kAllFx);
    return true;
}

// ---------------------------------------------------------------------------
// Save block checks

bool file_value_valid(const CommandContext* c, uint32_t value) {
    if ((value & 0xF0000000u) == kStringRegisterTag) return (value & 0x0FFFFFFFu) < kStringRegisterCount;
    const ScriptData& d = c->data;
    uint32_t names = d.file && d.file_size >= kTableHeaderBytes ? (d.file_size - kTableHeaderBytes) / 32 : 0;
    return value < names;
}

bool wind_valid(int32_t wind) { return wind >= -kWindLimit && wind <= kWindLimit; }

}  // namespace

// ---------------------------------------------------------------------------
// The frame step and the reset

int effect_update(CommandContext* c) {
    // The active bits decide what is stepped, and a step that returns true has finished its
    // effect.
    EffectState& e = effects(c);
    if ((e.active & kEffectShake) && shake_step(c)) e.active &= ~kEffectShake;
    if ((e.active & kEffectFlush) && flush_step(e)) {
        e.active &= ~kEffectFlush;
        // Snow, sakura and raster miss their step in this frame. Falls and fades are measured by
        // the clock, so they catch up in the next one.
        return 1;
    }
    if ((e.active & kEffectSnow) && snow_step(e)) e.active &= ~kEffectSnow;
    if ((e.active & kEffectSakura) && sakura_step(e)) e.active &= ~kEffectSakura;
    if ((e.active & kEffectRaster) && raster_step(e)) e.active &= ~kEffectRaster;
    return 0;
}

// The handles and the active and script-point bits are all used before the memset, which has to
// come last.
void effect_release_all(CommandContext* c) {
    EffectState& e = effects(c);
    release_particles(e.snow_particles);
    release_particles(e.sakura_particles);
    release_sprite(&e.flush.sprite);
    if (e.active & kEffectRaster) KivReleaseFxEffect(nullptr, kAllFx);
    if (e.script_points) script_point_pop();
    memset(&e, 0, sizeof(e));
}

// ---------------------------------------------------------------------------
// Commands

int cmd_effect_stop(CommandContext* c) {
    uint32_t mask = value_stack_pop(c);
    uint32_t time = value_stack_pop(c);
    if (skipping()) {
        // With no time left, stopping snow and sakura are cleared at their next step instead of
        // fading.
        time = 0;
        log_trace("effect_stop skip");
    } else {
        log_trace("effect_stop %d, %d", (int)mask, (int)time);
    }
    EffectState& e = effects(c);
    const uint32_t now = KivtimeGetTime();
    // Bit 1 also ends the wait of a flash; the flash itself runs on.
    if ((mask & kEffectShake) && (e.script_points & kEffectPointFlush)) {
        script_point_pop();
        e.script_points &= ~kEffectPointFlush;
    }
    // The stop becomes a timed shake that starts now at full width and dies down over the given
    // time, which also gives an endless shake its end. The script point goes at once, so the
    // script does not wait for it.
    if ((mask & kEffectShake) && e.shake.state == kEffectRunning) {
        e.shake.state = kEffectStopping;
        e.shake.start = now;
        e.shake.time = time;
        if (e.script_points & kEffectPointShake) {
            script_point_pop();
            e.script_points &= ~kEffectPointShake;
        }
    }
    // Only a running effect is stopped, so a second stop does not begin the fade again.
    if ((mask & kEffectSnow) && e.snow.state == kEffectRunning) {
        e.snow.state = kEffectStopping;
        e.snow.stop_time = time;
        e.snow.stop_start = now;
    }
    if ((mask & kEffectSakura) && e.sakura.state == kEffectRunning) {
        e.sakura.state = kEffectStopping;
        e.sakura.stop_time = time;
        e.sakura.stop_start = now;
    }
    if ((mask & kEffectRaster) && e.raster.state == kEffectRunning) {
        e.raster.state = kEffectStopping;
        // The layer as given: the engine stops every screen raster for it.
        KivSetFxEffect(&e.raster.layer, kRasterKind, 2, time, nullptr);
    }
    return 1;
}

int cmd_shake(CommandContext* c) {
    uint32_t mode = value_stack_pop(c);
    uint32_t amplitude = value_stack_pop(c);
    uint32_t time = value_stack_pop(c);
    uint32_t targets = value_stack_pop(c);
    shake_begin(c, mode, amplitude, time, targets);
    return 1;
}

int cmd_flush(CommandContext* c) {
    uint32_t red = value_stack_pop(c);
    uint32_t green = value_stack_pop(c);
    uint32_t blue = value_stack_pop(c);
    uint32_t time = value_stack_pop(c);
    // Set before the check, so the script yields in this frame even when the flash is refused.
    c->machine.yield = 1;
    if (!effects_on() || skipping()) {
        log_trace("flush off");
        return 1;
    }
    EffectState& e = effects(c);
    // Only the low byte of each part counts: 255, 128, 0 gives 0xFFFF8000.
    uint32_t colour = 0xFF000000u | (red & 255) << 16 | (green & 255) << 8 | (blue & 255);
    // A flash started during another takes its place; the old sprite must go before its handle is
    // overwritten.
    release_sprite(&e.flush.sprite);
    e.flush.sprite = KivSpriteCreate(KivRenderGetActive(), kScreenW, kScreenH, 0);
    KivSpriteViewCtrl(e.flush.sprite, 1);
    KivSpritePaint(e.flush.sprite, nullptr, colour);
    e.flush.time = time;
    e.flush.start = KivtimeGetTime();
    e.flush.state = kEffectRunning;
    // As with the shake, the old point is popped before the new one is pushed, so one bit stands
    // for one point.
    if (e.script_points & kEffectPointFlush) script_point_pop();
    e.script_points |= kEffectPointFlush;
    e.active |= kEffectFlush;
    script_point_push();
    log_trace("flush 0x%06X", colour);
    return 1;
}

// The script gives wind before count, while the save block holds count before wind. Returns 0 when
// the picture cannot be loaded.
int cmd_snow(CommandContext* c) {
    uint32_t file = value_stack_pop(c);
    uint32_t mode = value_stack_pop(c);
    int32_t wind = (int32_t)value_stack_pop(c);
    uint32_t count = value_stack_pop(c);
    return snow_begin(c, file, mode, wind, count);
}

int cmd_sakura(CommandContext* c) {
    uint32_t file = value_stack_pop(c);
    uint32_t mode = value_stack_pop(c);
    int32_t wind = (int32_t)value_stack_pop(c);
    uint32_t count = value_stack_pop(c);
    return sakura_begin(c, file, mode, wind, count);
}

int cmd_raster(CommandContext* c) {
    uint32_t layer = value_stack_pop(c);
    uint32_t a = value_stack_pop(c);
    uint32_t b = value_stack_pop(c);
    uint32_t time = value_stack_pop(c);
    raster_begin(c, layer, a, b, time);
    return 1;
}

// ---------------------------------------------------------------------------
// Save block
//
//   u32 mask of the running effects: 1 shake, 4 snow, 8 sakura, 16 raster
//   for each set bit, in that order, the effect's four argument words:
//     shake   mode, amplitude, time, target flags
//     snow    file value, mode, count, wind
//     sakura  file value, mode, count, wind
//     raster  layer, a, b, time
//
// A flash and a stopping effect are not kept. The reader starts each saved
// effect again as its command would, so a snow comes back with new flakes
// and a timed shake with its full time.

void effect_save(CommandContext* c, SaveOut& out) {
    const EffectState& e = effects(c);
    uint32_t mask = 0;
    if (e.shake.state == kEffectRunning) mask |= kEffectShake;
    if (e.snow.state == kEffectRunning) mask |= kEffectSnow;
    if (e.sakura.state == kEffectRunning) mask |= kEffectSakura;
    if (e.raster.state == kEffectRunning) mask |= kEffectRaster;
    out.u32(mask);
    if (mask & kEffectShake) {
        const uint32_t w[4] = {e.shake.mode, e.shake.amplitude, e.shake.time_arg, e.shake.targets};
        out.put(w, sizeof(w));
    }
    if (mask & kEffectSnow) {
        const uint32_t w[4] = {e.snow.file, e.snow.mode, e.snow.count, uint32_t(e.snow.wind)};
        out.put(w, sizeof(w));
    }
    if (mask & kEffectSakura) {
        const uint32_t w[4] = {e.sakura.file, e.sakura.mode, e.sakura.count, uint32_t(e.sakura.wind)};
        out.put(w, sizeof(w));
    }
    if (mask & kEffectRaster) {
        const uint32_t w[4] = {e.raster.layer, e.raster.a, e.raster.b, e.raster.time};
        out.put(w, sizeof(w));
    }
}

// Reads everything, then checks, and starts effects only when apply is set, so a refused block
// changes nothing on the screen.
bool effect_restore(CommandContext* c, SaveIn& in, bool apply) {
    uint32_t mask = in.u32();
    if (!in.ok()) return false;
    if (mask & ~kSavedMask) return in.fail("screen effects: an effect that is never saved");
    uint32_t shake[4] = {}, snow[4] = {}, sakura[4] = {}, raster[4] = {};
    // Words exist only for set bits, so the calls below must keep the order effect_save writes in.
    auto words = [&](uint32_t bit, uint32_t* w) {
        if (mask & bit)
            for (int i = 0; i < 4; ++i) w[i] = in.u32();
    };
    words(kEffectShake, shake);
    words(kEffectSnow, snow);
    words(kEffectSakura, sakura);
    words(kEffectRaster, raster);
    if (!in.ok()) return false;
    if (mask & kEffectSnow) {
        if (!file_value_valid(c, snow[0])) return in.fail("snow: file value outside File.dat");
        if (snow[2] < 1 || snow[2] > kSnowParticleCount) return in.fail("snow: count outside 1..255");
        if (!wind_valid(int32_t(snow[3])) || snow[3] == 0) return in.fail("snow: wind outside -512..512");
    }
    if (mask & kEffectSakura) {
        if (!file_value_valid(c, sakura[0])) return in.fail("sakura: file value outside File.dat");
        if (sakura[2] < 1 || sakura[2] > kSakuraParticleCount) return in.fail("sakura: count outside 1..127");
        if (!wind_valid(int32_t(sakura[3]))) return in.fail("sakura: wind outside -512..512");
    }
    if (!apply) return true;
    // A timed shake holds the script where the loaded game goes on, not
    // where the load was called.
    const uint32_t pc = c->machine.pc;
    c->machine.pc = c->save_controller.resume_pc;
    // The script counter must already be changed here, as a timed shake pushes its script point
    // inside this call. It is put back after the last start.
    if (mask & kEffectShake) shake_begin(c, shake[0], shake[1], shake[2], shake[3]);
    // Count and wind change places between the block and the call.
    if (mask & kEffectSnow) snow_begin(c, snow[0], snow[1], int32_t(snow[3]), snow[2]);
    if (mask & kEffectSakura) sakura_begin(c, sakura[0], sakura[1], int32_t(sakura[3]), sakura[2]);
    if (mask & kEffectRaster) raster_begin(c, raster[0], raster[1], raster[2], raster[3]);
    c->machine.pc = pc;
    return true;
}
