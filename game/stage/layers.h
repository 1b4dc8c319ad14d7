// The 128 sprite layers: loading pictures into them (at once, or on the
// engine's work process), stand positions, faces, shakes, releases, the
// per-frame layer step and the layers' save block.
#pragma once
#include <stdint.h>

#include "save/save_block.h"
#include "stage/image.h"
#include "vm/context.h"

// The engine priority of layer sprites: 4999 + base - layer, + 134 per step.
constexpr int32_t kLayerPriorityTop = 4999;
constexpr int32_t kPriorityStep = 134;
// The screen every placement assumes.
constexpr int32_t kStageWidth = 1280;
constexpr int32_t kStageHeight = 720;

// The refusal of every layer command for a number outside 0..127.
void layer_range_error(int32_t no);
// The layer, or null (logged) when no is outside 0..127.
SpriteLayer* layer_checked(CommandContext* context, uint32_t no);
inline SpriteLayer* layer_at(CommandContext* context, uint32_t no) {
    return no < kLayerCount ? &context->layers.layer[no] : nullptr;
}

// The release used by commands: the sprites go when the queue runs.
void sprite_layer_release(CommandContext* context, uint32_t no);
// Immediate release (a clearing transition's end, face_cls).
void sprite_layer_free(CommandContext* context, uint32_t no);
// Every layer at once, the face table to -1 (uninit and every reset).
void sprite_release_all(CommandContext* context);
// Per-frame layer step: finished loads, shakes, ended transitions.
void sprite_update(CommandContext* context);
// Shows or hides every face picture with the text window.
void face_sprites_show(CommandContext* context, int show);

// The layers' save block and its reader (check with apply = false, then
// rebuild with apply = true).
void sprite_save(CommandContext* context, SaveOut& out);
bool sprite_restore(CommandContext* context, SaveIn& in, bool apply);

// Filter index -> engine option (set_filter and the restore). Index 14 has
// no option.
constexpr uint32_t kFilterOptionCount = 14;
extern const uint32_t kFilterOptions[kFilterOptionCount];

// Loads still running on the work process (tests).
uint32_t sprite_async_pending();

// Commands of module 3.
int cmd_sp_set(CommandContext* c);
int cmd_sp_set_ex(CommandContext* c);
int cmd_sp_set_pos(CommandContext* c);
int cmd_sp_cls(CommandContext* c);
int cmd_set_priority(CommandContext* c);
int cmd_sp_cls_ex(CommandContext* c);
int cmd_face_init(CommandContext* c);
int cmd_face_set(CommandContext* c);
int cmd_face_cls(CommandContext* c);
int cmd_sp_anime_clear(CommandContext* c);
int cmd_sp_set_user_value(CommandContext* c);
int cmd_sp_get_user_value(CommandContext* c);
int cmd_sp_set_shake(CommandContext* c);
int cmd_sp_load(CommandContext* c);
int cmd_sp_load_wait(CommandContext* c);
int cmd_sp_draw(CommandContext* c);
int cmd_sp_lock(CommandContext* c);
int cmd_sp_unlock(CommandContext* c);
int cmd_sp_show(CommandContext* c);
int cmd_sp_hide(CommandContext* c);
int cmd_is_sp(CommandContext* c);

// Frame-road seams.
void stage_clear_frame(CommandContext* context);
void stage_apply_all(CommandContext* context);
void stage_queue_run(CommandContext* context);
