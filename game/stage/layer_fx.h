// Layer effects (module 19): an engine raster on one layer's sprite, started
// with two strengths and a time, stopped over a time, waited for and
// released. Eight process-wide fx slots track them and go into save files.
#pragma once
#include <stdint.h>

#include "save/save_block.h"

struct CommandContext;

constexpr uint32_t kFxSlotCount = 8;

enum FxSlotState : uint32_t { kFxFree = 0, kFxRunning = 1, kFxStopping = 2 };

struct FxSlot {
    uint32_t layer;
    uint32_t state;
    uint32_t flag;     // 0 for every slot fx_raster_start fills: selects the save format
    uint32_t* params;  // {a, b, time ms}, owned by the slot
    FxSlot* next;
    FxSlot* prev;
};

// A layer's slot: the effect released, the slot freed (the layer release).
void fx_slot_release(FxSlot* slot);
// At every reset: every slot freed, every layer's fx cleared.
void fx_release_all(CommandContext* context);
// The fx module's reset: the slots and the movie-sprite wait.
void layer_fx_reset(CommandContext* context);

// The save block, and the restart of its effects once the layers are back.
void fx_save(CommandContext* context, SaveOut& out);
bool fx_restore(CommandContext* context, SaveIn& in, bool apply);
void fx_layers_restored(CommandContext* context);

// Slots in use (tests).
uint32_t fx_slots_in_use();

int cmd_fx_effect_cls(CommandContext* c);
int cmd_fx_raster_stop(CommandContext* c);
int cmd_fx_effect_wait(CommandContext* c);
int cmd_fx_raster_start(CommandContext* c);
