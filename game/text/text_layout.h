// The text drawer: lays a Shift-JIS text with its inline tags out into a
// sprite glyph by glyph, expands script variables into a text, breaks a text
// into lines, and fades drawn glyphs in from left to right (the reveal).
//
// Tags: <br>, <center>, <sN> and </s>, <reset>, <rRUBY>BASE</r>,
// <c#RRGGBB#RRGGBB> and </c>; any other tag is skipped whole, and a '<'
// without a '>' after it ends the text.
//
// Platform-free: every engine call goes through TextEngine, so the layout
// runs natively under the sanitizers and with a recording engine in tests.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct SpeakerColour;

namespace layout {

// How the drawer pairs bytes into glyphs (the values of the DoubleByteRule seam).
enum class PairRule : uint32_t {
    ShiftJis = 0,  // Shift-JIS lead and trail ranges, and '%' with a digit
    AllPairs = 1,  // any byte with the next one, except the terminator
};

// The engine's font and pixel calls, as the drawer makes them.
class TextEngine {
public:
    virtual uint32_t* lock(uint32_t sprite, int32_t* pitch, int32_t* rows) = 0;
    virtual void unlock(uint32_t sprite) = 0;
    virtual void set_rect(uint32_t sprite, const int32_t rect[4]) = 0;
    virtual void begin() = 0;
    virtual void end() = 0;
    virtual void draw(uint32_t* pixels, const char* text, int x, int y, int pitch, int rows) = 0;
    // The advance width of a one-byte glyph.
    virtual int32_t advance(const char* glyph) = 0;
    virtual void set_size(int size) = 0;
    virtual int size() = 0;
    virtual int type() = 0;
    virtual void set_type(int type) = 0;
    virtual void set_colour(uint32_t colour, uint32_t edge) = 0;
    virtual void error(const char* line) = 0;
    virtual void* alloc(uint32_t bytes) = 0;
    virtual void release(void* block) = 0;

protected:
    ~TextEngine() = default;
};

// The typewriter reveal of one drawn sprite. Never saved: the index is 32
// bits wide, so wide sprites with many lines do not wrap it.
struct RevealState {
    uint32_t active;        // 1 after a capture
    uint8_t* saved_alpha;   // width x height, row by row
    uint32_t* pixel_index;  // width x height
    int32_t width;          // a multiple of 4
    int32_t height;
    int32_t line_height;
    int32_t base_line_height;
    int32_t pixel_count;
};

// Buffer size of text_expand and text_wrap_lines, terminator included.
constexpr size_t kTextBytes = 512;
// A ruby text is cut to this many bytes.
constexpr size_t kRubyBytes = 511;
// Sizes in tags are taken up to this; the engine clamps them further.
constexpr int32_t kMaxTagSize = 4096;

// One call of the drawer.
struct Box {
    int32_t width;
    int32_t height;
    int32_t font_size;  // already the engine's current size
    int32_t ruby_size;  // 0: no ruby line
};

// Draws text into sprite (0: lays out without drawing) and returns the
// reveal length: the advances drawn, the tag adjustments, plus 64. pen_x and
// pen_y may be null. colours is the caller's pair {glyph, edge}, restored at
// "</c>", "<reset>" and the end.
uint32_t draw(TextEngine& engine, uint32_t sprite, const char* text, int32_t* pen_x, int32_t* pen_y, const Box& box,
              const uint32_t colours[2], RevealState* reveal, PairRule rule);

// Width and height of the line a "<center>" centres, measured from text.
struct Extent {
    int32_t width;
    int32_t height;
};
Extent measure_line(const char* text, int32_t size, int32_t box_width);

// 1 for the glyph codes that may hang past the right edge.
int kinsoku_hang(uint32_t code);

// What "/n" and the "&m[N]", "&t[N]", "&f[N]" escapes read.
struct ExpandSource {
    const char* player_name;
    uint32_t player_name_length;
    const uint32_t* user_memory;
    uint32_t user_words;
    const uint32_t* temp_memory;
    uint32_t temp_words;
    const uint32_t* system_memory;
    uint32_t system_words;
};
// Writes the expanded source into destination (capacity bytes, always
// terminated). Output that does not fit is cut before the first glyph, tag
// or number that does not fit whole. Returns the bytes written.
size_t expand(char* destination, size_t capacity, const char* source, const ExpandSource& vars);

// Copies the glyphs of source into destination (kTextBytes, cleared first),
// tags removed, with "\n" at the line breaks of a box_width x box_height box;
// a text that needs more lines, or more bytes, ends with the ellipsis.
int wrap_lines(TextEngine& engine, char* destination, const char* source, int32_t box_width, int32_t box_height,
               int32_t font_size);

// The reveal. init allocates both buffers (false, and the record empty, when
// they cannot be had); capture hides the drawn pixels and numbers them;
// draw shows them up to position (false when the sprite cannot be locked).
bool reveal_init(TextEngine& engine, int32_t width, int32_t height, int32_t font_size, int32_t ruby_size,
                 RevealState* record);
void reveal_capture(TextEngine& engine, uint32_t sprite, RevealState* record);
bool reveal_draw(TextEngine& engine, uint32_t sprite, const RevealState* record, int32_t position);
void reveal_reset(RevealState* record);
void reveal_free(TextEngine& engine, RevealState* record);

// The first used speaker-colour entry whose name is exactly name, or -1.
int speaker_find(const SpeakerColour* table, size_t count, const char* name);

// Line height of a font and ruby size.
inline int32_t line_height_of(int32_t font_size, int32_t ruby_size) {
    return ruby_size != 0 ? font_size + 3 + ruby_size : font_size + 2;
}

// Bytes of the glyph at p by the Shift-JIS ranges (p[0] is not the terminator).
inline size_t sjis_glyph_bytes(const char* p) {
    uint8_t a = uint8_t(p[0]), b = uint8_t(p[1]);
    bool lead = (a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC);
    if (lead && b >= 0x40 && b <= 0xFC) return 2;
    if (a == '%' && b >= '0' && b <= '9') return 2;
    return 1;
}

}  // namespace layout
