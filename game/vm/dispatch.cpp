// The command modules' tables, indexed by module (high half of the command
// id) and command (low half). Each row is a command's name and its handler;
// a row with a name and no handler is a command that is not built, a row
// without a name is a hole of its module. Either way the run loop logs the
// internal error (naming an unbuilt command) and goes on. To build a command,
// put its handler in its row and declare it in the owning module's header,
// included below. Rows stay in slot order: the comment is the slot.
#include "vm/machine.h"
#include "save/save.h"
#include "services/services.h"
#include "services/system.h"
#include "text/text_window.h"
#include "text/history.h"
#include "audio/sound.h"
#include "stage/anime.h"
#include "stage/actions.h"
#include "stage/compose.h"
#include "stage/effects.h"
#include "stage/layer_fx.h"
#include "stage/layers.h"
#include "stage/movie.h"
#include "stage/sprite_queue.h"
#include "ui/buttons.h"
#include "ui/player_name.h"
#include "ui/select.h"
#include "ui/system_buttons.h"

// clang-format off

// Module 2: text
static CommandRow kTextCommands[] = {
    /*  0 */ {"text_init",                     cmd_text_init},
    /*  1 */ {"text_set_icon",                 cmd_text_set_icon},
    /*  2 */ {"text",                          cmd_text},
    /*  3 */ {"text_hide",                     cmd_text_hide},
    /*  4 */ {"text_show",                     cmd_text_show},
    /*  5 */ {"text_set_btn",                  cmd_text_set_btn},
    /*  6 */ {"text_uninit",                   cmd_text_uninit},
    /*  7 */ {"text_set_rect",                 cmd_text_set_rect},
    /*  8 */ {"text_clear",                    cmd_text_clear},
    /*  9 */ {"text_set_time",                 cmd_text_set_time},
    /* 10 */ {"text_get_time",                 cmd_text_get_time},
    /* 11 */ {"text_window_set_alpha",         cmd_text_window_set_alpha},
    /* 12 */ {"text_voice_play",               cmd_text_voice_play},
    /* 13 */ {"text_advance",                  cmd_text_advance},
    /* 14 */ {"text_set_icon_animation_time",  cmd_text_set_icon_animation_time},
    /* 15 */ {"text_w",                        cmd_text_w},
    /* 16 */ {"text_a",                        cmd_text_a},
    /* 17 */ {"text_wa",                       cmd_text_wa},
    /* 18 */ {"text_n",                        cmd_text_n},
    /* 19 */ {"text_cat",                      cmd_text_cat},
    /* 20 */ {"set_history",                   cmd_set_history},
    /* 21 */ {"is_text_visible",               cmd_is_text_visible},
    /* 22 */ {"text_set_base",                 cmd_text_set_base},
    /* 23 */ {"enable_voice_cut",              cmd_enable_voice_cut},
    /* 24 */ {"is_voice_cut",                  cmd_is_voice_cut},
    /* 25 */ {"text_sprite_show",              cmd_text_sprite_show},
    /* 26 */ {"text_sprite_release",           cmd_text_sprite_release},
    /* 27 */ {"text_sprite_refresh",           cmd_text_sprite_refresh},
    /* 28 */ {"text_set_color",                cmd_text_set_color},
    /* 29 */ {"text_redraw",                   cmd_text_redraw},
    /* 30 */ {"set_text_mode",                 cmd_set_text_mode},
    /* 31 */ {"text_init_visualnovelmode",     cmd_text_init_visualnovelmode},
    /* 32 */ {"text_set_icon_mode",            cmd_text_set_icon_mode},
    /* 33 */ {"text_vn_br",                    cmd_text_vn_br},
};

// Module 3: graphics
static CommandRow kGraphicsCommands[] = {
    /*  0 */ {nullptr,                         nullptr},
    /*  1 */ {nullptr,                         nullptr},
    /*  2 */ {"sp_set",                        cmd_sp_set},
    /*  3 */ {"sp_set_ex",                     cmd_sp_set_ex},
    /*  4 */ {"sp_set_pos",                    cmd_sp_set_pos},
    /*  5 */ {"sp_cls",                        cmd_sp_cls},
    /*  6 */ {"sp_set_alpha",                  cmd_sp_set_alpha},
    /*  7 */ {"set_priority",                  cmd_set_priority},
    /*  8 */ {"get_filename",                  cmd_get_filename},
    /*  9 */ {"sp_set_center",                 cmd_sp_set_center},
    /* 10 */ {nullptr,                         nullptr},
    /* 11 */ {"sp_cls_ex",                     cmd_sp_cls_ex},
    /* 12 */ {"set_filter",                    cmd_set_filter},
    /* 13 */ {"sp_cls_transition",             cmd_sp_cls_transition},
    /* 14 */ {"sp_set_pos_ex",                 cmd_sp_set_pos_ex},
    /* 15 */ {"sp_set_rect_pos",               cmd_sp_set_rect_pos},
    /* 16 */ {"sp_set_render_mode",            cmd_sp_set_render_mode},
    /* 17 */ {"sp_set_scale",                  cmd_sp_set_scale},
    /* 18 */ {"sp_set_rotate",                 cmd_sp_set_rotate},
    /* 19 */ {"face_init",                     cmd_face_init},
    /* 20 */ {"face_set",                      cmd_face_set},
    /* 21 */ {"sp_get_color",                  cmd_sp_get_color},
    /* 22 */ {"sp_text",                       cmd_sp_text},
    /* 23 */ {"face_cls",                      cmd_face_cls},
    /* 24 */ {"sp_set_rect",                   cmd_sp_set_rect},
    /* 25 */ {"sp_set_pos_move",               cmd_sp_set_pos_move},
    /* 26 */ {"sp_get_alpha",                  cmd_sp_get_alpha},
    /* 27 */ {"sp_get_rotate",                 cmd_sp_get_rotate},
    /* 28 */ {"sp_get_pos",                    cmd_sp_get_pos},
    /* 29 */ {"sp_get_cell_width",             cmd_sp_get_cell_width},
    /* 30 */ {"sp_get_cell_height",            cmd_sp_get_cell_height},
    /* 31 */ {"sp_mix_file_to_sprite",         cmd_sp_mix_file_to_sprite},
    /* 32 */ {"sp_create",                     cmd_sp_create},
    /* 33 */ {"sp_anime_clear",                cmd_sp_anime_clear},
    /* 34 */ {"sp_set_user_value",             cmd_sp_set_user_value},
    /* 35 */ {"sp_get_user_value",             cmd_sp_get_user_value},
    /* 36 */ {"sp_get_scale",                  cmd_sp_get_scale},
    /* 37 */ {"sp_set_color",                  cmd_sp_set_color},
    /* 38 */ {"sp_bitblt",                     cmd_sp_bitblt},
    /* 39 */ {"sp_set_shake",                  cmd_sp_set_shake},
    /* 40 */ {"sp_paint",                      cmd_sp_paint},
    /* 41 */ {"sp_load",                       cmd_sp_load},
    /* 42 */ {"sp_load_wait",                  cmd_sp_load_wait},
    /* 43 */ {"sp_draw",                       cmd_sp_draw},
    /* 44 */ {"sp_lock",                       cmd_sp_lock},
    /* 45 */ {"sp_unlock",                     cmd_sp_unlock},
    /* 46 */ {"sp_show",                       cmd_sp_show},
    /* 47 */ {"sp_hide",                       cmd_sp_hide},
    /* 48 */ {"is_sp",                         cmd_is_sp},
    /* 49 */ {"sp_set_child",                  cmd_sp_set_child},
    /* 50 */ {"sp_set_transition",             cmd_sp_set_transition},
    /* 51 */ {"sp_copy_image",                 cmd_sp_copy_image},
    /* 52 */ {"sp_transition",                 cmd_sp_transition},
    /* 53 */ {"set_aspect_position_type",      cmd_set_aspect_position_type},
    /* 54 */ {"get_backbuffer",                cmd_get_backbuffer},
    /* 55 */ {"sp_set_mask",                   cmd_sp_set_mask},
    /* 56 */ {"sp_bitblt_file",                cmd_sp_bitblt_file},
    /* 57 */ {"sp_set_anime",                  cmd_sp_set_anime},
};

// Module 4: bgm
static CommandRow kBgmCommands[] = {
    /*  0 */ {"bgm_play",                      cmd_bgm_play},
    /*  1 */ {"bgm_stop",                      cmd_bgm_stop},
    /*  2 */ {"bgm_set_volume",                cmd_bgm_set_volume},
    /*  3 */ {"bgm_get_volume",                cmd_bgm_get_volume},
    /*  4 */ {"bgm_get_auto_volume",           cmd_bgm_get_auto_volume},
    /*  5 */ {"bgm_set_volume_users",          cmd_bgm_set_volume_users},
    /*  6 */ {"bgm_set_auto_volume",           cmd_bgm_set_auto_volume},
    /*  7 */ {"bgm_pause",                     cmd_bgm_pause},
    /*  8 */ {"get_bgm_filename",              cmd_get_bgm_filename},
    /*  9 */ {"bgm_load",                      cmd_bgm_load},
    /* 10 */ {"bgm_play2",                     cmd_bgm_play2},
    /* 11 */ {"set_master_volume",             cmd_set_master_volume},
    /* 12 */ {"get_master_volume",             cmd_get_master_volume},
    /* 13 */ {"mute_master_volume",            cmd_mute_master_volume},
    /* 14 */ {"bgm_mute",                      cmd_bgm_mute},
    /* 15 */ {"mute_bgm_auto_volume",          cmd_mute_bgm_auto_volume},
};

// Module 5: se
static CommandRow kSeCommands[] = {
    /*  0 */ {"se_load",                       cmd_se_load},
    /*  1 */ {"se_play",                       cmd_se_play},
    /*  2 */ {"se_play_ex",                    cmd_se_play_ex},
    /*  3 */ {"se_stop",                       cmd_se_stop},
    /*  4 */ {"se_set_volume",                 cmd_se_set_volume},
    /*  5 */ {"se_get_volume",                 cmd_se_get_volume},
    /*  6 */ {"se_unload",                     cmd_se_unload},
    /*  7 */ {"se_wait",                       cmd_se_wait},
    /*  8 */ {"set_se_info",                   cmd_set_se_info},
    /*  9 */ {"get_se_ex_volume",              cmd_get_se_ex_volume},
    /* 10 */ {"set_se_ex_volume",              cmd_set_se_ex_volume},
    /* 11 */ {"se_enable",                     cmd_se_enable},
    /* 12 */ {"is_se_enable",                  cmd_is_se_enable},
    /* 13 */ {"se_set_pan",                    cmd_se_set_pan},
    /* 14 */ {"se_mute",                       cmd_se_mute},
};

// Module 6: select
static CommandRow kSelectCommands[] = {
    /*  0 */ {"select_init",                   cmd_select_init},
    /*  1 */ {"begin_select",                  cmd_begin_select},
    /*  2 */ {"select",                        cmd_select},
    /*  3 */ {"end_select",                    cmd_end_select},
    /*  4 */ {"select_clear",                  cmd_select_clear},
    /*  5 */ {"select_set_offset",             cmd_select_set_offset},
    /*  6 */ {"select_set_process",            cmd_select_set_process},
    /*  7 */ {"select_lock",                   cmd_select_lock},
    /*  8 */ {"get_select_on_key",             cmd_get_select_on_key},
    /*  9 */ {"get_select_pull_key",           cmd_get_select_pull_key},
    /* 10 */ {"get_select_push_key",           cmd_get_select_push_key},
};

// Module 7: wait
static CommandRow kWaitCommands[] = {
    /*  0 */ {"wait",                          cmd_wait},
    /*  1 */ {"wait_click",                    cmd_wait_click},
    /*  2 */ {"wait_sync_begin",               cmd_wait_sync_begin},
    /*  3 */ {"wait_sync",                     cmd_wait_sync},
    /*  4 */ {"wait_sync_end",                 cmd_wait_sync_end},
    /*  5 */ {"wait_frame",                    cmd_wait_frame},
    /*  6 */ {"wait_clear",                    cmd_wait_clear},
    /*  7 */ {"wait_click_no_anim",            cmd_wait_click_no_anim},
    /*  8 */ {"wait_sync_get_time",            cmd_wait_sync_get_time},
    /*  9 */ {"wait_time_push",                cmd_wait_time_push},
    /* 10 */ {"wait_time_pop",                 cmd_wait_time_pop},
};

// Module 8: btn
static CommandRow kBtnCommands[] = {
    /*  0 */ {"btn_init",                      cmd_btn_init},
    /*  1 */ {"btn_uninit",                    cmd_btn_uninit},
    /*  2 */ {nullptr,                         nullptr},
    /*  3 */ {"btn_set",                       cmd_btn_set},
    /*  4 */ {"btn_hide",                      cmd_btn_hide},
    /*  5 */ {"btn_show",                      cmd_btn_show},
    /*  6 */ {"btn_set_pos",                   cmd_btn_set_pos},
    /*  7 */ {"btn_set_rect",                  cmd_btn_set_rect},
    /*  8 */ {"btn_release",                   cmd_btn_release},
    /*  9 */ {"btn_slider_drag",               cmd_btn_slider_drag},
    /* 10 */ {"btn_slider_set",                cmd_btn_slider_set},
    /* 11 */ {"btn_key_release_reset",         cmd_btn_key_release_reset},
    /* 12 */ {"btn_wait_key_release",          cmd_btn_wait_key_release},
    /* 13 */ {"btn_set_toggle",                cmd_btn_set_toggle},
    /* 14 */ {"btn_get_pos",                   cmd_btn_get_pos},
    /* 15 */ {"btn_enable",                    cmd_btn_enable},
    /* 16 */ {"btn_set_alpha",                 cmd_btn_set_alpha},
    /* 17 */ {"btn_get_push",                  cmd_btn_get_push},
    /* 18 */ {"btn_expansion",                 cmd_btn_expansion},
    /* 19 */ {"btn_lock",                      cmd_btn_lock},
    /* 20 */ {"btn_unlock",                    cmd_btn_unlock},
    /* 21 */ {"btn_set_anim",                  cmd_btn_set_anim},
    /* 22 */ {"btn_set_hit",                   cmd_btn_set_hit},
    /* 23 */ {"btn_get_onmouse",               cmd_btn_get_onmouse},
    /* 24 */ {"btn_anim_clear",                cmd_btn_anim_clear},
    /* 25 */ {"btn_get_offmouse",              cmd_btn_get_offmouse},
    /* 26 */ {"btn_onmouse_clear",             cmd_btn_onmouse_clear},
};

// Module 9: system
static CommandRow kSystemCommands[] = {
    /*  0 */ {"skip_set",                      cmd_skip_set},
    /*  1 */ {"skip_is",                       cmd_skip_is},
    /*  2 */ {"auto_set",                      cmd_auto_set},
    /*  3 */ {"auto_is",                       cmd_auto_is},
    /*  4 */ {"auto_set_time",                 cmd_auto_set_time},
    /*  5 */ {"auto_get_time",                 cmd_auto_get_time},
    /*  6 */ {"change_window_mode",            cmd_change_window_mode},
    /*  7 */ {"skip_unread_set",               cmd_skip_unread_set},
    /*  8 */ {"effect_enable",                 cmd_effect_enable},
    /*  9 */ {"get_window_mode",               cmd_get_window_mode},
    /* 10 */ {"skip_unread_is",                cmd_skip_unread_is},
    /* 11 */ {"is_effect_enable",              cmd_is_effect_enable},
    /* 12 */ {"get_mouse_pos",                 cmd_get_mouse_pos},
    /* 13 */ {"get_local_date",                cmd_get_local_date},
    /* 14 */ {"clear_user_memory",             cmd_clear_user_memory},
    /* 15 */ {"load_font",                     cmd_load_font},
    /* 16 */ {"unload_font",                   cmd_unload_font},
    /* 17 */ {"set_font_type",                 cmd_set_font_type},
    /* 18 */ {"key_canncel",                   cmd_key_canncel},
    /* 19 */ {"set_font_color",                cmd_set_font_color},
    /* 20 */ {"load_font_ex",                  cmd_load_font_ex},
    /* 21 */ {"push_memory",                   cmd_push_memory},
    /* 22 */ {"pop_memory",                    cmd_pop_memory},
    /* 23 */ {"lpush",                         cmd_lpush},
    /* 24 */ {"lpop",                          cmd_lpop},
    /* 25 */ {"clear_push_key_accum",          cmd_clear_push_key_accum},
    /* 26 */ {"get_push_key_accum",            cmd_get_push_key_accum},
    /* 27 */ {"set_font_size",                 cmd_set_font_size},
    /* 28 */ {"get_font_size",                 cmd_get_font_size},
    /* 29 */ {"get_font_type",                 cmd_get_font_type},
    /* 30 */ {"set_font_effect",               cmd_set_font_effect},
    /* 31 */ {"get_font_effect",               cmd_get_font_effect},
    /* 32 */ {"get_pull_key",                  cmd_get_pull_key},
    /* 33 */ {"get_on_key",                    cmd_get_on_key},
    /* 34 */ {"get_push_key",                  cmd_get_push_key},
    /* 35 */ {"input_clear",                   cmd_input_clear},
    /* 36 */ {"change_window_size",            cmd_change_window_size},
    /* 37 */ {"change_aspect_mode",            cmd_change_aspect_mode},
    /* 38 */ {"aspect_position_enable",        cmd_aspect_position_enable},
    /* 39 */ {"is_aspect_position_enable",     cmd_is_aspect_position_enable},
    /* 40 */ {"get_aspect_mode",               cmd_get_aspect_mode},
    /* 41 */ {"get_monitor_size",              cmd_get_monitor_size},
    /* 42 */ {"get_window_pos",                cmd_get_window_pos},
    /* 43 */ {"get_system_metrics",            cmd_get_system_metrics},
    /* 44 */ {"set_system_path",               cmd_set_system_path},
    /* 45 */ {"set_allmosaicthumbnail",        cmd_set_allmosaicthumbnail},
    /* 46 */ {"enable_window_change",          cmd_enable_window_change},
    /* 47 */ {"is_enable_window_change",       cmd_is_enable_window_change},
    /* 48 */ {"set_cursor",                    cmd_set_cursor},
    /* 49 */ {"set_hide_cursor_time",          cmd_set_hide_cursor_time},
    /* 50 */ {"get_hide_cursor_time",          cmd_get_hide_cursor_time},
    /* 51 */ {"scene_skip",                    cmd_scene_skip},
    /* 52 */ {"scene_skip_cancel",             cmd_scene_skip_cancel},
    /* 53 */ {"lsize",                         cmd_lsize},
    /* 54 */ {"get_async_key",                 cmd_get_async_key},
};

// Module 10: save
static CommandRow kSaveCommands[] = {
    /*  0 */ {"save",                          cmd_save},
    /*  1 */ {"load",                          cmd_load},
    /*  2 */ {"save_set_title",                cmd_save_set_title},
    /*  3 */ {"get_save_time_vars",            cmd_get_save_time_vars},
    /*  4 */ {"save_set_thumbnail_size",       cmd_save_set_thumbnail_size},
    /*  5 */ {"thumbnail_set",                 cmd_thumbnail_set},
    /*  6 */ {"save_get_title",                cmd_save_get_title},
    /*  7 */ {"save_set_font_size",            cmd_save_set_font_size},
    /*  8 */ {"get_save_date_vars",            cmd_get_save_date_vars},
    /*  9 */ {"is_save",                       cmd_is_save},
    /* 10 */ {"save_get_usermemory",           cmd_save_get_usermemory},
    /* 11 */ {"save_point",                    cmd_save_point},
    /* 12 */ {"save_thumbnail_mosaic_set",     cmd_save_thumbnail_mosaic_set},
    /* 13 */ {"get_save_time",                 cmd_get_save_time},
    /* 14 */ {"get_save_date",                 cmd_get_save_date},
    /* 15 */ {"save_set_text_rect",            cmd_save_set_text_rect},
    /* 16 */ {"get_save_text",                 cmd_get_save_text},
    /* 17 */ {"get_new_savefile",              cmd_get_new_savefile},
    /* 18 */ {nullptr,                         nullptr},
    /* 19 */ {nullptr,                         nullptr},
    /* 20 */ {nullptr,                         nullptr},
    /* 21 */ {"save_set_text",                 cmd_save_set_text},
    /* 22 */ {"thumbnail_renew",               cmd_thumbnail_renew},
    /* 23 */ {"save_set_font_type",            cmd_save_set_font_type},
    /* 24 */ {"set_load_after_process",        cmd_set_load_after_process},
    /* 25 */ {"system_save",                   cmd_system_save},
    /* 26 */ {"save_set_font_effect",          cmd_save_set_font_effect},
    /* 27 */ {"save_set_font_color",           cmd_save_set_font_color},
    /* 28 */ {"delete_file",                   cmd_delete_file},
    /* 29 */ {"move_file",                     cmd_move_file},
    /* 30 */ {"copy_file",                     cmd_copy_file},
    /* 31 */ {"load_thumbnail",                cmd_load_thumbnail},
    /* 32 */ {"save_lock",                     cmd_save_lock},
    /* 33 */ {"is_save_lock",                  cmd_is_save_lock},
    /* 34 */ {"is_prev_data",                  cmd_is_prev_data},
    /* 35 */ {"save_point_clear",              cmd_save_point_clear},
    /* 36 */ {"save_point_lock",               cmd_save_point_lock},
};

// Module 11: msp
static CommandRow kMspCommands[] = {
    /*  0 */ {"movie_play",                    cmd_movie_play},
    /*  1 */ {"msp_set",                       cmd_msp_set},
    /*  2 */ {"msp_cls",                       cmd_msp_cls},
    /*  3 */ {"msp_wait",                      cmd_msp_wait},
    /*  4 */ {"msp_lock",                      cmd_msp_lock},
    /*  5 */ {"msp_unlock",                    cmd_msp_unlock},
    /*  6 */ {"msp_play",                      cmd_msp_play},
    /*  7 */ {"msp_stop",                      cmd_msp_stop},
};

// Module 12: system_btn
static CommandRow kSystemBtnCommands[] = {
    /*  0 */ {"system_btn_set",                cmd_system_btn_set},
    /*  1 */ {"system_btn_release",            cmd_system_btn_release},
    /*  2 */ {"system_btn_enable",             cmd_system_btn_enable},
};

// Module 13: voice
static CommandRow kVoiceCommands[] = {
    /*  0 */ {"voice_play",                    cmd_voice_play},
    /*  1 */ {"voice_stop",                    cmd_voice_stop},
    /*  2 */ {"voice_set_volume",              cmd_voice_set_volume},
    /*  3 */ {"voice_get_volume",              cmd_voice_get_volume},
    /*  4 */ {"set_voice_info",                cmd_set_voice_info},
    /*  5 */ {"voice_enable",                  cmd_voice_enable},
    /*  6 */ {"is_voice_enable",               cmd_is_voice_enable},
    /*  7 */ {"voice_info_enable",             cmd_voice_info_enable},
    /*  8 */ {"bgv_play",                      cmd_bgv_play},
    /*  9 */ {"bgv_stop",                      cmd_bgv_stop},
    /* 10 */ {"bgv_enable",                    cmd_bgv_enable},
    /* 11 */ {"get_voice_ex_volume",           cmd_get_voice_ex_volume},
    /* 12 */ {"set_voice_ex_volume",           cmd_set_voice_ex_volume},
    /* 13 */ {"voice_check_enable",            cmd_voice_check_enable},
    /* 14 */ {"voice_autopan_initialize",      cmd_voice_autopan_initialize},
    /* 15 */ {"voice_autopan_enable",          cmd_voice_autopan_enable},
    /* 16 */ {"set_voice_autopan",             cmd_set_voice_autopan},
    /* 17 */ {"is_voice_autopan_enable",       cmd_is_voice_autopan_enable},
    /* 18 */ {"voice_wait",                    cmd_voice_wait},
    /* 19 */ {"bgv_pause",                     cmd_bgv_pause},
    /* 20 */ {"bgv_mute",                      cmd_bgv_mute},
    /* 21 */ {"set_bgv_volume",                cmd_set_bgv_volume},
    /* 22 */ {"get_bgv_volume",                cmd_get_bgv_volume},
    /* 23 */ {"set_bgv_auto_volume",           cmd_set_bgv_auto_volume},
    /* 24 */ {"voice_mute",                    cmd_voice_mute},
    /* 25 */ {"voice_call",                    cmd_voice_call},
    /* 26 */ {"voice_call_clear",              cmd_voice_call_clear},
};

// Module 14: history
static CommandRow kHistoryCommands[] = {
    /*  0 */ {"history_init",                  cmd_history_init},
    /*  1 */ {"history_begin",                 cmd_history_begin},
    /*  2 */ {"history_end",                   cmd_history_end},
    /*  3 */ {"history_get_count",             cmd_history_get_count},
    /*  4 */ {"history_set_pos",               cmd_history_set_pos},
    /*  5 */ {"history_get_height",            cmd_history_get_height},
    /*  6 */ {"history_check",                 cmd_history_check},
    /*  7 */ {"history_get_pos",               cmd_history_get_pos},
    /*  8 */ {"history_get_fit_index",         cmd_history_get_fit_index},
    /*  9 */ {"history_get_row_count",         cmd_history_get_row_count},
    /* 10 */ {"history_set_rect",              cmd_history_set_rect},
    /* 11 */ {"history_clear",                 cmd_history_clear},
    /* 12 */ {"history_set",                   cmd_history_set},
};

// Module 15: misc
static CommandRow kMiscCommands[] = {
    /*  0 */ {"debug_print",                   cmd_debug_print},
    /*  1 */ {"messagebox",                    cmd_messagebox},
    /*  2 */ {"debug_set_window_title",        cmd_debug_set_window_title},
    /*  3 */ {"set_access_all",                cmd_set_access_all},
    /*  4 */ {"debug_printf",                  cmd_debug_printf},
    /*  5 */ {"debug_window_set_state",        cmd_debug_window_set_state},
    /*  6 */ {"debug_window_get_state",        cmd_debug_window_get_state},
    /*  7 */ {"get_ebp",                       cmd_get_ebp},
};

// Module 16: effect
static CommandRow kEffectCommands[] = {
    /*  0 */ {"effect_stop",                   cmd_effect_stop},
    /*  1 */ {"shake",                         cmd_shake},
    /*  2 */ {"flush",                         cmd_flush},
    /*  3 */ {"snow",                          cmd_snow},
    /*  4 */ {"sakura",                        cmd_sakura},
    /*  5 */ {"raster",                        cmd_raster},
};

// Module 17: action
static CommandRow kActionCommands[] = {
    /*  0 */ {"action_run",                    cmd_action_run},
    /*  1 */ {"action_sync_run",               cmd_action_sync_run},
    /*  2 */ {"action_loop_run",               cmd_action_loop_run},
    /*  3 */ {"action_clear",                  cmd_action_clear},
    /*  4 */ {"action_sync_wait",              cmd_action_sync_wait},
    /*  5 */ {"action_add_move",               cmd_action_add_move},
    /*  6 */ {"action_add_move_to_stand",      cmd_action_add_move_to_stand},
    /*  7 */ {"action_add_shake",              cmd_action_add_shake},
    /*  8 */ {"action_add_alpha",              cmd_action_add_alpha},
    /*  9 */ {"action_add_wait",               cmd_action_add_wait},
    /* 10 */ {"action_add_rotate",             cmd_action_add_rotate},
    /* 11 */ {"action_add_scale",              cmd_action_add_scale},
    /* 12 */ {"action_push",                   cmd_action_push},
    /* 13 */ {"action_pop",                    cmd_action_pop},
    /* 14 */ {"action_add_move_ease_out",      cmd_action_add_move_ease_out},
    /* 15 */ {"action_add_move_ease_in",       cmd_action_add_move_ease_in},
    /* 16 */ {"action_add_sound",              cmd_action_add_sound},
    /* 17 */ {"action_add_wave",               cmd_action_add_wave},
    /* 18 */ {"action_add_rect_pos",           cmd_action_add_rect_pos},
    /* 19 */ {"action_add_rect",               cmd_action_add_rect},
    /* 20 */ {"action_add_scale_ease",         cmd_action_add_scale_ease},
    /* 21 */ {"action_add_rotate_ease",        cmd_action_add_rotate_ease},
    /* 22 */ {nullptr,                         nullptr},
    /* 23 */ {"set_active_action",             cmd_set_active_action},
    /* 24 */ {"get_active_action",             cmd_get_active_action},
    /* 25 */ {"action_run_all",                cmd_action_run_all},
    /* 26 */ {"action_sync_run_all",           cmd_action_sync_run_all},
    /* 27 */ {"action_loop_run_all",           cmd_action_loop_run_all},
    /* 28 */ {"action_clear_all",              cmd_action_clear_all},
    /* 29 */ {"action_add_move_sine",          cmd_action_add_move_sine},
    /* 30 */ {"set_action_clear",              cmd_set_action_clear},
    /* 31 */ {"action_add_rect_ease",          cmd_action_add_rect_ease},
    /* 32 */ {"action_add_color",              cmd_action_add_color},
    /* 33 */ {"action_add_circle_move",        cmd_action_add_circle_move},
    /* 34 */ {"action_add_circle",             cmd_action_add_circle},
};

// Module 18: file
static CommandRow kFileCommands[] = {
    /*  0 */ {nullptr,                         nullptr},
    /*  1 */ {"app_exec",                      cmd_app_exec},
    /*  2 */ {"is_playername",                 cmd_is_playername},
    /*  3 */ {"strstrf",                       cmd_strstrf},
    /*  4 */ {"strcatf",                       cmd_strcatf},
    /*  5 */ {"strgetcf",                      cmd_strgetcf},
    /*  6 */ {"string",                        cmd_string},
    /*  7 */ {"strcpyf",                       cmd_strcpyf},
    /*  8 */ {"file_exist",                    cmd_file_exist},
    /*  9 */ {"wsprint",                       cmd_wsprint},
    /* 10 */ {nullptr,                         nullptr},
    /* 11 */ {"is_debug",                      cmd_is_debug},
    /* 12 */ {"get_access",                    cmd_get_access},
    /* 13 */ {"set_access",                    cmd_set_access},
    /* 14 */ {"update_access",                 cmd_update_access},
    /* 15 */ {nullptr,                         nullptr},
    /* 16 */ {"set_window_title",              cmd_set_window_title},
    /* 17 */ {nullptr,                         nullptr},
    /* 18 */ {"strreplace",                    cmd_strreplace},
    /* 19 */ {"get_time",                      cmd_get_time},
    /* 20 */ {"get_app_info_word",             cmd_get_app_info_word},
    /* 21 */ {"strlenf",                       cmd_strlenf},
    /* 22 */ {"player_name_set_begin",         cmd_player_name_set_begin},
    /* 23 */ {"player_name_set_end",           cmd_player_name_set_end},
    /* 24 */ {"player_name_set_check",         cmd_player_name_set_check},
    /* 25 */ {"player_name_update_layout",     cmd_player_name_update_layout},
    /* 26 */ {"player_name_reset",             cmd_player_name_reset},
    /* 27 */ {"player_name_set_direct",        cmd_player_name_set_direct},
    /* 28 */ {"work_process_begin",            cmd_work_process_begin},
    /* 29 */ {"work_process_end",              cmd_work_process_end},
    /* 30 */ {"open_file",                     cmd_open_file},
    /* 31 */ {"read_file",                     cmd_read_file},
    /* 32 */ {"close_file",                    cmd_close_file},
    /* 33 */ {"set_file_pointer",              cmd_set_file_pointer},
    /* 34 */ {"file_string",                   cmd_file_string},
    /* 35 */ {"set_last_process",              cmd_set_last_process},
    /* 36 */ {"get_private_profile_string",    cmd_get_private_profile_string},
    /* 37 */ {"get_private_profile_int",       cmd_get_private_profile_int},
    /* 38 */ {"write_private_profile_string",  cmd_write_private_profile_string},
    /* 39 */ {"write_private_profile_int",     cmd_write_private_profile_int},
    /* 40 */ {"clear_access",                  cmd_clear_access},
};

// Module 19: fx
static CommandRow kFxCommands[] = {
    /*  0 */ {"fx_effect_cls",                 cmd_fx_effect_cls},
    /*  1 */ {"fx_raster_stop",                cmd_fx_raster_stop},
    /*  2 */ {"fx_effect_wait",                cmd_fx_effect_wait},
    /*  3 */ {"fx_raster_start",               cmd_fx_raster_start},
};

// Module 20: math
static CommandRow kMathCommands[] = {
    /*  0 */ {"random",                        cmd_random},
    /*  1 */ {"abs",                           cmd_abs},
};

// Module 21: thread
static CommandRow kThreadCommands[] = {
    /*  0 */ {"create_thread",                 cmd_create_thread},
    /*  1 */ {"exit_thread",                   cmd_exit_thread},
    /*  2 */ {"enable_thread",                 cmd_enable_thread},
};

// Module 22: run
static CommandRow kRunCommands[] = {
    /*  0 */ {"run",                           cmd_run},
    /*  1 */ {"run_no_wait",                   cmd_run_no_wait},
};

// Module 23: message
static CommandRow kMessageCommands[] = {
    /*  0 */ {"create_message",                cmd_create_message},
    /*  1 */ {"get_message",                   cmd_get_message},
    /*  2 */ {"get_message_param",             cmd_get_message_param},
};

// clang-format on

#define KESTRAV_COMMAND_MODULE(name, rows) \
    { name, rows, sizeof(rows) / sizeof((rows)[0]) }

// Position is the module number, so entries cannot be reordered or removed without changing what
// existing command ids mean. Id 0x0003000B selects module 3 and row 11, sp_cls_ex. The macro takes
// each row count from its array, so a command appended to a module needs no change here. Graphics
// has 58 rows: 0 to 57 are valid, and 58 lies past the end. Modules 0 and 1 have a null row
// pointer and a count of 0, so the count has to be compared before the rows are read. Holes inside
// a module still count as rows.
CommandModule kCommandModules[kCommandModuleCount] = {
    {nullptr, nullptr, 0},                                     // 0: core instructions
    {nullptr, nullptr, 0},                                     // 1
    KESTRAV_COMMAND_MODULE("text", kTextCommands),             // 2
    KESTRAV_COMMAND_MODULE("graphics", kGraphicsCommands),     // 3
    KESTRAV_COMMAND_MODULE("bgm", kBgmCommands),               // 4
    KESTRAV_COMMAND_MODULE("se", kSeCommands),                 // 5
    KESTRAV_COMMAND_MODULE("select", kSelectCommands),         // 6
    KESTRAV_COMMAND_MODULE("wait", kWaitCommands),             // 7
    KESTRAV_COMMAND_MODULE("btn", kBtnCommands),               // 8
    KESTRAV_COMMAND_MODULE("system", kSystemCommands),         // 9
    KESTRAV_COMMAND_MODULE("save", kSaveCommands),             // 10
    KESTRAV_COMMAND_MODULE("msp", kMspCommands),               // 11
    KESTRAV_COMMAND_MODULE("system_btn", kSystemBtnCommands),  // 12
    KESTRAV_COMMAND_MODULE("voice", kVoiceCommands),           // 13
    KESTRAV_COMMAND_MODULE("history", kHistoryCommands),       // 14
    KESTRAV_COMMAND_MODULE("misc", kMiscCommands),             // 15
    KESTRAV_COMMAND_MODULE("effect", kEffectCommands),         // 16
    KESTRAV_COMMAND_MODULE("action", kActionCommands),         // 17
    KESTRAV_COMMAND_MODULE("file", kFileCommands),             // 18
    KESTRAV_COMMAND_MODULE("fx", kFxCommands),                 // 19
    KESTRAV_COMMAND_MODULE("math", kMathCommands),             // 20
    KESTRAV_COMMAND_MODULE("thread", kThreadCommands),         // 21
    KESTRAV_COMMAND_MODULE("run", kRunCommands),               // 22
    KESTRAV_COMMAND_MODULE("message", kMessageCommands),       // 23
};
