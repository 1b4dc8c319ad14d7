// Module 17: the action slots, their runner and commands, the push buffer,
// the clear marks the text window resolves, and the actions' save block.
#include "stage/actions.h"

#include <windows.h>

#include <string.h>

#include "kiv.h"
#include "stage/action_elements.h"
#include "stage/action_format.h"
#include "stage/image.h"
#include "util/log.h"
#include "vm/machine.h"

namespace {

constexpr uint32_t kEndless = 0xFFFFFFFFu;

ActionState& actions(CommandContext* c) { return c->actions; }
ActionSlot& active_slot(CommandContext* c) { return actions(c).slot[actions(c).active % kActionSlotCount]; }

bool effects_on() { return KivEffectEnableIs() != 0; }
bool scene_skipping() { return (get_skip_flags() & kSkipSceneBit) != 0; }

uint32_t kind_of(const ActionSection& s) { return s.word[kActionWordKind] % kActionKindCount; }
const ElementKind& element(const ActionSection& s) { return kElementKinds[kind_of(s)]; }

int32_t line_count(const ActionLine& line) {
    return line.count < 0 ? 0 : line.count > int32_t(kActionSectionCount) ? int32_t(kActionSectionCount) : line.count;
}

void end_running(ActionLine& line, const ActionSection& s) {
    if (line.runtime == 0) return;
    if (element(s).end) element(s).end(line.runtime);
    else element_discard(line.runtime);
    line.runtime = 0;
}

// Every section not yet ended gets its final values, the images take their
// committed action values into the base, and the slot is empty again.
void finish(ActionSlot& s) {
    log_trace("action_uninit");
    for (uint32_t l = 0; l < kActionLineCount; ++l) {
        ActionLine& line = s.line[l];
        ActionLineState& st = s.state[l];
        const uint32_t count = uint32_t(line_count(line));
        if (st.section >= count) continue;
        if (st.started) end_running(line, line.section[st.section++]);
        for (uint32_t i = st.section; i < count; ++i)
            if (element(line.section[i]).skip) element(line.section[i]).skip(line.section[i]);
    }
    image_commit_all();
    if (s.mode == kActionSync) script_point_pop();
    memset(&s, 0, sizeof(s));
}

// Frees what a slot holds without applying any of it.
void discard(ActionSlot& s) {
    for (ActionLine& line : s.line)
        if (line.runtime) element_discard(line.runtime);
    memset(&s, 0, sizeof(s));
}

void start(ActionSlot& s) {
    s.running = 1;
    uint32_t last = 0;
    for (uint32_t i = 0; i < kActionLineCount; ++i)
        if (int32_t(last) < s.line[i].count) last = i;
    s.last_line = last;
    s.start = KivtimeGetTime();
}

void begin_section(ActionLine& line, ActionLineState& st) {
    const ActionSection copy = line.section[st.section];
    if (element(copy).create) line.runtime = element(copy).create(copy);
    st.end_time += copy.word[kActionWordDuration];
    st.started = 1;
}

// One frame of a running slot. End times add up the sections' durations,
// so a late frame does not stretch a line; a line ends at most one section
// a frame.
void step(ActionSlot& s, uint32_t now) {
    s.cycle_done = 0;
    const uint32_t t = now - s.start;
    if (s.mode == kActionSync && (get_skip_flags() != 0 || t >= s.duration)) {
        finish(s);
        return;
    }
    // A run that ends in this frame still ends and begins its sections, but
    // shows no partial values: the finish adds the whole of each on top.
    const bool ending = s.mode == kActionRun && t >= s.duration;
    bool lines_done = true;
    for (uint32_t l = 0; l < kActionLineCount; ++l) {
        ActionLine& line = s.line[l];
        ActionLineState& st = s.state[l];
        const uint32_t count = uint32_t(line_count(line));
        if (count == 0 || st.section >= count) continue;
        if (st.started) {
            const ActionSection& running = line.section[st.section];
            if (int32_t(st.end_time - t) > 0) {
                if (!ending && line.runtime && element(running).update) element(running).update(line.runtime);
                lines_done = false;
                continue;
            }
            end_running(line, running);
            st.started = 0;
            if (++st.section >= count) continue;
        }
        begin_section(line, st);
        lines_done = false;
    }
    if (ending) {
        finish(s);
    } else if (s.mode == kActionLoop && lines_done) {
        // The last cycle finishes with its lines still at their ends: zeroed
        // first, the finish would apply every section once more.
        const bool endless = s.duration == kEndless;
        if (!endless && --s.duration == 0) {
            finish(s);
            return;
        }
        s.start = now;
        memset(s.state, 0, sizeof(s.state));
        s.cycle_done = endless;
    }
}

// A slot argument: -1 is the active slot; anything outside 0..7 is logged
// with the command's message.
ActionSlot* slot_arg(CommandContext* c, int32_t slot, const char* refusal) {
    if (slot == -1) return &active_slot(c);
    if (slot < 0 || slot >= int32_t(kActionSlotCount)) {
        log_error(refusal, (int)slot);
        return nullptr;
    }
    return &actions(c).slot[slot];
}

void clear_slot(ActionSlot& s) {
    if (s.running) finish(s);
    memset(&s, 0, sizeof(s));
}

// Starts in run mode; with effects off or in a scene skip the final values
// show at once.
void run_slot(ActionSlot& s, uint32_t duration) {
    s.duration = duration;
    s.mode = kActionRun;
    start(s);
    if (!effects_on() || scene_skipping()) finish(s);
}

// Starts in synchronous mode: the script waits at the next instruction
// until the slot ends.
void sync_run_slot(ActionSlot& s, uint32_t duration) {
    s.duration = duration;
    s.mode = kActionSync;
    start(s);
    script_point_push();
    if (!effects_on() || get_skip_flags() != 0) finish(s);
}

void loop_run_slot(ActionSlot& s, uint32_t count) {
    s.duration = count;
    s.mode = kActionLoop;
    start(s);
}

// ---------------------------------------------------------------------------
// Add commands

struct AddCommand {
    uint32_t kind;
    uint8_t params;  // arguments between the line and the duration
    bool image;      // word 0 is a script image number
    bool circle;     // the easing mode follows the duration
};

// Every argument is taken first, so that a refused add leaves nothing
// behind on the value stack.
int add_section(CommandContext* c, const AddCommand& add) {
    const uint32_t line_no = value_stack_pop(c);
    uint32_t args[9] = {};
    for (uint32_t i = 0; i < add.params; ++i) args[i] = value_stack_pop(c);
    const uint32_t duration = value_stack_pop(c);
    const uint32_t ease = add.circle ? value_stack_pop(c) : 0;
    if (line_no >= kActionLineCount) {
        log_error("action line over [%d]", (int)line_no);
        return 1;
    }
    ActionLine& line = active_slot(c).line[line_no];
    if (line.count >= int32_t(kActionSectionCount)) {
        log_error("action section over [%d]", (int)line_no);
        return 1;
    }
    ActionSection& s = line.section[line.count < 0 ? 0 : line.count];
    memset(&s, 0, sizeof(s));
    memcpy(s.word, args, add.params * sizeof(uint32_t));
    s.word[kActionWordDuration] = duration ? duration : 1;
    if (add.circle) {
        s.word[9] = ease;
        s.word[10] = add.kind == kActCircleMove ? 1 : 0;
    }
    s.word[kActionWordKind] = add.kind;
    if (add.image) s.word[kActionWordTarget] = uint32_t(image_slot_from_number(s.word[kActionWordTarget]));
    line.count = (line.count < 0 ? 0 : line.count) + 1;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame, the text window, the reset

void action_update_all(CommandContext* c) {
    const uint32_t now = KivtimeGetTime();
    for (ActionSlot& s : actions(c).slot)
        if (s.running) step(s, now);
}

void action_finish_all(CommandContext* c) {
    ActionState& a = actions(c);
    for (uint32_t i = 0; i < kActionSlotCount; ++i) {
        if (!a.clear_mark[i]) continue;
        clear_slot(a.slot[i]);
        a.clear_mark[i] = 0;
    }
}

void action_uninit_all(CommandContext* c) {
    ActionState& a = actions(c);
    if (a.push_buffer) {
        discard(*a.push_buffer);
        KivMemoryFree(a.push_buffer);
        a.push_buffer = nullptr;
    }
    for (ActionSlot& s : a.slot) finish(s);
    memset(&a, 0, sizeof(a));
}

bool action_sync_running(CommandContext* c) {
    for (const ActionSlot& s : actions(c).slot)
        if (s.running && s.mode == kActionSync) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Control commands

int cmd_action_run(CommandContext* c) {
    const int32_t slot = int32_t(value_stack_pop(c));
    const uint32_t duration = value_stack_pop(c);
    ActionSlot* s = slot_arg(c, slot, "action_run count over [%d]");
    if (s == nullptr || s->running) return 1;
    KivUpdateTime();
    run_slot(*s, duration);
    log_trace("action_run %d, %d", (int)slot, (int)duration);
    return 1;
}

int cmd_action_sync_run(CommandContext* c) {
    const int32_t slot = int32_t(value_stack_pop(c));
    const uint32_t duration = value_stack_pop(c);
    ActionSlot* s = slot_arg(c, slot, "action_sync_run count over [%d]");
    if (s == nullptr || s->running) return 1;
    KivUpdateTime();
    sync_run_slot(*s, duration);
    c->machine.yield = 1;
    log_trace("action_sync_run %d, %d", (int)slot, (int)duration);
    return 1;
}

int cmd_action_loop_run(CommandContext* c) {
    const int32_t slot = int32_t(value_stack_pop(c));
    const uint32_t count = value_stack_pop(c);
    ActionSlot* s = slot_arg(c, slot, "action_loop_run count over [%d]");
    if (s == nullptr || s->running) return 1;
    loop_run_slot(*s, count);
    log_trace("action_loop_run %d, %d", (int)slot, (int)count);
    return 1;
}

int cmd_action_clear(CommandContext* c) {
    const int32_t slot = int32_t(value_stack_pop(c));
    ActionSlot* s = slot_arg(c, slot, "action_clear count over [%d]");
    if (s == nullptr) return 1;
    log_trace("action_clear %d", (int)slot);
    clear_slot(*s);
    return 1;
}

// The argument is taken on the first run only; the later runs of the same
// call find the wait flag set.
int cmd_action_sync_wait(CommandContext* c) {
    ActionState& a = actions(c);
    if (!a.waiting) {
        int32_t slot = int32_t(value_stack_pop(c));
        if (slot == -1) slot = int32_t(a.active);
        if (slot >= int32_t(kActionSlotCount)) {
            log_error("action_sync_wait count over [%d]", (int)slot);
            return 1;
        }
        a.waited_slot = slot;
        a.waiting = 1;
    }
    if (get_skip_flags() != 0) {
        a.waiting = 0;
        return 1;
    }
    for (int32_t i = 0; i <= a.waited_slot && i < int32_t(kActionSlotCount); ++i) {
        if (a.slot[i].running && !a.slot[i].cycle_done) {
            command_repeat(c);
            return 1;
        }
    }
    a.waiting = 0;
    c->machine.yield = 1;
    return 1;
}

// The pushed action is frozen until it is popped. An action already held is
// finished first, where it lies.
int cmd_action_push(CommandContext* c) {
    log_trace("action_push");
    ActionState& a = actions(c);
    ActionSlot& s = active_slot(c);
    if (!s.running) return 1;
    if (a.push_buffer == nullptr) {
        a.push_buffer = static_cast<ActionSlot*>(KivMemoryAlloc(sizeof(ActionSlot), 0));
        if (a.push_buffer == nullptr) {
            MessageBoxA(GetActiveWindow(), "メモリ不足の可能性があります。", "警告", MB_ICONWARNING);
            return 0;
        }
    } else {
        finish(*a.push_buffer);
    }
    a.push_slot = a.active;
    memcpy(a.push_buffer, &s, sizeof(s));
    memset(&s, 0, sizeof(s));
    return 1;
}

// The restored action keeps its old start time: its lines catch up.
int cmd_action_pop(CommandContext* c) {
    log_trace("action_pop");
    ActionState& a = actions(c);
    if (a.push_buffer == nullptr) return 1;
    ActionSlot& s = a.slot[a.push_slot % kActionSlotCount];
    finish(s);
    memcpy(&s, a.push_buffer, sizeof(s));
    KivMemoryFree(a.push_buffer);
    a.push_buffer = nullptr;
    a.push_slot = 0;
    return 1;
}

int cmd_set_active_action(CommandContext* c) {
    const uint32_t slot = value_stack_pop(c);
    if (slot >= kActionSlotCount) {
        log_error("action count over [%d]", (int)slot);
        return 1;
    }
    set_result(c, actions(c).active);
    actions(c).active = slot;
    log_trace("set_active_action %d", (int)slot);
    return 1;
}

int cmd_get_active_action(CommandContext* c) {
    set_result(c, actions(c).active);
    log_trace("[%d]get_active_action", (int)c->machine.pc);
    return 1;
}

int cmd_action_run_all(CommandContext* c) {
    const uint32_t duration = value_stack_pop(c);
    KivUpdateTime();
    for (ActionSlot& s : actions(c).slot)
        if (!s.running) run_slot(s, duration);
    log_trace("action_run_all %d", (int)duration);
    return 1;
}

int cmd_action_sync_run_all(CommandContext* c) {
    const uint32_t duration = value_stack_pop(c);
    for (ActionSlot& s : actions(c).slot)
        if (!s.running) sync_run_slot(s, duration);
    c->machine.yield = 1;
    log_trace("action_sync_run_all %d", (int)duration);
    return 1;
}

int cmd_action_loop_run_all(CommandContext* c) {
    const uint32_t count = value_stack_pop(c);
    for (ActionSlot& s : actions(c).slot)
        if (!s.running) loop_run_slot(s, count);
    log_trace("action_loop_run_all %d", (int)count);
    return 1;
}

int cmd_action_clear_all(CommandContext* c) {
    for (ActionSlot& s : actions(c).slot) clear_slot(s);
    log_trace("action_clear_all");
    return 1;
}

int cmd_set_action_clear(CommandContext* c) {
    const int32_t slot = int32_t(value_stack_pop(c));
    ActionSlot* s = slot_arg(c, slot, "set_action_clear count over [%d]");
    if (s == nullptr) return 1;
    actions(c).clear_mark[s - actions(c).slot] = 1;
    log_trace("set_action_clear %d", (int)slot);
    return 1;
}

// clang-format off
int cmd_action_add_move(CommandContext* c)          { return add_section(c, {kActMove,        4, true,  false}); }
int cmd_action_add_move_to_stand(CommandContext* c) { return add_section(c, {kActMoveToStand, 3, true,  false}); }
int cmd_action_add_shake(CommandContext* c)         { return add_section(c, {kActShake,       3, true,  false}); }
int cmd_action_add_alpha(CommandContext* c)         { return add_section(c, {kActAlpha,       2, true,  false}); }
int cmd_action_add_wait(CommandContext* c)          { return add_section(c, {kActWait,        0, false, false}); }
int cmd_action_add_rotate(CommandContext* c)        { return add_section(c, {kActRotate,      4, true,  false}); }
int cmd_action_add_scale(CommandContext* c)         { return add_section(c, {kActScale,       2, true,  false}); }
int cmd_action_add_move_ease_out(CommandContext* c) { return add_section(c, {kActMoveEaseOut, 4, true,  false}); }
int cmd_action_add_move_ease_in(CommandContext* c)  { return add_section(c, {kActMoveEaseIn,  4, true,  false}); }
int cmd_action_add_sound(CommandContext* c)         { return add_section(c, {kActSound,       3, false, false}); }
int cmd_action_add_wave(CommandContext* c)          { return add_section(c, {kActWave,        4, true,  false}); }
int cmd_action_add_rect_pos(CommandContext* c)      { return add_section(c, {kActRectPos,     3, true,  false}); }
int cmd_action_add_rect(CommandContext* c)          { return add_section(c, {kActRect,        5, true,  false}); }
int cmd_action_add_scale_ease(CommandContext* c)    { return add_section(c, {kActScaleEase,   3, true,  false}); }
int cmd_action_add_rotate_ease(CommandContext* c)   { return add_section(c, {kActRotateEase,  5, true,  false}); }
int cmd_action_add_move_sine(CommandContext* c)     { return add_section(c, {kActMoveSine,    4, true,  false}); }
int cmd_action_add_rect_ease(CommandContext* c)     { return add_section(c, {kActRectEase,    6, true,  false}); }
int cmd_action_add_color(CommandContext* c)         { return add_section(c, {kActColor,       4, true,  false}); }
int cmd_action_add_circle_move(CommandContext* c)   { return add_section(c, {kActCircleMove,  9, true,  true}); }
int cmd_action_add_circle(CommandContext* c)        { return add_section(c, {kActCircle,      9, true,  true}); }
// clang-format on

// ---------------------------------------------------------------------------
// Save block (the layout is drawn in action_format.h)

void action_save(CommandContext* c, SaveOut& out) {
    const ActionState& a = actions(c);
    out.u32(a.active);
    out.put(a.clear_mark, sizeof(a.clear_mark));
    for (const ActionSlot& s : a.slot) {
        out.u32(s.running);
        if (!s.running) continue;
        out.put(&s, actfmt::kLinesAt);
        // A runtime reference means nothing outside this process.
        for (const ActionLine& line : s.line) {
            out.u32(uint32_t(line.count));
            out.u32(0);
            out.put(line.section, sizeof(line.section));
        }
    }
}

bool action_restore(CommandContext* c, SaveIn& in, bool apply) {
    actfmt::Block b;
    if (!actfmt::read_block(in, &b)) return false;
    if (!apply) return true;
    ActionState& a = actions(c);
    a.active = b.active;
    memcpy(a.clear_mark, b.clear_mark, sizeof(a.clear_mark));
    KivUpdateTime();
    const uint32_t now = KivtimeGetTime();
    // A synchronous slot holds the script where the loaded game goes on,
    // and its finish gives that point back.
    const uint32_t pc = c->machine.pc;
    c->machine.pc = c->save_controller.resume_pc;
    for (uint32_t i = 0; i < kActionSlotCount; ++i) {
        if (b.slot[i] == nullptr) continue;
        ActionSlot& s = a.slot[i];
        actfmt::decode_slot(b.slot[i], &s);
        s.start = now;
        if (s.mode == kActionSync) script_point_push();
    }
    c->machine.pc = pc;
    return true;
}
