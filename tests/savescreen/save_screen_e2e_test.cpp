// A save screen in the real kestrav.exe, headless on the virtual clock: one
// run saves a slot with the screen as its thumbnail, a fresh run draws that
// slot's save text, date and thumbnail, and the dumped frame shows them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "e2e_game.h"
#include "vzt_writer.h"
#include "dumped_frame.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;

namespace {

constexpr uint32_t kSpSet = 0x00030002u, kWaitFrame = 0x00070005u, kSave = 0x000A0000u, kSaveSetFontSize = 0x000A0007u,
                   kSavePoint = 0x000A000Bu, kGetSaveDate = 0x000A000Eu, kSaveSetTextRect = 0x000A000Fu,
                   kGetSaveText = 0x000A0010u, kSaveSetText = 0x000A0015u, kSaveSetFontColor = 0x000A001Bu,
                   kThumbnailSet = 0x000A0005u, kRunNoWait = 0x00160001u;

using Frame = kestrav::testing::DumpedFrame;

Frame read_frame(const std::string& path) { return kestrav::testing::read_dumped_frame(path); }

// The last write of a file at a local time.
bool set_written(const std::string& path, const SYSTEMTIME& t) {
    FILETIME local, utc;
    if (!SystemTimeToFileTime(&t, &local) || !LocalFileTimeToFileTime(&local, &utc)) return false;
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = SetFileTime(h, nullptr, nullptr, &utc);
    CloseHandle(h);
    return ok;
}

}  // namespace

TEST(SaveScreenE2E, AFreshRunShowsTheSlotsTextDateAndThumbnail) {
    const std::vector<TextEntry> texts = {{1, "セーブの本文"}};
    std::vector<uint32_t> ops;
    fixtures::text_table(texts, true, &ops);
    const std::vector<std::string> names = {"AAA_NONE", "SCENE"};
    const int scene = fixtures::file_index(fixtures::file_table(names), "SCENE");

    // The first run shows a scene and saves it; the second draws the slot.
    ScriptAssembler a;
    Label first = a.label(), idle = a.label();
    a.mov(reg(200), imm(0));
    a.mov(reg(5), sys(200));
    a.jz(first, reg(5));
    a.call(kSaveSetFontSize, 0, {imm(20)});
    a.call(kSaveSetFontColor, 0, {imm(0xFFFF00), imm(0)});
    a.call(kSaveSetTextRect, 0, {imm(300), imm(50)});
    a.call(kGetSaveText, 0, {imm(1), imm(0), imm(100), imm(50)});
    a.call(kGetSaveDate, 0, {imm(2), imm(0), imm(100), imm(100), imm(1)});
    a.call(kThumbnailSet, 0, {imm(3), imm(0), imm(600), imm(100)});
    a.call(kRunNoWait, 0);
    a.bind(idle);
    a.call(kWaitFrame, 0);
    a.jmp(idle);
    a.bind(first);
    e2e::store(a, 0, imm(1));
    a.call(kSpSet, 0, {imm(scene), imm(0), imm(10), imm(0)});
    a.call(kRunNoWait, 0);
    for (int i = 0; i < 3; ++i) a.call(kWaitFrame, 0);
    a.call(kSaveSetText, 0, {imm(int32_t(ops[0]))});
    a.call(kSavePoint, 0, {imm(0)});
    a.call(kSave, 0, {imm(0), imm(1)});
    a.end();

    GameFolder game(e2e::folder_for("save_screen"));
    ASSERT_TRUE(game.ok()) << game.error();
    // Red left of the middle, blue right of it: a thumbnail with two halves.
    kestrav::fixtures::VztPicture pic;
    pic.width = 1280;
    pic.height = 720;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) pic.pixels.push_back(x < 640 ? 0xFFFF0000u : 0xFF0000FFu);
    ASSERT_TRUE(game.write_data_file("Script.src", a.script()) &&
                game.write_data_file("Text.dat", fixtures::text_table(texts, true)) &&
                game.write_data_file("File.dat", fixtures::file_table(names, true)) &&
                game.write_data_file("Mem.dat", fixtures::mem_table({0}, true)) &&
                game.write_data_file("Point.dat", a.points(true)) &&
                game.write_data_file("SCENE.vzt", kestrav::fixtures::vzt_encode(pic, true)));
    const std::string dumps = game.root() + "\\frames";
    CreateDirectoryA(dumps.c_str(), nullptr);
    e2e::GameRunOptions o;
    o.max_frames = 12;
    o.env = {{"KIV_FONT", "fixed"}, {"KIV_DUMP_FRAMES", dumps}, {"KIV_DUMP_AT", "6"}};
    char kept[MAX_PATH] = {};
    const bool had = GetEnvironmentVariableA("KIV_DATA_PATH", kept, sizeof kept) > 0;
    SetEnvironmentVariableA("KIV_DATA_PATH", nullptr);
    e2e::GameRun one = e2e::run_game(game, o);
    const std::string slot = game.save_dir() + "\\save000.dat";
    ASSERT_TRUE(one.clean()) << e2e::describe(one);
    SYSTEMTIME sunday = {};
    sunday.wYear = 2024;
    sunday.wMonth = 3;
    sunday.wDay = 10;
    sunday.wHour = 9;
    sunday.wMinute = 5;
    sunday.wSecond = 7;
    ASSERT_TRUE(set_written(slot, sunday));
    auto file = kestrav::fixtures::read_file(slot);
    ASSERT_TRUE(file && file->size() > 548 + 128 * 72 * 4);

    DeleteFileA((dumps + "\\frame_000006.bmp").c_str());
    e2e::GameRun two = e2e::run_game(game, o);
    if (had) SetEnvironmentVariableA("KIV_DATA_PATH", kept);
    ASSERT_TRUE(two.clean()) << e2e::describe(two);
    const Frame f = read_frame(dumps + "\\frame_000006.bmp");
    ASSERT_EQ(f.width, 1280);
    const uint32_t black = f.at(1279, 719), yellow = 0xFFFFFF00u;

    // The thumbnail: the saved pixels one to one, the scene's two halves.
    int differing = 0;
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 128; ++x) {
            const uint8_t* p = file->data() + 548 + (size_t(y) * 128 + x) * 4;
            differing += f.at(600 + x, 100 + y) != (uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
        }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(f.at(610, 130), 0xFFFF0000u);
    EXPECT_EQ(f.at(720, 130), 0xFF0000FFu);
    EXPECT_EQ(f.at(728, 130), black);
    // The save text: six 20-pixel glyphs from (100, 50).
    EXPECT_EQ(f.at(101, 51), yellow);
    EXPECT_EQ(f.at(218, 68), yellow);
    EXPECT_EQ(f.at(221, 51), black);
    // The date, "2024/03/10 (日)": thirteen 10-pixel glyphs and one of 20.
    EXPECT_EQ(f.at(101, 101), yellow);
    EXPECT_EQ(f.at(238, 101), yellow) << "日";
    EXPECT_EQ(f.at(248, 101), yellow) << ")";
    EXPECT_EQ(f.at(251, 101), black);
}
