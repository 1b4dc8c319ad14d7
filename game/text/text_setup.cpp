// The commands that build and shape the window (text_init, base, icons,
// rectangles, page mode, speaker colours, text_redraw) and the timed text,
// an engine task of its own that types a text out, holds, and starts again.
#include <string.h>

#include <initializer_list>

#include "kiv.h"
#include "shell/system_data.h"
#include "stage/graphic.h"
#include "stage/image.h"
#include "stage/stage_links.h"
#include "text/text_links.h"
#include "text/text_window.h"
#include "text/text_window_internal.h"
#include "util/log.h"
#include "util/text.h"

namespace {

// These limits are checked before any allocation: text_init applies the font limit to the ruby
// size as well, and the timed text shares the width and height limits. They bound the sprite and
// reveal buffer sizes computed from script values.
constexpr int32_t kMaxFontSize = 256;
constexpr int32_t kMaxTextWidth = 4096;
constexpr int32_t kMaxTextHeight = 2048;
constexpr int kTextSpritePriority = 0x1303;
constexpr int kBasePriority = 0x1307;
// Slot numbers for image_alloc in the system group. Icon i takes slot 1 + i, so slots 1 to 3 are
// the room for icons before the text slot at 4.
constexpr uint32_t kSlotBase = 0, kSlotIcon = 1, kSlotText = 4, kSlotName = 5, kSlotPage = 6;
constexpr int kScreenW = 1280, kScreenH = 720;

// Doubles from 1 until v is reached, so 824 gives 1024, 1024 stays 1024, and zero or a negative
// value gives 1. The second loop condition stops at 1 << 30, because one more shift would overflow
// int32_t.
int32_t pow2_at_least(int32_t v) {
    int32_t p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

KivHandle sprite_of(const ImageObject* image) { return image ? image->sprite : 0; }

// The page area through the page text.
void page_clear(TextWindow* w) {
    // The range goes by member order in TextWindow: whatever is declared from page_x to the end of
    // page_text is zeroed. A field added between the two is cleared along with them, and moving
    // either member changes what is cleared.
    const size_t from = offsetof(TextWindow, page_x);
    const size_t to = offsetof(TextWindow, page_text) + sizeof w->page_text;
    memset(reinterpret_cast<uint8_t*>(w) + from, 0, to - from);
}

// Base values of a loaded base or icon: the given position unless both are
// none, then the sprite's own; the record's offset and scale.
void place_picture(ImageObject* image, const GraphicRecord& record, uint32_t file, uint32_t x, uint32_t y) {
    // The sprite's own values are read here, so the caller must have loaded image->sprite and
    // checked it first.
    SpriteInfo info{};
    KivSpriteGetInfo(image->sprite, &info);
    if (x == kValueNone && y == kValueNone) {
        image->pos.x = int32_t(info.x);
        image->pos.y = int32_t(info.y);
    } else {
        image->pos.x = int32_t(x);
        image->pos.y = int32_t(y);
    }
    image->pos_offset.x = record.x;
    image->pos_offset.y = record.y;
    // The record's scale is a percentage, so 150 becomes 1.5. Without the scale flag in the record
    // the sprite keeps its own scale.
    image->scale = (record.flags & kGraphicScale) ? float(record.scale) / 100.0f : info.scale;
    image->rot.x = int32_t(info.rot_x);
    image->rot.y = int32_t(info.rot_y);
    image->rot.z = int32_t(info.rot_z);
    image->color = info.color;
    image->file = file;
    graphic_apply(image, &record, kGraphicAll);
}

// Number 0 is the base and number n is icons[n - 1], so 1 means the first icon. There is no range
// check here; the caller must keep number at or below kTextIconCount.
ImageObject* picture_image(TextWindow* w, uint32_t number) {
    return number == 0 ? w->base_image : w->icons[number - 1].image;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

void text_picture_lookup(char* name, GraphicRecord* record) {
    if (graphic_find(name, record) && record->file[0] != 0) {
        // The resolved name is replaced by the file of the graphic record, which the caller then
        // loads. The name buffer must hold kFileNameBytes, since all of it is cleared. With no
        // record, or one without a file, the name stays as it was.
        memset(name, 0, kFileNameBytes);
        memcpy(name, record->file, sizeof record->file);
    }
}

// Builds the window: its measures, the reveal buffers and the sprites for text and name. All eight
// arguments are popped before the check, so a refusal leaves the stack level, and it returns
// before the window is touched, so an earlier window stays as it was.
int cmd_text_init(CommandContext* c) {
    int32_t font = int32_t(value_stack_pop(c));
    int32_t x = int32_t(value_stack_pop(c));
    int32_t y = int32_t(value_stack_pop(c));
    int32_t width = int32_t(value_stack_pop(c));
    int32_t height = int32_t(value_stack_pop(c));
    int32_t name_x = int32_t(value_stack_pop(c));
    int32_t name_y = int32_t(value_stack_pop(c));
    int32_t ruby = int32_t(value_stack_pop(c));
    // The sizes drive every division by the font size, the sprite sizes
    // and the reveal buffers.
    if (font < 1 || font > kMaxFontSize || width < 1 || width > kMaxTextWidth || height < 1 ||
        height > kMaxTextHeight || ruby < 0 || ruby > kMaxFontSize) {
        log_error("text initialize error : %s", "text_init");
        return 0;
    }
    TextWindow* w = &c->text_window;
    w->font_size = font;
    w->text_x = x;
    w->text_y = y;
    // Rounds up to a multiple of 4 by adding 3 and clearing the two low bits: 801 becomes 804, 800
    // stays. The later sizes use this rounded width, not the popped one.
    w->text_width = (width + 3) & ~3;
    w->text_height = height;
    w->name_x = name_x;
    w->name_y = name_y;
    w->ruby_size = ruby;
    w->bound_group = w->bound_group_high = kNoButtonGroup;
    w->pen_x = x;
    w->pen_y = y;
    w->already_read = 0;
    w->initialised = 1;
    KivFontSetFontSize(font);
    // The command may run again on a live window, so the old reveal buffers are freed before new
    // ones are set up in the same place.
    text_reveal_free(&w->reveal);
    // The buffers are one font size wider than the line, as is the sprite below, which leaves room
    // for a last glyph that hangs past the right edge.
    text_reveal_init(w->text_width + font, height, font, ruby, &w->reveal);

    const KivHandle render = KivRenderGetActive();
    image_free_notify(w->text_image);
    w->text_image = image_alloc(kImageSystem, kSlotText);
    if (w->text_image) {
        // Both sides are rounded up to powers of two: width 800 with font 24 needs 824 and gets
        // 1024, and height 150 gets 256.
        w->text_image->sprite =
            KivSpriteCreate(render, pow2_at_least(w->text_width + font), pow2_at_least(height), kTextSpritePriority);
        w->text_image->pos.x = x;
        w->text_image->pos.y = y;
    }
    image_free_notify(w->name_image);
    w->name_image = image_alloc(kImageSystem, kSlotName);
    if (w->name_image) {
        w->name_image->sprite = KivSpriteCreate(render, 1024, 64, kTextSpritePriority);
        w->name_image->pos.x = name_x;
        w->name_image->pos.y = name_y;
    }
    log_trace("text_init %d, %d, %d, %d, %d, %d, %d, %d", font, x, y, w->text_width, height, name_x, name_y, ruby);
    return 1;
}

int cmd_text_set_icon(CommandContext* c) {
    uint32_t icon = value_stack_pop(c);
    uint32_t file = value_stack_pop(c);
    uint32_t x = value_stack_pop(c);
    uint32_t y = value_stack_pop(c);
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_set_icon");
    if (icon >= kTextIconCount) {
        log_error("text_set_icon : invalid icon %d", int(icon));
        return 0;
    }
    char name[kFileNameBytes];
    GraphicRecord record;
    resolve_file_value(name, &c->data, file, 1);
    log_trace("text_set_icon %d, %s, %d, %d", int(icon), name, int(x), int(y));
    // The old icon goes before the new one is loaded, so a failed load leaves the slot empty
    // instead of keeping the previous picture. Clearing both fields keeps later commands from
    // using freed handles.
    TextIcon& slot = w->icons[icon];
    if (slot.image) {
        image_free_notify(slot.image);
        KivAnimationRelease(slot.animation);
        slot.image = nullptr;
        slot.animation = 0;
    }
    text_picture_lookup(name, &record);
    ImageObject* image = image_alloc(kImageSystem, kSlotIcon + icon);
    if (image == nullptr) return 0;
    // The priority drops by the slot number, so icon 0 loads one below the base and icon 1 two
    // below it, and no two of these pictures share a priority.
    image->sprite = sprite_load(name, 0, 0, kBasePriority - int(kSlotIcon + icon));
    if (image->sprite == 0) {
        image_free_notify(image);
        return 0;
    }
    place_picture(image, record, file, x, y);
    // The slot takes the image once its sprite exists. Until then the local pointer owns it, which
    // is why the failure path above frees it there.
    slot.image = image;
    slot.animation = KivAnimation(image->sprite, 1, 100);
    return 1;
}

int cmd_text_set_base(CommandContext* c) {
    uint32_t file = value_stack_pop(c);
    uint32_t x = value_stack_pop(c);
    uint32_t y = value_stack_pop(c);
    uint32_t keep = value_stack_pop(c);
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_set_base");
    char name[kFileNameBytes];
    GraphicRecord record;
    resolve_file_value(name, &c->data, file, 1);
    log_trace("text_set_base %s, %d, %d, %d", name, int(x), int(y), int(keep));
    image_free(w->base_image);
    // The pointer is cleared at once because the steps below can return early, and a stale base
    // would then be drawn or freed again.
    w->base_image = nullptr;
    text_picture_lookup(name, &record);
    ImageObject* image = image_alloc(kImageSystem, kSlotBase);
    if (image == nullptr) return 0;
    image->sprite = sprite_load(name, kScreenW, kScreenH, kBasePriority);
    if (image->sprite == 0) {
        image_free(image);
        return 0;
    }
    place_picture(image, record, file, x, y);
    w->base_image = image;
    // Only a keep value of exactly 1 stores the base in the settings, and this point is reached
    // after a successful load, so a file that failed to load is not remembered.
    if (keep == 1) game_state_of(c)->settings.text_window_base = int32_t(file);
    // A deferred .ani on the base starts now, not at the next run.
    if (image->anime && kStageLinks.anime_start_deferred) kStageLinks.anime_start_deferred(image->anime);
    return 1;
}

int cmd_text_set_btn(CommandContext* c) {
    uint32_t group = value_stack_pop(c);
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_set_btn");
    // The number is stored without a range check; text_bound_group makes that check whenever the
    // group is read. The unlock call below needs its own check because it uses the popped value
    // directly.
    w->bound_group = uint16_t(group);
    if (group < kImageGroupCount && kTextLinks.button_group_unlock) kTextLinks.button_group_unlock(c, group);
    log_trace("text_set_btn %d", int(group));
    return 1;
}

int cmd_text_uninit(CommandContext* c) {
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_uninit");
    // Zeroing the record would lose the task, which would go on drawing.
    if (w->timed_task) text_sprite_task_release(w->timed_task);
    image_free_notify(w->base_image);
    for (TextIcon& icon : w->icons) image_free_notify(icon.image);
    for (TextIcon& icon : w->icons) KivAnimationRelease(icon.animation);
    image_free_notify(w->name_image);
    image_free_notify(w->text_image);
    image_free_notify(w->page_image);
    text_reveal_free(&w->reveal);
    // Runs last because it wipes the pointers and handles released above. It also clears the
    // initialised flag, so commands that test it refuse to run until the next text_init.
    memset(w, 0, sizeof *w);
    // Zero would read as button group 0, so after the wipe the absence of a group has to be
    // written explicitly.
    w->bound_group = w->bound_group_high = kNoButtonGroup;
    return 1;
}

int cmd_text_set_rect(CommandContext* c) {
    uint32_t number = value_stack_pop(c);
    int32_t width = int32_t(value_stack_pop(c));
    int32_t height = int32_t(value_stack_pop(c));
    int32_t sx = int32_t(value_stack_pop(c));
    int32_t sy = int32_t(value_stack_pop(c));
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_set_rect");
    // Number 0 is the base and the icons start at 1, so kTextIconCount itself is still valid here,
    // unlike in text_set_icon.
    if (number > kTextIconCount) {
        log_error("text_set_rect : invalid param");
        return 0;
    }
    KivHandle sprite = sprite_of(picture_image(w, number));
    // A picture that is not loaded counts as success, so a script may set rectangles without
    // checking which pictures exist.
    if (sprite == 0) return 1;
    const int32_t rect[4] = {0, 0, width, height};
    KivSpriteSetRect(sprite, rect);
    KivSpriteSetOffsetRect(sprite, sx, sy);
    return 1;
}

int cmd_text_window_set_alpha(CommandContext* c) {
    uint32_t alpha = value_stack_pop(c);
    uint32_t keep = value_stack_pop(c);
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_window_set_alpha");
    log_trace("text_window_set_alpha %d, %d", int(alpha), int(keep));
    ImageObject* base = w->base_image;
    if (base == nullptr) return 1;
    // Replaces the top byte of the colour and keeps the lower three: alpha 128 turns 0xFFFFFFFF
    // into 0x80FFFFFF. Only the low eight bits of alpha reach the colour.
    base->color = (base->color & 0x00FFFFFFu) | (alpha & 0xFF) << 24;
    base->color_offset.a = 0;
    base->color_offset.r = 0;
    if (keep) game_state_of(c)->settings.text_window_alpha = int32_t(alpha);
    return 1;
}

int cmd_text_set_icon_animation_time(CommandContext* c) {
    uint32_t icon = value_stack_pop(c);
    uint32_t time = value_stack_pop(c);
    // An unknown icon is passed over quietly with success, and so is an icon without an animation
    // below. Both values are already popped by then, so the stack stays level.
    if (icon >= kTextIconCount) return 1;
    TextWindow* w = &c->text_window;
    if (!w->initialised) return text_not_initialised("text_set_icon_animation_time");
    if (w->icons[icon].animation == 0) return 1;
    KivAnimationSetTime(w->icons[icon].animation, time);
    log_trace("text_set_icon_animation_time %d, %d", int(icon), int(time));
    return 1;
}

int cmd_text_set_color(CommandContext* c) {
    uint32_t slot = value_stack_pop(c);
    uint32_t name_value = value_stack_pop(c);
    uint32_t colour = value_stack_pop(c);
    uint32_t edge = value_stack_pop(c);
    if (slot >= kSpeakerColourCount) {
        log_error("over : text_set_color %d", int(slot));
        return 0;
    }
    char record[256];
    text_record(c, name_value, record, sizeof record);
    // The text of a record starts four bytes in; text_record hands the record's number back
    // separately as its return value, which is not needed here.
    const char* name = record + 4;
    SpeakerColour& entry = game_state_of(c)->settings.speaker[slot];
    size_t length = strlen(name);
    // The entry keeps a terminated name of at most 31 bytes.
    if (length >= sizeof entry.name) {
        log_error("over : text_set_color %d, %s", int(slot), name);
        return 0;
    }
    entry.used = 1;
    entry.colour = colour;
    entry.edge_colour = edge;
    entry.name_length = uint32_t(length);
    // Clearing the whole field first supplies the terminator, since the copy below takes just the
    // name's bytes. It also removes the rest of a longer name that the entry held before.
    memset(entry.name, 0, sizeof entry.name);
    memcpy(entry.name, name, length);
    log_trace("text_set_color %d, %s, %06X, %06X", int(slot), name, colour, edge);
    return 1;
}

int cmd_text_redraw(CommandContext* c) {
    TextWindow* w = &c->text_window;
    // Drawing the name and the body also writes to the history, and a redraw must not add the line
    // a second time. The previous value is put back on both ways out, so a suspension set by
    // someone else survives.
    uint32_t* suspend = text_history_suspend(c);
    const uint32_t was_suspended = *suspend;
    *suspend = 1;
    // A text value of zero is what text_clear leaves behind: there is no line to draw, and that is
    // not an error.
    if (w->text_value == 0) {
        *suspend = was_suspended;
        return 1;
    }
    // With a zero duration text_reveal_step takes its full-draw path, so a line caught in the
    // middle of its reveal is finished by the redraw and not typed out again.
    w->duration = 0;
    if (w->mode == 1) {
        // In page mode the reveal is skipped and the line goes straight to the click wait. The
        // kind bits are dropped with this assignment, so the page text drawn below stands for all
        // lines, the current one included.
        w->mode_word = kTextClickWait;
        if (c->scene_skip == 0) {
            for (ImageObject* image : {w->name_image, w->text_image, w->page_image})
                if (KivHandle s = sprite_of(image)) KivSpritePaint(s, nullptr, 0);
        }
        if (KivHandle page = sprite_of(w->page_image))
            text_layout_draw(page, w->page_text, nullptr, nullptr, w->text_width, kScreenH, w->font_size, w->ruby_size,
                             w->current_colours, nullptr);
    } else {
        // Resolving the speaker's name may change the window's colours, so they are captured
        // before the name and reset after the body. The name has to come first for the body to
        // take its colours.
        text_color_capture(w);
        text_draw_name(c, w, w->name_value);
        text_draw_body(c, w, w->text_value);
        text_color_reset(w);
        text_reveal_draw(sprite_of(w->text_image), &w->reveal, w->reveal_length + 64);
    }
    *suspend = was_suspended;
    return 1;
}

int cmd_set_text_mode(CommandContext* c) {
    uint32_t mode = value_stack_pop(c);
    if (mode > 1) {
        log_error("set_text_mode : invalid mode %d", int(mode));
        return 0;
    }
    TextWindow* w = &c->text_window;
    // The mode is stored before the page image is made and stays 1 if that fails; text_vn_page_add
    // then finds no page sprite and returns without drawing.
    w->mode = mode;
    image_free(w->page_image);
    w->page_image = nullptr;
    if (mode == 0) {
        page_clear(w);
        // text_vn_page_add moves both images with the lines of the page, so on leaving page mode
        // they go back to the positions given to text_init.
        if (w->name_image) {
            w->name_image->pos.x = w->name_x;
            w->name_image->pos.y = w->name_y;
        }
        if (w->text_image) {
            w->text_image->pos.x = w->text_x;
            w->text_image->pos.y = w->text_y;
        }
    } else {
        ImageObject* image = image_alloc(kImageSystem, kSlotPage);
        if (image == nullptr) return 0;
        image->sprite = KivSpriteCreate(KivRenderGetActive(), kScreenW, kScreenH, 0);
        // Without its sprite the page step draws nothing; the lines stay
        // where the window mode puts them.
        if (image->sprite == 0) {
            image_free(image);
            return 0;
        }
        // The position comes from text_init_visualnovelmode, which must therefore run before the
        // switch to mode 1. Going back to mode 0 clears it, so it has to be given again before the
        // next page.
        image->pos.x = w->page_x;
        image->pos.y = w->page_y;
        w->page_image = image;
    }
    log_trace("set_text_mode %d", int(mode));
    return 1;
}

int cmd_text_init_visualnovelmode(CommandContext* c) {
    int32_t x = int32_t(value_stack_pop(c));
    int32_t y = int32_t(value_stack_pop(c));
    int32_t width = int32_t(value_stack_pop(c));
    int32_t height = int32_t(value_stack_pop(c));
    TextWindow* w = &c->text_window;
    // The cleared area starts at page_x, so this must come before the new values are stored. It
    // also empties the page text, so the command starts a fresh page.
    page_clear(w);
    w->page_x = x;
    w->page_y = y;
    w->page_width = width;
    w->page_height = height;
    log_trace("text_init_visualnovelmode %d, %d, %d, %d", x, y, width, height);
    return 1;
}

int cmd_text_set_icon_mode(CommandContext* c) {
    uint32_t placement = value_stack_pop(c);
    if (placement > 1) {
        log_error("text_set_icon_mode : invalid mode %d", int(placement));
        return 0;
    }
    // With 1, text_icon_place puts the icons at the end of the text; with 0 it gives them no
    // offset and they stay at their own positions.
    c->text_window.icon_placement = placement;
    log_trace("text_set_icon_mode %d", int(placement));
    return 1;
}

int cmd_text_vn_br(CommandContext* c) {
    // The break is added whole or not at all, since text_append does not split a tag. It shows
    // when the page is next drawn.
    text_append(c->text_window.page_text, sizeof c->text_window.page_text, "<br>");
    log_trace("text_vn_br");
    return 1;
}

// ---------------------------------------------------------------------------
// The timed text

namespace {

// Declared ahead because timed_reveal and timed_wait hand the task over to each other.
int KIVAPI timed_wait(void* data);

int KIVAPI timed_reveal(void* data) {
    TimedText* t = static_cast<TimedText*>(data);
    GameState* g = game_state();
    // The speed is read anew on each run, so a changed setting affects a text already typing. At
    // speed 0 the whole text is drawn and the task stays in this step; if the speed rises later,
    // timing goes on from the old start time.
    const uint32_t speed = g ? g->settings.text_speed : 0;
    const uint32_t now = KivtimeGetTime();
    const int32_t full = t->reveal_length + 64;
    if (speed == 0) {
        t->reveal_position = full;
        text_reveal_draw(t->sprite, &t->reveal, full);
    } else {
        // A font size of 0 gives a zero duration: the text is done at once.
        const int32_t size = t->font_size;
        // The glyph count is the drawn length over the font size: length 480 at size 24 gives 20
        // glyphs, and speed 50 a duration of 1000. After 250 the position is a quarter of 480 +
        // 64, which is 136.
        const uint32_t glyphs = size > 0 ? uint32_t(t->reveal_length / size) : 0;
        const uint32_t duration = glyphs * speed;
        uint32_t elapsed = now - t->reveal_start;
        if (elapsed > duration) elapsed = duration;
        t->reveal_position = duration ? int32_t(float(elapsed) / float(duration) * float(full)) : full;
        text_reveal_draw(t->sprite, &t->reveal, t->reveal_position);
        if (elapsed >= duration) {
            // Twenty glyphs with an auto time of 100 hold for 2500. The added 500 gives even an
            // empty text a nonzero hold, and text_sprite_refresh relies on that to tell holding
            // from typing.
            t->hold_duration = glyphs * (g ? g->settings.auto_time : 0) + 500;
            t->hold_start = now;
            KivTaskChangeNext(timed_wait);
        }
    }
    if (CommandContext* c = command_context()) text_fire_end(c);
    return 0;
}

int KIVAPI timed_wait(void* data) {
    TimedText* t = static_cast<TimedText*>(data);
    const uint32_t now = KivtimeGetTime();
    // Unsigned subtraction gives the right span even when the clock wraps round. A hold of zero
    // lets the step pass at once.
    if (now - t->hold_start < t->hold_duration) return 0;
    // Zero marks the typing phase for text_sprite_refresh. The start time and the capture must
    // both be renewed before timed_reveal runs, since it draws from them.
    t->hold_duration = 0;
    t->reveal_start = now;
    text_reveal_capture(t->sprite, &t->reveal);
    KivTaskChangeNext(timed_reveal);
    return 0;
}

int KIVAPI timed_restart(void* data) {
    static_cast<TimedText*>(data)->alive = 1;
    // The first round also enters through timed_wait, because that step sets the start time and
    // captures the freshly drawn sprite that timed_reveal works from.
    KivTaskChangeNextImm(timed_wait);
    return 0;
}

// Releases whatever was made, also for a task freed before its first frame.
int KIVAPI timed_free(void* data) {
    TimedText* t = static_cast<TimedText*>(data);
    if (t->sprite) KivSpriteRelease(KivRenderGetActive(), t->sprite);
    t->sprite = 0;
    text_reveal_free(&t->reveal);
    t->alive = 0;
    return 0;
}

}  // namespace

uint32_t text_sprite_task_create(const char* text, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < 1 || width > kMaxTextWidth || height < 1 || height > kMaxTextHeight) {
        log_error("text_sprite_show : invalid size %d, %d", width, height);
        return 0;
    }
    void* data = nullptr;
    KivHandle task = KivTaskCreate(timed_restart, timed_free, sizeof(TimedText), &data, 2, 0, "AdvTextTimeCheckTask");
    if (task == 0 || data == nullptr) return 0;
    TimedText* t = static_cast<TimedText*>(data);
    // The text is copied into the task's own data because the task outlives the call:
    // text_sprite_show passes a buffer from its stack.
    copy_bounded_sjis(t->text, sizeof t->text, text);
    t->x = x;
    t->y = y;
    t->font_size = uint16_t(KivFontGetFontSize());
    t->font_type = uint16_t(KivFontGetType());
    t->font_effect = uint16_t(KivFontGetEffect());
    const int32_t w = (width + 3) & ~3;
    const int32_t size = t->font_size;
    CommandContext* c = command_context();
    const int priority = 0x1302 + (c ? c->layer_priority_base : 0);
    // Two rows are added before rounding, so height 30 gives 32 but height 31 needs 33 and gets
    // 64.
    t->sprite = KivSpriteCreate(KivRenderGetActive(), pow2_at_least(w + size), pow2_at_least(height + 2), priority);
    KivSpriteSetPos(t->sprite, float(x), float(y), 0.0f);
    text_reveal_init(w + size, height, size, 0, &t->reveal);
    uint32_t pair[2] = {};
    KivFontGetColor(&pair[0], &pair[1]);
    // The whole text is laid out once here. The result is the length that later sets the typing
    // and hold times, and the same call gets the reveal data that the task's steps use.
    t->reveal_length =
        int32_t(text_layout_draw(t->sprite, t->text, nullptr, nullptr, w, height, size, 0, pair, &t->reveal));
    KivSpriteViewCtrl(t->sprite, 1);
    return task;
}

// The handle comes in by value, so the caller must clear or overwrite its own copy afterwards;
// otherwise a later release would act on a task already freed.
void text_sprite_task_release(uint32_t task) {
    KivTaskFree(task);
    KivTaskReProcess(task);
}

int cmd_text_sprite_show(CommandContext* c) {
    uint32_t text = value_stack_pop(c);
    int32_t x = int32_t(value_stack_pop(c));
    int32_t y = int32_t(value_stack_pop(c));
    int32_t width = int32_t(value_stack_pop(c));
    int32_t height = int32_t(value_stack_pop(c));
    char record[512];
    text_record(c, text, record, sizeof record);
    TextWindow* w = &c->text_window;
    // Overwriting the handle would leave the old text typing itself out for good.
    if (w->timed_task) text_sprite_task_release(w->timed_task);
    // A failed creation returns 0, which the other commands read as no timed text.
    w->timed_task = text_sprite_task_create(record + 4, x, y, width, height);
    return 1;
}

int cmd_text_sprite_release(CommandContext* c) {
    TextWindow* w = &c->text_window;
    if (w->timed_task) {
        text_sprite_task_release(w->timed_task);
        w->timed_task = 0;
    }
    return 1;
}

int cmd_text_sprite_refresh(CommandContext* c) {
    TextWindow* w = &c->text_window;
    if (w->timed_task == 0) return 1;
    TimedText* t = static_cast<TimedText*>(KivTaskGetTaskData(w->timed_task));
    // A nonzero hold means the text is fully shown and waiting, so there is no partial reveal to
    // restore.
    if (t == nullptr || t->hold_duration != 0) return 1;
    int32_t pitch = 0, rows = 0;
    uint32_t* px = KivSpriteLock(t->sprite, &pitch, &rows);
    if (px == nullptr) return 1;
    // Clears the alpha byte of each pixel and keeps its colour, after which text_reveal_draw
    // brings the text back up to the last position. The pitch is used as a count of 32-bit pixels,
    // not of bytes.
    if (pitch > 0 && rows > 0)
        for (size_t i = 0, n = size_t(pitch) * size_t(rows); i < n; ++i) px[i] &= 0x00FFFFFFu;
    KivSpriteUnlock(t->sprite);
    text_reveal_draw(t->sprite, &t->reveal, t->reveal_position);
    return 1;
}
