// The save controller as the other modules call it: the snapshot at a save
// point, the restore of the snapshot, prev data and the save text.
#pragma once
#include <stdint.h>

struct CommandContext;

// The save-point rule: unless save points are locked or a scene skip runs,
// takes the snapshot with resume pc = pc.
void save_point_at(CommandContext* context, uint32_t pc);
// Rebuilds the state from the snapshot now in the save buffer.
void save_state_restore(CommandContext* context);
// Packs the current snapshot into the prev data (a decided choice).
void store_prev_data(CommandContext* context);
// The save text of the line being shown: a text of at most 511 bytes
// replaces it, a longer one leaves it as it was.
void save_text_store(CommandContext* context, const char* text);
