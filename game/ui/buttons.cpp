// Module 8: script buttons, the per-frame reaction pass and the links the
// text window and the stage take.
#include "ui/buttons.h"

#include <string.h>

#include <utility>

#include "audio/sound.h"
#include "kiv.h"
#include "stage/graphic.h"
#include "stage/image.h"
#include "stage/sprite_queue.h"
#include "stage/stage_links.h"
#include "text/text_window.h"
#include "util/log.h"
#include "vm/machine.h"

namespace {

// Runs the script's buttons: commands fill groups of entries with images and routine offsets, and
// btn_update turns the engine's click and hover reports into jumps of the script machine. A jump
// first pushes the current pc, so the script goes on where it was once the routine returns.
// Commands pop their arguments from the value stack, check group and index, and then act on the
// engine at once or push the change onto the sprite queue. Group state such as the hovered entry,
// the lock and the last clicked index is shared between the commands and the pass, so whatever
// frees an image must also deal with the hover pointers. The text window and the stage reach the
// same groups through the link functions.
constexpr uint32_t kAll = 0xFFFFFFFFu;  // index -1: every entry
// Role slots hold entry indexes and 0 is a valid index, so an empty slot needs a value of its own.
constexpr int32_t kNoRole = -1;
constexpr int32_t kButtonPriority = 0x1302;
constexpr int kExpansionPriority = 0x1307;
constexpr uint32_t kSoundCategory = 5;
constexpr uint32_t kLeftButton = 0x800000;
constexpr uint32_t kGraphicStep = 0x86;

// Commands pop their arguments in separate initializers, which C++ runs from left to right. Moved
// into the argument list of a single call, the pops would have no fixed order. They also come
// before any check, so a refused command still leaves the stack balanced.
uint32_t arg(CommandContext* c) { return value_stack_pop(c); }

int result(CommandContext* c, uint32_t value) {
    set_result(c, value);
    return 1;
}

int refuse_index(uint32_t index) {
    log_error("btn count over error : %d", int32_t(index));
    return 0;
}

// The entry must belong to this very group, as the index is the distance from the start of its
// array.
int32_t index_of(const ButtonGroup& g, const ButtonEntry* e) { return int32_t(e - g.entries); }

KivHandle sprite_of(const ButtonEntry* e) { return e && e->image ? e->image->sprite : 0; }

// An empty entry reports sprite 0, so a search for 0 would match the first empty one; it is turned
// away beforehand. The scan runs from the highest index down.
ButtonEntry* find_sprite(ButtonGroup& g, KivHandle sprite) {
    if (sprite == 0) return nullptr;
    for (int32_t i = kButtonEntryCount - 1; i >= 0; --i)
        if (sprite_of(&g.entries[i]) == sprite) return &g.entries[i];
    return nullptr;
}

// Converting a float outside the int32 range is undefined in C++, so the ends are clamped and NaN
// gives 0. The first test is written with a negation so that NaN, which fails every comparison,
// lands there too. In range the fraction is dropped: -3.7 becomes -3.
int32_t truncated(float v) {
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    return v < 2147483648.0f ? int32_t(v) : INT32_MAX;
}

void jump_off_label(CommandContext* c, const ButtonEntry* e) {
    if (e->off_mouse == 0) return;
    log_trace("off btn[%d] ret / %d", e->off_mouse, c->machine.pc);
    ui_routine_jump(c, e->off_mouse, kEntryPlain);
}

// The mouse has left the hovered entry: its off-mouse routine, and no hover.
void leave_hovered(CommandContext* c, ButtonGroup& g) {
    // Neither the index nor the jump needs the entry's image, so cmd_btn_release may call this
    // after freeing it. g.hovered is left alone and keeps naming the entry last entered.
    ButtonEntry* e = g.hovered_entry;
    if (e == nullptr) return;
    g.left = index_of(g, e);
    jump_off_label(c, e);
    g.hovered_entry = nullptr;
    g.hovered_image = nullptr;
}

// The guards are armed only when no skip flag is set, so during a skip the pass does not hold up
// the input that follows.
bool no_skip() { return get_skip_flags() == 0; }

// An entry's image freed, the entry emptied.
void entry_release_now(ButtonEntry* e) {
    image_free(e->image);
    *e = ButtonEntry{};
}

void group_clear(ButtonGroup& g) {
    for (ButtonEntry& e : g.entries)
        if (e.image) entry_release_now(&e);
    // The entries' images go first, then the engine group, which takes its sounds with it. The
    // memset must come last because it wipes the handle, and it leaves the roles at 0, a real
    // entry, hence the loop after it.
    if (g.handle) KivButtonRelease(g.handle);
    memset(&g, 0, sizeof g);
    for (int32_t& r : g.roles) r = kNoRole;
}

// Group and index of a command, both checked; index -1 passes when allowed.
struct Target {
    ButtonGroup* group;
    uint32_t index;
};
bool target(CommandContext* c, uint32_t group, uint32_t index, bool all_allowed, Target* out) {
    out->group = button_group_checked(c, group);
    out->index = index;
    if (out->group == nullptr) return false;
    // Index -1 arrives as 0xFFFFFFFF and so fails the range test like any other large value; only
    // a caller that can treat it as every entry lets it through.
    if (index >= kButtonEntryCount && !(all_allowed && index == kAll)) {
        refuse_index(index);
        return false;
    }
    return true;
}

// The live entry a command names; null for a bad group or index (refused,
// *failed set) or an empty entry (nothing to do).
ButtonEntry* live(CommandContext* c, uint32_t group, uint32_t index, bool* failed) {
    Target t;
    *failed = !target(c, group, index, false, &t);
    if (*failed) return nullptr;
    ButtonEntry* e = &t.group->entries[index];
    return e->image ? e : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces

KivHandle button_sound_load(CommandContext* c, const char* name) {
    return sound_load(c, name, kSoundCategory, nullptr);
}

void input_guard_arm(CommandContext* c, uint32_t ms) {
    c->input_guard.start = KivtimeGetTime();
    c->input_guard.length = ms;
}

ButtonGroup* button_group_checked(CommandContext* c, uint32_t group) {
    if (group >= kButtonGroupCount) {
        log_error("btn group over error : %d", int32_t(group));
        return nullptr;
    }
    return &c->button_groups.group[group];
}

ButtonEntry* button_entry_live(CommandContext* c, uint32_t group, uint32_t index) {
    if (group >= kButtonGroupCount || index >= kButtonEntryCount) return nullptr;
    ButtonEntry* e = &c->button_groups.group[group].entries[index];
    return e->image ? e : nullptr;
}

// The return record is pushed before the jump because the jump replaces the pc. If the jump is
// refused, the record is popped and freed again, or the next return would use it up.
bool ui_routine_jump(CommandContext* c, uint32_t offset, uint32_t kind) {
    ScriptMachine* m = &c->machine;
    const uint32_t back = m->pc;
    if (!data_entry_push(c, kTagDataEntry, back, kind)) return false;
    // The sum is made in 64 bits: base 0xFFFFFF00 plus offset 0x200 gives 0x100000100 and is
    // refused, where 32 bits would wrap to 0x100 and might pass as a valid target.
    const uint64_t target = uint64_t(m->code_base) + offset;
    if (target > 0xFFFFFFFFu || !vm_jump(c, uint32_t(target))) {
        KivMemoryFree(KivListPop(c->call_list, kTagDataEntry));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The reaction pass

bool btn_update(CommandContext* c) {
    // The guard is tested once for the whole pass. A guard armed by one group below therefore does
    // not stop the later groups of the same pass, and each of them may push a jump of its own.
    if (c->input_guard.length != 0) return false;
    bool handled = false;
    const uint32_t now = KivtimeGetTime();
    for (uint32_t gi = 0; gi < kButtonGroupCount; ++gi) {
        ButtonGroup& g = c->button_groups.group[gi];
        if (!g.in_use) continue;
        if (g.locked) {
            // The unsigned difference stays right when the clock wraps: start 0xFFFFFFF0 and now
            // 0x10 give 32 ms. A duration of 0 never runs out and needs an unlock. The pass that
            // ends the lock still skips the group, which reacts again from the next one.
            if (g.lock_duration != 0 && now - g.lock_start >= g.lock_duration) g.locked = 0;
            continue;
        }
        ButtonReaction reaction = {};
        KivHandle clicked = KivButtonGetReaction(g.handle, &reaction);
        if (reaction.cancel) {
            handled = true;
            KivInputClear();
            continue;
        }
        if (clicked) {
            // A click on an entry without a routine takes the input all the same.
            handled = true;
            ButtonEntry* e = find_sprite(g, clicked);
            if (e == nullptr || e->click == 0) continue;
            const int32_t index = index_of(g, e);
            log_trace("click btn[%d][%d] [%d] ret / %d", gi, index, e->click, c->machine.pc);
            // The click jump comes before leave_hovered, whose off-mouse jump then pushes the
            // start of the click routine as its return. With pc 500, click at 2000 and off-mouse
            // at 3000, the machine runs 3000, returns to 2000 and from there to 500. Swapping the
            // two calls would reverse that order.
            ui_routine_jump(c, e->click, kEntryClick);
            g.clicked = index;
            if (no_skip()) input_guard_arm(c, kGuardClickMs);
            leave_hovered(c, g);
            continue;
        }
        const KivHandle under = reaction.hover;
        ButtonEntry* hovered = g.hovered_entry;
        if (under != 0) {
            if (hovered && sprite_of(hovered) == under) continue;
            if (hovered) {
                // Entering the next one waits for a later frame.
                leave_hovered(c, g);
                continue;
            }
            ButtonEntry* e = find_sprite(g, under);
            // An entry without an on-mouse routine never becomes the hovered one, so the mouse
            // leaving it does not run its off-mouse routine either.
            if (e == nullptr || e->on_mouse == 0) continue;
            const int32_t index = index_of(g, e);
            log_trace("on btn[%d][%d] [%d] ret / %d", gi, index, e->on_mouse, c->machine.pc);
            ui_routine_jump(c, e->on_mouse, kEntryPlain);
            g.hovered = index;
            g.hovered_entry = e;
            g.hovered_image = e->image;
            // The jump has only moved the pc and the routine has not run yet, so this records the
            // sprite as it looked before the hover. btn_save relies on that.
            KivSpriteGetInfo(under, &g.hover_info);
            if (no_skip()) input_guard_arm(c, kGuardHoverMs);
        } else if (hovered && sprite_of(hovered) != 0) {
            leave_hovered(c, g);
            if (no_skip()) input_guard_arm(c, kGuardHoverMs);
        }
    }
    if (handled) text_window_clear_advance(&c->text_window);
    return handled;
}

// ---------------------------------------------------------------------------
// Release

void btn_uninit_all(CommandContext* c) {
    // Every group, in use or not: an entry set in a group without btn_init
    // would otherwise keep its picture for good.
    for (ButtonGroup& g : c->button_groups.group) group_clear(g);
}

void buttons_reset(CommandContext* c) {
    btn_uninit_all(c);
    // Only the endless guard of a wait is dropped; one of 50 or 100 ms armed by a click or hover
    // stays.
    if (c->input_guard.length == kGuardWaiting) c->input_guard.length = 0;
}

// ---------------------------------------------------------------------------
// The text window's and the stage's links

void btn_group_view(CommandContext* c, uint32_t group, int32_t index, int show) {
    if (group >= kButtonGroupCount) return;
    ButtonGroup& g = c->button_groups.group[group];
    for (uint32_t i = 0; i < kButtonEntryCount; ++i)
        if ((index < 0 || uint32_t(index) == i) && g.entries[i].image)
            KivSpriteViewCtrl(g.entries[i].image->sprite, show ? 1 : 0);
}

void btn_entry_ctrl(CommandContext* c, uint32_t group, uint32_t index, int enable, int row) {
    ButtonEntry* e = button_entry_live(c, group, index);
    if (e == nullptr) return;
    KivHandle handle = c->button_groups.group[group].handle;
    KivButtonCtrl(handle, e->image->sprite, enable);
    KivButtonSetPos(handle, e->image->sprite, row);
}

void button_link_group_view(CommandContext* c, uint32_t group, int show) { btn_group_view(c, group, -1, show); }

void button_link_group_unlock(CommandContext* c, uint32_t group) {
    if (group < kButtonGroupCount) c->button_groups.group[group].locked = 0;
}

namespace {
// The entry a role slot names, when it holds an image.
ButtonEntry* role_entry(CommandContext* c, uint32_t group, uint32_t role, uint32_t* index) {
    // The callers pass fixed slot numbers, so role itself is not checked. A slot can outlive its
    // picture, because releasing an entry leaves the roles alone; the entry is therefore looked up
    // afresh at each use.
    if (group >= kButtonGroupCount) return nullptr;
    int32_t slot = c->button_groups.group[group].roles[role];
    if (slot < 0) return nullptr;
    *index = uint32_t(slot);
    return button_entry_live(c, group, *index);
}
}  // namespace

// Bit 0 of shown decides whether the entry in slot 3 is visible, bit 1 whether the one in slot 2
// is enabled. With shown = 2 and a name, slot 3 is hidden and slot 2 enabled on row 0; with shown
// = 1, slot 3 is visible and slot 2 disabled on row 3. Without a name both are hidden.
void button_link_text_refresh(CommandContext* c, uint32_t group, int has_name, uint32_t shown) {
    uint32_t index = 0;
    if (role_entry(c, group, 3, &index)) btn_group_view(c, group, int32_t(index), has_name ? int(shown & 1) : 0);
    if (role_entry(c, group, 2, &index)) {
        if (has_name) {
            const int enable = int((shown >> 1) & 1);
            btn_entry_ctrl(c, group, index, enable, enable ? 0 : 3);
        } else {
            btn_group_view(c, group, int32_t(index), 0);
        }
    }
}

void button_link_voice_refresh(CommandContext* c, uint32_t group, int voice_given) {
    uint32_t index = 0;
    ButtonEntry* e = role_entry(c, group, 2, &index);
    if (e == nullptr) return;
    KivButtonCtrl(c->button_groups.group[group].handle, e->image->sprite, voice_given ? 1 : 0);
    KivSpriteRectSetPos(e->image->sprite, 0, voice_given ? 0 : 3);
}

// The outputs are written only on success. Both stay owned by the entry and are good only until it
// is released or set again.
bool button_link_entry(CommandContext* c, uint32_t group, uint32_t entry, KivHandle* sprite, ImageObject** image) {
    ButtonEntry* e = button_entry_live(c, group, entry);
    if (e == nullptr) return false;
    *sprite = e->image->sprite;
    *image = e->image;
    return true;
}

KivHandle button_link_group(CommandContext* c, uint32_t group) {
    return group < kButtonGroupCount ? c->button_groups.group[group].handle : 0;
}

// ---------------------------------------------------------------------------
// Commands

int cmd_btn_init(CommandContext* c) {
    uint32_t group = arg(c), sound1 = arg(c), sound2 = arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    // A second init keeps the group as it is and counts as success, so the script goes on;
    // btn_uninit must come first to change the sounds.
    if (g->in_use) {
        log_error("btn_init[%d] : 既に初期化されています。", group);
        return 1;
    }
    const uint32_t values[2] = {sound1, sound2};
    KivHandle sounds[2] = {};
    for (int i = 0; i < 2; ++i) {
        // A value left by an earlier group would come back at the next load.
        g->sound[i] = 0;
        if (values[i] == kValueNone) continue;
        char name[kFileNameBytes];
        resolve_file_value(name, &c->data, values[i], 0);
        g->sound[i] = values[i];
        sounds[i] = button_sound_load(c, name);
    }
    g->handle = KivButtonCreateEx(sounds[0], sounds[1], 0);
    if (g->handle == 0) {
        // Nobody owns the sounds then.
        KivSoundRelease(sounds[0]);
        KivSoundRelease(sounds[1]);
        log_error("btn_init[%d] : button group create error", group);
        return 0;
    }
    g->in_use = 1;
    g->locked = 0;
    for (int32_t& r : g->roles) r = kNoRole;
    log_trace("btn_init %d, %d, %d", group, sound1, sound2);
    return 1;
}

int cmd_btn_uninit(CommandContext* c) {
    uint32_t group = arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    if (!g->in_use) return 1;
    for (ButtonEntry& e : g->entries) {
        image_free_notify(e.image);
        e = ButtonEntry{};
    }
    KivButtonRelease(g->handle);
    // The images are gone, so the hover pointers are dropped directly. Unlike cmd_btn_release,
    // this does not run the off-mouse routine of a hovered entry.
    g->hovered_entry = nullptr;
    g->hovered_image = nullptr;
    g->handle = 0;
    g->in_use = 0;
    log_trace("btn_uninit  %d", group);
    return 1;
}

int cmd_btn_set(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), file = arg(c);
    uint32_t click = arg(c), on = arg(c), off = arg(c), hit = arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    if (index >= kButtonEntryCount) return refuse_index(index);
    ButtonEntry* e = &g->entries[index];
    if (e->image) {
        // The old sprite is taken out of the engine group while it still exists, and its image
        // freed before a new one is allocated for the same place. If the new picture then fails to
        // load, the entry ends up empty and the old one does not return.
        KivButtonDelete(g->handle, e->image->sprite);
        image_free_notify(e->image);
        e->image = nullptr;
    }
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 0);
    // A lower index gets a higher priority: with base 0, index 0 has 4866 and index 127 has 4739.
    // A graphic shift of 1 adds 134, more than that whole spread, so a shifted entry lands above
    // all unshifted ones of its group. The sum is kept in 64 bits and clamped before it is
    // narrowed.
    int64_t priority = int64_t(c->layer_priority_base) + kButtonPriority - int64_t(index);
    GraphicRecord record;
    char loaded[kFileNameBytes];
    // Two names are kept: loaded may be replaced by the graphic's own file, while name stays as
    // the script gave it. The latter goes into image->name, so that a restore can find the graphic
    // record again.
    memcpy(loaded, name, sizeof loaded);
    if (graphic_find(name, &record)) {
        priority += int64_t(record.priority_shift) * kGraphicStep;
        char field[kGraphicNameBytes + 1];
        graphic_field(field, record.file);
        memcpy(loaded, field, sizeof loaded);
    }
    if (priority < INT32_MIN) priority = INT32_MIN;
    if (priority > INT32_MAX) priority = INT32_MAX;
    // Each entry has its own place among the images: group 2, index 5 gives 2 * 128 + 5 = 261.
    // rebuild_entry uses the same formula.
    ImageObject* image = image_alloc(kImageGroup, group * kButtonEntryCount + index);
    image->sprite = sprite_load(loaded, 1280, 720, int(priority));
    if (image->sprite == 0) {
        image_free(image);
        *e = ButtonEntry{};
        return 0;
    }
    KivButtonEntryEx(g->handle, image->sprite, int(hit));
    SpriteInfo info = {};
    KivSpriteGetInfo(image->sprite, &info);
    image->file = file;
    if (file & kStringRegisterTag) memcpy(image->name, name, sizeof image->name - 1);
    image->pos.x = truncated(info.x);
    image->pos.y = truncated(info.y);
    image->pos_offset.x = record.x;
    image->pos_offset.y = record.y;
    image->rot = {truncated(info.rot_x), truncated(info.rot_y), truncated(info.rot_z)};
    // The record gives the scale in percent, so 150 becomes 1.5; without the flag the sprite's own
    // scale is kept.
    image->scale = (record.flags & kGraphicScale) ? float(record.scale) / 100.0f : info.scale;
    image->color = (record.flags & kGraphicColor) ? record.color : info.color;
    graphic_apply(image, &record, kGraphicAll);
    e->image = image;
    e->click = label_offset(c, click);
    e->on_mouse = label_offset(c, on);
    e->off_mouse = label_offset(c, off);
    image_apply(image);
    sprite_queue_push(kQueueButtonShow, group, index);
    log_trace("btn_set  %d, %d, %s, %d, %d, %d, %d", group, index, name, click, on, off, hit);
    return 1;
}

int cmd_btn_hide(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c);
    bool failed;
    // An empty entry counts as success with nothing to do; only a bad group or index makes the
    // command fail. The other commands built on live() follow the same rule.
    if (!live(c, group, index, &failed)) return failed ? 0 : 1;
    sprite_queue_push(kQueueButtonHide, group, index, 0);
    log_trace("btn_hide  %d, %d", group, index);
    return 1;
}

int cmd_btn_show(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c);
    bool failed;
    if (!live(c, group, index, &failed)) return failed ? 0 : 1;
    sprite_queue_push(kQueueButtonView, group, index, 1);
    log_trace("btn_show  %d, %d", group, index);
    return 1;
}

int cmd_btn_set_pos(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), x = arg(c), y = arg(c);
    bool failed;
    ButtonEntry* e = live(c, group, index, &failed);
    if (e == nullptr) return failed ? 0 : 1;
    // Only the base position changes. The offset moved by the slider commands is a separate field
    // and still adds to it.
    e->image->pos.x = int32_t(x);
    e->image->pos.y = int32_t(y);
    log_trace("btn_set_pos  %d, %d, %d, %d", group, index, x, y);
    return 1;
}

int cmd_btn_set_rect(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), w = arg(c), h = arg(c), x = arg(c), y = arg(c);
    bool failed;
    ButtonEntry* e = live(c, group, index, &failed);
    if (e == nullptr) return failed ? 0 : 1;
    const int32_t rect[4] = {0, 0, int32_t(w), int32_t(h)};
    KivSpriteSetRect(e->image->sprite, rect);
    KivSpriteSetOffsetRect(e->image->sprite, int(x), int(y));
    log_trace("btn_set_rect %d, %d, %d, %d, %d, %d", group, index, w, h, x, y);
    return 1;
}

int cmd_btn_release(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c);
    Target t;
    if (!target(c, group, index, true, &t)) return 0;
    ButtonGroup& g = *t.group;
    for (uint32_t i = 0; i < kButtonEntryCount; ++i) {
        if (index != kAll && index != i) continue;
        ButtonEntry* e = &g.entries[i];
        if (e->image == nullptr) continue;
        KivButtonDelete(g.handle, e->image->sprite);
        image_free_notify(e->image);
        // The hover pointers must not outlive the image. An off-mouse routine, if the entry has
        // one, is entered as though the mouse had left.
        if (g.hovered_entry == e) leave_hovered(c, g);
        e->image = nullptr;
        e->on_mouse = 0;
    }
    log_trace("btn_release  %d, %d", group, index);
    return 1;
}

int cmd_btn_slider_drag(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), max = arg(c), axis = arg(c), snap = arg(c);
    bool failed;
    ButtonEntry* e = live(c, group, index, &failed);
    // The script expects a value from this command, so an empty entry still gives it 0.
    if (e == nullptr) return failed ? 0 : result(c, 0);
    if (axis > 1) return 1;
    ImageObject* image = e->image;
    SpriteInfo info = {};
    KivSpriteGetInfo(image->sprite, &info);
    const int mouse = axis == 0 ? KivInputGetMouseX() : KivInputGetMouseY();
    int32_t& stored = axis == 0 ? image->pos_offset.x : image->pos_offset.y;
    // A mouse coordinate of -1 moves nothing and gives back the offset already stored.
    if (mouse == -1) return result(c, uint32_t(stored));
    const int64_t cell = axis == 0 ? info.cell_w : info.cell_h;
    const int64_t base = axis == 0 ? image->pos.x : image->pos.y;
    // Half the cell is taken off so that the knob's middle follows the mouse: mouse 430, cell 40
    // and position 200 give 430 - 20 - 200 = 210, which a max of 200 cuts to 200. The lower limit
    // is applied last, so a negative max ends at 0.
    int64_t v = int64_t(mouse) - (cell >> 1) - base;
    const int32_t top = int32_t(max);
    if (v > top) v = top;
    if (v < 0) v = 0;
    int32_t kept = int32_t(v);
    if (axis == 1 && snap != 0) {
        // The knob rests on whole steps; the value given back is the mouse's.
        const int32_t span = top > 100 ? top : 100;
        const int32_t step = span / 100;
        // With max 250 the step is 250 / 100 = 2, so 131 is stored as 130 while the script gets
        // 131. The far end is exempt, since it need not be a multiple: 350 with step 3 would fall
        // back to 348 and never reach the end.
        if (kept != span && step > 1) kept -= kept % step;
    }
    stored = kept;
    return result(c, uint32_t(int32_t(v)));
}

int cmd_btn_slider_set(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), max = arg(c), axis = arg(c), percent = arg(c);
    bool failed;
    ButtonEntry* e = live(c, group, index, &failed);
    if (e == nullptr) return failed ? 0 : 1;
    // The product is made in 64 bits and the division drops the fraction: 33 percent of 250 is
    // 8250 / 100 = 82. Percent is not limited to 0..100 here.
    const int64_t offset = int64_t(int32_t(percent)) * int32_t(max) / 100;
    (axis == 0 ? e->image->pos_offset.x : e->image->pos_offset.y) = int32_t(offset);
    return 1;
}

int cmd_btn_key_release_reset(CommandContext* c) {
    uint32_t group = arg(c);
    // The second argument is not used but has to be popped, or the next command would take it for
    // its own.
    arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    // Set at once when the left button is up or has just been let go. If it is held, the flag
    // starts at 0 and cmd_btn_wait_key_release waits for the release.
    g->key_release = (!(KivInputGetKeyOn() & kLeftButton) || (KivInputGetKeyPull() & kLeftButton)) ? 1 : 0;
    return 1;
}

int cmd_btn_wait_key_release(CommandContext* c) {
    uint32_t group = arg(c);
    arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    if ((KivInputGetKeyPull() & kLeftButton) || g->key_release) {
        // The flag stays set, so later calls also answer -1 at once until
        // cmd_btn_key_release_reset clears it.
        g->key_release = 1;
        return result(c, 0xFFFFFFFFu);
    }
    // The script repeats the call itself.
    c->machine.yield = 1;
    return result(c, 0);
}

int cmd_btn_set_toggle(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), state = arg(c);
    bool failed;
    if (!live(c, group, index, &failed)) return failed ? 0 : 1;
    sprite_queue_push(kQueueButtonToggle, group, index, state);
    log_trace("btn_set_toggle  %d, %d, %d", group, index, state);
    return 1;
}

int cmd_btn_get_pos(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), xslot = arg(c), yslot = arg(c);
    bool failed;
    ButtonEntry* e = live(c, group, index, &failed);
    if (e == nullptr) return failed ? 0 : 1;
    const ImageObject* m = e->image;
    // Added as unsigned because signed overflow is undefined, while unsigned sums wrap and
    // negative parts still come out right: 100 + 20 + 5 + (-5) gives 120.
    const uint32_t x =
        uint32_t(m->pos.x) + uint32_t(m->pos_offset.x) + uint32_t(m->action_pos.x) + uint32_t(m->frame_action_pos.x);
    const uint32_t y =
        uint32_t(m->pos.y) + uint32_t(m->pos_offset.y) + uint32_t(m->action_pos.y) + uint32_t(m->frame_action_pos.y);
    bool ok = true;
    // Slot -1 means the script does not want that value. A bad slot fails the command but does not
    // stop the other value from being stored, and if both slots are the same, y is what remains.
    for (const auto& [slot, value] : {std::pair<uint32_t, uint32_t>{xslot, x}, {yslot, y}}) {
        if (slot == kAll) continue;
        if (slot >= kTempMemoryWords) {
            log_error("btn_get_pos : TempMemory slot over %d", int32_t(slot));
            ok = false;
            continue;
        }
        c->memory.temp_memory[slot] = value;
    }
    return ok ? 1 : 0;
}

int cmd_btn_enable(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), enable = arg(c);
    Target t;
    if (!target(c, group, index, true, &t)) return 0;
    for (uint32_t i = 0; i < kButtonEntryCount; ++i) {
        if (index != kAll && index != i) continue;
        // This goes to the engine at once and not through the sprite queue. Nothing is noted in
        // the entry, so the state belongs to the registered sprite and not to the index.
        if (KivHandle sprite = sprite_of(&t.group->entries[i])) KivButtonCtrl(t.group->handle, sprite, int(enable));
    }
    log_trace("btn_enable  %d, %d, %d", group, index, enable);
    return 1;
}

int cmd_btn_set_alpha(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), alpha = arg(c);
    log_trace("btn_set_alpha  %d, %d, %d", group, index, alpha);
    bool failed;
    ButtonEntry* e = live(c, group, index, &failed);
    if (e == nullptr) return failed ? 0 : 1;
    // The shift binds tighter than the or, so the low 8 bits of alpha replace the top byte:
    // 0x00FF8040 with alpha 0x80 becomes 0x80FF8040. Higher bits fall out, so 256 acts as 0. The
    // alpha offset is cleared so that it does not add to the new value.
    e->image->color = (e->image->color & 0xFFFFFFu) | alpha << 24;
    e->image->color_offset.a = 0;
    return 1;
}

int cmd_btn_get_push(CommandContext* c) {
    uint32_t group = arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    log_trace("[%d] btn_get_push %d", g->clicked, group);
    // Reading does not clear the index, so the script gets the same answer until another entry
    // with a click routine is clicked.
    return result(c, uint32_t(g->clicked));
}

int cmd_btn_expansion(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), role = arg(c);
    Target t;
    if (!target(c, group, index, false, &t)) return 0;
    // Role numbers and slots differ in order: role 2 goes to slot 2 and role 3 to slot 1. The link
    // functions use slots, so their 2 and 3 are roles 2 and 4 here.
    static const int32_t kSlotOfRole[5] = {-1, 0, 2, 1, 3};
    if (role < 1 || role > 4) {
        log_error("error : btn_expansion");
        return 0;
    }
    t.group->roles[kSlotOfRole[role]] = int32_t(index);
    if (role == 4) {
        // Only the picture present now is raised. A later btn_set works out the ordinary priority
        // again, so the role has to be given after the picture.
        if (KivHandle sprite = sprite_of(&t.group->entries[index])) KivSpriteChangePriority(sprite, kExpansionPriority);
    }
    log_trace("btn_expansion %d, %d, %d", group, index, role);
    return 1;
}

int cmd_btn_lock(CommandContext* c) {
    uint32_t group = arg(c), time = arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    // The hover state is kept: btn_update passes over a locked group, so an off-mouse routine due
    // in the meantime waits until the lock ends.
    g->locked = 1;
    g->lock_duration = time;
    g->lock_start = time ? KivtimeGetTime() : 0;
    log_trace("btn_lock %d, %d", group, time);
    return 1;
}

int cmd_btn_unlock(CommandContext* c) {
    uint32_t group = arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    g->locked = g->lock_duration = g->lock_start = 0;
    log_trace("btn_unlock %d", group);
    return 1;
}

int cmd_btn_set_anim(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c), file = arg(c), deferred = arg(c);
    bool failed;
    ButtonEntry* e = live(c, group, index, &failed);
    if (e == nullptr) return failed ? 0 : 1;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 0);
    ImageObject* image = e->image;
    if (image->anime) {
        if (kStageLinks.anime_release) kStageLinks.anime_release(image->anime);
        // Cleared before the attach because the handle is then the only sign of whether a new
        // animation was made; an old value would be started as if it were the new one.
        image->anime = 0;
    }
    if (kStageLinks.anime_attach) kStageLinks.anime_attach(image, name);
    if (image->anime) {
        if (deferred) {
            sprite_queue_push(kQueueAnimeStart, image->anime);
        } else if (kStageLinks.anime_start_deferred) {
            kStageLinks.anime_start_deferred(image->anime);
        }
    }
    log_trace("btn_set_anim %d, %d, %s, %d", group, index, name, deferred);
    return 1;
}

int cmd_btn_set_hit(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c);
    bool failed;
    ButtonEntry* e = live(c, group, index, &failed);
    if (e == nullptr) return failed ? 0 : 1;
    KivButtonSetReaction(c->button_groups.group[group].handle, e->image->sprite);
    log_trace("btn_set_hit %d, %d", group, index);
    return 1;
}

int cmd_btn_get_onmouse(CommandContext* c) {
    uint32_t group = arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    log_trace("[%d] btn_get_onmouse %d", g->hovered, group);
    // This is the entry last entered, and it stays after the mouse has left; it does not tell
    // whether one is hovered now.
    return result(c, uint32_t(g->hovered));
}

int cmd_btn_anim_clear(CommandContext* c) {
    uint32_t group = arg(c), index = arg(c);
    bool failed;
    ButtonEntry* e = live(c, group, index, &failed);
    if (e == nullptr) return failed ? 0 : 1;
    if (e->image->anime) {
        if (kStageLinks.anime_release) kStageLinks.anime_release(e->image->anime);
        e->image->anime = 0;
    }
    log_trace("btn_anim_clear %d, %d", group, index);
    return 1;
}

int cmd_btn_get_offmouse(CommandContext* c) {
    uint32_t group = arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    log_trace("[%d] btn_get_offmouse %d", g->left, group);
    // Besides the mouse moving away, a click, btn_release on the hovered entry and
    // btn_onmouse_clear also update this index.
    return result(c, uint32_t(g->left));
}

int cmd_btn_onmouse_clear(CommandContext* c) {
    uint32_t group = arg(c);
    ButtonGroup* g = button_group_checked(c, group);
    if (g == nullptr) return 0;
    // This enters the off-mouse routine, if there is one, just as a real leave does. If the mouse
    // is still on the entry, a later pass sees it as newly entered and runs its on-mouse routine
    // again.
    leave_hovered(c, *g);
    log_trace("btn_onmouse_clear %d", group);
    return 1;
}
