// One row per link; fill a row when its module is built.
#include "stage/stage_links.h"

#include "stage/anime.h"
#include "stage/compose.h"
#include "stage/layer_fx.h"
#include "text/text_window.h"
#include "ui/buttons.h"

// clang-format off
const StageLinks kStageLinks = {
    /* anime_release        */ anime_release,
    /* anime_attach         */ anime_attach,
    /* anime_start_deferred */ anime_start,
    /* fx_release           */ fx_slot_release,
    /* text_window_visible  */ text_window_visible_of,
    /* text_queue_ran       */ text_window_queue_ran,
    /* button_entry         */ button_link_entry,
    /* button_group         */ button_link_group,
    /* text_bound_group     */ text_window_bound_group,
    /* op_slot_replay       */ sprite_replay_slot,
    /* children_follow      */ sprite_children_follow,
    /* layers_restored      */ fx_layers_restored,
};
// clang-format on
