// The backlog (module 14): the last 128 lines the text window showed, with
// their speakers and voices, paged by the script's backlog screen, whose
// lines replay their voices; and its save block.
#pragma once
#include <stdint.h>

#include "save/save_block.h"
#include "vm/context.h"

// For the text window: 1 name (null: the no-name marker), 2 text, 3 voice,
// 4 a new newest record, 5 count it. Nothing while suspended.
void history_write(CommandContext* context, const char* text, int operation);
uint32_t* history_suspend_flag(CommandContext* context);
bool history_newest(CommandContext* context, const char** name, const char** text, const char** voice);

void history_reset(CommandContext* context);
void history_save(CommandContext* context, SaveOut& out);
bool history_restore(CommandContext* context, SaveIn& in, bool apply);

int cmd_history_init(CommandContext* c);
int cmd_history_begin(CommandContext* c);
int cmd_history_end(CommandContext* c);
int cmd_history_get_count(CommandContext* c);
int cmd_history_set_pos(CommandContext* c);
int cmd_history_get_height(CommandContext* c);
int cmd_history_check(CommandContext* c);
int cmd_history_get_pos(CommandContext* c);
int cmd_history_get_fit_index(CommandContext* c);
int cmd_history_get_row_count(CommandContext* c);
int cmd_history_set_rect(CommandContext* c);
int cmd_history_clear(CommandContext* c);
int cmd_history_set(CommandContext* c);
