// Actions on the real game task (the stage's bench): command ids, a scene of
// squares on layers, what a test reads off a composed frame, and a clock
// that runs the game to a time after a slot's start.
#pragma once
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "kiv.h"
#include "stage/image.h"
#include "stage_env.h"
#include "vm/machine.h"

namespace acttest {

using namespace fixtures;
using namespace stagetest;

constexpr uint32_t act(uint32_t index) { return 0x110000u + index; }
constexpr uint32_t kCmdRun = act(0), kCmdSyncRun = act(1), kCmdLoopRun = act(2), kCmdClear = act(3),
                   kCmdSyncWait = act(4), kAddMove = act(5), kAddMoveToStand = act(6), kAddShake = act(7),
                   kAddAlpha = act(8), kAddWait = act(9), kAddRotate = act(10), kAddScale = act(11), kCmdPush = act(12),
                   kCmdPop = act(13), kAddMoveEaseOut = act(14), kAddMoveEaseIn = act(15), kAddSound = act(16),
                   kAddWave = act(17), kAddRectPos = act(18), kAddRect = act(19), kAddScaleEase = act(20),
                   kAddRotateEase = act(21), kCmdSetActive = act(23), kCmdGetActive = act(24), kCmdRunAll = act(25),
                   kCmdSyncRunAll = act(26), kCmdLoopRunAll = act(27), kCmdClearAll = act(28), kAddMoveSine = act(29),
                   kCmdSetClear = act(30), kAddRectEase = act(31), kAddColor = act(32), kAddCircleMove = act(33),
                   kAddCircle = act(34);
constexpr uint32_t kSave = 0xa0000, kLoad = 0xa0001, kSavePoint = 0xa000b;
constexpr uint32_t kSeLoad = 0x50000;
constexpr uint32_t kSceneSkip = 0x90033, kSceneSkipCancel = 0x90034;
constexpr uint32_t kTextInit = 0x20000, kTextA = 0x20010;

constexpr uint32_t kBlack = 0xFF000000u, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu, kRed = 0xFFFF0000u,
                   kBlue = 0xFF0000FFu;

// UserMemory[word] = value (register 249 names the word).
inline void mark(ScriptAssembler& a, uint16_t word, int32_t value = 1) {
    a.mov(reg(249), imm(word));
    a.mov(user(249), imm(value));
}
inline void show_queued(ScriptAssembler& a) { a.call(kRun, 0, {imm(0), imm(0), imm(0)}); }

// A green 100 x 100 square ("SQ") and a white one ("SQW").
inline GameData squares() {
    GameData d;
    d.pictures["SQ"] = solid(100, 100, kGreen);
    d.pictures["SQW"] = solid(100, 100, kWhite);
    return d;
}

// The square `name` on a layer at (x, y), shown at once.
inline void put(ScriptAssembler& a, const GameData& d, const char* name, int layer, int x, int y) {
    a.call(kSpSetEx, 0, {d.file(name), imm(layer), imm(x), imm(y), imm(0)});
    show_queued(a);
}

// The first column at or right of from in row y with the colour; -1000 when
// none within span.
inline int left_edge(const Game& game, int y, uint32_t colour = kGreen, int from = 0, int span = 1280) {
    for (int x = from; x < from + span; ++x)
        if (game.pixel(x, y) == colour) return x;
    return -1000;
}
inline int top_edge(const Game& game, int x, uint32_t colour = kGreen, int from = 0, int span = 720) {
    for (int y = from; y < from + span; ++y)
        if (game.pixel(x, y) == colour) return y;
    return -1000;
}
// Pixels of the colour in row y.
inline int run_length(const Game& game, int y, uint32_t colour) {
    int n = 0;
    for (int x = 0; x < 1280; ++x) n += game.pixel(x, y) == colour;
    return n;
}

inline ImageObject* layer_image(const Game& game, int layer) { return game.c->layers.layer[layer].image; }

inline uint32_t user_word(const Game& game, int word) { return game.c->memory.user_memory[word]; }

// Runs frames, one at a time, until the predicate holds; false after limit.
template <class Pred>
bool frames_until(Game& game, uint32_t limit, Pred pred) {
    for (uint32_t i = 0; i < limit; ++i) {
        if (pred()) return true;
        game.frames(1);
    }
    return pred();
}

// The engine time of the frame just composed.
inline uint32_t now() { return KivtimeGetTime(); }

// Runs the game until a slot runs, and keeps its start time.
class SlotClock {
public:
    SlotClock(Game& game, uint32_t slot) : game_(game) {
        EXPECT_TRUE(frames_until(game, 30, [&] { return game.c->actions.slot[slot].running != 0; }))
            << "slot " << slot << " never ran";
        start_ = game.c->actions.slot[slot].start;
    }
    // Runs frames until ms after the start (a multiple of the frame).
    void to(uint32_t ms) {
        for (uint32_t i = 0; i < 1000 && now() - start_ < ms; ++i) game_.frames(1);
        EXPECT_EQ(now() - start_, ms) << "not a frame time";
    }
    uint32_t at() const { return now() - start_; }
    uint32_t start() const { return start_; }

private:
    Game& game_;
    uint32_t start_ = 0;
};

// One frame of the engine loop with this input.
inline void input_frame(Game& game, uint32_t push, uint32_t on = 0) {
    KivInputFrame in{};
    in.push = push;
    in.on = on;
    in.mouse_x = 10;
    in.mouse_y = 10;
    in.active = -1;
    api()->feed(api()->frame_number(), &in);
    game.frames(1);
    KivInputFrame none{};
    none.mouse_x = 10;
    none.mouse_y = 10;
    none.active = -1;
    api()->feed(api()->frame_number(), &none);
}

}  // namespace acttest
