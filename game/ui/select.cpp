// Module 6: the choice block, its wait for the player's decision, and the
// routines run on hovering, leaving and deciding.
#include "ui/select.h"

#include <string.h>

#include "kiv.h"
#include "save/save.h"
#include "services/services.h"
#include "stage/image.h"
#include "text/text_window.h"
#include "ui/buttons.h"
#include "ui/ui_save_format.h"
#include "util/log.h"
#include "vm/machine.h"
#include "vm/operand.h"

namespace {

constexpr uint32_t kSelectCommand = 0x60002;
constexpr uint32_t kEndSelectCommand = 0x60003;
constexpr int32_t kItemPriority = 0x1307;
constexpr uint32_t kItemTextBytes = 260;
constexpr uint32_t kKeyUp = 0x80, kKeyDown = 0x100;
constexpr uint32_t kDecideKeys = 0x800006;
constexpr uint32_t kDisabledText = 0x7FFFFFFF;
// The system buttons bound to the left button and to the up and down keys.
constexpr uint32_t kChoiceSystemButtons[] = {3, 17, 18};

uint32_t arg(CommandContext* c) { return value_stack_pop(c); }

uint32_t disabled_colour(uint32_t normal) { return (normal & 0xFFFFFFu) | 0x7F000000u; }

void system_buttons_enable(CommandContext* c, uint32_t on) {
    for (uint32_t n : kChoiceSystemButtons) c->system_buttons[n].enabled = on;
}

// The items' sprites released; a released handle is never used again.
void release_items(CommandContext* c) {
    SelectState& s = c->select;
    const KivHandle render = KivRenderGetActive();
    for (uint32_t i = 0; i < kSelectItemCount; ++i) {
        if (s.button[i]) KivSpriteRelease(render, s.button[i]);
        if (s.text[i]) KivSpriteRelease(render, s.text[i]);
        s.button[i] = s.text[i] = 0;
    }
}

void item_colours(SelectState& s, uint32_t i, uint32_t colour) {
    KivSpriteSetColor(s.button[i], colour);
    KivSpriteSetColor(s.text[i], colour);
}

int32_t item_priority(const CommandContext* c) {
    int64_t p = int64_t(c->layer_priority_base) + kItemPriority;
    return p < INT32_MIN ? INT32_MIN : p > INT32_MAX ? INT32_MAX : int32_t(p);
}

struct Item {
    uint32_t text, label;
    int32_t x, y;
    uint32_t flags, row;
};

void build_item(CommandContext* c, uint32_t slot, const char* button_name, const Item& item) {
    SelectState& s = c->select;
    const int32_t priority = item_priority(c);
    KivHandle button = sprite_load(button_name, 1280, 720, priority);
    s.row[slot] = item.row;
    s.flags[slot] = item.flags;
    char record[kItemTextBytes];
    get_text_record(record, &c->data, item.text, sizeof record);
    const char* text = record + 4;
    KivHandle label = KivSpriteCreateText(KivRenderGetActive(), text, priority, -1);
    s.button[slot] = button;
    s.text[slot] = label;
    if (item.flags & kSelectEnabled) {
        KivSpriteSetColor(button, s.normal_colour);
    } else {
        KivSpriteSetColor(button, disabled_colour(s.normal_colour));
        KivSpriteSetColor(label, kDisabledText);
    }
    KivSpriteRectSetPos(button, 0, int(item.row));
    KivSpriteSetPos(button, float(item.x), float(item.y), 0.0f);
    SpriteInfo bi = {}, ti = {};
    KivSpriteGetInfo(button, &bi);
    KivSpriteGetInfo(label, &ti);
    const int64_t tx = int64_t(item.x) + (int32_t(bi.cell_w) >> 1) - (int32_t(ti.cell_w) >> 1);
    const int64_t ty = int64_t(item.y) + (int32_t(bi.cell_h) >> 1) - (int32_t(ti.cell_h) >> 1);
    KivSpriteSetPos(label, float(tx), float(ty), 0.0f);
    KivSpriteViewCtrl(button, 1);
    KivSpriteViewCtrl(label, 1);
    log_trace("select[%d] %s, %d, %d", slot, text, item.x, item.y);
}

// A routine of the choice: its return is the pc of the moment.
void call_routine(CommandContext* c, uint32_t label) {
    if (label != 0) ui_routine_jump(c, label, kEntryPlain);
}

// A block that cannot be taken: nothing of it stays on screen.
int block_refused(CommandContext* c, const char* message) {
    release_items(c);
    c->select.count = 0;
    log_error(message, c->machine.pc);
    return 0;
}

// Runs the block from the pc to its end_select. The block is script data:
// only core instructions run, and nothing is read past the code.
int run_block(CommandContext* c) {
    static const char kMalformed[] = "[%d]select命令の形式に誤りがあります。";
    ScriptMachine* m = &c->machine;
    SelectState& s = c->select;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, s.image, 0);
    uint32_t built = 0, selects = 0;
    for (;;) {
        if (m->code == nullptr || !vm_word_fits(m, m->pc)) return block_refused(c, kMalformed);
        const uint32_t word = vm_load_u32(m->code + m->pc);
        const uint32_t op = word & 0xFFFF;
        if ((word >> 16) != kCoreClass || op == 0 || op > kCoreOpcodeCount) return block_refused(c, kMalformed);
        if (op != kOpCall) {
            vm_step(c);
            continue;
        }
        if (m->size - m->pc < kCallInstructionBytes) return block_refused(c, kMalformed);
        const uint32_t id = vm_load_u32(m->code + m->pc + 4);
        m->pc += kCallInstructionBytes;
        if (id == kEndSelectCommand) break;
        if (id != kSelectCommand) return block_refused(c, kMalformed);
        if (++selects > kSelectItemCount) return block_refused(c, "[%d]select命令が多すぎます。");
        Item item;
        item.text = arg(c);
        item.label = arg(c);
        item.x = int32_t(arg(c));
        item.y = int32_t(arg(c));
        item.flags = arg(c);
        item.row = arg(c);
        // An item that is not shown takes no slot: the next shown one takes its label's place.
        s.jump[built] = label_offset(c, item.label);
        if (item.flags & kSelectShown) {
            build_item(c, built, name, item);
            ++built;
        }
    }
    m->pc -= kCallInstructionBytes;  // on to end_select
    s.cursor = -1;
    s.count = int32_t(built);
    s.active = 1;
    s.state = 0;
    post_message(c, 2, 0);
    return 1;
}

void decide(CommandContext* c, uint32_t i) {
    SelectState& s = c->select;
    ScriptMachine* m = &c->machine;
    if (s.jump[i] == 0) log_error("[%d]select[%d] : jump label 0, the code starts over", m->pc, i);
    vm_jump(c, m->code_base + s.jump[i]);
    release_items(c);
    text_window_clear_advance(&c->text_window);
    if (get_skip_flags() == 0) input_guard_arm(c, kGuardClickMs);
    system_buttons_enable(c, 1);
    KivInputClear();
    store_prev_data(c);
    post_message(c, 2, 1);
}

// The mouse cursor to the centre of an item's button.
void cursor_to(const SelectState& s, int32_t i) {
    SpriteInfo info = {};
    if (!s.button[i] || !KivSpriteGetInfo(s.button[i], &info)) return;
    KivCursorSetPos(int(info.x) + (int32_t(info.cell_w) >> 1), int(info.y) + (int32_t(info.cell_h) >> 1));
}

int key_result(CommandContext* c, int32_t value, const char* trace) {
    set_result(c, uint32_t(value));
    log_trace(trace, value);
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// For other modules

void select_release(CommandContext* c) {
    release_items(c);
    memset(&c->select, 0, sizeof c->select);
}

void select_show(CommandContext* c, int show) {
    SelectState& s = c->select;
    s.active = show ? 1 : 0;
    for (int32_t i = 0; i < s.count && i < int32_t(kSelectItemCount); ++i) {
        if (!show) {
            item_colours(s, uint32_t(i), 0);
        } else if (s.flags[i] & kSelectEnabled) {
            KivSpriteSetColor(s.button[i], s.normal_colour);
            KivSpriteSetColor(s.text[i], 0xFFFFFFFFu);
        } else {
            KivSpriteSetColor(s.button[i], disabled_colour(s.normal_colour));
            KivSpriteSetColor(s.text[i], kDisabledText);
        }
    }
}

void select_save(CommandContext* c, SaveOut& out) {
    const SelectState& s = c->select;
    out.u32(s.image);
    const uint32_t colours[3] = {s.normal_colour, s.hover_colour, s.third_colour};
    out.put(colours, sizeof colours);
    out.u32(s.hover_label);
    out.u32(s.leave_label);
    out.u32(s.decide_label);
}

bool select_restore(CommandContext* c, SaveIn& in, bool apply) {
    const uint32_t names = c->data.file && c->data.file_size >= 16 ? (c->data.file_size - 16) / 32 : 0;
    const uifmt::Limits limits = {names, kStringRegisterCount, {c->machine.code_base, c->machine.size}};
    uifmt::SelectBlock b;
    if (!uifmt::read_select_block(in, limits, &b)) {
        if (!apply) log_error("save data error : select : %s", in.error());
        return false;
    }
    if (!apply) return true;
    SelectState& s = c->select;
    s.image = b.image;
    s.normal_colour = b.normal_colour;
    s.hover_colour = b.hover_colour;
    s.third_colour = b.third_colour;
    s.hover_label = b.hover_label;
    s.leave_label = b.leave_label;
    s.decide_label = b.decide_label;
    return true;
}

// ---------------------------------------------------------------------------
// Commands

int cmd_select_init(CommandContext* c) {
    uint32_t image = arg(c), normal = arg(c), hover = arg(c), third = arg(c);
    SelectState& s = c->select;
    s.image = image;
    s.normal_colour = normal | 0xFF000000u;
    s.hover_colour = hover | 0xFF000000u;
    s.third_colour = third | 0xFF000000u;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, image, 0);
    log_trace("select_init %s, %X, %X, %X", name, normal, hover, third);
    return 1;
}

int cmd_begin_select(CommandContext* c) {
    const uint32_t call_pc = c->machine.pc - kCallInstructionBytes;
    if (c->scene_skip) {
        // The argument stays on the stack: the snapshot holds it for the run again.
        scene_skip_end(c, call_pc, "cancel scene skip select\n");
        return 1;
    }
    save_point_at(c, call_pc);
    uint32_t visible = arg(c);
    text_window_set_visible(&c->text_window, int(visible));
    // A choice left undecided keeps no sprites behind.
    release_items(c);
    return run_block(c);
}

int cmd_select(CommandContext* c) {
    log_error("[%d]意味のないselect命令が呼び出されました。", c->machine.pc);
    return 0;
}

int cmd_end_select(CommandContext* c) {
    SelectState& s = c->select;
    ScriptMachine* m = &c->machine;
    const uint32_t keys = KivInputGetKeyPush();
    system_buttons_enable(c, 0);
    if (!c->scene_skip) m->pc -= kCallInstructionBytes;
    m->yield = 1;
    if (!s.active) return 1;
    const int32_t count = s.count < int32_t(kSelectItemCount) ? s.count : int32_t(kSelectItemCount);
    if (count <= 0) {
        log_error("[%d]意味のないend_select命令が呼び出されました。", m->pc);
        return 1;
    }
    if (keys & (kKeyUp | kKeyDown)) {
        // Disabled items are reached too.
        if (keys & kKeyUp) {
            s.cursor = s.cursor - 1 < 0 ? 0 : s.cursor - 1;
        } else {
            s.cursor = s.cursor + 1 >= count ? count - 1 : s.cursor + 1;
        }
        cursor_to(s, s.cursor);
        return 1;
    }
    const int mx = KivInputGetMouseX(), my = KivInputGetMouseY();
    uint32_t fresh = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!(s.flags[i] & kSelectEnabled)) continue;
        const int row = s.lock ? 0 : int(s.row[i]);
        if (KivSpriteHit(s.button[i], mx, my, 0)) {
            item_colours(s, uint32_t(i), s.hover_colour);
            KivSpriteRectSetPos(s.button[i], 0, row + 1);
            if (KivInputGetKeyPush() & kDecideKeys) {
                decide(c, uint32_t(i));
                fresh = uint32_t(i + 1) | kSelectDecided;
                break;
            }
            fresh = uint32_t(i + 1);  // the last one hit wins
        } else {
            item_colours(s, uint32_t(i), s.normal_colour);
            KivSpriteRectSetPos(s.button[i], 0, row);
        }
    }
    const uint32_t old = s.state & 0xFFFF;
    if (fresh != old) {
        // Each routine returns into the one pushed before it: leave runs first.
        if (fresh & kSelectDecided) {
            call_routine(c, s.decide_label);
        } else if (fresh != 0) {
            call_routine(c, s.hover_label);
        }
        if (old != 0) call_routine(c, s.leave_label);
    }
    s.state = (s.state << 16) | fresh;
    return 1;
}

int cmd_select_clear(CommandContext* c) {
    release_items(c);
    log_trace("select_clear");
    return 1;
}

int cmd_select_set_offset(CommandContext* c) {
    uint32_t item = arg(c), row = arg(c);
    if (item >= kSelectItemCount) {
        log_error("over : select_set_offset %d", int32_t(item));
        return 0;
    }
    c->select.row[item] = row * 3;
    log_trace("select_set_offset %d, %d", item, row);
    return 1;
}

int cmd_select_set_process(CommandContext* c) {
    uint32_t hover = arg(c), leave = arg(c), decide_label = arg(c);
    SelectState& s = c->select;
    s.hover_label = label_offset(c, hover);
    s.leave_label = label_offset(c, leave);
    s.decide_label = label_offset(c, decide_label);
    log_trace("select_set_process %d, %d, %d", hover, leave, decide_label);
    return 1;
}

int cmd_select_lock(CommandContext* c) {
    uint32_t flag = arg(c);
    c->select.lock = flag;
    log_trace("select_lock %d", flag);
    return 1;
}

int cmd_get_select_on_key(CommandContext* c) {
    return key_result(c, int32_t(c->select.state & 0xFF) - 1, "[%d]get_select_on_key");
}

int cmd_get_select_pull_key(CommandContext* c) {
    return key_result(c, int32_t((c->select.state >> 16) & 0xFF) - 1, "[%d]get_select_pull_key");
}

int cmd_get_select_push_key(CommandContext* c) {
    const uint32_t state = c->select.state;
    const int32_t decided = (state & kSelectDecided) ? int32_t(state & 0xFF) - 1 : -1;
    return key_result(c, decided, "[%d]get_select_push_key");
}

// ---------------------------------------------------------------------------
// Scene skip

void scene_skip_end(CommandContext* c, uint32_t resume_pc, const char* trace) {
    c->scene_skip = 0;
    KivEndUpdate(10);
    log_trace("%s", trace);
    // The restore puts the pc here too; set first, so that a snapshot that
    // cannot be taken or read back still leaves the machine going on here.
    c->machine.pc = resume_pc;
    save_point_at(c, resume_pc);
    save_state_restore(c);
}

int cmd_scene_skip(CommandContext* c) {
    uint32_t mode = arg(c);
    c->scene_skip_mode = mode;
    log_trace("scene_skip %d", mode);
    // One already runs: its loop goes on with the new mode, one level deep.
    if (c->scene_skip) return 1;
    c->scene_skip = 1;
    script_points_clear(c);
    // The rest of the scene runs now, inside this command. Whatever it does
    // to the machine (a snapshot restored at its end included) stands: the
    // run loop that called this reads everything again.
    vm_run(c);
    return 1;
}

int cmd_scene_skip_cancel(CommandContext* c) {
    if (c->scene_skip == 0) return 1;
    scene_skip_end(c, c->machine.pc, "cancel scene skip");
    return 1;
}
