// Music (module 4), sound effects (module 5), voices and background voices
// (module 13): their commands, frame steps, release, save blocks, and what
// the text window and the backlog call. All of it runs on the game task's
// frame; the state is the sound area of the command context.
#pragma once
#include <stdint.h>

#include "save/save_block.h"
#include "vm/context.h"

// --- shared -------------------------------------------------------------------
SoundState* sound_state_of(CommandContext* context);
// Tries each extension in turn; 0 when none loads (logged except for voices)
// and at once during a scene skip. loop may be null.
uint32_t sound_load(CommandContext* context, const char* name, int category, const SoundLoop* loop);
// Engine volume of a script percent: percent x 100.
int32_t sound_percent_volume(int32_t percent);
// Prefix tests: the first strnlen(prefix, 16) characters of name; an empty
// prefix matches every name.
bool sound_prefix_match(const char* prefix, const char* name);
bool sound_prefix_match_nocase(const char* prefix, const char* name);
// Copies a name into a prefix field, cut to the field: false when cut.
bool sound_prefix_store(char* prefix, const char* name);
// A name value a save file gives: a string register, or a File.dat index.
bool sound_name_value_valid(const CommandContext* context, uint32_t value);
// The file name of a channel's name value: the stored name for a string
// register, else resolved with the access mark. Always terminated.
void sound_channel_name(CommandContext* context, uint32_t value, const char* stored, char* out);
// The stand-position pan of the autopan range.
int32_t sound_stand_pan(const SoundState* s, int32_t position);
// The pan of a screen x in the autopan range.
int32_t sound_screen_pan(const SoundState* s, int32_t x);

// system.dat's sound block (shell/system_data.h declares the three).

// --- music ----------------------------------------------------------------------
void bgm_apply_auto_volume(CommandContext* context);
void bgm_restore_volume(CommandContext* context);
void bgm_update(CommandContext* context);
void bgm_uninit(CommandContext* context);
void bgm_save(CommandContext* context, SaveOut& out);
bool bgm_restore(CommandContext* context, SaveIn& in, bool apply);

int cmd_bgm_play(CommandContext* c);
int cmd_bgm_stop(CommandContext* c);
int cmd_bgm_set_volume(CommandContext* c);
int cmd_bgm_get_volume(CommandContext* c);
int cmd_bgm_get_auto_volume(CommandContext* c);
int cmd_bgm_set_volume_users(CommandContext* c);
int cmd_bgm_set_auto_volume(CommandContext* c);
int cmd_bgm_pause(CommandContext* c);
int cmd_get_bgm_filename(CommandContext* c);
int cmd_bgm_load(CommandContext* c);
int cmd_bgm_play2(CommandContext* c);
int cmd_set_master_volume(CommandContext* c);
int cmd_get_master_volume(CommandContext* c);
int cmd_mute_master_volume(CommandContext* c);
int cmd_bgm_mute(CommandContext* c);
int cmd_mute_bgm_auto_volume(CommandContext* c);

// --- sound effects ----------------------------------------------------------------
void se_update(CommandContext* context);
void se_release_all(CommandContext* context);
void se_save(CommandContext* context, SaveOut& out);
bool se_restore(CommandContext* context, SaveIn& in, bool apply);

int cmd_se_load(CommandContext* c);
int cmd_se_play(CommandContext* c);
int cmd_se_play_ex(CommandContext* c);
int cmd_se_stop(CommandContext* c);
int cmd_se_set_volume(CommandContext* c);
int cmd_se_get_volume(CommandContext* c);
int cmd_se_unload(CommandContext* c);
int cmd_se_wait(CommandContext* c);
int cmd_set_se_info(CommandContext* c);
int cmd_get_se_ex_volume(CommandContext* c);
int cmd_set_se_ex_volume(CommandContext* c);
int cmd_se_enable(CommandContext* c);
int cmd_is_se_enable(CommandContext* c);
int cmd_se_set_pan(CommandContext* c);
int cmd_se_mute(CommandContext* c);

// --- voices -----------------------------------------------------------------------
// 0 nothing played, 1 skipped, 2 playing. Flags: 1 loop, 2 wait, 4 fade in,
// 0x40 no voice-info volume, 0x80 no autopan, 0x100 no ducking.
int voice_play_file(CommandContext* context, int channel, const char* name, uint32_t flags, uint32_t fade_ms,
                    int skip_check);
void voice_release_channel(CommandContext* context, int channel);
void bgv_release_channel(CommandContext* context, int channel);
int voice_is_playing(CommandContext* context);
void bgv_pause_for_voice(CommandContext* context, const char* name);
void voice_call_fire_start(CommandContext* context);
void voice_call_fire_end(CommandContext* context);
bool voice_set_missing(CommandContext* context, const char* name);
bool voice_init(CommandContext* context);
void voice_reset(CommandContext* context);
void voice_update(CommandContext* context);
void voice_save(CommandContext* context, SaveOut& out);
bool voice_restore(CommandContext* context, SaveIn& in, bool apply);

int cmd_voice_play(CommandContext* c);
int cmd_voice_stop(CommandContext* c);
int cmd_voice_set_volume(CommandContext* c);
int cmd_voice_get_volume(CommandContext* c);
int cmd_set_voice_info(CommandContext* c);
int cmd_voice_enable(CommandContext* c);
int cmd_is_voice_enable(CommandContext* c);
int cmd_voice_info_enable(CommandContext* c);
int cmd_bgv_play(CommandContext* c);
int cmd_bgv_stop(CommandContext* c);
int cmd_bgv_enable(CommandContext* c);
int cmd_get_voice_ex_volume(CommandContext* c);
int cmd_set_voice_ex_volume(CommandContext* c);
int cmd_voice_check_enable(CommandContext* c);
int cmd_voice_autopan_initialize(CommandContext* c);
int cmd_voice_autopan_enable(CommandContext* c);
int cmd_set_voice_autopan(CommandContext* c);
int cmd_is_voice_autopan_enable(CommandContext* c);
int cmd_voice_wait(CommandContext* c);
int cmd_bgv_pause(CommandContext* c);
int cmd_bgv_mute(CommandContext* c);
int cmd_set_bgv_volume(CommandContext* c);
int cmd_get_bgv_volume(CommandContext* c);
int cmd_set_bgv_auto_volume(CommandContext* c);
int cmd_voice_mute(CommandContext* c);
int cmd_voice_call(CommandContext* c);
int cmd_voice_call_clear(CommandContext* c);
