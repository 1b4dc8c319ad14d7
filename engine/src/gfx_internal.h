// Shared state of the drawing half: sprites, renders, transitions, fx,
// animations, the frame buffer. Everything here is guarded by the engine's
// state lock (gfx_lock()); composition also holds the render lock first.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_internal.h"
#include "gfx_image.h"

namespace kiv::gfx {

// ---- pixels ---------------------------------------------------------------

struct Surface {
  int w = 0, h = 0, pitch = 0;  // pitch in pixels, a multiple of 4
  std::vector<uint32_t> px;
  // 1 = every pixel has alpha 255, 0 = not, -1 = not known (after a write).
  mutable int8_t opaque = -1;
  // A premultiplied copy for scaled, rotated and fractional drawing, made
  // when first needed; a write drops it.
  mutable std::vector<uint32_t> pm;
  mutable bool pm_ok = false;
  // The rows of a sprite of it drawn through bilinear sampling (a move by
  // a fraction, a scale, a turn), kept while that sprite stays put, with
  // each row's covered span: the key says where and how they were drawn;
  // the frame they were last handed out in is never the one that remakes
  // them.
  mutable std::vector<uint32_t> moved;
  mutable std::vector<int32_t> moved_span;
  mutable int32_t moved_key[28] = {}, moved_seen[28] = {};
  mutable bool moved_ok = false;
  mutable uint64_t moved_frame = 0;
  void touched() {
    opaque = -1;
    pm_ok = false;
    moved_ok = false;
  }
  uint32_t* row(int y) { return px.data() + size_t(y) * size_t(pitch); }
  const uint32_t* row(int y) const { return px.data() + size_t(y) * size_t(pitch); }
};
using SurfacePtr = std::shared_ptr<Surface>;

// A cleared (transparent) surface, or null when the size is refused.
SurfacePtr make_surface(int w, int h);

// ---- sprites --------------------------------------------------------------

enum SpriteKind : uint8_t { kKindImage = 0, kKindText = 1, kKindPixelless = 2, kKindMovie = 3 };

struct Sprite {
  uint32_t handle = 0, render = 0;
  uint8_t kind = kKindImage;
  SurfacePtr surf;      // null for pixel-less and 0 x 0 sprites
  bool shared = false;  // surf belongs to the decode cache: copy before writing
  int sw = 0, sh = 0;   // surface size (pixel-less sprites keep one too)
  int cw = 0, ch = 0;   // cell size
  int32_t rect[4] = {};
  float x = 0, y = 0, z = 0;
  int ox = 0, oy = 0;  // draw offsets
  int cx = 0, cy = 0;  // centre offset
  float scale = 1.0f;
  float rx = 0, ry = 0, rz = 0;
  uint32_t color = 0xFFFFFFFFu;
  uint32_t mode = 1;              // render mode as last set
  std::vector<uint32_t> filters;  // sorted, unique
  uint32_t priority = 0;
  uint64_t seq = 0;  // newest among equal priorities is in front
  bool visible = false;
  int locks = 0;
  int aspect = 0;
  std::string text;  // text sprites
};

struct Transition {
  uint32_t handle = 0;
  int state = 0;  // 0 idle, 1 running, 2 finished
  uint32_t render = 0, new_sprite = 0, old_sprite = 0;
  uint32_t mode = 0, start = 0, duration = 0;
};

struct Animation {
  uint32_t handle = 0, sprite = 0;
  uint32_t render = 0;  // its sprite's, kept after the sprite goes
  int mode = 1;
  uint32_t ms = 0, start = 0;
  uint32_t base_cell = 0;
  uint32_t last_cell = 0xFFFFFFFFu;
};

struct Fx {
  uint32_t kind = 0, target = 0;
  int state = 1;       // 1 running, 2 stopping
  float a = 0, b = 0;  // amplitude in px, waves per 720 rows
  uint32_t time = 0, start = 0;
  float level_at_stop = 1.0f;
};

struct ScreenEffect {
  bool active = false;
  bool done_composed = false;  // the last frame of it has been composed
  uint32_t type = 0, start = 0, time = 0, param = 0;
  std::vector<uint32_t> from;  // the frame it starts from
};

struct GfxState {
  kiv::HandleTable<Sprite> sprites{KIV_HT_SPRITE};
  kiv::HandleTable<Transition> transitions{KIV_HT_TRANSITION};
  kiv::HandleTable<Animation> animations{KIV_HT_ANIMATION};
  std::vector<Fx> fx;
  ScreenEffect screen;
  uint64_t next_seq = 1;
  bool effects_enabled = true;
  // The composed frame, game-screen size, opaque.
  int fw = 0, fh = 0;
  std::vector<uint32_t> frame;
  std::vector<uint32_t> scratch;
  std::vector<int> scratch_w;
  bool frame_valid = false;  // a frame has been composed since init
  uint64_t frames_composed = 0;
  bool initialised = false;
  // A full-screen movie frame in front of everything (core side).
  std::vector<uint32_t> overlay;
  int ow = 0, oh = 0;
};

GfxState& gfx();

// GfxState is guarded by the engine's state lock.
using GfxGuard = kiv::StateGuard;

// Sprite helpers (state lock held).
Sprite* sprite_get(uint32_t h);
// Makes the sprite's pixels private before a write; false for pixel-less.
bool sprite_make_writable(Sprite& s);
// A new sprite in the table; 0 on failure. The pointer stays valid while the
// lock is held.
uint32_t sprite_add(std::unique_ptr<Sprite> s, Sprite** out = nullptr);
void sprite_set_surface(Sprite& s, SurfacePtr surf, int w, int h);
uint32_t resolve_render(uint32_t render);
// Destroys a sprite and unhooks it from animations, fx and transitions.
void sprite_destroy(uint32_t h);
// Hooks for the parts that follow sprites around.
void transitions_sprite_gone(uint32_t h);
void fx_sprite_gone(uint32_t h);
void animations_sprite_gone(uint32_t h);

// The displayed rectangle's geometry of a sprite: maps screen points to
// surface points. False when it draws nothing.
struct Placement {
  int32_t src[4];         // source rectangle clamped to the surface
  float left, top;        // screen position of the unscaled rect's top-left
  float px, py;           // pivot in screen space
  float sx, sy;           // effective scales (scale * cos squash)
  float cosr, sinr;       // rotation
  bool axis_aligned;      // no rotation
  bool integer_identity;  // scale 1, no rotation, whole-pixel position
  int ix, iy;             // the integer position in that case
};
bool sprite_placement(const Sprite& s, Placement& p);
// Inverse transform of a screen point into the unclamped source rectangle
// space (relative to the surface); false when not on the sprite.
bool placement_hit(const Placement& p, float x, float y);

inline uint32_t now_ms() { return kiv::now(); }
// Time since start on the wrapping clock; a start still ahead counts as 0.
inline uint32_t elapsed(uint32_t now, uint32_t start) {
  int32_t d = int32_t(now - start);
  return d < 0 ? 0u : uint32_t(d);
}

// Compositor (render lock and state lock held).
void compose_frame();
// Stops the compositor's helper threads (KivUninit).
void compose_threads_stop();
// Picks the blend loops for this CPU: "avx2" or "sse2".
const char* blend_path();
// Current level 0..1 of an fx at engine time now.
float fx_level(const Fx& f, uint32_t now);
void transitions_update();
void fx_update();
void animations_update();
// Mask of a layer transition mode at screen (x, y), t in 0..1: the new
// sprite's weight 0..1 (as 0..256).
int transition_mask(uint32_t mode, int x, int y, float t, int fw, int fh, int edge);
// Screen effect modes map onto the same masks.
int screen_effect_mask(uint32_t type, int x, int y, float t, int fw, int fh, uint32_t param);

// Decoded-image cache.
std::shared_ptr<Surface> image_cache_find(const std::string& key, DecodedPicture* meta);
void image_cache_put(const std::string& key, const std::shared_ptr<Surface>& surf,
                     const DecodedPicture& meta);
void image_cache_clear();

// Fonts.
void fonts_shutdown();

}  // namespace kiv::gfx
