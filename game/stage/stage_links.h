// What the stage needs from modules built beside it: .ani players, layer fx
// slots, the text window and buttons. One row each in stage_links.cpp; a null
// row means that module is not there yet and the stage does without it.
#pragma once
#include <stdint.h>

#include "kiv.h"

struct CommandContext;
struct FxSlot;
struct ImageObject;

struct StageLinks {
    // .ani players. Release one that is in use; load the named animation on
    // an image (its player waits deferred unless a scene skip runs, and its
    // handle goes into image->anime); start a deferred player (first step
    // at once).
    void (*anime_release)(uint32_t player);
    void (*anime_attach)(ImageObject* image, const char* name);
    void (*anime_start_deferred)(uint32_t player);
    // A layer's fx slot: effect stopped, parameters freed, slot unlinked.
    void (*fx_release)(FxSlot* fx);
    // The text window's visible word (faces show with it; null: 1), and the
    // end of a queue run, which clears the window's advance flag.
    int (*text_window_visible)(CommandContext* context);
    void (*text_queue_ran)(CommandContext* context);
    // Buttons: the sprite and image of an entry (false: no such entry), the
    // engine group of a script group, the group bound to the text window
    // (0xFFFF = none).
    bool (*button_entry)(CommandContext* context, uint32_t group, uint32_t entry, KivHandle* sprite,
                         ImageObject** image);
    KivHandle (*button_group)(CommandContext* context, uint32_t group);
    uint32_t (*text_bound_group)(CommandContext* context);
    // Composition: replay op slot `slot` of a layer (restore), and the child
    // layers following their parents (end of the layer step).
    void (*op_slot_replay)(CommandContext* context, uint32_t layer, uint32_t slot);
    void (*children_follow)(CommandContext* context);
    // The end of a load's layer restore: what waited for the layers (the
    // saved layer effects) starts now.
    void (*layers_restored)(CommandContext* context);
};

extern const StageLinks kStageLinks;
