// Actions (module 17): the script's timelines for image objects. The add
// commands fill the lines of the active slot; a slot then runs for a time
// (the script goes on, or waits) or loops. When a slot finishes, for any
// reason, every section not yet ended is brought to its final values and the
// images' committed action values are folded into their base values; the
// slot is then empty again.
#pragma once
#include <stdint.h>

#include "save/save_block.h"
#include "stage/action_record.h"
#include "vm/context.h"

// The frame's runner (after the sounds, before the layers).
void action_update_all(CommandContext* context);
// The text window's click wait ended: slots with their clear mark set are
// finished and erased, and the marks cleared.
void action_finish_all(CommandContext* context);
// Game end and every reset: the push buffer thrown away, every slot
// finished (a filled slot that never ran applies its sections), the area
// cleared.
void action_uninit_all(CommandContext* context);
// True while a slot runs in synchronous mode: the script step holds.
bool action_sync_running(CommandContext* context);

void action_save(CommandContext* context, SaveOut& out);
bool action_restore(CommandContext* context, SaveIn& in, bool apply);

// Commands of module 17.
int cmd_action_run(CommandContext* c);
int cmd_action_sync_run(CommandContext* c);
int cmd_action_loop_run(CommandContext* c);
int cmd_action_clear(CommandContext* c);
int cmd_action_sync_wait(CommandContext* c);
int cmd_action_push(CommandContext* c);
int cmd_action_pop(CommandContext* c);
int cmd_set_active_action(CommandContext* c);
int cmd_get_active_action(CommandContext* c);
int cmd_action_run_all(CommandContext* c);
int cmd_action_sync_run_all(CommandContext* c);
int cmd_action_loop_run_all(CommandContext* c);
int cmd_action_clear_all(CommandContext* c);
int cmd_set_action_clear(CommandContext* c);

int cmd_action_add_move(CommandContext* c);
int cmd_action_add_move_to_stand(CommandContext* c);
int cmd_action_add_shake(CommandContext* c);
int cmd_action_add_alpha(CommandContext* c);
int cmd_action_add_wait(CommandContext* c);
int cmd_action_add_rotate(CommandContext* c);
int cmd_action_add_scale(CommandContext* c);
int cmd_action_add_move_ease_out(CommandContext* c);
int cmd_action_add_move_ease_in(CommandContext* c);
int cmd_action_add_sound(CommandContext* c);
int cmd_action_add_wave(CommandContext* c);
int cmd_action_add_rect_pos(CommandContext* c);
int cmd_action_add_rect(CommandContext* c);
int cmd_action_add_scale_ease(CommandContext* c);
int cmd_action_add_rotate_ease(CommandContext* c);
int cmd_action_add_move_sine(CommandContext* c);
int cmd_action_add_rect_ease(CommandContext* c);
int cmd_action_add_color(CommandContext* c);
int cmd_action_add_circle_move(CommandContext* c);
int cmd_action_add_circle(CommandContext* c);
