// Raster fx: a horizontal sine displacement per row, on one sprite (kind 0)
// or on every sprite at or behind a priority (kind 0x10000000).
#include <algorithm>

#include "gfx_internal.h"

namespace kiv::gfx {

// The level is a linear ramp worked out from the clock on every call, so nothing has to be stepped
// per frame. State 1 climbs from 0 to 1 over time; any other state falls from level_at_stop to 0.
// Stopped at 0.5 with time 200, after 50 ms it gives 0.5 * 0.75 = 0.375.
float fx_level(const Fx& f, uint32_t now) {
  uint32_t el = elapsed(now, f.start);
  if (f.state == 1) return f.time == 0 ? 1.0f : std::min(1.0f, float(el) / float(f.time));
  if (f.time == 0) return 0.0f;
  float k = 1.0f - float(el) / float(f.time);
  return k <= 0 ? 0.0f : f.level_at_stop * k;
}

// Drops entries whose fade-out has reached 0. A running fx stays at level 1 after its ramp until
// it is stopped, released or its sprite goes.
void fx_update() {
  auto& st = gfx();
  uint32_t now = now_ms();
  st.fx.erase(std::remove_if(st.fx.begin(), st.fx.end(),
                             [&](const Fx& f) { return f.state == 2 && fx_level(f, now) <= 0.0f; }),
              st.fx.end());
}

void fx_sprite_gone(uint32_t h) {
  auto& v = gfx().fx;
  // The kind test matters: a screen fx holds a priority in target, which may equal a sprite handle
  // by chance.
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Fx& f) { return f.kind == 0 && f.target == h; }),
          v.end());
}

namespace {

bool kind_ok(uint32_t k) { return k == KIV_FX_LAYER || k == KIV_FX_SCREEN; }

bool matches(const Fx& f, const uint32_t* target, uint32_t value, uint32_t mask) {
  // Every bit of the kind must be in the mask, so kind 0 passes whatever the mask is.
  if ((f.kind & ~mask) != 0) return false;
  return !target || f.target == value;
}

}  // namespace
}  // namespace kiv::gfx

using namespace kiv::gfx;

extern "C" {

int KIVAPI KivSetFxEffect(uint32_t* target, uint32_t kind, uint32_t op, uint32_t time,
                          const RasterParams* p) try {
  if (!target || !kind_ok(kind) || (op != 1 && op != 2)) return 0;
  uint32_t value = *target;  // read now; the pointer is never kept
  GfxGuard g;
  auto& v = gfx().fx;
  uint32_t now = now_ms();
  if (op == 1) {
    if (!p) return 0;
    RasterParams rp = *p;
    // A start replaces the entry with the same kind and target, so a pair is listed once and its
    // ramp begins again at 0.
    v.erase(
        std::remove_if(v.begin(), v.end(), [&](const Fx& f) { return f.kind == kind && f.target == value; }),
        v.end());
    Fx f;
    f.kind = kind;
    f.target = value;
    f.state = 1;
    // The finite test comes first because std::clamp would pass a NaN through. An input of 3.5 is
    // stored as 35 px.
    f.a = std::isfinite(rp.a) ? std::clamp(rp.a * 10.0f, -2000.0f, 2000.0f) : 0.0f;
    f.b = std::isfinite(rp.b) ? std::clamp(rp.b, -1000.0f, 1000.0f) : 0.0f;
    f.time = time;
    f.start = now;
    v.push_back(f);
    kiv::trace("fx start kind=%X target=%u a=%g b=%g time=%u", kind, value, double(f.a), double(f.b), time);
    return 1;
  }
  bool any = false;
  auto stop = [&](Fx& f) {
    if (f.state == 2) return;
    // Must run before the fields below change, since fx_level reads state, start and time. Entries
    // already stopping are skipped above, so a repeated stop does not restart their fade.
    f.level_at_stop = fx_level(f, now);
    f.state = 2;
    f.start = now;
    f.time = time;
    any = true;
  };
  for (Fx& f : v)
    if (f.kind == kind && f.target == value) stop(f);
  // The game stops a screen raster with a different value than it started
  // it with: stop them all.
  if (!any && kind == KIV_FX_SCREEN)
    for (Fx& f : v)
      if (f.kind == kind) stop(f);
  if (any) kiv::trace("fx stop kind=%X target=%u time=%u", kind, value, time);
  // With time 0 the level is already 0, so the stopped entry goes now rather than at the next
  // frame.
  fx_update();
  return any ? 1 : 0;
}
KIV_CATCH(0)

int KIVAPI KivGetFxEffectState(uint32_t* target, uint32_t kindMask) try {
  uint32_t value = target ? *target : 0;
  GfxGuard g;
  // An fx that is fading out still counts as present until fx_update removes it.
  for (const Fx& f : gfx().fx)
    if (matches(f, target, value, kindMask)) return 1;
  return 0;
}
KIV_CATCH(0)

void KIVAPI KivReleaseFxEffect(uint32_t* target, uint32_t kindMask) try {
  uint32_t value = target ? *target : 0;
  GfxGuard g;
  auto& v = gfx().fx;
  v.erase(
      std::remove_if(v.begin(), v.end(), [&](const Fx& f) { return matches(f, target, value, kindMask); }),
      v.end());
}
KIV_CATCH()

int KIVAPI KivSpriteGetFxEffectState(KivHandle sprite) try {
  if (!sprite) return 0;
  GfxGuard g;
  for (const Fx& f : gfx().fx)
    if (f.kind == KIV_FX_LAYER && f.target == sprite) return 1;
  return 0;
}
KIV_CATCH(0)

}  // extern "C"
