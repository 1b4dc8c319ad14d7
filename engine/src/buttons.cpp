// Button groups. The entry under the mouse is the front-most visible,
// enabled entry hit by the mouse across every group (the compositor's
// drawing order) and is reported to its own group only. Reactions are
// worked out from the input as it stands at each call, so KivInputClear
// (push bits gone) leaves later calls of the frame without click or cancel.
//
// Each entry's picture has rows per state: base (normal), base + 1 (under
// the mouse), base + 2 (left button held on it). A row is shown with
// KivSpriteRectSetPos only when it changes and the sprite's cell grid has
// it, so a rectangle the game set stays otherwise.
//
// The table lives under the state lock: the sprite-release hook runs there.
#include <algorithm>
#include <new>
#include <vector>

#include "gfx_hooks.h"
#include "media.h"

namespace kiv {
namespace {

struct Entry {
  KivHandle sprite = 0;
  int hit_mode = 0;
  bool enabled = true;
  int base_row = 0;
  int shown_row = 0;  // what we last showed (a loaded sprite shows row 0)
};

struct Group {
  KivHandle handle = 0;
  KivHandle sound1 = 0, sound2 = 0;
  std::vector<Entry> entries;
  KivHandle last_hover = 0;  // for the enter sound
  uint32_t click_frame = 0xFFFFFFFFu;
  bool click_played = false;
  KivHandle focus = 0;  // KivButtonSetReaction, until the mouse moves
  int focus_x = 0, focus_y = 0;
  // for tests
  KivHandle last_clicked = 0, last_reported_hover = 0;
  int last_cancel = 0;
  uint32_t set_reaction_calls = 0;
};

HandleTable<Group>& groups() {
  static auto* t = new HandleTable<Group>(KIV_HT_BUTTON);
  return *t;
}

Group* get(KivHandle h) { return h ? groups().get(h) : nullptr; }

Entry* find(Group& g, KivHandle sprite) {
  for (Entry& e : g.entries)
    if (e.sprite == sprite) return &e;
  return nullptr;
}

struct Under {
  Group* group = nullptr;
  Entry* entry = nullptr;
};

// The entry under the mouse across all groups (state lock held).
Under entry_under(int mx, int my) {
  Under u;
  // Keyboard focus holds while the mouse stays where it was.
  groups().for_each([&](KivHandle, Group* g) {
    if (u.entry || !g->focus) return;
    if (g->focus_x != mx || g->focus_y != my) {
      g->focus = 0;
      return;
    }
    Entry* e = find(*g, g->focus);
    if (e && e->enabled && kiv_gfx_sprite_order(e->sprite, nullptr)) u = {g, e};
  });
  if (u.entry || mx < 0 || my < 0) return u;
  std::vector<KivGfxHitCandidate> cand;
  std::vector<Under> owners;
  groups().for_each([&](KivHandle, Group* g) {
    for (Entry& e : g->entries) {
      if (!e.enabled) continue;
      cand.push_back({e.sprite, e.hit_mode == 1 ? 1 : 0});
      owners.push_back({g, &e});
    }
  });
  int i = kiv_gfx_front_hit(cand.data(), cand.size(), mx, my);
  return i >= 0 ? owners[size_t(i)] : Under{};
}

bool row_exists(KivHandle sprite, int row) {
  if (row < 0) return false;
  SpriteInfo info;
  if (!KivSpriteGetInfo(sprite, &info) || info.cell_h == 0) return false;
  return (uint64_t(row) + 1) * info.cell_h <= info.surface_h;
}

void show_row(Entry& e, int row) {
  if (row == e.shown_row || !row_exists(e.sprite, row)) return;
  KivSpriteRectSetPos(e.sprite, 0, row);
  e.shown_row = row;
}

}  // namespace

void buttons_sprite_gone(KivHandle sprite) {
  groups().for_each([&](KivHandle, Group* g) {
    auto& v = g->entries;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Entry& e) { return e.sprite == sprite; }), v.end());
    if (g->focus == sprite) g->focus = 0;
    if (g->last_hover == sprite) g->last_hover = 0;
  });
}

void buttons_frame() {
  StateGuard guard;
  if (groups().size() == 0) return;
  try {
    Under u = entry_under(KivInputGetMouseX(), KivInputGetMouseY());
    bool held = KivInputGetKeyOn() & KIV_MOUSE_LEFT;
    groups().for_each([&](KivHandle, Group* g) {
      for (Entry& e : g->entries) {
        int row = e.base_row;
        if (e.enabled && &e == u.entry) row += held ? 2 : 1;
        show_row(e, row);
      }
    });
  } catch (const std::bad_alloc&) {}
}

void buttons_shutdown() {
  // Their sounds go with every other sound.
  StateGuard g;
  std::vector<KivHandle> all;
  groups().for_each([&](KivHandle h, Group*) { all.push_back(h); });
  for (KivHandle h : all) delete groups().remove(h);
}

int button_query(uint32_t handle, KivTestButton* out) {
  StateGuard g;
  Group* gr = get(handle);
  if (!gr) return 0;
  KivTestButton r{};
  r.entry_count = uint32_t(gr->entries.size());
  for (size_t i = 0; i < gr->entries.size() && i < 64; ++i) {
    const Entry& e = gr->entries[i];
    r.entries[i] = e.sprite;
    r.enabled[i] = e.enabled;
    r.rows[i] = e.shown_row;
    r.hit_modes[i] = e.hit_mode;
  }
  r.last_clicked = gr->last_clicked;
  r.last_hover = gr->last_reported_hover;
  r.last_cancel = gr->last_cancel;
  r.set_reaction_calls = gr->set_reaction_calls;
  *out = r;
  return 1;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KivHandle KIVAPI KivButtonCreateEx(KivHandle sound1, KivHandle sound2, uint32_t) try {
  if (!require_init("KivButtonCreateEx")) return 0;
  Group* gr = new (std::nothrow) Group;
  if (!gr) return 0;
  KivHandle h = 0;
  {
    StateGuard g;
    try {
      h = groups().add(gr);
    } catch (const std::bad_alloc&) {}
    if (!h) {
      delete gr;
      return 0;
    }
    gr->handle = h;
    gr->sound1 = sound1;
    gr->sound2 = sound2;
  }
  // The group frees its sounds; the game never does.
  if (sound1 && !sound_owner(sound1)) sound_set_owner(sound1, h);
  if (sound2 && !sound_owner(sound2)) sound_set_owner(sound2, h);
  return h;
}
KIV_CATCH(0)

void KIVAPI KivButtonEntryEx(KivHandle group, KivHandle sprite, int hitMode) try {
  StateGuard g;
  Group* gr = get(group);
  if (!gr || !sprite) return;
  SpriteInfo info;
  if (!KivSpriteGetInfo(sprite, &info)) return;  // not a live sprite
  if (Entry* e = find(*gr, sprite)) {
    e->hit_mode = hitMode;
    return;
  }
  try {
    Entry e;
    e.sprite = sprite;
    e.hit_mode = hitMode;
    gr->entries.push_back(e);
  } catch (const std::bad_alloc&) {}
}
KIV_CATCH()

void KIVAPI KivButtonEntry(KivHandle group, KivHandle sprite) try { KivButtonEntryEx(group, sprite, 0); }
KIV_CATCH()

void KIVAPI KivButtonDelete(KivHandle group, KivHandle sprite) try {
  StateGuard g;
  Group* gr = get(group);
  if (!gr || !sprite) return;
  auto& v = gr->entries;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Entry& e) { return e.sprite == sprite; }), v.end());
  if (gr->focus == sprite) gr->focus = 0;
  if (gr->last_hover == sprite) gr->last_hover = 0;
}
KIV_CATCH()

void KIVAPI KivButtonRelease(KivHandle group) try {
  KivHandle s1 = 0, s2 = 0;
  {
    StateGuard g;
    Group* gr = get(group);
    if (!gr) return;
    s1 = gr->sound1;
    s2 = gr->sound2;
    delete groups().remove(group);
  }
  // Only sounds this group owns: one taken by another group stays.
  if (s1 && sound_owner(s1) == group) sound_free(s1);
  if (s2 && s2 != s1 && sound_owner(s2) == group) sound_free(s2);
}
KIV_CATCH()

KivHandle KIVAPI KivButtonGetReaction(KivHandle group, ButtonReaction* out) try {
  ButtonReaction r{};
  KivHandle clicked = 0;
  KivHandle play = 0;
  {
    StateGuard g;
    Group* gr = get(group);
    if (gr) {
      try {
        int mx = KivInputGetMouseX(), my = KivInputGetMouseY();
        uint32_t push = KivInputGetKeyPush();
        Under u = entry_under(mx, my);
        KivHandle hover = u.group == gr ? u.entry->sprite : 0;
        r.hover = hover;
        r.cancel = hover && (push & KIV_MOUSE_RIGHT) ? 1 : 0;
        clicked = hover && (push & KIV_MOUSE_LEFT) ? hover : 0;
        uint32_t frame = frame_number();
        if (hover && hover != gr->last_hover) play = gr->sound1;  // entering
        gr->last_hover = hover;
        if (clicked && !(gr->click_played && gr->click_frame == frame)) {
          play = gr->sound2;
          gr->click_played = true;
          gr->click_frame = frame;
        }
        gr->last_reported_hover = hover;
        gr->last_cancel = int(r.cancel);
        if (clicked) gr->last_clicked = clicked;
      } catch (const std::bad_alloc&) {
        r = ButtonReaction{};
        clicked = 0;
      }
    }
  }
  if (play) KivSoundPlay(play, 0);
  if (out) *out = r;
  return clicked;
}
KIV_CATCH(0)

void KIVAPI KivButtonSetReaction(KivHandle group, KivHandle sprite) try {
  StateGuard g;
  Group* gr = get(group);
  if (!gr) return;
  ++gr->set_reaction_calls;
  if (!find(*gr, sprite)) return;
  gr->focus = sprite;
  gr->focus_x = KivInputGetMouseX();
  gr->focus_y = KivInputGetMouseY();
}
KIV_CATCH()

void KIVAPI KivButtonCtrl(KivHandle group, KivHandle sprite, int enable) try {
  StateGuard g;
  Group* gr = get(group);
  Entry* e = gr ? find(*gr, sprite) : nullptr;
  if (!e) return;
  e->enabled = enable != 0;
  // Back to the base row now, before the game sets a row of its own.
  if (!e->enabled) show_row(*e, e->base_row);
}
KIV_CATCH()

void KIVAPI KivButtonSetPos(KivHandle group, KivHandle sprite, int row) try {
  StateGuard g;
  Group* gr = get(group);
  Entry* e = gr ? find(*gr, sprite) : nullptr;
  if (!e) return;
  e->base_row = row;
  show_row(*e, row);
}
KIV_CATCH()

}  // extern "C"
