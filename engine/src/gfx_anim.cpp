// Cell animations: step a sprite's source rectangle through its cells in
// reading order on the engine clock.
#include "gfx_internal.h"

namespace kiv::gfx {
namespace {

Animation* an_get(KivHandle h) { return h ? gfx().animations.get(h) : nullptr; }

// Counts whole cells only, so a leftover strip is ignored: sw 100 with cw 32 gives 3 columns. A
// cell size of zero or less returns 0 and leaves *cols unset.
uint32_t cell_count(const Sprite& s, uint32_t* cols) {
  if (s.cw <= 0 || s.ch <= 0) return 0;
  uint32_t c = uint32_t(s.sw / s.cw), r = uint32_t(s.sh / s.ch);
  *cols = c;
  return c * r;
}

uint32_t current_cell(const Animation& a, uint32_t n, uint32_t now) {
  if (!n) return 0;
  // Whole periods since start, added to base_cell and wrapped: base 2 after 250 ms at 100 ms a
  // cell is 2 + 2 = 4, which is cell 1 of 3. A period of 0 holds base_cell.
  uint64_t steps = a.ms ? elapsed(now, a.start) / a.ms : 0;
  return uint32_t((a.base_cell + steps) % n);
}

void step(Animation& a, uint32_t now) {
  Sprite* s = sprite_get(a.sprite);
  if (!s) {
    a.sprite = 0;  // inert from now on
    return;
  }
  uint32_t cols = 0, n = cell_count(*s, &cols);
  // Also keeps cols above zero for the division below.
  if (n <= 1) return;
  uint32_t cell = current_cell(a, n, now);
  // The rectangle is written only when the cell changes.
  if (cell == a.last_cell) return;
  a.last_cell = cell;
  int c = int(cell % cols), r = int(cell / cols);
  s->rect[0] = c * s->cw;
  s->rect[1] = r * s->ch;
  s->rect[2] = (c + 1) * s->cw;
  s->rect[3] = (r + 1) * s->ch;
}

}  // namespace

void animations_update() {
  uint32_t now = now_ms();
  gfx().animations.for_each([&](KivHandle, Animation* a) { step(*a, now); });
}

void animations_render_gone(KivHandle render) {
  auto& st = gfx();
  std::vector<KivHandle> doomed;
  // Handles are gathered first and removed after the walk, so the table does not change while
  // for_each runs over it.
  st.animations.for_each([&](KivHandle h, Animation* a) {
    if (a->render == render) doomed.push_back(h);
  });
  for (KivHandle h : doomed) delete st.animations.remove(h);
}

void animations_sprite_gone(uint32_t h) {
  gfx().animations.for_each([&](KivHandle, Animation* a) {
    if (a->sprite == h) a->sprite = 0;
  });
}

}  // namespace kiv::gfx

using namespace kiv::gfx;

extern "C" {

KivHandle KIVAPI KivAnimation(KivHandle sprite, int mode, uint32_t ms) try {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s) return 0;
  auto* a = new Animation;
  a->sprite = sprite;
  a->render = s->render;
  a->mode = mode;
  a->ms = ms;
  a->start = now_ms();
  KivHandle h = gfx().animations.add(a);
  if (!h) {
    delete a;
    return 0;
  }
  a->handle = h;
  step(*a, a->start);
  return h;
}
KIV_CATCH(0)

uint32_t KIVAPI KivAnimationGetTime(KivHandle anim) try {
  GfxGuard g;
  Animation* a = an_get(anim);
  return a ? a->ms : 0;
}
KIV_CATCH(0)

void KIVAPI KivAnimationSetTime(KivHandle anim, uint32_t ms) try {
  GfxGuard g;
  Animation* a = an_get(anim);
  if (!a) return;
  uint32_t now = now_ms();
  if (Sprite* s = sprite_get(a->sprite)) {
    uint32_t cols = 0, n = cell_count(*s, &cols);
    // Must run before ms and start change, since it uses the old period. Going from 100 to 50 ms
    // after 250 ms stays on cell 2, where 250 / 50 would jump to 5.
    a->base_cell = current_cell(*a, n, now);
  }
  a->ms = ms;
  a->start = now;
}
KIV_CATCH()

void KIVAPI KivAnimationReset(KivHandle anim) try {
  GfxGuard g;
  Animation* a = an_get(anim);
  if (!a) return;
  a->base_cell = 0;
  a->start = now_ms();
  // No cell index equals this, so step rewrites the rectangle even if cell 0 was already showing.
  a->last_cell = 0xFFFFFFFFu;
  step(*a, a->start);
}
KIV_CATCH()

void KIVAPI KivAnimationRelease(KivHandle anim) try {
  GfxGuard g;
  if (!an_get(anim)) return;
  delete gfx().animations.remove(anim);
}
KIV_CATCH()

}  // extern "C"
