// Layers on the game task: where pictures land, what graphic.dat changes,
// faces, priorities, shakes, refusals of numbers outside the layers, and
// loads on the engine's work process while the frame loop goes on.
#include <gtest/gtest.h>

#include <string>

#include "stage_env.h"

using namespace fixtures;
using namespace stagetest;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

// The picture is 400 x 600 on a 1280 x 720 screen, so x is 64 x stand - 200: stand 0 gives -200
// and stand 21 gives 1144 by that rule, but the table expects the first and last codes to put the
// picture wholly off screen.
TEST(Layers, StandPositionsAndRowsPlaceThePicture) {
    struct Case {
        int32_t stand, row;
        float x, y;
    } cases[] = {
        {10, 2, 440, 120},  // centre at 64 x 10, bottom on the bottom edge
        {0, 1, -200, 420},  // middle row: 720 - 600 / 2
        {-1, 0, -400, 0},   // just off the left edge
        {21, 0, 1280, 0},   // just off the right edge
        {20, 7, 1080, 0},   // a row code that names no row is the top row
    };
    GameData d;
    d.pictures["L_TALL"] = solid(400, 600, kRed);
    ScriptAssembler a;
    uint32_t no = 0;
    // The counter gives each case its own layer, 0 to 4, and the checking loop below counts the
    // same way to find them again.
    for (const Case& k : cases) a.call(kSpSet, 0, {d.file("L_TALL"), imm(int32_t(no++)), imm(k.stand), imm(k.row)});
    a.call(kSpSetPos, 0, {imm(0), imm(5)});  // x from stand 5, y on the bottom edge
    idle(a);
    Game game(d, a);
    game.frames(3);
    no = 0;
    for (const Case& k : cases) {
        KivTestSprite s;
        ASSERT_TRUE(game.query(game.sprite(no), &s)) << "layer " << no;
        // Layer 0 was moved after its sp_set, so the table's x of 440 no longer holds for it:
        // stand 5 gives 320 - 200 = 120.
        if (no == 0) {
            EXPECT_EQ(s.x, 64.0f * 5 - 200);
            EXPECT_EQ(s.y, 120.0f);
        } else {
            EXPECT_EQ(s.x, k.x) << "stand " << k.stand << ", row " << k.row;
            EXPECT_EQ(s.y, k.y) << "stand " << k.stand << ", row " << k.row;
        }
        ++no;
    }
}

TEST(Layers, NumbersOutsideTheLayersAndFaceSlotsAreRefused) {
    struct Case {
        uint32_t command;
        std::initializer_list<Operand> args;
        // The number expected in the log is the one that was refused, which may be the layer or
        // the face slot depending on which operand is out of range.
        int32_t logged;
    };
    GameData d;
    d.pictures["L_RANGE"] = solid(8, 8, kRed);
    const Case cases[] = {
        {kSpSet, {d.file("L_RANGE"), imm(128), imm(10), imm(0)}, 128},
        {kSpSetEx, {d.file("L_RANGE"), imm(-1), imm(0), imm(0), imm(0)}, -1},
        {kSpCls, {imm(-2)}, -2},
        {kSpClsEx, {imm(128), imm(1)}, 128},
        {kSpLoad, {d.file("L_RANGE"), imm(300), imm(1)}, 300},
        {kIsSp, {imm(128)}, 128},
        {kSpSetTransition, {d.file("L_RANGE"), imm(200), imm(0), imm(0)}, 200},
        {kFaceInit, {imm(8), imm(3), imm(0), imm(0), imm(0)}, 8},
        {kFaceInit, {imm(0), imm(128), imm(0), imm(0), imm(0)}, 128},
        {kFaceSet, {d.file("L_RANGE"), imm(-1), imm(0), imm(0)}, -1},
        {kFaceSet, {d.file("L_RANGE"), imm(7), imm(0), imm(0)}, -1},  // slot 7 names no layer
        {kFaceCls, {imm(9)}, 9},
    };
    ScriptAssembler a;
    uint16_t r = 10;
    for (const Case& k : cases) {
        // Each result register is preloaded with 77, so the 0 checked later must have been written
        // by the refused command and cannot be a register's starting value.
        a.mov(reg(r), imm(77));
        a.call(k.command, r++, k.args);
    }
    idle(a);
    Game game(d, a);
    game.frames(3);
    r = 10;
    for (const Case& k : cases) {
        EXPECT_EQ(game.c->memory.registers[r++], 0u) << "command 0x" << std::hex << k.command;
        std::string line = "graph error : 範囲外の値を指定しています。no = " + std::to_string(k.logged);
        EXPECT_TRUE(game.logged(line.c_str())) << line;
    }
    EXPECT_EQ(game.live_sprites(), 0u);
    // A face_init refused for its layer number must leave the slot alone too: slot 0 was named
    // with layer 128 and still has to read -1.
    for (const FaceSlot& f : game.c->layers.face) EXPECT_EQ(f.layer, -1) << "no face slot changed";
}

TEST(Layers, GraphicDatReplacesTheFileAndPlacesThePicture) {
    GameData d;
    d.pictures["G_CHARA"] = solid(100, 100, kRed, 100, 50);
    d.pictures["G_CHARA_HD"] = solid(100, 100, kGreen, 100, 50);
    d.pictures["\x83\x65\x83\x58"] = solid(50, 50, kBlue);  // a Shift-JIS lead byte first
    // The first record swaps the file and sets position, scale, colour and render mode. The second
    // sets only the position and keeps the same file, which shows that the lookup handles names
    // with multi-byte characters.
    d.graphic = {
        {"G_CHARA", kGraphicFlagPosition | kGraphicFlagScale | kGraphicFlagColor | kGraphicFlagRenderMode, "G_CHARA_HD",
         "", 2, 1, 10, 20, 50, 0x80FFFFFFu},
        {"\x83\x65\x83\x58", kGraphicFlagPosition, "\x83\x65\x83\x58", "", 0, 0, 7, 9},
    };
    ScriptAssembler a;
    // A coordinate of 65535 selects the picture's own position, here (100, 50), and the record's
    // (10, 20) is added to give (110, 70). Layer 4 passes explicit coordinates, and the record is
    // added to those as well: 300 + 7 and 400 + 9.
    a.call(kSpSetEx, 1, {d.file("G_CHARA"), imm(3), imm(65535), imm(65535), imm(0)});
    a.call(kSpSetEx, 2, {d.file("\x83\x65\x83\x58"), imm(4), imm(300), imm(400), imm(0)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    idle(a);
    Game game(d, a);
    game.frames(4);
    EXPECT_EQ(game.c->memory.registers[1], 1u);
    KivTestSprite s;
    ASSERT_TRUE(game.query(game.sprite(3), &s));
    EXPECT_EQ(s.x, 110.0f) << "its own position, plus the record's";
    EXPECT_EQ(s.y, 70.0f);
    EXPECT_EQ(s.scale, 0.5f);
    EXPECT_EQ(s.color, 0x80FFFFFFu);
    EXPECT_EQ(s.render_mode, 2u) << "additive: the record's mode + 1";
    // The base is 4999 minus the layer number, and each step of the record's shift adds 134: 4999
    // - 3 + 268 = 5264.
    EXPECT_EQ(s.priority, 4999u - 3 + 2 * 134);
    EXPECT_TRUE(s.visible);
    game.dump("layers_graphic");
    // The record's file was loaded: the picture is green.
    EXPECT_EQ(game.pixel(110 + 50, 70 + 50) & 0x00FFFFFF, 0x00008000u) << std::hex << game.pixel(160, 120);
    ASSERT_TRUE(game.query(game.sprite(4), &s));
    EXPECT_EQ(s.x, 307.0f);
    EXPECT_EQ(s.y, 409.0f);
    EXPECT_EQ(game.c->layers.layer[3].image->graphic.priority_shift, 2);
}

TEST(Layers, ADamagedGraphicDatIsRefusedAndFindsNothing) {
    GameData d;
    d.pictures["G_PLAIN"] = solid(10, 10, kRed, 30, 40);
    std::vector<uint8_t> table = graphic_dat({{"G_PLAIN", kGraphicFlagPosition, "G_PLAIN", "", 0, 0, 500, 500}});
    // Cutting one record refuses the table as a whole. Had the record been applied, the picture
    // would be at (530, 540) instead of its own (30, 40).
    table.resize(table.size() - 5);  // the last record cut
    d.graphic_raw = table;
    ScriptAssembler a;
    a.call(kSpSetEx, 1, {d.file("G_PLAIN"), imm(2), imm(65535), imm(65535), imm(0)});
    idle(a);
    Game game(d, a);
    game.frames(3);
    EXPECT_TRUE(game.logged("graphic.dat error : a bucket runs past the end"));
    KivTestSprite s;
    ASSERT_TRUE(game.query(game.sprite(2), &s));
    EXPECT_EQ(s.x, 30.0f);
    EXPECT_EQ(s.y, 40.0f);
}

TEST(Layers, FacesSitOnTheirSlotsPointAndGoAtOnce) {
    GameData d;
    d.pictures["L_FACE"] = solid(200, 300, kBlue);
    ScriptAssembler a;
    a.call(kFaceInit, 1, {imm(2), imm(10), imm(640), imm(720), imm(1)});
    a.call(kFaceSet, 2, {d.file("L_FACE"), imm(2), imm(5), imm(0)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    // The gate holds the script until the test opens it, so the face can be examined before
    // face_cls removes it.
    gate(a, 1);
    a.call(kFaceCls, 3, {imm(2)});
    idle(a);
    Game game(d, a);
    game.frames(1);
    // Set from the test once the first frame has run, since this script does not open a text
    // window itself.
    game.c->text_window.visible = 1;  // faces show with the text window
    game.frames(3);
    EXPECT_EQ(game.c->memory.registers[2], 1u);
    KivTestSprite s;
    ASSERT_TRUE(game.query(game.sprite(10), &s));
    EXPECT_TRUE(s.visible);
    // Half the width of 200 comes off the slot's x and face_set's own offset of 5 is added: 640 -
    // 100 + 5 = 545. The full height comes off y: 720 - 300 = 420.
    EXPECT_EQ(s.x, 640.0f - 100 + 5) << "the slot's point is the bottom centre";
    EXPECT_EQ(s.y, 720.0f - 300);
    // A lower engine priority is nearer the front, so face priority 1 subtracts one step of 134.
    EXPECT_EQ(s.priority, 4999u - 10 - 134) << "a higher face priority is further in front";
    game.open(1);
    game.frames(1);
    EXPECT_EQ(game.live_sprites(), 0u) << "face_cls frees the picture without a run";
    EXPECT_EQ(game.c->layers.face[2].layer, 10) << "the slot keeps its definition";
}

TEST(Layers, ClsExStopsAtTheLastLayerAndSetPriorityMovesLaterPictures) {
    GameData d;
    d.pictures["L_DOT"] = solid(4, 4, kRed);
    ScriptAssembler a;
    for (int no : {119, 120, 127}) a.call(kSpSet, 0, {d.file("L_DOT"), imm(no), imm(10), imm(0)});
    // The range would run from 120 to 139 but must end at layer 127. Layers 120 and 127 are
    // cleared and 119 stays for the next call.
    a.call(kSpClsEx, 1, {imm(120), imm(20)});
    a.mov(reg(40), imm(0x0FFFFFFF));
    // The shift makes 0x7FFFFFF8. Adding 119 to it exceeds the signed 32-bit maximum, so an end
    // computed as no + count could turn negative and clear nothing.
    a.shl(reg(40), imm(3));
    a.call(kSpClsEx, 2, {imm(119), reg(40)});  // no + count past 32 bits' reach
    a.call(kSpSet, 0, {d.file("L_DOT"), imm(126), imm(10), imm(0)});
    // The new base applies to pictures set from here on: layer 126, already placed, keeps 4999 -
    // 126 = 4873, while layer 125 gets 4999 + 134 - 125 = 5008.
    a.call(kSetPriority, 3, {imm(1)});
    a.call(kSpSet, 0, {d.file("L_DOT"), imm(125), imm(10), imm(0)});
    a.call(kSetPriority, 4, {imm(-40)});  // 5000 - 134 - 5360 < 0
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    idle(a);
    Game game(d, a);
    game.frames(4);
    EXPECT_EQ(game.c->memory.registers[1], 1u);
    EXPECT_EQ(game.c->memory.registers[2], 1u);
    // Only layers 125 and 126 are left, so both clears removed all three of the first pictures.
    EXPECT_EQ(game.live_sprites(), 2u);
    KivTestSprite s;
    ASSERT_TRUE(game.query(game.sprite(126), &s));
    EXPECT_EQ(s.priority, 4999u - 126);
    ASSERT_TRUE(game.query(game.sprite(125), &s));
    EXPECT_EQ(s.priority, 4999u + 134 - 125);
    EXPECT_EQ(game.c->memory.registers[3], 1u);
    EXPECT_EQ(game.c->memory.registers[4], 0u);
    EXPECT_TRUE(game.logged("set_priorityで一番手前に設定されています"));
    // The refused call must leave the base at the 134 set by the call before it.
    EXPECT_EQ(game.c->layer_priority_base, 134);
}

TEST(Layers, ShakesStayWithinTheirAmplitudeAndStop) {
    GameData d;
    d.pictures["L_SHAKE"] = solid(100, 100, kRed, 0, 0);
    ScriptAssembler a;
    a.call(kSpSetEx, 0, {d.file("L_SHAKE"), imm(1), imm(300), imm(200), imm(0)});
    a.call(kSpSetShake, 0, {imm(1), imm(2), imm(10), imm(-1)});  // both axes, endless
    a.call(kSpSetEx, 0, {d.file("L_SHAKE"), imm(2), imm(300), imm(200), imm(0)});
    a.call(kSpSetShake, 0, {imm(2), imm(1), imm(0), imm(-1)});  // amplitude 0 moves nothing
    gate(a, 1);
    a.call(kSpSetShake, 0, {imm(1), imm(0), imm(0), imm(0)});
    idle(a);
    Game game(d, a);
    game.frames(2);
    // The bounds alone would also pass for a picture that never moves, so these flags demand at
    // least one displacement on each axis within the 30 frames.
    bool moved_x = false, moved_y = false;
    for (int i = 0; i < 30; ++i) {
        game.frames(1);
        KivTestSprite s;
        ASSERT_TRUE(game.query(game.sprite(1), &s));
        // An amplitude of 10 gives ten possible offsets, -5 to +4, so the range is not symmetric
        // around the resting position.
        EXPECT_GE(s.x, 300.0f - 5);
        EXPECT_LE(s.x, 300.0f + 4);
        EXPECT_GE(s.y, 200.0f - 5);
        EXPECT_LE(s.y, 200.0f + 4);
        moved_x |= s.x != 300.0f;
        moved_y |= s.y != 200.0f;
        ASSERT_TRUE(game.query(game.sprite(2), &s));
        EXPECT_EQ(s.x, 300.0f);
    }
    EXPECT_TRUE(moved_x && moved_y);
    game.open(1);
    game.frames(2);
    KivTestSprite s;
    ASSERT_TRUE(game.query(game.sprite(1), &s));
    // Stopping a shake must bring the picture back to its exact position and not leave the last
    // offset in place.
    EXPECT_EQ(s.x, 300.0f);
    EXPECT_EQ(s.y, 200.0f);
    EXPECT_EQ(game.layer(1)->flags & kLayerShaking, 0u);
}

// ---------------------------------------------------------------------------
// Loads on the work process. The test holds the render lock, which the
// loading step needs, so the load cannot finish until the test lets it.

TEST(Layers, AnAsyncLoadFinishesWhileTheFrameLoopGoesOn) {
    GameData d;
    d.pictures["L_ASYNC"] = solid(640, 360, kGreen, 0, 0);
    d.pictures["L_SYNC"] = solid(64, 64, kBlue, 0, 0);
    ScriptAssembler a;
    a.call(kSpLoad, 1, {d.file("L_ASYNC"), imm(3), imm(0)});
    // The marker is written right after the asynchronous sp_load, so a 1 here while the load is
    // still blocked proves that the script did not wait for it.
    a.mov(reg(21), imm(1));
    // The last operand of 1 loads before the script moves on, so the wait for layer 4 that follows
    // has nothing to wait for and logs a time of 0.
    a.call(kSpLoad, 2, {d.file("L_SYNC"), imm(4), imm(1)});
    a.call(kSpLoadWait, 0, {imm(4)});
    gate(a, 1);
    a.call(kSpLoadWait, 0, {imm(3)});
    a.call(kSpDraw, 0, {imm(3)});
    a.call(kSpDraw, 0, {imm(4)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    idle(a);
    Game game(d, a);
    game.frames(1);  // the game starts
    // Taken before the frames that are examined, so that the load is sure to be still pending.
    // Without it the checks below would race with the work process.
    KivRenderLock();
    uint32_t before = api()->frame_number();
    game.frames(6);
    EXPECT_EQ(api()->frame_number() - before, 6u) << "the frame loop goes on";
    EXPECT_EQ(game.c->memory.registers[21], 1u) << "sp_load returned at once";
    // The layer gets its image object at once, but sprite and file stay 0 until the load
    // completes. Code that finds an image on a layer cannot assume that it has a sprite.
    ASSERT_NE(game.layer(3)->image, nullptr);
    EXPECT_EQ(game.layer(3)->image->sprite, 0u) << "still loading";
    EXPECT_EQ(game.layer(3)->image->file, 0u);
    EXPECT_EQ(game.layer(3)->flags, kLayerAsyncLoaded);
    EXPECT_EQ(sprite_async_pending(), 1u);
    EXPECT_TRUE(game.logged("sp_load  L_SYNC, 4, 1"));
    EXPECT_TRUE(game.logged("sp_load_wait  4 : time 0"));
    // The line for an asynchronous load is written when it completes, so its absence is further
    // evidence that the load is pending.
    EXPECT_FALSE(game.logged("sp_load  L_ASYNC"));
    // The lock goes before the gate opens: the script then waits on layer 3, and that wait can end
    // only once the loading step gets the lock.
    KivRenderUnlock();
    game.open(1);
    game.frames(3);
    EXPECT_TRUE(game.logged("sp_load  L_ASYNC, 3, 0"));
    EXPECT_TRUE(game.logged("sp_load_wait  3 : time"));
    EXPECT_EQ(sprite_async_pending(), 0u);
    EXPECT_NE(game.layer(3)->image->sprite, 0u);
    EXPECT_EQ(game.pixel(320, 180), kGreen);
    // Both pictures cover this point. Layer 4 has the lower engine priority, 4995 against 4996, so
    // its blue lies over the green.
    EXPECT_EQ(game.pixel(32, 32), kBlue);
}

TEST(Layers, ALayerReleasedWhileLoadingNeverTakesTheLateSprite) {
    struct Case {
        const char* what;
        bool replace;  // sp_set over the loading layer, else sp_cls
        uint32_t live;
    } cases[] = {{"replaced", true, 1}, {"cleared", false, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GameData d;
        d.pictures["L_LATE"] = solid(1280, 720, kRed);
        d.pictures["L_NOW"] = solid(1280, 720, kBlue, 0, 0);
        ScriptAssembler a;
        a.call(kSpLoad, 0, {d.file("L_LATE"), imm(3), imm(0)});
        if (k.replace) {
            a.call(kSpSetEx, 0, {d.file("L_NOW"), imm(3), imm(11), imm(12), imm(0)});
        } else {
            a.call(kSpCls, 0, {imm(3)});
        }
        a.call(kRun, 0, {imm(0), imm(0), imm(0)});
        idle(a);
        Game game(d, a);
        game.frames(1);
        // Holding the lock over these four frames lets the script replace or clear the layer while
        // its load is still unfinished, which is the order of events under test.
        KivRenderLock();
        game.frames(4);
        KivRenderUnlock();
        // Sleeping gives the work process time and the frame lets the game take up the result. The
        // limit of 200 rounds, about a second of sleep, makes a stuck load fail the next check
        // instead of hanging.
        for (int i = 0; i < 200 && sprite_async_pending(); ++i) {
            Sleep(5);
            game.frames(1);
        }
        EXPECT_EQ(sprite_async_pending(), 0u);
        // Two more frames give a late sprite that was wrongly attached the chance to show up
        // before the checks.
        game.frames(2);
        EXPECT_EQ(game.live_sprites(), k.live) << "the late sprite was released";
        if (k.replace) {
            ImageObject* image = game.layer(3)->image;
            ASSERT_NE(image, nullptr);
            KivTestSprite s;
            ASSERT_TRUE(game.query(image->sprite, &s));
            EXPECT_EQ(s.x, 11.0f);
            // Red here would mean that the late picture had taken over the layer from its
            // replacement.
            EXPECT_EQ(game.pixel(640, 360), kBlue);
        } else {
            EXPECT_EQ(game.layer(3)->image, nullptr);
        }
    }
}

}  // namespace
