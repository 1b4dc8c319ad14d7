/*
 * Turns tagged Shift-JIS text into pixels and prepares the strings and the fade that go with it,
 * reaching fonts, sprites and memory through the TextEngine passed in. expand fills in names and
 * variables, and draw then walks the result once, moving a pen and obeying tags. For a gradual
 * appearance the order matters: reveal_init allocates the record, draw may raise its line height,
 * reveal_capture takes the alpha out of the finished sprite, and reveal_draw gives it back as the
 * position grows. reveal_reset readies the record for the next text, and reveal_free ends its
 * life.
 */
#include "text/text_layout.h"

#include <string.h>

#include "shell/system_data.h"

namespace layout {
namespace {

// Width of the fading band behind the reveal position. draw adds the same amount to the length it
// returns, so that the band can run out past the last glyph.
constexpr int64_t kRevealSlack = 64;
constexpr uint32_t kIdeographicSpace = 0x8140;

// Positions are worked in 64 bits, so that no text, however long, and no
// size tag, however large, can overflow them; they are narrowed on output.
int32_t narrow(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

bool starts(const char* p, const char* tag) { return strncmp(p, tag, strlen(tag)) == 0; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal digits at p, saturated at kMaxTagSize; *end is the first byte
// after them.
int32_t tag_number(const char* p, const char** end) {
    // Once the limit is reached, further digits are passed over without being added, so v cannot
    // overflow. Without digits the result is 0 and *end is p.
    int32_t v = 0;
    for (; is_digit(*p); ++p)
        if (v < kMaxTagSize) v = v * 10 + (*p - '0');
    *end = p;
    return v < kMaxTagSize ? v : kMaxTagSize;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// At most six hex digits from p, never at or past stop.
uint32_t hex6(const char* p, const char* stop) {
    uint32_t v = 0;
    for (int i = 0; i < 6 && p < stop; ++i, ++p) {
        int d = hex_value(*p);
        if (d < 0) break;
        v = v << 4 | uint32_t(d);
    }
    return v;
}

// A single byte goes into the high half: 'A' (0x41) becomes 0x4100. Such a code cannot equal an
// entry of the kinsoku list or the ideographic space, whose low bytes are not zero.
uint32_t glyph_code(const char* p, size_t bytes) {
    uint32_t code = uint32_t(uint8_t(p[0])) << 8;
    return bytes == 2 ? code | uint8_t(p[1]) : code;
}

// Under AllPairs two bytes make a glyph whatever they are, so "AB" is one glyph. A last byte
// before the terminator counts as one, which keeps the scan from stepping over the end.
size_t glyph_bytes(const char* p, PairRule rule) {
    if (rule == PairRule::AllPairs) return p[1] != 0 ? 2 : 1;
    return sjis_glyph_bytes(p);
}

class Drawer {
public:
    Drawer(TextEngine& engine, uint32_t sprite, const Box& box, const uint32_t colours[2], RevealState* reveal,
           PairRule rule)
        : e_(engine), sprite_(sprite), box_(box), colours_(colours), reveal_(reveal), rule_(rule) {
        size_ = box.font_size;
        line_height_ = line_height_of(box.font_size, box.ruby_size);
        base_line_height_ = line_height_;
        ruby_offset_ = box.ruby_size != 0 ? box.ruby_size + 1 : 0;
    }

    uint32_t run(const char* text, int32_t* pen_x, int32_t* pen_y) {
        x_ = pen_x ? *pen_x : 0;
        y_ = pen_y ? *pen_y : 0;
        pitch_ = box_.width;
        rows_ = box_.height;
        // Without a sprite, or when the lock fails, pixels_ stays null. The pen then moves exactly
        // as in a real draw, but nothing is painted.
        if (sprite_ != 0) pixels_ = e_.lock(sprite_, &pitch_, &rows_);
        e_.begin();
        const char* p = text;
        while (p != nullptr && *p != 0) p = *p == '<' ? tag(p) : glyph(p);
        e_.end();
        if (pixels_ != nullptr) e_.unlock(sprite_);
        // Tags may have changed size and colour, so the font is handed back with the caller's
        // values. size_ itself keeps the last tag's value for the rectangle below.
        e_.set_size(box_.font_size);
        e_.set_colour(colours_[0], colours_[1]);
        if (sprite_ != 0) {
            int32_t rect[4] = {0, 0, narrow(int64_t(box_.width) + size_ + 2), narrow(y_ + line_height_ + 2)};
            e_.set_rect(sprite_, rect);
        }
        if (pen_x) *pen_x = narrow(x_);
        if (pen_y) *pen_y = narrow(y_);
        return uint32_t(total_ + kRevealSlack);
    }

private:
    // Each step returns where the scan goes on, or null when the text ends.
    const char* tag(const char* p) {
        const char* close = strchr(p, '>');
        if (close == nullptr) return nullptr;
        if (starts(p, "<br>")) {
            y_ += line_height_;
            x_ = 0;
            total_ += box_.width - y_;
            return p + 4;
        }
        if (starts(p, "<center>")) {
            // Centres the text that follows in both directions. For a box 100 high, size 24 and
            // ruby 10, y_ is 38 - 10 - 11 = 17, and the ruby offset of 11 puts the glyphs at 28.
            // With the record's line height set to the box height, the reveal sweeps the box as a
            // single line.
            Extent m = measure_line(p + 8, size_, box_.width);
            x_ = (int64_t(box_.width) - m.width) >> 1;
            y_ = ((int64_t(box_.height) - m.height) >> 1) - box_.ruby_size - ruby_offset_;
            total_ += x_;
            if (reveal_) reveal_->line_height = box_.height;
            return p + 8;
        }
        if (starts(p, "<s")) {
            const char* after;
            int32_t n = tag_number(p + 2, &after);
            e_.end();
            e_.set_size(n);
            e_.begin();
            // A smaller size is pushed down so that the bottoms line up: going from 24 to 16
            // lowers the glyphs by 8. A larger one raises the line height instead, from 24 to 32
            // by 8, in the reveal record as well.
            size_offset_ = size_ > n ? size_ - n : 0;
            if (n > size_) {
                line_height_ += n - size_;
                if (reveal_) reveal_->line_height = narrow(int64_t(reveal_->line_height) + n - size_);
            }
            size_ = n;
            // "<s", the digits and one byte more; that byte lies at or
            // before the '>' found above, never past the terminator.
            return after + 1;
        }
        // Ends the size change but not a raised line height; that lasts until <reset>.
        if (starts(p, "</s>")) {
            e_.end();
            e_.set_size(box_.font_size);
            e_.begin();
            size_ = box_.font_size;
            size_offset_ = 0;
            return p + 4;
        }
        // Tested before "<r", which would take it for ruby, just as <center> has to come before
        // "<c".
        if (starts(p, "<reset>")) {
            line_height_ = base_line_height_;
            e_.set_colour(colours_[0], colours_[1]);
            return p + 7;
        }
        if (starts(p, "<r")) return ruby(p, close);
        if (starts(p, "<c")) return colour(p, close);
        if (starts(p, "</c>")) {
            e_.set_colour(colours_[0], colours_[1]);
            return p + 4;
        }
        // Unknown tags are skipped. </r> ends up here too, as ruby has already looked for it
        // ahead.
        return close + 1;
    }

    const char* ruby(const char* p, const char* close) {
        e_.end();
        const char* ruby = p + 2;
        size_t length = size_t(close - ruby);
        char text[kRubyBytes + 1];
        if (length > kRubyBytes) {
            // Cut on a glyph boundary.
            size_t n = 0;
            while (n < length) {
                size_t g = sjis_glyph_bytes(ruby + n);
                if (n + g > kRubyBytes) break;
                n += g;
            }
            length = n;
        }
        memcpy(text, ruby, length);
        text[length] = 0;

        // Room for the ruby plus one more glyph: 6 bytes at size 10 need 40. If that passes the
        // right edge, the line breaks now, so that the ruby and the start of its base text share a
        // line.
        int64_t m = int64_t((2 + length) >> 1) * box_.ruby_size;
        if (x_ + m > box_.width) {
            y_ += line_height_;
            x_ = 0;
            total_ += m;
        }
        const char* base = close + 1;
        const char* base_end = strstr(base, "</r");
        if (base_end == nullptr) {
            e_.error("ruby error : not </r>");
        } else if (pixels_ != nullptr) {
            int64_t n = int64_t(base_end - base) >> 1;
            // Centres the ruby over its base, counting two bytes as one glyph. A base of 4 bytes
            // at size 24 is 48 wide and a ruby of 6 bytes at size 10 is 30, so it starts 9 to the
            // right of the pen. A wider ruby starts left of the pen, but not left of 0.
            int64_t rx = x_ + ((int64_t(size_) * n - int64_t(length >> 1) * box_.ruby_size) >> 1);
            if (rx < 0) rx = 0;
            int type = e_.type();
            int size = e_.size();
            e_.set_type(0);
            e_.set_size(box_.ruby_size);
            e_.draw(pixels_, text, narrow(rx), narrow(y_), pitch_, rows_);
            e_.set_type(type);
            e_.set_size(size);
        }
        // Reached with or without ruby, since run expects the font to be begun again. The base
        // text is left to the main loop.
        e_.begin();
        return close + 1;
    }

    const char* colour(const char* p, const char* close) {
        const char* inside = p + 2;
        const char* hash = static_cast<const char*>(memchr(inside, '#', size_t(close - inside)));
        if (hash == nullptr) return inside;  // the rest of the tag is drawn as text
        uint32_t glyph = hex6(hash + 1, close);
        const char* second = static_cast<const char*>(memchr(hash + 1, '#', size_t(close - hash - 1)));
        // Without a second '#' the edge keeps the caller's colour, so <c#FF0000> changes only the
        // glyph.
        uint32_t edge = second ? hex6(second + 1, close) : colours_[1];
        e_.set_colour(glyph, edge);
        return close + 1;
    }

    const char* glyph(const char* p) {
        size_t bytes = glyph_bytes(p, rule_);
        char g[3] = {p[0], bytes == 2 ? p[1] : char(0), 0};
        int64_t advance = bytes == 2 ? size_ : e_.advance(g);
        uint32_t code = glyph_code(p, bytes);
        // The test comes before drawing, so a glyph that starts inside the box may reach past its
        // edge. With width 600 and size 24, the 26th glyph finds x_ at 600; closing punctuation
        // may still hang there, as 622 is within 624. The next glyph, at 624, wraps even if it is
        // punctuation.
        if (x_ >= box_.width) {
            bool hangs = kinsoku_hang(code) && x_ - 2 + advance <= int64_t(box_.width) + size_;
            if (!hangs) {
                y_ += line_height_;
                x_ = 0;
                // A line that would not fit the box ends the whole text; the rest is not drawn.
                if (y_ + line_height_ > box_.height) return nullptr;
                // An ideographic space that would open a wrapped line is swallowed, so the line
                // starts flush left.
                if (code == kIdeographicSpace) return p + bytes;
            }
        }
        if (pixels_ != nullptr)
            e_.draw(pixels_, g, narrow(x_), narrow(y_ + size_offset_ + ruby_offset_), pitch_, rows_);
        x_ += advance;
        total_ += advance;
        return p + bytes;
    }

    TextEngine& e_;
    uint32_t sprite_;
    const Box& box_;
    const uint32_t* colours_;
    RevealState* reveal_;
    PairRule rule_;
    uint32_t* pixels_ = nullptr;
    int32_t pitch_ = 0, rows_ = 0;
    int64_t x_ = 0, y_ = 0, total_ = 0;
    int64_t line_height_ = 0;
    int32_t base_line_height_ = 0, ruby_offset_ = 0;
    int32_t size_ = 0, size_offset_ = 0;
};

// Output of expand: whole pieces only, and nothing more once one did not fit.
class Out {
public:
    Out(char* d, size_t capacity) : d_(d), room_(capacity - 1) {}
    bool put(const char* s, size_t n) {
        // The subtraction cannot wrap, as n_ never exceeds room_. full_ stays set, so a shorter
        // piece cannot slip in after one that was left out.
        if (full_ || n > room_ - n_) {
            full_ = true;
            return false;
        }
        memcpy(d_ + n_, s, n);
        n_ += n;
        return true;
    }
    // A run of glyphs, cut before the first that does not fit.
    void glyphs(const char* s, size_t n) {
        size_t i = 0;
        while (i < n && s[i] != 0) {
            size_t g = sjis_glyph_bytes(s + i);
            // Keeps a double-byte glyph cut off at the end of the run from reading beyond n.
            if (g > n - i) g = n - i;
            if (!put(s + i, g)) return;
            i += g;
        }
    }
    bool full() const { return full_; }
    size_t finish() {
        d_[n_] = 0;
        return n_;
    }

private:
    char* d_;
    size_t room_;
    size_t n_ = 0;
    bool full_ = false;
};

// "&" letter "[" number "]": the variable's value in full-width digits.
void expand_escape(Out& out, const char* p, const char* end, const ExpandSource& vars) {
    if (end - p < 3) return;
    const uint32_t* memory = nullptr;
    uint32_t words = 0;
    switch (p[1]) {
    case 'm':
        memory = vars.user_memory;
        words = vars.user_words;
        break;
    case 't':
        memory = vars.temp_memory;
        words = vars.temp_words;
        break;
    case 'f':
        memory = vars.system_memory;
        words = vars.system_words;
        break;
    default: return;  // names no variable
    }
    const char* q = p + 3;
    bool negative = false;
    if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
    int64_t index = 0;
    // The index stops growing once it is past the table, so a long row of digits cannot overflow
    // it.
    for (; q < end && is_digit(*q); ++q)
        if (index <= words) index = index * 10 + (*q - '0');
    // "-0" still counts as index 0. A bad index writes nothing, and expand goes on behind the
    // escape.
    if (negative && index != 0) return;
    if (memory == nullptr || index >= words) return;

    int32_t value = int32_t(memory[index]);
    char text[2 + 2 * 10];
    size_t n = 0;
    // Negated in 64 bits, because the smallest value has no positive counterpart in 32.
    uint32_t magnitude = value < 0 ? uint32_t(-int64_t(value)) : uint32_t(value);
    if (value < 0) {
        text[n++] = char(0x81);
        text[n++] = char(0x7C);
    }
    char digits[10];
    int count = 0;
    do {
        digits[count++] = char(magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // The digits were gathered from the last to the first, so they are read back in reverse. 0x82
    // 0x4F is the full-width zero; -12 becomes 81 7C 82 50 82 51.
    while (count > 0) {
        text[n++] = char(0x82);
        text[n++] = char(0x4F + digits[--count]);
    }
    out.put(text, n);
}

}  // namespace

int kinsoku_hang(uint32_t code) {
    static const uint16_t kHang[] = {
        0x8140, 0x8141, 0x8142, 0x8148, 0x8149, 0x8158, 0x815B, 0x815C, 0x8163, 0x816A, 0x8176, 0x8178,
        0x817A, 0x829F, 0x82A1, 0x82A3, 0x82A5, 0x82A7, 0x82C1, 0x82E1, 0x82E3, 0x82E5, 0x82EC, 0x8340,
        0x8342, 0x8344, 0x8346, 0x8348, 0x8362, 0x8383, 0x8385, 0x8387, 0x838E, 0x8395, 0x8396,
    };
    static_assert(sizeof(kHang) / sizeof(kHang[0]) == 35, "the kinsoku list has 35 glyphs");
    for (uint16_t c : kHang)
        if (c == code) return 1;
    return 0;
}

uint32_t draw(TextEngine& engine, uint32_t sprite, const char* text, int32_t* pen_x, int32_t* pen_y, const Box& box,
              const uint32_t colours[2], RevealState* reveal, PairRule rule) {
    Drawer drawer(engine, sprite, box, colours, reveal, rule);
    return drawer.run(text, pen_x, pen_y);
}

Extent measure_line(const char* text, int32_t size_in, int32_t box_width) {
    int64_t width = 0, size = size_in, height = size_in;
    const uint64_t limit = uint32_t(box_width);  // compared unsigned
    const char* p = text;
    while (*p != 0) {
        if (*p == '<') {
            const char* close = strchr(p, '>');
            if (close == nullptr) break;
            if (p[1] == 's') {
                const char* after;
                size = tag_number(p + 2, &after);
                if (size > height) height = size;
                p = after + 1;
            } else {
                p = close + 1;
            }
            continue;
        }
        size_t bytes = sjis_glyph_bytes(p);
        width += bytes == 2 ? size : size >> 1;
        uint32_t code = glyph_code(p, bytes);
        p += bytes;
        // Stops after the glyph that passes the limit, so that glyph is part of the width: 26
        // glyphs of size 24 in a box of 600 give 624. Punctuation that may hang does not end the
        // line until it goes more than one size beyond.
        if (uint64_t(width) > limit && !(kinsoku_hang(code) && uint64_t(width) <= limit + uint64_t(size))) break;
    }
    return {narrow(width), narrow(height)};
}

size_t expand(char* destination, size_t capacity, const char* source, const ExpandSource& vars) {
    if (destination == nullptr || capacity == 0) return 0;
    Out out(destination, capacity);
    const char* p = source ? source : "";
    while (*p != 0 && !out.full()) {
        if (p[0] == '/' && p[1] == 'n') {
            if (vars.player_name) out.glyphs(vars.player_name, vars.player_name_length);
            p += 2;
        } else if (*p == '&') {
            const char* close = strchr(p, ']');
            // Without a ']' the escape reaches to the end of the text, and whatever follows it is
            // dropped.
            const char* end = close ? close : p + strlen(p);
            expand_escape(out, p, end, vars);
            p = close ? close + 1 : end;
        } else if (*p == '<') {
            const char* close = strchr(p, '>');
            if (close == nullptr) {
                out.glyphs(p, strlen(p));
                break;
            }
            // Tags are copied whole, so a "/n" or '&' inside one is not expanded.
            out.put(p, size_t(close - p) + 1);
            p = close + 1;
        } else {
            size_t bytes = sjis_glyph_bytes(p);
            out.put(p, bytes);
            p += bytes;
        }
    }
    return out.finish();
}

int wrap_lines(TextEngine& engine, char* destination, const char* source, int32_t box_width, int32_t box_height,
               int32_t font_size) {
    memset(destination, 0, kTextBytes);
    constexpr size_t kRoom = kTextBytes - 1;
    // Where each piece written starts, so that the ellipsis replaces whole glyphs.
    uint16_t starts[kTextBytes];
    size_t pieces = 0, n = 0;
    // Drops the last piece, then more until two bytes fit, and writes the ellipsis there. A line
    // break counts as a piece, so it can be dropped as well.
    auto ellipsis = [&] {
        if (pieces > 0) n = starts[--pieces];
        while (n + 2 > kRoom && pieces > 0) n = starts[--pieces];
        memset(destination + n, 0, kTextBytes - n);
        destination[n] = char(0x81);
        destination[n + 1] = char(0x63);
        return 1;
    };
    const int64_t line = int64_t(font_size) + 2;
    int64_t x = 0, y = 0;
    const char* p = source ? source : "";
    while (*p != 0) {
        if (*p == '<') {
            const char* close = strchr(p, '>');
            if (close == nullptr) break;
            p = close + 1;
            continue;
        }
        size_t bytes = sjis_glyph_bytes(p);
        char g[3] = {p[0], bytes == 2 ? p[1] : char(0), 0};
        int64_t advance = bytes == 2 ? font_size : engine.advance(g);
        if (n + bytes > kRoom) return ellipsis();
        starts[pieces++] = uint16_t(n);
        memcpy(destination + n, g, bytes);
        n += bytes;
        p += bytes;
        x += advance;
        // Assumes that the next glyph is as wide as this one. With width 100 and size 24, four
        // glyphs reach 96 and the line breaks. Lines are 26 apart, so a height of 52 takes two of
        // them, and the second break ends the text with an ellipsis.
        if (x + advance > box_width) {
            y += line;
            x = 0;
            if (y + line > box_height || n + 1 > kRoom) return ellipsis();
            starts[pieces++] = uint16_t(n);
            destination[n++] = '\n';
        }
    }
    return 1;
}

// Clears the record without releasing anything, so buffers it still holds must go through
// reveal_free first. On failure the pointers stay null, and capture and draw do nothing with such
// a record.
bool reveal_init(TextEngine& engine, int32_t width, int32_t height, int32_t font_size, int32_t ruby_size,
                 RevealState* record) {
    *record = RevealState{};
    record->line_height = record->base_line_height = line_height_of(font_size, ruby_size);
    if (width <= 0 || height <= 0) return false;
    // Rounded up to a multiple of 4: 1277 becomes 1280.
    int64_t w = (int64_t(width) + 3) & ~int64_t(3);
    int64_t count = w * height;
    // Both buffers are sized in 32 bits.
    if (count > INT32_MAX / 4) return false;
    auto* alpha = static_cast<uint8_t*>(engine.alloc(uint32_t(count)));
    auto* index = static_cast<uint32_t*>(engine.alloc(uint32_t(count) * 4));
    if (alpha == nullptr || index == nullptr) {
        engine.release(alpha);
        engine.release(index);
        return false;
    }
    record->saved_alpha = alpha;
    record->pixel_index = index;
    record->width = int32_t(w);
    record->height = height;
    record->pixel_count = int32_t(count);
    return true;
}

// Moves each pixel's alpha into the record and leaves the colour behind, which makes the text
// invisible. It must run once for each draw: a second run would find the alpha already gone and
// save zeros.
void reveal_capture(TextEngine& engine, uint32_t sprite, RevealState* record) {
    if (record->saved_alpha == nullptr || record->pixel_index == nullptr) return;
    int32_t pitch = 0, rows = 0;
    uint32_t* pixels = engine.lock(sprite, &pitch, &rows);
    if (pixels == nullptr) return;
    const int32_t w = record->width, h = record->height;
    const int32_t line = record->line_height > 0 ? record->line_height : 1;
    // The walk stays inside both the record and the locked surface.
    const bool surface = pitch > 0 && rows > 0;
    const int32_t cols = surface ? (pitch < w ? pitch : w) : 0;
    const int32_t used_rows = surface ? (rows < h ? rows : h) : 0;
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* alpha = record->saved_alpha + size_t(r) * w;
        uint32_t* index = record->pixel_index + size_t(r) * w;
        // Gives each pixel its place in reading order: with a record 640 wide and lines of 36, row
        // 40 and column 10 get 640 + 10 = 650. A whole line is thus swept before the next begins.
        const uint32_t base = uint32_t(r / line) * uint32_t(w);
        if (r >= used_rows) {
            memset(alpha, 0, size_t(w));
            for (int32_t c = 0; c < w; ++c) index[c] = base + uint32_t(c);
            continue;
        }
        uint32_t* px = pixels + size_t(r) * size_t(pitch);
        for (int32_t c = 0; c < w; ++c) {
            index[c] = base + uint32_t(c);
            if (c < cols) {
                alpha[c] = uint8_t(px[c] >> 24);
                px[c] &= 0x00FFFFFFu;
            } else {
                alpha[c] = 0;
            }
        }
    }
    engine.unlock(sprite);
    record->active = 1;
}

bool reveal_draw(TextEngine& engine, uint32_t sprite, const RevealState* record, int32_t position) {
    if (record->active == 0 || record->saved_alpha == nullptr || record->pixel_index == nullptr) return true;
    int32_t pitch = 0, rows = 0;
    uint32_t* pixels = engine.lock(sprite, &pitch, &rows);
    if (pixels == nullptr) return false;
    const int32_t w = record->width, h = record->height;
    const bool surface = pitch > 0 && rows > 0;
    const int32_t cols = surface ? (pitch < w ? pitch : w) : 0;
    const int32_t used_rows = surface ? (rows < h ? rows : h) : 0;
    const int64_t pos = position;
    // At position 200 the band runs from 136 to 199. Pixels before it get their full alpha; at 136
    // the factor is still 1, at 168 it is (136 - 168 + 64) * 4 / 256, or one half. Pixels from the
    // position on are not touched, so going back does not hide them again.
    const int64_t lower = pos - kRevealSlack > 0 ? pos - kRevealSlack : 0;
    for (int32_t r = 0; r < used_rows; ++r) {
        const uint8_t* alpha = record->saved_alpha + size_t(r) * w;
        const uint32_t* index = record->pixel_index + size_t(r) * w;
        uint32_t* px = pixels + size_t(r) * size_t(pitch);
        for (int32_t c = 0; c < cols; ++c) {
            const int64_t i = index[c];
            const uint32_t a = alpha[c];
            if (i < lower) {
                px[c] = (px[c] & 0x00FFFFFFu) | a << 24;
            } else if (i < pos && a != 0) {
                uint32_t faded = uint32_t(((lower - i + kRevealSlack) * a * 4) >> 8);
                px[c] = (px[c] & 0x00FFFFFFu) | faded << 24;
            }
        }
    }
    engine.unlock(sprite);
    return true;
}

int speaker_find(const SpeakerColour* table, size_t count, const char* name) {
    size_t length = strlen(name);
    for (size_t i = 0; i < count; ++i) {
        const SpeakerColour& entry = table[i];
        // Equal lengths are required, so a name that merely begins like another does not match.
        // The size test keeps memcmp inside the entry.
        if (entry.used && entry.name_length == length && length <= sizeof entry.name &&
            memcmp(entry.name, name, length) == 0)
            return int(i);
    }
    return -1;
}

// Undoes a line height raised by <s> or <center>. The buffers stay allocated for the next text.
void reveal_reset(RevealState* record) {
    record->line_height = record->base_line_height;
    record->active = 0;
}

void reveal_free(TextEngine& engine, RevealState* record) {
    engine.release(record->saved_alpha);
    engine.release(record->pixel_index);
    record->saved_alpha = nullptr;
    record->pixel_index = nullptr;
    record->active = 0;
    record->width = record->height = record->pixel_count = 0;
}

}  // namespace layout
