// What a fresh run of the real kestrav.exe brings back from a slot written by
// the first one, as the engine holds it: the music that played and the
// backlog's rows. kestrav_report_probe.dll writes what the engine has when the
// script prints "probe: report".
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_game.h"
#include "sound_writer.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;

namespace {

constexpr uint32_t kSave = 0x000A0000u, kLoad = 0x000A0001u, kSavePoint = 0x000A000Bu;
constexpr uint32_t kBgmPlay = 0x00040000u, kBgmSetVolume = 0x00040002u, kBgmSetVolumeUsers = 0x00040005u,
                   kBgmPause = 0x00040007u;
constexpr uint32_t kBgvPlay = 0x000D0008u, kBgvPause = 0x000D0013u;
constexpr uint32_t kTextInit = 0x00020000u, kText = 0x00020002u;
constexpr uint32_t kHistoryInit = 0x000E0000u, kHistoryBegin = 0x000E0001u, kHistoryEnd = 0x000E0002u,
                   kHistorySetRect = 0x000E000Au;
constexpr int32_t kNone = 0x0FFFFFFF;
constexpr uint32_t kProbeText = 90;

// The report's lines that start with kind ("sound", "sprite"), one list per
// report, in order.
std::vector<std::vector<std::string>> reports(const std::string& path, const std::string& kind) {
    std::vector<std::vector<std::string>> out(1);
    const std::string text = e2e::text_of(kestrav::fixtures::read_file(path));
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line == "end") out.emplace_back();
        if (line.rfind(kind + " ", 0) == 0) out.back().push_back(line.substr(kind.size() + 1));
        at = end + 1;
    }
    out.pop_back();
    return out;
}

e2e::GameRunOptions probed(const GameFolder& game, unsigned frames, const std::string& input = {}) {
    e2e::GameRunOptions o;
    o.max_frames = frames;
    o.debug = true;
    o.input = input;
    o.dlls = {test_bin_dir() + "\\kestrav_report_probe.dll"};
    o.env = {{"KIV_FONT", "fixed"}, {"KESTRAV_PROBE_REPORT", game.root() + "\\report.txt"}};
    return o;
}

// The first run (SystemMemory[0] still 0) does its part and reaches the save
// point; the second sets SystemMemory[1] and loads slot 0, so that the save
// point goes on to the check instead of the save. SystemMemory[8]: the load
// failed.
struct TwoRuns {
    ScriptAssembler a;
    Label first = a.label(), resumed = a.label();
    explicit TwoRuns(const std::function<void(ScriptAssembler&)>& before_load) {
        a.mov(reg(200), imm(0));
        a.mov(reg(5), sys(200));
        a.jz(first, reg(5));
        before_load(a);
        e2e::store(a, 1, imm(1));
        a.call(kLoad, 0, {imm(0)});
        e2e::store(a, 8, imm(1));
        a.end();
        a.bind(first);
        e2e::store(a, 0, imm(1));
    }
    // After the first run's part: the save point, then the save or, after the
    // load, the check.
    void save_point() {
        Label saving = a.label();
        a.call(kSavePoint, 0, {imm(0)});
        a.mov(reg(200), imm(1));
        a.mov(reg(5), sys(200));
        a.jz(saving, reg(5));
        a.jmp(resumed);
        a.bind(saving);
        a.call(kSave, 0, {imm(0), imm(1)});
        a.end();
        a.bind(resumed);
    }
};

}  // namespace

// Music saved while it played comes back at its volume, paused music and a
// paused background voice come back paused, and the music volume set in the first run is the second run's
// setting, taken from system.dat at its start.
TEST(ResumeE2E, AFreshRunBringsTheMusicBackAtItsVolumeAndTheSettingWithIt) {
    const std::vector<std::string> names = {"AAA_NONE", "RS_BGM1", "RS_BGM2", "RS_BGV"};
    const std::vector<uint8_t> files = fixtures::file_table(names);
    std::vector<uint32_t> ops;
    const std::vector<TextEntry> texts = {{kProbeText, "probe: report"}};
    fixtures::text_table(texts, true, &ops);

    TwoRuns r([](ScriptAssembler&) {});
    ScriptAssembler& a = r.a;
    a.call(kBgmSetVolume, 0, {imm(70)});
    a.call(kBgmPlay, 0, {imm(0), imm(fixtures::file_index(files, "RS_BGM1")), imm(1), imm(0), imm(0), imm(0), imm(0)});
    a.call(kBgmPlay, 0, {imm(1), imm(fixtures::file_index(files, "RS_BGM2")), imm(1), imm(0), imm(0), imm(0), imm(0)});
    a.call(kBgmSetVolumeUsers, 0, {imm(1), imm(40), imm(0)});
    a.call(kBgmPause, 0, {imm(0), imm(1), imm(0)});
    a.call(kBgvPlay, 0, {imm(2), imm(fixtures::file_index(files, "RS_BGV")), imm(1), imm(0)});
    a.call(kBgvPause, 0, {imm(2), imm(1), imm(0)});
    a.call(e2e::kWait, 0, {imm(200), imm(0)});
    a.call(e2e::kDebugPrint, 0, {imm((int32_t)ops[0])});
    r.save_point();
    // The restore fades the music in over 2 s.
    a.call(e2e::kWait, 0, {imm(3000), imm(0)});
    a.call(e2e::kDebugPrint, 0, {imm((int32_t)ops[0])});
    a.end();

    // No system.dat of the fixture's (its sound block is all zero): the
    // first run starts from the game's own defaults.
    GameFolder game(e2e::folder_for("resume_music"), {.system_dat = false});
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(game.write_data_file("Script.src", a.script()) &&
                game.write_data_file("Text.dat", fixtures::text_table(texts, true)) &&
                game.write_data_file("File.dat", fixtures::file_table(names, true)) &&
                game.write_data_file("Mem.dat", fixtures::mem_table({0}, true)) &&
                game.write_data_file("Point.dat", a.points(true)) &&
                game.write_data_file("RS_BGM1.wav", kestrav::fixtures::wav_ramp16(8000, 1, 3000)) &&
                game.write_data_file("RS_BGM2.wav", kestrav::fixtures::wav_ramp16(8000, 1, 3000)) &&
                game.write_data_file("RS_BGV.wav", kestrav::fixtures::wav_ramp16(8000, 1, 2000)));
    e2e::GameRun one = e2e::run_game(game, probed(game, 60));
    ASSERT_TRUE(one.clean()) << e2e::describe(one);
    ASSERT_TRUE(one.logged("save  ")) << e2e::describe(one);
    e2e::GameRun two = e2e::run_game(game, probed(game, 400));
    ASSERT_TRUE(two.clean()) << e2e::describe(two);
    auto sys = e2e::read_system_dat(game.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[8], 0u) << "the load went through";

    // One report before the save, one after the load: the two music channels
    // (category 3) and the background voice (2). Master 50 % x music 70 % x
    // the channel's 40 %; what is paused is silent.
    const auto sounds = reports(game.root() + "\\report.txt", "sound");
    ASSERT_EQ(sounds.size(), 2u) << e2e::describe(two);
    const std::vector<std::string> want = {
        "category=3 state=2 loop=1 volume=10000 level=0.000",
        "category=3 state=1 loop=1 volume=4000 level=0.140",
        "category=2 state=2 loop=1 volume=10000 level=0.000",
    };
    EXPECT_EQ(sounds[0], want) << "before the save";
    EXPECT_EQ(sounds[1], want) << "after the load";
}

// Three lines shown, the backlog opened on them, then a save; a fresh run
// that loads the slot opens the backlog on the same rows: the same pictures
// at the same places, oldest at the top.
TEST(ResumeE2E, AFreshRunShowsTheSameBacklogRows) {
    const std::vector<TextEntry> texts = {{1, "アオイ"},
                                          {2, "一行目"},
                                          {3, "二行目のテキスト"},
                                          {4, "三行目のテキストは少し長い"},
                                          {kProbeText, "probe: report"}};
    std::vector<uint32_t> ops;
    fixtures::text_table(texts, true, &ops);

    auto window = [](ScriptAssembler& a) {
        a.call(kTextInit, 0, {imm(24), imm(100), imm(500), imm(480), imm(100), imm(100), imm(460), imm(0)});
        a.call(kHistoryInit, 0,
               {imm(0), imm(0), imm(0), imm(30), imm(0), imm(0), imm(8), imm(int32_t(0xFFC0C0C0u)),
                imm(int32_t(0xFFFF4040u))});
    };
    auto backlog = [&](ScriptAssembler& a) {
        a.call(kHistorySetRect, 0, {imm(100), imm(0), imm(1180), imm(400)});
        a.call(kHistoryBegin, 0);
        a.call(e2e::kWaitFrame, 0);
        a.call(e2e::kDebugPrint, 0, {imm((int32_t)ops[4])});
        a.call(kHistoryEnd, 0);
        a.call(e2e::kWaitFrame, 0);
    };
    // The second run sets up the window and the backlog's layout as the game's
    // start would, then loads.
    TwoRuns r(window);
    ScriptAssembler& a = r.a;
    window(a);
    for (int line = 0; line < 3; ++line)
        a.call(kText, 0, {imm(kNone), imm((int32_t)ops[0]), imm((int32_t)ops[1 + line]), imm(0)});
    backlog(a);
    r.save_point();
    backlog(a);
    a.end();

    GameFolder game(e2e::folder_for("resume_backlog"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(e2e::write_script_game(game, a, texts));
    // A click completes each line, the next one ends it.
    std::string clicks;
    for (int frame = 5; frame < 40; frame += 2) clicks += std::to_string(frame) + ": push=0x800000\n";
    e2e::GameRun one = e2e::run_game(game, probed(game, 60, clicks));
    ASSERT_TRUE(one.clean()) << e2e::describe(one);
    ASSERT_TRUE(one.logged("save  ")) << e2e::describe(one);
    e2e::GameRun two = e2e::run_game(game, probed(game, 30));
    ASSERT_TRUE(two.clean()) << e2e::describe(two);
    auto sys = e2e::read_system_dat(game.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[8], 0u) << "the load went through";

    // The rows: every visible sprite above the view's bottom (the text window
    // lies below it).
    const auto sprites = reports(game.root() + "\\report.txt", "sprite");
    ASSERT_EQ(sprites.size(), 2u) << e2e::describe(two);
    std::vector<std::string> rows[2];
    for (int run = 0; run < 2; ++run)
        for (const std::string& line : sprites[run]) {
            int x = 0, y = 0;
            if (sscanf(line.c_str(), "x=%d y=%d", &x, &y) == 2 && y < 400) rows[run].push_back(line);
        }
    // A name and a text per line, newest at the bottom; lines of three
    // lengths, so that each text row has a picture of its own.
    ASSERT_EQ(rows[0].size(), 6u);
    auto hash = [](const std::string& row) { return row.substr(row.find("hash=")); };
    EXPECT_NE(hash(rows[0][0]), hash(rows[0][2]));
    EXPECT_NE(hash(rows[0][2]), hash(rows[0][4]));
    EXPECT_NE(hash(rows[0][0]), hash(rows[0][4]));
    EXPECT_EQ(rows[1], rows[0]);
}
