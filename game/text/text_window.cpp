// The road of one line: a text command draws the name and the line, marks it
// read, starts its voice and holds the machine at a script point; the frame
// step reveals it, waits for a click, the auto timer or skipping, and lets
// the machine go on.
#include "text/text_window.h"

#include <string.h>

#include "kiv.h"
#include "save/save.h"
#include "services/services.h"
#include "shell/system_data.h"
#include "stage/image.h"
#include "stage/layers.h"
#include "text/text_links.h"
#include "text/text_window_internal.h"
#include "util/log.h"
#include "util/text.h"
#include "vm/machine.h"

namespace {

// Added to the reveal length to give the position at which a line counts as fully shown.
// text_redraw and the timed text add the same 64, so the values must change together.
constexpr uint32_t kRevealSlack = 64;
// These sizes include the four bytes before the text, so 512 leaves room for 507 bytes of text and
// a terminator.
constexpr uint32_t kTextRecordBytes = 512;
constexpr uint32_t kNameRecordBytes = 256;

// What sets the six line commands apart.
struct LineKind {
    // The high half holds the kind of line and the low half its phase, reveal or click wait. The
    // phase changes as the line goes on while the kind stays.
    uint32_t mode_word;
    bool pops_time;
    bool holds;    // pushes the script point
    bool records;  // backlog record and save text; page and icons
    const char* error_name;
    const char* trace;
};
// The ordinary line: it types out, waits for a click and holds the script until then.
constexpr LineKind kText = {kTextKindClick | kTextReveal, true, true, true, "text", "text  %s"};
// Types out without holding the script, so it pushes no script point and nothing may pop one for
// it.
constexpr LineKind kTextW = {kTextKindNoWait | kTextReveal, true, false, true, "text_w", "text_w  %s"};
// Shown whole in its first step and then held for a click, so it takes no time argument.
constexpr LineKind kTextA = {kTextKindAtOnce | kTextReveal, false, true, true, "text_a", "text_a  %s"};
// Carries both kind bits. text_update tests the at-once bit first, so the line is shown whole and
// then ends without a click.
constexpr LineKind kTextWa = {
    kTextKindAtOnce | kTextKindNoWait | kTextReveal, false, false, true, "text_wa", "text_wa  %s"};
// Holds the script while it types and lets go as soon as the line is complete. It stays out of the
// backlog, the save text and the page.
constexpr LineKind kTextN = {kTextKindNoClick | kTextReveal, true, true, false, "_text_n", "text_n  %s"};

KivHandle sprite_of(const ImageObject* image) { return image ? image->sprite : 0; }

void show_sprite(const ImageObject* image, int show) {
    if (KivHandle s = sprite_of(image)) KivSpriteViewCtrl(s, show ? 1 : 0);
}

const SystemSettings& settings(CommandContext* c) { return game_state_of(c)->settings; }

// (reveal length / font size) x factor, the font size never 0.
uint32_t per_glyph(const TextWindow* w, uint32_t factor) {
    // Length 480 at font size 24 is 20 glyphs, and a factor of 50 gives 1000. The fallback to 1
    // prevents a division by zero on a window whose font size is not set.
    int32_t size = w->font_size > 0 ? w->font_size : 1;
    return uint32_t(w->reveal_length / size) * factor;
}

// Starts an empty page but keeps its position and size, unlike page_clear in the set-up commands,
// which zeroes those as well.
void page_state_clear(TextWindow* w) {
    w->name_gap = 0;
    w->page_end_x = w->page_end_y = 0;
    w->icon_anchor_x = w->icon_anchor_y = 0;
    memset(w->page_text, 0, sizeof w->page_text);
}

void text_page_end(TextWindow* w) {
    CommandContext* c = text_context_of(w);
    // Voices are cut for the kinds that wait for a click, and then only if the script has enabled
    // the cut; a line that ends by itself lets its voice play on.
    if (!(w->mode_word & (kTextKindNoWait | kTextKindNoClick)) && *text_voice_cut(c)) text_release_voices(c);
    if (w->current_icon != 1) show_sprite(w->icons[w->current_icon % kTextIconCount].image, 0);
    text_fire_end(c);
    // A zero mode word makes text_update return at once, so the line gets no more steps until
    // another command sets a phase.
    w->mode_word = 0;
}

// True when the line is fully shown.
bool text_reveal_step(TextWindow* w, uint32_t f) {
    CommandContext* c = text_context_of(w);
    KivHandle sprite = sprite_of(w->text_image);
    const int32_t full = w->reveal_length + int32_t(kRevealSlack);
    bool done;
    // The timed path needs no skip input, a speed or explicit time, and a nonzero duration, which
    // also guards the division below. In any other case the whole line is drawn and reported as
    // done.
    if (f == 0 && (w->explicit_time != 0 || settings(c).text_speed != 0) && w->duration != 0) {
        // The offset gives the line a head start: after text_cat it covers the part already on
        // screen, so typing resumes at the new part.
        uint32_t elapsed = KivtimeGetTime() - w->start_time + w->time_offset;
        done = elapsed > w->duration;
        if (done) elapsed = w->duration;
        // At 500 of 1000 with a length of 480 the position is half of 544, which is 272. The
        // elapsed time is capped above so that the position does not pass the full value.
        float position = float(elapsed) / float(w->duration) * float(full);
        text_reveal_draw(sprite, &w->reveal, int32_t(position));
    } else {
        text_reveal_draw(sprite, &w->reveal, full);
        done = true;
    }
    text_fire_end(c);
    return done;
}

bool text_click_wait_check(CommandContext* c, TextWindow* w, uint32_t f) {
    // Any remaining skip or advance bit ends the wait. Without one, only auto mode can, and then
    // the voice must have finished and the hold must have run out.
    if (f != 0) return true;
    if (c->auto_mode == 0) return false;
    if (kTextLinks.voice_playing && kTextLinks.voice_playing(c)) return false;
    return KivtimeGetTime() - w->start_time >= w->duration;
}

// An unread line met during a scene skip of mode 0 ends the skip: its
// arguments go back on the stack and the state is rebuilt from a snapshot
// taken at the command, so it runs again outside the skip.
bool text_scene_skip_cancel(CommandContext* c, TextWindow* w, uint32_t call_pc) {
    if (c->scene_skip == 0 || c->scene_skip_mode != 0) return false;
    char record[kTextRecordBytes];
    uint32_t number = text_record(c, w->text_value, record, sizeof record);
    // A line that was read before may pass during the skip; only an unread one goes on to cancel
    // it.
    if (text_read_test(game_state_of(c), number)) return false;
    // Equality is tested, not single bits: text_wa combines two kind bits and matches none of the
    // three. That is right because it popped no time, and pushing one back would shift the
    // arguments of the repeated command.
    uint32_t kind = w->mode_word & 0xFFFF0000u;
    if (kind == kTextKindClick || kind == kTextKindNoWait || kind == kTextKindNoClick)
        value_stack_push(c, w->explicit_time);
    // The values go back in the reverse of the order text_line popped them, which leaves the voice
    // on top for the second run.
    value_stack_push(c, w->text_value);
    value_stack_push(c, w->name_value);
    value_stack_push(c, w->voice_value);
    log_trace("cancel scene skip text\n");
    c->scene_skip = 0;
    // The restore puts the pc here too; set it first so that the command
    // runs again even where no snapshot could be taken.
    c->machine.pc = call_pc;
    save_point_at(c, call_pc);
    save_state_restore(c);
    return true;
}

void text_mark_read(CommandContext* c, TextWindow* w, uint32_t number) {
    GameState* g = game_state_of(c);
    if (text_read_test(g, number)) {
        // The flag tells whether the line had been read before this showing. An unread line is
        // marked as read below but keeps 0 here, so text_update can still hold back skipping while
        // it is on screen.
        w->already_read = 1;
        return;
    }
    text_read_set(g, number);
    w->already_read = 0;
    // Skipping has reached an unread line: the script hears of it.
    if (g->settings.skip_unread == 0 && (c->skip_mode & 0xFF) != 0) {
        // An advance still pending is dropped, so it cannot carry over into the unread line.
        w->advance = 0;
        post_message(c, 1, 0);
    }
}

void text_voice_start(CommandContext* c, TextWindow* w, uint32_t voice_value) {
    // The name is cleared first and filled in after playback has started, so text_voice_play
    // cannot repeat the voice of an earlier line.
    memset(w->voice_name, 0, sizeof w->voice_name);
    if (voice_value != kValueNone && kTextLinks.voice_play_file) {
        char name[kFileNameBytes];
        resolve_file_value(name, &c->data, voice_value, 1);
        bool missing = kTextLinks.voice_set_missing && kTextLinks.voice_set_missing(c, name);
        if (!missing) {
            // Older voices stop only once the new file is known not to be missing. With a missing
            // file the decision falls to the cut flag at the end.
            text_release_voices(c);
            if (kTextLinks.voice_play_file(c, 0, name, 0, 0, 1) != 0) {
                copy_bounded_sjis(w->voice_name, sizeof w->voice_name, name);
                if (kTextLinks.voice_call_fire_start) kTextLinks.voice_call_fire_start(c);
                text_history(c, name, kHistoryVoice);
                log_trace("text : voice %s", name);
                w->shown |= kShownVoice;
                return;
            }
        }
    }
    // Reached when no voice of this line has started: an earlier voice then goes on playing unless
    // the cut flag is set.
    if (*text_voice_cut(c)) text_release_voices(c);
}

// Page mode: the line joins the page, which is drawn again with it.
void text_vn_page_add(CommandContext* c, TextWindow* w) {
    KivHandle page = sprite_of(w->page_image);
    if (page == 0) return;
    int32_t rect[4] = {};
    KivSpriteGetRect(sprite_of(w->text_image), rect);
    const int32_t h = rect[3] - rect[1];
    // The page is emptied when the new line would not fit. With line height 30, a page end at 600,
    // font 24 and page_y 40 the sum is 696, so a page height of 680 starts a new page and 700 does
    // not.
    if (uint32_t(h + 2 + w->page_end_y + w->font_size + w->page_y) > uint32_t(w->page_height)) page_state_clear(w);
    if (c->scene_skip == 0) KivSpritePaint(page, nullptr, 0);
    int32_t y = 0;
    // At this point page_text holds the earlier lines, and y returns where they end. The new line
    // stays on its own sprite, where it can be typed out, and reaches the page sprite when the
    // page is next drawn.
    text_layout_draw(page, w->page_text, nullptr, &y, w->text_width, 720, w->font_size, w->ruby_size,
                     w->current_colours, nullptr);
    int32_t top = y + w->page_y;
    const int32_t line = w->font_size + 3 + w->ruby_size;
    // A line without a name that follows a named one is set off by a blank line. With font 24 and
    // ruby 10 that moves it down by 37, and the break added to the page text makes the same gap in
    // later draws.
    if (w->name_value == kValueNone) {
        if (w->name_gap) {
            w->name_gap = 0;
            text_append(w->page_text, sizeof w->page_text, "<br>");
            top += line;
        }
    } else {
        if (w->ruby_size != 0) top += w->ruby_size + 1;
        w->name_gap = 1;
        // The break separates the name from earlier lines, so the first name on an empty page goes
        // without one.
        if (w->page_text[0] != 0) {
            text_append(w->page_text, sizeof w->page_text, "<br>");
            top += line;
        }
        if (w->name_image) {
            w->name_image->pos.x = w->page_x;
            w->name_image->pos.y = top;
        }
        text_append(w->page_text, sizeof w->page_text, w->name);
        text_append(w->page_text, sizeof w->page_text, "<br>");
        top += w->font_size + 2;
    }
    if (w->text_image) {
        w->text_image->pos.x = w->page_x;
        w->text_image->pos.y = top;
    }
    text_append(w->page_text, sizeof w->page_text, w->text);
    text_append(w->page_text, sizeof w->page_text, "<br>");
    text_append(w->page_text, sizeof w->page_text, "<reset>");
    // The pen is relative to the text sprite, so the sprite's place on the page is added.
    // text_icon_place reads these anchors, and the page end below feeds the overflow test for the
    // next line.
    w->icon_anchor_x = w->pen_x + w->page_x;
    w->icon_anchor_y = w->pen_y + top;
    w->page_end_x = w->page_x;
    w->page_end_y = top + h;
}

int text_line(CommandContext* c, const LineKind& k) {
    // The program counter already stands after the call, so going back by one instruction gives
    // the command's own address. The save point is taken before the pops, while the arguments are
    // still on the stack.
    const uint32_t call_pc = c->machine.pc - kCallInstructionBytes;
    save_point_at(c, call_pc);
    uint32_t voice = value_stack_pop(c);
    uint32_t name = value_stack_pop(c);
    uint32_t text = value_stack_pop(c);
    uint32_t time = k.pops_time ? value_stack_pop(c) : 0;
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised(k.error_name);

    w->voice_value = voice;
    w->name_value = name;
    w->text_value = text;
    w->mode_word = k.mode_word;
    w->shown = 0;
    if (k.pops_time) w->explicit_time = time;
    // Comes after the arguments are stored, because the cancel pushes them back from the window,
    // and before any drawing, read marking or history, so the repeated command does these for the
    // first time.
    if (text_scene_skip_cancel(c, w, call_pc)) return 1;

    memset(w->text, 0, sizeof w->text);
    text_color_capture(w);
    uint32_t* suspend = text_history_suspend(c);
    const uint32_t was_suspended = *suspend;
    // Kinds that keep no record suspend the history around the same drawing calls. The earlier
    // value is restored below and not simply zeroed, so that an outer suspension stays in force.
    if (!k.records) *suspend = 1;
    text_history(c, nullptr, kHistoryOpen);
    text_draw_name(c, w, name);
    // Must follow the name, which may set the speaker's colours, and precede the duration below,
    // which uses the reveal length found here.
    text_draw_body(c, w, text);
    text_voice_start(c, w, voice);
    text_history(c, nullptr, kHistoryClose);
    if (k.records) save_text_store(c, w->text);
    text_color_reset(w);
    // At-once kinds need no timing, since text_update forces their first reveal step to show
    // everything. For the others an explicit time replaces the one worked out from the glyph count
    // and the text speed.
    if (!(k.mode_word & kTextKindAtOnce)) {
        w->duration = time != 0 ? time : per_glyph(w, settings(c).text_speed);
        w->start_time = KivtimeGetTime();
    }
    // An advance requested before this line must not complete it.
    w->advance = 0;
    if (!k.records) *suspend = was_suspended;

    text_window_set_visible(w, 1);
    log_trace(k.trace, w->text);
    // text_update pops this point when the line is done. Pushes and pops must stay paired: a
    // missing pop leaves the script held.
    if (k.holds) script_point_push();
    if (k.records) {
        // The page comes first because it sets the anchors from which the icons are placed.
        if (w->mode == 1) text_vn_page_add(c, w);
        text_icon_place(w);
    }
    c->machine.yield = 1;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Links to the modules beside the window

namespace {
uint32_t g_own_suspend = 0;
uint32_t g_own_voice_cut = 0;
}  // namespace

uint32_t* text_history_suspend(CommandContext* c) {
    uint32_t* flag = kTextLinks.history_suspend ? kTextLinks.history_suspend(c) : nullptr;
    return flag ? flag : &g_own_suspend;
}

// The single gate to the history: while the suspend flag is set, opening, text and closing entries
// are all dropped alike.
void text_history(CommandContext* c, const char* text, int operation) {
    if (*text_history_suspend(c) == 0 && kTextLinks.history_write) kTextLinks.history_write(c, text, operation);
}

uint32_t* text_voice_cut(CommandContext* c) {
    uint32_t* flag = kTextLinks.voice_cut ? kTextLinks.voice_cut(c) : nullptr;
    return flag ? flag : &g_own_voice_cut;
}

void text_fire_end(CommandContext* c) {
    if (kTextLinks.voice_call_fire_end) kTextLinks.voice_call_fire_end(c);
}

void text_release_voices(CommandContext* c) {
    if (kTextLinks.voice_release_channel) kTextLinks.voice_release_channel(c, -1);
}

uint32_t text_record(CommandContext* c, uint32_t value, char* record, size_t size) {
    uint32_t number = get_text_record(record, &c->data, value, uint32_t(size));
    char* text = record + 4;
    // A length of size - 5 fills the buffer up to its terminator, for example 507 bytes out of
    // 512, and may mean that the text was cut.
    size_t length = strnlen(text, size - 4);
    // A record longer than the buffer was cut anywhere: not inside a glyph.
    if (length == size - 5) {
        size_t i = 0, last = 0;
        // The walk goes glyph by glyph from the start because in Shift-JIS a second byte can have
        // the same value as a lead byte, so the last byte alone does not tell. A lone lead byte at
        // the end is removed.
        while (i < length) {
            last = i;
            i += layout::sjis_glyph_bytes(text + i);
        }
        if (length > 0 && i - last == 1 && is_sjis_lead(uint8_t(text[last]))) text[last] = 0;
    }
    return number;
}

// Appends whole tags and glyphs while they fit, so that a cut text never
// ends inside either.
bool text_append(char* buffer, size_t capacity, const char* text) {
    size_t n = strnlen(buffer, capacity - 1);
    const char* p = text;
    while (*p != 0) {
        size_t piece = layout::sjis_glyph_bytes(p);
        if (*p == '<') {
            const char* close = strchr(p, '>');
            // A tag runs up to its closing bracket; an unclosed one takes the rest of the text as
            // a single piece.
            piece = close ? size_t(close - p) + 1 : strlen(p);
        }
        // One byte is kept for the terminator. The first piece that does not fit ends the copy
        // with false, while the pieces before it stay in the buffer.
        if (piece > capacity - 1 - n) {
            buffer[n] = 0;
            return false;
        }
        memcpy(buffer + n, p, piece);
        n += piece;
        p += piece;
    }
    buffer[n] = 0;
    return true;
}

// ---------------------------------------------------------------------------
// The window for other modules

TextWindow* text_window_of(CommandContext* context) { return &context->text_window; }

// Goes from the embedded member back to the context around it by its offset. It holds only for the
// text_window inside a CommandContext; a TextWindow made on its own would give a wrong address.
CommandContext* text_context_of(TextWindow* window) {
    return reinterpret_cast<CommandContext*>(reinterpret_cast<uint8_t*>(window) -
                                             offsetof(CommandContext, text_window));
}

// Returns 0 so that a command can report the error and fail in one return statement.
int text_not_initialised(const char* name) {
    log_error("text initialize error : %s", name);
    return 0;
}

// A stored number outside the group range reads as no group, so callers compare with
// kNoButtonGroup alone.
uint32_t text_bound_group(const TextWindow* window) {
    return window->bound_group < kImageGroupCount ? window->bound_group : kNoButtonGroup;
}

uint32_t text_window_mode_word(const TextWindow* window) { return window->mode_word; }
void text_window_set_mode_word(TextWindow* window, uint32_t mode_word) { window->mode_word = mode_word; }
uint32_t text_window_advance_flag(const TextWindow* window) { return window->advance; }
void text_window_clear_advance(TextWindow* window) { window->advance = 0; }

int text_window_visible_of(CommandContext* context) { return int(context->text_window.visible); }
uint32_t text_window_bound_group(CommandContext* context) { return text_bound_group(&context->text_window); }
void text_window_queue_ran(CommandContext* context) { context->text_window.advance = 0; }

void text_draw_name(CommandContext* c, TextWindow* w, uint32_t name_value) {
    KivHandle sprite = sprite_of(w->name_image);
    // During a scene skip the sprite is not wiped, but the name is still resolved, recorded and
    // laid out.
    if (c->scene_skip == 0 && sprite) KivSpritePaint(sprite, nullptr, 0);
    memset(w->name, 0, sizeof w->name);
    if (text_name_resolve(c, w, name_value, w->name)) {
        // The area matches the 1024 by 64 sprite that text_init makes for the name, and the ruby
        // size is zero because names carry none.
        text_layout_draw(sprite, w->name, nullptr, nullptr, 1024, 64, w->font_size, 0, w->current_colours, nullptr);
        w->shown |= kShownName;
        text_history(c, w->name, kHistoryName);
    } else {
        text_history(c, nullptr, kHistoryName);  // the no-name marker
    }
}

// Writes the shown name to out, which must hold kTextWindowNameBytes, and returns false with out
// empty if there is none. As a side effect it applies the speaker's colours to the window, so
// callers capture them before and reset them after.
bool text_name_resolve(CommandContext* c, TextWindow* w, uint32_t name_value, char* out) {
    out[0] = 0;
    if (name_value == kValueNone) return false;
    char record[kNameRecordBytes];
    text_record(c, name_value, record, sizeof record);
    const char* name = record + 4;
    if (name[0] == 0) return false;
    // The speaker's colours go by the name as the script wrote it.
    text_apply_speaker_color(w, name);
    // A name starting with /n is replaced by the player's name, and whatever follows the marker is
    // ignored. Without a player name the result is empty and counts as no name.
    if (name[0] == '/' && name[1] == 'n') {
        uint32_t length = 0;
        const char* player = kTextLinks.player_name ? kTextLinks.player_name(c, &length) : nullptr;
        if (player) {
            // The player's name comes with a length, so it is first copied into a zeroed buffer,
            // which gives it a terminator before the bounded copy reads it.
            char copy[kTextWindowNameBytes] = {};
            memcpy(copy, player, length < sizeof copy - 1 ? length : sizeof copy - 1);
            copy_bounded_sjis(out, kTextWindowNameBytes, copy);
        }
    } else {
        copy_bounded_sjis(out, kTextWindowNameBytes, name);
    }
    return out[0] != 0;
}

void text_draw_body(CommandContext* c, TextWindow* w, uint32_t text_value) {
    KivHandle sprite = sprite_of(w->text_image);
    if (c->scene_skip == 0 && sprite) KivSpritePaint(sprite, nullptr, 0);
    // Drops the reveal data of the previous line before the layout fills it again;
    // text_append_body leaves this out because it continues the same line.
    text_reveal_reset(&w->reveal);
    char record[kTextRecordBytes];
    uint32_t number = text_record(c, text_value, record, sizeof record);
    text_mark_read(c, w, number);
    text_expand_in(c, w->text, record + 4);
    w->pen_x = w->pen_y = 0;
    w->time_offset = 0;
    w->reveal_length = int32_t(text_layout_draw(sprite, w->text, &w->pen_x, &w->pen_y, w->text_width, w->text_height,
                                                w->font_size, w->ruby_size, w->current_colours, &w->reveal));
    // The same test of speed and explicit time stands in text_reveal_step: the capture is made for
    // a line that may be typed out and left out where it will be drawn whole.
    if (w->explicit_time != 0 || settings(c).text_speed != 0) text_reveal_capture(sprite, &w->reveal);
    text_history(c, w->text, kHistoryText);
}

// text_cat: the part continues the line on the same sprite.
void text_append_body(CommandContext* c, TextWindow* w, uint32_t text_value) {
    KivHandle sprite = sprite_of(w->text_image);
    char record[kTextRecordBytes];
    uint32_t number = text_record(c, text_value, record, sizeof record);
    text_mark_read(c, w, number);
    char expanded[layout::kTextBytes];
    text_expand_in(c, expanded, record + 4);
    // Taken before the length grows, so it covers the old part alone: 10 glyphs at speed 50 give
    // 500. With 5 more the line lasts 750 and starts at 500.
    w->time_offset = per_glyph(w, settings(c).text_speed);
    // The pen still stands where the last part ended, so the new glyphs follow on, and the length
    // becomes that of the whole line.
    w->reveal_length += int32_t(text_layout_draw(sprite, expanded, &w->pen_x, &w->pen_y, w->text_width, w->text_height,
                                                 w->font_size, w->ruby_size, w->current_colours, &w->reveal));
    text_reveal_capture(sprite, &w->reveal);
    // The joined text is kept in the window, and the history call below receives the whole line,
    // not just the added part.
    text_append(w->text, sizeof w->text, expanded);
    text_history(c, w->text, kHistoryText);
}

void text_icon_place(TextWindow* w) {
    if (text_context_of(w)->scene_skip) return;
    for (uint32_t i = 0; i < kTextIconCount; ++i) {
        ImageObject* icon = w->icons[i].image;
        // Icons are placed from the first slot up to the first empty one, so they have to be
        // loaded without gaps.
        if (icon == nullptr) break;
        int32_t x = 0, y = 0;
        if (w->icon_placement == 1 && w->mode != 1) {
            // The result is an offset, so the icon's own position is subtracted: with text_x 100,
            // pen_x 300 and an icon at 50 it is 352, which puts the icon at 402.
            x = w->pen_x + 2 + w->text_x - icon->pos.x;
            y = w->ruby_size + 3 + w->text_y - icon->pos.y + w->pen_y;
            if (w->pen_x > w->text_width) {
                // The last glyph hung past the edge: the icon opens the next line.
                x = w->text_x - icon->pos.x;
                // The icon moves down a line only if the text area still has room for one;
                // otherwise it returns to the left edge at the same height.
                if (w->text_height >= w->font_size + w->pen_y + w->ruby_size) y += w->font_size + 3 + w->ruby_size;
            }
        } else if (w->icon_placement == 1) {
            // In page mode the place comes from the anchors that text_vn_page_add has set, since
            // the text sprite moves from line to line.
            x = w->icon_anchor_x - icon->pos.x + 2;
            y = w->ruby_size + 3 + w->icon_anchor_y - icon->pos.y;
        }
        icon->pos_offset.x = x;
        icon->pos_offset.y = y;
    }
}

void text_update(TextWindow* w) {
    // A hidden window does not advance: the reveal, the click wait and auto mode all pause here
    // until it is shown again.
    if (w->mode_word == 0 || w->visible == 0) return;
    CommandContext* c = text_context_of(w);
    uint32_t f = get_skip_flags();
    text_fire_end(c);
    if (!(f & 4)) {
        // Skipping is dropped for a line not read before unless the setting allows it. An advance
        // asked for by the script is added afterwards, so it works on unread lines too.
        if ((f & 1) && settings(c).skip_unread == 0 && w->already_read == 0) f &= ~1u;
        if (w->advance) f |= 2;
    }
    // One phase a frame: the input that completes a reveal does not also
    // end the click wait that follows it.
    if (w->mode_word & kTextReveal) {
        // This test has to come first: text_wa has both bits, and in the other branch its flags
        // would be zeroed and it would be typed out.
        if (w->mode_word & kTextKindAtOnce) {
            f |= 1;
        } else if (w->mode_word & kTextKindNoWait) {
            // A line that does not hold the script ignores clicks and skipping and runs for its
            // full time.
            f = 0;
        }
        if (text_reveal_step(w, f)) {
            // The three endings follow from the line kinds: no-wait lines pushed no script point
            // and pop none, no-click lines pop theirs now, and the rest go on to the click wait,
            // which pops it later.
            if (w->mode_word & kTextKindNoWait) {
                text_page_end(w);
            } else if (w->mode_word & kTextKindNoClick) {
                text_page_end(w);
                script_point_pop();
            } else {
                text_click_wait_begin(w);
            }
        }
    } else if (w->mode_word & kTextClickWait) {
        if (text_click_wait_check(c, w, f)) {
            // The line is ended before the script point is popped, so voices, icon and mode word
            // are settled when the script goes on.
            text_page_end(w);
            script_point_pop();
            if (kTextLinks.action_finish_all) kTextLinks.action_finish_all(c);
        }
    }
}

void text_update_frame(CommandContext* context) { text_update(&context->text_window); }

void text_click_wait_begin(TextWindow* w) {
    TextIcon& icon = w->icons[w->current_icon % kTextIconCount];
    if (get_skip_flags() & 8) KivAnimationReset(icon.animation);
    show_sprite(icon.image, 1);
    // The phase changes while the kind in the high half stays, because text_page_end still needs
    // it to decide about the voices.
    w->mode_word = (w->mode_word & 0xFFFF0000u) | kTextClickWait;
    // An advance that completed the reveal is used up here and does not also end the wait.
    w->advance = 0;
    // From here the duration and start time belong to the auto mode hold, not to the reveal.
    // Twenty glyphs with an auto time of 100 give 2500, and even an empty line holds for 500.
    w->duration = per_glyph(w, settings(text_context_of(w)).auto_time) + 500;
    w->start_time = KivtimeGetTime();
}

void text_window_set_visible(TextWindow* w, int show) {
    CommandContext* c = text_context_of(w);
    w->visible = show ? 1 : 0;
    const uint32_t group = text_bound_group(w);
    if (group != kNoButtonGroup && kTextLinks.button_group_view) kTextLinks.button_group_view(c, group, show);
    show_sprite(w->name_image, show);
    show_sprite(w->text_image, show);
    show_sprite(w->page_image, show);
    show_sprite(w->base_image, show);
    // The remainder keeps the index inside the array whatever current_icon holds. Hiding the
    // window hides this icon too, but showing it brings the icon back only in the click wait, so
    // it does not appear while the text is typing.
    ImageObject* icon = w->icons[w->current_icon % kTextIconCount].image;
    if (!show) {
        show_sprite(icon, 0);
    } else if (w->mode_word & kTextClickWait) {
        show_sprite(icon, 1);
    }
    face_sprites_show(c, show);
    if (show && group != kNoButtonGroup && kTextLinks.button_text_refresh)
        kTextLinks.button_text_refresh(c, group, w->name[0] != 0, w->shown);
}

void text_icon_switch(TextWindow* w, uint32_t icon) {
    if (icon >= kTextIconCount) return;
    show_sprite(w->icons[w->current_icon % kTextIconCount].image, 0);
    w->current_icon = icon;
    // Icon 0 belongs to the click wait and is shown only then. The others show at once in window
    // mode, whatever the phase, and are not shown from here in page mode.
    const bool wanted = (icon != 0 && w->mode == 0) || (icon == 0 && (w->mode_word & kTextClickWait));
    if (w->visible && wanted) show_sprite(w->icons[icon].image, 1);
    text_fire_end(text_context_of(w));
}

// The caller must release the timed task first, as text_window_reset does, because the final
// memset also wipes its handle.
void text_window_release(TextWindow* w) {
    image_free(w->base_image);
    for (TextIcon& icon : w->icons) {
        KivAnimationRelease(icon.animation);
        image_free(icon.image);
    }
    image_free(w->name_image);
    image_free(w->text_image);
    image_free(w->page_image);
    text_reveal_free(&w->reveal);
    memset(w, 0, sizeof *w);
}

void text_window_reset(CommandContext* c) {
    TextWindow* w = &c->text_window;
    if (w->timed_task) text_sprite_task_release(w->timed_task);
    text_window_release(w);
    // Set again after the wipe, since a zero would mean button group 0.
    w->bound_group = w->bound_group_high = kNoButtonGroup;
    w->mode = 0;
    w->icon_placement = 0;
}

// ---------------------------------------------------------------------------
// Line commands

int cmd_text(CommandContext* c) { return text_line(c, kText); }
int cmd_text_w(CommandContext* c) { return text_line(c, kTextW); }
int cmd_text_a(CommandContext* c) { return text_line(c, kTextA); }
int cmd_text_wa(CommandContext* c) { return text_line(c, kTextWa); }
int cmd_text_n(CommandContext* c) { return text_line(c, kTextN); }

// Adds a part to the line on screen and types out just that part. The voice value is stored but no
// voice is started here.
int cmd_text_cat(CommandContext* c) {
    uint32_t voice = value_stack_pop(c);
    uint32_t name = value_stack_pop(c);
    uint32_t text = value_stack_pop(c);
    uint32_t time = value_stack_pop(c);
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_cat");
    w->voice_value = voice;
    w->name_value = name;
    // The value comes from set_history and not from this command's own argument, so a later redraw
    // draws the text given there and not only the last part.
    w->text_value = w->history_text_value;
    w->mode_word = kTextKindClick | kTextReveal;
    w->explicit_time = time;
    // set_history writes the backlog entry itself, so drawing the parts must not add more entries.
    uint32_t* suspend = text_history_suspend(c);
    const uint32_t was_suspended = *suspend;
    *suspend = 1;
    text_color_capture(w);
    text_draw_name(c, w, name);
    text_append_body(c, w, text);
    text_color_reset(w);
    // Worked out after the append, when the reveal length covers all parts; the time offset then
    // skips the share of the earlier ones.
    w->duration = time != 0 ? time : per_glyph(w, settings(c).text_speed);
    w->start_time = KivtimeGetTime();
    w->advance = 0;
    *suspend = was_suspended;
    // The earlier part lies before the time offset and shows again at once.
    text_reveal_step(w, 0);
    text_window_set_visible(w, 1);
    text_icon_place(w);
    // Pairs with the pop in text_update when the click wait ends; the click kind set above makes
    // sure that the line gets there.
    script_point_push();
    c->machine.yield = 1;
    log_trace("text_cat  %s", w->text);
    return 1;
}

// Writes a complete backlog entry and the save text without drawing anything. Its text value is
// kept for the text_cat commands that show the line in parts.
int cmd_set_history(CommandContext* c) {
    uint32_t voice = value_stack_pop(c);
    uint32_t name = value_stack_pop(c);
    uint32_t text = value_stack_pop(c);
    TextWindow* w = &c->text_window;
    w->voice_value = voice;
    w->name_value = name;
    w->history_text_value = text;
    w->mode_word = 0;
    // Resolving the name applies the speaker's colours to the window, so they are captured and
    // reset even though nothing is drawn.
    text_color_capture(w);
    text_history(c, nullptr, kHistoryOpen);
    char resolved[kTextWindowNameBytes];
    if (text_name_resolve(c, w, name, resolved)) text_history(c, resolved, kHistoryName);
    char record[kTextRecordBytes];
    text_record(c, text, record, sizeof record);
    char expanded[layout::kTextBytes];
    text_expand_in(c, expanded, record + 4);
    text_history(c, expanded, kHistoryText);
    save_text_store(c, expanded);
    log_trace("set_history %s", expanded);
    if (voice != kValueNone) {
        char file[kFileNameBytes];
        resolve_file_value(file, &c->data, voice, 1);
        text_history(c, file, kHistoryVoice);
        // The voice is not played here; its file name is kept so that text_voice_play can play it
        // on request.
        copy_bounded_sjis(w->voice_name, sizeof w->voice_name, file);
    }
    const uint32_t group = text_bound_group(w);
    if (group != kNoButtonGroup && kTextLinks.button_voice_refresh)
        kTextLinks.button_voice_refresh(c, group, voice != kValueNone);
    text_history(c, nullptr, kHistoryClose);
    text_color_reset(w);
    return 1;
}

int cmd_text_hide(CommandContext* c) {
    uint32_t yield = value_stack_pop(c);
    // The argument is popped before this return, so the stack stays level during a scene skip,
    // when showing and hiding have no effect.
    if (c->scene_skip) return 1;
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_hide");
    if (kTextLinks.select_show) kTextLinks.select_show(c, 0);
    text_window_set_visible(w, 0);
    if (yield) c->machine.yield = 1;
    log_trace("text_hide %d", int(yield));
    return 1;
}

int cmd_text_show(CommandContext* c) {
    uint32_t yield = value_stack_pop(c);
    if (c->scene_skip) return 1;
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("_text_show");
    if (kTextLinks.select_show) kTextLinks.select_show(c, 1);
    text_window_set_visible(w, 1);
    if (yield) c->machine.yield = 1;
    log_trace("text_show %d", int(yield));
    return 1;
}

int cmd_text_clear(CommandContext* c) {
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_clear");
    if (c->scene_skip == 0) {
        if (KivHandle s = sprite_of(w->text_image)) KivSpritePaint(s, nullptr, 0);
        if (KivHandle s = sprite_of(w->name_image)) KivSpritePaint(s, nullptr, 0);
    }
    // A zero text value tells text_redraw that there is nothing to draw, and the zero mode word
    // below ends any reveal or wait in progress.
    w->name_value = w->text_value = 0;
    w->shown = 0;
    w->reveal_length = 0;
    w->mode_word = 0;
    if (w->mode == 1) {
        if (c->scene_skip == 0) {
            if (KivHandle s = sprite_of(w->page_image)) KivSpritePaint(s, nullptr, 0);
        }
        // The page loses its text and anchors but keeps its position and size, so the next line
        // starts at the top of the same page.
        page_state_clear(w);
    }
    log_trace("text_clear");
    return 1;
}

int cmd_text_set_time(CommandContext* c) {
    uint32_t speed = value_stack_pop(c);
    // Limited to 100 per glyph. Zero turns typing off, so lines without an explicit time are shown
    // whole.
    game_state_of(c)->settings.text_speed = speed > 100 ? 100 : speed;
    return 1;
}

int cmd_text_get_time(CommandContext* c) {
    uint32_t speed = settings(c).text_speed;
    set_result(c, speed);
    log_trace("text_get_time [%d]", int(speed));
    return 1;
}

int cmd_text_voice_play(CommandContext* c) {
    uint32_t loop = value_stack_pop(c);
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_voice_play");
    text_fire_end(c);
    // Voices still playing are stopped first so that the repeated one does not sound over them.
    text_release_voices(c);
    if (kTextLinks.bgv_pause_for_voice) kTextLinks.bgv_pause_for_voice(c, nullptr);
    if (kTextLinks.voice_play_file) kTextLinks.voice_play_file(c, 0, w->voice_name, loop ? 1 : 0, 0, 0);
    log_trace("text_voice_play %d : %s", int(loop), w->voice_name);
    return 1;
}

int cmd_text_advance(CommandContext* c) {
    // text_update turns this flag into an input bit on its next run, which completes the reveal or
    // ends the click wait. It is cleared when a line or a wait begins, so one request serves one
    // phase.
    c->text_window.advance = 1;
    return 1;
}

int cmd_is_text_visible(CommandContext* c) {
    TextWindow* w = &c->text_window;
    // The result is set before the check, so a script reads a value even if the window is not set
    // up and the command fails.
    set_result(c, w->visible);
    if (!w->initialised) return text_not_initialised("is_text_visible");
    return 1;
}

int cmd_enable_voice_cut(CommandContext* c) {
    uint32_t flag = value_stack_pop(c);
    *text_voice_cut(c) = flag;
    log_trace("enable_voice_cut %d", int(flag));
    return 1;
}

int cmd_is_voice_cut(CommandContext* c) {
    uint32_t flag = *text_voice_cut(c);
    set_result(c, flag);
    log_trace("[%d]is_voice_cut", int(flag));
    return 1;
}
