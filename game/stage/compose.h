// What scripts do to a picture once it is on a layer: its properties, the
// pixels drawn into its sprite (kept as op slots, replayed after a load),
// sprites made to a size or from a text, and child layers that follow a
// parent.
#pragma once
#include <stdint.h>

#include "vm/context.h"

// Replays one op slot of a layer on its sprite; 1, or 0 when its file
// cannot be read. Nothing is drawn during a scene skip.
int sprite_replay(CommandContext* context, uint32_t layer, uint32_t slot);
// The restore's form of it.
void sprite_replay_slot(CommandContext* context, uint32_t layer, uint32_t slot);
// Per frame, after the layer step: children take their parents' pose.
void sprite_children_follow(CommandContext* context);

// Commands of module 3.
int cmd_sp_set_alpha(CommandContext* c);
int cmd_get_filename(CommandContext* c);
int cmd_sp_set_center(CommandContext* c);
int cmd_set_filter(CommandContext* c);
int cmd_sp_set_pos_ex(CommandContext* c);
int cmd_sp_set_rect_pos(CommandContext* c);
int cmd_sp_set_render_mode(CommandContext* c);
int cmd_sp_set_scale(CommandContext* c);
int cmd_sp_set_rotate(CommandContext* c);
int cmd_sp_get_color(CommandContext* c);
int cmd_sp_text(CommandContext* c);
int cmd_sp_set_rect(CommandContext* c);
int cmd_sp_set_pos_move(CommandContext* c);
int cmd_sp_get_alpha(CommandContext* c);
int cmd_sp_get_rotate(CommandContext* c);
int cmd_sp_get_pos(CommandContext* c);
int cmd_sp_get_cell_width(CommandContext* c);
int cmd_sp_get_cell_height(CommandContext* c);
int cmd_sp_mix_file_to_sprite(CommandContext* c);
int cmd_sp_create(CommandContext* c);
int cmd_sp_get_scale(CommandContext* c);
int cmd_sp_set_color(CommandContext* c);
int cmd_sp_bitblt(CommandContext* c);
int cmd_sp_paint(CommandContext* c);
int cmd_sp_set_child(CommandContext* c);
int cmd_set_aspect_position_type(CommandContext* c);
int cmd_get_backbuffer(CommandContext* c);
int cmd_sp_set_mask(CommandContext* c);
int cmd_sp_bitblt_file(CommandContext* c);
