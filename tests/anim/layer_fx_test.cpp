// Layer effects in the real frame loop: a raster bending a layer's rows, the
// wait on it, its stop, the eight slots and how they are taken again, the
// block in a save and the effect coming back after a load, damaged blocks.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "anim_env.h"
#include "stage/layer_fx.h"

using namespace animtest;

namespace {

// The first white pixel of a row, from x = 0; -1 when none.
int left_edge(const Game& game, int y) {
    // Only columns 0 to 639 are searched. Boxes placed at x 700 are therefore outside the scan and
    // cannot disturb the rows of the layer being looked at.
    for (int x = 0; x < 640; ++x)
        if (game.pixel(x, y) == kWhite) return x;
    return -1;
}

// Every seventh row from 100 to 499 is sampled, which matches a 400-pixel box placed at y 100. One
// row off x0 is enough, and a row with no white at all counts as bent too.
bool rows_bent(const Game& game, int x0) {
    for (int y = 100; y < 500; y += 7)
        if (left_edge(game, y) != x0) return true;
    return false;
}

std::vector<uint32_t> block_words(CommandContext* c) {
    // The largest block is eight entries of six words and a marker, 49 words or 196 bytes, so 512
    // bytes leave ample room.
    std::vector<uint8_t> bytes(512);
    SaveOut out(bytes.data(), uint32_t(bytes.size()));
    fx_save(c, out);
    EXPECT_FALSE(out.overflowed());
    // The cursor counts bytes and the block is made of 32-bit words, so the length is divided by 4
    // before the copy.
    std::vector<uint32_t> words(out.cursor() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Passing false makes fx_restore only check the block, without starting anything. The offset
// handed back is in bytes, not words.
bool check_block(CommandContext* c, const std::vector<uint32_t>& words, uint64_t* consumed = nullptr) {
    SaveIn in(words.data(), words.size() * 4);
    bool ok = fx_restore(c, in, false);
    if (consumed) *consumed = in.offset();
    return ok;
}

GameData boxes() {
    GameData d;
    d.pictures["BOX"] = solid(400, 400, kWhite);
    return d;
}

// The marks 1 to 3 show how far the script has got, so each wait can be seen holding or letting
// go.
TEST(LayerFx, ARasterBendsItsLayerAndTheWaitHoldsUntilItHasStopped) {
    GameData d = boxes();
    d.pictures["BAR"] = solid(100, 60, kWhite);
    ScriptAssembler a;
    a.call(kSpSetEx, 0, {d.file("BOX"), imm(3), imm(100), imm(100), imm(0)});
    // Below the rows looked at: its raster throws its rows anywhere.
    a.call(kSpSetEx, 0, {d.file("BAR"), imm(4), imm(700), imm(600), imm(0)});
    show_queued(a);
    a.call(kFxRasterStart, 0, {imm(3), imm(50), imm(200), imm(0)});
    a.call(kFxRasterStart, 0, {imm(4), imm(-50), imm(200), imm(0)});
    a.call(kFxEffectWait, 0, {imm(40)});  // no picture there: at once
    mark(a, 1);
    a.call(kFxEffectWait, 0, {imm(3)});  // its own layer, not 40
    mark(a, 2);
    gate(a, 5);
    // The stop fades over 160 ms, and the wait after it has to last until the fade is over, not
    // just until the stop has been given.
    a.call(kFxRasterStop, 0, {imm(3), imm(160)});
    a.call(kFxEffectWait, 0, {imm(3)});
    mark(a, 3);
    idle(a);
    Game game(d, a);
    game.frames(6);
    const uint32_t* user = game.c->memory.user_memory;
    EXPECT_EQ(user[1], 1u);
    EXPECT_EQ(user[2], 0u) << "held while the raster runs";
    KivTestFx fx;
    ASSERT_TRUE(fx_of(game.sprite(3), &fx));
    // The script's 50 is in hundredths, so it becomes 0.5 and then 0.5 * 10 = 5.0 in the engine.
    // The 200 becomes 2.0 with no further scaling.
    EXPECT_FLOAT_EQ(fx.a, 5.0f) << "0.5 to the engine, which scales it by 10";
    EXPECT_FLOAT_EQ(fx.b, 2.0f);
    ASSERT_TRUE(fx_of(game.sprite(4), &fx));
    EXPECT_FLOAT_EQ(fx.a, 2000.0f) << "-50 read as unsigned: far past the engine's limit";
    EXPECT_TRUE(game.logged("fx_raster_start 3, 50, 200, 0"));
    EXPECT_TRUE(rows_bent(game, 100));
    game.dump("layer_fx_raster");

    game.c->skip_mode = 1;  // any skip flag ends the wait
    game.frames(2);
    // The flag has to be cleared before the gate opens. Left on, it would end the second wait as
    // well, and the 160 ms below would not be seen.
    game.c->skip_mode = 0;
    EXPECT_EQ(user[2], 1u);

    game.open(5);
    game.frames(1);
    const uint32_t stopped = now_ms();
    ASSERT_TRUE(frames_until(game, 30, [&] { return user[3] == 1; }));
    // The stop ran during the frame before the clock was read, so up to one frame of the fade may
    // already be over.
    EXPECT_GE(now_ms() - stopped, 160u - kFrameMs);
    EXPECT_FALSE(fx_of(game.sprite(3), &fx));
    EXPECT_FALSE(rows_bent(game, 100));
    EXPECT_NE(game.layer(3)->fx, nullptr) << "the stopped slot waits for the next start";
}

// A slot can be taken again only when its effect is gone. One that is running or still fading
// keeps its slot, even when another layer asks for it.
TEST(LayerFx, EightSlotsAreTakenAgainOnceTheirEffectsAreGone) {
    GameData d = boxes();
    ScriptAssembler a;
    for (int no = 0; no < 12; ++no) a.call(kSpSetEx, 0, {d.file("BOX"), imm(no), imm(0), imm(0), imm(0)});
    show_queued(a);
    idle(a);
    Game game(d, a);
    game.frames(3);
    KivTestFx fx;
    for (uint32_t no = 0; no < 8; ++no) EXPECT_EQ(call(game, kFxRasterStart, {no, 10, 100, 0}), 1u);
    EXPECT_EQ(fx_slots_in_use(), 8u);
    // The command returns 1 here too, so a start that found no slot shows only in the layer's fx
    // pointer staying null.
    EXPECT_EQ(call(game, kFxRasterStart, {8, 10, 100, 0}), 1u);
    EXPECT_EQ(game.layer(8)->fx, nullptr) << "a ninth starts nothing";
    EXPECT_FALSE(fx_of(game.sprite(8), &fx));

    // A new start on a layer takes the place of its effect, slot and all.
    for (uint32_t n = 0; n < 9; ++n) call(game, kFxRasterStart, {0, 20 + n, 100, 0});
    EXPECT_EQ(fx_slots_in_use(), 8u);
    ASSERT_TRUE(fx_of(game.sprite(0), &fx));
    EXPECT_FLOAT_EQ(fx.a, 2.8f);

    // A stop of length 0 ends the effect at once, yet layer 1 keeps its slot until another start
    // needs it. Layer 2's long fade keeps its slot out of reach.
    call(game, kFxRasterStop, {1, 0});      // gone at once
    call(game, kFxRasterStop, {2, 10000});  // still fading
    EXPECT_EQ(game.layer(1)->fx->state, uint32_t(kFxStopping));
    call(game, kFxRasterStart, {8, 10, 100, 0});
    EXPECT_EQ(game.layer(1)->fx, nullptr) << "its slot went to layer 8";
    ASSERT_NE(game.layer(8)->fx, nullptr);
    EXPECT_TRUE(fx_of(game.sprite(8), &fx));
    call(game, kFxRasterStart, {9, 10, 100, 0});
    EXPECT_EQ(game.layer(9)->fx, nullptr) << "layer 2's slot is still stopping";
    EXPECT_NE(game.layer(2)->fx, nullptr);

    // Unlike a stop, this clears the layer's fx pointer right away. With layer 0 released as well,
    // layers 2 to 7 hold the six slots counted below.
    call(game, kFxEffectCls, {8});
    EXPECT_FALSE(fx_of(game.sprite(8), &fx));
    EXPECT_EQ(game.layer(8)->fx, nullptr);
    call(game, kSpCls, {0});
    game.frames(1);
    EXPECT_EQ(fx_slots_in_use(), 6u) << "a released layer frees its slot";
    call(game, kFxRasterStart, {200, 10, 100, 0});
    call(game, kFxRasterStop, {0xFFFFFFFFu, 10});
    EXPECT_EQ(fx_slots_in_use(), 6u) << "layers past 127 change nothing";
}

TEST(LayerFx, ALoadBringsTheRunningEffectBackOnItsLayer) {
    GameData d = boxes();
    ScriptAssembler a;
    a.call(kSpSetEx, 0, {d.file("BOX"), imm(3), imm(100), imm(100), imm(0)});
    // At x 700 this box lies outside the columns left_edge scans, so rows_bent sees layer 3 alone.
    a.call(kSpSetEx, 0, {d.file("BOX"), imm(5), imm(700), imm(100), imm(0)});
    show_queued(a);
    a.call(kFxRasterStart, 0, {imm(3), imm(50), imm(200), imm(0)});
    a.call(kFxRasterStart, 0, {imm(5), imm(30), imm(100), imm(0)});
    a.call(kFxRasterStop, 0, {imm(5), imm(100000)});  // stopping: kept as its state alone
    // The gates split the script into steps: the block is read before the save, the effect is
    // cleared after it, and only then is the load run.
    gate(a, 9);
    a.call(kSavePoint, 0, {imm(0)});
    a.call(kSave, 0, {imm(1), imm(0)});
    gate(a, 10);
    a.call(kFxEffectCls, 0, {imm(3)});
    gate(a, 11);
    a.call(kLoad, 0, {imm(1)});
    idle(a);
    Game game(d, a);
    game.frames(4);
    // The stopping slot is the single word 2. The running one takes six: state 1, layer 3, a 0,
    // then the start's three arguments 50, 200 and 0. The last word is the end marker.
    const std::vector<uint32_t> expected = {2, 1, 3, 0, 50, 200, 0, 0xFFFFFFFFu};
    EXPECT_EQ(block_words(game.c), expected) << "front first: the later slot, stopping";
    game.open(9);
    game.frames(3);
    game.open(10);
    game.frames(3);
    KivTestFx fx;
    // The effect must be gone before the load, or finding it afterwards would prove nothing.
    ASSERT_FALSE(fx_of(game.sprite(3), &fx));

    game.mark();
    game.open(11);
    ASSERT_TRUE(frames_until(game, 10, [&] { return game.logged("load "); }));
    game.frames(2);
    ASSERT_TRUE(fx_of(game.sprite(3), &fx)) << "started again on the loaded layer's sprite";
    EXPECT_FLOAT_EQ(fx.a, 5.0f);
    EXPECT_FLOAT_EQ(fx.b, 2.0f);
    EXPECT_FALSE(fx_of(game.sprite(5), &fx)) << "a stopping effect does not come back";
    EXPECT_TRUE(game.logged("fx_raster_start 3, 50, 200, 0"));
    EXPECT_EQ(fx_slots_in_use(), 1u);
    EXPECT_TRUE(rows_bent(game, 100));
    game.dump("layer_fx_loaded");
    // The stopping effect was not brought back, so its leading 2 is missing from a block written
    // after the load.
    const std::vector<uint32_t> again = {1, 3, 0, 50, 200, 0, 0xFFFFFFFFu};
    EXPECT_EQ(block_words(game.c), again);
}

TEST(LayerFx, TheBlockOfEightSlotsEndsWithItsMarkerAndDamagedBlocksAreRefused) {
    GameData d = boxes();
    ScriptAssembler a;
    for (int no = 0; no < 8; ++no) a.call(kSpSetEx, 0, {d.file("BOX"), imm(no), imm(0), imm(0), imm(0)});
    show_queued(a);
    idle(a);
    Game game(d, a);
    game.frames(3);
    // The first argument is the layer's own number, so the entries differ and a change in their
    // order would show when the blocks are compared.
    for (uint32_t no = 0; no < 8; ++no) call(game, kFxRasterStart, {no, no, 7, 100});
    const std::vector<uint32_t> full = block_words(game.c);
    ASSERT_EQ(full.size(), 8u * 6 + 1);
    EXPECT_EQ(full.back(), 0xFFFFFFFFu);
    EXPECT_EQ(full[1], 7u) << "the last started is the front";
    uint64_t consumed = 0;
    EXPECT_TRUE(check_block(game.c, full, &consumed));
    // 49 words are 196 bytes. A reader that stopped after the eighth entry, at 192, would leave
    // the marker to be taken for whatever is read next.
    EXPECT_EQ(consumed, full.size() * 4) << "the marker after the eighth entry is read";

    // The old marker is dropped and a one-word stopping entry and a new marker are added. Each
    // entry is well formed, so the count alone is what gets the block refused.
    std::vector<uint32_t> nine(full.begin(), full.end() - 1);
    nine.insert(nine.end(), {2, 0xFFFFFFFFu});
    // 128 is the first number past the last layer, and the rest of the entry is complete.
    std::vector<uint32_t> far_layer = {1, 128, 0, 1, 2, 3, 0xFFFFFFFFu};
    const struct {
        const char* what;
        std::vector<uint32_t> words;
    } refused[] = {
        {"a ninth entry", nine},
        {"a layer past 127", far_layer},
        {"parameters cut", {1, 3, 0, 50}},
        {"no marker", {2, 2}},
        {"empty", {}},
    };
    for (const auto& r : refused) EXPECT_FALSE(check_block(game.c, r.words)) << r.what;
    EXPECT_EQ(fx_slots_in_use(), 8u) << "checking changes nothing";
    // The block is written once more and compared word for word, so a refused block can have
    // altered neither the running effects nor their order.
    EXPECT_EQ(block_words(game.c), full);
}

}  // namespace
