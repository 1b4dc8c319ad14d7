// The module table: one line per module. Fill a module's entry points here
// when the module is built; the order columns place each entry point in its
// phase (1 runs first, 0 = the phase skips the module).
#include "vm/modules.h"

#include <string.h>

#include "audio/sound.h"
#include "kiv.h"
#include "save/save.h"
#include "services/services.h"
#include "stage/actions.h"
#include "stage/anime.h"
#include "stage/effects.h"
#include "stage/graphic.h"
#include "stage/layer_fx.h"
#include "stage/layers.h"
#include "text/history.h"
#include "text/text_window.h"
#include "ui/buttons.h"
#include "ui/player_name.h"
#include "ui/select.h"
#include "ui/system_buttons.h"
#include "util/log.h"

// clang-format off
const ModuleEntry kModules[] = {
    // name            init     stage             init error                    uninit   #   reset    #   frame    #   save     restore  #
    {"save",           saveload_init, kInitBeforeReset, "saveload initialize error", saveload_release, 11, saveload_reset, 5, nullptr, 0, nullptr, nullptr, 0},
    {"graphic",        graphic_module_init, kInitAfterReset, nullptr,           graphic_module_uninit, 12, nullptr, 0, nullptr, 0, nullptr, nullptr, 0},
    {"player_name",    nullptr, kInitNone,        nullptr,                      player_name_close, 10, player_name_close, 15, nullptr, 0, player_name_save, player_name_restore, 1},
    {"buttons",        nullptr, kInitNone,        nullptr,                      btn_uninit_all, 2, buttons_reset, 4, nullptr, 0, btn_save, btn_restore, 2},
    {"select",         nullptr, kInitNone,        nullptr,                      select_release, 9, select_release, 10, nullptr, 0, select_save, select_restore, 3},
    {"thread",         nullptr, kInitNone,        nullptr,                      nullptr, 0,  nullptr, 13, nullptr, 0,  thread_save_write, thread_save_read, 4},
    {"effects",        nullptr, kInitNone,        nullptr,                      nullptr, 0,  effect_release_all, 14, nullptr, 0, effect_save, effect_restore, 5},
    {"layer_fx",       nullptr, kInitNone,        nullptr,                      nullptr, 0,  layer_fx_reset, 2, nullptr, 0, fx_save, fx_restore, 6},
    {"layers",         nullptr, kInitNone,        nullptr,                      sprite_release_all, 7, sprite_release_all, 9, sprite_update, 6, sprite_save, sprite_restore, 7},
    {"bgm",            nullptr, kInitNone,        nullptr,                      bgm_uninit, 4, bgm_uninit, 7, bgm_update, 2, bgm_save, bgm_restore, 8},
    {"se",             nullptr, kInitNone,        nullptr,                      se_release_all, 3, se_release_all, 6, se_update, 1, se_save, se_restore, 9},
    {"voice",          voice_init, kInitAfterLists, nullptr,                    voice_reset, 5, voice_reset, 8, voice_update, 3, voice_save, voice_restore, 10},
    {"backlog",        nullptr, kInitNone,        nullptr,                      nullptr, 0,  history_reset, 12, nullptr, 0, history_save, history_restore, 11},
    {"text_window",    nullptr, kInitNone,        nullptr,                      text_window_reset, 1, text_window_reset, 3, nullptr, 0, text_window_save, text_window_restore, 12},
    {"actions",        nullptr, kInitNone,        nullptr,                      action_uninit_all, 6, action_uninit_all, 11, action_update_all, 4, action_save, action_restore, 13},
    {"animations",     nullptr, kInitNone,        nullptr,                      anime_release_all, 8, anime_release_all, 1, anime_update_all, 5, nullptr, nullptr, 0},
    {"wait",           nullptr, kInitNone,        nullptr,                      nullptr, 0,  wait_state_reset, 16, nullptr, 0,  nullptr, nullptr, 0},
    {"message",        nullptr, kInitNone,        nullptr,                      nullptr, 0,  nullptr, 17, nullptr, 0,  nullptr, nullptr, 0},
};
// clang-format on
const uint32_t kModuleCount = sizeof(kModules) / sizeof(kModules[0]);

// The single calls of the frame road; null ones are skipped.
const FrameRoad kFrameRoad = {
    /* message_dispatch     */ message_dispatch,
    /* thread_dispatch      */ thread_dispatch,
    /* effect_update        */ effect_update,
    /* sync_action_running  */ action_sync_running,
    /* text_update          */ text_update_frame,
    /* button_update        */ btn_update,
    /* system_button_poll   */ system_button_poll,
    /* image_clear_frame    */ stage_clear_frame,
    /* image_apply_all      */ stage_apply_all,
    /* sprite_queue_run     */ stage_queue_run,
    /* system_buttons_clear */ system_buttons_clear,
};
