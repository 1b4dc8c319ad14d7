// The save controller as the other modules call it: the snapshot at a save
// point, the restore of the snapshot, prev data and the save text; and the
// save commands of module 10.
#pragma once
#include <stdint.h>

struct CommandContext;

// The save-point rule: unless save points are locked or a scene skip runs,
// takes the snapshot with resume pc = pc.
void save_point_at(CommandContext* context, uint32_t pc);
// Rebuilds the state from the snapshot now in the save buffer. A snapshot
// that cannot be read back is refused ("load error") and nothing changes.
void save_state_restore(CommandContext* context);
// Packs the current snapshot into the prev data (a decided choice).
void store_prev_data(CommandContext* context);
// The save text of the line being shown: a text of at most 511 bytes
// replaces it, a longer one leaves it as it was.
void save_text_store(CommandContext* context, const char* text);

// Fills the thumbnail from the screen now, as a mosaic when the save or the
// system settings ask for one.
void save_thumbnail_capture(CommandContext* context);

// --- the controller's life ------------------------------------------------------
// Allocates the buffers; false (nothing kept) when an allocation fails.
bool saveload_init(CommandContext* context);
void saveload_release(CommandContext* context);
// The game reset: no after-load routine, no snapshot, save points unlocked,
// thumbnail capture on.
void saveload_reset(CommandContext* context);

// --- the snapshot ---------------------------------------------------------------
// Serializes the whole state into the save buffer from its cursor.
void save_state_serialize(CommandContext* context);
// Rebuilds the state from a snapshot image (the save buffer, a slot file's
// bytes or unpacked prev data). Every piece is checked first; only then is
// the game reset and rebuilt, the image kept in the save buffer and the pc
// set to the resume pc. False ("load error" logged): nothing has changed.
bool save_state_deserialize(CommandContext* context, const uint8_t* bytes, uint32_t size);
// What follows every load: the input guard, then the after-load routine as a
// subroutine, or a yield at the resume pc when there is none.
void save_after_load(CommandContext* context);

// --- module 10 ------------------------------------------------------------------
int cmd_save(CommandContext* context);
int cmd_load(CommandContext* context);
int cmd_is_save(CommandContext* context);
int cmd_save_point(CommandContext* context);
int cmd_get_new_savefile(CommandContext* context);
int cmd_set_load_after_process(CommandContext* context);
int cmd_system_save(CommandContext* context);
int cmd_delete_file(CommandContext* context);
int cmd_move_file(CommandContext* context);
int cmd_copy_file(CommandContext* context);
int cmd_save_lock(CommandContext* context);
int cmd_is_save_lock(CommandContext* context);
int cmd_is_prev_data(CommandContext* context);
int cmd_save_point_clear(CommandContext* context);
int cmd_save_point_lock(CommandContext* context);

// --- module 10: the save screens ----------------------------------------------
int cmd_save_set_title(CommandContext* context);
int cmd_get_save_time_vars(CommandContext* context);
int cmd_save_set_thumbnail_size(CommandContext* context);
int cmd_thumbnail_set(CommandContext* context);
int cmd_save_get_title(CommandContext* context);
int cmd_save_set_font_size(CommandContext* context);
int cmd_get_save_date_vars(CommandContext* context);
int cmd_save_get_usermemory(CommandContext* context);
int cmd_save_thumbnail_mosaic_set(CommandContext* context);
int cmd_get_save_time(CommandContext* context);
int cmd_get_save_date(CommandContext* context);
int cmd_save_set_text_rect(CommandContext* context);
int cmd_get_save_text(CommandContext* context);
int cmd_save_set_text(CommandContext* context);
int cmd_thumbnail_renew(CommandContext* context);
int cmd_save_set_font_type(CommandContext* context);
int cmd_save_set_font_effect(CommandContext* context);
int cmd_save_set_font_color(CommandContext* context);
int cmd_load_thumbnail(CommandContext* context);
