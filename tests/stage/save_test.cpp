// The layers' save block: written, read back after the reset of a load, the
// same pictures in the same places; a damaged block is refused by the
// checking pass and changes nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "stage_env.h"

using namespace fixtures;
using namespace stagetest;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kBlack = 0xFF000000u;

// Offsets in a block whose layer 0 is a File.dat picture.
constexpr size_t kLayer0 = 128;
// The 4 bytes skipped here are the word that starts each layer's entry; an empty layer consists of
// that word alone.
constexpr size_t kInfo0 = kLayer0 + 4;
constexpr size_t kFlags0 = kInfo0 + 76 + 92 + 132 + 4;
constexpr size_t kShake0 = kFlags0 + 8;
constexpr size_t kOps0 = kShake0 + 16 + 4;
// From the start of the entry to the end of its last 256 bytes: 464 + 256 - 128 = 592 bytes for a
// layer with a picture. A name, where there is one, adds 32 bytes after it.
constexpr size_t kRecord = kOps0 + 256 - kLayer0;

// Sizes and colours differ between most pictures, so a layer that comes back with the wrong one
// shows in its size or pixel hash.
GameData scene_data() {
    GameData d;
    d.pictures["S_BG"] = solid(1280, 720, kRed);
    d.pictures["S_CHARA"] = solid(200, 300, kGreen);
    d.pictures["S_NAMED"] = solid(100, 100, kBlue);
    d.pictures["S_FAR"] = solid(50, 50, kBlue);
    d.pictures["S_GOING"] = solid(60, 60, kGreen);
    return d;
}

// Layer 0 background, 5 a character, 6 a picture named by a string
// register, 7 being cleared, 70 one that saves do not keep; a face slot.
ScriptAssembler scene_script(const GameData& d) {
    ScriptAssembler a;
    a.call(kSpSet, 0, {d.file("S_BG"), imm(0), imm(10), imm(0)});
    a.call(kSpSetEx, 0, {d.file("S_CHARA"), imm(5), imm(100), imm(50), imm(0)});
    a.call(kSpSetUserValue, 0, {imm(5), imm(4242)});
    a.mov(reg(41), imm(0x08000000));
    // 0x08000000 doubled is 0x10000000, which sp_set takes as a string register and not as an
    // index into File.dat.
    a.add(reg(41), reg(41));  // string register 0
    a.call(kSpSet, 0, {reg(41), imm(6), imm(15), imm(2)});
    a.call(kSpSetShake, 0, {imm(6), imm(2), imm(6), imm(-1)});
    a.call(kSpSet, 0, {d.file("S_GOING"), imm(7), imm(0), imm(0)});
    a.call(kSpSet, 0, {d.file("S_FAR"), imm(70), imm(0), imm(0)});
    a.call(kFaceInit, 0, {imm(1), imm(9), imm(640), imm(720), imm(2)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    // The clearing lasts 5000 ms and the scene runs only a few frames, so layer 7 is still being
    // cleared when a test saves.
    a.call(kSpClsTransition, 0, {imm(7), imm(0), imm(5000)});
    a.call(kRunNoWait, 0);
    idle(a);
    return a;
}

struct Scene {
    // Must stay above game: members are built in this order, and the constructor of game reads
    // data.
    GameData data = scene_data();
    Game game;
    Scene() : game(data, scene_script(data)) {
        game.frames(1);
        // Written between the first frame and the ones in which sp_set reads the register; layer 6
        // gets its picture, and its saved name, from this.
        strcpy(game.c->memory.string_registers[0], "S_NAMED");
        game.frames(4);
    }
};

// Saves into a buffer with ample room and trims it to what was written, so size() is the exact
// length of the block and cuts can be counted from its end.
std::vector<uint8_t> save_block(CommandContext* c) {
    std::vector<uint8_t> buffer(64 * 1024);
    SaveOut out(buffer.data(), uint32_t(buffer.size()));
    sprite_save(c, out);
    EXPECT_FALSE(out.overflowed());
    buffer.resize(out.cursor());
    return buffer;
}

struct Shown {
    KivHandle sprite;
    KivTestSprite s;
};

// query() clears the record first, so a layer without a sprite comes out with handle 0 and
// everything else zero, including visible.
Shown shown(Game& game, uint32_t no) {
    Shown out = {game.sprite(no), {}};
    game.query(out.sprite, &out.s);
    return out;
}

// Takes a picture of three layers, saves, resets, restores and compares. The restore runs twice
// over the same bytes, first only checking and then applying, each time with a new SaveIn because
// reading moves its offset to the end.
TEST(LayerSave, AReadBackBlockGivesTheSamePictures) {
    Scene scene;
    Game& game = scene.game;
    // Set straight in the flags, with no frame run before the pixel check below, which therefore
    // still sees plain green. The filter shows only after the restore.
    game.c->layers.layer[5].flags |= 1u << 5 | 1u << 14 | 1u << 15;  // filters 5, 14 and a bit past them
    Shown before[3] = {shown(game, 0), shown(game, 5), shown(game, 6)};
    ASSERT_TRUE(before[1].s.visible);
    EXPECT_EQ(game.pixel(150, 100), kGreen);
    const std::vector<uint8_t> block = save_block(game.c);
    // Face table, three pictures (one with its name), and 61 empty layers.
    EXPECT_EQ(block.size(), 128 + 3 * kRecord + 32 + 61 * 4);

    reset_game_state(game.c);  // as a load does
    // One frame lets the reset take effect, so the count of 0 proves that later sprites come from
    // the block.
    game.frames(1);
    EXPECT_EQ(game.live_sprites(), 0u);
    SaveIn check(block.data(), block.size());
    ASSERT_TRUE(sprite_restore(game.c, check, false));
    EXPECT_EQ(check.offset(), block.size()) << "it takes back exactly what was written";
    EXPECT_EQ(game.live_sprites(), 0u) << "the checking pass changes nothing";
    SaveIn read(block.data(), block.size());
    ASSERT_TRUE(sprite_restore(game.c, read, true));
    EXPECT_EQ(read.offset(), block.size());
    game.frames(2);

    const uint32_t layers[3] = {0, 5, 6};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(testing::Message() << "layer " << layers[i]);
        Shown after = shown(game, layers[i]);
        ASSERT_NE(after.sprite, 0u);
        EXPECT_TRUE(after.s.visible) << "restored pictures show without a run";
        if (layers[i] != 6) {  // layer 6 shakes
            EXPECT_EQ(after.s.x, before[i].s.x);
            EXPECT_EQ(after.s.y, before[i].s.y);
        }
        EXPECT_EQ(after.s.priority, before[i].s.priority);
        EXPECT_EQ(after.s.scale, before[i].s.scale);
        EXPECT_EQ(after.s.color, before[i].s.color);
        EXPECT_EQ(after.s.surface_w, before[i].s.surface_w);
        EXPECT_EQ(after.s.pixel_hash, before[i].s.pixel_hash);
    }
    EXPECT_EQ(game.layer(5)->user, 4242u);
    KivTestSprite chara = shown(game, 5).s;
    ASSERT_EQ(chara.option_count, 1u) << "filter 5 only: 14 has no option, 15 is no filter";
    EXPECT_EQ(chara.options[0], 0x105u);
    EXPECT_EQ(std::string(game.layer(6)->image->name), "S_NAMED");
    EXPECT_TRUE(game.layer(6)->flags & kLayerShaking);
    EXPECT_EQ(game.layer(7)->image, nullptr) << "a layer being cleared comes back empty";
    EXPECT_EQ(game.layer(70)->image, nullptr) << "layers from 64 on are not kept";
    EXPECT_EQ(game.c->layers.face[1].layer, 9);
    EXPECT_EQ(game.c->layers.face[1].priority_shift, -268);
    // Layers 0, 5 and 6 only; a picture from layer 7 or 70 would make it more.
    EXPECT_EQ(game.live_sprites(), 3u);
    game.dump("save_restored");
    EXPECT_NE(game.pixel(150, 100), kRed) << "the character is back, red-tinted by its filter";
    EXPECT_EQ(game.pixel(1200, 700), kRed);
}

TEST(LayerSave, ADamagedBlockIsRefusedBeforeAnythingChanges) {
    Scene scene;
    Game& game = scene.game;
    const std::vector<uint8_t> good = save_block(game.c);
    // Writes a word with its low byte first, as the block stores it: 100000 is 0x000186A0 and goes
    // in as A0 86 01 00.
    auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    // Damage is either a cut or one changed word. 0 can stand for none in both fields because no
    // case cuts to nothing or changes the word at offset 0.
    struct Case {
        const char* what;
        size_t cut;  // bytes kept, 0 = all
        size_t at;   // a word to overwrite, 0 = none
        uint32_t value;
    } cases[] = {
        {"cut in the face table", 100, 0, 0},
        {"cut in a record", kInfo0 + 50, 0, 0},
        {"cut in the last empty layers", good.size() - 2, 0, 0},
        {"surface wider than the engine makes", 0, kInfo0 + 0x1C, 100000},
        {"surface taller than the engine makes", 0, kInfo0 + 0x20, 8193},
        {"copy from a layer past 127", 0, kOps0, 2},
        {"child link to a layer past 127", 0, kOps0 + 32, 0x10000000u},
        {"a name without its terminator", 0, 0, 0},
    };
    // One scene serves all cases: a refused block changes nothing, so the next case starts from
    // the same layers.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> b = good;
        if (k.cut) b.resize(k.cut);
        if (k.at) put(b, k.at, k.value);
        // These two cases need a second word: the one in the table selects the kind of link, and
        // this one gives its layer, 200 or 300, both above the limit of 127.
        if (k.at == kOps0) put(b, kOps0 + 4, 200);
        if (k.at == kOps0 + 32) put(b, kOps0 + 36, 300);
        if (std::string(k.what) == "a name without its terminator") {
            // Layer 6 is the third record, after the empty layers 1 to 4.
            size_t name = 128 + 3 * kRecord + 4 * 4;
            // Fills all 32 bytes of the name, at 128 + 3 * 592 + 16 = 1920, so no zero is left to
            // end it.
            memset(&b[name], 'N', 32);
        }
        uint32_t live = game.live_sprites();
        // The handle is compared as well as the count, since a picture released and loaded again
        // would leave the count unchanged.
        KivHandle bg = game.sprite(0);
        SaveIn check(b.data(), b.size());
        EXPECT_FALSE(sprite_restore(game.c, check, false));
        EXPECT_EQ(game.live_sprites(), live);
        EXPECT_EQ(game.sprite(0), bg);
    }
}

TEST(LayerSave, ASavedShakeOfAmplitudeZeroRunsAsOne) {
    Scene scene;
    Game& game = scene.game;
    std::vector<uint8_t> b = save_block(game.c);
    for (int i = 0; i < 4; ++i) b[kShake0 + i] = 0;
    // Byte 2 of the flags holds bits 16 to 23, so the mask is shifted down by 16 to match.
    b[kFlags0 + 2] |= kLayerShaking >> 16;               // layer 0 shakes endlessly...
    for (int i = 0; i < 4; ++i) b[kShake0 + 4 + i] = 0;  // ...with amplitude 0
    for (int i = 0; i < 4; ++i) b[kShake0 + 8 + i] = 0xFF;
    reset_game_state(game.c);
    SaveIn check(b.data(), b.size());
    ASSERT_TRUE(sprite_restore(game.c, check, false));
    SaveIn read(b.data(), b.size());
    ASSERT_TRUE(sprite_restore(game.c, read, true));
    game.frames(5);
    // The zero from the block comes back as 1. The checking pass accepts it too, so this value is
    // corrected and not treated as damage.
    EXPECT_EQ(game.layer(0)->shake_amplitude, 1u);
    KivTestSprite s = shown(game, 0).s;
    EXPECT_EQ(s.y, 0.0f);
    EXPECT_NE(game.pixel(640, 360), kBlack);
}

}  // namespace
