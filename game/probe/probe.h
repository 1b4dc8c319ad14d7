/*
 * Declares the probe command and the reset, save and restore of its counter.
 */
#pragma once
#include "save/save_block.h"

struct CommandContext;

int cmd_probe(CommandContext* context);
void probe_reset(CommandContext* context);
void probe_save(CommandContext* context, SaveOut& out);
bool probe_restore(CommandContext* context, SaveIn& in, bool apply);
