// .ani players in the real frame loop on the virtual clock: cells shown at
// their times on a layer, moves and fades that add up over a loop, what a
// release keeps, an animation started again by a load, sub-animations and
// drifts, an animation on a button, the scene skip's one pass a frame, a full
// table, and damaged programs refused.
#include <gtest/gtest.h>

#include "anim_env.h"
#include "stage/image.h"

using namespace animtest;

namespace {

// As the operand of op 1 this is a wait that does not run out. Programs end on it so that their
// player stays in use after the last step and can still be looked at.
constexpr uint32_t kForever = 0xFFFFFFFFu;

// A picture on layer `no` at (x, y) with the program started on it (deferred
// or at once), then shown by the run.
void layer_with_anime(ScriptAssembler& a, const GameData& d, uint32_t no, const char* picture, const char* anime,
                      int32_t x, int32_t y, int32_t deferred) {
    // The picture goes on first because the program attaches to the image it finds on the layer.
    // Both calls are only queued: the caller still has to add show_queued for the picture to
    // appear.
    a.call(kSpSetEx, 0, {d.file(picture), imm(int32_t(no)), imm(x), imm(y), imm(0)});
    a.call(kSpSetAnime, 0, {imm(int32_t(no)), d.file(anime), imm(deferred)});
}

// Colours hold alpha in the top byte, so 0xFF000000 gives 255 and a fully faded sprite gives 0.
uint32_t alpha_of(const KivTestSprite& s) { return s.color >> 24; }

// The show is held behind gate 5 so that the deferred state can be checked first. Once the gate
// opens, the cell changes are timed from the first frame in which the picture is visible.
TEST(AnimePlayer, AFirstBlockSetsItsCellAtLoadAndTheCellsFollowAtTheirTimes) {
    GameData d;
    d.pictures["SHEET"] = strip(64, 64, {kRed, kGreen, kBlue});
    AniWriter w;
    // Ops 252 and 253 enclose the block whose cell is already in place when the picture first
    // shows. The waits that come after it start the timed part.
    w.op(252);
    w.op(12, {2, 0});            // blue, before the picture shows
    // Blue is the third 64-pixel cell, x 128 to 191 of the sheet. A width of 32 leaves 128 to 159,
    // which lands on screen x 100 to 131, so the pixel at 116 is blue and the one at 140 stays
    // black.
    w.op(13, {128, 0, 32, 64});  // its left half
    w.op(253);
    w.op(254, {100});
    w.op(12, {0, 0});  // red
    w.op(254, {100});
    w.op(12, {1, 0});  // green
    w.op(1, {kForever});
    d.pictures["CELLS.ani"] = w.build();
    ScriptAssembler a;
    layer_with_anime(a, d, 0, "SHEET", "CELLS", 100, 100, 1);
    gate(a, 5);
    show_queued(a);
    idle(a);
    Game game(d, a);
    game.frames(4);
    // The handle is kept from here on so that the checks at both ends of the test ask about the
    // same player.
    const uint32_t handle = game.layer(0)->image->anime;
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(anime_state_of(handle), int(kAnimeDeferred)) << "waits for the picture";
    EXPECT_EQ(game.pixel(132, 132), kBlack) << "not shown before the run";

    game.open(5);
    ASSERT_TRUE(frames_until(game, 10, [&] { return game.pixel(116, 132) != kBlack; }));
    EXPECT_EQ(game.pixel(116, 132), kBlue) << "the first block's cell from the first frame on";
    EXPECT_EQ(game.pixel(140, 132), kBlack) << "cut to its rectangle";
    game.dump("anime_cell_first");
    const uint32_t shown = now_ms();
    // The probe moves to x 132, just outside the cut blue cell. It can only turn red once op 12
    // has brought back a full-width cell.
    ASSERT_TRUE(frames_until(game, 20, [&] { return game.pixel(132, 132) == kRed; }));
    const uint32_t red = now_ms();
    // The lower bound is the program's own wait of 100 ms. The upper one leaves three frames,
    // since a change is seen only at a frame boundary.
    EXPECT_GE(red - shown, 100u);
    EXPECT_LE(red - shown, 100u + 3 * kFrameMs);
    ASSERT_TRUE(frames_until(game, 20, [&] { return game.pixel(132, 132) == kGreen; }));
    EXPECT_GE(now_ms() - red, 100u);
    EXPECT_LE(now_ms() - red, 100u + 3 * kFrameMs);
    game.dump("anime_cell_last");
    EXPECT_EQ(anime_state_of(handle), int(kAnimeWaiting)) << "parked on its endless wait";
}

// One pass is a move of 100 pixels over 320 ms, a wait of the same length, a fade over 400 ms, a
// wait for that, then the jump back. Ops 0 and 3 only start a change; op 254 is what makes the
// program wait for it.
TEST(AnimePlayer, AMoveThenAFadeAndEveryPassOfTheLoopAddsItsMove) {
    GameData d;
    d.pictures["BOX"] = solid(32, 32, kWhite);
    AniWriter w;
    auto top = w.label();
    w.bind(top);
    w.op(0, {100, 0, 0, 320});
    w.op(254, {320});
    // 0xFF01 is 65281, and as a signed 16-bit number 65281 - 65536 = -255, enough to take a full
    // alpha down to 0.
    w.op(3, {0xFF01, 400});  // -255 in the low half
    w.op(254, {400});
    w.jump(top);
    d.pictures["SLIDE.ani"] = w.build();
    ScriptAssembler a;
    layer_with_anime(a, d, 0, "BOX", "SLIDE", 100, 50, 0);
    show_queued(a);
    idle(a);
    Game game(d, a);
    game.frames(2);
    const KivHandle box = game.sprite(0);
    ASSERT_NE(box, 0u);
    const uint32_t start = now_ms();
    // Half of the 320 ms should put the box near 100 + 50 = 150. The bounds of 130 and 170 allow
    // 20 pixels, or 64 ms, either way for the frame in which the start was taken.
    ASSERT_TRUE(frames_until(game, 40, [&] { return now_ms() - start >= 160; }));
    const float halfway = sprite_state(game, box).x;
    EXPECT_GT(halfway, 130.0f) << "moving linearly";
    EXPECT_LT(halfway, 170.0f);
    EXPECT_EQ(alpha_of(sprite_state(game, box)), 255u);
    // The exact comparison is deliberate: a finished move has to land on its target and not on a
    // rounded step close to it.
    ASSERT_TRUE(frames_until(game, 40, [&] { return sprite_state(game, box).x == 200.0f; }));
    EXPECT_EQ(alpha_of(sprite_state(game, box)), 255u) << "the fade waits for the move's wait";
    ASSERT_TRUE(frames_until(game, 60, [&] { return alpha_of(sprite_state(game, box)) < 255u; }));
    EXPECT_EQ(sprite_state(game, box).x, 200.0f) << "the finished move stays";
    ASSERT_TRUE(frames_until(game, 60, [&] { return alpha_of(sprite_state(game, box)) == 0u; }));
    // Leaving 200 shows that the jump was taken. The check for 300 then rules out a loop that
    // starts over from the base position, which would reach 200 again and no further.
    ASSERT_TRUE(frames_until(game, 80, [&] { return sprite_state(game, box).x > 200.0f; }));
    ASSERT_TRUE(frames_until(game, 60, [&] { return sprite_state(game, box).x == 300.0f; }))
        << "the second pass moves on from where the first ended";
    // The sprite stands at 300 while pos.x is still 100, so the animation's share is held apart
    // from the position the script set.
    EXPECT_EQ(game.layer(0)->image->pos.x, 100) << "the base position is the script's";
}

// Two programs differ only in op 19 and are released in the same way in mid-move. Whatever differs
// between the two sprites afterwards comes from that opcode.
TEST(AnimePlayer, AReleaseDropsTheAnimationUnlessTheProgramKeptIt) {
    GameData d;
    d.pictures["BOX"] = solid(32, 32, kWhite);
    for (bool keep : {false, true}) {
        AniWriter w;
        if (keep) w.op(19);
        // Ten seconds is far longer than the 20 frames run before the release, so the move, the
        // fade and the circle are all cut short.
        w.op(0, {100, 20, 0, 10000});
        w.op(3, {0xFF01, 10000});
        w.op(22, {0, 0, 50, 50, 256, 256, 0, 0, 10000});  // a returning circle leaves nothing
        w.op(1, {kForever});
        d.pictures[keep ? "KEEP.ani" : "DROP.ani"] = w.build();
    }
    ScriptAssembler a;
    layer_with_anime(a, d, 1, "BOX", "DROP", 100, 100, 0);
    layer_with_anime(a, d, 2, "BOX", "KEEP", 300, 100, 0);
    show_queued(a);
    gate(a, 5);
    // Both clears stand behind the gate, so the test can first see that layer 1 is moving.
    a.call(kSpAnimeClear, 0, {imm(1)});
    a.call(kSpAnimeClear, 0, {imm(2)});
    idle(a);
    Game game(d, a);
    game.frames(20);
    EXPECT_NE(sprite_state(game, game.sprite(1)).x, 100.0f) << "under way";
    game.open(5);
    game.frames(2);
    EXPECT_EQ(anime_players_in_use(), 0u);
    const KivTestSprite dropped = sprite_state(game, game.sprite(1)), kept = sprite_state(game, game.sprite(2));
    EXPECT_EQ(dropped.x, 100.0f);
    EXPECT_EQ(dropped.y, 100.0f);
    EXPECT_EQ(alpha_of(dropped), 255u);
    // The targets count in full, not the distance covered: 300 + 100 = 400, 100 + 20 = 120, and
    // alpha 255 - 255 = 0. The circle adds nothing to them.
    EXPECT_EQ(kept.x, 400.0f) << "a move cut short keeps its full deltas";
    EXPECT_EQ(kept.y, 120.0f);
    EXPECT_EQ(alpha_of(kept), 0u);
    EXPECT_EQ(game.layer(2)->image->pos_offset.x, 100) << "kept in the offset, not the base";
    // The delta has moved from anime_pos to pos_offset. If it stayed in both, the sprite would
    // stand at 500 and not at 400.
    EXPECT_EQ(game.layer(2)->image->anime_pos.x, 0);
}

TEST(AnimePlayer, ALayersAnimationIsSavedByNameAndStartsAgainAfterALoad) {
    GameData d;
    d.pictures["BOX"] = solid(32, 32, kWhite);
    AniWriter w;
    w.op(0, {100, 0, 0, 320});
    w.op(1, {kForever});
    d.pictures["SLIDE.ani"] = w.build();
    ScriptAssembler a;
    layer_with_anime(a, d, 0, "BOX", "SLIDE", 100, 50, 0);
    show_queued(a);
    a.call(kSavePoint, 0, {imm(0)});
    a.call(kSave, 0, {imm(1), imm(0)});
    gate(a, 5);
    a.call(kLoad, 0, {imm(1)});
    idle(a);
    Game game(d, a);
    // The first run has to reach its end before the load. Only then does a position under 150
    // afterwards prove a new start, not a move that simply continued.
    ASSERT_TRUE(
        frames_until(game, 40, [&] { return game.sprite(0) && sprite_state(game, game.sprite(0)).x == 200.0f; }));
    // After mark, logged looks only at newer lines, so the wait below cannot be met by something
    // logged earlier.
    game.mark();
    game.open(5);
    ASSERT_TRUE(frames_until(game, 10, [&] { return game.logged("load "); }));
    game.frames(1);
    ASSERT_NE(game.layer(0)->image, nullptr);
    EXPECT_NE(game.layer(0)->image->anime, 0u) << "started again from the saved name";
    // The move covers 100 pixels in 320 ms, so anything under 150 means that less than half of it
    // has run since the load.
    EXPECT_LT(sprite_state(game, game.sprite(0)).x, 150.0f) << "from the start of its move";
    ASSERT_TRUE(frames_until(game, 40, [&] { return sprite_state(game, game.sprite(0)).x == 200.0f; }));
    EXPECT_EQ(anime_players_in_use(), 1u) << "one player, on the loaded picture";
}

TEST(AnimePlayer, SubAnimationsRunBesideTheProgramAndADriftLetsItGoOn) {
    GameData d;
    d.pictures["BOX"] = solid(16, 16, kWhite);
    AniWriter w;
    auto side = w.label();
    w.sub(0, side);
    // Were this start accepted, the branch would run twice and y would end at 60 + 60 + 30 = 150.
    // The check for 90 below covers it.
    w.op(11, {8, side.number});  // no slot 8: nothing starts
    w.op(0, {100, 0, 0, 160});
    w.op(20, {0, 30, 1});  // a drift down, one pixel a frame
    // Nothing else here touches z, so z == 5 tells the test that the main program got past the
    // drift. At a pixel a frame that takes about 30 frames, well inside the limit of 80.
    w.op(7, {0, 0, 5});    // after the drift: the program went on
    w.op(1, {kForever});
    w.bind(side);
    // This move runs at the same time as the main program's and on the other axis, so the two
    // contributions can be told apart in the sums.
    w.op(0, {0, 60, 0, 160});
    w.op(254, {200});
    w.raw({5});  // ends the sub-animation
    d.pictures["TWO.ani"] = w.build();
    ScriptAssembler a;
    layer_with_anime(a, d, 0, "BOX", "TWO", 10, 10, 0);
    show_queued(a);
    idle(a);
    Game game(d, a);
    game.frames(2);
    ImageObject* image = game.layer(0)->image;
    ASSERT_TRUE(frames_until(game, 80, [&] { return image->anime_pos.z == 5; })) << "the drift never ended";
    EXPECT_EQ(image->anime_pos.x, 100);
    EXPECT_EQ(image->anime_pos.y, 90) << "60 from the sub-animation, 30 from the drift";
    const KivTestSprite s = sprite_state(game, game.sprite(0));
    EXPECT_EQ(s.x, 110.0f);
    EXPECT_EQ(s.y, 100.0f);
    // A sub-animation lives inside its program's player and takes no record of its own from the
    // table.
    EXPECT_EQ(anime_players_in_use(), 1u);
}

TEST(AnimePlayer, AButtonsAnimationMovesItsPictureAndShowsItsCellsAtTheirTimes) {
    GameData d;
    d.pictures["BTN"] = strip(40, 20, {kRed, kGreen});
    AniWriter w;
    w.op(0, {200, 0, 0, 320});
    w.op(254, {160});
    w.op(12, {1, 0});
    w.op(1, {kForever});
    d.pictures["BOUNCE.ani"] = w.build();
    ScriptAssembler a;
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    a.call(kBtnSet, 0, {imm(0), imm(0), d.file("BTN"), imm(0), imm(0), imm(0), imm(0)});
    a.call(kBtnSetPos, 0, {imm(0), imm(0), imm(200), imm(300)});
    a.call(kRunNoWait, 0);
    // The button is shown without an animation first, so its resting place and its first cell can
    // be read before the program starts.
    gate(a, 5);
    a.call(kBtnSetAnim, 0, {imm(0), imm(0), d.file("BOUNCE"), imm(0)});
    idle(a);
    Game game(d, a);
    game.frames(3);
    ImageObject* image = game.c->button_groups.group[0].entries[0].image;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(game.pixel(210, 310), kRed);
    game.open(5);
    game.frames(1);
    const uint32_t start = now_ms();
    // The button is moving while its cell changes, so the probe follows the sprite: 10 pixels in
    // from its current left edge, inside the 40-pixel cell.
    ASSERT_TRUE(frames_until(game, 40,
                             [&] { return game.pixel(int(sprite_state(game, image->sprite).x) + 10, 310) == kGreen; }));
    EXPECT_GE(now_ms() - start, 160u);
    EXPECT_LE(now_ms() - start, 160u + 3 * kFrameMs);
    ASSERT_TRUE(frames_until(game, 40, [&] { return image->anime_pos.x == 200; }));
    // anime_pos is read from the image, but the pixels come from the last drawn frame, so one more
    // frame is needed before looking at the screen.
    game.frames(1);
    EXPECT_EQ(game.pixel(410, 310), kGreen) << "moved by 200, on its second cell";
    EXPECT_NE(game.pixel(210, 310), kGreen);
    game.dump("anime_button");
    EXPECT_TRUE(game.logged("btn_set_anim 0, 0, BOUNCE, 0"));
}

TEST(AnimePlayer, DuringASceneSkipALoopMakesOnePassAFrameWithoutWaiting) {
    GameData d;
    d.pictures["BOX"] = solid(16, 16, kWhite);
    AniWriter w;
    auto top = w.label();
    w.bind(top);
    w.op(7, {10, 0, 0});
    // Without the skip this wait alone would outlast the five frames measured below, and x would
    // not change at all.
    w.op(254, {1000});
    w.op(20, {0, 50, 100});  // a slow drift: finished at once
    w.jump(top);
    d.pictures["LOOP.ani"] = w.build();
    ScriptAssembler a;
    gate(a, 5);
    layer_with_anime(a, d, 0, "BOX", "LOOP", 0, 0, 0);
    show_queued(a);
    mark(a, 6);
    // No idle loop: a scene skip passes frame waits; the machine stops at the code's end.
    Game game(d, a);
    game.frames(2);
    // The skip is on before the gate opens, so the load itself happens under it. That is what lets
    // the first pass run at once.
    game.c->scene_skip = 1;
    game.open(5);
    ASSERT_TRUE(frames_until(game, 10, [&] { return game.c->memory.user_memory[6] == 1; }));
    ImageObject* image = game.layer(0)->image;
    const int32_t before = image->anime_pos.x;
    EXPECT_GE(before, 10) << "the load ran its first pass at once";
    game.frames(5);
    game.c->scene_skip = 0;
    EXPECT_EQ(image->anime_pos.x - before, 50) << "five passes in five frames";
    // Each pass adds 10 to x and 50 to y, so y is five times x after any number of whole passes: x
    // = 60 goes with y = 300. A drift left unfinished would break the ratio.
    EXPECT_EQ(image->anime_pos.y, 5 * image->anime_pos.x) << "each drift ended with its target";
}

TEST(AnimePlayer, The129thAnimationIsNotStarted) {
    GameData d;
    AniWriter w;
    w.op(1, {kForever});
    d.pictures["IDLE.ani"] = w.build();
    ScriptAssembler a;
    idle(a);
    Game game(d, a);
    game.frames(1);
    std::vector<ImageObject*> images;
    // The images are allocated directly, without layers or pictures, so the number of players is
    // the only limit being tested. Indexes 0 to 127 fill the table and 128 is the one too many.
    for (uint32_t i = 0; i < 129; ++i) {
        images.push_back(image_alloc(kImageGroup, i));
        ASSERT_NE(images.back(), nullptr);
        anime_load("IDLE", images.back());
    }
    for (uint32_t i = 0; i < 128; ++i) EXPECT_NE(images[i]->anime, 0u) << i;
    // A full table leaves the handle at 0 and the image itself usable, which is why the same image
    // can be given an animation further down.
    EXPECT_EQ(images[128]->anime, 0u);
    EXPECT_EQ(anime_players_in_use(), 128u);
    game.frames(2);
    // Freeing an image also gives up its player, which makes room for exactly one more.
    image_free(images[5]);
    anime_load("IDLE", images[128]);
    EXPECT_NE(images[128]->anime, 0u) << "a freed record is taken again";
    for (ImageObject* image : images) image_free(image);
    EXPECT_EQ(anime_players_in_use(), 0u);
}

TEST(AnimePlayer, DamagedProgramsAreRefusedAndTheGameGoesOn) {
    GameData d;
    d.pictures["BOX"] = solid(16, 16, kWhite);
    // The name is registered with no data behind it, so the script can refer to the file but the
    // load finds nothing.
    d.names.push_back("MISSING");
    d.pictures["SHORT.ani"] = {1, 2, 3};
    // This one is long enough to pass the length check that stops SHORT, and is refused for its
    // entry instead.
    d.pictures["ENTRY.ani"] = {0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    {
        AniWriter w;
        // The move is already started when the bad jump is met, so the refusal has to drop it as
        // well.
        w.op(0, {50, 0, 0, 10000});
        w.op(10, {1000});  // a label far before the file's start
        d.pictures["FARJUMP.ani"] = w.build();
    }
    {
        AniWriter w;
        // A valid step comes first. If its effect outlived the refusal, x would be 10 and not the
        // 0 expected below.
        w.op(7, {10, 0, 0});
        w.raw({0, 1, 0});  // a move whose operands run into the trailer and past it
        d.pictures["CUT.ani"] = w.build();
    }
    {
        AniWriter w;
        w.op(7, {10, 0, 0});
        // The same byte ends a sub-animation in the test above; in a main program it is refused.
        w.raw({5});
        d.pictures["UNKNOWN.ani"] = w.build();
    }
    {
        AniWriter w;
        auto top = w.label();
        w.bind(top);
        // Without a wait in the loop the program would never give the frame back. The opcode limit
        // is what stops it, and x must still read 0 afterwards.
        w.op(7, {1, 0, 0});
        w.jump(top);
        d.pictures["SPIN.ani"] = w.build();
    }
    const char* names[] = {"MISSING", "SHORT", "ENTRY", "FARJUMP", "CUT", "UNKNOWN", "SPIN"};
    ScriptAssembler a;
    // Each layer has its own x, so a leftover step shows up in the sprite: CUT is on layer 4 at 80
    // and would stand at 90.
    for (uint32_t i = 0; i < 7; ++i) layer_with_anime(a, d, i, "BOX", names[i], int32_t(20 * i), 0, 0);
    show_queued(a);
    // The mark comes after all seven loads, so it is set only if none of them stopped the script.
    mark(a, 7);
    idle(a);
    Game game(d, a);
    game.frames(4);
    EXPECT_EQ(game.c->memory.user_memory[7], 1u) << "the script went on";
    EXPECT_EQ(anime_players_in_use(), 0u);
    for (uint32_t i = 0; i < 7; ++i) {
        ImageObject* image = game.layer(i)->image;
        ASSERT_NE(image, nullptr) << names[i];
        EXPECT_EQ(image->anime, 0u) << names[i];
        EXPECT_EQ(image->anime_pos.x, 0) << names[i];
        EXPECT_EQ(sprite_state(game, image->sprite).x, float(20 * i)) << names[i] << ": unanimated";
    }
    EXPECT_TRUE(game.logged("[MISSING.ani] の読み込みに失敗"));
    EXPECT_TRUE(game.logged("[SHORT.ani] の読み込みに失敗 : shorter than its trailer"));
    EXPECT_TRUE(game.logged("[ENTRY.ani] の読み込みに失敗 : entry past the end"));
    EXPECT_TRUE(game.logged("anime error : 10000 opcodes without a wait"));
}

}  // namespace
