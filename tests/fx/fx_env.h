// Screen effects on the real game task (the stage's bench): command ids,
// the pictures the effects use, and what a test reads off a composed frame.
#pragma once
#include <stdint.h>

#include <string>

#include "stage_env.h"
#include "vm/machine.h"
#include "vzt_writer.h"

namespace fxtest {

using namespace fixtures;
using namespace stagetest;

constexpr uint32_t kEffectStop = 0x100000, kShake = 0x100001, kFlush = 0x100002, kSnow = 0x100003, kSakura = 0x100004,
                   kRaster = 0x100005;
constexpr uint32_t kSpLock = 0x3002c, kSave = 0xa0000, kLoad = 0xa0001, kSavePoint = 0xa000b;

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu, kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u,
                   kBlue = 0xFF0000FFu;

// UserMemory[word] = value (register 249 names the word).
inline void mark(ScriptAssembler& a, uint16_t word, int32_t value = 1) {
    a.mov(reg(249), imm(word));
    a.mov(user(249), imm(value));
}
inline void show_queued(ScriptAssembler& a) { a.call(kRun, 0, {imm(0), imm(0), imm(0)}); }

// A sheet of cells: each column a colour, cell by cell.
inline std::vector<uint8_t> sheet(uint32_t cell_w, uint32_t cell_h, uint32_t columns, uint32_t rows,
                                  const std::vector<uint32_t>& row_colours) {
    kestrav::fixtures::VztPicture pic;
    pic.width = cell_w * columns;
    pic.height = cell_h * rows;
    pic.cell_width = cell_w;
    pic.cell_height = cell_h;
    pic.pixels.resize(size_t(pic.width) * pic.height);
    for (uint32_t y = 0; y < pic.height; ++y)
        for (uint32_t x = 0; x < pic.width; ++x)
            pic.pixels[size_t(y) * pic.width + x] = row_colours[(y / cell_h) % row_colours.size()];
    return kestrav::fixtures::vzt_encode(pic, true);
}

// The first row at or below from, in column x, whose pixel has the colour;
// -1 when none within span rows.
inline int row_of(const Game& game, int x, int from, int span, uint32_t colour) {
    for (int y = from; y < from + span; ++y)
        if (game.pixel(x, y) == colour) return y;
    return -1;
}

inline uint32_t count_pixels(const Game& game, uint32_t colour) {
    uint32_t n = 0;
    for (int y = 0; y < 720; y += 2)
        for (int x = 0; x < 1280; x += 2) n += game.pixel(x, y) == colour;
    return n;
}

inline KivTestSprite sprite_state(const Game& game, KivHandle sprite) {
    KivTestSprite s;
    EXPECT_TRUE(game.query(sprite, &s)) << "sprite " << sprite;
    return s;
}

// Runs a routine of the script now, as a button or the script thread would
// while the main script waits: it returns to where the machine stands.
inline void run_routine(Game& game, Label routine) {
    ASSERT_TRUE(data_entry_push(game.c, kTagDataEntry, game.c->machine.pc, kEntryPlain));
    game.c->machine.pc = kCodeBase + label_offset(game.c, routine.number);
    vm_run(game.c);
}

// Runs frames, one at a time, until the predicate holds; false after limit.
template <class Pred>
bool frames_until(Game& game, uint32_t limit, Pred pred) {
    for (uint32_t i = 0; i < limit; ++i) {
        if (pred()) return true;
        game.frames(1);
    }
    return pred();
}

}  // namespace fxtest
