// Module 9, the system commands: the persistent settings (auto time, unread
// skipping, window mode, effects, aspect position, cursor hiding, mosaic
// thumbnails), the window and the monitor, input state, fonts and the
// cursor, the return entries of the call list, the memory stack and the
// date. Skip and auto mode, which drive the text window and its buttons,
// are ui/system_buttons.h's; the scene skip is ui/select.h's.
#pragma once
#include <stdint.h>

struct CommandContext;

int cmd_auto_set_time(CommandContext* c);
int cmd_auto_get_time(CommandContext* c);
int cmd_change_window_mode(CommandContext* c);
int cmd_skip_unread_set(CommandContext* c);
int cmd_effect_enable(CommandContext* c);
int cmd_get_window_mode(CommandContext* c);
int cmd_skip_unread_is(CommandContext* c);
int cmd_is_effect_enable(CommandContext* c);
int cmd_get_mouse_pos(CommandContext* c);
int cmd_get_local_date(CommandContext* c);
int cmd_clear_user_memory(CommandContext* c);
int cmd_load_font(CommandContext* c);
int cmd_unload_font(CommandContext* c);
int cmd_set_font_type(CommandContext* c);
int cmd_key_canncel(CommandContext* c);
int cmd_set_font_color(CommandContext* c);
int cmd_load_font_ex(CommandContext* c);
int cmd_push_memory(CommandContext* c);
int cmd_pop_memory(CommandContext* c);
int cmd_lpush(CommandContext* c);
int cmd_lpop(CommandContext* c);
int cmd_clear_push_key_accum(CommandContext* c);
int cmd_get_push_key_accum(CommandContext* c);
int cmd_set_font_size(CommandContext* c);
int cmd_get_font_size(CommandContext* c);
int cmd_get_font_type(CommandContext* c);
int cmd_set_font_effect(CommandContext* c);
int cmd_get_font_effect(CommandContext* c);
int cmd_get_pull_key(CommandContext* c);
int cmd_get_on_key(CommandContext* c);
int cmd_get_push_key(CommandContext* c);
int cmd_change_window_size(CommandContext* c);
int cmd_change_aspect_mode(CommandContext* c);
int cmd_aspect_position_enable(CommandContext* c);
int cmd_is_aspect_position_enable(CommandContext* c);
int cmd_get_aspect_mode(CommandContext* c);
int cmd_get_monitor_size(CommandContext* c);
int cmd_get_window_pos(CommandContext* c);
int cmd_get_system_metrics(CommandContext* c);
int cmd_set_system_path(CommandContext* c);
int cmd_set_allmosaicthumbnail(CommandContext* c);
int cmd_enable_window_change(CommandContext* c);
int cmd_is_enable_window_change(CommandContext* c);
int cmd_set_cursor(CommandContext* c);
int cmd_set_hide_cursor_time(CommandContext* c);
int cmd_get_hide_cursor_time(CommandContext* c);
int cmd_lsize(CommandContext* c);
int cmd_get_async_key(CommandContext* c);
