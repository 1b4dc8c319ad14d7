// One row per link; fill a row when its module is built.
#include "stage/stage_links.h"

// clang-format off
const StageLinks kStageLinks = {
    /* anime_release        */ nullptr,
    /* anime_attach         */ nullptr,
    /* anime_start_deferred */ nullptr,
    /* fx_release           */ nullptr,
    /* text_window_visible  */ nullptr,
    /* text_queue_ran       */ nullptr,
    /* button_entry         */ nullptr,
    /* button_group         */ nullptr,
    /* text_bound_group     */ nullptr,
    /* op_slot_replay       */ nullptr,
    /* children_follow      */ nullptr,
};
// clang-format on
