// One row per link; fill a row when its module is built.
#include "stage/stage_links.h"

#include "text/text_window.h"
#include "ui/buttons.h"

// clang-format off
const StageLinks kStageLinks = {
    /* anime_release        */ nullptr,
    /* anime_attach         */ nullptr,
    /* anime_start_deferred */ nullptr,
    /* fx_release           */ nullptr,
    /* text_window_visible  */ text_window_visible_of,
    /* text_queue_ran       */ text_window_queue_ran,
    /* button_entry         */ button_link_entry,
    /* button_group         */ button_link_group,
    /* text_bound_group     */ text_window_bound_group,
    /* op_slot_replay       */ nullptr,
    /* children_follow      */ nullptr,
};
// clang-format on
