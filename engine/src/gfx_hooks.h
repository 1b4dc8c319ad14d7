// The seam between the engine core and its drawing half (gfx_*.cpp).
// The core calls these from the frame loop and the window; the drawing half
// implements them. All run on the main thread unless noted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiv.h"

// After the window and the default render exist (KivInit). False fails KivInit.
bool kiv_gfx_init(int screen_w, int screen_h);
// Frame step 5: cell animations, movie sprites, fx, transitions, the screen
// transition, at engine time now.
void kiv_gfx_update(uint32_t now);
// Frame step 6, called with the render lock held: composes the active render
// into the frame buffer.
void kiv_gfx_compose();
// Presents the last composed frame into the window (after compose, and on
// WM_PAINT). Never called in headless mode. Uses kiv::view_rect.
void kiv_gfx_present(HWND hwnd);
// A render is going away: release its sprites, transitions, animations, fx.
// Called under neither lock, before the handle goes stale.
void kiv_gfx_render_released(KivHandle render);
// KivEndUpdate: the next frame is a full redraw.
void kiv_gfx_invalidate();
// KivUninit: frees every sprite, font, cache and the frame buffer.
void kiv_gfx_shutdown();

// Last composed frame (game-screen size, ARGB). 0 before the first frame.
// Any thread; the pointer stays valid until the next compose.
int kiv_gfx_frame(const uint32_t** px, int* w, int* h);
// Test state queries (KivGfxQuery ids). 0 when unknown or not live.
int kiv_gfx_query(uint32_t what, uint32_t handle, void* out, uint32_t out_size);

// For buttons and movie sprites (core side):
// Drawing-order key of a live, visible sprite of the active render:
// a smaller key is further in front. False when hidden, stale or elsewhere.
bool kiv_gfx_sprite_order(KivHandle sprite, uint64_t* key);
// The front-most of n candidate sprites hit at a game-screen point, in
// drawing order (visible, on the active render): alpha = 0 hits the
// displayed rectangle, 1 a pixel with alpha > 0. Its index, -1 for none.
struct KivGfxHitCandidate {
  KivHandle sprite;
  int alpha;
};
int kiv_gfx_front_hit(const KivGfxHitCandidate* c, size_t n, int x, int y);
// Pixel alpha of the sprite's displayed picture at a game-screen point
// (hit mode 1); 0 outside or for pixel-less sprites.
int kiv_gfx_sprite_alpha_at(KivHandle sprite, int x, int y);
// Marks a sprite as a movie sprite (kind 3) or pixel-less (kind 2) for
// SpriteInfo flags and queries.
void kiv_gfx_sprite_set_kind(KivHandle sprite, uint32_t kind);
// A full-screen movie frame drawn in front of everything, letterboxed to the
// game screen; px = 0 removes it. The pixels are copied.
void kiv_gfx_set_overlay(const uint32_t* px, int w, int h);
