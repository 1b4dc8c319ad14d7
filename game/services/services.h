// Script services: the wait (7), misc (15), file (18: strings, ini and data
// files), math (20), thread (21) and message (23) command modules, and the
// per-frame message and thread entry points of the game task.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "save/save_block.h"

struct CommandContext;

// --- module 7: wait ----------------------------------------------------------
int cmd_wait(CommandContext* context);
int cmd_wait_click(CommandContext* context);
int cmd_wait_sync_begin(CommandContext* context);
int cmd_wait_sync(CommandContext* context);
int cmd_wait_sync_end(CommandContext* context);
int cmd_wait_frame(CommandContext* context);
int cmd_wait_clear(CommandContext* context);
int cmd_wait_click_no_anim(CommandContext* context);
int cmd_wait_sync_get_time(CommandContext* context);
int cmd_wait_time_push(CommandContext* context);
int cmd_wait_time_pop(CommandContext* context);

// --- module 15: misc ---------------------------------------------------------
int cmd_debug_print(CommandContext* context);
int cmd_messagebox(CommandContext* context);
int cmd_debug_set_window_title(CommandContext* context);
int cmd_set_access_all(CommandContext* context);
int cmd_debug_printf(CommandContext* context);
int cmd_debug_window_set_state(CommandContext* context);
int cmd_debug_window_get_state(CommandContext* context);
int cmd_get_ebp(CommandContext* context);

// --- module 18: strings, the shell's file and access commands ------------------
int cmd_app_exec(CommandContext* context);
int cmd_strstrf(CommandContext* context);
int cmd_strcatf(CommandContext* context);
int cmd_strgetcf(CommandContext* context);
int cmd_string(CommandContext* context);
int cmd_strcpyf(CommandContext* context);
int cmd_file_exist(CommandContext* context);
int cmd_wsprint(CommandContext* context);
int cmd_is_debug(CommandContext* context);
int cmd_get_access(CommandContext* context);
int cmd_set_access(CommandContext* context);
int cmd_update_access(CommandContext* context);
int cmd_set_window_title(CommandContext* context);
int cmd_strreplace(CommandContext* context);
int cmd_get_time(CommandContext* context);
int cmd_get_app_info_word(CommandContext* context);
int cmd_strlenf(CommandContext* context);
int cmd_clear_access(CommandContext* context);

// --- module 18: data files -------------------------------------------------------
// Open files live in the open-file list under this tag until close_file or
// the end of the game.
constexpr uint32_t kTagDataFile = 0x100;
int cmd_open_file(CommandContext* context);
int cmd_read_file(CommandContext* context);
int cmd_close_file(CommandContext* context);
int cmd_set_file_pointer(CommandContext* context);
int cmd_file_string(CommandContext* context);

// --- module 18: ini files ----------------------------------------------------------
int cmd_get_private_profile_string(CommandContext* context);
int cmd_get_private_profile_int(CommandContext* context);
int cmd_write_private_profile_string(CommandContext* context);
int cmd_write_private_profile_int(CommandContext* context);

// --- module 20: math ---------------------------------------------------------
int cmd_random(CommandContext* context);
int cmd_abs(CommandContext* context);

// --- module 21: thread -------------------------------------------------------
int cmd_create_thread(CommandContext* context);
int cmd_exit_thread(CommandContext* context);
int cmd_enable_thread(CommandContext* context);
// The thread state's save block: its four words, whole.
void thread_save_write(CommandContext* context, SaveOut& out);
bool thread_save_read(CommandContext* context, SaveIn& in, bool apply);

// --- module 23: message ------------------------------------------------------
int cmd_create_message(CommandContext* context);
int cmd_get_message(CommandContext* context);
int cmd_get_message_param(CommandContext* context);

// --- per-frame entry points ----------------------------------------------------
// First step of the frame: posts message 0 for the window-mode key, and when
// a message is pending and a handler is registered, pushes the return and
// jumps into the handler (true: the caller runs the machine). While the
// machine runs in the work process nothing jumps: the message stays pending
// and is taken in the first frame after the hand-back.
bool message_dispatch(CommandContext* context);
// In the script step: enters the thread routine when it exists, is enabled
// and is not already running; true whenever the routine runs or continues.
bool thread_dispatch(CommandContext* context);
// Slot 0 to 7; other slots are refused with a log line.
void post_message(CommandContext* context, uint32_t slot, uint32_t parameter);

// Clears every running wait and the sync and kept times (the game-state reset).
void wait_state_reset(CommandContext* context);

// --- pure helpers (tested directly) ---------------------------------------------
// lo + r mod (hi - lo + 1) computed in 64 bits, r taken as unsigned; hi < lo
// swaps the bounds, so the result always lies in the range and nothing traps.
int32_t random_in_range(int32_t lo, int32_t hi, uint32_t r);

// debug_printf's expansion: the format with at most seven directives taking
// the values in turn, into out (capacity bytes, always terminated; a
// Shift-JIS pair is never cut). text_of and file_of resolve %t and %f values.
struct PrintfResolver {
    void* user;
    void (*text_of)(void* user, uint32_t value, char* out, size_t capacity);
    void (*file_of)(void* user, uint32_t value, char* out, size_t capacity);
};
size_t debug_format(char* out, size_t capacity, const char* format, const uint32_t values[7],
                    const PrintfResolver* resolver);

// --- provided by the text window and the voice module --------------------------
// Declared weak where they are used: without the text window, wait_click(-1)
// waits for the next input and wait_click_no_anim ignores the advance flag;
// without the voice module no voice counts as playing; without text_expand
// the window title shows the text as stored.
struct TextWindow;
void text_click_wait_begin(TextWindow* window);
uint32_t text_window_mode_word(const TextWindow* window);
void text_window_set_mode_word(TextWindow* window, uint32_t mode_word);
uint32_t text_window_advance_flag(const TextWindow* window);
int voice_is_playing(void);
// Expands a text for display (player name, variables) into 512 bytes.
void text_expand(char* destination, const char* source);
constexpr size_t kTextExpandBytes = 512;
constexpr uint32_t kModeNoClickWait = 0x20000;
