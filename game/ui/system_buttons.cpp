// Module 12: system buttons and their per-frame poll.
#include "ui/system_buttons.h"

#include <string.h>

#include "kiv.h"
#include "text/text_window.h"
#include "ui/buttons.h"
#include "util/log.h"

namespace {

constexpr uint32_t kAllButtons = 65535;
constexpr uint32_t kHeldToo = 0xFFFFFFFFu;
constexpr uint32_t kGuardMs = 50;

constexpr uint32_t kWheelDown = 1, kWheelUp = 2;
// The key bits of buttons 0 to 20 (1 and 2 are the wheel's); 21 to 31 fire
// whenever they are armed and enabled.
constexpr uint32_t kKeyButtons = 21;
// clang-format off
constexpr uint32_t kButtonKeys[kKeyButtons] = {
    /*  0 */ 0x1000000, 0, 0, 0x800000,
    /*  4 */ 0x800, 0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000,
    /* 16 */ 0x1, 0x80, 0x100, 0x200, 0x400,
};
// clang-format on

uint32_t arg(CommandContext* c) { return value_stack_pop(c); }

bool input_arrived(uint32_t n, const SystemButton& b) {
    if (n == kWheelDown || n == kWheelUp) {
        const int16_t wheel = int16_t(KivInputGetWheel());
        return n == kWheelDown ? wheel < 0 : wheel > 0;
    }
    if (n >= kKeyButtons) return true;
    const uint32_t keys = KivInputGetKeyPush() | (KivInputGetKeyOnEx() & b.held_mask);
    return (keys & kButtonKeys[n]) != 0;
}

SystemButton* button_checked(CommandContext* c, const char* command, uint32_t n) {
    if (n >= kSystemButtonCount) {
        log_error("%s : button %d out of range", command, int32_t(n));
        return nullptr;
    }
    return &c->system_buttons[n];
}

}  // namespace

bool system_button_poll(CommandContext* c) {
    if (c->input_guard.length != 0) return false;
    // A key held since an earlier frame holds every button off. A key
    // pushed in this frame is held as well: counting it would leave only
    // presses shorter than a frame to fire.
    if ((KivInputGetKeyOn() & ~KivInputGetKeyPush()) != 0) return false;
    for (uint32_t n = 0; n < kSystemButtonCount; ++n) {
        const SystemButton& b = c->system_buttons[n];
        if (!b.set || !b.enabled || !input_arrived(n, b)) continue;
        if (b.label == 0) return false;
        log_trace("system btn[%d] ret / %d", int32_t(b.label), int32_t(c->machine.pc));
        if (!ui_routine_jump(c, b.label, kEntryClick)) return false;
        if (get_skip_flags() == 0) input_guard_arm(c, kGuardMs);
        text_window_clear_advance(&c->text_window);
        return true;
    }
    return false;
}

void system_buttons_clear(CommandContext* c) { memset(c->system_buttons, 0, sizeof c->system_buttons); }

int cmd_system_btn_set(CommandContext* c) {
    uint32_t n = arg(c), label = arg(c), repeat = arg(c);
    SystemButton* b = button_checked(c, "system_btn_set", n);
    if (b == nullptr) return 0;
    b->set = 1;
    b->enabled = 1;
    b->held_mask = repeat ? kHeldToo : 0;
    b->label = label ? label_offset(c, label) : 0;
    log_trace("system_btn_set  %d, %d, %d", int32_t(n), int32_t(label), int32_t(repeat));
    return 1;
}

int cmd_system_btn_release(CommandContext* c) {
    uint32_t n = arg(c);
    auto release = [](SystemButton& b) {
        // The held-key mask stays until the next system_btn_set.
        b.set = 0;
        b.enabled = 0;
        b.label = 0;
    };
    if (n == kAllButtons) {
        for (SystemButton& b : c->system_buttons) release(b);
    } else {
        SystemButton* b = button_checked(c, "system_btn_release", n);
        if (b == nullptr) return 0;
        release(*b);
    }
    log_trace("system_btn_release  %d", int32_t(n));
    return 1;
}

int cmd_system_btn_enable(CommandContext* c) {
    uint32_t n = arg(c), on = arg(c);
    if (n == kAllButtons) {
        for (SystemButton& b : c->system_buttons) b.enabled = on;
    } else {
        SystemButton* b = button_checked(c, "system_btn_enable", n);
        if (b == nullptr) return 0;
        b->enabled = on;
    }
    log_trace("system_btn_enable %d, %d", int32_t(n), int32_t(on));
    return 1;
}
