// The effects in a save: what the block holds, a load that starts the running
// effects again, a timed shake that holds the loaded game where it resumes,
// and damaged blocks refused before anything changes.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "fx_env.h"
#include "save/save.h"
#include "stage/effects.h"

using namespace fxtest;

namespace {

GameData save_data() {
    GameData d;
    d.pictures["SNOW"] = sheet(8, 8, 3, 1, {kWhite});
    d.pictures["PETAL"] = sheet(16, 16, 8, 2, {kRed, kBlue});
    return d;
}

// Saves the running effects into a scratch buffer and returns the block as 32-bit words. The
// cursor tells how many bytes were written; a block that outgrows the 256 bytes fails the test
// through the overflow check.
std::vector<uint32_t> block_words(CommandContext* c) {
    std::vector<uint8_t> bytes(256);
    SaveOut out(bytes.data(), uint32_t(bytes.size()));
    effect_save(c, out);
    EXPECT_FALSE(out.overflowed());
    std::vector<uint32_t> words(out.cursor() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

TEST(EffectSave, ALoadStartsTheRunningEffectsAgain) {
    GameData d = save_data();
    const uint32_t snow = d.file("SNOW").word;
    ScriptAssembler a;
    a.call(kSnow, 0, {d.file("SNOW"), imm(0), imm(0), imm(30)});
    a.call(kSnow, 0, {d.file("SNOW"), imm(0), imm(-100), imm(20)});  // in place of the first
    a.call(kShake, 0, {imm(2), imm(3), imm(-1), imm(0)});
    a.call(kRaster, 0, {imm(3), imm(50), imm(200), imm(0)});
    a.call(kSakura, 0, {d.file("PETAL"), imm(0), imm(0), imm(5)});
    // Mask 8 is the petals. Their fade of 5000 ms is still under way when the game saves, so they
    // are active but must be missing from the block.
    a.call(kEffectStop, 0, {imm(8), imm(5000)});  // a stopping effect is not kept
    gate(a, 9);
    a.call(kSavePoint, 0, {imm(0)});
    a.call(kSave, 0, {imm(1), imm(0)});
    gate(a, 10);
    a.call(kEffectStop, 0, {imm(0x1D), imm(0)});
    gate(a, 11);
    a.call(kLoad, 0, {imm(1)});
    idle(a);
    Game game(d, a);
    game.frames(8);
    // The mask 0x15 is shake 1, snow 4 and raster 16. Each effect's arguments follow in that
    // order: four for the shake, four for the snow, four for the raster. The snow's count comes
    // before its wind here, while the script call passes the wind first.
    const std::vector<uint32_t> expected = {0x15, 2, 3, 0xFFFFFFFFu, 0, snow, 0, 20, uint32_t(-100), 3, 50, 200, 0};
    EXPECT_EQ(block_words(game.c), expected) << "shake, the second snow and the raster";
    const int32_t x0_before = game.c->effects.snow_particles[0].x0;

    game.open(9);
    game.frames(3);
    game.open(10);
    // The stop at 0x1D with no fade time ends shake, snow and raster. The petals go on with their
    // longer fade, so the load finds live sprites that it has to release.
    ASSERT_TRUE(frames_until(game, 10, [&] { return game.c->effects.active == kEffectSakura; }));
    game.frames(3);
    EXPECT_EQ(game.live_sprites(), 5u) << "the fading petals";
    KivTestFx fx;
    ASSERT_FALSE(api()->gfx_query(KIV_Q_FX, 0, &fx, sizeof(fx)));

    game.mark();
    game.open(11);
    ASSERT_TRUE(frames_until(game, 10, [&] { return game.logged("load "); }));
    game.frames(2);
    const EffectState& e = game.c->effects;
    EXPECT_EQ(e.active, kEffectShake | kEffectSnow | kEffectRaster);
    EXPECT_EQ(e.snow.count, 20u);
    EXPECT_EQ(e.snow.wind, -100);
    EXPECT_EQ(game.live_sprites(), 20u) << "new flakes, no petals";
    EXPECT_NE(e.snow_particles[0].x0, x0_before) << "the flakes start at new places";
    EXPECT_EQ(e.shake.time, kEffectEndless);
    EXPECT_EQ(e.shake.mode, 2u);
    // The query answers for the engine's own raster, so this shows that the distortion was started
    // again and not just its arguments restored.
    ASSERT_TRUE(api()->gfx_query(KIV_Q_FX, 0, &fx, sizeof(fx)));
    EXPECT_EQ(fx.target, 4996u);
    EXPECT_TRUE(game.logged("snow SNOW, 0, -100, 20"));
    EXPECT_TRUE(game.logged("shake 2, 3, -1, 0"));
    EXPECT_EQ(game.c->memory.user_memory[10], 0u) << "the loaded game waits at its gate again";
    game.dump("fx_loaded_snow");
}

TEST(EffectSave, ATimedShakeHoldsTheLoadedGameWhereItResumes) {
    GameData d = save_data();
    ScriptAssembler a;
    a.call(kShake, 0, {imm(0), imm(4), imm(500), imm(0)});
    // The address just after the shake call. A game resumed here does not run the call again, so
    // whatever holds the script must come from the restored effect.
    const uint32_t resume = a.here();
    mark(a, 5);
    idle(a);
    Game game(d, a);
    ASSERT_TRUE(frames_until(game, 10, [&] { return (game.c->effects.active & kEffectShake) != 0; }));
    SaveController& s = game.c->save_controller;
    // The state is serialized directly, without the script's save call, so the resume address and
    // the start of the buffer have to be set first. The bytes are copied out before the game runs
    // on.
    s.resume_pc = resume;
    s.cursor = 0;
    save_state_serialize(game.c);
    const std::vector<uint8_t> snapshot(s.save_buffer, s.save_buffer + s.cursor);
    ASSERT_TRUE(frames_until(game, 40, [&] { return game.c->memory.user_memory[5] == 1; }));

    ASSERT_TRUE(save_state_deserialize(game.c, snapshot.data(), uint32_t(snapshot.size())));
    save_after_load(game.c);
    EXPECT_EQ(game.c->memory.user_memory[5], 0u);
    // A frame is 16 ms, so 25 frames are 400 ms, short of the full 500 ms. Ten more reach 560 ms,
    // enough for a shake that started over to end.
    for (int j = 0; j < 25; ++j) {
        game.frames(1);
        ASSERT_EQ(game.c->memory.user_memory[5], 0u) << "frame " << j << ": the shake starts over and holds";
    }
    // The restored shake owns exactly one script point. Its end must pop that one and no more, or
    // the log would report a pop from an empty stack.
    EXPECT_EQ(game.c->machine.script_point_depth, 1u);
    EXPECT_TRUE(frames_until(game, 10, [&] { return game.c->memory.user_memory[5] == 1; }));
    EXPECT_EQ(game.c->machine.script_point_depth, 0u);
    EXPECT_FALSE(game.logged("script point pop stack none"));
}

TEST(EffectSave, ADamagedBlockIsRefusedBeforeAnythingChanges) {
    GameData d = save_data();
    ScriptAssembler a;
    a.call(kSnow, 0, {d.file("SNOW"), imm(0), imm(5), imm(7)});
    idle(a);
    Game game(d, a);
    game.frames(3);
    // Files are numbered from 0, so the number of names is the first value past the end.
    const uint32_t snow = d.file("SNOW").word, petal = d.file("PETAL").word;
    const uint32_t names = uint32_t(d.all_names().size());
    // The layout by word: 0 is the mask, 1 to 4 the shake, 5 to 8 the snow, 9 to 12 the petals, 13
    // to 16 the raster. Snow and petals each store file, mode, count and wind.
    const std::vector<uint32_t> good = {0x1D,  2, 3, 0xFFFFFFFFu, 0, snow, 0,   20, uint32_t(-100),
                                        petal, 0, 5, 0,           3, 50,   200, 0};
    struct Case {
        const char* what;
        size_t cut_bytes;  // bytes kept, 0 = all
        size_t word;       // a word to overwrite, 0 = none
        uint32_t value;
    } cases[] = {
        {"cut in the mask", 2, 0, 0},
        {"cut in the snow's words", 4 * 7 + 2, 0, 0},
        {"a flash in the mask", 0, 0, 0x1F},
        {"a bit past the effects", 0, 0, 0x3D},
        {"snow file past File.dat", 0, 5, names},
        {"snow from string register 8", 0, 5, 0x10000008u},
        {"snow of no flakes", 0, 7, 0},
        {"snow of 256 flakes", 0, 7, 256},
        {"snow without wind", 0, 8, 0},
        {"snow in a gale", 0, 8, 513},
        {"petals of 128", 0, 11, 128},
        {"petals in a gale", 0, 12, uint32_t(-513)},
    };
    auto bytes_of = [](const std::vector<uint32_t>& w) {
        std::vector<uint8_t> b(w.size() * 4);
        memcpy(b.data(), w.data(), b.size());
        return b;
    };
    {
        // The undamaged block must pass first, or the refusals below would prove nothing. With
        // false as the last argument it is read through but not applied: the seven flakes of the
        // script are still there afterwards.
        std::vector<uint8_t> b = bytes_of(good);
        SaveIn check(b.data(), b.size());
        ASSERT_TRUE(effect_restore(game.c, check, false));
        EXPECT_EQ(check.offset(), b.size()) << "it takes back exactly the block";
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint32_t> w = good;
        // The word is overwritten when nothing is cut off, and word 0 is then the mask itself.
        if (k.cut_bytes == 0) w[k.word] = k.value;
        std::vector<uint8_t> b = bytes_of(w);
        if (k.cut_bytes) b.erase(b.begin() + k.cut_bytes, b.end());
        SaveIn check(b.data(), b.size());
        EXPECT_FALSE(effect_restore(game.c, check, false));
        EXPECT_EQ(game.live_sprites(), 7u);
        EXPECT_EQ(game.c->effects.active, kEffectSnow);
        EXPECT_EQ(game.c->effects.snow.wind, 5);
    }
}

}  // namespace
