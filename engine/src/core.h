// Core-private declarations (not for the drawing half: see engine_internal.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine_internal.h"

namespace kiv {

HMODULE core_module();

// settings.cpp
void settings_reload();

// log.cpp
uint32_t log_visit(uint32_t since, KivLogVisitor visit, void* ctx);
uint32_t log_find(uint32_t since, const char* needle);
uint32_t log_last_seq();
void log_close_files();

// core.cpp
EngineParameters& params();  // the live record (main thread)
void request_end();
bool end_requested();
uint32_t frame_interval_ms();  // 16 when unlimited
// Runs up to n frames (calling the start function first, once). Returns the
// frames run; stops early when the loop ends (destroy procedures then ran).
uint32_t run_frames(uint32_t n);
uint32_t compose_count();
void set_forced(uint32_t which, int value);

// window.cpp
bool window_create(const EngineParameters& p, const std::string& title, const std::string& class_name);
void window_destroy();
void window_placement(int32_t* x, int32_t* y, uint32_t* w, uint32_t* h);
bool window_fullscreen();
const char* window_title();
void window_request_close();  // WM_CLOSE handled now
uint32_t message_box_count();
int message_box_record(uint32_t i, KivMessageBoxRecord* out);
void window_frame_update(uint32_t now);  // cursor auto-hide
void pump_messages();
bool window_change_enabled();
UINT attach_message();
// cursor.cpp: a cursor from a 32-bit "NAME.TGA" of the file system, 0 on failure
HCURSOR cursor_from_file(const char* name, int hot_x, int hot_y);

// tasks.cpp
void task_pass();
void tasks_destroy_all();
uint32_t task_count();
int task_record(uint32_t i, KivTaskRecord* out);

// threads.cpp
void threads_init();
void threads_shutdown();
void run_attach_queue();
// Main-thread wait that keeps sent messages and attach requests flowing.
// Returns true when h was signalled (h may be 0: just wait for ms).
bool main_wait(HANDLE h, DWORD ms);
void compose_begin_wait();
void compose_end_wait();
uint32_t work_thread_count();
uint32_t work_pending_count();
void renders_init();
void renders_shutdown();

// files.cpp
void files_shutdown();
void fail_open_pattern(const char* pattern);
uint32_t registration_count();
const char* registration_name(uint32_t i);

// input.cpp
void input_init();
void input_latch(uint32_t frame);
// Latches so far: input newer than a moment is that of a later latch.
uint32_t input_latches();
void input_repeat_step();
void input_feed(uint32_t frame, const KivInputFrame* in);
// Typed into the game window's text box at that frame (escapes as in the feed file).
bool input_feed_text(uint32_t frame, const char* text);
void input_feed_clear();
void input_state(KivInputFrame* out);
void input_reset();
// window messages
void input_key(UINT vk, bool down, bool repeat_flag);
// a key or mouse button bit going down or up
void input_press(uint32_t bit, bool down);
void input_mouse_move(int cx, int cy);
void input_mouse_leave();
void input_wheel(int delta);
void input_keyex(uint32_t bits);
void input_focus_lost();
int input_active_override();  // -1 = none (from the feed)

// debug.cpp
void debug_window_log(int level, const char* text, size_t len);
uint32_t debug_window_count();
int debug_window_record(uint32_t i, KivDebugWindowRecord* out);
void debug_refresh(uint32_t now);
void debug_shutdown();

// memory.cpp
uint32_t mem_live_blocks();
uint64_t mem_live_bytes();
void mem_fail_nth(uint32_t n);
void mem_fail_above(uint32_t size);
// Test control: the engine's own operator new throws above size (0 = off),
// except on a thread that is reporting an exception.
void mem_fail_new_above(uint32_t size);
void mem_new_failures_paused(bool paused);
void mem_pool_free();
void mem_free_all();

// lists.cpp
void lists_release_all();

// time_random.cpp
void clock_frame_step();
void clock_advance(uint32_t ms);
void clock_set(uint32_t ms);
void clock_reset();
void random_seed(uint32_t seed);

}  // namespace kiv
