// graphic.dat in the running game: loaded once at start-up, looked up by the
// layer loaders, and applied to a sprite.
#pragma once
#include <stdint.h>

#include "stage/graphic_table.h"

struct CommandContext;
struct ImageObject;

// Reads graphic.dat through the engine's file search. Without the file, or
// with a damaged one (logged), every lookup finds nothing.
bool graphic_load();
void graphic_unload();
bool graphic_loaded();

// The record of a name; out is zero when nothing matches.
bool graphic_find(const char* name, GraphicRecord* out);

// Applies what both the record's flags and the mask select. A record with
// flags 0 changes nothing, not even the image's graphic copy.
void graphic_apply(ImageObject* image, const GraphicRecord* record, uint32_t mask);

// Module table entries.
bool graphic_module_init(CommandContext* context);
void graphic_module_uninit(CommandContext* context);
