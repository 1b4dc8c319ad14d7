// A picture's properties set and read back, drawings into a layer's sprite
// (and drawn again after a load), filters, sprites made to a size or from a
// text, and child layers following their parents, on dumped frames.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "image_writer.h"
#include "stage_env.h"

using namespace fixtures;
using namespace stagetest;

namespace {

// Command numbers as the script assembler takes them. They must agree with the numbers the program
// dispatches on.
constexpr uint32_t kSpSetAlpha = 0x30006, kGetFilename = 0x30008, kSpSetCenter = 0x30009, kSetFilter = 0x3000c,
                   kSpSetPosEx = 0x3000e, kSpSetRectPos = 0x3000f, kSpSetRenderMode = 0x30010, kSpSetScale = 0x30011,
                   kSpSetRotate = 0x30012, kSpGetColor = 0x30015, kSpText = 0x30016, kSpSetRect = 0x30018,
                   kSpSetPosMove = 0x30019, kSpGetAlpha = 0x3001a, kSpGetRotate = 0x3001b, kSpGetPos = 0x3001c,
                   kSpGetCellWidth = 0x3001d, kSpGetCellHeight = 0x3001e, kSpMix = 0x3001f, kSpCreate = 0x30020,
                   kSpGetScale = 0x30024, kSpSetColor = 0x30025, kSpBitblt = 0x30026, kSpPaint = 0x30028,
                   kSpSetChild = 0x30031, kSetAspect = 0x30035, kGetBackbuffer = 0x30036, kSpSetMask = 0x30037,
                   kSpBitbltFile = 0x30038, kSpLock = 0x3002c;

// Colours are written as alpha, red, green, blue from the top byte down, the form in which
// game.pixel returns them.
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kGrey = 0xFF808080u,
                   kYellow = 0xFFFFFF00u, kWhite = 0xFFFFFFFFu;

// reg(n) = string register `slot` as a script value.
void string_register(ScriptAssembler& a, uint16_t n, int32_t slot) {
    // The base is added to itself to reach 0x10000000, and the slot is added on top: slot 2
    // becomes 0x10000002. Commands read such a value as a string register and not as a file.
    a.mov(reg(n), imm(0x08000000));
    a.add(reg(n), reg(n));
    a.add(reg(n), imm(slot));
}

void run(ScriptAssembler& a) { a.call(kRun, 0, {imm(0), imm(0), imm(0)}); }

// Saves the sprites into a generous buffer and cuts it to the bytes really written. Overflow is
// checked first, because a block that did not fit would be no fair input for a load.
std::vector<uint8_t> save_block(CommandContext* c) {
    std::vector<uint8_t> buffer(64 * 1024);
    SaveOut out(buffer.data(), uint32_t(buffer.size()));
    sprite_save(c, out);
    EXPECT_FALSE(out.overflowed());
    buffer.resize(out.cursor());
    return buffer;
}

// A load's path: reset, check, rebuild.
void load_block(Game& game, const std::vector<uint8_t>& block) {
    // Layers left from before the load would make the later pixel checks pass by themselves, so
    // the state is emptied and a frame run first.
    reset_game_state(game.c);
    game.frames(1);
    // Reading moves through the block, so each pass gets a reader of its own. The pass with false
    // must accept the whole block before the pass with true rebuilds anything.
    SaveIn check(block.data(), block.size());
    ASSERT_TRUE(sprite_restore(game.c, check, false)) << check.error();
    SaveIn read(block.data(), block.size());
    ASSERT_TRUE(sprite_restore(game.c, read, true));
    game.frames(2);
}

// The script sets each property and reads many of them back through the getters. The test then
// looks at the registers, the layer and the engine's sprite separately, since a value could reach
// one and miss another.
TEST(Compose, PropertiesSetAreReadBackAndShown) {
    GameData d;
    d.pictures["P_BOX"] = solid(64, 32, kWhite);
    ScriptAssembler a;
    a.call(kSpSetEx, 0, {d.file("P_BOX"), imm(1), imm(0), imm(0), imm(0)});
    a.call(kSpSetAlpha, 0, {imm(1), imm(0x180)});  // the low byte only
    a.call(kSpSetColor, 0, {imm(1), imm(0x00FF00)});
    a.call(kSpGetAlpha, 10, {imm(1)});
    a.call(kSpGetColor, 11, {imm(1)});
    a.call(kSpSetScale, 0, {imm(1), imm(150)});
    a.call(kSpGetScale, 12, {imm(1)});
    a.call(kSpSetRotate, 0, {imm(1), imm(10), imm(20), imm(30)});
    a.call(kSpGetRotate, 13, {imm(1), imm(2)});
    a.call(kSpGetRotate, 14, {imm(1), imm(3)});
    a.call(kSpSetPosEx, 0, {imm(1), imm(300), imm(200), imm(4)});
    a.call(kSpSetPosMove, 0, {imm(1), imm(-50), imm(10), imm(0)});
    // The getter writes x and y to temporary memory 100 and 101: 300 - 50 = 250 and 200 + 10 =
    // 210, as the move is relative. The third index is -1, so z goes nowhere.
    a.call(kSpGetPos, 15, {imm(1), imm(100), imm(101), imm(-1)});
    a.call(kSpGetCellWidth, 16, {imm(1)});
    a.call(kSpGetCellHeight, 17, {imm(1)});
    // Register 40 now names string register 2, where the file name is to be written.
    string_register(a, 40, 2);
    a.call(kGetFilename, 18, {imm(1), reg(40)});
    a.call(kSetAspect, 19, {imm(1), imm(3)});
    a.call(kSpSetCenter, 0, {imm(1), imm(5), imm(6)});
    a.call(kSpSetRenderMode, 0, {imm(1), imm(1)});
    a.call(kSpSetRect, 0, {imm(1), imm(2), imm(4), imm(30), imm(20)});
    run(a);
    idle(a);
    Game game(d, a);
    game.frames(3);
    const uint32_t* r = game.c->memory.registers;
    EXPECT_EQ(r[10], 0x80u);
    EXPECT_EQ(r[11], 0x00FF00u);
    EXPECT_EQ(r[12], 150u);
    EXPECT_EQ(r[13], 30u);
    EXPECT_EQ(r[14], 1u) << "an axis past z gives the image number";
    EXPECT_EQ(game.c->memory.temp_memory[100], 250u);
    EXPECT_EQ(game.c->memory.temp_memory[101], 210u);
    EXPECT_EQ(game.c->memory.temp_memory[102], 0u) << "index -1 writes nothing";
    EXPECT_EQ(r[16], 64u);
    EXPECT_EQ(r[17], 32u);
    EXPECT_EQ(r[18], 1u) << "the file value";
    EXPECT_STREQ(game.c->memory.string_registers[2], "P_BOX");
    EXPECT_EQ(r[19], 1u);
    EXPECT_EQ(game.layer(1)->image->aspect_type, 3u);
    KivTestSprite s;
    ASSERT_TRUE(game.query(game.sprite(1), &s));
    // The alpha byte 0x80 comes from sp_set_alpha and the lower three from sp_set_color. Setting a
    // colour must not reset the alpha.
    EXPECT_EQ(s.color, 0x8000FF00u) << "alpha 128 kept under the new colour";
    // Scripts give scale in percent, and the engine holds a factor: 150 becomes 1.5.
    EXPECT_EQ(s.scale, 1.5f);
    EXPECT_EQ(s.x, 250.0f);
    EXPECT_EQ(s.y, 210.0f);
    EXPECT_EQ(s.rot_z, 30.0f);
    EXPECT_EQ(s.center_x, 5);
    EXPECT_EQ(s.center_y, 6);
    // The script's mode 1 is a different number in the engine, so this is not a slip for 1.
    EXPECT_EQ(s.render_mode, 2u);
    EXPECT_EQ(s.rect[0], 2);
    EXPECT_EQ(s.rect[1], 4);
    EXPECT_EQ(s.rect[2], 30);
    EXPECT_EQ(s.rect[3], 20);
    EXPECT_TRUE(game.logged("sp_set_color  1, 0x0000FF00"));
}

// Most rows pass a layer, slot or index out of range and expect result 0 with a log line. The last
// group uses valid numbers for empty layers, where getters return -1 and setters do nothing but
// still return 1. sp_get_pos lies between: a bad index is logged, yet the result is 1.
TEST(Compose, NumbersOutsideTheirRangesAreRefused) {
    struct Case {
        uint32_t command;
        std::initializer_list<Operand> args;
        // The value expected in the row's result register.
        uint32_t result;
        const char* logged;
    };
    GameData d;
    d.pictures["Q_PIC"] = solid(16, 16, kRed);
    const Case cases[] = {
        {kSpSetCenter, {imm(128), imm(0), imm(0)}, 0, "no = 128"},
        {kSetFilter, {imm(-2), imm(1)}, 0, "no = -2"},
        {kSpSetPosEx, {imm(128), imm(0), imm(0), imm(0)}, 0, "no = 128"},
        {kSpSetRectPos, {imm(200), imm(0), imm(0)}, 0, "no = 200"},
        {kSpSetRenderMode, {imm(128), imm(0)}, 0, "no = 128"},
        {kSpSetRect, {imm(129), imm(0), imm(0), imm(1), imm(1)}, 0, "no = 129"},
        {kSpPaint, {imm(128), d.file("Q_PIC"), imm(0), imm(0), imm(0), imm(0)}, 0, "no = 128"},
        {kSpCreate, {imm(128), d.file("Q_PIC"), imm(0), imm(0), imm(8), imm(8)}, 0, "no = 128"},
        {kSpText, {imm(130), imm(0), imm(0), imm(0), imm(0)}, 0, "no = 130"},
        {kGetBackbuffer,
         {
             imm(128),
         },
         0,
         "no = 128"},
        {kSpMix, {imm(128), imm(0), imm(0), imm(4), imm(4), d.file("Q_PIC"), imm(0), imm(0), imm(0)}, 0, "no = 128"},
        {kSpBitbltFile, {imm(1), imm(0), imm(0), imm(4), imm(4), d.file("Q_PIC"), imm(0), imm(0), imm(8)}, 0, "no = 8"},
        {kSpBitblt, {imm(1), imm(0), imm(0), imm(4), imm(4), imm(200), imm(0), imm(0), imm(0)}, 0, "no = 200"},
        {kSpSetMask, {imm(1), imm(0), imm(0), imm(4), imm(4), d.file("Q_PIC"), imm(0), imm(0), imm(-1)}, 0, "no = -1"},
        {kSpSetChild, {imm(130), imm(1), imm(0), imm(0), imm(0)}, 0, "no = 130"},
        {kSpSetChild, {imm(1), imm(128), imm(0), imm(0), imm(0)}, 0, "no = 128"},
        {kSpSetChild, {imm(1), imm(2), imm(0), imm(0), imm(9)}, 0, "no = 9"},
        {kSpSetChild, {imm(1), imm(1), imm(0), imm(0), imm(0)}, 0, "no = 1"},
        {kSetAspect, {imm(1), imm(5)}, 0, "no = 5"},
        {kSpGetPos, {imm(1), imm(4096), imm(-1), imm(-1)}, 1, "no = 4096"},
        // An empty layer: getters give -1 with their line, setters nothing.
        {kSpGetAlpha, {imm(50)}, 0xFFFFFFFFu, "not image : sp_get_alpha 50"},
        {kSpGetColor, {imm(50)}, 0xFFFFFFFFu, "not image : sp_get_color 50"},
        {kSpGetRotate, {imm(50), imm(0)}, 0xFFFFFFFFu, "not image : sp_get_rotate 50"},
        {kSpGetScale, {imm(50)}, 0xFFFFFFFFu, "not image : sp_get_scale 50"},
        {kGetFilename, {imm(50), imm(0)}, 0xFFFFFFFFu, "not image : get_filename 50"},
        {kSpGetCellWidth, {imm(50)}, 0xFFFFFFFFu, nullptr},
        {kSpSetAlpha, {imm(50), imm(1)}, 1, nullptr},
        {kSpBitbltFile, {imm(50), imm(0), imm(0), imm(4), imm(4), d.file("Q_PIC"), imm(0), imm(0), imm(0)}, 1, nullptr},
        {kSpBitblt, {imm(1), imm(0), imm(0), imm(4), imm(4), imm(51), imm(0), imm(0), imm(0)}, 1, nullptr},
        {kSpSetChild, {imm(1), imm(52), imm(0), imm(0), imm(0)}, 1, nullptr},
    };
    ScriptAssembler a;
    a.call(kSpSetEx, 0, {d.file("Q_PIC"), imm(1), imm(0), imm(0), imm(0)});
    uint16_t r = 10;
    for (const Case& k : cases) {
        // The register is preset to 77, so an expected 0 or 1 proves that the command wrote its
        // result. The move and the call use the same register, and r++ steps on for the next row.
        a.mov(reg(r), imm(77));
        a.call(k.command, r++, k.args);
    }
    run(a);
    idle(a);
    Game game(d, a);
    game.frames(3);
    // Starts again at the first result register. The loop must walk the rows in the order in which
    // the script was built.
    r = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << k.command << " row " << std::dec << r - 10);
        EXPECT_EQ(game.c->memory.registers[r++], k.result);
        // No line is expected for these rows. Its absence is not checked.
        if (k.logged == nullptr) continue;
        std::string line = k.logged;
        // Range errors share a fixed beginning, so the table holds just their ends. The "not
        // image" lines are complete and are used unchanged.
        if (line.rfind("no = ", 0) == 0) line = "graph error : 範囲外の値を指定しています。" + line;
        EXPECT_TRUE(game.logged(line.c_str())) << line;
    }
    const SpriteLayer* layer = game.layer(1);
    // A refused drawing must not be recorded either, or a later load would try to replay it.
    for (const auto& slot : layer->op_slots) EXPECT_EQ(slot[0], 0u) << "nothing recorded";
    EXPECT_EQ(layer->flags & kLayerOpSlots, 0u);
    EXPECT_EQ(layer->image->aspect_type, 0u);
    // Only the sprite of layer 1 exists, so none of the refused creations left one behind.
    EXPECT_EQ(game.live_sprites(), 1u);
}

// Filter 5 goes to all three pictures first. Layer 2 is then cleared with 0 and layer 1 with 20,
// which counts as 0, while layer 3 gains filter 7 on top.
TEST(Compose, FiltersGoToEveryPictureAndIntoTheLayerBits) {
    GameData d;
    d.pictures["F_PIC"] = solid(16, 16, kRed);
    ScriptAssembler a;
    for (int no : {1, 2, 3}) a.call(kSpSetEx, 0, {d.file("F_PIC"), imm(no), imm(0), imm(0), imm(0)});
    // Locked before the filters change, to show that clearing them leaves the lock bit in the same
    // flags word alone.
    a.call(kSpLock, 0, {imm(2)});
    a.call(kSetFilter, 0, {imm(-1), imm(5)});
    a.call(kSetFilter, 0, {imm(3), imm(14)});  // no option: nothing changes
    a.call(kSetFilter, 0, {imm(2), imm(0)});
    a.call(kSetFilter, 0, {imm(1), imm(20)});  // outside: as index 0
    a.call(kSetFilter, 0, {imm(3), imm(7)});
    run(a);
    idle(a);
    Game game(d, a);
    game.frames(3);
    EXPECT_EQ(game.layer(1)->flags & kLayerFilterBits, 0u);
    EXPECT_EQ(game.layer(2)->flags & kLayerFilterBits, 0u);
    EXPECT_TRUE(game.layer(2)->flags & kLayerLocked) << "the lock is no filter bit";
    // Filters add up: bits 5 and 7 together give 0xA0. The attempt with 14 has left no bit.
    EXPECT_EQ(game.layer(3)->flags & kLayerFilterBits, 1u << 5 | 1u << 7);
    // The call for layer -1 reaches the layers that hold a picture and must not create one in an
    // empty layer.
    EXPECT_EQ(game.layer(4)->image, nullptr);
    KivTestSprite s;
    ASSERT_TRUE(game.query(game.sprite(3), &s));
    // One engine option per filter that is set, in step with the two layer bits.
    ASSERT_EQ(s.option_count, 2u);
    EXPECT_EQ(s.options[0], 0x105u);
    EXPECT_EQ(s.options[1], 0x305u);
    ASSERT_TRUE(game.query(game.sprite(2), &s));
    EXPECT_EQ(s.option_count, 0u) << "option 0 cleared the engine's options too";
}

// Layer 0 grey under everything; layer 4 a blue 200 x 100 canvas made at
// (100, 100); layer 3 a green source. Drawn into the canvas: red copied from
// a file, half red blended, green from layer 3, a hole cut by a mask, and a
// yellow paint.
struct Canvas {
    GameData d;
    Canvas() {
        d.pictures["C_GREY"] = solid(1280, 720, kGrey);
        d.pictures["C_RED"] = solid(40, 40, kRed);
        d.pictures["C_HALF"] = solid(40, 40, 0x80FF0000u);
        d.pictures["C_GREEN"] = solid(40, 40, kGreen);
        d.pictures["C_HOLE.tga"] = kestrav::fixtures::tga_encode(20, 20, std::vector<uint32_t>(400, kRed));
        // Names a script can refer to although no picture is stored for them. Two are read as
        // plain colours, and C_GONE is there to fail on loading.
        d.names = {"#FF0000FF", "#FFFFFF00", "C_GONE"};
    }
    void draw(ScriptAssembler& a) const {
        a.call(kSpSet, 0, {d.file("C_GREY"), imm(0), imm(10), imm(0)});
        // The green source sits at (1000, 600), away from the points that expect_drawn samples.
        a.call(kSpSetEx, 0, {d.file("C_GREEN"), imm(3), imm(1000), imm(600), imm(0)});
        a.call(kSpCreate, 10, {imm(4), d.file("#FF0000FF"), imm(100), imm(100), imm(200), imm(100)});
        // The last argument of these four drawings is the slot that records them, here 0 to 3. The
        // paint further down has no slot argument, which is why it is missing after a load.
        a.call(kSpBitbltFile, 11, {imm(4), imm(0), imm(0), imm(20), imm(20), d.file("C_RED"), imm(0), imm(0), imm(0)});
        a.call(kSpMix, 12, {imm(4), imm(40), imm(0), imm(20), imm(20), d.file("C_HALF"), imm(0), imm(0), imm(1)});
        a.call(kSpBitblt, 13, {imm(4), imm(80), imm(0), imm(20), imm(20), imm(3), imm(0), imm(0), imm(2)});
        a.call(kSpSetMask, 14, {imm(4), imm(120), imm(0), imm(20), imm(20), d.file("C_HOLE"), imm(0), imm(0), imm(3)});
        a.call(kSpPaint, 15, {imm(4), d.file("#FFFFFF00"), imm(150), imm(50), imm(200), imm(100)});
        run(a);
    }
};

// Points are screen positions, and the canvas starts at (100, 100), so (110, 110) is (10, 10)
// inside it. The paint is the one difference between a fresh drawing and a loaded one, hence the
// flag.
void expect_drawn(Game& game, bool painted) {
    EXPECT_EQ(game.pixel(110, 110), kRed) << "copied from a file";
    // Red with alpha 0x80 over blue gives about 128 red and 127 blue. The tolerance of 2 allows
    // for rounding in the blend.
    const uint32_t mixed = game.pixel(150, 110);
    EXPECT_NEAR(int(mixed >> 16 & 0xFF), 128, 2) << std::hex << mixed;
    EXPECT_NEAR(int(mixed & 0xFF), 127, 2) << std::hex << mixed;
    EXPECT_EQ(game.pixel(190, 110), kGreen) << "copied from layer 3";
    EXPECT_EQ(game.pixel(230, 110), kGrey) << "the mask's red cut the alpha";
    EXPECT_EQ(game.pixel(275, 175), painted ? kYellow : kBlue);
    EXPECT_EQ(game.pixel(150, 175), kBlue);
    // The canvas is 200 wide from 100, so x = 310 is past its edge and shows the layer below.
    EXPECT_EQ(game.pixel(310, 150), kGrey) << "the canvas ends at 300";
}

// The same picture is checked twice: once as the script drew it, and once rebuilt from a save
// block out of the recorded slots.
TEST(Compose, DrawingsShowAndComeBackAfterALoadWithoutThePaint) {
    Canvas canvas;
    ScriptAssembler a;
    canvas.draw(a);
    idle(a);
    Game game(canvas.d, a);
    game.frames(3);
    for (uint16_t r = 10; r <= 15; ++r) EXPECT_EQ(game.c->memory.registers[r], 1u) << "register " << r;
    game.dump("compose_drawn");
    expect_drawn(game, true);
    EXPECT_TRUE(game.layer(4)->flags & kLayerOpSlots);
    // The first word of a slot tells the kind of drawing, and 4 is a mask. Slot 3 held the mask in
    // the canvas script.
    EXPECT_EQ(game.layer(4)->op_slots[3][0], 4u);

    load_block(game, save_block(game.c));
    game.dump("compose_loaded");
    expect_drawn(game, false);
}

TEST(Compose, ADrawingReplacesItsSlotAndEndsALinkThere) {
    Canvas canvas;
    ScriptAssembler a;
    canvas.draw(a);
    // Slot 0 copied red; the mask over it leaves only the mask to replay.
    a.call(kSpSetMask, 0, {imm(4), imm(0), imm(0), imm(20), imm(20), canvas.d.file("C_HOLE"), imm(0), imm(0), imm(0)});
    // A child link in slot 5, then a copy from a string register's file.
    a.call(kSpSetChild, 0, {imm(4), imm(3), imm(0), imm(0), imm(5)});
    // String register 1 is empty while the script is being built. The test fills it before the
    // copy runs.
    string_register(a, 40, 1);
    a.call(kSpBitbltFile, 0, {imm(4), imm(60), imm(80), imm(20), imm(20), reg(40), imm(0), imm(0), imm(5)});
    // Files that are not there: result 0, and the slots stay to be tried again.
    a.call(kSpSetMask, 20, {imm(4), imm(0), imm(0), imm(20), imm(20), canvas.d.file("C_RED"), imm(0), imm(0), imm(6)});
    // C_GONE has no picture, so the load fails and is logged, but slot 7 must still hold the
    // request.
    a.call(kSpMix, 21, {imm(4), imm(0), imm(0), imm(20), imm(20), canvas.d.file("C_GONE"), imm(0), imm(0), imm(7)});
    run(a);
    idle(a);
    Game game(canvas.d, a);
    // One frame takes the script as far as the run inside draw, so the register can be filled
    // before the copy that reads it.
    game.frames(1);
    strcpy(game.c->memory.string_registers[1], "C_RED");
    game.frames(3);
    EXPECT_EQ(game.c->memory.registers[20], 0u);
    EXPECT_EQ(game.c->memory.registers[21], 0u);
    // Kind 4 for the mask and kind 1 for the mix, recorded although both commands returned 0.
    EXPECT_EQ(game.layer(4)->op_slots[6][0], 4u);
    EXPECT_EQ(game.layer(4)->op_slots[7][0], 1u);
    EXPECT_TRUE(game.logged("sprite load error [C_GONE]"));
    // The mask now cuts a hole where the red copy was, so the grey layer underneath shows.
    EXPECT_EQ(game.pixel(110, 110), kGrey);
    // The copy went to (60, 80) on the canvas, which covers 160 to 180 across and 180 to 200 down
    // on the screen.
    EXPECT_EQ(game.pixel(170, 190), kRed);
    // Kind 3 is a copy from a file. A slot holds one thing at a time, so the link to layer 3 had
    // to give way.
    EXPECT_EQ(game.layer(4)->op_slots[5][0], 3u) << "the link ended";

    const std::vector<uint8_t> block = save_block(game.c);
    load_block(game, block);  // a link kept beside the register's file would refuse this
    EXPECT_EQ(game.pixel(110, 110), kGrey) << "the copy under the mask is not drawn again";
    EXPECT_EQ(game.pixel(170, 190), kRed);
}

TEST(Compose, DuringASceneSkipSlotsAreRecordedAndNothingIsDrawn) {
    Canvas canvas;
    ScriptAssembler a;
    canvas.draw(a);
    // Holds the script here until the test has switched the scene skip on, so that the canvas is
    // drawn normally and only the two commands below run during the skip.
    gate(a, 0);
    a.call(kSpBitbltFile, 20,
           {imm(4), imm(0), imm(60), imm(20), imm(20), canvas.d.file("C_RED"), imm(0), imm(0), imm(6)});
    a.call(kSpSetMask, 21,
           {imm(4), imm(40), imm(60), imm(20), imm(20), canvas.d.file("C_HOLE"), imm(0), imm(0), imm(7)});
    // No idle loop: a scene skip passes frame waits; the machine stops at the code's end.
    Game game(canvas.d, a);
    game.frames(3);
    // Set before the gate opens, for otherwise the commands could run and draw before the skip
    // begins.
    game.c->scene_skip = 1;
    game.open(0);
    game.frames(2);
    // Switched off before the pixels are read, so that ordinary frames show what the skip left on
    // the canvas.
    game.c->scene_skip = 0;
    game.frames(2);
    // Success is reported even though nothing was drawn, so a script behaves the same with and
    // without a skip.
    EXPECT_EQ(game.c->memory.registers[20], 1u);
    EXPECT_EQ(game.c->memory.registers[21], 1u);
    EXPECT_EQ(game.layer(4)->op_slots[6][0], 3u);
    EXPECT_EQ(game.layer(4)->op_slots[7][0], 4u);
    // This point is (10, 70) on the canvas, inside the area the skipped copy was meant to fill. It
    // is still the canvas's own blue.
    EXPECT_EQ(game.pixel(110, 170), kBlue);
    EXPECT_EQ(game.pixel(150, 170), kBlue);
    // Replay works from the slots alone, so drawings that never reached the screen appear now.
    load_block(game, save_block(game.c));
    EXPECT_EQ(game.pixel(110, 170), kRed) << "the load draws what the skip left out";
    EXPECT_EQ(game.pixel(150, 170), kGrey);
}

// The gates split the script into stages, so the child can be queried after the link, the move,
// the scaling and the unlinking in turn.
TEST(Compose, AChildKeepsItsOffsetScaledWithItsParent) {
    GameData d;
    d.pictures["K_PARENT"] = solid(100, 100, kRed);
    d.pictures["K_CHILD"] = solid(20, 20, kGreen);
    ScriptAssembler a;
    a.call(kSpSetEx, 0, {d.file("K_PARENT"), imm(2), imm(200), imm(200), imm(0)});
    a.call(kSpSetEx, 0, {d.file("K_CHILD"), imm(3), imm(0), imm(0), imm(0)});
    // The offset of 10 counts from the parent's position: 200 + 10 = 210 across, and 200 + 0 down.
    a.call(kSpSetChild, 10, {imm(2), imm(3), imm(10), imm(0), imm(0)});
    run(a);
    gate(a, 0);
    a.call(kSpSetPosMove, 0, {imm(2), imm(50), imm(0), imm(0)});
    gate(a, 1);
    a.call(kSpSetScale, 0, {imm(2), imm(200)});
    gate(a, 2);
    // A child number of -1 ends the link in that slot. The parent then moves by 100, which would
    // drag a child that was still linked.
    a.call(kSpSetChild, 11, {imm(2), imm(-1), imm(0), imm(0), imm(0)});
    a.call(kSpSetPosMove, 0, {imm(2), imm(100), imm(0), imm(0)});
    idle(a);
    Game game(d, a);
    // Queries the engine anew on each use, as the sprite changes between the stages.
    auto child = [&]() {
        KivTestSprite s = {};
        EXPECT_TRUE(game.query(game.sprite(3), &s));
        return s;
    };
    game.frames(3);
    EXPECT_EQ(game.c->memory.registers[10], 1u);
    EXPECT_EQ(child().x, 210.0f);
    EXPECT_EQ(child().y, 200.0f);
    game.open(0);
    game.frames(2);
    // The parent went from 200 to 250, and the child kept its offset of 10.
    EXPECT_EQ(child().x, 260.0f) << "moved with the parent";
    game.open(1);
    game.frames(2);
    // Parent centre at 300; the child's centre 30 left of it at scale 1, 60 at 2.
    EXPECT_EQ(child().x, 230.0f);
    EXPECT_EQ(child().scale, 2.0f);
    game.dump("compose_child");
    game.open(2);
    game.frames(2);
    EXPECT_EQ(game.c->memory.registers[11], 1u);
    // The only link is gone, so the layer no longer claims to have slots in use.
    EXPECT_EQ(game.layer(2)->flags & kLayerOpSlots, 0u);
    EXPECT_EQ(child().x, 230.0f) << "unlinked: it stays";
}

TEST(Compose, TextSpritesShowTheirTextAndAreNotSaved) {
    GameData d;
    ScriptAssembler a;
    // Register 40 is kept through both stages and names string register 0, whose text the test
    // swaps between the gates.
    string_register(a, 40, 0);
    // Waits until the test has put a text into the string register, because the command reads it
    // when it runs.
    gate(a, 0);
    a.call(kSpText, 10, {imm(6), reg(40), imm(30), imm(40), imm(0)});
    run(a);
    gate(a, 1);
    a.call(kSpText, 11, {imm(6), reg(40), imm(30), imm(40), imm(0)});
    run(a);
    idle(a);
    Game game(d, a);
    game.frames(1);
    strcpy(game.c->memory.string_registers[0], "Hello");
    game.open(0);
    game.frames(3);
    EXPECT_EQ(game.c->memory.registers[10], 1u);
    KivTestSprite s;
    ASSERT_TRUE(game.query(game.sprite(6), &s));
    EXPECT_EQ(s.kind, 1u);
    EXPECT_STREQ(s.text, "Hello");
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.x, 30.0f);
    EXPECT_EQ(s.y, 40.0f);
    EXPECT_TRUE(game.logged("sp_text  6, Hello, 30, 40, 0"));
    // Remembered to show that the second text does not cost a new sprite.
    const KivHandle first = game.sprite(6);
    strcpy(game.c->memory.string_registers[0], "World");
    game.open(1);
    game.frames(3);
    EXPECT_EQ(game.sprite(6), first) << "the same sprite takes the new text";
    ASSERT_TRUE(game.query(game.sprite(6), &s));
    EXPECT_STREQ(s.text, "World");
    const std::vector<uint8_t> block = save_block(game.c);
    // 128 + 64 * 4 = 384 bytes, the size of a block without any layer contents. A stored text
    // sprite would make it longer.
    EXPECT_EQ(block.size(), 128u + 64 * 4) << "every layer empty";
}

// The frame on screen is copied into a layer of full size, which is then shifted right so that
// copy and original can be told apart.
TEST(Compose, TheBackBufferIsCopiedIntoALayer) {
    Canvas canvas;
    ScriptAssembler a;
    canvas.draw(a);
    a.call(kSpCreate, 0, {imm(5), canvas.d.file("#FF0000FF"), imm(0), imm(0), imm(1280), imm(720)});
    // Made invisible, or the blue layer would cover the very picture that is to be copied.
    a.call(kSpSetAlpha, 0, {imm(5), imm(0)});
    run(a);
    // Lets frames be shown first, so the back buffer holds the canvas when it is copied.
    gate(a, 0);
    a.call(kGetBackbuffer, 10, {imm(5)});
    a.call(kSpSetAlpha, 0, {imm(5), imm(255)});
    // A shift of 600 moves the red square's point from 110 to 710 and the green one's from 190 to
    // 790, where the original screen has only grey.
    a.call(kSpSetPosEx, 0, {imm(5), imm(600), imm(0), imm(0)});
    idle(a);
    Game game(canvas.d, a);
    game.frames(3);
    game.open(0);
    game.frames(3);
    EXPECT_EQ(game.c->memory.registers[10], 1u);
    game.dump("compose_backbuffer");
    EXPECT_EQ(game.pixel(710, 110), kRed) << "the canvas, 600 to the right";
    EXPECT_EQ(game.pixel(790, 110), kGreen);
}

}  // namespace
