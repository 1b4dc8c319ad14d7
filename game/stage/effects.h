// Whole-screen effects (module 16): a shake of the layers, a colour flash,
// falling snow and petals, and the engine's raster. They step once a frame
// before the script runs; running ones are saved as their arguments and
// started again on load.
#pragma once
#include <stdint.h>

#include "save/save_block.h"
#include "stage/effect_record.h"
#include "vm/context.h"

// The frame road's step: non-zero in the frame a flash ends, when the
// script does nothing else.
int effect_update(CommandContext* context);
// The game reset: every sprite and raster released, the held script point
// given back, the area cleared.
void effect_release_all(CommandContext* context);

void effect_save(CommandContext* context, SaveOut& out);
bool effect_restore(CommandContext* context, SaveIn& in, bool apply);

// Commands of module 16.
int cmd_effect_stop(CommandContext* c);
int cmd_shake(CommandContext* c);
int cmd_flush(CommandContext* c);
int cmd_snow(CommandContext* c);
int cmd_sakura(CommandContext* c);
int cmd_raster(CommandContext* c);
