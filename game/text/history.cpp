// The backlog: records newest first, a page stacked from the bottom of the
// view upwards, hover highlighting and voice replay.
#include "text/history.h"

#include <string.h>

#include "audio/sound.h"
#include "kiv.h"
#include "stage/image.h"
#include "text/text_window.h"
#include "util/log.h"
#include "util/text.h"

namespace {

constexpr int kRowPriority = 0x1303;
constexpr int kIconPriority = 0x1307;
constexpr uint32_t kDecideKey = 0x800000u;
constexpr uint32_t kHistoryBlockBytes = kHistoryRecords * sizeof(HistoryRecord);

HistoryState* H(CommandContext* c) { return &c->backlog; }

// The marker is the byte pair 0x00 0x81. Read as a C string it is empty, just like a blank name,
// so the second byte alone tells the two apart; a zeroed record is not a marker.
bool no_name(const HistoryRecord& r) {
    return uint16_t(uint8_t(r.name[0]) | uint8_t(r.name[1]) << 8) == kHistoryNoName;
}

bool has_voice(const char* voice) { return voice != nullptr && voice[0] != 0; }

int32_t clamp_rows(int32_t n) { return n < 0 ? 0 : n > int32_t(kHistoryRecords) ? int32_t(kHistoryRecords) : n; }

// Cut to the field on a character boundary, always terminated.
void store_field(char* field, size_t size, const char* text) {
    memset(field, 0, size);
    copy_bounded_sjis(field, size, text);
}

// The drawer ends by setting the sprite's rectangle to the area of its text, and the fourth value
// is the bottom of that area. A row's height is therefore known only after drawing.
int32_t drawn_height(uint32_t sprite) {
    int32_t rect[4] = {0, 0, 0, 0};
    KivSpriteGetRect(sprite, rect);
    return rect[3];
}

int32_t draw_into(uint32_t sprite, const char* text, int32_t w, int32_t h, const TextWindow* tw,
                  const uint32_t* colours) {
    int32_t x = 0, y = 0;
    text_layout_draw(sprite, text, &x, &y, w, h, tw->font_size, tw->ruby_size, colours, nullptr);
    return drawn_height(sprite);
}

// Releases by row_count, then clears all 128 slots, so that a second call finds zero handles.
// row_count itself keeps its old value until build_page gets as far as setting it.
void release_page(CommandContext* c) {
    HistoryState* h = H(c);
    KivHandle render = KivRenderGetActive();
    int32_t n = clamp_rows(h->row_count);
    KivSpriteReleaseArray(render, h->row_name, n);
    KivSpriteReleaseArray(render, h->row_text, n);
    KivSpriteReleaseArray(render, h->row_icon, n);
    memset(h->row_voice, 0, sizeof h->row_voice);
    memset(h->row_name, 0, sizeof h->row_name);
    memset(h->row_text, 0, sizeof h->row_text);
    memset(h->row_icon, 0, sizeof h->row_icon);
}

// Stacks rows from record `position` towards older ones while y climbs from the view's bottom.
// With a bottom of 720, a text 40 high, a name 30 high and a spacing of 10, the first row's top is
// 720 - 40 - 30 = 650 and the next row starts climbing from 640.
void build_page(CommandContext* c, int32_t position) {
    HistoryState* h = H(c);
    TextWindow* w = &c->text_window;
    release_page(c);
    if (position < 0 || position > h->record_count) return;
    h->position = position;
    KivHandle render = KivRenderGetActive();
    const int base = c->layer_priority_base;
    // The sprite is one glyph wider than the width the text wraps at, because closing punctuation
    // may hang past the right edge.
    const int32_t text_w = w->text_width + w->font_size, text_h = w->text_height;
    const float x0 = float(h->view[0]);
    int32_t y = h->view[3];
    int32_t i = 0;
    for (int32_t r = position; r < h->record_count && i < int32_t(kHistoryRecords); ++r) {
        HistoryRecord& record = h->records[r];
        const bool marker = no_name(record);
        uint32_t saved[2];
        // A speaker's colour changes both the font and the window's current colours. The pair
        // saved here is put back after the drawing, so that one row's colour does not leak into
        // the next row or the text window.
        KivFontGetColor(&saved[0], &saved[1]);
        w->current_colours[0] = saved[0];
        w->current_colours[1] = saved[1];
        if (!marker) text_apply_speaker_color(w, record.name);

        // Points into the record, with no copy made, so a built page matches the records only
        // until history_write shifts them.
        h->row_voice[i] = record.voice;
        uint32_t text = KivSpriteCreate(render, text_w, text_h, base + kRowPriority);
        y -= draw_into(text, record.text, w->text_width, text_h, w, w->current_colours);
        uint32_t name = KivSpriteCreate(render, 1024, 64, base + kRowPriority);
        draw_into(name, marker ? "" : record.name, 1024, 64, w, w->current_colours);
        uint32_t icon = 0;
        if (marker) {
            KivSpriteViewCtrl(name, 0);
            KivSpriteSetPos(text, x0 + float(h->text_x), float(y), 0.0f);
        } else {
            if (has_voice(record.voice) && h->icon_enabled)
                icon = sprite_load(h->icon_name, 0, 0, base + kIconPriority);
            // With a speaker, y becomes the top of name and text together, and all three offsets
            // count from there. Without one, the text stands at y itself and text_y is not used.
            y -= drawn_height(name);
            KivSpriteSetPos(name, x0 + float(h->name_x), float(y + h->name_y), 0.0f);
            KivSpriteSetPos(text, x0 + float(h->text_x), float(y + h->text_y), 0.0f);
            if (icon) KivSpriteSetPos(icon, x0 + float(h->icon_x), float(y + h->icon_y), 0.0f);
        }
        w->current_colours[0] = saved[0];
        w->current_colours[1] = saved[1];
        KivFontSetColor(saved[0], saved[1]);

        // A row that would cross the top of the view is dropped whole; one that starts exactly
        // there stays. Its voice was stored before the height was known and has to be cleared
        // again.
        if (y < h->view[1]) {
            KivSpriteRelease(render, text);
            KivSpriteRelease(render, name);
            if (icon) KivSpriteRelease(render, icon);
            h->row_voice[i] = nullptr;
            break;
        }
        h->row_text[i] = text;
        h->row_name[i] = name;
        h->row_icon[i] = icon;
        KivSpriteViewCtrl(text, 1);
        if (!marker) KivSpriteViewCtrl(name, 1);
        if (icon) KivSpriteViewCtrl(icon, 1);
        y -= h->row_spacing;
        ++i;
    }
    h->row_count = i;
}

}  // namespace

// ---------------------------------------------------------------------------
// For the text window

uint32_t* history_suspend_flag(CommandContext* c) { return &H(c)->suspend; }

// A new line needs operation 4 first, because 1 to 3 write into record 0 and would otherwise
// overwrite the previous line; 5 then brings the count up to date. Suspension drops every
// operation, so it should not change halfway through a line.
void history_write(CommandContext* c, const char* text, int operation) {
    HistoryState* h = H(c);
    if (h->suspend) return;
    HistoryRecord& newest = h->records[0];
    switch (operation) {
    case 1:
        if (text) {
            store_field(newest.name, sizeof newest.name, text);
        } else {
            memset(newest.name, 0, sizeof newest.name);
            newest.name[1] = char(kHistoryNoName >> 8);
        }
        break;
    case 2: store_field(newest.text, sizeof newest.text, text); break;
    case 3: store_field(newest.voice, sizeof newest.voice, text); break;
    case 4:
        // The ranges overlap, hence memmove. 127 records move one place back, and in a full
        // backlog the oldest one is lost.
        memmove(&h->records[1], &h->records[0], (kHistoryRecords - 1) * sizeof(HistoryRecord));
        memset(&h->records[0], 0, sizeof h->records[0]);
        break;
    case 5:
        if (h->record_count < int32_t(kHistoryRecords)) ++h->record_count;
        break;
    default: break;
    }
}

bool history_newest(CommandContext* c, const char** name, const char** text, const char** voice) {
    HistoryState* h = H(c);
    if (h->record_count <= 0) return false;
    const HistoryRecord& r = h->records[0];
    *name = no_name(r) ? "" : r.name;
    *text = r.text;
    *voice = r.voice;
    return true;
}

// ---------------------------------------------------------------------------
// Life and save

void history_reset(CommandContext* c) {
    HistoryState* h = H(c);
    memset(h->records, 0, sizeof h->records);
    h->record_count = 0;
    h->suspend = 0;
}

void history_save(CommandContext* c, SaveOut& out) {
    HistoryState* h = H(c);
    out.u32(uint32_t(h->record_count));
    out.put(h->records, kHistoryBlockBytes);
}

// Reads the same bytes whether or not it applies them, so a checking pass leaves the stream where
// a real one does. The context changes only once the whole block was read.
bool history_restore(CommandContext* c, SaveIn& in, bool apply) {
    uint32_t count = in.u32();
    const uint8_t* block = in.take(kHistoryBlockBytes);
    if (!in.ok()) return false;
    if (!apply) return true;
    HistoryState* h = H(c);
    h->record_count = count > kHistoryRecords ? int32_t(kHistoryRecords) : int32_t(count);
    memcpy(h->records, block, kHistoryBlockBytes);
    // The strings arrive as raw bytes and are later read as C strings, so each field's last byte
    // is forced to zero. The no-name marker sits in the first two bytes and survives.
    for (HistoryRecord& r : h->records) {
        r.name[sizeof r.name - 1] = 0;
        r.text[sizeof r.text - 1] = 0;
        r.voice[sizeof r.voice - 1] = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Commands

int cmd_history_init(CommandContext* c) {
    HistoryState* h = H(c);
    h->name_x = int32_t(value_stack_pop(c));
    h->name_y = int32_t(value_stack_pop(c));
    h->text_x = int32_t(value_stack_pop(c));
    h->text_y = int32_t(value_stack_pop(c));
    h->icon_x = int32_t(value_stack_pop(c));
    h->icon_y = int32_t(value_stack_pop(c));
    h->row_spacing = int32_t(value_stack_pop(c));
    h->normal_colour = value_stack_pop(c) | 0xFF000000u;
    h->hover_colour = value_stack_pop(c) | 0xFF000000u;
    h->view[0] = 0;
    h->view[1] = 0;
    h->view[2] = 1280;
    h->view[3] = 720;
    memset(h->records, 0, sizeof h->records);
    h->record_count = 0;
    // Icons stay off until history_set names a file, so that command has to follow this one.
    h->icon_enabled = 0;
    memset(h->icon_name, 0, sizeof h->icon_name);
    log_trace("history_init %d, %d, %d, %d, %d, %d, %d, 0x%x, 0x%x", h->name_x, h->name_y, h->text_x, h->text_y,
              h->icon_x, h->icon_y, h->row_spacing, h->normal_colour, h->hover_colour);
    return 1;
}

int cmd_history_begin(CommandContext* c) {
    HistoryState* h = H(c);
    TextWindow* w = &c->text_window;
    memset(h->row_voice, 0, sizeof h->row_voice);
    memset(h->row_name, 0, sizeof h->row_name);
    memset(h->row_text, 0, sizeof h->row_text);
    uint32_t colours[2];
    KivFontGetColor(&colours[0], &colours[1]);
    KivHandle render = KivRenderGetActive();
    const int32_t text_w = w->text_width + w->font_size, text_h = w->text_height;
    if (h->highlight) KivSpriteRelease(render, h->highlight);
    h->highlight = KivSpriteCreate(render, text_w, text_h, c->layer_priority_base + kRowPriority);

    int32_t y = h->view[1];
    h->fit_index = 0;
    // Goes from the oldest record to the newest, drawing each into the highlight sprite just to
    // learn its height. The first record to reach the view's bottom ends the search, and fit_index
    // is the last one that fitted: the position whose page shows the oldest lines. With ten
    // records of 100, a spacing of 20 and a view of 720, records 9 to 4 fit, record 3 reaches 820,
    // and fit_index is 4.
    for (int32_t r = h->record_count - 1; r >= 0; --r) {
        const HistoryRecord& record = h->records[r];
        y += draw_into(h->highlight, record.text, w->text_width, text_h, w, colours);
        if (!no_name(record)) y += draw_into(h->highlight, record.name, text_w, text_h, w, colours);
        if (y >= h->view[3]) {
            h->fit_index = r + 1;
            break;
        }
        y += h->row_spacing;
    }
    // If everything fitted, the loop added one spacing after the newest row: three rows of 100
    // with spacing 20 give 360, and 340 is kept. After a break there is no such spacing, and the
    // height covers just the rows measured.
    h->content_height = y - h->view[1] - (h->fit_index == 0 ? h->row_spacing : 0);
    build_page(c, 0);
    // Measuring is over, so the sprite changes its role: painted in one colour, with an empty
    // rectangle, it covers nothing until history_check gives it a row's.
    const int32_t empty[4] = {0, 0, 0, 0};
    KivSpriteSetRect(h->highlight, empty);
    KivSpritePaint(h->highlight, nullptr, 0xFF4E4E4Eu);
    KivSpriteSetRenderMode(h->highlight, 2);
    log_trace("history_begin");
    return 1;
}

int cmd_history_end(CommandContext* c) {
    HistoryState* h = H(c);
    release_page(c);
    KivSpriteRelease(KivRenderGetActive(), h->highlight);
    h->highlight = 0;
    log_trace("history_end");
    return 1;
}

int cmd_history_get_count(CommandContext* c) {
    set_result(c, uint32_t(H(c)->record_count));
    return 1;
}

int cmd_history_set_pos(CommandContext* c) {
    int32_t position = int32_t(value_stack_pop(c));
    HistoryState* h = H(c);
    if (position < 0) {
        log_error("history_set_pos error : %d", position);
        return 1;
    }
    if (position != h->position) build_page(c, position);
    return 1;
}

int cmd_history_get_height(CommandContext* c) {
    int32_t v = H(c)->content_height;
    set_result(c, uint32_t(v));
    log_trace("[%d] history_get_height", v);
    return 1;
}

int cmd_history_check(CommandContext* c) {
    HistoryState* h = H(c);
    const int32_t empty[4] = {0, 0, 0, 0};
    // Hidden before the sprite under the pointer is looked up, so that the bar of the previous
    // call does not stand in for the row. It stays hidden when no row is hit.
    KivSpriteViewCtrl(h->highlight, 0);
    KivSpriteSetRect(h->highlight, empty);
    uint32_t top = KivSpriteGetForeground(KivInputGetMouseX(), KivInputGetMouseY(), 0);
    const char* replay = nullptr;
    for (int32_t i = 0; i < clamp_rows(h->row_count); ++i) {
        KivSpriteSetColor(h->row_name[i], h->normal_colour);
        KivSpriteSetColor(h->row_text[i], h->normal_colour);
        // Only the text sprite of a row with a voice reacts. The test for 0 keeps a slot without a
        // sprite from matching when top is 0.
        if (!has_voice(h->row_voice[i]) || h->row_text[i] == 0 || h->row_text[i] != top) continue;
        KivSpriteSetColor(h->row_name[i], h->hover_colour);
        KivSpriteSetColor(h->row_text[i], h->hover_colour);
        SpriteInfo info{};
        KivSpriteGetInfo(h->row_text[i], &info);
        KivSpriteSetPos(h->highlight, info.x, info.y, info.z);
        int32_t rect[4];
        KivSpriteGetRect(h->row_text[i], rect);
        KivSpriteSetRect(h->highlight, rect);
        KivSpriteViewCtrl(h->highlight, 1);
        if (KivInputGetKeyPush() & kDecideKey) replay = h->row_voice[i];
    }
    if (replay) {
        char voice[kHistoryVoiceBytes];
        // Copied first, because replay points into the records; the name to play then holds
        // whatever the release below does.
        store_field(voice, sizeof voice, replay);
        // Ends the hooks, frees channels 0..7 and resumes the background voices.
        voice_release_channel(c, -1);
        voice_play_file(c, 0, voice, 0x80, 0, 0);
    }
    return 1;
}

int cmd_history_get_pos(CommandContext* c) {
    set_result(c, uint32_t(H(c)->position));
    return 1;
}

int cmd_history_get_fit_index(CommandContext* c) {
    set_result(c, uint32_t(H(c)->fit_index));
    return 1;
}

int cmd_history_get_row_count(CommandContext* c) {
    set_result(c, uint32_t(H(c)->row_count));
    return 1;
}

int cmd_history_set_rect(CommandContext* c) {
    HistoryState* h = H(c);
    // Popped as left, top, right, bottom. A page already built stays where it is until the next
    // build.
    for (int32_t& v : h->view) v = int32_t(value_stack_pop(c));
    log_trace("history_set_rect %d, %d, %d, %d", h->view[0], h->view[1], h->view[2], h->view[3]);
    return 1;
}

int cmd_history_clear(CommandContext* c) {
    history_reset(c);
    log_trace("history_clear");
    return 1;
}

int cmd_history_set(CommandContext* c) {
    uint32_t value = value_stack_pop(c);
    HistoryState* h = H(c);
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, value, 1);
    h->icon_enabled = 1;
    store_field(h->icon_name, sizeof h->icon_name, name);
    log_trace("history_set %s", h->icon_name);
    return 1;
}
