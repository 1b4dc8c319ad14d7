// The text window: the message window of the game, its line commands
// (module 2), the per-frame reveal and click wait, its set-up commands, the
// timed text and its save block. The drawing itself is text_layout.h's; the
// functions here call it through the engine's fonts.
#pragma once
#include <stdint.h>

#include "save/save_block.h"
#include "text/text_layout.h"
#include "vm/context.h"

// --- drawing through the engine --------------------------------------------
// The engine's fonts and pixels behind the drawer's interface.
layout::TextEngine& kiv_text_engine();
// The drawer in the running game: nothing (0) during a scene skip, the
// double-byte rule read at each call.
uint32_t text_layout_draw(uint32_t sprite, const char* text, int32_t* pen_x, int32_t* pen_y, int32_t box_width,
                          int32_t box_height, int32_t font_size, int32_t ruby_size, const uint32_t* colours,
                          layout::RevealState* reveal);
// Player name and script variables into 512 bytes.
void text_expand(char* destination, const char* source);
int text_wrap_lines(char* destination, const char* source, int32_t box_width, int32_t box_height, int32_t font_size);
bool text_reveal_init(int32_t width, int32_t height, int32_t font_size, int32_t ruby_size, layout::RevealState* record);
void text_reveal_capture(uint32_t sprite, layout::RevealState* record);  // nothing during a scene skip
bool text_reveal_draw(uint32_t sprite, const layout::RevealState* record, int32_t position);
void text_reveal_reset(layout::RevealState* record);
void text_reveal_free(layout::RevealState* record);
// The speaker's colours for an exact name; nothing when none is set.
void text_apply_speaker_color(TextWindow* window, const char* name);
void text_color_capture(TextWindow* window);
void text_color_reset(TextWindow* window);

// --- the window for other modules ------------------------------------------
TextWindow* text_window_of(CommandContext* context);
CommandContext* text_context_of(TextWindow* window);
// The per-frame step, after the machine ran.
void text_update(TextWindow* window);
void text_update_frame(CommandContext* context);
void text_click_wait_begin(TextWindow* window);
void text_window_set_visible(TextWindow* window, int show);
// skip_set and auto_set: the indicator icon in use.
void text_icon_switch(TextWindow* window, uint32_t icon);
uint32_t text_window_mode_word(const TextWindow* window);
void text_window_set_mode_word(TextWindow* window, uint32_t mode_word);
uint32_t text_window_advance_flag(const TextWindow* window);
void text_window_clear_advance(TextWindow* window);
// Release of everything the window holds, and the reset sequence of the
// game's end and every game reset (timed text, window, binding, modes).
void text_window_release(TextWindow* window);
void text_window_reset(CommandContext* context);
// The window's save block.
void text_window_save(CommandContext* context, SaveOut& out);
bool text_window_restore(CommandContext* context, SaveIn& in, bool apply);
// The stage's links: the window's visible word and bound group, and the end
// of a queue run.
int text_window_visible_of(CommandContext* context);
uint32_t text_window_bound_group(CommandContext* context);
void text_window_queue_ran(CommandContext* context);

// --- steps shared by the line commands and the set-up commands ---------------
void text_draw_name(CommandContext* context, TextWindow* window, uint32_t name_value);
void text_draw_body(CommandContext* context, TextWindow* window, uint32_t text_value);
void text_icon_place(TextWindow* window);
// The refusal of a command on a window text_init has not made.
int text_not_initialised(const char* name);
// The bound group when it names one of the 8 groups, else none.
uint32_t text_bound_group(const TextWindow* window);

// --- module 2 ----------------------------------------------------------------
int cmd_text_init(CommandContext* c);
int cmd_text_set_icon(CommandContext* c);
int cmd_text(CommandContext* c);
int cmd_text_hide(CommandContext* c);
int cmd_text_show(CommandContext* c);
int cmd_text_set_btn(CommandContext* c);
int cmd_text_uninit(CommandContext* c);
int cmd_text_set_rect(CommandContext* c);
int cmd_text_clear(CommandContext* c);
int cmd_text_set_time(CommandContext* c);
int cmd_text_get_time(CommandContext* c);
int cmd_text_window_set_alpha(CommandContext* c);
int cmd_text_voice_play(CommandContext* c);
int cmd_text_advance(CommandContext* c);
int cmd_text_set_icon_animation_time(CommandContext* c);
int cmd_text_w(CommandContext* c);
int cmd_text_a(CommandContext* c);
int cmd_text_wa(CommandContext* c);
int cmd_text_n(CommandContext* c);
int cmd_text_cat(CommandContext* c);
int cmd_set_history(CommandContext* c);
int cmd_is_text_visible(CommandContext* c);
int cmd_text_set_base(CommandContext* c);
int cmd_enable_voice_cut(CommandContext* c);
int cmd_is_voice_cut(CommandContext* c);
int cmd_text_sprite_show(CommandContext* c);
int cmd_text_sprite_release(CommandContext* c);
int cmd_text_sprite_refresh(CommandContext* c);
int cmd_text_set_color(CommandContext* c);
int cmd_text_redraw(CommandContext* c);
int cmd_set_text_mode(CommandContext* c);
int cmd_text_init_visualnovelmode(CommandContext* c);
int cmd_text_set_icon_mode(CommandContext* c);
int cmd_text_vn_br(CommandContext* c);

// The timed text's engine task (text_sprite_show); 0 when it cannot be made.
uint32_t text_sprite_task_create(const char* text, int32_t x, int32_t y, int32_t width, int32_t height);
// Frees a timed text task at once (the reset and a replacing show).
void text_sprite_task_release(uint32_t task);
