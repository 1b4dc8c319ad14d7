// The player's name: a name box (a child EDIT control of the engine's window,
// with the IME on) that the script opens, checks and closes, or a name set
// directly; the stored name goes into texts through "/n" and into every save.
//
// The box belongs to the engine's window thread: it is created, moved and
// destroyed through KivAttachProcess. Its position and font follow the
// window's size, from a layout in 1280 x 720.
#pragma once
#include <stdint.h>

#include "save/save_block.h"
#include "vm/context.h"

// Closes an open box without taking its text (game end and every reset);
// the stored name stays.
void player_name_close(CommandContext* context);

// The name's save block: 32 bytes of name, its length, the changed flag.
void player_name_save(CommandContext* context, SaveOut& out);
bool player_name_restore(CommandContext* context, SaveIn& in, bool apply);

// The stored name and its length, for the text expansion.
const char* player_name_text(CommandContext* context, uint32_t* length);

// Module 18.
int cmd_is_playername(CommandContext* c);
int cmd_player_name_set_begin(CommandContext* c);
int cmd_player_name_set_end(CommandContext* c);
int cmd_player_name_set_check(CommandContext* c);
int cmd_player_name_update_layout(CommandContext* c);
int cmd_player_name_reset(CommandContext* c);
int cmd_player_name_set_direct(CommandContext* c);
