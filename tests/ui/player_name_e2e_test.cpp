// The player's name in the real kestrav.exe, headless on the virtual clock:
// typed through the input feed and confirmed with Enter, shown in a text
// line through "/n", saved there and shown again by a fresh run's load.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "e2e_game.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;

namespace {

constexpr uint32_t kTextInit = 0x00020000u, kTextA = 0x00020010u, kWaitClickNoAnim = 0x00070007u, kSave = 0x000A0000u,
                   kLoad = 0x000A0001u, kBegin = 0x00120016u, kEnd = 0x00120017u, kCheck = 0x00120018u;
constexpr int32_t kNone = 0x0FFFFFFF;

// Lit 24-pixel glyph boxes of the text window's first line (from x = 100).
int glyphs_in(const std::string& bmp) {
    auto bytes = kestrav::fixtures::read_file(bmp);
    if (!bytes || bytes->size() < 54) return -1;
    auto u32 = [&](size_t at) {
        const uint8_t* p = bytes->data() + at;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    const uint32_t offset = u32(10), width = u32(18);
    int n = 0;
    for (int i = 0; i < 10; ++i) {
        size_t at = offset + (size_t(512) * width + 100 + 24 * i + 12) * 4;
        if (at + 4 <= bytes->size()) n += (u32(at) & 0xFFFFFF) != 0;
    }
    return n;
}

}  // namespace

TEST(PlayerNameE2E, ATypedNameShowsInTheLineAndComesBackWithItsSave) {
    const std::vector<TextEntry> texts = {{1, ""}, {2, "/nさん"}};
    std::vector<uint32_t> ops;
    fixtures::text_table(texts, true, &ops);
    // SystemMemory: [0] first run done, [1] refused checks, [2] past the line.
    ScriptAssembler a;
    Label first = a.label(), retry = a.label(), refused = a.label();
    a.call(kTextInit, 0, {imm(24), imm(100), imm(500), imm(480), imm(100), imm(100), imm(460), imm(0)});
    a.mov(reg(200), imm(0));
    a.mov(reg(5), sys(200));
    a.jz(first, reg(5));
    a.call(kLoad, 0, {imm(0)});
    a.end();
    a.bind(first);
    e2e::store(a, 0, imm(1));
    a.call(kBegin, 0, {imm(int32_t(ops[0])), imm(5), imm(100), imm(200), imm(300), imm(40), imm(32)});
    a.bind(retry);
    a.call(kWaitClickNoAnim, 0, {imm(-1)});
    a.call(kCheck, 10);
    a.jz(refused, reg(10));
    a.call(kEnd, 0);
    a.call(kTextA, 0, {imm(kNone), imm(kNone), imm(int32_t(ops[1]))});
    e2e::store(a, 2, imm(1));
    a.call(kSave, 0, {imm(0), imm(1)});
    a.end();
    a.bind(refused);
    a.mov(reg(200), imm(1));
    a.add(sys(200), imm(1));
    a.jmp(retry);

    GameFolder game(e2e::folder_for("player_name"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(e2e::write_script_game(game, a, texts));
    const std::string dumps = game.root() + "\\frames";
    CreateDirectoryA(dumps.c_str(), nullptr);
    e2e::GameRunOptions o;
    o.max_frames = 60;
    // A half-width letter is refused; the box is emptied and アイ typed instead.
    o.input = "0: mouse=-1\n4: text=a\n6: push=0x2\n9: text=\\a\\x83\\x41\\x83\\x43\n11: push=0x2\n40: push=0x800000\n";
    o.env = {{"KIV_FONT", "fixed"}, {"KIV_DUMP_FRAMES", dumps}, {"KIV_DUMP_AT", "35"}};
    char kept[MAX_PATH] = {};
    const bool had = GetEnvironmentVariableA("KIV_DATA_PATH", kept, sizeof kept) > 0;
    SetEnvironmentVariableA("KIV_DATA_PATH", nullptr);
    e2e::GameRun one = e2e::run_game(game, o);
    ASSERT_TRUE(one.clean()) << e2e::describe(one);
    auto sys = e2e::read_system_dat(game.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[1], 1u) << "the half-width name was refused once";
    EXPECT_EQ(sys->memory[2], 1u) << "the line was passed";
    EXPECT_TRUE(one.logged("[0]player_name_set_check"));
    EXPECT_TRUE(one.logged("[1]player_name_set_check"));
    EXPECT_EQ(glyphs_in(dumps + "\\frame_000035.bmp"), 4) << "アイさん";

    // A fresh run loads the slot: the line shows again with the saved name.
    DeleteFileA((dumps + "\\frame_000035.bmp").c_str());
    o.input = "0: mouse=-1\n";
    o.max_frames = 40;
    e2e::GameRun two = e2e::run_game(game, o);
    if (had) SetEnvironmentVariableA("KIV_DATA_PATH", kept);
    ASSERT_TRUE(two.clean()) << e2e::describe(two);
    EXPECT_EQ(glyphs_in(dumps + "\\frame_000035.bmp"), 4) << "アイさん after the load";
}
