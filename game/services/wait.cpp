// Module 7: waits for time, input and a common time base.
#include <string.h>

#include "kiv.h"
#include "services/services.h"
#include "vm/context.h"
#include "vm/machine.h"

// Weak: the text window and the voice module provide them when linked.
extern void text_click_wait_begin(TextWindow*) __attribute__((weak));
extern uint32_t text_window_mode_word(const TextWindow*) __attribute__((weak));
extern void text_window_set_mode_word(TextWindow*, uint32_t) __attribute__((weak));
extern uint32_t text_window_advance_flag(const TextWindow*) __attribute__((weak));
extern int voice_is_playing(void) __attribute__((weak));

namespace {

constexpr uint32_t kUntilInput = 0xFFFFFFFFu;

#define trace(...) KivDebugPrintf(10, 0, __VA_ARGS__)

bool scene_skip() { return (get_skip_flags() & kSkipSceneBit) != 0; }

uint32_t call_pc(const CommandContext* c) { return c->machine.pc - kCallInstructionBytes; }

TextWindow* text_window(CommandContext* c) { return reinterpret_cast<TextWindow*>(&c->text_window); }

enum class Run { First, Later, Cancelled };

// Which run of its call this is. A later run finds the slot its first run
// took: the same call with the value stack as that run left it.
Run wait_run(CommandContext* c, WaitSlot** out) {
    const uint32_t pc = call_pc(c);
    const uint32_t depth = c->memory.stack_depth;
    for (WaitSlot& s : c->wait.slot) {
        if (s.owner_pc == pc && s.stack_depth == depth) {
            if (s.cancelled) {
                s = WaitSlot{};
                return Run::Cancelled;
            }
            *out = &s;
            return Run::Later;
        }
    }
    return Run::First;
}

// A slot for the call that has just taken its arguments: a stale slot of the
// same call first, then a free one, then the oldest.
WaitSlot* wait_take(CommandContext* c, uint32_t length) {
    WaitState& w = c->wait;
    const uint32_t pc = call_pc(c);
    WaitSlot* pick = nullptr;
    for (WaitSlot& s : w.slot)
        if (s.owner_pc == pc) { pick = &s; break; }
    if (!pick)
        for (WaitSlot& s : w.slot)
            if (s.owner_pc == 0) { pick = &s; break; }
    if (!pick) {
        pick = &w.slot[0];
        for (WaitSlot& s : w.slot)
            if ((int32_t)(s.serial - pick->serial) < 0) pick = &s;
    }
    *pick = WaitSlot{};
    pick->owner_pc = pc;
    pick->stack_depth = c->memory.stack_depth;
    pick->start = KivtimeGetTime();
    pick->length = length;
    pick->serial = ++w.serial;
    return pick;
}

void wait_end(WaitSlot* s) { *s = WaitSlot{}; }

uint32_t timed_length(uint32_t time) { return time ? time : 1; }

bool elapsed(const WaitSlot* s) { return s->length != kUntilInput && KivtimeGetTime() - s->start >= s->length; }

}  // namespace

void wait_state_reset(CommandContext* c) { memset(&c->wait, 0, sizeof c->wait); }

int cmd_wait(CommandContext* c) {
    c->machine.yield = 1;
    WaitSlot* s = nullptr;
    switch (wait_run(c, &s)) {
    case Run::Cancelled:
        return 1;
    case Run::First: {
        uint32_t time = value_stack_pop(c);
        uint32_t skippable = value_stack_pop(c);
        trace("wait %d, %d", (int)time, (int)skippable);
        if (scene_skip()) return 1;
        wait_take(c, timed_length(time))->skippable = skippable;
        command_repeat(c);
        return 1;
    }
    case Run::Later:
        break;
    }
    if (scene_skip() || (s->skippable && get_skip_flags() != 0) || elapsed(s)) {
        wait_end(s);
        return 1;
    }
    command_repeat(c);
    return 1;
}

int cmd_wait_click(CommandContext* c) {
    c->machine.yield = 1;
    WaitSlot* s = nullptr;
    switch (wait_run(c, &s)) {
    case Run::Cancelled:
        return 1;
    case Run::First: {
        uint32_t time = value_stack_pop(c);
        trace("wait_click %d", (int)time);
        if (time == kUntilInput && text_click_wait_begin && text_window_mode_word && text_window_set_mode_word) {
            // The text window's click wait (with its icon) holds the machine
            // at the next instruction until the click.
            TextWindow* w = text_window(c);
            uint32_t mode = text_window_mode_word(w);
            if (mode == 0)
                text_click_wait_begin(w);
            else
                text_window_set_mode_word(w, mode & ~kModeNoClickWait);
            script_point_push();
            return 1;
        }
        if (scene_skip()) return 1;
        wait_take(c, time == kUntilInput ? kUntilInput : timed_length(time));
        command_repeat(c);
        return 1;
    }
    case Run::Later:
        break;
    }
    if (get_skip_flags() != 0 || elapsed(s)) {
        wait_end(s);
        return 1;
    }
    command_repeat(c);
    return 1;
}

int cmd_wait_click_no_anim(CommandContext* c) {
    c->machine.yield = 1;
    WaitSlot* s = nullptr;
    switch (wait_run(c, &s)) {
    case Run::Cancelled:
        return 1;
    case Run::First: {
        uint32_t length = timed_length(value_stack_pop(c));
        trace("wait_click_no_anim %d", (int)length);
        if (scene_skip()) return 1;
        wait_take(c, length);
        command_repeat(c);
        return 1;
    }
    case Run::Later:
        break;
    }
    bool done = get_skip_flags() != 0 || (text_window_advance_flag && text_window_advance_flag(text_window(c)) != 0);
    if (!done && s->length == kUntilInput)
        done = c->auto_mode != 0 && !(voice_is_playing && voice_is_playing());
    if (done || elapsed(s)) {
        wait_end(s);
        return 1;
    }
    command_repeat(c);
    return 1;
}

int cmd_wait_sync_begin(CommandContext* c) {
    c->wait.sync_start = KivtimeGetTime();
    c->wait.sync_target = 0;
    trace("wait_sync_begin");
    return 1;
}

int cmd_wait_sync(CommandContext* c) {
    WaitSlot* s = nullptr;
    switch (wait_run(c, &s)) {
    case Run::Cancelled:
        return 1;
    case Run::First: {
        uint32_t t = value_stack_pop(c);
        if (scene_skip()) {
            trace("wait_sync skip");
            c->wait.sync_target = 0;
            return 1;
        }
        trace("wait_sync %d", (int)t);
        c->wait.sync_target = t;
        if (t == 0) return 1;
        wait_take(c, t);
        c->machine.yield = 1;
        command_repeat(c);
        return 1;
    }
    case Run::Later:
        break;
    }
    // Measured from the current sync start, so wait_sync_end (start 0)
    // releases at once.
    uint32_t since = KivtimeGetTime() - c->wait.sync_start;
    if (scene_skip() || since >= s->length) {
        if (!scene_skip()) trace("wait_sync_release %d", (int)since);
        if (c->wait.sync_target == s->length) c->wait.sync_target = 0;
        wait_end(s);
        return 1;
    }
    c->machine.yield = 1;
    command_repeat(c);
    return 1;
}

int cmd_wait_sync_end(CommandContext* c) {
    c->wait.sync_start = 0;
    c->wait.sync_target = 0;
    trace("wait_sync_end");
    return 1;
}

int cmd_wait_frame(CommandContext* c) {
    c->machine.yield = 1;
    return 1;
}

int cmd_wait_clear(CommandContext* c) {
    WaitState& w = c->wait;
    // Only the waits that run now are cancelled: a later, unrelated wait
    // starts normally.
    for (WaitSlot& s : w.slot) {
        if (s.owner_pc != 0 && !s.cancelled) {
            s.cancelled = 1;
            s.length = 0;
        }
    }
    w.sync_start = 0;
    w.sync_target = 0;
    w.kept_length = 0;
    w.kept_owner = 0;
    script_points_clear(c);
    trace("wait_clear");
    return 1;
}

int cmd_wait_sync_get_time(CommandContext* c) {
    uint32_t t = KivtimeGetTime() - c->wait.sync_start;
    set_result(c, t);
    trace("[%d] wait_sync_get_time", (int)t);
    return 1;
}

int cmd_wait_time_push(CommandContext* c) {
    WaitState& w = c->wait;
    const WaitSlot* newest = nullptr;
    for (const WaitSlot& s : w.slot)
        if (s.owner_pc != 0 && !s.cancelled && (!newest || (int32_t)(s.serial - newest->serial) > 0)) newest = &s;
    w.kept_length = newest ? newest->length : 0;
    w.kept_owner = newest ? newest->owner_pc : 0;
    trace("wait_time_push");
    return 1;
}

int cmd_wait_time_pop(CommandContext* c) {
    WaitState& w = c->wait;
    for (WaitSlot& s : w.slot) {
        if (w.kept_owner != 0 && s.owner_pc == w.kept_owner && !s.cancelled) {
            s.length = w.kept_length;
            break;
        }
    }
    w.kept_length = 0;
    w.kept_owner = 0;
    trace("wait_time_pop");
    return 1;
}
