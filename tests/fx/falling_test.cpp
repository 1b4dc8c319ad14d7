// Snow, petals and the raster on the game task: how many particles, where
// they start, how fast they fall, how a stop fades them, the engine's raster
// parameters, and what the game reset leaves behind.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "fx_env.h"

using namespace fxtest;

namespace {

// Snow: one 8 x 8 cell per depth. Petals: 8 frames of 16 x 16 in two rows.
GameData falling_data() {
    // MISSING has a name but no picture, which gives the tests a file that can be named in a
    // script and fails to load.
    GameData d;
    d.pictures["SNOW"] = sheet(8, 8, 3, 1, {kWhite});
    d.pictures["PETAL"] = sheet(16, 16, 8, 2, {kRed, kBlue});
    d.names = {"MISSING"};
    return d;
}

// Returns a reference into the game's state, so a flake held across frames shows its current
// values, not those at the time of the call.
const SnowParticle& flake(const Game& game, int i) { return game.c->effects.snow_particles[i]; }

TEST(Snow, ThreeHundredFlakesAreClampedTo255AndFallAtTheirDepthsSpeed) {
    GameData d = falling_data();
    ScriptAssembler a;
    a.call(kSnow, 0, {d.file("SNOW"), imm(0), imm(0), imm(300)});
    mark(a, 5);
    idle(a);
    Game game(d, a);
    ASSERT_TRUE(frames_until(game, 10, [&] { return game.c->memory.user_memory[5] == 1; }))
        << "snow does not hold the script";
    EXPECT_TRUE(game.logged("snow SNOW, 0, 1, 255")) << "wind 0 becomes 1";
    EXPECT_EQ(game.live_sprites(), 255u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        KivTestSprite s = sprite_state(game, flake(game, i).sprite);
        EXPECT_TRUE(s.visible);
        EXPECT_EQ(s.rect[0], 8 * i) << "depth i shows cell i";
        EXPECT_EQ(s.priority, uint32_t(4990 - 10 * i));
        // A flake is 8 pixels high, so a start at -8 or above is wholly off the screen. The spread
        // up to -1447 keeps the flakes from arriving together.
        EXPECT_LE(s.y, -8.0f);
        EXPECT_GE(s.y, -1447.0f);
        EXPECT_EQ(float(flake(game, i).x1 - 1), s.x) << "wind 1 blows one pixel";
    }
    // At wind 1 the front flakes take 11 ms a pixel of their fall.
    const SnowParticle& p = flake(game, 0);
    // A fall of 1000 pixels would thus last 11000 ms. The time follows the distance, so flakes of
    // one depth fall at the same speed wherever they start.
    EXPECT_EQ(p.duration, uint32_t(11 * (p.y1 - p.y0)));
    game.frames(1);
    int before = sprite_state(game, p.sprite).offset_y;
    // Eleven frames of 16 ms are 176 ms, and 176 / 11 = 16 pixels. Offsets are whole pixels, so
    // the difference may come out one short.
    game.frames(11);
    int after = sprite_state(game, p.sprite).offset_y;
    EXPECT_TRUE(after - before == 16 || after - before == 15) << after - before << " pixels in 176 ms";
    int sway = sprite_state(game, p.sprite).offset_x;
    EXPECT_TRUE(sway >= -50 && sway <= 51) << sway;

    game.frames(60);
    // The hash and the pixel count are taken from the same frame, before the game moves on; the
    // second hash is then compared with it.
    uint64_t one = api()->frame_hash();
    uint32_t white = count_pixels(game, kWhite);
    game.dump("fx_snow");
    game.frames(5);
    EXPECT_GT(white, 0u) << "flakes are on the screen after a second";
    EXPECT_NE(api()->frame_hash(), one) << "and they move";
}

TEST(Snow, AModeOtherThanZeroFallsAsModeZero) {
    GameData d = falling_data();
    ScriptAssembler a;
    // The wind is clamped from -600 to -512, while the unknown mode is kept and logged as given.
    a.call(kSnow, 0, {d.file("SNOW"), imm(3), imm(-600), imm(3)});
    idle(a);
    Game game(d, a);
    game.frames(5);
    EXPECT_TRUE(game.logged("snow SNOW, 3, -512, 3"));
    KivTestSprite first = sprite_state(game, flake(game, 2).sprite);
    game.frames(20);
    KivTestSprite later = sprite_state(game, flake(game, 2).sprite);
    EXPECT_GT(later.offset_y, first.offset_y);
    // About 25 frames, or 400 ms, have passed, so the flake must still be on its way and not at
    // the end of its fall.
    EXPECT_LT(later.offset_y, 1000);
    EXPECT_LT(later.offset_x, first.offset_x) << "the wind blows to the left";
}

TEST(Snow, AStopFadesTheFlakesOutAndReleasesThem) {
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipping" : "fading");
        GameData d = falling_data();
        ScriptAssembler a;
        a.call(kSnow, 0, {d.file("SNOW"), imm(0), imm(100), imm(30)});
        gate(a, 10);
        a.call(kEffectStop, 0, {imm(4), imm(2000)});
        idle(a);
        Game game(d, a);
        game.frames(5);
        ASSERT_EQ(game.live_sprites(), 30u);
        // Skipping begins after the flakes are up and before the gate opens, so that it affects
        // the stop and not the start of the snow.
        if (skip) game.c->skip_mode = 1;
        game.open(10);
        auto snowing = [&] { return (game.c->effects.active & kEffectSnow) != 0; };
        if (skip) {
            // The stopping state has to be seen first. Even while skipping the snow is not gone at
            // once: the release comes with the frame after.
            ASSERT_TRUE(frames_until(game, 3, [&] { return game.c->effects.snow.state == kEffectStopping; }));
            EXPECT_TRUE(game.logged("effect_stop skip"));
            game.frames(1);
            EXPECT_FALSE(snowing()) << "a stop while skipping ends in the next frame";
        } else {
            ASSERT_TRUE(frames_until(game, 3, [&] { return game.c->effects.snow.state == kEffectStopping; }));
            EXPECT_TRUE(game.logged("effect_stop 4, 2000"));
            // 63 frames are 1008 ms of the 2000, so about half of the alpha is left: 255 * 992 /
            // 2000 is about 126, or 0x7E. The remaining 992 ms take 62 frames, within the 70
            // allowed below.
            game.frames(63);  // about 1000 ms
            uint32_t alpha = sprite_state(game, flake(game, 0).sprite).color >> 24;
            EXPECT_TRUE(alpha > 0x70 && alpha < 0x90) << std::hex << alpha;
            EXPECT_TRUE(frames_until(game, 70, [&] { return !snowing(); }));
        }
        EXPECT_EQ(game.live_sprites(), 0u);
        EXPECT_EQ(game.c->effects.snow.count, 0u) << "the arguments go with it";
    }
}

TEST(Snow, AnImageThatDoesNotLoadStartsNothing) {
    GameData d = falling_data();
    ScriptAssembler a;
    // Both calls stand in one script, so the petals' messages also show that the failed snow did
    // not stop the script.
    a.call(kSnow, 0, {d.file("MISSING"), imm(0), imm(0), imm(10)});
    a.call(kSakura, 0, {d.file("MISSING"), imm(0), imm(0), imm(10)});
    idle(a);
    Game game(d, a);
    game.frames(3);
    EXPECT_TRUE(game.logged("スプライトの読み込みに失敗。[MISSING]"));
    EXPECT_TRUE(game.logged("sakura graphic load error [MISSING]"));
    EXPECT_TRUE(game.logged("内部エラー code = [0x00100003]"));
    EXPECT_TRUE(game.logged("内部エラー code = [0x00100004]"));
    EXPECT_EQ(game.c->effects.active, 0u);
    EXPECT_EQ(game.live_sprites(), 0u);
}

TEST(Sakura, PetalsAreScaledCopiesOfTheSheetThatTurnThroughTheirFrames) {
    GameData d = falling_data();
    ScriptAssembler a;
    a.call(kSakura, 0, {d.file("PETAL"), imm(0), imm(0), imm(200)});
    idle(a);
    Game game(d, a);
    game.frames(3);
    EXPECT_TRUE(game.logged("sakura PETAL, 0, 0, 127")) << "at most 127, wind 0 stays 0";
    EXPECT_EQ(game.live_sprites(), 127u) << "the sheet itself is released";
    const SakuraParticle* petals = game.c->effects.sakura_particles;
    // A petal's surface is one row of the sheet, 8 frames of 16 x 16, scaled by 1/2, 3/4 or 1. The
    // three sizes take turns by index, and the frame width follows: 8, 12 or 16 pixels.
    const uint32_t width[3] = {64, 96, 128}, height[3] = {8, 12, 16};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        KivTestSprite s = sprite_state(game, petals[i].sprite);
        EXPECT_EQ(s.surface_w, width[i % 3]);
        EXPECT_EQ(s.surface_h, height[i % 3]);
        EXPECT_EQ(s.cell_w, width[i % 3] / 8);
        EXPECT_EQ(s.priority, uint32_t(5000 - 10 * (i % 3)));
        EXPECT_TRUE(s.visible);
        // Larger petals fall faster: over 1000 pixels the three sizes take 10000, 8976 and 7952
        // ms.
        EXPECT_EQ(petals[i].duration, uint32_t((petals[i].y1 - petals[i].y0) * 10 - 1024 * (i % 3)));
        EXPECT_EQ(float(petals[i].x1), s.x) << "no wind";
    }
    game.frames(7);  // past the longest frame interval
    // A petal's frame selects its cell by the scaled width, so frame 3 of a petal 12 wide starts
    // at x = 36. A frame other than 0 shows that the petal has turned.
    for (int i = 0; i < 127; ++i) {
        KivTestSprite s = sprite_state(game, petals[i].sprite);
        ASSERT_NE(petals[i].frame, 0u) << "petal " << i;
        ASSERT_EQ(s.rect[0], int32_t(petals[i].frame * s.cell_w)) << "petal " << i;
    }
    game.frames(150);
    game.dump("fx_sakura");
    EXPECT_GT(count_pixels(game, kRed) + count_pixels(game, kBlue), 0u) << "petals of both rows fall";
}

TEST(Raster, TheEngineDistortsWhatLiesBehindTheLayerUntilStopped) {
    GameData d = falling_data();
    ScriptAssembler a;
    a.call(kRaster, 0, {imm(3), imm(50), imm(200), imm(400)});
    mark(a, 5);
    gate(a, 10);
    a.call(kEffectStop, 0, {imm(16), imm(300)});
    idle(a);
    Game game(d, a);
    ASSERT_TRUE(frames_until(game, 10, [&] { return (game.c->effects.active & kEffectRaster) != 0; }));
    // The mark stands right after the raster call, so its memory stays 0 in the frame that starts
    // the raster and becomes 1 in the next.
    EXPECT_EQ(game.c->memory.user_memory[5], 0u) << "the raster yields once";
    game.frames(1);
    EXPECT_EQ(game.c->memory.user_memory[5], 1u);
    EXPECT_TRUE(game.logged("raster 3, 50, 200, 400"));
    KivTestFx fx;
    ASSERT_TRUE(api()->gfx_query(KIV_Q_FX, 0, &fx, sizeof(fx)));
    EXPECT_EQ(fx.kind, 0x10000000u);
    EXPECT_EQ(fx.target, 4996u) << "the priority of layer 3";
    // The first value is 50 * 0.01 * 10 = 5, the second 200 * 0.01 = 2.
    EXPECT_FLOAT_EQ(fx.a, 5.0f) << "a x 0.01, ten pixels each";
    EXPECT_FLOAT_EQ(fx.b, 2.0f);
    game.open(10);
    ASSERT_TRUE(frames_until(game, 5, [&] { return game.c->effects.raster.state == kEffectStopping; }));
    ASSERT_TRUE(api()->gfx_query(KIV_Q_FX, 0, &fx, sizeof(fx)));
    EXPECT_TRUE(fx.stopping) << "stopped with the layer number, every screen raster stops";
    // The fade of 300 ms takes about 19 frames, so 30 leave room for it to end.
    EXPECT_TRUE(frames_until(game, 30, [&] { return (game.c->effects.active & kEffectRaster) == 0; }));
    EXPECT_FALSE(api()->gfx_query(KIV_Q_FX, 0, &fx, sizeof(fx)));
    // This differs from the snow, whose count goes back to 0 when its stop is done.
    EXPECT_EQ(game.c->effects.raster.layer, 3u) << "its arguments stay until the next reset";
}

TEST(Effects, TheGameResetReleasesEverySpriteAndTheRaster) {
    GameData d = falling_data();
    ScriptAssembler a;
    Label routine = a.label();
    a.call(kSnow, 0, {d.file("SNOW"), imm(0), imm(0), imm(20)});
    a.call(kSakura, 0, {d.file("PETAL"), imm(0), imm(0), imm(10)});
    a.call(kRaster, 0, {imm(0), imm(10), imm(10), imm(0)});
    a.call(kShake, 0, {imm(0), imm(5), imm(5000), imm(0)});
    idle(a);
    // The flash sits in a routine of its own because the shake holds the main script for 5000 ms;
    // a call placed after it there would not be reached in time.
    a.bind(routine);
    a.call(kFlush, 0, {imm(9), imm(9), imm(9), imm(5000)});
    a.ret();
    Game game(d, a);
    ASSERT_TRUE(frames_until(game, 10, [&] { return (game.c->effects.active & kEffectShake) != 0; }));
    run_routine(game, routine);
    game.frames(1);
    // All five effects run together: shake 1, flash 2, snow 4, petals 8 and raster 16. The 31
    // sprites are 20 flakes, 10 petals and one for the flash.
    ASSERT_EQ(game.c->effects.active, 0x1Fu);
    ASSERT_EQ(game.live_sprites(), 31u);
    ASSERT_EQ(game.c->machine.script_point_depth, 2u) << "the shake and the flash each hold the script";
    game.mark();
    reset_game_state(game.c);
    EXPECT_EQ(game.live_sprites(), 0u);
    KivTestFx fx;
    EXPECT_FALSE(api()->gfx_query(KIV_Q_FX, 0, &fx, sizeof(fx)));
    EXPECT_EQ(game.c->effects.active, 0u);
    // The reset has to give back both script points, the shake's and the flash's, each exactly
    // once; one pop too many would be logged.
    EXPECT_EQ(game.c->effects.script_points, 0u);
    EXPECT_FALSE(game.logged("script point pop stack none"));
    // Frames are run after the reset so that the picture is composed anew; black in the middle
    // shows that nothing of the flash is left.
    game.frames(2);
    EXPECT_EQ(game.pixel(640, 360), kBlack);
}

}  // namespace
