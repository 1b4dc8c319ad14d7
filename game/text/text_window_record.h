// The text window's area of the command context and the timed text's task
// data. Kept apart from text_window.h because context.h places the window
// and must not see the rest of the module.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "text/text_layout.h"

struct ImageObject;

constexpr uint32_t kTextWindowTextBytes = 512;
constexpr uint32_t kTextWindowNameBytes = 256;
constexpr uint32_t kTextWindowPageBytes = 2048;
constexpr uint32_t kTextWindowVoiceBytes = 32;
constexpr uint32_t kTextIconCount = 3;
constexpr uint32_t kNoButtonGroup = 0xFFFF;

// Mode word: phase bits in the low half, the kind of line in the high half.
constexpr uint32_t kTextReveal = 0x1;
constexpr uint32_t kTextClickWait = 0x2;
constexpr uint32_t kTextKindClick = 0x10000;    // text, text_cat: reveal, then click wait
constexpr uint32_t kTextKindNoWait = 0x20000;   // the reveal runs on, the machine is not held
constexpr uint32_t kTextKindAtOnce = 0x40000;   // the reveal ends on the first frame
constexpr uint32_t kTextKindNoClick = 0x80000;  // the reveal's end pops the script point

// Shown flags.
constexpr uint32_t kShownName = 0x1;
constexpr uint32_t kShownVoice = 0x2;

struct TextIcon {
    ImageObject* image;  // system slot 1 + icon
    uint32_t animation;  // engine cell animation
};

struct TextWindow {
    uint32_t initialised;
    uint32_t mode;            // 0 window, 1 visual-novel page
    uint32_t icon_placement;  // 1: the icons follow the end of the text
    int32_t font_size;
    int32_t ruby_size;
    int32_t text_x, text_y;
    int32_t text_width;  // a multiple of 4
    int32_t text_height;
    int32_t name_x, name_y;
    // Low half the bound button group (0xFFFF none); text_init sets the
    // whole word, which is saved whole.
    uint16_t bound_group;
    uint16_t bound_group_high;
    // Visual-novel page; cleared from page_x through page_text.
    int32_t page_x, page_y, page_width, page_height;
    uint32_t name_gap;
    int32_t page_end_x, page_end_y;
    int32_t icon_anchor_x, icon_anchor_y;
    char page_text[kTextWindowPageBytes];
    uint32_t visible;
    uint32_t already_read;
    uint32_t advance;        // text_advance; counts as input
    uint32_t explicit_time;  // ms, 0 = from the text speed
    uint32_t mode_word;
    uint32_t shown;
    uint32_t start_time;
    uint32_t duration;
    uint32_t time_offset;  // reveal time spent before a text_cat
    int32_t reveal_length;
    uint32_t voice_value, name_value, text_value;
    uint32_t history_text_value;
    int32_t pen_x, pen_y;
    uint32_t timed_task;
    ImageObject* name_image;         // system slot 5
    ImageObject* text_image;         // system slot 4
    ImageObject* page_image;         // system slot 6
    ImageObject* base_image;         // system slot 0
    TextIcon icons[kTextIconCount];  // click wait, skip, auto
    layout::RevealState reveal;
    uint32_t current_icon;
    uint32_t current_colours[2];
    uint32_t default_colours[2];
    char name[kTextWindowNameBytes];
    char text[kTextWindowTextBytes];
    char voice_name[kTextWindowVoiceBytes];
};

// One "AdvTextTimeCheckTask": a text that types itself out, holds, vanishes
// and types itself out again.
struct TimedText {
    uint32_t sprite;
    int32_t x, y;
    uint32_t hold_duration;  // 0 outside a pause
    uint32_t hold_start;
    int32_t reveal_length;
    int32_t reveal_position;  // last drawn
    uint32_t alive;
    uint16_t font_size, font_type, font_effect;
    char text[kTextWindowTextBytes];
    uint32_t reveal_start;
    layout::RevealState reveal;
};
