// System settings, system.dat, read-text bits, access bits and access.dat.
//
// The settings block is the first 816 bytes of the game-state record and is
// stored whole in system.dat. The read-text bits and the access bits are
// separate blocks whose pointers and sizes sit in the record's access and
// read state; every reader and writer of the bits goes through the bounded
// helpers below, so a short block never gets written past its end.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct GameState;
struct CommandContext;

struct SpeakerColour {
    uint32_t used;
    uint32_t colour;
    uint32_t edge_colour;
    uint32_t name_length;  // at most 32 (clamped when loaded)
    char name[32];         // no NUL when the name has 32 characters
};
static_assert(sizeof(SpeakerColour) == 48, "speaker colour entry is 48 bytes");

enum { kSpeakerColourCount = 16 };

struct SystemSettings {
    uint32_t build_stamp;  // of Script.src
    uint32_t mosaic_thumbnails;
    uint32_t window_mode;  // refreshed from the engine before every save
    uint32_t skip_unread;
    uint32_t effect_enable;
    uint32_t aspect_position;
    int32_t newest_save_slot;  // -1 none
    uint32_t auto_time;        // 0..100
    uint32_t text_speed;
    uint32_t cursor_hide_time;
    int32_t text_window_base;   // -1 none
    int32_t text_window_alpha;  // -1 none
    SpeakerColour speaker[kSpeakerColourCount];
};
static_assert(sizeof(SystemSettings) == 816, "system settings block is 816 bytes");

// One access.dat record / access-list entry: 33 bytes, no padding.
#pragma pack(push, 1)
struct AccessEntry {
    char name[32];  // NUL-padded, no NUL when the name has 32 characters
    uint8_t state;  // bit 0 accessed, bit 1 new
};
#pragma pack(pop)
static_assert(sizeof(AccessEntry) == 33, "access entry is 33 bytes");

enum : uint8_t {
    kAccessAccessed = 1,
    kAccessNew = 2,
};

// The defaults of a fresh settings block (the record's bytes are cleared first).
void system_settings_defaults(SystemSettings* settings);

// --- system.dat -----------------------------------------------------------
// load: reads and validates system.dat; false leaves the record as it was
// (nothing allocated, nothing applied). The bit blocks are grown to what the
// current Text.dat and File.dat need.
bool system_data_load(GameState* record);
// create: clears the record, sets the defaults, sizes the bits from Text.dat
// and File.dat, and writes system.dat. False frees whatever it allocated.
bool system_data_create(GameState* record);
// save: writes system.dat through a temporary file, never leaving a
// half-written one. Writes nothing (false) unless load or create succeeded.
bool system_data_save(GameState* record);
// True once load or create has succeeded and until system_data_free.
bool system_data_ready(const GameState* record);
// Frees the text read bits, then the access bits (pointers and sizes = 0).
void system_data_free(GameState* record);

// --- access.dat and the access list ----------------------------------------
bool access_list_load(GameState* record);  // creates the list in any case
bool access_list_save(GameState* record);  // nothing when the list never existed
void access_list_free(GameState* record);
AccessEntry* access_list_find(GameState* record, const char* name);
bool access_list_add(GameState* record, const char* name, uint8_t state);
uint32_t access_list_count(GameState* record);

// --- read-text bits and access bits (bounded) ------------------------------
void text_read_set(GameState* record, uint32_t text_number);
bool text_read_test(const GameState* record, uint32_t text_number);
// Sets the accessed bit of a File.dat index and, when it was clear, its new bit.
void access_mark(GameState* record, uint32_t index);
// The 2-bit access field of an index (0 when outside the bits).
uint32_t access_bits_get(const GameState* record, uint32_t index);
void access_bits_put(GameState* record, uint32_t index, uint32_t field);
// Every byte of the access bits = 0xFF.
void access_bits_set_all(GameState* record);

// The sizes a table count needs (count / 8 + 1 and count / 4 + 1).
uint32_t text_read_bits_size_for(uint32_t text_count);
uint32_t access_bits_size_for(uint32_t file_count);

// --- the sound settings block of system.dat ---------------------------------
// 1008 bytes between the settings and the system memory, in the sound
// module's layout. The sound module provides these three; a build without it
// keeps the stored block unchanged across a load and a save.
constexpr size_t kSysdataSoundBytes = 1008;
// Reads the block into the sound state and applies the volumes.
void sysdata_sound_read(CommandContext* context, const uint8_t* block);
// Writes the block from the sound state.
void sysdata_sound_write(const CommandContext* context, uint8_t* block);
// Defaults of a fresh system.dat (the record has just been cleared), applied.
void sysdata_sound_defaults(CommandContext* context);
