// The text window's save block. Its length follows the window's mode and the
// pictures it holds:
//
//   u32      initialised; 0 ends the block
//   u32      mode, u32 icon placement
//   36       font size, ruby size, text x, y, width, height, name x, y
//            (i32 each), u32 whose low half is the bound button group
//   2084     page x, y, width, height, name gap, page end x, y, icon
//            anchor x, y, page text[2048]
//   92       text image: its 23 words from pos to aspect_type
//   92       name image
//   92       page image                               mode 1 only
//   u32      base image file value, 0 = none
//   76 + 92  its SpriteInfo and 23 words              with a base
//   3 x      icon file value, 0 = none
//            76 + 92 + u32 SpriteInfo, 23 words,      with that icon
//            animation time (ms)
//
// Visibility, the line in progress, colours and voice are rebuilt on
// loading, from the newest backlog record. A picture whose file value is 0
// is written as absent: the reader could not tell it from none.
#include <string.h>

#include <initializer_list>

#include "kiv.h"
#include "shell/system_data.h"
#include "stage/graphic.h"
#include "stage/image.h"
#include "text/text_links.h"
#include "text/text_window.h"
#include "text/text_window_internal.h"
#include "util/log.h"
#include "util/text.h"

namespace {

constexpr uint32_t kWordsBytes = uint32_t(kImageSavedBytes);
constexpr int32_t kMaxFontSize = 256;
constexpr int32_t kMaxTextWidth = 4096;
constexpr int32_t kMaxTextHeight = 2048;

struct SavedPicture {
    uint32_t file;  // 0: absent
    SpriteInfo info;
    uint8_t words[kWordsBytes];
    uint32_t animation_time;
};

struct SavedWindow {
    uint32_t initialised;
    uint32_t mode, icon_placement;
    int32_t font_size, ruby_size, text_x, text_y, text_width, text_height, name_x, name_y;
    uint32_t bound_word;
    int32_t page[4];
    uint32_t name_gap;
    int32_t page_end[2], icon_anchor[2];
    char page_text[kTextWindowPageBytes];
    uint8_t text_words[kWordsBytes], name_words[kWordsBytes], page_words[kWordsBytes];
    SavedPicture base;
    SavedPicture icons[kTextIconCount];
};

const uint8_t* words_of(const ImageObject* image) {
    static const uint8_t kZero[kWordsBytes] = {};
    return image ? reinterpret_cast<const uint8_t*>(image) + kImageSavedOffset : kZero;
}

void set_words(ImageObject* image, const uint8_t* words) {
    memcpy(reinterpret_cast<uint8_t*>(image) + kImageSavedOffset, words, kWordsBytes);
}

void put_picture(SaveOut& out, const ImageObject* image, bool animated, uint32_t animation) {
    if (image == nullptr || image->file == 0) {
        out.u32(0);
        return;
    }
    SpriteInfo info{};
    KivSpriteGetInfo(image->sprite, &info);
    out.u32(image->file);
    out.put(&info, sizeof info);
    out.put(words_of(image), kWordsBytes);
    if (animated) out.u32(KivAnimationGetTime(animation));
}

void read_picture(SaveIn& in, SavedPicture* p, bool animated) {
    p->file = in.u32();
    if (p->file == 0) return;
    in.bytes(&p->info, sizeof p->info);
    in.bytes(p->words, kWordsBytes);
    if (animated) p->animation_time = in.u32();
}

// Reads the block as its writer wrote it; false when the bytes end early.
bool read_block(SaveIn& in, SavedWindow* s) {
    memset(s, 0, sizeof *s);
    s->initialised = in.u32();
    if (s->initialised == 0) return in.ok();
    s->mode = in.u32();
    s->icon_placement = in.u32();
    for (int32_t* v : {&s->font_size, &s->ruby_size, &s->text_x, &s->text_y, &s->text_width, &s->text_height,
                       &s->name_x, &s->name_y})
        *v = in.i32();
    s->bound_word = in.u32();
    for (int32_t& v : s->page) v = in.i32();
    s->name_gap = in.u32();
    for (int32_t& v : s->page_end) v = in.i32();
    for (int32_t& v : s->icon_anchor) v = in.i32();
    in.bytes(s->page_text, sizeof s->page_text);
    in.bytes(s->text_words, kWordsBytes);
    in.bytes(s->name_words, kWordsBytes);
    if (s->mode == 1) in.bytes(s->page_words, kWordsBytes);
    read_picture(in, &s->base, false);
    for (SavedPicture& icon : s->icons) read_picture(in, &icon, true);
    return in.ok();
}

// Sizes that no text_init could have made: the window is left uninitialised.
bool sizes_valid(const SavedWindow& s) {
    return s.font_size >= 1 && s.font_size <= kMaxFontSize && s.ruby_size >= 0 && s.ruby_size <= kMaxFontSize &&
           s.text_width >= 1 && s.text_width <= kMaxTextWidth && s.text_height >= 1 &&
           s.text_height <= kMaxTextHeight && s.mode <= 1 && s.icon_placement <= 1;
}

int32_t pow2_at_least(int32_t v) {
    int32_t p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

ImageObject* created_image(uint32_t slot, int w, int h, int priority, const uint8_t* words) {
    ImageObject* image = image_alloc(kImageSystem, slot);
    if (image == nullptr) return nullptr;
    image->sprite = KivSpriteCreate(KivRenderGetActive(), w, h, priority);
    set_words(image, words);
    return image;
}

// A base or icon loaded again from its file value, hidden until the window shows.
ImageObject* loaded_image(CommandContext* c, uint32_t slot, const SavedPicture& p, uint32_t file, bool apply_alpha,
                          int32_t alpha) {
    ImageObject* image = image_alloc(kImageSystem, slot);
    if (image == nullptr) return nullptr;
    set_words(image, p.words);
    char name[kFileNameBytes];
    GraphicRecord record;
    resolve_file_value(name, &c->data, file, 1);
    text_picture_lookup(name, &record);
    image->sprite = sprite_load(name, 1280, 720, int(p.info.priority));
    if (image->sprite == 0) {
        image_free(image);
        return nullptr;
    }
    if (apply_alpha) image->color = (image->color & 0x00FFFFFFu) | (uint32_t(alpha) & 0xFF) << 24;
    KivSpriteSetInfo(image->sprite, &p.info);
    graphic_apply(image, &record, 0x6000);
    KivSpriteViewCtrl(image->sprite, 0);
    image->file = file;
    return image;
}

void apply_block(CommandContext* c, const SavedWindow& s) {
    TextWindow* w = &c->text_window;
    if (w->initialised) text_window_reset(c);
    if (s.initialised == 0) return;
    if (!sizes_valid(s)) {
        log_error("text window restore : invalid window %d, %d, %d", s.font_size, s.text_width, s.text_height);
        return;
    }
    w->initialised = s.initialised;
    w->mode = s.mode;
    w->icon_placement = s.icon_placement;
    w->font_size = s.font_size;
    w->ruby_size = s.ruby_size;
    w->text_x = s.text_x;
    w->text_y = s.text_y;
    w->text_width = s.text_width;
    w->text_height = s.text_height;
    w->name_x = s.name_x;
    w->name_y = s.name_y;
    w->bound_group = uint16_t(s.bound_word);
    w->bound_group_high = uint16_t(s.bound_word >> 16);
    w->page_x = s.page[0];
    w->page_y = s.page[1];
    w->page_width = s.page[2];
    w->page_height = s.page[3];
    w->name_gap = s.name_gap;
    w->page_end_x = s.page_end[0];
    w->page_end_y = s.page_end[1];
    w->icon_anchor_x = s.icon_anchor[0];
    w->icon_anchor_y = s.icon_anchor[1];
    memcpy(w->page_text, s.page_text, sizeof w->page_text);
    w->page_text[sizeof w->page_text - 1] = 0;

    const uint32_t group = text_bound_group(w);
    if (group != kNoButtonGroup && kTextLinks.button_group_view) kTextLinks.button_group_view(c, group, 0);
    text_reveal_init(w->text_width + w->font_size, w->text_height, w->font_size, w->ruby_size, &w->reveal);
    w->text_image = created_image(4, pow2_at_least(w->text_width + w->font_size), pow2_at_least(w->text_height), 0x1303,
                                  s.text_words);
    w->name_image = created_image(5, 1024, 64, 0x1303, s.name_words);
    if (w->mode == 1) w->page_image = created_image(6, 1280, 720, 0x1307, s.page_words);

    const SystemSettings& settings = game_state_of(c)->settings;
    if (s.base.file != 0) {
        uint32_t file = settings.text_window_base != -1 ? uint32_t(settings.text_window_base) : s.base.file;
        w->base_image = loaded_image(c, 0, s.base, file, settings.text_window_alpha != -1, settings.text_window_alpha);
    }
    for (uint32_t i = 0; i < kTextIconCount; ++i) {
        const SavedPicture& p = s.icons[i];
        if (p.file == 0) continue;
        w->icons[i].image = loaded_image(c, 1 + i, p, p.file, false, 0);
        if (w->icons[i].image) w->icons[i].animation = KivAnimation(w->icons[i].image->sprite, 1, p.animation_time);
    }

    w->current_icon = 0;
    text_color_capture(w);
    // The newest backlog line stands in the window until the resumed text
    // command draws it again.
    const char *name = nullptr, *text = nullptr, *voice = nullptr;
    if (kTextLinks.history_newest && kTextLinks.history_newest(c, &name, &text, &voice)) {
        if (name) copy_bounded_sjis(w->name, sizeof w->name, name);
        if (w->name[0] != 0) {
            text_layout_draw(w->name_image ? w->name_image->sprite : 0, w->name, nullptr, nullptr, 1024, 64,
                             w->font_size, 0, w->current_colours, nullptr);
            w->shown |= kShownName;
        }
        if (text && text[0] != 0) {
            copy_bounded_sjis(w->text, sizeof w->text, text);
            w->pen_x = w->pen_y = 0;
            w->reveal_length = int32_t(text_layout_draw(w->text_image ? w->text_image->sprite : 0, w->text, &w->pen_x,
                                                        &w->pen_y, w->text_width, w->text_height, w->font_size,
                                                        w->ruby_size, w->current_colours, &w->reveal));
            text_icon_place(w);
        }
        if (voice && voice[0] != 0) {
            copy_bounded_sjis(w->voice_name, sizeof w->voice_name, voice);
            w->shown |= kShownVoice;
        }
    }
    KivFontSetColor(w->default_colours[0], w->default_colours[1]);
}

}  // namespace

void text_window_save(CommandContext* c, SaveOut& out) {
    const TextWindow* w = &c->text_window;
    out.u32(w->initialised);
    if (w->initialised == 0) return;
    out.u32(w->mode);
    out.u32(w->icon_placement);
    const int32_t sizes[8] = {w->font_size,  w->ruby_size,   w->text_x, w->text_y,
                              w->text_width, w->text_height, w->name_x, w->name_y};
    out.put(sizes, sizeof sizes);
    out.u32(uint32_t(w->bound_group) | uint32_t(w->bound_group_high) << 16);
    const int32_t page[9] = {w->page_x,     w->page_y,     w->page_width,    w->page_height,  int32_t(w->name_gap),
                             w->page_end_x, w->page_end_y, w->icon_anchor_x, w->icon_anchor_y};
    out.put(page, sizeof page);
    out.put(w->page_text, sizeof w->page_text);
    out.put(words_of(w->text_image), kWordsBytes);
    out.put(words_of(w->name_image), kWordsBytes);
    if (w->mode == 1) out.put(words_of(w->page_image), kWordsBytes);
    put_picture(out, w->base_image, false, 0);
    for (const TextIcon& icon : w->icons) put_picture(out, icon.image, true, icon.animation);
}

bool text_window_restore(CommandContext* c, SaveIn& in, bool apply) {
    SavedWindow saved;
    if (!read_block(in, &saved)) return false;
    if (apply) apply_block(c, saved);
    return true;
}
