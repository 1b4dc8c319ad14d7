// Walks the module table (modules.cpp) phase by phase. Apart from the table,
// so that the machine can run on a table of its own where the game's modules
// are not built.
#include <string.h>

#include "vm/modules.h"
#include "util/log.h"

namespace {

ModuleFn phase_fn(const ModuleEntry& m, ModulePhase phase, uint8_t* order) {
    switch (phase) {
    case kPhaseUninit: *order = m.uninit_order; return m.uninit;
    case kPhaseReset: *order = m.reset_order; return m.reset;
    case kPhaseFrame: *order = m.frame_order; return m.frame;
    }
    *order = 0;
    return nullptr;
}

}  // namespace

void modules_run(ModulePhase phase, CommandContext* context) {
    // A handful of modules: walk the orders rather than keep sorted copies.
    uint8_t highest = 0;
    for (uint32_t i = 0; i < kModuleCount; ++i) {
        uint8_t order;
        if (phase_fn(kModules[i], phase, &order) && order > highest) highest = order;
    }
    for (uint32_t step = 1; step <= highest; ++step) {
        for (uint32_t i = 0; i < kModuleCount; ++i) {
            uint8_t order;
            ModuleFn fn = phase_fn(kModules[i], phase, &order);
            if (fn && order == step) fn(context);
        }
    }
}

void modules_save(CommandContext* context, SaveOut& out) {
    for (uint8_t step = 1; step <= kModuleCount; ++step)
        for (uint32_t i = 0; i < kModuleCount; ++i)
            if (kModules[i].save_order == step && kModules[i].save) kModules[i].save(context, out);
}

bool modules_restore(CommandContext* context, SaveIn& in, bool apply) {
    for (uint8_t step = 1; step <= kModuleCount; ++step)
        for (uint32_t i = 0; i < kModuleCount; ++i)
            if (kModules[i].save_order == step && kModules[i].restore && !kModules[i].restore(context, in, apply))
                return false;
    return true;
}

bool modules_init(ModuleInitStage stage, CommandContext* context) {
    for (uint32_t i = 0; i < kModuleCount; ++i) {
        const ModuleEntry& m = kModules[i];
        if (m.init_stage != stage || m.init == nullptr) continue;
        if (!m.init(context) && m.init_error != nullptr) {
            log_error("%s", m.init_error);
            KivEnd();
            return false;
        }
    }
    return true;
}

void module_road_system_buttons_clear(CommandContext* c) {
    if (kFrameRoad.system_buttons_clear) {
        kFrameRoad.system_buttons_clear(c);
    } else {
        memset(c->system_buttons, 0, sizeof(c->system_buttons));
    }
}
