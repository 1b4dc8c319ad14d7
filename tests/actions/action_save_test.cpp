// Actions in a save: a loaded game starts its running actions again from
// their first sections, a synchronous one holds the loaded game where it
// resumes, and a damaged block refuses the whole load before anything
// changes.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "action_env.h"
#include "save/save.h"
#include "stage/actions.h"

using namespace acttest;

namespace {

constexpr int kX = 100, kY = 300, kRow = kY + 50;

TEST(ActionSave, ALoadStartsARunningActionAgainFromItsFirstSection) {
    GameData d = squares();
    ScriptAssembler a;
    put(a, d, "SQ", 1, kX, kY);
    a.call(kAddMove, 0, {imm(0), imm(1), imm(200), imm(0), imm(0), imm(800)});
    a.call(kAddWait, 0, {imm(1), imm(200)});
    a.call(kAddMove, 0, {imm(1), imm(1), imm(0), imm(100), imm(0), imm(400)});
    a.call(kCmdRun, 0, {imm(0), imm(1600)});
    // The gates hold the script until the test opens them, so the save falls while the slot is
    // still running, shortly after 400 ms, and the clear and the load each come when their own
    // gate opens.
    gate(a, 9);
    a.call(kSavePoint, 0, {imm(0)});
    a.call(kSave, 0, {imm(1), imm(0)});
    gate(a, 10);
    a.call(kCmdClear, 0, {imm(0)});
    gate(a, 11);
    a.call(kLoad, 0, {imm(1)});
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    clock.to(400);
    EXPECT_EQ(left_edge(game, kRow + 40), kX + 100);
    game.open(9);
    game.frames(3);
    game.open(10);
    game.frames(2);
    EXPECT_EQ(game.c->actions.slot[0].running, 0u);
    EXPECT_EQ(layer_image(game, 1)->pos.x, kX + 200) << "cleared: the final values";
    EXPECT_EQ(layer_image(game, 1)->pos.y, kY + 100);

    game.mark();
    game.open(11);
    ASSERT_TRUE(frames_until(game, 10, [&] { return game.logged("load "); }));
    const ActionSlot& s = game.c->actions.slot[0];
    ASSERT_EQ(s.running, 1u) << "running again";
    EXPECT_EQ(s.mode, 1u);
    EXPECT_EQ(s.duration, 1600u);
    EXPECT_EQ(s.line[1].count, 2);
    // A second clock is needed, since the load gives the slot a new start and the first clock
    // still counts from the old one.
    SlotClock loaded(game, 0);
    EXPECT_EQ(loaded.at(), 0u) << "started at the load";
    EXPECT_EQ(layer_image(game, 1)->pos.x, kX) << "the base values as saved";
    EXPECT_EQ(left_edge(game, kRow), kX) << "from its first sections";
    loaded.to(400);
    EXPECT_EQ(left_edge(game, kRow), kX + 100);
    EXPECT_EQ(top_edge(game, kX + 150), kY + 48) << "the wait ended at 208: truncate(100.5 x 192 / 400)";
    game.dump("actions_loaded");
    loaded.to(800);
    EXPECT_EQ(left_edge(game, kRow + 100), kX + 200);
    EXPECT_EQ(s.running, 1u) << "it runs on for its duration";
    loaded.to(1600);
    EXPECT_EQ(s.running, 0u);
    EXPECT_EQ(layer_image(game, 1)->pos.x, kX + 200);
    EXPECT_EQ(layer_image(game, 1)->pos.y, kY + 100) << "each section applied once";
}

TEST(ActionSave, ASynchronousActionHoldsTheLoadedGameWhereItResumes) {
    GameData d = squares();
    ScriptAssembler a;
    put(a, d, "SQ", 1, kX, kY);
    a.call(kAddMove, 0, {imm(0), imm(1), imm(200), imm(0), imm(0), imm(480)});
    a.call(kCmdSyncRun, 0, {imm(0), imm(480)});
    // This is the address just behind the synchronous run, where the script goes on once the slot
    // has finished. The snapshot takes it as its resume point, so word 5 shows when the hold is
    // released.
    const uint32_t resume = a.here();
    mark(a, 5);
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    clock.to(160);
    SaveController& sc = game.c->save_controller;
    sc.resume_pc = resume;
    // The snapshot is taken straight from the serializer: the cursor goes back to 0 first and
    // afterwards gives the length written. The bytes are then copied out of the controller's
    // buffer.
    sc.cursor = 0;
    save_state_serialize(game.c);
    const std::vector<uint8_t> snapshot(sc.save_buffer, sc.save_buffer + sc.cursor);
    ASSERT_TRUE(frames_until(game, 40, [&] { return user_word(game, 5) == 1; }));
    EXPECT_EQ(game.c->machine.script_point_depth, 0u);

    ASSERT_TRUE(save_state_deserialize(game.c, snapshot.data(), uint32_t(snapshot.size())));
    save_after_load(game.c);
    EXPECT_EQ(user_word(game, 5), 0u);
    EXPECT_EQ(game.c->machine.script_point_depth, 1u) << "the point the slot's finish gives back";
    // The slot needs 480 ms, 30 frames of 16 ms, counted afresh from the load. After 28 frames
    // (448 ms) the script must still be held, and the 5 frames allowed next take in the end.
    for (int j = 0; j < 28; ++j) {
        game.frames(1);
        ASSERT_EQ(user_word(game, 5), 0u) << "frame " << j << ": held while the slot runs again";
    }
    EXPECT_TRUE(frames_until(game, 5, [&] { return user_word(game, 5) == 1; }));
    EXPECT_EQ(layer_image(game, 1)->pos.x, kX + 200);
    EXPECT_EQ(game.c->machine.script_point_depth, 0u);
    EXPECT_FALSE(game.logged("script point pop stack none"));
}

// The saved slot image of slot 0 in a snapshot: its first seven words.
size_t slot_image_at(const std::vector<uint8_t>& bytes, const ActionSlot& s) {
    // The search goes word by word for seven words equal to those of the live slot, so it has to
    // run before the slot changes again. A result of 0 means not found, which the caller must
    // check.
    for (size_t i = 0; i + 28 <= bytes.size(); i += 4)
        if (memcmp(bytes.data() + i, &s, 28) == 0) return i;
    return 0;
}

TEST(ActionSave, ADamagedBlockRefusesTheLoadAndChangesNothing) {
    GameData d = squares();
    ScriptAssembler a;
    put(a, d, "SQ", 1, kX, kY);
    a.call(kAddMove, 0, {imm(0), imm(1), imm(200), imm(0), imm(0), imm(800)});
    a.call(kCmdRun, 0, {imm(0), imm(2000)});
    const uint32_t resume = a.here();
    idle(a);
    Game game(d, a);
    SlotClock clock(game, 0);
    clock.to(160);
    SaveController& sc = game.c->save_controller;
    sc.resume_pc = resume;
    sc.cursor = 0;
    save_state_serialize(game.c);
    const std::vector<uint8_t> good(sc.save_buffer, sc.save_buffer + sc.cursor);
    const size_t at = slot_image_at(good, game.c->actions.slot[0]);
    ASSERT_NE(at, 0u);
    const size_t sections = at + 412 + 8;  // line 0's first section
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        const char* reason;
    } cases[] = {
        {"a running flag unlike the slot's", at - 4, 2, "actions: two running flags of a slot differ"},
        {"mode 4", at + 24, 4, "actions: slot mode outside 1..3"},
        {"33 sections", at + 412, 33, "actions: section count outside 0..32"},
        {"kind 20", sections + 4 * 16, 20, "actions: element kind outside 0..19"},
        {"a target past the pool", sections, 5000, "actions: target outside the image pool"},
        {"a section of 0 ms", sections + 4 * 17, 0, "actions: a section of 0 ms"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from the undamaged bytes and changes one word, so the refusal and its
        // logged reason come from that word alone.
        std::vector<uint8_t> bad = good;
        memcpy(bad.data() + k.at, &k.value, 4);
        game.mark();
        EXPECT_FALSE(save_state_deserialize(game.c, bad.data(), uint32_t(bad.size())));
        EXPECT_TRUE(game.logged(k.reason));
        EXPECT_EQ(game.c->actions.slot[0].running, 1u) << "the game goes on as it was";
        EXPECT_EQ(game.c->actions.slot[0].start, clock.start());
        EXPECT_EQ(game.c->actions.slot[0].line[0].section[0].word[1], 200u);
        EXPECT_EQ(game.c->actions.slot[0].line[0].count, 1);
    }
    clock.to(400);
    EXPECT_EQ(left_edge(game, kRow), kX + 100) << "and its action with it";
    EXPECT_TRUE(save_state_deserialize(game.c, good.data(), uint32_t(good.size()))) << "the undamaged one loads";
}

}  // namespace
