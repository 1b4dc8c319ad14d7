// The drawing half's side of the frame loop: init, per-frame updates,
// composition, presentation, frame read-back and dumps, test queries.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gfx_hooks.h"
#include "gfx_internal.h"

namespace kiv::gfx {

void fonts_query_last(KivTestFontRecord* out, uint32_t index);

namespace {

// 64-bit FNV-1a. Passing an earlier result as h continues that hash, which lets separate rows be
// hashed as one run of bytes.
uint64_t fnv1a(const void* p, size_t n, uint64_t h = 1469598103934665603ull) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// Hashes only the visible width of each row, so padding up to the pitch cannot change the result.
// A sprite without a surface gives the starting value.
uint64_t surface_hash(const Sprite& s) {
  uint64_t h = 1469598103934665603ull;
  if (!s.surf) return h;
  for (int y = 0; y < s.surf->h; ++y) h = fnv1a(s.surf->row(y), size_t(s.surf->w) * 4, h);
  return h;
}

// ---- frame dumps (KIV_DUMP_FRAMES=dir, KIV_DUMP_AT=3,60 or every:N) ----

struct DumpPlan {
  std::string dir_key, at_key;  // the settings it was made from
  std::string dir;
  std::vector<uint32_t> at;
  uint32_t every = 0;
};

// Follows the settings, so a test can switch dumps on and off.
DumpPlan& dump_plan() {
  static DumpPlan p;
  const char* d = kiv::setting("KIV_DUMP_FRAMES");
  const char* a = kiv::setting("KIV_DUMP_AT");
  std::string dk = d ? d : "", ak = a ? a : "";
  // The settings are parsed again only when one of them changes. Unset settings match the initial
  // empty keys, and the empty dir then means no dumps.
  if (dk == p.dir_key && ak == p.at_key) return p;
  p = DumpPlan{};
  p.dir_key = dk;
  p.at_key = ak;
  p.dir = dk;
  while (!p.dir.empty() && (p.dir.back() == '\\' || p.dir.back() == '/')) p.dir.pop_back();
  const char* s = ak.c_str();
  if (std::strncmp(s, "every:", 6) == 0) {
    // "every:0" or an unreadable number leaves every at 0, and as the list is empty too, no frame
    // is dumped.
    p.every = uint32_t(std::strtoul(s + 6, nullptr, 10));
  } else {
    while (*s) {
      char* end = nullptr;
      unsigned long v = std::strtoul(s, &end, 10);
      // Any character that starts no number is stepped over, so "3,60" yields 3, skips the comma
      // and yields 60.
      if (end == s) {
        ++s;
        continue;
      }
      p.at.push_back(uint32_t(v));
      s = end;
    }
  }
  return p;
}

bool write_bmp(const std::string& path, const uint32_t* px, int w, int h) {
  HANDLE f =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  uint32_t data = uint32_t(w) * uint32_t(h) * 4;
  // The first 14 bytes are the file header and the next 40 the info header, hence pixel data at
  // offset 54. Rows of 32-bit pixels need no padding, so the frame is written in one piece.
  uint8_t hdr[54] = {'B', 'M'};
  auto put32 = [&](int o, uint32_t v) { std::memcpy(hdr + o, &v, 4); };
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(-h));  // top-down
  hdr[26] = 1;
  hdr[28] = 32;
  put32(34, data);
  DWORD n = 0;
  bool ok = WriteFile(f, hdr, sizeof hdr, &n, nullptr) && n == sizeof hdr;
  ok = ok && WriteFile(f, px, data, &n, nullptr) && n == data;
  CloseHandle(f);
  // A file that could not be written in full is removed, so a dump that exists is complete.
  if (!ok) DeleteFileA(path.c_str());
  return ok;
}

void maybe_dump() {
  DumpPlan& p = dump_plan();
  if (p.dir.empty()) return;
  auto& st = gfx();
  uint32_t n = kiv::frame_number() + 1;  // the frame being composed, from 1
  // With every = 10 the frames 10, 20, 30 are dumped; otherwise the number must be in the list.
  bool want = p.every ? (n % p.every) == 0 : std::find(p.at.begin(), p.at.end(), n) != p.at.end();
  if (!want) return;
  char name[64];
  std::snprintf(name, sizeof name, "\\frame_%06u.bmp", n);
  std::string path = p.dir + name;
  uint64_t h = fnv1a(st.frame.data(), st.frame.size() * 4);
  if (write_bmp(path, st.frame.data(), st.fw, st.fh))
    kiv::log(10, "frame %u hash %016llX dumped to %s", n, (unsigned long long)h, path.c_str());
  else kiv::log_once("frame-dump", "frame dump to %s failed", path.c_str());
}

// A movie frame over everything, letterboxed (nearest). Which source
// column each screen column shows is worked out once per size.
void draw_overlay() {
  auto& st = gfx();
  if (st.overlay.empty() || st.ow <= 0 || st.oh <= 0) return;
  size_t npx = size_t(st.fw) * size_t(st.fh);
  if (st.frame.size() != npx) st.frame.assign(npx, 0xFF000000u);
  // The smaller ratio fits the whole movie: 640 x 480 in a 1280 x 720 frame gives 1.5, so 960 x
  // 720 with bars 160 wide on the left and right.
  double k = std::min(double(st.fw) / st.ow, double(st.fh) / st.oh);
  int dw = std::clamp(int(st.ow * k), 1, st.fw), dh = std::clamp(int(st.oh * k), 1, st.fh);
  int ox = (st.fw - dw) / 2, oy = (st.fh - dh) / 2;
  static std::vector<int>& cols = *new std::vector<int>;
  static int made_for[2] = {0, 0};
  // The column table depends only on the source width and the drawn width, so it is rebuilt only
  // when one of them changes.
  if (made_for[0] != st.ow || made_for[1] != dw || int(cols.size()) != dw) {
    cols.resize(size_t(dw));
    // The product is taken in 64 bits to avoid overflow. With 640 columns drawn 960 wide, column
    // 959 reads source column 639.
    for (int x = 0; x < dw; ++x) cols[size_t(x)] = std::min(st.ow - 1, int(int64_t(x) * st.ow / dw));
    made_for[0] = st.ow;
    made_for[1] = dw;
  }
  uint32_t* f = st.frame.data();
  std::fill(f, f + size_t(oy) * st.fw, 0xFF000000u);
  std::fill(f + size_t(oy + dh) * st.fw, f + npx, 0xFF000000u);
  for (int y = 0; y < dh; ++y) {
    int sy = std::min(st.oh - 1, int(int64_t(y) * st.oh / dh));
    uint32_t* d = f + size_t(oy + y) * st.fw;
    const uint32_t* s = st.overlay.data() + size_t(sy) * st.ow;
    std::fill(d, d + ox, 0xFF000000u);
    std::fill(d + ox + dw, d + st.fw, 0xFF000000u);
    d += ox;
    if (dw == st.ow) {
      // Alpha is forced to 255, whatever the movie's pixels carry in the top byte.
      for (int x = 0; x < dw; ++x) d[x] = s[x] | 0xFF000000u;
    } else {
      const int* c = cols.data();
      for (int x = 0; x < dw; ++x) d[x] = s[c[x]] | 0xFF000000u;
    }
  }
  st.frame_valid = true;
  ++st.frames_composed;
}

// Handles are collected before anything is removed, so no table changes while it is being walked.
// Transitions go first, as they refer to sprites by handle.
void destroy_all() {
  auto& st = gfx();
  std::vector<KivHandle> hs;
  st.transitions.for_each([&](KivHandle h, Transition*) { hs.push_back(h); });
  for (KivHandle h : hs) delete st.transitions.remove(h);
  hs.clear();
  st.sprites.for_each([&](KivHandle h, Sprite*) { hs.push_back(h); });
  for (KivHandle h : hs) sprite_destroy(h);
  hs.clear();
  st.animations.for_each([&](KivHandle h, Animation*) { hs.push_back(h); });
  for (KivHandle h : hs) delete st.animations.remove(h);
  st.fx.clear();
  st.screen = ScreenEffect{};
}

}  // namespace

void transitions_render_gone(KivHandle render);
void animations_render_gone(KivHandle render);

}  // namespace kiv::gfx

using namespace kiv::gfx;

bool kiv_gfx_init(int screen_w, int screen_h) {
  GfxGuard g;
  auto& st = gfx();
  if (!size_ok(screen_w, screen_h) || screen_w <= 0 || screen_h <= 0) return false;
  st.fw = screen_w;
  st.fh = screen_h;
  // The allocation may throw; that is turned into false, and initialised is set only after it has
  // succeeded.
  try {
    st.frame.assign(size_t(screen_w) * size_t(screen_h), 0xFF000000u);
  } catch (...) {
    return false;
  }
  st.frame_valid = false;
  st.frames_composed = 0;
  st.effects_enabled = true;
  st.initialised = true;
  const char* path = blend_path();
  kiv::trace("compositor %dx%d, %s blend", screen_w, screen_h, path);
  return true;
}

void kiv_gfx_update(uint32_t) {
  GfxGuard g;
  if (!gfx().initialised) return;
  animations_update();
  fx_update();
  transitions_update();
}

void kiv_gfx_compose() {
  GfxGuard g;
  auto& st = gfx();
  if (!st.initialised) return;
  // A movie covers the whole frame: what is behind it is not drawn.
  if (st.overlay.empty()) compose_frame();
  else draw_overlay();
  maybe_dump();
}

void kiv_gfx_present(HWND hwnd) {
  if (!hwnd) return;
  // Only the main thread writes the frame (compose) and presents it, so it
  // is drawn from where it lies, outside the state lock.
  const uint32_t* px;
  int w, h;
  {
    // The lock covers only reading the pointer and the size, so the slow GDI calls below do not
    // hold up other threads.
    GfxGuard g;
    auto& st = gfx();
    if (!st.initialised || !st.frame_valid) return;
    px = st.frame.data();
    w = st.fw;
    h = st.fh;
  }
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  RECT view, client;
  kiv::view_rect(&view);
  GetClientRect(hwnd, &client);
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  // The top and bottom bars span the whole client width, the side bars only the height of the
  // view, so they do not overlap. Empty ones are skipped.
  RECT bars[4] = {{client.left, client.top, client.right, view.top},
                  {client.left, view.bottom, client.right, client.bottom},
                  {client.left, view.top, view.left, view.bottom},
                  {view.right, view.top, client.right, view.bottom}};
  for (RECT& r : bars)
    if (r.right > r.left && r.bottom > r.top) FillRect(dc, &r, black);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  // A negative height marks the rows as top-down, which is how the frame is stored.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  bool scaled = (view.right - view.left) != w || (view.bottom - view.top) != h;
  SetStretchBltMode(dc, scaled && kiv::smooth_scaling() ? HALFTONE : COLORONCOLOR);
  // HALFTONE mode requires the brush origin to be set after the mode is chosen, or the brush may
  // be misaligned.
  SetBrushOrgEx(dc, 0, 0, nullptr);
  StretchDIBits(dc, view.left, view.top, view.right - view.left, view.bottom - view.top, 0, 0, w, h, px, &bi,
                DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(hwnd, dc);
}

void kiv_gfx_render_released(KivHandle render) {
  GfxGuard g;
  auto& st = gfx();
  // Sprites are listed first and destroyed last: the transitions and animations of this render are
  // dealt with while the sprite handles still resolve.
  std::vector<KivHandle> doomed;
  st.sprites.for_each([&](KivHandle h, Sprite* s) {
    if (s->render == render) doomed.push_back(h);
  });
  transitions_render_gone(render);
  animations_render_gone(render);
  for (KivHandle h : doomed) sprite_destroy(h);
}

void kiv_gfx_invalidate() {}

void kiv_gfx_shutdown() {
  // The compose threads are stopped before the lock is taken and before the sprites and the frame
  // are freed.
  compose_threads_stop();
  GfxGuard g;
  auto& st = gfx();
  destroy_all();
  image_cache_clear();
  fonts_shutdown();
  st.frame.clear();
  st.frame.shrink_to_fit();
  st.overlay.clear();
  st.frame_valid = false;
  st.initialised = false;
}

// Hands out a pointer into the live frame, not a copy: the next compose overwrites it and shutdown
// frees it. Each out pointer may be null. Returns 0 while there is no valid frame.
int kiv_gfx_frame(const uint32_t** px, int* w, int* h) {
  GfxGuard g;
  auto& st = gfx();
  if (!st.frame_valid || st.frame.empty()) return 0;
  if (px) *px = st.frame.data();
  if (w) *w = st.fw;
  if (h) *h = st.fh;
  return 1;
}

// Each case checks out_size against its own struct, fills a local one and copies it out, so out is
// written only when 1 is returned. handle is a sprite, transition, animation or render handle, or
// an index for effects and fonts.
int kiv_gfx_query(uint32_t what, uint32_t handle, void* out, uint32_t out_size) {
  if (!out) return 0;
  GfxGuard g;
  auto& st = gfx();
  switch (what) {
    case KIV_Q_SPRITE: {
      if (out_size < sizeof(KivTestSprite)) return 0;
      Sprite* s = sprite_get(handle);
      if (!s) return 0;
      KivTestSprite r{};
      r.kind = s->kind;
      r.visible = s->visible;
      r.priority = s->priority;
      r.render = s->render;
      r.x = s->x, r.y = s->y, r.z = s->z;
      r.offset_x = s->ox, r.offset_y = s->oy;
      r.scale = s->scale, r.rot_x = s->rx, r.rot_y = s->ry, r.rot_z = s->rz;
      r.color = s->color;
      std::memcpy(r.rect, s->rect, sizeof r.rect);
      r.surface_w = uint32_t(s->sw), r.surface_h = uint32_t(s->sh);
      r.cell_w = uint32_t(s->cw), r.cell_h = uint32_t(s->ch);
      r.center_x = s->cx, r.center_y = s->cy;
      r.render_mode = s->mode;
      r.option_count = uint32_t(s->filters.size());
      // At most 16 filters are copied, while option_count still reports the full number.
      for (size_t i = 0; i < s->filters.size() && i < 16; ++i) r.options[i] = s->filters[i];
      r.has_fx = KivSpriteGetFxEffectState(handle);
      r.lock_count = uint32_t(s->locks);
      r.pixel_hash = surface_hash(*s);
      std::snprintf(r.text, sizeof r.text, "%s", s->text.c_str());
      std::memcpy(out, &r, sizeof r);
      return 1;
    }
    case KIV_Q_TRANSITION: {
      if (out_size < sizeof(KivTestTransition)) return 0;
      Transition* t = handle ? st.transitions.get(handle) : nullptr;
      if (!t) return 0;
      KivSpriteGetTransitionState(handle);  // settles it on the clock
      KivTestTransition r{t->state, t->new_sprite, t->old_sprite, t->mode, t->start, t->duration};
      std::memcpy(out, &r, sizeof r);
      return 1;
    }
    case KIV_Q_SCREEN_EFFECT: {
      if (out_size < sizeof(KivTestScreenEffect)) return 0;
      KivTestScreenEffect r{};
      r.running = st.screen.active;
      r.type = st.screen.type, r.time = st.screen.time, r.param = st.screen.param;
      r.start = st.screen.start;
      r.enabled = KivEffectEnableIs();
      r.last_end_update = kiv::end_update_value();
      std::memcpy(out, &r, sizeof r);
      return 1;
    }
    case KIV_Q_FX: {
      if (out_size < sizeof(KivTestFx) || handle >= st.fx.size()) return 0;
      const Fx& f = st.fx[handle];
      KivTestFx r{f.kind,      f.target, uint32_t(f.state == 2 ? 2 : 1), f.a, f.b, fx_level(f, now_ms()),
                  f.state == 2};
      std::memcpy(out, &r, sizeof r);
      return 1;
    }
    case KIV_Q_FONT: {
      if (out_size < sizeof(KivTestFontRecord)) return 0;
      KivTestFontRecord r{};
      fonts_query_last(&r, handle);
      // fonts_query_last writes nothing when there is no such record, and a zero created count
      // shows that.
      if (!r.created) return 0;
      std::memcpy(out, &r, sizeof r);
      return 1;
    }
    case KIV_Q_SPRITE_LIST: {
      if (out_size < sizeof(KivTestSpriteList)) return 0;
      KivHandle render = handle ? handle : kiv::active_render();
      struct It {
        uint32_t pri;
        uint64_t seq;
        KivHandle h;
      };
      std::vector<It> v;
      st.sprites.for_each([&](KivHandle h, Sprite* s) {
        if (s->render == render) v.push_back({s->priority, s->seq, h});
      });
      // Sorted from back to front: priority 5 comes before priority 1, and among equals the older
      // sprite comes first.
      std::sort(v.begin(), v.end(),
                [](const It& a, const It& b) { return a.pri != b.pri ? a.pri > b.pri : a.seq < b.seq; });
      KivTestSpriteList r{};
      r.count = uint32_t(v.size());
      // The list stops at 256 handles, but count gives the real total.
      for (size_t i = 0; i < v.size() && i < 256; ++i) r.sprites[i] = v[i].h;
      std::memcpy(out, &r, sizeof r);
      return 1;
    }
    case KIV_Q_ANIMATION: {
      if (out_size < sizeof(KivTestAnimation)) return 0;
      Animation* a = handle ? st.animations.get(handle) : nullptr;
      if (!a) return 0;
      KivTestAnimation r{a->sprite, a->mode, a->ms, a->start, a->last_cell == 0xFFFFFFFFu ? 0 : a->last_cell};
      std::memcpy(out, &r, sizeof r);
      return 1;
    }
    default: return 0;
  }
}

// A smaller key is nearer the front. Priority fills the high half and the inverted sequence number
// the low half: seq 8 gives 0xFFFFFFF7 and seq 7 gives 0xFFFFFFF8, so the newer one wins. Hidden
// sprites and those of another render return false.
bool kiv_gfx_sprite_order(KivHandle sprite, uint64_t* key) {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s || !s->visible || s->render != kiv::active_render()) return false;
  // Lower priority in front; among equals the newest in front.
  if (key) *key = uint64_t(s->priority) << 32 | (0xFFFFFFFFu - uint32_t(s->seq & 0xFFFFFFFFu));
  return true;
}

// Returns an index into c, or -1 for no hit. Order is compared before the hit test, so candidates
// behind the current best are not tested. kiv_gfx_sprite_alpha_at takes the lock again on this
// thread, so the lock must be re-entrant.
int kiv_gfx_front_hit(const KivGfxHitCandidate* c, size_t n, int x, int y) {
  GfxGuard g;
  KivHandle active = kiv::active_render();
  int best = -1;
  const Sprite* bs = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const Sprite* s = sprite_get(c[i].sprite);
    if (!s || !s->visible || s->render != active) continue;
    // Lower priority in front; among equals the newest.
    if (bs && (s->priority > bs->priority || (s->priority == bs->priority && s->seq < bs->seq))) continue;
    if (c[i].alpha ? kiv_gfx_sprite_alpha_at(c[i].sprite, x, y) == 0 : !KivSpriteHit(c[i].sprite, x, y, 0))
      continue;
    best = int(i);
    bs = s;
  }
  return best;
}

int kiv_gfx_sprite_alpha_at(KivHandle sprite, int x, int y) {
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s || !s->surf) return 0;
  Placement p;
  if (!sprite_placement(*s, p)) return 0;
  // Tests the centre of the pixel, not its corner.
  float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
  if (!placement_hit(p, fx, fy)) return 0;
  float dx = fx - p.px, dy = fy - p.py;
  // Undoes the rotation, then the scale, around the pivot. Unrotated at scale 2 with pivot and
  // left edge at 100, x = 110 gives dx = 10.5 and ux = 5.25, which is column 5 of the source
  // rectangle.
  float ux = (dx * p.cosr + dy * p.sinr) / p.sx, uy = (-dx * p.sinr + dy * p.cosr) / p.sy;
  // src[2] and src[3] are exclusive ends. The clamp keeps rounding at the border from reading
  // outside the rectangle.
  int u = std::clamp(int(std::floor(ux + p.px - p.left)) + p.src[0], p.src[0], p.src[2] - 1);
  int v = std::clamp(int(std::floor(uy + p.py - p.top)) + p.src[1], p.src[1], p.src[3] - 1);
  return int(s->surf->row(v)[u] >> 24);
}

void kiv_gfx_sprite_set_kind(KivHandle sprite, uint32_t kind) {
  GfxGuard g;
  if (Sprite* s = sprite_get(sprite)) s->kind = uint8_t(kind);
}

// The pixels are copied, so the caller may reuse its buffer at once. A null pointer or an unusable
// size removes the overlay, and the next compose draws the sprites again.
void kiv_gfx_set_overlay(const uint32_t* px, int w, int h) {
  GfxGuard g;
  auto& st = gfx();
  if (!px || w <= 0 || h <= 0 || !size_ok(w, h)) {
    st.overlay.clear();
    st.ow = st.oh = 0;
    return;
  }
  st.overlay.assign(px, px + size_t(w) * size_t(h));
  st.ow = w;
  st.oh = h;
}
