// The save slot files in the save folder: slot n is save%03d.dat (0..999),
// -1 is continue.dat where a command gives it that meaning, and save_tmp.dat
// is the swap file of move_file.
#pragma once
#include <windows.h>
#include <stdint.h>

struct CommandContext;

constexpr int32_t kContinueSlot = -1;
constexpr int32_t kSlotCount = 1000;
constexpr int32_t kPrevDataSlot = 1000;  // load and save_point: the prev data

inline bool slot_number_valid(int32_t slot) { return slot >= 0 && slot < kSlotCount; }

// The path of a slot (continue.dat for -1 when allow_continue), into
// out[MAX_PATH]. False for any other number, with the "save file no" line.
bool save_slot_path(int32_t slot, bool allow_continue, char* out);

// A file (not a folder) at path.
bool save_file_exists(const char* path);

// Opens an existing slot file: mode bit 0 read access and read sharing, bit 1
// write access and write sharing. A missing file logs "No SaveData.
// Therefore disregards"; INVALID_HANDLE_VALUE then and when opening fails.
HANDLE save_file_open(int32_t slot, uint32_t mode);

// The lock word of a slot file; 0 when missing or unreadable.
uint32_t save_file_read_lock(int32_t slot);

// Writes the snapshot in the save buffer, with the current save text and
// thumbnail, to path through a temporary file, so that the old file stays
// whole until the new one is complete. False when nothing was written: the
// player has seen the failed-save box, unless the file could not even be
// created ("save error [%s]").
bool save_file_write(CommandContext* context, const char* path);
