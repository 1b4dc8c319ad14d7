// Stand-ins until the save controller is built: no snapshot is taken.
#include "save/save.h"

void save_point_at(CommandContext*, uint32_t) {}
void save_state_restore(CommandContext*) {}
void store_prev_data(CommandContext*) {}
void save_text_store(CommandContext*, const char*) {}
