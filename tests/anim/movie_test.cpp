// Movies in the real frame loop: a movie sprite on a layer stepping its
// frames, its wait switching the looping off (and ending when the layer is
// cleared), a stopped one played again by a load, the movie-sprite commands
// on layers that hold none, and a full-screen movie holding the script until
// a click skips it.
#include <gtest/gtest.h>

#include <set>

#include "anim_env.h"
#include "movie_writer.h"

using namespace animtest;
using kestrav::fixtures::counting_movie;
using kestrav::fixtures::movie_encode;

namespace {

// The frame a counting movie shows at a pixel (frame i is i * 0x010203).
int frame_at(const Game& game, int x, int y) {
    // Frame i has the low byte 3 * i, so 33 is frame 11. That holds up to frame 85, where the byte
    // reaches 255, and the longest movie here has 60. An opaque pixel with a low byte of 0 reads
    // as frame 0.
    const uint32_t p = game.pixel(x, y);
    if ((p >> 24) != 0xFF || (p & 0xFF) % 3 != 0) return -1;
    return int((p & 0xFF) / 3);
}

KivTestMovie movie_state(KivHandle sprite) {
    KivTestMovie m{};
    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value.
    // After a failed query the caller gets the zeroed struct.
    EXPECT_TRUE(api()->gfx_query(KIV_Q_MOVIE, sprite, &m, sizeof(m))) << "not a movie sprite: " << sprite;
    return m;
}

// The movie first plays from frame 0, then repeats 4 to 11 without end. The wait turns the
// repeating off, so the script goes on once the current pass has reached frame 11.
TEST(MovieSprite, ALayersMovieStepsItsFramesAndItsWaitLetsTheLoopRunOut) {
    GameData d;
    d.pictures["CLIP.mpg"] = movie_encode(counting_movie(64, 64, 12, 30));  // 400 ms
    ScriptAssembler a;
    a.call(kMspSet, 0,
           {d.file("CLIP"), imm(2), imm(100), imm(100), imm(0), imm(-1), imm(4), imm(11)});  // endless over 4..11
    show_queued(a);
    gate(a, 5);
    a.call(kMspWait, 0, {imm(2)});
    mark(a, 3);
    a.call(kMspStop, 0, {imm(2)});
    idle(a);
    Game game(d, a);
    game.frames(2);
    const KivHandle clip = game.sprite(2);
    ASSERT_NE(clip, 0u);
    EXPECT_TRUE(game.layer(2)->flags & kLayerMovie);
    // The script's loop count of -1 is stored unsigned, so endless reads back as 0xFFFFFFFF.
    EXPECT_EQ(game.layer(2)->movie_loop, 0xFFFFFFFFu);
    EXPECT_TRUE(game.logged("msp_set loop[-1], sp[4], ep[11]"));
    std::vector<int> seen;
    for (int i = 0; i < 40; ++i) {
        game.frames(1);
        const int f = frame_at(game, 132, 132);
        // Only changes are recorded, so a frame that stays up for two game frames is one entry and
        // neighbouring entries are steps of the movie.
        if (seen.empty() || seen.back() != f) seen.push_back(f);
    }
    game.dump("msp_frame");
    ASSERT_GE(seen.size(), 8u) << "a new frame every other game frame";
    // The loop starts at 4, so a first frame below that shows that the opening part is played and
    // not skipped over.
    EXPECT_LT(seen[0], 4) << "from the start of the movie";
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).count(-1), 0u) << "always a movie frame";
    bool looped = false;
    // The jump back must be exactly from 11 to 4. A loop over the whole movie would go from 11 to
    // 0 and fail here.
    for (size_t i = 1; i < seen.size(); ++i) looped |= seen[i] == 4 && seen[i - 1] == 11;
    EXPECT_TRUE(looped) << "back to the loop start after frame 11";
    EXPECT_EQ(movie_state(clip).state & KIV_MSPRITE_NOT_PLAYING, 0u);

    game.open(5);
    game.frames(2);
    EXPECT_EQ(game.c->memory.user_memory[3], 0u) << "the current pass plays out";
    EXPECT_TRUE(game.logged("msp_wait 2"));
    // A pass of eight movie frames takes about 16 game frames, so 30 are enough for whatever is
    // left of it.
    ASSERT_TRUE(frames_until(game, 30, [&] { return game.c->memory.user_memory[3] == 1; }));
    EXPECT_EQ(frame_at(game, 132, 132), 11) << "keeps its last frame";
    EXPECT_NE(movie_state(clip).state & KIV_MSPRITE_NOT_PLAYING, 0u);
    EXPECT_TRUE(game.layer(2)->flags & kLayerMovie) << "msp_stop leaves the flag for a load";
}

// The layer's movie flag outlives the stop, and it is what the load goes by. The sprite therefore
// comes back playing although it was saved standing still.
TEST(MovieSprite, AStoppedMovieSpriteSavedWithItsLayerPlaysAgainAfterALoad) {
    GameData d;
    d.pictures["CLIP.mpg"] = movie_encode(counting_movie(64, 64, 12, 30));
    ScriptAssembler a;
    a.call(kMspSet, 0, {d.file("CLIP"), imm(2), imm(100), imm(100), imm(0), imm(-1), imm(0), imm(11)});
    show_queued(a);
    // The stop comes before the save point, so the saved state is that of a stopped movie.
    a.call(kMspStop, 0, {imm(2)});
    a.call(kSavePoint, 0, {imm(0)});
    a.call(kSave, 0, {imm(1), imm(0)});
    gate(a, 5);
    a.call(kLoad, 0, {imm(1)});
    idle(a);
    Game game(d, a);
    game.frames(4);
    ASSERT_NE(game.sprite(2), 0u);
    EXPECT_NE(movie_state(game.sprite(2)).state & KIV_MSPRITE_NOT_PLAYING, 0u) << "stopped before the save";
    // Six game frames would bring about three new movie frames if it were still playing, so an
    // unchanged number shows that it stands still.
    const int still = frame_at(game, 132, 132);
    game.frames(6);
    EXPECT_EQ(frame_at(game, 132, 132), still);

    game.mark();
    game.open(5);
    ASSERT_TRUE(frames_until(game, 10, [&] { return game.logged("load "); }));
    game.frames(2);
    // The sprite is looked up again after the load, because the handle from before belongs to the
    // picture that was replaced.
    const KivHandle loaded = game.sprite(2);
    ASSERT_NE(loaded, 0u);
    EXPECT_TRUE(game.layer(2)->flags & kLayerMovie);
    EXPECT_EQ(movie_state(loaded).state & KIV_MSPRITE_NOT_PLAYING, 0u) << "the load plays it again";
    std::set<int> seen;
    for (int i = 0; i < 12; ++i) {
        game.frames(1);
        seen.insert(frame_at(game, 132, 132));
    }
    // Twelve game frames cover about six movie frames. Asking for four leaves room for where in a
    // frame the counting begins.
    EXPECT_GE(seen.size(), 4u) << "its frames step again";
    EXPECT_EQ(seen.count(-1), 0u);
}

TEST(MovieSprite, AClickEndsTheWaitAndCommandsOnOtherLayersChangeNothing) {
    GameData d;
    d.pictures["CLIP.mpg"] = movie_encode(counting_movie(64, 64, 12, 30));
    d.pictures["STILL"] = solid(64, 64, kRed);
    ScriptAssembler a;
    a.call(kMspSet, 0, {d.file("CLIP"), imm(2), imm(100), imm(100), imm(0), imm(-1), imm(0), imm(11)});
    a.call(kSpSetEx, 0, {d.file("STILL"), imm(3), imm(300), imm(100), imm(0)});
    show_queued(a);
    // The movie loops without end, and the few frames run before the click are too short for its
    // pass to finish. The click is what ends this wait.
    a.call(kMspWait, 0, {imm(2)});
    mark(a, 3);
    idle(a);
    Game game(d, a);
    game.frames(4);
    EXPECT_EQ(game.c->memory.user_memory[3], 0u);
    frame_with(game, kClick);
    game.frames(1);
    EXPECT_EQ(game.c->memory.user_memory[3], 1u) << "a click ends the wait at once";

    game.mark();
    // Layer 3 holds a still picture, so the play is refused with a message and must not turn the
    // layer into a movie layer.
    call(game, kMspPlay, {3, 1});
    EXPECT_TRUE(game.logged("msp_play : 初期化していないレイヤーを指定しました。"));
    EXPECT_FALSE(game.layer(3)->flags & kLayerMovie);
    call(game, kMspWait, {3});
    EXPECT_TRUE(game.logged("not msp 3"));
    EXPECT_EQ(game.c->machine.yield, 1u) << "yields once";
    // The log is marked again because the checks above did leave msp_ lines, and the loop below
    // must add none.
    game.mark();
    // Each command is tried on a layer past the range and on layer 7, which has no picture. Both
    // have to be turned away before anything is logged.
    for (uint32_t id : {kMspWait, kMspLock, kMspUnlock, kMspStop}) {
        call(game, id, {200});
        call(game, id, {7});
    }
    call(game, kMspPlay, {128, 0});
    EXPECT_FALSE(game.logged("msp_")) << "no trace for a layer past 127 or without a picture";

    call(game, kMspLock, {2});
    EXPECT_NE(movie_state(game.sprite(2)).state & KIV_MSPRITE_LOCKED, 0u);
    call(game, kMspUnlock, {2});
    EXPECT_EQ(movie_state(game.sprite(2)).state & KIV_MSPRITE_LOCKED, 0u);
    EXPECT_EQ(call(game, kMspCls, {2}), 1u);
    // The clear takes effect with the next frame, so the image is looked at only after one has
    // run.
    game.frames(1);
    EXPECT_EQ(game.layer(2)->image, nullptr);
    EXPECT_TRUE(game.logged("msp_cls"));
    // Setting a movie on a layer that does not exist returns 0, while the clear above returned 1.
    EXPECT_EQ(call(game, kMspSet, {d.file("CLIP").word, 300, 0, 0, 0, 0, 0, 0}), 0u) << "no layer 300";
}

// The layer is cleared from outside while the script is still in its wait. The wait has to look at
// its layer anew in each frame, or it would hold the script for a movie that is gone.
TEST(MovieSprite, AWaitEndsWhenItsLayerIsClearedUnderIt) {
    GameData d;
    d.pictures["CLIP.mpg"] = movie_encode(counting_movie(64, 64, 12, 30));
    ScriptAssembler a;
    a.call(kMspSet, 0, {d.file("CLIP"), imm(2), imm(100), imm(100), imm(0), imm(-1), imm(0), imm(11)});
    show_queued(a);
    a.call(kMspWait, 0, {imm(2)});
    mark(a, 3);
    idle(a);
    Game game(d, a);
    game.frames(4);
    ASSERT_EQ(game.c->memory.user_memory[3], 0u) << "waiting on the movie";
    call(game, kSpCls, {2});
    game.frames(3);
    EXPECT_EQ(game.layer(2)->image, nullptr);
    EXPECT_EQ(game.c->memory.user_memory[3], 1u) << "no movie left to wait for";
}

TEST(Movie, AFullScreenMovieHoldsTheScriptUntilAClickSkipsIt) {
    GameData d;
    d.pictures["OPENING.mpg"] = movie_encode(counting_movie(320, 180, 60, 30));  // 2 s
    ScriptAssembler a;
    a.call(kMoviePlay, 0, {d.file("OPENING"), imm(1)});
    mark(a, 1);
    idle(a);
    Game game(d, a);
    game.frames(2);
    EXPECT_TRUE(game.logged("movie_play  OPENING.mpg")) << "after no OPENING.wmv";
    // These frames cover only a fraction of the two seconds, so the script is held by a movie that
    // is really running, and its later release comes from the click and not from the end.
    for (int i = 0; i < 20; ++i) {
        game.frames(1);
        ASSERT_EQ(game.c->memory.user_memory[1], 0u) << "frame " << i << ": the script waits for the movie";
    }
    KivTestVideo v{};
    ASSERT_TRUE(api()->gfx_query(KIV_Q_VIDEO, 0, &v, sizeof(v)));
    EXPECT_TRUE(v.skippable);
    // The movie is 320 by 180, so a pixel at (640, 360) can belong to it only if it is stretched
    // over the screen.
    EXPECT_NE(frame_at(game, 640, 360), -1) << "the movie covers the screen";
    game.dump("movie_playing");
    frame_with(game, kClick);
    ASSERT_TRUE(frames_until(game, 3, [&] { return game.c->memory.user_memory[1] == 1; }));
    EXPECT_FALSE(IsMovie());
}

TEST(Movie, ANameIsTriedAsWmvThenMpgAndAMissingOneLetsTheScriptGoOn) {
    GameData d;
    // Both files hold the same frames, so the trace in the log is the only thing that tells which
    // of them was opened.
    d.pictures["BOTH.wmv"] = movie_encode(counting_movie(32, 32, 2, 30));
    d.pictures["BOTH.mpg"] = movie_encode(counting_movie(32, 32, 2, 30));
    // The name is known to the script but has no file under either extension, so both attempts
    // fail.
    d.names.push_back("NONE");
    ScriptAssembler a;
    // The missing movie is played first. If its failure held the script, neither mark 1 nor the
    // movie after it would be reached.
    a.call(kMoviePlay, 0, {d.file("NONE"), imm(0)});
    mark(a, 1);
    a.call(kMoviePlay, 0, {d.file("BOTH"), imm(0)});
    mark(a, 2);
    gate(a, 5);
    a.call(kMoviePlay, 0, {d.file("BOTH"), imm(0)});  // in a scene skip: nothing, no yield
    mark(a, 3);
    // No idle loop: a scene skip passes frame waits; the machine stops at the code's end.
    Game game(d, a);
    game.frames(4);
    EXPECT_TRUE(game.logged("error movie_play [NONE]"));
    EXPECT_EQ(game.c->memory.user_memory[1], 1u);
    EXPECT_TRUE(game.logged("movie_play  BOTH.wmv"));
    EXPECT_FALSE(game.logged("movie_play  BOTH.mpg"));
    // Two frames at 30 a second last about 67 ms, so this movie ends by itself, without a click.
    ASSERT_TRUE(frames_until(game, 20, [&] { return game.c->memory.user_memory[2] == 1; }));
    game.mark();
    game.c->scene_skip = 1;
    game.open(5);
    // A single frame is enough for mark 3, which shows that the skipped play did not give up the
    // frame.
    game.frames(1);
    game.c->scene_skip = 0;
    EXPECT_EQ(game.c->memory.user_memory[3], 1u);
    EXPECT_FALSE(game.logged("movie_play"));
    EXPECT_FALSE(IsMovie());
}

}  // namespace
