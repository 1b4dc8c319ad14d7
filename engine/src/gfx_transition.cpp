// Layer transitions (old sprite -> new sprite, the engine owns the old one
// from the start) and the screen transition of KivEffectEx.
#include <cstring>

#include "gfx_internal.h"

namespace kiv::gfx {
namespace {

// Handle 0 stands for "no transition" and never reaches the table. The exports below treat a null
// result as a call that does nothing and returns 0.
Transition* tr_get(KivHandle h) { return h ? gfx().transitions.get(h) : nullptr; }

void hide(KivHandle sprite) {
  if (Sprite* s = sprite_get(sprite)) s->visible = false;
}

// Finished once its time has run out on the engine clock.
void settle(Transition& t, uint32_t now) {
  // State 1 is running, 2 finished, 0 idle or cancelled. With start 1000 and duration 500, a call
  // at 1600 sees 600 elapsed and finishes. The old sprite is only hidden here; it is destroyed by
  // a later cancel().
  if (t.state == 1 && elapsed(now, t.start) >= t.duration) {
    t.state = 2;
    hide(t.old_sprite);
    kiv::trace("transition %08X finished", t.handle);
  }
}

// Works on running and finished transitions alike and returns 0 for an idle one. The new sprite is
// left alive.
int cancel(Transition& t) {
  if (t.state == 0) return 0;
  KivHandle old = t.old_sprite;
  KivHandle nw = t.new_sprite;
  t.state = 0;
  // Both fields are cleared before sprite_destroy, so a transitions_sprite_gone walk during the
  // destroy finds no trace of this transition.
  t.old_sprite = t.new_sprite = 0;
  // If old and new are the same sprite, destroying the old one would take away the new one too.
  if (old && old != nw) sprite_destroy(old);
  kiv::trace("transition %08X cancelled", t.handle);
  return 1;
}

bool effects_on() {
  // A negative value means no override; otherwise 0 forces effects off and a positive value forces
  // them on.
  int f = kiv::forced(KIV_FORCE_EFFECTENABLE);
  return f >= 0 ? f != 0 : gfx().effects_enabled;
}

}  // namespace

void transitions_update() {
  // One clock sample serves the whole walk, so transitions with equal start and duration finish in
  // the same update.
  uint32_t now = now_ms();
  gfx().transitions.for_each([&](KivHandle, Transition* t) { settle(*t, now); });
}

void transitions_sprite_gone(uint32_t h) {
  gfx().transitions.for_each([&](KivHandle, Transition* t) {
    if (t->new_sprite == h) t->new_sprite = 0;  // goes on as a clearing one
    if (t->old_sprite == h) t->old_sprite = 0;
  });
}

void transitions_render_gone(KivHandle render) {
  auto& st = gfx();
  // Handles are collected first because removing entries inside for_each would change the table
  // while it is being walked.
  std::vector<KivHandle> doomed;
  st.transitions.for_each([&](KivHandle h, Transition* t) {
    if (t->render == render) doomed.push_back(h);
  });
  for (KivHandle h : doomed) {
    if (Transition* t = tr_get(h)) cancel(*t);
    delete st.transitions.remove(h);
  }
}

}  // namespace kiv::gfx

using namespace kiv::gfx;

extern "C" {

KivHandle KIVAPI KivSpriteCreateTransitionHandle(void) try {
  if (!kiv::require_init("KivSpriteCreateTransitionHandle")) return 0;
  GfxGuard g;
  auto* t = new Transition;
  KivHandle h = gfx().transitions.add(t);
  // A zero handle means the table did not take the object, so it is still owned here.
  if (!h) {
    delete t;
    return 0;
  }
  t->handle = h;
  return h;
}
KIV_CATCH(0)

int KIVAPI KivSpriteSetTransition(KivHandle render, KivHandle newSprite, KivHandle oldSprite, uint32_t mode,
                                  uint32_t start, uint32_t duration, KivHandle handle) try {
  GfxGuard g;
  Transition* t = tr_get(handle);
  if (!t) return 0;
  bool new_ok = newSprite && sprite_get(newSprite);
  bool old_ok = oldSprite && sprite_get(oldSprite);
  // One side may be 0, but not both, and a nonzero handle must name a live sprite. These checks
  // come before cancel(), so a refused call leaves the running transition as it was.
  if ((newSprite && !new_ok) || (oldSprite && !old_ok) || (!new_ok && !old_ok)) return 0;
  cancel(*t);
  // An old sprite that another transition still holds moves to this one.
  gfx().transitions.for_each([&](KivHandle, Transition* o) {
    // Two holders would each destroy the sprite when cancelled.
    if (o != t && old_ok && o->old_sprite == oldSprite) o->old_sprite = 0;
  });
  t->render = resolve_render(render);
  t->new_sprite = new_ok ? newSprite : 0;
  t->old_sprite = old_ok ? oldSprite : 0;
  t->mode = mode;
  t->start = start;
  t->duration = duration;
  t->state = 1;
  kiv::trace("transition %08X set new=%08X old=%08X mode=%X start=%u duration=%u", handle, t->new_sprite,
             t->old_sprite, mode, start, duration);
  // A start that already lies a full duration back finishes within this call.
  settle(*t, now_ms());
  return 1;
}
KIV_CATCH(0)

int KIVAPI KivSpriteGetTransitionState(KivHandle handle) try {
  GfxGuard g;
  Transition* t = tr_get(handle);
  if (!t) return 0;
  // Settling first keeps the answer current even if transitions_update has not run since the time
  // ran out.
  settle(*t, now_ms());
  return t->state;
}
KIV_CATCH(0)

int KIVAPI KivSpriteCancelTransition(KivHandle handle) try {
  GfxGuard g;
  Transition* t = tr_get(handle);
  // The handle stays valid after a cancel and can be set again.
  return t ? cancel(*t) : 0;
}
KIV_CATCH(0)

void KIVAPI KivSpriteReleaseTransitionHandle(KivHandle handle) try {
  GfxGuard g;
  Transition* t = tr_get(handle);
  if (!t) return;
  // Must precede the delete: cancel() destroys the old sprite, and the record is what remembers
  // it.
  cancel(*t);
  delete gfx().transitions.remove(handle);
}
KIV_CATCH()

void KIVAPI KivEffectEx(uint32_t type, uint32_t time, uint32_t param, uint32_t) try {
  GfxGuard g;
  auto& st = gfx();
  ScreenEffect& se = st.screen;
  kiv::trace("effect type=%u time=%u param=0x%X", type, time, param);
  if (time == 0 || !effects_on()) {
    se.active = false;
    se.from.clear();
    return;
  }
  size_t n = size_t(st.fw) * size_t(st.fh);
  // The effect starts from a copy of the last frame. Without a valid frame of the current size it
  // starts from opaque black.
  if (st.frame_valid && st.frame.size() == n) se.from = st.frame;
  else se.from.assign(n, 0xFF000000u);
  se.active = true;
  se.type = type;
  se.time = time;
  se.param = param;
  se.start = now_ms();
}
KIV_CATCH()

int KIVAPI KivEffectIs(void) try {
  int f = kiv::forced(KIV_FORCE_EFFECTIS);
  // The forced value is returned as it is, so it need not be 0 or 1.
  if (f >= 0) return f;
  GfxGuard g;
  return gfx().screen.active ? 1 : 0;
}
KIV_CATCH(0)

void KIVAPI KivEffectEnable(uint32_t on) try {
  GfxGuard g;
  // Only the flag changes here; an effect already active keeps its state until KivEffectEx is
  // called again.
  gfx().effects_enabled = on != 0;
}
KIV_CATCH()

int KIVAPI KivEffectEnableIs(void) try {
  GfxGuard g;
  return effects_on() ? 1 : 0;
}
KIV_CATCH(0)

}  // extern "C"
