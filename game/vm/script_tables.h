// Text.dat, File.dat, Mem.dat and Point.dat: read whole, unscrambled when
// marked, kept until the game ends.
#pragma once
#include "vm/context.h"

bool filelist_load(CommandContext* context);
bool textlist_load(CommandContext* context);
bool tablelist_load(CommandContext* context);
bool pointlist_load(CommandContext* context);
// Frees Point.dat, Mem.dat, File.dat and Text.dat, in that order.
void script_tables_free(CommandContext* context);

// Checks and unscrambles a table image in place: false when it is shorter
// than its 16-byte header.
bool script_table_prepare(uint8_t* bytes, uint32_t size);
