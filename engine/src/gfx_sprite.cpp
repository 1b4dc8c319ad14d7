// Sprites: the table, properties, SpriteInfo, hit tests.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "gfx_internal.h"
#include "kiv.h"

namespace kiv::gfx {

// Save files store SpriteInfo whole: its layout is frozen.
static_assert(sizeof(SpriteInfo) == 76, "SpriteInfo is 76 bytes");
// Pinning each offset as well as the size catches two fields of equal width being swapped, which
// would leave the total at 76.
static_assert(offsetof(SpriteInfo, flags) == 0x00);
static_assert(offsetof(SpriteInfo, color) == 0x04);
static_assert(offsetof(SpriteInfo, x) == 0x08);
static_assert(offsetof(SpriteInfo, y) == 0x0C);
static_assert(offsetof(SpriteInfo, z) == 0x10);
static_assert(offsetof(SpriteInfo, offset_x) == 0x14);
static_assert(offsetof(SpriteInfo, offset_y) == 0x18);
static_assert(offsetof(SpriteInfo, surface_w) == 0x1C);
static_assert(offsetof(SpriteInfo, surface_h) == 0x20);
static_assert(offsetof(SpriteInfo, cell_w) == 0x24);
static_assert(offsetof(SpriteInfo, cell_h) == 0x28);
static_assert(offsetof(SpriteInfo, center_x) == 0x2C);
static_assert(offsetof(SpriteInfo, center_y) == 0x30);
static_assert(offsetof(SpriteInfo, priority) == 0x34);
static_assert(offsetof(SpriteInfo, scale) == 0x38);
static_assert(offsetof(SpriteInfo, rot_x) == 0x3C);
static_assert(offsetof(SpriteInfo, rot_y) == 0x40);
static_assert(offsetof(SpriteInfo, rot_z) == 0x44);
static_assert(offsetof(SpriteInfo, render_mode) == 0x48);

constexpr uint32_t kInfoVersion = 1;
// These bits share the flags word with the version, which sits in the top byte: a visible text
// sprite reads 0x01000009.
constexpr uint32_t kInfoVisible = 1, kInfoPixelless = 2, kInfoMovie = 4, kInfoText = 8;

GfxState& gfx() {
  static GfxState* s = new GfxState;  // lives until process exit
  return *s;
}

// Gives a zero-filled surface, or null when a side is zero, the size is refused or the pixels
// can't be allocated. Callers must test the pointer.
SurfacePtr make_surface(int w, int h) {
  if (!size_ok(w, h) || w == 0 || h == 0) return nullptr;
  auto s = std::make_shared<Surface>();
  s->w = w;
  s->h = h;
  // Rounds the row length up to a multiple of four, so w = 5 gives a pitch of 8. Code that walks
  // rows must step by pitch, not by w.
  s->pitch = (w + 3) & ~3;
  try {
    s->px.assign(size_t(s->pitch) * size_t(h), 0);
  } catch (...) {
    return nullptr;
  }
  return s;
}

Sprite* sprite_get(uint32_t h) { return h ? gfx().sprites.get(h) : nullptr; }

// Must succeed before anything writes to a sprite's pixels. If the surface is marked shared or has
// another owner, the sprite first gets its own copy, so the other holders keep the old pixels.
// touched() runs after that swap and so marks the sprite's own surface, not the one left behind.
bool sprite_make_writable(Sprite& s) {
  if (!s.surf) return false;
  if (s.shared || s.surf.use_count() > 1) {
    try {
      auto copy = std::make_shared<Surface>(*s.surf);
      s.surf = std::move(copy);
    } catch (const std::bad_alloc&) {
      return false;  // the write does not happen
    }
    s.shared = false;
  }
  s.surf->touched();
  return true;
}

// Zero and invalid handles both fall back to the render that is active at the time of the call.
// new_sprite stores the answer, so a later change of the active render does not move the sprite.
uint32_t resolve_render(KivHandle render) {
  if (render && kiv::render_valid(render)) return render;
  return kiv::active_render();
}

// Replacing the surface also resets the cell size and the source rectangle to the whole w by h
// area, so a rectangle chosen earlier is lost. surf may be null: the sprite then has a size but no
// pixels.
void sprite_set_surface(Sprite& s, SurfacePtr surf, int w, int h) {
  s.surf = std::move(surf);
  s.sw = w;
  s.sh = h;
  s.cw = w;
  s.ch = h;
  s.rect[0] = 0;
  s.rect[1] = 0;
  s.rect[2] = w;
  s.rect[3] = h;
}

// Takes ownership. The unique_ptr lets go only once the table has given a handle, so a refused
// sprite is freed on return and 0 comes back. The growing seq orders sprites of equal priority by
// age.
uint32_t sprite_add(std::unique_ptr<Sprite> s, Sprite** out) {
  auto& g = gfx();
  Sprite* raw = s.get();
  raw->seq = g.next_seq++;
  uint32_t h = g.sprites.add(raw);
  if (!h) return 0;
  s.release();
  raw->handle = h;
  if (out) *out = raw;
  return h;
}

// Returns at once for 0 or a handle the table does not know. Transitions, effects and animations
// are told while the sprite is still in the table, so they can still look it up;
// kiv::sprite_released runs after the object is gone.
void sprite_destroy(uint32_t h) {
  auto& g = gfx();
  if (!sprite_get(h)) return;
  transitions_sprite_gone(h);
  fx_sprite_gone(h);
  animations_sprite_gone(h);
  delete g.sprites.remove(h);
  kiv::sprite_released(h);
}

namespace {

bool finite_in(float v, float lim) { return std::isfinite(v) && std::fabs(v) <= lim; }

// Shared path for creating sprites. A zero width or height is accepted and gives a sprite without
// a surface, as pixelless does; negative or refused sizes give 0. A negative priority becomes 0.
uint32_t new_sprite(KivHandle render, int w, int h, int priority, bool pixelless) {
  if (w < 0 || h < 0 || !size_ok(w, h)) return 0;
  if (!gfx().initialised) return 0;
  auto s = std::make_unique<Sprite>();
  s->render = resolve_render(render);
  s->priority = uint32_t(std::clamp(priority, 0, 0x7FFFFFFF));
  SurfacePtr surf;
  if (!pixelless && w && h) {
    surf = make_surface(w, h);
    if (!surf) return 0;
  }
  if (pixelless) s->kind = kKindPixelless;
  sprite_set_surface(*s, std::move(surf), w, h);
  return sprite_add(std::move(s));
}

}  // namespace

// Works out where and how a sprite lands on screen: clipped source, top left corner, pivot, scale
// and rotation. False means there is nothing to place, and p may then be only partly filled.
bool sprite_placement(const Sprite& s, Placement& p) {
  // Written as a negated comparison so that NaN fails too, along with zero and negative scales.
  if (!(s.scale > 0.0f) || !std::isfinite(s.scale)) return false;
  // Clips the rectangle to the surface. With a stored span of -10 to 50 on a surface 40 wide, the
  // source becomes 0 to 40, and left below moves right by 0 - (-10) = 10.
  int32_t l = std::max(s.rect[0], 0), t = std::max(s.rect[1], 0);
  int32_t r = std::min(s.rect[2], s.sw), b = std::min(s.rect[3], s.sh);
  if (r <= l || b <= t) return false;
  p.src[0] = l;
  p.src[1] = t;
  p.src[2] = r;
  p.src[3] = b;
  // The clamped part keeps its place relative to the stored rectangle.
  float left = s.x + float(s.ox) + float(l - s.rect[0]);
  float top = s.y + float(s.oy) + float(t - s.rect[1]);
  p.left = left;
  p.top = top;
  float rw = float(s.rect[2] - s.rect[0]), rh = float(s.rect[3] - s.rect[1]);
  // The pivot is the middle of the stored rectangle, not of the clipped part, plus the centre
  // offset. For the span -10 to 50 that adds 30, so clipping does not shift the point the sprite
  // turns around.
  p.px = s.x + float(s.ox) + rw * 0.5f + float(s.cx);
  p.py = s.y + float(s.oy) + rh * 0.5f + float(s.cy);
  const float deg = 3.14159265358979f / 180.0f;
  // Tilt is flat, without perspective: turning about y only scales the width by the cosine. ry =
  // 60 halves it, and ry = 180 gives -1, which mirrors the sprite. rx does the same to the height.
  float cy = std::isfinite(s.ry) ? std::cos(s.ry * deg) : 1.0f;
  float cx = std::isfinite(s.rx) ? std::cos(s.rx * deg) : 1.0f;
  p.sx = s.scale * cy;
  p.sy = s.scale * cx;
  // A sprite seen edge-on has no area. The float cosine of 90 degrees is about -4e-8 rather than
  // 0, hence a threshold. It also keeps placement_hit from dividing by zero.
  if (std::fabs(p.sx) < 1e-6f || std::fabs(p.sy) < 1e-6f) return false;
  // fmod keeps the sign, so -90 stays -90 and the next step turns it into 270, where the exact
  // quarter-turn case picks it up.
  float rz = std::isfinite(s.rz) ? std::fmod(s.rz, 360.0f) : 0.0f;
  if (rz < 0) rz += 360.0f;
  // Whole quarter turns are exact.
  if (rz == 0.0f) p.cosr = 1, p.sinr = 0;
  else if (rz == 90.0f) p.cosr = 0, p.sinr = 1;
  else if (rz == 180.0f) p.cosr = -1, p.sinr = 0;
  else if (rz == 270.0f) p.cosr = 0, p.sinr = -1;
  else p.cosr = std::cos(rz * deg), p.sinr = std::sin(rz * deg);
  p.axis_aligned = p.sinr == 0.0f && p.cosr == 1.0f;
  // True only for a plain copy: no rotation, scale exactly 1 on both axes and a whole-pixel
  // corner. x = 10.5 fails it. The 1e9 limit keeps the casts to int below within range.
  p.integer_identity = p.axis_aligned && p.sx == 1.0f && p.sy == 1.0f && left == std::floor(left) &&
                       top == std::floor(top) && std::fabs(left) < 1e9f && std::fabs(top) < 1e9f;
  p.ix = p.integer_identity ? int(left) : 0;
  p.iy = p.integer_identity ? int(top) : 0;
  return true;
}

bool placement_hit(const Placement& p, float x, float y) {
  // Screen -> unrotated, unscaled space around the pivot.
  float dx = x - p.px, dy = y - p.py;
  // Undoes the rotation, then the scale. Unrotated at scale 2 with the pivot at 100 and left at
  // 90, x = 110.5 gives dx = 10.5, ux = 5.25 and lx = 15.25, a hit if the source is 20 wide.
  float ux = (dx * p.cosr + dy * p.sinr) / p.sx;
  float uy = (-dx * p.sinr + dy * p.cosr) / p.sy;
  float lx = ux + p.px - p.left, ly = uy + p.py - p.top;
  float w = float(p.src[2] - p.src[0]), h = float(p.src[3] - p.src[1]);
  // The right and bottom edges are excluded, so two sprites that touch never both claim a point on
  // the shared edge.
  return lx >= 0 && ly >= 0 && lx < w && ly < h;
}

}  // namespace kiv::gfx

using namespace kiv::gfx;

extern "C" {

// ---- creation and release ---------------------------------------------------

KivHandle KIVAPI KivSpriteCreate(KivHandle render, int w, int h, int priority) try {
  if (!kiv::require_init("KivSpriteCreate")) return 0;
  GfxGuard g;
  return new_sprite(render, w, h, priority, false);
}
KIV_CATCH(0)

void KIVAPI KivSpriteRelease(KivHandle render, uint32_t sprite) try {
  GfxGuard g;
  sprite_destroy(sprite);
}
KIV_CATCH()

void KIVAPI KivSpriteReleaseArray(KivHandle render, const uint32_t* sprites, int n) try {
  if (!sprites || n <= 0) return;
  GfxGuard g;
  for (int i = 0; i < n; ++i) sprite_destroy(sprites[i]);
}
KIV_CATCH()

// ---- SpriteInfo ---------------------------------------------------------------

int KIVAPI KivSpriteGetInfo(KivHandle sprite, SpriteInfo* out) try {
  if (!out) return 0;
  GfxGuard g;
  // Cleared before the lookup, so a call with an unknown handle leaves zeros and not the caller's
  // old data.
  std::memset(out, 0, sizeof *out);
  Sprite* s = sprite_get(sprite);
  if (!s) return 0;
  uint32_t f = kInfoVersion << 24;
  if (s->visible) f |= kInfoVisible;
  if (s->kind == kKindPixelless) f |= kInfoPixelless;
  if (s->kind == kKindMovie) f |= kInfoMovie;
  if (s->kind == kKindText) f |= kInfoText;
  out->flags = f;
  out->color = s->color;
  out->x = s->x;
  out->y = s->y;
  out->z = s->z;
  out->offset_x = s->ox;
  out->offset_y = s->oy;
  out->surface_w = uint32_t(s->sw);
  out->surface_h = uint32_t(s->sh);
  out->cell_w = uint32_t(s->cw);
  out->cell_h = uint32_t(s->ch);
  out->center_x = s->cx;
  out->center_y = s->cy;
  out->priority = s->priority;
  out->scale = s->scale;
  out->rot_x = s->rx;
  out->rot_y = s->ry;
  out->rot_z = s->rz;
  out->render_mode = s->mode;
  return 1;
}
KIV_CATCH(0)

int KIVAPI KivSpriteSetInfo(KivHandle sprite, const SpriteInfo* in) try {
  if (!in) return 0;
  SpriteInfo r;
  std::memcpy(&r, in, sizeof r);  // the record may be unaligned save data
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s) return 0;
  // Only visibility, colour, position, priority, scale and rotation are restored. The kind bits,
  // version, offsets, sizes, centre and render mode in the record are ignored.
  s->visible = r.flags & kInfoVisible;
  s->color = r.color;
  // x and y are taken as a pair: if either is not finite or lies beyond a million, both keep their
  // old values. The other numbers are checked one by one, so one bad field does not reject the
  // record.
  if (finite_in(r.x, 1e6f) && finite_in(r.y, 1e6f)) {
    s->x = r.x;
    s->y = r.y;
  }
  if (std::isfinite(r.z)) s->z = r.z;
  uint32_t pr = std::min<uint32_t>(r.priority, 0x7FFFFFFFu);
  // A new seq would move the sprite in front of others with the same priority, so writing back an
  // unchanged priority must leave seq alone.
  if (pr != s->priority) {
    s->priority = pr;
    s->seq = gfx().next_seq++;
  }
  // Zero is accepted here, and sprite_placement then reports nothing to place.
  if (std::isfinite(r.scale) && r.scale >= 0.0f && r.scale <= 1000.0f) s->scale = r.scale;
  if (std::isfinite(r.rot_x)) s->rx = r.rot_x;
  if (std::isfinite(r.rot_y)) s->ry = r.rot_y;
  if (std::isfinite(r.rot_z)) s->rz = r.rot_z;
  return 1;
}
KIV_CATCH(0)

// ---- properties ---------------------------------------------------------------

void KIVAPI KivSpriteViewCtrl(KivHandle sprite, int show) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) s->visible = show != 0;
}
KIV_CATCH()

void KIVAPI KivSpriteSetPos(KivHandle sprite, float x, float y, float z) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) {
    s->x = x;
    s->y = y;
    s->z = z;
  }
}
KIV_CATCH()

void KIVAPI KivSpriteMovePos(KivHandle sprite, float dx, float dy, float dz) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) {
    s->x += dx;
    s->y += dy;
    s->z += dz;
  }
}
KIV_CATCH()

void KIVAPI KivSpriteSetOffsetPos(KivHandle sprite, int dx, int dy) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) {
    s->ox = dx;
    s->oy = dy;
  }
}
KIV_CATCH()

void KIVAPI KivSpriteConvertAspectPosition(KivHandle sprite, int type) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) s->aspect = type;
}
KIV_CATCH()

void KIVAPI KivSpriteSetRotateEx(KivHandle sprite, int rx, int ry, int rz) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) {
    s->rx = float(rx);
    s->ry = float(ry);
    s->rz = float(rz);
  }
}
KIV_CATCH()

void KIVAPI KivSpriteSetScale(KivHandle sprite, float scale) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) s->scale = scale;
}
KIV_CATCH()

void KIVAPI KivSpriteSetColor(KivHandle sprite, uint32_t argb) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) s->color = argb;
}
KIV_CATCH()

void KIVAPI KivSpriteSetCenterOffset(KivHandle sprite, int cx, int cy) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) {
    s->cx = cx;
    s->cy = cy;
  }
}
KIV_CATCH()

void KIVAPI KivSpriteSetRenderMode(KivHandle sprite, uint32_t mode) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) s->mode = mode;
}
KIV_CATCH()

void KIVAPI KivSpriteSetOption(KivHandle sprite, uint32_t option) try {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s) return;
  if (option == 0) {
    s->filters.clear();
    return;
  }
  // Accepts 1 to 4, 0xFFFFFFFF, and values with 0x05 in the low byte and 1 to 8 above it. 0x0305
  // passes; 0x0905 and a bare 5 do not. Unknown options change nothing.
  bool known = (option >= 1 && option <= 4) || option == 0xFFFFFFFFu ||
               ((option & 0xFF) == 0x05 && (option >> 8) >= 1 && (option >> 8) <= 8);
  if (!known) return;
  // filters stays sorted and free of duplicates. The binary search relies on that order, so insert
  // only at the position it returns.
  auto it = std::lower_bound(s->filters.begin(), s->filters.end(), option);
  if (it == s->filters.end() || *it != option) s->filters.insert(it, option);
}
KIV_CATCH()

void KIVAPI KivSpriteSetRect(KivHandle sprite, const int32_t* r) try {
  int32_t v[4];
  if (r) std::memcpy(v, r, sizeof v);
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s) return;
  // A null rectangle selects the first cell, from 0,0 to cw,ch.
  if (!r) {
    v[0] = 0;
    v[1] = 0;
    v[2] = s->cw;
    v[3] = s->ch;
  }
  std::memcpy(s->rect, v, sizeof v);
}
KIV_CATCH()

void KIVAPI KivSpriteGetRect(KivHandle sprite, int32_t* out) try {
  if (!out) return;
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s) {
    std::memset(out, 0, 16);
    return;
  }
  std::memcpy(out, s->rect, 16);
}
KIV_CATCH()

void KIVAPI KivSpriteSetOffsetRect(KivHandle sprite, int x, int y) try {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s) return;
  // Moves the rectangle but keeps its size: 0 to 32 with x = 64 becomes 64 to 96. The sums run in
  // 64 bits and are clamped, because a far edge near INT32_MAX would overflow an int.
  int64_t w = int64_t(s->rect[2]) - s->rect[0], h = int64_t(s->rect[3]) - s->rect[1];
  s->rect[0] = x;
  s->rect[1] = y;
  s->rect[2] = int32_t(std::clamp<int64_t>(x + w, INT32_MIN, INT32_MAX));
  s->rect[3] = int32_t(std::clamp<int64_t>(y + h, INT32_MIN, INT32_MAX));
}
KIV_CATCH()

void KIVAPI KivSpriteRectSetPos(KivHandle sprite, int column, int row) try {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s) return;
  auto cl = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // Picks a cell from a sheet. Column 2, row 1 with cells of 32 by 48 gives the rectangle 64, 48,
  // 96, 96. It may lie outside the surface; sprite_placement clips it later.
  s->rect[0] = cl(int64_t(column) * s->cw);
  s->rect[1] = cl(int64_t(row) * s->ch);
  s->rect[2] = cl((int64_t(column) + 1) * s->cw);
  s->rect[3] = cl((int64_t(row) + 1) * s->ch);
}
KIV_CATCH()

int KIVAPI KivSpriteGetWidth(KivHandle sprite) try {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  // This is the width of the stored source rectangle, before clipping and without scale, not that
  // of the surface.
  return s ? int(int64_t(s->rect[2]) - s->rect[0]) : 0;
}
KIV_CATCH(0)

int KIVAPI KivSpriteGetHeight(KivHandle sprite) try {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  return s ? int(int64_t(s->rect[3]) - s->rect[1]) : 0;
}
KIV_CATCH(0)

void KIVAPI KivSpriteChangePriority(KivHandle sprite, int priority) try {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) {
    s->priority = uint32_t(std::clamp(priority, 0, 0x7FFFFFFF));
    // Taken even when the priority stays the same, unlike in KivSpriteSetInfo, so this call brings
    // the sprite in front of its equals.
    s->seq = gfx().next_seq++;
  }
}
KIV_CATCH()

// ---- hit tests -------------------------------------------------------------------

int KIVAPI KivSpriteHit(KivHandle sprite, int x, int y, int mode) try {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s) return 0;
  Placement p;
  if (!sprite_placement(*s, p)) return 0;
  // Tests the centre of the pixel, hence the halves. Only the geometry counts: a hidden sprite or
  // a transparent pixel can still be hit.
  return placement_hit(p, float(x) + 0.5f, float(y) + 0.5f) ? 1 : 0;
}
KIV_CATCH(0)

KivHandle KIVAPI KivSpriteGetForeground(int x, int y, int mode) try {
  GfxGuard g;
  auto& st = gfx();
  const Sprite* best = nullptr;
  KivHandle active = kiv::active_render();
  st.sprites.for_each([&](KivHandle, Sprite* sp) {
    const Sprite& s = *sp;
    if (!s.visible || s.render != active) return;
    // The lower priority number is in front, so 5 beats 10, and among equals the higher seq wins.
    // Checking this first skips the placement maths for sprites that could not win.
    if (best && (s.priority > best->priority || (s.priority == best->priority && s.seq < best->seq))) return;
    Placement p;
    if (!sprite_placement(s, p) || !placement_hit(p, float(x) + 0.5f, float(y) + 0.5f)) return;
    best = &s;
  });
  return best ? best->handle : 0;
}
KIV_CATCH(0)

}  // extern "C"
