// A stand-in for the engine's font and pixel calls that records every glyph
// drawn. Glyphs are boxes: a one-byte glyph is size / 2 wide, a two-byte one
// size wide, each cell filled with the colour at full alpha. Platform-free.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "text/text_layout.h"

struct DrawnGlyph {
    std::string text;
    int x, y, size, type;
    uint32_t colour, edge;
};

class RecordingEngine : public layout::TextEngine {
public:
    struct Surface {
        int32_t w = 0, h = 0;
        std::vector<uint32_t> px;
        int locks = 0;
    };

    // A w x h sprite with clear pixels; pitch = w.
    uint32_t sprite(int32_t w, int32_t h) {
        uint32_t id = next_++;
        Surface& s = surfaces[id];
        s.w = w;
        s.h = h;
        s.px.assign(size_t(w) * h, 0);
        return id;
    }
    uint32_t alpha(uint32_t sprite, int x, int y) {
        return surfaces[sprite].px[size_t(y) * surfaces[sprite].w + x] >> 24;
    }

    uint32_t* lock(uint32_t sprite, int32_t* pitch, int32_t* rows) override {
        auto it = surfaces.find(sprite);
        if (it == surfaces.end() || fail_lock) {
            *pitch = *rows = 0;
            return nullptr;
        }
        ++it->second.locks;
        *pitch = it->second.w;
        *rows = it->second.h;
        return it->second.px.data();
    }
    void unlock(uint32_t sprite) override {
        auto it = surfaces.find(sprite);
        if (it != surfaces.end() && it->second.locks > 0) --it->second.locks;
    }
    void set_rect(uint32_t sprite, const int32_t rect[4]) override {
        rects[sprite] = std::vector<int32_t>(rect, rect + 4);
    }
    void begin() override { ++depth; }
    void end() override { --depth; }
    void draw(uint32_t* pixels, const char* text, int x, int y, int pitch, int rows) override {
        glyphs.push_back({text, x, y, size_, type_, colour_, edge_});
        // Whole string as one run of boxes, as the engine splits it.
        int cx = x;
        for (const char* p = text; *p;) {
            size_t n = layout::sjis_glyph_bytes(p);
            if (strlen(text) == 2) n = 2;  // a pair is always one glyph
            int w = n == 2 ? size_ : size_ / 2;
            for (int yy = y; yy < y + size_ && yy < rows; ++yy)
                for (int xx = cx; xx < cx + w && xx < pitch; ++xx)
                    if (xx >= 0 && yy >= 0) pixels[size_t(yy) * pitch + xx] = 0xFF000000u | (colour_ & 0xFFFFFF);
            cx += w;
            p += n;
        }
    }
    int32_t advance(const char*) override { return size_ / 2; }
    void set_size(int size) override { size_ = size; }
    int size() override { return size_; }
    int type() override { return type_; }
    void set_type(int type) override { type_ = type; }
    void set_colour(uint32_t colour, uint32_t edge) override {
        colour_ = colour;
        edge_ = edge;
    }
    void error(const char* line) override { errors.push_back(line); }
    void* alloc(uint32_t bytes) override {
        if (fail_alloc) return nullptr;
        ++live_blocks;
        return malloc(bytes ? bytes : 1);
    }
    void release(void* block) override {
        if (block == nullptr) return;
        --live_blocks;
        free(block);
    }

    std::map<uint32_t, Surface> surfaces;
    std::map<uint32_t, std::vector<int32_t>> rects;
    std::vector<DrawnGlyph> glyphs;
    std::vector<std::string> errors;
    int depth = 0;
    int live_blocks = 0;
    bool fail_lock = false;
    bool fail_alloc = false;
    int size_ = 24, type_ = 1;
    uint32_t colour_ = 0xFFFFFF, edge_ = 0;

private:
    uint32_t next_ = 1;
};
