// Choices (module 6) and the scene skip (module 9, entries 51 and 52).
//
// A choice is a block of the script: begin_select, one select per item,
// end_select. begin_select runs the block's instructions itself and builds
// a button and a text sprite per shown item; end_select then waits frame
// after frame until the player decides, and the machine jumps to the item's
// label. A scene skip runs the script at full speed, nested inside its own
// command, until a choice, an unread text (mode 0) or scene_skip_cancel
// ends it; its end rebuilds the state reached from a snapshot taken there.
#pragma once
#include <stdint.h>

#include "save/save_block.h"
#include "vm/context.h"

// Every sprite released and the record zeroed (game end, every reset).
void select_release(CommandContext* context);
// The choice shown with the text window (recoloured, active) or hidden.
void select_show(CommandContext* context, int show);
// The choice's save block: the button image, colours and routines.
void select_save(CommandContext* context, SaveOut& out);
bool select_restore(CommandContext* context, SaveIn& in, bool apply);

// Ends a running scene skip: the snapshot is taken at resume_pc and the
// state rebuilt from it, so that the machine goes on there outside the skip.
void scene_skip_end(CommandContext* context, uint32_t resume_pc, const char* trace);

// Module 6.
int cmd_select_init(CommandContext* c);
int cmd_begin_select(CommandContext* c);
int cmd_select(CommandContext* c);
int cmd_end_select(CommandContext* c);
int cmd_select_clear(CommandContext* c);
int cmd_select_set_offset(CommandContext* c);
int cmd_select_set_process(CommandContext* c);
int cmd_select_lock(CommandContext* c);
int cmd_get_select_on_key(CommandContext* c);
int cmd_get_select_pull_key(CommandContext* c);
int cmd_get_select_push_key(CommandContext* c);
// Module 9, 51 and 52.
int cmd_scene_skip(CommandContext* c);
int cmd_scene_skip_cancel(CommandContext* c);
