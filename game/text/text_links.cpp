// One row per link; fill a row when its module is built.
#include "text/text_links.h"

#include "audio/sound.h"
#include "text/history.h"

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
    /* button_group_view     */ nullptr,
    /* button_group_unlock   */ nullptr,
    /* button_text_refresh   */ nullptr,
    /* button_voice_refresh  */ nullptr,
    /* select_show           */ nullptr,
    /* action_finish_all     */ nullptr,
    /* player_name           */ nullptr,
};
// clang-format on
