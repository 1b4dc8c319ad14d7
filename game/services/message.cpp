// Module 23: script messages and their handler; the per-frame dispatch.
#include <string.h>

#include "kiv.h"
#include "services/services.h"
#include "util/log.h"
#include "vm/context.h"
#include "vm/machine.h"

void post_message(CommandContext* c, uint32_t slot, uint32_t parameter) {
    if (slot >= kMessageSlotCount) {
        log_error("post_message : slot %u out of range", (unsigned)slot);
        return;
    }
    c->message.slot[slot].posted = 1;
    c->message.slot[slot].parameter = parameter;
    c->message.pending = 1;
}

bool message_dispatch(CommandContext* c) {
    if (KivInputGetKeyEx() & KIV_KEYEX_WINDOW_MODE)
        post_message(c, 0, game_state_of(c)->settings.window_mode == 0 ? 1 : 0);
    MessageState& m = c->message;
    if (m.handler_offset == 0 || !m.pending) return false;
    // The work process is using the program counter: the message waits
    // until the machine is handed back.
    if (vm_worker_active(c)) return false;
    uint64_t target = (uint64_t)c->machine.code_base + m.handler_offset;
    if (!c->machine.code || target >= c->machine.size) {
        log_error("message handler out of range [0x%08X]", (unsigned)m.handler_offset);
        m.pending = 0;
        return false;
    }
    // Without its return record the handler's return would take someone
    // else's: leave the message pending and try again next frame.
    if (!data_entry_push(c, kTagDataEntry, c->machine.pc, kEntryInterrupt)) return false;
    c->machine.pc = (uint32_t)target;
    m.pending = 0;
    return true;
}

int cmd_create_message(CommandContext* c) {
    uint32_t label = value_stack_pop(c);
    memset(&c->message, 0, sizeof c->message);
    c->message.handler_offset = label ? label_offset(c, label) : 0;
    log_trace("create_message  %d", (int)label);
    return 1;
}

int cmd_get_message(CommandContext* c) {
    for (uint32_t i = 0; i < kMessageSlotCount; ++i) {
        MessageSlot& s = c->message.slot[i];
        if (s.posted) {
            s.posted = 0;
            set_result(c, i);
            log_trace("get_message  0x%04X", (unsigned)i);
            return 1;
        }
    }
    set_result(c, 0xFFFFFFFFu);
    return 1;
}

int cmd_get_message_param(CommandContext* c) {
    uint32_t slot = value_stack_pop(c);
    if (slot >= kMessageSlotCount) {
        log_error("get_message_param : slot %d out of range", (int)slot);
        set_result(c, 0);
        return 1;
    }
    uint32_t p = c->message.slot[slot].parameter;
    set_result(c, p);
    log_trace("get_message_param  0x%08X", (unsigned)p);
    return 1;
}
