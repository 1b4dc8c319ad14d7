// The drawer in the running game: the engine's fonts behind its interface,
// the scene-skip rule, the double-byte seam and the script's variables.
#include <string.h>

#include "kiv.h"
#include "shell/seams.h"
#include "text/text_links.h"
#include "text/text_window.h"
#include "text/text_window_internal.h"
#include "util/log.h"

namespace {

// Forwards the layout code's requests to the engine's fonts, sprites and memory, which keeps that
// code free of engine calls. It holds no state of its own, so one shared instance serves every
// caller.
class KivTextEngine final : public layout::TextEngine {
public:
    uint32_t* lock(uint32_t sprite, int32_t* pitch, int32_t* rows) override {
        return KivSpriteLock(sprite, pitch, rows);
    }
    void unlock(uint32_t sprite) override { KivSpriteUnlock(sprite); }
    void set_rect(uint32_t sprite, const int32_t rect[4]) override { KivSpriteSetRect(sprite, rect); }
    void begin() override { KivFontBegin(); }
    void end() override { KivFontEnd(); }
    void draw(uint32_t* pixels, const char* text, int x, int y, int pitch, int rows) override {
        KivFontDrawText(pixels, text, x, y, pitch, rows);
    }
    int32_t advance(const char* glyph) override {
        int32_t size[2] = {0, 0};
        KivFontGetSize(glyph, size);
        return size[0];
    }
    void set_size(int size) override { KivFontSetFontSize(size); }
    int size() override { return KivFontGetFontSize() & 0xFFFF; }
    int type() override { return KivFontGetType() & 0xFFFF; }
    void set_type(int type) override { KivFontSetType(type); }
    void set_colour(uint32_t colour, uint32_t edge) override { KivFontSetColor(colour, edge); }
    void error(const char* line) override { log_error("%s", line); }
    void* alloc(uint32_t bytes) override { return KivMemoryAlloc(bytes, 0); }
    // Layout code releases buffers that may never have been allocated, so null has to be accepted
    // here.
    void release(void* block) override {
        if (block) KivMemoryFree(block);
    }
};

bool scene_skip() { return (get_skip_flags() & kSkipSceneBit) != 0; }

}  // namespace

layout::TextEngine& kiv_text_engine() {
    static KivTextEngine engine;
    return engine;
}

uint32_t text_layout_draw(uint32_t sprite, const char* text, int32_t* pen_x, int32_t* pen_y, int32_t box_width,
                          int32_t box_height, int32_t font_size, int32_t ruby_size, const uint32_t* colours,
                          layout::RevealState* reveal) {
    // While a scene is skipped nothing is drawn: the pen values and the sprite's rectangle stay as
    // they were, and the returned length is 0.
    if (scene_skip()) return 0;
    const auto rule =
        g_double_byte_rule == DoubleByteRule_AllPairs ? layout::PairRule::AllPairs : layout::PairRule::ShiftJis;
    const layout::Box box{box_width, box_height, font_size, ruby_size};
    return layout::draw(kiv_text_engine(), sprite, text ? text : "", pen_x, pen_y, box, colours, reveal, rule);
}

void text_expand(char* destination, const char* source) { text_expand_in(command_context(), destination, source); }

// The destination must hold layout::kTextBytes bytes. Each memory pointer travels with its word
// count, which bounds the index of an escape. With a null context all sources stay empty, so "/n"
// and the variable escapes simply vanish from the text.
void text_expand_in(CommandContext* c, char* destination, const char* source) {
    layout::ExpandSource vars{};
    if (c != nullptr) {
        uint32_t length = 0;
        const char* name = kTextLinks.player_name ? kTextLinks.player_name(c, &length) : nullptr;
        vars.player_name = name;
        vars.player_name_length = name ? length : 0;
        vars.user_memory = c->memory.user_memory;
        vars.user_words = kUserMemoryWords;
        vars.temp_memory = c->memory.temp_memory;
        vars.temp_words = kTempMemoryWords;
        vars.system_memory = c->memory.system_memory;
        vars.system_words = kSystemMemoryWords;
    }
    layout::expand(destination, layout::kTextBytes, source, vars);
}

// Needs a destination of layout::kTextBytes bytes too, since the whole of it is cleared first.
int text_wrap_lines(char* destination, const char* source, int32_t box_width, int32_t box_height, int32_t font_size) {
    return layout::wrap_lines(kiv_text_engine(), destination, source, box_width, box_height, font_size);
}

bool text_reveal_init(int32_t width, int32_t height, int32_t font_size, int32_t ruby_size,
                      layout::RevealState* record) {
    return layout::reveal_init(kiv_text_engine(), width, height, font_size, ruby_size, record);
}

void text_reveal_capture(uint32_t sprite, layout::RevealState* record) {
    // The draw before it was skipped as well, so there are no new pixels to capture. After a reset
    // the record then stays inactive, and text_reveal_draw reports true at once.
    if (scene_skip()) return;
    layout::reveal_capture(kiv_text_engine(), sprite, record);
}

bool text_reveal_draw(uint32_t sprite, const layout::RevealState* record, int32_t position) {
    return layout::reveal_draw(kiv_text_engine(), sprite, record, position);
}

void text_reveal_reset(layout::RevealState* record) { layout::reveal_reset(record); }

void text_reveal_free(layout::RevealState* record) { layout::reveal_free(kiv_text_engine(), record); }

void text_apply_speaker_color(TextWindow* window, const char* name) {
    // An unknown name leaves the colours alone. On a match the window's pair and the font change
    // together: the drawer sets the font back to the pair it is given after every draw, so a
    // difference would undo the speaker's colour.
    GameState* record = game_state();
    if (record == nullptr || name == nullptr) return;
    int i = layout::speaker_find(record->settings.speaker, kSpeakerColourCount, name);
    if (i < 0) return;
    const SpeakerColour& entry = record->settings.speaker[i];
    window->current_colours[0] = entry.colour;
    window->current_colours[1] = entry.edge_colour;
    KivFontSetColor(entry.colour, entry.edge_colour);
}

// Takes whatever the font holds now as the default, so it has to run before a speaker's colour is
// applied; text_color_reset returns to this pair.
void text_color_capture(TextWindow* window) {
    KivFontGetColor(&window->default_colours[0], &window->default_colours[1]);
    window->current_colours[0] = window->default_colours[0];
    window->current_colours[1] = window->default_colours[1];
}

void text_color_reset(TextWindow* window) {
    window->current_colours[0] = window->default_colours[0];
    window->current_colours[1] = window->default_colours[1];
    KivFontSetColor(window->current_colours[0], window->current_colours[1]);
}
