// Animations, layer effects and movies on the real game task (the stage's
// bench): command ids, pictures and programs the tests share, and what a
// test reads off a composed frame or a sprite.
#pragma once
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ani_writer.h"
#include "stage/anime.h"
#include "stage_env.h"
#include "vm/machine.h"
#include "vzt_writer.h"

namespace animtest {

using namespace fixtures;
using namespace stagetest;

constexpr uint32_t kSpAnimeClear = 0x30021, kSpSetAnime = 0x30039, kSceneSkip = 0x90033, kSave = 0xa0000,
                   kLoad = 0xa0001, kSavePoint = 0xa000b;
constexpr uint32_t kBtnInit = 0x80000, kBtnSet = 0x80003, kBtnSetPos = 0x80006, kBtnSetAnim = 0x80015;
constexpr uint32_t kMoviePlay = 0xb0000, kMspSet = 0xb0001, kMspCls = 0xb0002, kMspWait = 0xb0003, kMspLock = 0xb0004,
                   kMspUnlock = 0xb0005, kMspPlay = 0xb0006, kMspStop = 0xb0007;
constexpr uint32_t kFxEffectCls = 0x130000, kFxRasterStop = 0x130001, kFxEffectWait = 0x130002,
                   kFxRasterStart = 0x130003;
constexpr int32_t kNone = 0x0FFFFFFF;
constexpr uint32_t kClick = 0x800000;

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu,
                   kBlack = 0xFF000000u;

// UserMemory[word] = value (register 249 names the word).
inline void mark(ScriptAssembler& a, uint16_t word, int32_t value = 1) {
    a.mov(reg(249), imm(word));
    a.mov(user(249), imm(value));
}
inline void show_queued(ScriptAssembler& a) { a.call(kRun, 0, {imm(0), imm(0), imm(0)}); }

// A strip of cells side by side, cell i filled with colours[i].
inline std::vector<uint8_t> strip(uint32_t cell_w, uint32_t cell_h, const std::vector<uint32_t>& colours) {
    kestrav::fixtures::VztPicture pic;
    pic.width = cell_w * uint32_t(colours.size());
    pic.height = cell_h;
    pic.cell_width = cell_w;
    pic.cell_height = cell_h;
    pic.pixels.resize(size_t(pic.width) * pic.height);
    for (uint32_t y = 0; y < pic.height; ++y)
        for (uint32_t x = 0; x < pic.width; ++x) pic.pixels[size_t(y) * pic.width + x] = colours[x / cell_w];
    return kestrav::fixtures::vzt_encode(pic, true);
}

inline KivTestSprite sprite_state(const Game& game, KivHandle sprite) {
    KivTestSprite s;
    EXPECT_TRUE(game.query(sprite, &s)) << "sprite " << sprite;
    return s;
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

// One frame with these keys pushed in it.
inline void frame_with(Game& game, uint32_t push) {
    KivInputFrame in{};
    in.push = push;
    in.mouse_x = in.mouse_y = -1;
    in.active = -1;
    api()->feed(api()->frame_number(), &in);
    game.frames(1);
}

inline uint32_t now_ms() { return KivtimeGetTime(); }

// A command called from the test between frames, as the run loop calls it
// (the first argument pops first); its result register.
inline uint32_t call(Game& game, uint32_t id, std::initializer_list<uint32_t> args, int expect = 1) {
    for (auto it = args.end(); it != args.begin();) value_stack_push(game.c, *--it);
    game.c->memory.result_index = 1;
    game.c->memory.registers[1] = 0xDEADBEEF;
    CommandHandler handler = command_handler(id);
    EXPECT_NE(handler, nullptr) << std::hex << id;
    if (handler) {
        EXPECT_EQ(handler(game.c), expect) << std::hex << id;
    }
    return game.c->memory.registers[1];
}

// The engine's layer raster on a sprite, if any.
inline bool fx_of(KivHandle sprite, KivTestFx* out) {
    for (uint32_t i = 0; api()->gfx_query(KIV_Q_FX, i, out, sizeof(*out)); ++i)
        if (out->kind == 0 && out->target == sprite) return true;
    return false;
}

}  // namespace animtest
