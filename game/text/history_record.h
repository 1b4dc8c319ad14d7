// The backlog's record in the command context: the last 128 lines, newest
// first, and the page the script's backlog screen shows of them. Kept apart
// from history.h because context.h places the record.
#pragma once
#include <stdint.h>

constexpr uint32_t kHistoryRecords = 128;
constexpr uint32_t kHistoryNameBytes = 255;
constexpr uint32_t kHistoryTextBytes = 255;
constexpr uint32_t kHistoryVoiceBytes = 32;
// A line without a speaker: 0x00 0x81 at the start of the name field.
constexpr uint16_t kHistoryNoName = 0x8100;

struct HistoryRecord {
    char name[kHistoryNameBytes];
    char text[kHistoryTextBytes];
    char voice[kHistoryVoiceBytes];
};
static_assert(sizeof(HistoryRecord) == 542);

struct HistoryState {
    uint32_t suspend;
    // The page's rows.
    const char* row_voice[kHistoryRecords];  // the row's record voice field
    uint32_t row_name[kHistoryRecords];      // sprites, 0 = none
    uint32_t row_text[kHistoryRecords];
    uint32_t row_icon[kHistoryRecords];
    uint32_t highlight;
    uint32_t normal_colour;
    uint32_t hover_colour;
    int32_t name_x, name_y;
    int32_t text_x, text_y;
    int32_t icon_x, icon_y;
    int32_t row_spacing;
    int32_t view[4];  // left, top, right, bottom
    int32_t content_height;
    int32_t fit_index;
    int32_t position;
    uint32_t icon_enabled;
    char icon_name[32];
    int32_t row_count;
    int32_t record_count;
    HistoryRecord records[kHistoryRecords];
};
static_assert(sizeof(HistoryState) == 71540);
