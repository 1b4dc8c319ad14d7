// The module table: one line per module. Fill a module's entry points here
// when the module is built; the order columns place each entry point in its
// phase (1 runs first, 0 = the phase skips the module).
#include "vm/modules.h"

#include <string.h>

#include "kiv.h"
#include "services/services.h"
#include "stage/graphic.h"
#include "stage/layers.h"
#include "util/log.h"

// clang-format off
const ModuleEntry kModules[] = {
    // name            init     stage             init error                    uninit   #   reset    #   frame    #   save     restore  #
    {"save",           nullptr, kInitBeforeReset, "saveload initialize error",  nullptr, 11, nullptr, 5,  nullptr, 0,  nullptr, nullptr, 0},
    {"graphic",        graphic_module_init, kInitAfterReset, nullptr,           graphic_module_uninit, 12, nullptr, 0, nullptr, 0, nullptr, nullptr, 0},
    {"player_name",    nullptr, kInitNone,        nullptr,                      nullptr, 10, nullptr, 15, nullptr, 0,  nullptr, nullptr, 1},
    {"buttons",        nullptr, kInitNone,        nullptr,                      nullptr, 2,  nullptr, 4,  nullptr, 0,  nullptr, nullptr, 2},
    {"select",         nullptr, kInitNone,        nullptr,                      nullptr, 9,  nullptr, 10, nullptr, 0,  nullptr, nullptr, 3},
    {"thread",         nullptr, kInitNone,        nullptr,                      nullptr, 0,  nullptr, 13, nullptr, 0,  nullptr, nullptr, 4},
    {"effects",        nullptr, kInitNone,        nullptr,                      nullptr, 0,  nullptr, 14, nullptr, 0,  nullptr, nullptr, 5},
    {"layer_fx",       nullptr, kInitNone,        nullptr,                      nullptr, 0,  nullptr, 2,  nullptr, 0,  nullptr, nullptr, 6},
    {"layers",         nullptr, kInitNone,        nullptr,                      sprite_release_all, 7, sprite_release_all, 9, sprite_update, 6, sprite_save, sprite_restore, 7},
    {"bgm",            nullptr, kInitNone,        nullptr,                      nullptr, 4,  nullptr, 7,  nullptr, 2,  nullptr, nullptr, 8},
    {"se",             nullptr, kInitNone,        nullptr,                      nullptr, 3,  nullptr, 6,  nullptr, 1,  nullptr, nullptr, 9},
    {"voice",          nullptr, kInitAfterLists,  nullptr,                      nullptr, 5,  nullptr, 8,  nullptr, 3,  nullptr, nullptr, 10},
    {"backlog",        nullptr, kInitNone,        nullptr,                      nullptr, 0,  nullptr, 12, nullptr, 0,  nullptr, nullptr, 11},
    {"text_window",    nullptr, kInitNone,        nullptr,                      nullptr, 1,  nullptr, 3,  nullptr, 0,  nullptr, nullptr, 12},
    {"actions",        nullptr, kInitNone,        nullptr,                      nullptr, 6,  nullptr, 11, nullptr, 4,  nullptr, nullptr, 13},
    {"animations",     nullptr, kInitNone,        nullptr,                      nullptr, 8,  nullptr, 1,  nullptr, 5,  nullptr, nullptr, 0},
    {"wait",           nullptr, kInitNone,        nullptr,                      nullptr, 0,  wait_state_reset, 16, nullptr, 0,  nullptr, nullptr, 0},
    {"message",        nullptr, kInitNone,        nullptr,                      nullptr, 0,  nullptr, 17, nullptr, 0,  nullptr, nullptr, 0},
};
// clang-format on
const uint32_t kModuleCount = sizeof(kModules) / sizeof(kModules[0]);

// The single calls of the frame road; null ones are skipped.
const FrameRoad kFrameRoad = {
    /* message_dispatch     */ message_dispatch,
    /* thread_dispatch      */ thread_dispatch,
    /* effect_update        */ nullptr,
    /* sync_action_running  */ nullptr,
    /* text_update          */ nullptr,
    /* button_update        */ nullptr,
    /* system_button_poll   */ nullptr,
    /* image_clear_frame    */ stage_clear_frame,
    /* image_apply_all      */ stage_apply_all,
    /* sprite_queue_run     */ stage_queue_run,
    /* system_buttons_clear */ nullptr,
};
