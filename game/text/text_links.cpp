// One row per link; fill a row when its module is built.
#include "text/text_links.h"

#include "ui/buttons.h"
#include "ui/select.h"

// clang-format off
const TextLinks kTextLinks = {
    /* history_suspend       */ nullptr,
    /* history_write         */ nullptr,
    /* history_newest        */ nullptr,
    /* voice_play_file       */ nullptr,
    /* voice_release_channel */ nullptr,
    /* bgv_pause_for_voice   */ nullptr,
    /* voice_call_fire_start */ nullptr,
    /* voice_call_fire_end   */ nullptr,
    /* voice_playing         */ nullptr,
    /* voice_set_missing     */ nullptr,
    /* voice_cut             */ nullptr,
    /* button_group_view     */ button_link_group_view,
    /* button_group_unlock   */ button_link_group_unlock,
    /* button_text_refresh   */ button_link_text_refresh,
    /* button_voice_refresh  */ button_link_voice_refresh,
    /* select_show           */ select_show,
    /* action_finish_all     */ nullptr,
    /* player_name           */ nullptr,
};
// clang-format on
