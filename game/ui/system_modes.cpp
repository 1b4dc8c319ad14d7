// Module 9: skip and auto mode, with the text window's indicator icon and
// the picture rows of its skip and auto buttons; the input clear.
#include "kiv.h"
#include "services/services.h"
#include "stage/image.h"
#include "text/text_window.h"
#include "ui/buttons.h"
#include "ui/system_buttons.h"
#include "util/log.h"

namespace {

// Role slots of the text window's group and the icons of the two modes.
constexpr uint32_t kSkipSlot = 0, kAutoSlot = 1;
constexpr uint32_t kIconOff = 0, kIconSkip = 1, kIconAuto = 2;
constexpr uint32_t kUnreadMessage = 1;

uint32_t arg(CommandContext* c) { return value_stack_pop(c); }

// The entry of the window's group that shows the mode gets row mode x 3.
// False when the window has no group at all.
bool mode_button_row(CommandContext* c, uint32_t slot, uint32_t mode) {
    const uint32_t group = text_bound_group(&c->text_window);
    if (group == kNoButtonGroup) return false;
    const ButtonGroup& g = c->button_groups.group[group];
    const int32_t index = g.roles[slot];
    if (index >= 0) {
        if (ButtonEntry* e = button_entry_live(c, group, uint32_t(index)))
            if (e->image->sprite) KivButtonSetPos(g.handle, e->image->sprite, int(mode * 3));
    }
    return true;
}

}  // namespace

int cmd_skip_set(CommandContext* c) {
    uint32_t on = arg(c);
    TextWindow* w = &c->text_window;
    if (on != 0 && game_state_of(c)->settings.skip_unread == 0 && w->already_read == 0) {
        // The script learns of the refusal through its message handler.
        post_message(c, kUnreadMessage, 0);
        log_trace("cancel skip_set");
        return 1;
    }
    c->skip_mode = on & 0xFF;
    text_icon_switch(w, c->skip_mode ? kIconSkip : kIconOff);
    if (!mode_button_row(c, kSkipSlot, c->skip_mode)) {
        log_trace("not skip button");
        return 1;
    }
    log_trace("skip_set %d", int32_t(c->skip_mode));
    return 1;
}

int cmd_skip_is(CommandContext* c) {
    set_result(c, c->skip_mode);
    log_trace("[%d]skip_is", int32_t(c->skip_mode));
    return 1;
}

int cmd_auto_set(CommandContext* c) {
    c->auto_mode = arg(c);
    text_icon_switch(&c->text_window, c->auto_mode ? kIconAuto : kIconOff);
    if (!mode_button_row(c, kAutoSlot, c->auto_mode)) {
        log_trace("not auto button");
        return 1;
    }
    log_trace("auto_set %d", int32_t(c->auto_mode));
    return 1;
}

int cmd_auto_is(CommandContext* c) {
    set_result(c, c->auto_mode);
    log_trace("[%d]auto_is", int32_t(c->auto_mode));
    return 1;
}

int cmd_input_clear(CommandContext* c) {
    KivInputClear();
    KivInputKeyRepeatClear();
    text_window_clear_advance(&c->text_window);
    log_trace("input_clear");
    return 1;
}
