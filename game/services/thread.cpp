// Module 21: one script routine run once per frame beside the main script.
#include <string.h>

#include "kiv.h"
#include "services/services.h"
#include "util/log.h"
#include "vm/context.h"
#include "vm/machine.h"

bool thread_dispatch(CommandContext* c) {
    ThreadState& t = c->thread;
    if (!t.exists || !t.enabled) return false;
    // A running count without its return record (a save restored in the
    // middle of the routine) would keep the routine from ever starting again.
    if (t.running && c->call_list && KivListGetDataCount(c->call_list, kTagThreadReturn) == 0) t.running = 0;
    if (t.running == 0) {
        uint64_t target = (uint64_t)c->machine.code_base + t.label_offset;
        if (!c->machine.code || target >= c->machine.size) return false;
        if (!data_entry_push(c, kTagThreadReturn, c->machine.pc, kEntryPlain)) return false;
        c->machine.pc = (uint32_t)target;
        t.running += 1;
    }
    return true;
}

int cmd_create_thread(CommandContext* c) {
    uint32_t label = value_stack_pop(c);
    ThreadState& t = c->thread;
    t.exists = 1;
    t.enabled = 1;
    t.label_offset = label_offset(c, label);
    log_trace("create_thread %d", (int)label);
    return 1;
}

int cmd_exit_thread(CommandContext* c) {
    c->thread = ThreadState{};
    log_trace("exit_thread");
    return 1;
}

int cmd_enable_thread(CommandContext* c) {
    c->thread.enabled = value_stack_pop(c);
    return 1;
}

void thread_save_write(CommandContext* c, SaveOut& out) { out.put(&c->thread, sizeof(c->thread)); }

bool thread_save_read(CommandContext* c, SaveIn& in, bool apply) {
    const uint8_t* block = in.take(sizeof(c->thread));
    if (block && apply) memcpy(&c->thread, block, sizeof(c->thread));
    return block != nullptr;
}
