// Module 7: waits for time, input and a common time base.
#include <string.h>

#include "kiv.h"
#include "services/services.h"
#include "util/log.h"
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

bool scene_skip() { return (get_skip_flags() & kSkipSceneBit) != 0; }

uint32_t call_pc(const CommandContext* c) { return c->machine.pc - kCallInstructionBytes; }

// Who is running the script now: the script thread's routine while its
// return record is on the call list, plus one level for every routine a
// click or an interrupt started that has not returned yet. The main script
// is 0.
constexpr uint32_t kOwnerThread = 0x10000;
uint32_t wait_owner(const CommandContext* c) {
    if (c->call_list == 0) return 0;
    uint32_t owner = KivListGetDataCount(c->call_list, kTagThreadReturn) > 0 ? kOwnerThread : 0;
    for (KivHandle n = KivListFind(c->call_list, kTagDataEntry); n; n = KivListFindNext(n)) {
        const DataEntry* e = static_cast<const DataEntry*>(KivListGetData(n, 0, 0));
        if (e && e->kind != kEntryPlain && (owner & 0xFFFF) < 0xFFFF) ++owner;
    }
    return owner;
}

TextWindow* text_window(CommandContext* c) { return reinterpret_cast<TextWindow*>(&c->text_window); }

enum class Run { First, Later, Cancelled };

// Which run of its call this is. A later run finds the slot its first run
// took: the same call and owner, with the value stack as that run left it.
Run wait_run(CommandContext* c, WaitSlot** out) {
    const uint32_t pc = call_pc(c);
    const uint32_t owner = wait_owner(c);
    const uint32_t depth = c->memory.stack_depth;
    for (WaitSlot& s : c->wait.slot) {
        if (s.owner_pc == pc && s.owner == owner && s.stack_depth == depth) {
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
// same call and owner first, then a free one, then the oldest.
WaitSlot* wait_take(CommandContext* c, uint32_t length) {
    WaitState& w = c->wait;
    const uint32_t pc = call_pc(c);
    const uint32_t owner = wait_owner(c);
    WaitSlot* pick = nullptr;
    for (WaitSlot& s : w.slot)
        if (s.owner_pc == pc && s.owner == owner) {
            pick = &s;
            break;
        }
    if (!pick)
        for (WaitSlot& s : w.slot)
            if (s.owner_pc == 0) {
                pick = &s;
                break;
            }
    if (!pick) {
        pick = &w.slot[0];
        for (WaitSlot& s : w.slot)
            if ((int32_t)(s.serial - pick->serial) < 0) pick = &s;
    }
    *pick = WaitSlot{};
    pick->owner_pc = pc;
    pick->owner = owner;
    pick->stack_depth = (uint16_t)c->memory.stack_depth;
    pick->start = KivtimeGetTime();
    pick->length = length;
    pick->serial = ++w.serial;
    return pick;
}

void wait_end(WaitSlot* s) { *s = WaitSlot{}; }

uint32_t timed_length(uint32_t time) { return time ? time : 1; }

bool elapsed(const WaitSlot* s) { return s->length != kUntilInput && KivtimeGetTime() - s->start >= s->length; }

// The run steps every timed wait shares. A cancelled run ends at once. The
// first run takes its arguments in `first`, which starts the wait and says
// whether to hold the machine at the call. A later run ends the wait when
// `done` says so (done may tidy up first), else holds for another frame.
// command_repeat yields.
template <typename First, typename Done>
int wait_command(CommandContext* c, First first, Done done) {
    WaitSlot* s = nullptr;
    switch (wait_run(c, &s)) {
    case Run::Cancelled: return 1;
    case Run::First:
        if (first()) command_repeat(c);
        return 1;
    case Run::Later: break;
    }
    if (done(s)) wait_end(s);
    else command_repeat(c);
    return 1;
}

}  // namespace

void wait_state_reset(CommandContext* c) { memset(&c->wait, 0, sizeof c->wait); }

int cmd_wait(CommandContext* c) {
    c->machine.yield = 1;
    return wait_command(
        c,
        [c] {
            uint32_t time = value_stack_pop(c);
            uint32_t skippable = value_stack_pop(c);
            log_trace("wait %d, %d", (int)time, (int)skippable);
            if (scene_skip()) return false;
            wait_take(c, timed_length(time))->skippable = skippable;
            return true;
        },
        [](const WaitSlot* s) { return scene_skip() || (s->skippable && get_skip_flags() != 0) || elapsed(s); });
}

int cmd_wait_click(CommandContext* c) {
    c->machine.yield = 1;
    return wait_command(
        c,
        [c] {
            uint32_t time = value_stack_pop(c);
            log_trace("wait_click %d", (int)time);
            if (time == kUntilInput && text_click_wait_begin && text_window_mode_word && text_window_set_mode_word) {
                // The text window's click wait (with its icon) holds the machine
                // at the next instruction until the click.
                TextWindow* w = text_window(c);
                uint32_t mode = text_window_mode_word(w);
                if (mode == 0) text_click_wait_begin(w);
                else text_window_set_mode_word(w, mode & ~kModeNoClickWait);
                script_point_push();
                return false;
            }
            if (scene_skip()) return false;
            wait_take(c, time == kUntilInput ? kUntilInput : timed_length(time));
            return true;
        },
        [](const WaitSlot* s) { return get_skip_flags() != 0 || elapsed(s); });
}

int cmd_wait_click_no_anim(CommandContext* c) {
    c->machine.yield = 1;
    return wait_command(
        c,
        [c] {
            uint32_t length = timed_length(value_stack_pop(c));
            log_trace("wait_click_no_anim %d", (int)length);
            if (scene_skip()) return false;
            wait_take(c, length);
            return true;
        },
        [c](const WaitSlot* s) {
            bool done =
                get_skip_flags() != 0 || (text_window_advance_flag && text_window_advance_flag(text_window(c)) != 0);
            if (!done && s->length == kUntilInput)
                done = c->auto_mode != 0 && !(voice_is_playing && voice_is_playing());
            return done || elapsed(s);
        });
}

int cmd_wait_sync_begin(CommandContext* c) {
    c->wait.sync_start = KivtimeGetTime();
    c->wait.sync_target = 0;
    log_trace("wait_sync_begin");
    return 1;
}

// Yields only while it waits: a skipped, zero or released sync lets the
// script run on in the same frame.
int cmd_wait_sync(CommandContext* c) {
    return wait_command(
        c,
        [c] {
            uint32_t t = value_stack_pop(c);
            if (scene_skip()) {
                log_trace("wait_sync skip");
                c->wait.sync_target = 0;
                return false;
            }
            log_trace("wait_sync %d", (int)t);
            c->wait.sync_target = t;
            if (t == 0) return false;
            wait_take(c, t);
            return true;
        },
        [c](const WaitSlot* s) {
            // Measured from the current sync start, so wait_sync_end (start 0)
            // releases at once.
            uint32_t since = KivtimeGetTime() - c->wait.sync_start;
            if (!scene_skip() && since < s->length) return false;
            if (!scene_skip()) log_trace("wait_sync_release %d", (int)since);
            if (c->wait.sync_target == s->length) c->wait.sync_target = 0;
            return true;
        });
}

int cmd_wait_sync_end(CommandContext* c) {
    c->wait.sync_start = 0;
    c->wait.sync_target = 0;
    log_trace("wait_sync_end");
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
    w.kept_serial = 0;
    script_points_clear(c);
    log_trace("wait_clear");
    return 1;
}

int cmd_wait_sync_get_time(CommandContext* c) {
    uint32_t t = KivtimeGetTime() - c->wait.sync_start;
    set_result(c, t);
    log_trace("[%d] wait_sync_get_time", (int)t);
    return 1;
}

// The running wait whose length these keep and put back is the newest one:
// the wait the routine running them interrupted. Its own slot already keeps
// that wait's time across the routine's waits, so the pair matters only
// where something in between changed the length.
int cmd_wait_time_push(CommandContext* c) {
    WaitState& w = c->wait;
    const WaitSlot* newest = nullptr;
    for (const WaitSlot& s : w.slot)
        if (s.owner_pc != 0 && !s.cancelled && (!newest || (int32_t)(s.serial - newest->serial) > 0)) newest = &s;
    w.kept_length = newest ? newest->length : 0;
    w.kept_serial = newest ? newest->serial : 0;
    log_trace("wait_time_push");
    return 1;
}

int cmd_wait_time_pop(CommandContext* c) {
    WaitState& w = c->wait;
    for (WaitSlot& s : w.slot) {
        if (w.kept_serial != 0 && s.owner_pc != 0 && s.serial == w.kept_serial && !s.cancelled) {
            s.length = w.kept_length;
            break;
        }
    }
    w.kept_length = 0;
    w.kept_serial = 0;
    log_trace("wait_time_pop");
    return 1;
}
