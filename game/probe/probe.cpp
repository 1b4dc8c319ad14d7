/*
 * Counts runs of the probe command and returns the new count to the script; the count can be
 * reset, saved and restored.
 */
#include "probe/probe.h"

#include "util/log.h"
#include "vm/context.h"

int cmd_probe(CommandContext* c) {
    uint32_t value = value_stack_pop(c);
    c->select.calls += 1;
    log_trace("probe %u (%u)", value, c->select.calls);
    set_result(c, c->select.calls);
    return 1;
}

void probe_reset(CommandContext* c) { c->select.calls = 0; }

void probe_save(CommandContext* c, SaveOut& out) { out.u32(c->select.calls); }

bool probe_restore(CommandContext* c, SaveIn& in, bool apply) {
    uint32_t calls = in.u32();
    if (!in.ok()) return false;
    // Without apply the state stays unchanged.
    if (apply) c->select.calls = calls;
    return true;
}
