// System buttons (module 12): fixed inputs, keys and the mouse wheel, bound
// to script labels. Once a frame the poll calls the label of the first armed
// button whose input arrived, as a click on a script button would. Also skip
// and auto mode of module 9, which switch the text window's indicator and
// the picture rows of its skip and auto buttons.
#pragma once
#include <stdint.h>

#include "vm/context.h"

// The script step's poll, after the script buttons: true when a button
// jumped the machine (the step then runs it at once).
bool system_button_poll(CommandContext* context);
// Every button disarmed: the restart from the start pc.
void system_buttons_clear(CommandContext* context);

// Module 12.
int cmd_system_btn_set(CommandContext* c);
int cmd_system_btn_release(CommandContext* c);
int cmd_system_btn_enable(CommandContext* c);

// Module 9: skip and auto mode, and the input clear that also drops the
// text window's advance.
int cmd_skip_set(CommandContext* c);
int cmd_skip_is(CommandContext* c);
int cmd_auto_set(CommandContext* c);
int cmd_auto_is(CommandContext* c);
int cmd_input_clear(CommandContext* c);
