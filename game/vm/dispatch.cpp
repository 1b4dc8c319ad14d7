// The command modules' tables, indexed by module (high half of the command
// id) and command (low half). Each row is a command's name and its handler;
// a row with a name and no handler is a command that is not built, a row
// without a name is a hole of its module. Either way the run loop logs the
// internal error (naming an unbuilt command) and goes on. To build a command,
// put its handler in its row and declare it in the owning module's header,
// included below. Rows stay in slot order: the comment is the slot.
#include "vm/machine.h"
#include "services/services.h"
#include "stage/layers.h"
#include "stage/sprite_queue.h"

// clang-format off

// Module 2: text
static CommandRow kTextCommands[] = {
    /*  0 */ {"text_init",                     nullptr},
    /*  1 */ {"text_set_icon",                 nullptr},
    /*  2 */ {"text",                          nullptr},
    /*  3 */ {"text_hide",                     nullptr},
    /*  4 */ {"text_show",                     nullptr},
    /*  5 */ {"text_set_btn",                  nullptr},
    /*  6 */ {"text_uninit",                   nullptr},
    /*  7 */ {"text_set_rect",                 nullptr},
    /*  8 */ {"text_clear",                    nullptr},
    /*  9 */ {"text_set_time",                 nullptr},
    /* 10 */ {"text_get_time",                 nullptr},
    /* 11 */ {"text_window_set_alpha",         nullptr},
    /* 12 */ {"text_voice_play",               nullptr},
    /* 13 */ {"text_advance",                  nullptr},
    /* 14 */ {"text_set_icon_animation_time",  nullptr},
    /* 15 */ {"text_w",                        nullptr},
    /* 16 */ {"text_a",                        nullptr},
    /* 17 */ {"text_wa",                       nullptr},
    /* 18 */ {"text_n",                        nullptr},
    /* 19 */ {"text_cat",                      nullptr},
    /* 20 */ {"set_history",                   nullptr},
    /* 21 */ {"is_text_visible",               nullptr},
    /* 22 */ {"text_set_base",                 nullptr},
    /* 23 */ {"enable_voice_cut",              nullptr},
    /* 24 */ {"is_voice_cut",                  nullptr},
    /* 25 */ {"text_sprite_show",              nullptr},
    /* 26 */ {"text_sprite_release",           nullptr},
    /* 27 */ {"text_sprite_refresh",           nullptr},
    /* 28 */ {"text_set_color",                nullptr},
    /* 29 */ {"text_redraw",                   nullptr},
    /* 30 */ {"set_text_mode",                 nullptr},
    /* 31 */ {"text_init_visualnovelmode",     nullptr},
    /* 32 */ {"text_set_icon_mode",            nullptr},
    /* 33 */ {"text_vn_br",                    nullptr},
};

// Module 3: graphics
static CommandRow kGraphicsCommands[] = {
    /*  0 */ {nullptr,                         nullptr},
    /*  1 */ {nullptr,                         nullptr},
    /*  2 */ {"sp_set",                        cmd_sp_set},
    /*  3 */ {"sp_set_ex",                     cmd_sp_set_ex},
    /*  4 */ {"sp_set_pos",                    cmd_sp_set_pos},
    /*  5 */ {"sp_cls",                        cmd_sp_cls},
    /*  6 */ {"sp_set_alpha",                  nullptr},
    /*  7 */ {"set_priority",                  cmd_set_priority},
    /*  8 */ {"get_filename",                  nullptr},
    /*  9 */ {"sp_set_center",                 nullptr},
    /* 10 */ {nullptr,                         nullptr},
    /* 11 */ {"sp_cls_ex",                     cmd_sp_cls_ex},
    /* 12 */ {"set_filter",                    nullptr},
    /* 13 */ {"sp_cls_transition",             cmd_sp_cls_transition},
    /* 14 */ {"sp_set_pos_ex",                 nullptr},
    /* 15 */ {"sp_set_rect_pos",               nullptr},
    /* 16 */ {"sp_set_render_mode",            nullptr},
    /* 17 */ {"sp_set_scale",                  nullptr},
    /* 18 */ {"sp_set_rotate",                 nullptr},
    /* 19 */ {"face_init",                     cmd_face_init},
    /* 20 */ {"face_set",                      cmd_face_set},
    /* 21 */ {"sp_get_color",                  nullptr},
    /* 22 */ {"sp_text",                       nullptr},
    /* 23 */ {"face_cls",                      cmd_face_cls},
    /* 24 */ {"sp_set_rect",                   nullptr},
    /* 25 */ {"sp_set_pos_move",               nullptr},
    /* 26 */ {"sp_get_alpha",                  nullptr},
    /* 27 */ {"sp_get_rotate",                 nullptr},
    /* 28 */ {"sp_get_pos",                    nullptr},
    /* 29 */ {"sp_get_cell_width",             nullptr},
    /* 30 */ {"sp_get_cell_height",            nullptr},
    /* 31 */ {"sp_mix_file_to_sprite",         nullptr},
    /* 32 */ {"sp_create",                     nullptr},
    /* 33 */ {"sp_anime_clear",                cmd_sp_anime_clear},
    /* 34 */ {"sp_set_user_value",             cmd_sp_set_user_value},
    /* 35 */ {"sp_get_user_value",             cmd_sp_get_user_value},
    /* 36 */ {"sp_get_scale",                  nullptr},
    /* 37 */ {"sp_set_color",                  nullptr},
    /* 38 */ {"sp_bitblt",                     nullptr},
    /* 39 */ {"sp_set_shake",                  cmd_sp_set_shake},
    /* 40 */ {"sp_paint",                      nullptr},
    /* 41 */ {"sp_load",                       cmd_sp_load},
    /* 42 */ {"sp_load_wait",                  cmd_sp_load_wait},
    /* 43 */ {"sp_draw",                       cmd_sp_draw},
    /* 44 */ {"sp_lock",                       cmd_sp_lock},
    /* 45 */ {"sp_unlock",                     cmd_sp_unlock},
    /* 46 */ {"sp_show",                       cmd_sp_show},
    /* 47 */ {"sp_hide",                       cmd_sp_hide},
    /* 48 */ {"is_sp",                         cmd_is_sp},
    /* 49 */ {"sp_set_child",                  nullptr},
    /* 50 */ {"sp_set_transition",             cmd_sp_set_transition},
    /* 51 */ {"sp_copy_image",                 cmd_sp_copy_image},
    /* 52 */ {"sp_transition",                 cmd_sp_transition},
    /* 53 */ {"set_aspect_position_type",      nullptr},
    /* 54 */ {"get_backbuffer",                nullptr},
    /* 55 */ {"sp_set_mask",                   nullptr},
    /* 56 */ {"sp_bitblt_file",                nullptr},
    /* 57 */ {"sp_set_anime",                  nullptr},
};

// Module 4: bgm
static CommandRow kBgmCommands[] = {
    /*  0 */ {"bgm_play",                      nullptr},
    /*  1 */ {"bgm_stop",                      nullptr},
    /*  2 */ {"bgm_set_volume",                nullptr},
    /*  3 */ {"bgm_get_volume",                nullptr},
    /*  4 */ {"bgm_get_auto_volume",           nullptr},
    /*  5 */ {"bgm_set_volume_users",          nullptr},
    /*  6 */ {"bgm_set_auto_volume",           nullptr},
    /*  7 */ {"bgm_pause",                     nullptr},
    /*  8 */ {"get_bgm_filename",              nullptr},
    /*  9 */ {"bgm_load",                      nullptr},
    /* 10 */ {"bgm_play2",                     nullptr},
    /* 11 */ {"set_master_volume",             nullptr},
    /* 12 */ {"get_master_volume",             nullptr},
    /* 13 */ {"mute_master_volume",            nullptr},
    /* 14 */ {"bgm_mute",                      nullptr},
    /* 15 */ {"mute_bgm_auto_volume",          nullptr},
};

// Module 5: se
static CommandRow kSeCommands[] = {
    /*  0 */ {"se_load",                       nullptr},
    /*  1 */ {"se_play",                       nullptr},
    /*  2 */ {"se_play_ex",                    nullptr},
    /*  3 */ {"se_stop",                       nullptr},
    /*  4 */ {"se_set_volume",                 nullptr},
    /*  5 */ {"se_get_volume",                 nullptr},
    /*  6 */ {"se_unload",                     nullptr},
    /*  7 */ {"se_wait",                       nullptr},
    /*  8 */ {"set_se_info",                   nullptr},
    /*  9 */ {"get_se_ex_volume",              nullptr},
    /* 10 */ {"set_se_ex_volume",              nullptr},
    /* 11 */ {"se_enable",                     nullptr},
    /* 12 */ {"is_se_enable",                  nullptr},
    /* 13 */ {"se_set_pan",                    nullptr},
    /* 14 */ {"se_mute",                       nullptr},
};

// Module 6: select
static CommandRow kSelectCommands[] = {
    /*  0 */ {"select_init",                   nullptr},
    /*  1 */ {"begin_select",                  nullptr},
    /*  2 */ {"select",                        nullptr},
    /*  3 */ {"end_select",                    nullptr},
    /*  4 */ {"select_clear",                  nullptr},
    /*  5 */ {"select_set_offset",             nullptr},
    /*  6 */ {"select_set_process",            nullptr},
    /*  7 */ {"select_lock",                   nullptr},
    /*  8 */ {"get_select_on_key",             nullptr},
    /*  9 */ {"get_select_pull_key",           nullptr},
    /* 10 */ {"get_select_push_key",           nullptr},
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
    /*  0 */ {"btn_init",                      nullptr},
    /*  1 */ {"btn_uninit",                    nullptr},
    /*  2 */ {nullptr,                         nullptr},
    /*  3 */ {"btn_set",                       nullptr},
    /*  4 */ {"btn_hide",                      nullptr},
    /*  5 */ {"btn_show",                      nullptr},
    /*  6 */ {"btn_set_pos",                   nullptr},
    /*  7 */ {"btn_set_rect",                  nullptr},
    /*  8 */ {"btn_release",                   nullptr},
    /*  9 */ {"btn_slider_drag",               nullptr},
    /* 10 */ {"btn_slider_set",                nullptr},
    /* 11 */ {"btn_key_release_reset",         nullptr},
    /* 12 */ {"btn_wait_key_release",          nullptr},
    /* 13 */ {"btn_set_toggle",                nullptr},
    /* 14 */ {"btn_get_pos",                   nullptr},
    /* 15 */ {"btn_enable",                    nullptr},
    /* 16 */ {"btn_set_alpha",                 nullptr},
    /* 17 */ {"btn_get_push",                  nullptr},
    /* 18 */ {"btn_expansion",                 nullptr},
    /* 19 */ {"btn_lock",                      nullptr},
    /* 20 */ {"btn_unlock",                    nullptr},
    /* 21 */ {"btn_set_anim",                  nullptr},
    /* 22 */ {"btn_set_hit",                   nullptr},
    /* 23 */ {"btn_get_onmouse",               nullptr},
    /* 24 */ {"btn_anim_clear",                nullptr},
    /* 25 */ {"btn_get_offmouse",              nullptr},
    /* 26 */ {"btn_onmouse_clear",             nullptr},
};

// Module 9: system
static CommandRow kSystemCommands[] = {
    /*  0 */ {"skip_set",                      nullptr},
    /*  1 */ {"skip_is",                       nullptr},
    /*  2 */ {"auto_set",                      nullptr},
    /*  3 */ {"auto_is",                       nullptr},
    /*  4 */ {"auto_set_time",                 nullptr},
    /*  5 */ {"auto_get_time",                 nullptr},
    /*  6 */ {"change_window_mode",            nullptr},
    /*  7 */ {"skip_unread_set",               nullptr},
    /*  8 */ {"effect_enable",                 nullptr},
    /*  9 */ {"get_window_mode",               nullptr},
    /* 10 */ {"skip_unread_is",                nullptr},
    /* 11 */ {"is_effect_enable",              nullptr},
    /* 12 */ {"get_mouse_pos",                 nullptr},
    /* 13 */ {"get_local_date",                nullptr},
    /* 14 */ {"clear_user_memory",             nullptr},
    /* 15 */ {"load_font",                     nullptr},
    /* 16 */ {"unload_font",                   nullptr},
    /* 17 */ {"set_font_type",                 nullptr},
    /* 18 */ {"key_canncel",                   nullptr},
    /* 19 */ {"set_font_color",                nullptr},
    /* 20 */ {"load_font_ex",                  nullptr},
    /* 21 */ {"push_memory",                   nullptr},
    /* 22 */ {"pop_memory",                    nullptr},
    /* 23 */ {"lpush",                         nullptr},
    /* 24 */ {"lpop",                          nullptr},
    /* 25 */ {"clear_push_key_accum",          nullptr},
    /* 26 */ {"get_push_key_accum",            nullptr},
    /* 27 */ {"set_font_size",                 nullptr},
    /* 28 */ {"get_font_size",                 nullptr},
    /* 29 */ {"get_font_type",                 nullptr},
    /* 30 */ {"set_font_effect",               nullptr},
    /* 31 */ {"get_font_effect",               nullptr},
    /* 32 */ {"get_pull_key",                  nullptr},
    /* 33 */ {"get_on_key",                    nullptr},
    /* 34 */ {"get_push_key",                  nullptr},
    /* 35 */ {"input_clear",                   nullptr},
    /* 36 */ {"change_window_size",            nullptr},
    /* 37 */ {"change_aspect_mode",            nullptr},
    /* 38 */ {"aspect_position_enable",        nullptr},
    /* 39 */ {"is_aspect_position_enable",     nullptr},
    /* 40 */ {"get_aspect_mode",               nullptr},
    /* 41 */ {"get_monitor_size",              nullptr},
    /* 42 */ {"get_window_pos",                nullptr},
    /* 43 */ {"get_system_metrics",            nullptr},
    /* 44 */ {"set_system_path",               nullptr},
    /* 45 */ {"set_allmosaicthumbnail",        nullptr},
    /* 46 */ {"enable_window_change",          nullptr},
    /* 47 */ {"is_enable_window_change",       nullptr},
    /* 48 */ {"set_cursor",                    nullptr},
    /* 49 */ {"set_hide_cursor_time",          nullptr},
    /* 50 */ {"get_hide_cursor_time",          nullptr},
    /* 51 */ {"scene_skip",                    nullptr},
    /* 52 */ {"scene_skip_cancel",             nullptr},
    /* 53 */ {"lsize",                         nullptr},
    /* 54 */ {"get_async_key",                 nullptr},
};

// Module 10: save
static CommandRow kSaveCommands[] = {
    /*  0 */ {"save",                          nullptr},
    /*  1 */ {"load",                          nullptr},
    /*  2 */ {"save_set_title",                nullptr},
    /*  3 */ {"get_save_time_vars",            nullptr},
    /*  4 */ {"save_set_thumbnail_size",       nullptr},
    /*  5 */ {"thumbnail_set",                 nullptr},
    /*  6 */ {"save_get_title",                nullptr},
    /*  7 */ {"save_set_font_size",            nullptr},
    /*  8 */ {"get_save_date_vars",            nullptr},
    /*  9 */ {"is_save",                       nullptr},
    /* 10 */ {"save_get_usermemory",           nullptr},
    /* 11 */ {"save_point",                    nullptr},
    /* 12 */ {"save_thumbnail_mosaic_set",     nullptr},
    /* 13 */ {"get_save_time",                 nullptr},
    /* 14 */ {"get_save_date",                 nullptr},
    /* 15 */ {"save_set_text_rect",            nullptr},
    /* 16 */ {"get_save_text",                 nullptr},
    /* 17 */ {"get_new_savefile",              nullptr},
    /* 18 */ {nullptr,                         nullptr},
    /* 19 */ {nullptr,                         nullptr},
    /* 20 */ {nullptr,                         nullptr},
    /* 21 */ {"save_set_text",                 nullptr},
    /* 22 */ {"thumbnail_renew",               nullptr},
    /* 23 */ {"save_set_font_type",            nullptr},
    /* 24 */ {"set_load_after_process",        nullptr},
    /* 25 */ {"system_save",                   nullptr},
    /* 26 */ {"save_set_font_effect",          nullptr},
    /* 27 */ {"save_set_font_color",           nullptr},
    /* 28 */ {"delete_file",                   nullptr},
    /* 29 */ {"move_file",                     nullptr},
    /* 30 */ {"copy_file",                     nullptr},
    /* 31 */ {"load_thumbnail",                nullptr},
    /* 32 */ {"save_lock",                     nullptr},
    /* 33 */ {"is_save_lock",                  nullptr},
    /* 34 */ {"is_prev_data",                  nullptr},
    /* 35 */ {"save_point_clear",              nullptr},
    /* 36 */ {"save_point_lock",               nullptr},
};

// Module 11: msp
static CommandRow kMspCommands[] = {
    /*  0 */ {"movie_play",                    nullptr},
    /*  1 */ {"msp_set",                       nullptr},
    /*  2 */ {"msp_cls",                       nullptr},
    /*  3 */ {"msp_wait",                      nullptr},
    /*  4 */ {"msp_lock",                      nullptr},
    /*  5 */ {"msp_unlock",                    nullptr},
    /*  6 */ {"msp_play",                      nullptr},
    /*  7 */ {"msp_stop",                      nullptr},
};

// Module 12: system_btn
static CommandRow kSystemBtnCommands[] = {
    /*  0 */ {"system_btn_set",                nullptr},
    /*  1 */ {"system_btn_release",            nullptr},
    /*  2 */ {"system_btn_enable",             nullptr},
};

// Module 13: voice
static CommandRow kVoiceCommands[] = {
    /*  0 */ {"voice_play",                    nullptr},
    /*  1 */ {"voice_stop",                    nullptr},
    /*  2 */ {"voice_set_volume",              nullptr},
    /*  3 */ {"voice_get_volume",              nullptr},
    /*  4 */ {"set_voice_info",                nullptr},
    /*  5 */ {"voice_enable",                  nullptr},
    /*  6 */ {"is_voice_enable",               nullptr},
    /*  7 */ {"voice_info_enable",             nullptr},
    /*  8 */ {"bgv_play",                      nullptr},
    /*  9 */ {"bgv_stop",                      nullptr},
    /* 10 */ {"bgv_enable",                    nullptr},
    /* 11 */ {"get_voice_ex_volume",           nullptr},
    /* 12 */ {"set_voice_ex_volume",           nullptr},
    /* 13 */ {"voice_check_enable",            nullptr},
    /* 14 */ {"voice_autopan_initialize",      nullptr},
    /* 15 */ {"voice_autopan_enable",          nullptr},
    /* 16 */ {"set_voice_autopan",             nullptr},
    /* 17 */ {"is_voice_autopan_enable",       nullptr},
    /* 18 */ {"voice_wait",                    nullptr},
    /* 19 */ {"bgv_pause",                     nullptr},
    /* 20 */ {"bgv_mute",                      nullptr},
    /* 21 */ {"set_bgv_volume",                nullptr},
    /* 22 */ {"get_bgv_volume",                nullptr},
    /* 23 */ {"set_bgv_auto_volume",           nullptr},
    /* 24 */ {"voice_mute",                    nullptr},
    /* 25 */ {"voice_call",                    nullptr},
    /* 26 */ {"voice_call_clear",              nullptr},
};

// Module 14: history
static CommandRow kHistoryCommands[] = {
    /*  0 */ {"history_init",                  nullptr},
    /*  1 */ {"history_begin",                 nullptr},
    /*  2 */ {"history_end",                   nullptr},
    /*  3 */ {"history_get_count",             nullptr},
    /*  4 */ {"history_set_pos",               nullptr},
    /*  5 */ {"history_get_height",            nullptr},
    /*  6 */ {"history_check",                 nullptr},
    /*  7 */ {"history_get_pos",               nullptr},
    /*  8 */ {"history_get_fit_index",         nullptr},
    /*  9 */ {"history_get_row_count",         nullptr},
    /* 10 */ {"history_set_rect",              nullptr},
    /* 11 */ {"history_clear",                 nullptr},
    /* 12 */ {"history_set",                   nullptr},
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
    /*  0 */ {"effect_stop",                   nullptr},
    /*  1 */ {"shake",                         nullptr},
    /*  2 */ {"flush",                         nullptr},
    /*  3 */ {"snow",                          nullptr},
    /*  4 */ {"sakura",                        nullptr},
    /*  5 */ {"raster",                        nullptr},
};

// Module 17: action
static CommandRow kActionCommands[] = {
    /*  0 */ {"action_run",                    nullptr},
    /*  1 */ {"action_sync_run",               nullptr},
    /*  2 */ {"action_loop_run",               nullptr},
    /*  3 */ {"action_clear",                  nullptr},
    /*  4 */ {"action_sync_wait",              nullptr},
    /*  5 */ {"action_add_move",               nullptr},
    /*  6 */ {"action_add_move_to_stand",      nullptr},
    /*  7 */ {"action_add_shake",              nullptr},
    /*  8 */ {"action_add_alpha",              nullptr},
    /*  9 */ {"action_add_wait",               nullptr},
    /* 10 */ {"action_add_rotate",             nullptr},
    /* 11 */ {"action_add_scale",              nullptr},
    /* 12 */ {"action_push",                   nullptr},
    /* 13 */ {"action_pop",                    nullptr},
    /* 14 */ {"action_add_move_ease_out",      nullptr},
    /* 15 */ {"action_add_move_ease_in",       nullptr},
    /* 16 */ {"action_add_sound",              nullptr},
    /* 17 */ {"action_add_wave",               nullptr},
    /* 18 */ {"action_add_rect_pos",           nullptr},
    /* 19 */ {"action_add_rect",               nullptr},
    /* 20 */ {"action_add_scale_ease",         nullptr},
    /* 21 */ {"action_add_rotate_ease",        nullptr},
    /* 22 */ {nullptr,                         nullptr},
    /* 23 */ {"set_active_action",             nullptr},
    /* 24 */ {"get_active_action",             nullptr},
    /* 25 */ {"action_run_all",                nullptr},
    /* 26 */ {"action_sync_run_all",           nullptr},
    /* 27 */ {"action_loop_run_all",           nullptr},
    /* 28 */ {"action_clear_all",              nullptr},
    /* 29 */ {"action_add_move_sine",          nullptr},
    /* 30 */ {"set_action_clear",              nullptr},
    /* 31 */ {"action_add_rect_ease",          nullptr},
    /* 32 */ {"action_add_color",              nullptr},
    /* 33 */ {"action_add_circle_move",        nullptr},
    /* 34 */ {"action_add_circle",             nullptr},
};

// Module 18: file
static CommandRow kFileCommands[] = {
    /*  0 */ {nullptr,                         nullptr},
    /*  1 */ {"app_exec",                      nullptr},
    /*  2 */ {"is_playername",                 nullptr},
    /*  3 */ {"strstrf",                       nullptr},
    /*  4 */ {"strcatf",                       nullptr},
    /*  5 */ {"strgetcf",                      nullptr},
    /*  6 */ {"string",                        nullptr},
    /*  7 */ {"strcpyf",                       nullptr},
    /*  8 */ {"file_exist",                    nullptr},
    /*  9 */ {"wsprint",                       nullptr},
    /* 10 */ {nullptr,                         nullptr},
    /* 11 */ {"is_debug",                      nullptr},
    /* 12 */ {"get_access",                    nullptr},
    /* 13 */ {"set_access",                    nullptr},
    /* 14 */ {"update_access",                 nullptr},
    /* 15 */ {nullptr,                         nullptr},
    /* 16 */ {"set_window_title",              nullptr},
    /* 17 */ {nullptr,                         nullptr},
    /* 18 */ {"strreplace",                    nullptr},
    /* 19 */ {"get_time",                      nullptr},
    /* 20 */ {"get_app_info_word",             nullptr},
    /* 21 */ {"strlenf",                       nullptr},
    /* 22 */ {"player_name_set_begin",         nullptr},
    /* 23 */ {"player_name_set_end",           nullptr},
    /* 24 */ {"player_name_set_check",         nullptr},
    /* 25 */ {"player_name_update_layout",     nullptr},
    /* 26 */ {"player_name_reset",             nullptr},
    /* 27 */ {"player_name_set_direct",        nullptr},
    /* 28 */ {"work_process_begin",            nullptr},
    /* 29 */ {"work_process_end",              nullptr},
    /* 30 */ {"open_file",                     nullptr},
    /* 31 */ {"read_file",                     nullptr},
    /* 32 */ {"close_file",                    nullptr},
    /* 33 */ {"set_file_pointer",              nullptr},
    /* 34 */ {"file_string",                   nullptr},
    /* 35 */ {"set_last_process",              nullptr},
    /* 36 */ {"get_private_profile_string",    nullptr},
    /* 37 */ {"get_private_profile_int",       nullptr},
    /* 38 */ {"write_private_profile_string",  nullptr},
    /* 39 */ {"write_private_profile_int",     nullptr},
    /* 40 */ {"clear_access",                  nullptr},
};

// Module 19: fx
static CommandRow kFxCommands[] = {
    /*  0 */ {"fx_effect_cls",                 nullptr},
    /*  1 */ {"fx_raster_stop",                nullptr},
    /*  2 */ {"fx_effect_wait",                nullptr},
    /*  3 */ {"fx_raster_start",               nullptr},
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
