// Placeholder drawing half: lets the core link and run before the
// compositor lands. Frames stay black.
#include <cstring>
#include <vector>

#include "engine_internal.h"
#include "gfx_hooks.h"

namespace {
// Holds one opaque black 32-bit frame and stretches it into a window on request. Init sizes the
// buffer and compose just raises g_composed; present and frame readback do nothing until both have
// run. Shutdown empties the buffer and lowers the flag, so init and compose must run again after
// it.
std::vector<uint32_t> g_frame;
int g_w = 0, g_h = 0;
bool g_composed = false;
}  // namespace

bool kiv_gfx_init(int screen_w, int screen_h) {
  g_w = screen_w;
  g_h = screen_h;
  g_frame.assign(static_cast<size_t>(screen_w) * static_cast<size_t>(screen_h), 0xFF000000u);
  g_composed = false;
  return true;
}
void kiv_gfx_update(uint32_t) {}
void kiv_gfx_compose() { g_composed = true; }
void kiv_gfx_present(HWND hwnd) {
  if (!g_composed || g_frame.empty()) return;
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  RECT r;
  kiv::view_rect(&r);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = g_w;
  // A negative height marks the bitmap as top-down, so the first row of g_frame is the top of the
  // picture.
  bi.bmiHeader.biHeight = -g_h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, g_w, g_h,
                g_frame.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(hwnd, dc);
}
void kiv_gfx_render_released(KivHandle) {}
void kiv_gfx_invalidate() {}
void kiv_gfx_shutdown() {
  g_frame.clear();
  g_frame.shrink_to_fit();
  g_composed = false;
}
int kiv_gfx_frame(const uint32_t** px, int* w, int* h) {
  if (!g_composed || g_frame.empty()) return 0;
  // This points into g_frame itself: the caller must not free it, nor keep it across another init
  // or a shutdown.
  if (px) *px = g_frame.data();
  if (w) *w = g_w;
  if (h) *h = g_h;
  return 1;
}
int kiv_gfx_query(uint32_t, uint32_t, void*, uint32_t) { return 0; }
bool kiv_gfx_sprite_order(KivHandle, uint64_t*) { return false; }
int kiv_gfx_sprite_alpha_at(KivHandle, int, int) { return 0; }
void kiv_gfx_sprite_set_kind(KivHandle, uint32_t) {}
void kiv_gfx_set_overlay(const uint32_t*, int, int) {}
