// One row per link; fill a row when its module is built.
#include "text/text_links.h"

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
    /* button_group_view     */ nullptr,
    /* button_group_unlock   */ nullptr,
    /* button_text_refresh   */ nullptr,
    /* button_voice_refresh  */ nullptr,
    /* select_show           */ nullptr,
    /* action_finish_all     */ nullptr,
    /* player_name           */ nullptr,
};
// clang-format on
