// One row per link; fill a row when its module is built.
#include "text/text_links.h"

#include "audio/sound.h"
#include "stage/actions.h"
#include "text/history.h"
#include "ui/buttons.h"
#include "ui/player_name.h"
#include "ui/select.h"

namespace {
uint32_t* text_voice_cut_flag(CommandContext* c) { return &sound_state_of(c)->voice_cut; }
}  // namespace

// clang-format off
const TextLinks kTextLinks = {
    /* history_suspend       */ history_suspend_flag,
    /* history_write         */ history_write,
    /* history_newest        */ history_newest,
    /* voice_play_file       */ voice_play_file,
    /* voice_release_channel */ voice_release_channel,
    /* bgv_pause_for_voice   */ bgv_pause_for_voice,
    /* voice_call_fire_start */ voice_call_fire_start,
    /* voice_call_fire_end   */ voice_call_fire_end,
    /* voice_playing         */ voice_is_playing,
    /* voice_set_missing     */ voice_set_missing,
    /* voice_cut             */ text_voice_cut_flag,
    /* button_group_view     */ button_link_group_view,
    /* button_group_unlock   */ button_link_group_unlock,
    /* button_text_refresh   */ button_link_text_refresh,
    /* button_voice_refresh  */ button_link_voice_refresh,
    /* select_show           */ select_show,
    /* action_finish_all     */ action_finish_all,
    /* player_name           */ player_name_text,
};
// clang-format on
