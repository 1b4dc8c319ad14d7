// Save files in the real kestrav.exe: a slot written in one run is loaded in
// a fresh one, and damaged copies of it are refused while the script goes on.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "e2e_game.h"
#include "vzt_writer.h"
#include "dumped_frame.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;

namespace {

constexpr uint32_t kSave = 0x000A0000u, kLoad = 0x000A0001u, kSavePoint = 0x000A000Bu;

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(SaveE2E, DamagedSlotsAreRefusedAndAGoodOneLoadsInAFreshRun) {
    constexpr int kDamaged = 9;
    // SystemMemory (kept in system.dat): [0] first run done, [5] the second
    // run went past every damaged load, [6] UserMemory[0] at the save point,
    // [7] passes through the save point.
    ScriptAssembler a;
    Label first = a.label();
    a.mov(reg(200), imm(0));
    a.mov(reg(5), sys(200));
    a.jz(first, reg(5));
    for (int slot = 1; slot <= kDamaged; ++slot) a.call(kLoad, 0, {imm(slot)});
    e2e::store(a, 5, imm(1234));
    a.call(kLoad, 0, {imm(0)});
    e2e::store(a, 8, imm(1));  // only when the good load failed
    a.end();
    a.bind(first);
    e2e::store(a, 0, imm(1));
    a.mov(reg(10), imm(0));
    a.mov(user(10), imm(4321));
    a.call(kSavePoint, 0, {imm(0)});
    a.mov(reg(10), imm(0));
    e2e::store(a, 6, user(10));
    a.mov(reg(200), imm(7));
    a.add(sys(200), imm(1));
    a.call(kSave, 0, {imm(0), imm(1)});
    a.end();
    const uint32_t code_size = (uint32_t)a.script().size();

    GameFolder game(e2e::folder_for("save_damaged"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(e2e::write_script_game(game, a));
    e2e::GameRun first_run = e2e::run_game(game, {.max_frames = 10});
    ASSERT_TRUE(first_run.clean()) << e2e::describe(first_run);
    auto good = kestrav::fixtures::read_file(game.save_dir() + "\\save000.dat");
    ASSERT_TRUE(good.has_value());
    const uint32_t T = 548 + 36864;

    using Edit = std::function<void(std::vector<uint8_t>&)>;
    const Edit edits[kDamaged] = {
        [](std::vector<uint8_t>& b) { b.resize(300); },
        [=](std::vector<uint8_t>& b) { b.resize(T + 1000); },
        [](std::vector<uint8_t>& b) { b.resize(b.size() - 2); },
        [](std::vector<uint8_t>& b) { b.insert(b.end(), 8, 0); },
        [](std::vector<uint8_t>& b) { b.resize(2 << 20); },
        [](std::vector<uint8_t>& b) { put_u32(b, 540, 36868); },
        [=](std::vector<uint8_t>& b) { put_u32(b, T + 38920, 65); },
        [=](std::vector<uint8_t>& b) { put_u32(b, 524, code_size + 4); },
        [=](std::vector<uint8_t>& b) { put_u32(b, T + 4096, 0xFFFFFFFF); },
    };
    for (int i = 0; i < kDamaged; ++i) {
        std::vector<uint8_t> bad = *good;
        edits[i](bad);
        char name[32];
        snprintf(name, sizeof name, "\\save%03d.dat", i + 1);
        ASSERT_TRUE(kestrav::fixtures::write_file(game.save_dir() + name, bad));
    }

    e2e::GameRun run = e2e::run_game(game, {.max_frames = 10});
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    int refused = 0;
    for (const std::string& line : run.lines("0")) refused += line.rfind("load error", 0) == 0;
    EXPECT_EQ(refused, kDamaged);
    auto sys = e2e::read_system_dat(game.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[5], 1234u) << "the script went on after every refused load";
    EXPECT_EQ(sys->memory[6], 4321u) << "UserMemory came back from the file";
    EXPECT_EQ(sys->memory[7], 2u) << "the good load resumed at the save point";
    EXPECT_EQ(sys->memory[8], 0u);
}

namespace {

constexpr uint32_t kTextInit = 0x00020000u, kText = 0x00020002u, kSpSet = 0x00030002u, kRun = 0x00160000u,
                   kCreateMessage = 0x00170000u;
constexpr int32_t kNone = 0x0FFFFFFF;

std::vector<uint8_t> solid_vzt(uint32_t w, uint32_t h, uint32_t argb, int32_t x, int32_t y) {
    kestrav::fixtures::VztPicture pic;
    pic.width = w;
    pic.height = h;
    pic.x = x;
    pic.y = y;
    pic.pixels.assign(size_t(w) * h, argb);
    return kestrav::fixtures::vzt_encode(pic, true);
}

using Frame = kestrav::testing::DumpedFrame;

Frame read_frame(const std::string& path) { return kestrav::testing::read_dumped_frame(path); }

}  // namespace

TEST(SaveE2E, ASaveWhileTheSecondLineShowsResumesThereInAFreshRun) {
    // Three lines inside a subroutine, over two layers. The window-mode key
    // runs the message handler, which saves to slot SystemMemory[9]: slot 0
    // in the first run, slot 1 right after the load in the second.
    // SystemMemory: [0] first run done, [6] UserMemory[0] after the scene,
    // [7] returns from the scene, [8] the load failed.
    // File.dat index 0 stands for "no file" in the layers' block: not a picture.
    const std::vector<std::string> names = {"AAA_NONE", "SV_BG", "SV_CHAR"};
    const std::vector<uint8_t> files = fixtures::file_table(names);
    const std::vector<TextEntry> texts = {
        {1, "アオイ"}, {2, "一行目のテキスト"}, {3, "二行目のテキスト"}, {4, "三行目のテキスト"}};
    std::vector<uint32_t> ops;
    fixtures::text_table(texts, true, &ops);

    ScriptAssembler a;
    Label first = a.label(), scene = a.label(), handler = a.label();
    a.call(kCreateMessage, 0, {imm((int32_t)handler.number)});
    a.mov(reg(200), imm(0));
    a.mov(reg(5), sys(200));
    a.jz(first, reg(5));
    e2e::store(a, 9, imm(1));
    a.call(kLoad, 0, {imm(0)});
    e2e::store(a, 8, imm(1));
    a.end();

    a.bind(first);
    e2e::store(a, 0, imm(1));
    a.call(kTextInit, 0, {imm(24), imm(100), imm(500), imm(480), imm(100), imm(100), imm(460), imm(0)});
    a.call(kSpSet, 0, {imm(fixtures::file_index(files, "SV_BG")), imm(0), imm(10), imm(0)});
    a.call(kSpSet, 0, {imm(fixtures::file_index(files, "SV_CHAR")), imm(3), imm(20), imm(0)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    a.mov(reg(10), imm(0));
    a.mov(user(10), imm(4321));
    a.gosub(scene);
    a.mov(reg(10), imm(0));
    e2e::store(a, 6, user(10));
    a.mov(reg(200), imm(7));
    a.add(sys(200), imm(1));
    Label park = a.label();
    a.bind(park);
    a.call(e2e::kWaitFrame, 0);
    a.jmp(park);

    a.bind(scene);
    for (int line = 0; line < 3; ++line)
        a.call(kText, 0, {imm(kNone), imm((int32_t)ops[0]), imm((int32_t)ops[1 + line]), imm(0)});
    a.ret();

    a.bind(handler);
    a.mov(reg(210), imm(9));
    a.mov(reg(211), sys(210));
    a.call(kSave, 0, {reg(211), imm(1)});
    a.ret();

    GameFolder game(e2e::folder_for("save_three_lines"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(game.write_data_file("Script.src", a.script()) &&
                game.write_data_file("Text.dat", fixtures::text_table(texts, true)) &&
                game.write_data_file("File.dat", fixtures::file_table(names, true)) &&
                game.write_data_file("Mem.dat", fixtures::mem_table({0}, true)) &&
                game.write_data_file("Point.dat", a.points(true)) &&
                game.write_data_file("SV_BG.vzt", solid_vzt(1280, 720, 0xFF203040, 0, 0)) &&
                game.write_data_file("SV_CHAR.vzt", solid_vzt(200, 400, 0xFFC08040, 540, 100)));
    const std::string dumps = game.root() + "\\frames";
    CreateDirectoryA(dumps.c_str(), nullptr);
    auto options = [&](const std::string& input, const std::string& at) {
        e2e::GameRunOptions o;
        o.max_frames = 60;
        o.input = input;
        o.env = {{"KIV_FONT", "fixed"}, {"KIV_DUMP_FRAMES", dumps}, {"KIV_DUMP_AT", at}};
        return o;
    };

    // First run: line 1 completed and ended by two clicks, line 2 completed,
    // saved at frame 16, then the rest of the scene.
    e2e::GameRun one =
        e2e::run_game(game, options("5: push=0x800000\n7: push=0x800000\n11: push=0x800000\n16: keyex=0x8\n"
                                    "20: push=0x800000\n22: push=0x800000\n26: push=0x800000\n28: push=0x800000\n",
                                    "14"));
    ASSERT_TRUE(one.clean()) << e2e::describe(one);
    ASSERT_TRUE(one.logged("save  ")) << e2e::describe(one);
    auto slot0 = kestrav::fixtures::read_file(game.save_dir() + "\\save000.dat");
    ASSERT_TRUE(slot0.has_value());

    // Second run: the load shows line 2 again; a click completes it, the key
    // saves the loaded state to slot 1, and two lines of clicks end the scene.
    e2e::GameRun two = e2e::run_game(
        game, options("5: push=0x800000\n9: keyex=0x8\n12: push=0x800000\n16: push=0x800000\n18: push=0x800000\n"
                      "22: push=0x800000\n",
                      "8"));
    ASSERT_TRUE(two.clean()) << e2e::describe(two);
    auto sys = e2e::read_system_dat(game.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[8], 0u) << "the load went through";
    EXPECT_EQ(sys->memory[7], 2u) << "the scene returned to its caller in both runs";
    EXPECT_EQ(sys->memory[6], 4321u) << "UserMemory came back";

    // What the player sees: the same layers and line 2, complete. The name
    // strip is left out: its edge colour is the engine font's, which only the
    // first run's text_init has set.
    const Frame before = read_frame(dumps + "\\frame_000014.bmp"), after = read_frame(dumps + "\\frame_000008.bmp");
    ASSERT_EQ(before.width, 1280);
    ASSERT_EQ(after.width, 1280);
    int differing = 0;
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x)
            if (!(y >= 455 && y < 495 && x < 400)) differing += before.at(x, y) != after.at(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(after.at(640, 50), 0xFF203040u) << "the background layer";
    EXPECT_NE(after.at(1200, 200), 0xFF203040u) << "the character layer";
    EXPECT_NE(after.at(112, 512), 0xFF203040u) << "the second line";

    // Loaded and saved again in the same run: the same bytes, but for the
    // thumbnail, which is the screen of the moment.
    auto slot1 = kestrav::fixtures::read_file(game.save_dir() + "\\save001.dat");
    ASSERT_TRUE(slot1.has_value());
    ASSERT_EQ(slot1->size(), slot0->size());
    const size_t pixels_end = 548 + 128 * 72 * 4;
    EXPECT_TRUE(std::equal(slot0->begin(), slot0->begin() + 548, slot1->begin()));
    EXPECT_TRUE(std::equal(slot0->begin() + pixels_end, slot0->end(), slot1->begin() + pixels_end));
}
