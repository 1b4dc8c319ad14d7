// What the text window needs from modules built beside it: the backlog, the
// voices and sound settings, the script buttons, the choices, the actions
// and the player name. One row each in text_links.cpp; a null row means that
// module is not there yet and the window does without it (noted per row).
#pragma once
#include <stdint.h>

struct CommandContext;

struct TextLinks {
    // The backlog's suspend flag (null: a flag of the window's own), and its
    // writer: operation 1 name (null text: the no-name marker), 2 text,
    // 3 voice, 4 open a newest record, 5 close it. It does nothing while
    // suspended.
    uint32_t* (*history_suspend)(CommandContext* context);
    void (*history_write)(CommandContext* context, const char* text, int operation);
    // The newest record's fields, false when there is none (a load then
    // leaves the window empty).
    bool (*history_newest)(CommandContext* context, const char** name, const char** text, const char** voice);

    // Voices (null: no voice plays). play returns 0 nothing played, 1 skipped,
    // 2 playing; a channel of -1 releases channels 0..7.
    int (*voice_play_file)(CommandContext* context, int channel, const char* name, uint32_t flags, uint32_t fade_ms,
                           int skip_check);
    void (*voice_release_channel)(CommandContext* context, int channel);
    void (*bgv_pause_for_voice)(CommandContext* context, const char* name);
    void (*voice_call_fire_start)(CommandContext* context);
    void (*voice_call_fire_end)(CommandContext* context);
    // Any of channels 0..7 plays.
    int (*voice_playing)(CommandContext* context);
    // The name belongs to the optional voice set and that set is missing.
    bool (*voice_set_missing)(CommandContext* context, const char* name);
    // The voice-cut flag of the sound settings (null: a flag of the window's own).
    uint32_t* (*voice_cut)(CommandContext* context);

    // The button group bound to the window (0..7): every entry with an image
    // shown or hidden; its locked flag cleared; the name and voice buttons
    // refreshed when the window shows (has_name, shown flags) and when
    // set_history records a voice (voice_given).
    void (*button_group_view)(CommandContext* context, uint32_t group, int show);
    void (*button_group_unlock)(CommandContext* context, uint32_t group);
    void (*button_text_refresh)(CommandContext* context, uint32_t group, int has_name, uint32_t shown);
    void (*button_voice_refresh)(CommandContext* context, uint32_t group, int voice_given);

    // The choices' sprites hidden with the window, recoloured when it shows.
    void (*select_show)(CommandContext* context, int show);
    // Finishes the actions marked for the page when a click wait ends.
    void (*action_finish_all)(CommandContext* context);
    // The player's name and its byte length (null: no name).
    const char* (*player_name)(CommandContext* context, uint32_t* length);
};

extern const TextLinks kTextLinks;
