// System buttons and system commands in the real kestrav.exe, on the
// virtual clock with fed input: what the dumped frames show, what
// system.dat keeps from one run to the next, and the window and archives
// the engine ends up with.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "e2e_game.h"
#include "image_writer.h"
#include "dumped_frame.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;

namespace {

// An id holds the module in its high half and the command's number in the low half: 0x00090025 is
// command 37 of module 9. They have to agree with the ids in system_env.h.
constexpr uint32_t kTextInit = 0x00020000u, kTextHide = 0x00020003u, kTextA = 0x00020010u, kSkipSet = 0x00090000u,
                   kAutoSetTime = 0x00090004u, kAutoGetTime = 0x00090005u, kChangeWindowMode = 0x00090006u,
                   kSkipUnreadSet = 0x00090007u, kEffectEnable = 0x00090008u, kGetWindowMode = 0x00090009u,
                   kSkipUnreadIs = 0x0009000Au, kIsEffectEnable = 0x0009000Bu, kChangeAspectMode = 0x00090025u,
                   kAspectPositionEnable = 0x00090026u, kIsAspectPositionEnable = 0x00090027u,
                   kGetAspectMode = 0x00090028u, kGetMonitorSize = 0x00090029u, kSetSystemPath = 0x0009002Cu,
                   kSetAllMosaicThumbnail = 0x0009002Du, kSetHideCursorTime = 0x00090031u,
                   kGetHideCursorTime = 0x00090032u, kSetCursor = 0x00090030u, kSystemBtnSet = 0x000C0000u,
                   kFileExist = 0x00120008u;
constexpr int32_t kNone = 0x0FFFFFFF;

// The settings words of system.dat, by their offset in the settings block.
enum Setting : size_t {
    // These are byte offsets, not word indices. setting() adds them to the start of the settings
    // block and reads four bytes there, so they must follow the block's layout.
    kMosaic = 4,
    kWindowMode = 8,
    kSkipUnread = 12,
    kEffect = 16,
    kAspectPosition = 20,
    kAutoTime = 28,
    kCursorHide = 36,
};

struct Frame : kestrav::testing::DumpedFrame {
    // Pixels of a rectangle that are not black.
    int lit(int x0, int y0, int x1, int y1) const {
        // The top byte is masked off, so an opaque black pixel such as 0xFF000000 still counts as
        // black.
        return count(x0, y0, x1, y1, [](uint32_t p) { return (p & 0xFFFFFF) != 0; });
    }
};

Frame read_frame(const std::string& path) { return {kestrav::testing::read_dumped_frame(path)}; }

// SystemMemory[index] += 1.
void bump(ScriptAssembler& a, uint16_t index) {
    // The index goes through register 200, which is overwritten. Adding instead of storing 1 lets
    // a test see a label that was run twice.
    a.mov(reg(200), imm(index));
    a.add(sys(200), imm(1));
}

// SystemMemory[index] = the result of a command without arguments.
void keep(ScriptAssembler& a, uint16_t index, uint32_t command) {
    // Register 210 carries the result and is overwritten, so a script must not keep a value of its
    // own there.
    a.call(command, 210);
    e2e::store(a, index, reg(210));
}

// One game folder with its script, tables, dumps and save data. A test calls write() first, then
// run(), and after that reads frame() and setting(), which look at the files the finished process
// left. Running twice on the same object is what carries system.dat from one run to the next.
struct Game {
    GameFolder folder;
    std::string dumps;
    std::vector<std::string> names = {"AAA_NONE", "KHAND", "ONLYB"};
    // folder must stay declared before dumps: members are initialised in that order, and dumps is
    // built from the folder's root.
    explicit Game(const char* name) : folder(e2e::folder_for(name)), dumps(folder.root() + "\\frames") {
        CreateDirectoryA(dumps.c_str(), nullptr);
    }
    // A later script of the same build goes in beside the folder's back:
    // through it, the folder would give the game a fresh system.dat.
    bool write(const ScriptAssembler& a, const std::vector<TextEntry>& texts = {{1, "-"}}, bool later = false) {
        const bool script = later ? kestrav::fixtures::write_file(folder.data_dir() + "\\Script.src", a.script())
                                  : folder.write_data_file("Script.src", a.script());
        // The tables are written again with each script, because Point.dat holds the labels of
        // this very assembler and an older one would send jumps to the wrong places. The chain
        // stops at the first failure, and the caller prints folder.error().
        return folder.ok() && script && folder.write_data_file("Text.dat", fixtures::text_table(texts, true)) &&
               folder.write_data_file("File.dat", fixtures::file_table(names, true)) &&
               folder.write_data_file("Mem.dat", fixtures::mem_table({0}, true)) &&
               folder.write_data_file("Point.dat", a.points(true));
    }
    // The number is looked up in a table built from the same names that write() stores in
    // File.dat, so names must not change between assembling the script and writing it.
    Operand file(const std::string& name) const { return imm(fixtures::file_index(fixtures::file_table(names), name)); }
    e2e::GameRun run(unsigned frames, const std::string& input = "", const std::string& dump_at = "",
                     bool headless = true) {
        e2e::GameRunOptions o;
        o.max_frames = frames;
        o.input = input;
        o.env = {{"KIV_FONT", "fixed"}, {"KIV_HEADLESS", headless ? "1" : "0"}};
        // The dump variables are set just when frames are asked for, so a later frame(n) works for
        // the numbers listed in dump_at and no others.
        if (!dump_at.empty()) {
            o.env.push_back({"KIV_DUMP_FRAMES", dumps});
            o.env.push_back({"KIV_DUMP_AT", dump_at});
        }
        // The in-process engine's data folder would be the game's too.
        char kept[MAX_PATH] = {};
        const bool had = GetEnvironmentVariableA("KIV_DATA_PATH", kept, sizeof kept) > 0;
        // A null value removes the variable, so the child process does not inherit it. It is put
        // back afterwards for the engine in this process.
        SetEnvironmentVariableA("KIV_DATA_PATH", nullptr);
        e2e::GameRun result = e2e::run_game(folder, o);
        if (had) SetEnvironmentVariableA("KIV_DATA_PATH", kept);
        return result;
    }
    Frame frame(int n) const {
        char name[32];
        snprintf(name, sizeof name, "\\frame_%06d.bmp", n);
        return read_frame(dumps + name);
    }
    // A settings word of system.dat; 0xDEADBEEF when the file is not there.
    uint32_t setting(Setting at) const {
        // A file shorter than the fixed part gives the same marker as an absent one, which keeps
        // the read below inside the buffer.
        auto bytes = kestrav::fixtures::read_file(folder.save_dir() + "\\system.dat");
        if (!bytes || bytes->size() < sysdat::kFixedSize) return 0xDEADBEEFu;
        return sysdat::get_u32(bytes->data() + sysdat::kSettingsOffset + at);
    }
};

}  // namespace

TEST(SystemE2E, TheRightButtonAndTheWheelJumpToTheirLabelsOnceForEachInput) {
    const std::vector<TextEntry> texts = {{1, "右クリックで消える行"}};
    std::vector<uint32_t> ops;
    // This call is made for ops, the operands by which kTextA names its lines. write() builds the
    // table again from the same texts and the same flag, so the operands stay valid.
    fixtures::text_table(texts, true, &ops);
    Game g("sysbtn");
    // SystemMemory: [1] right button, [2] wheel away, [3] wheel back, [9] the line ended.
    ScriptAssembler a;
    Label hide = a.label(), away = a.label(), back = a.label(), park = a.label();
    a.call(kTextInit, 0, {imm(24), imm(100), imm(500), imm(480), imm(100), imm(100), imm(460), imm(0)});
    // Button 0 is the right button, 2 the wheel turned away and 1 the wheel turned back. The
    // labels are bound further down, so they are passed by number.
    a.call(kSystemBtnSet, 0, {imm(0), imm(int32_t(hide.number)), imm(0)});
    a.call(kSystemBtnSet, 0, {imm(2), imm(int32_t(away.number)), imm(0)});
    a.call(kSystemBtnSet, 0, {imm(1), imm(int32_t(back.number)), imm(0)});
    // The line waits for a click that the input never gives. The labels are therefore run from
    // inside this wait, their returns lead back to it, and word 9 stays 0.
    a.call(kTextA, 0, {imm(kNone), imm(kNone), imm(int32_t(ops[0]))});
    e2e::store(a, 9, imm(1));
    a.bind(park);
    a.call(e2e::kWaitFrame, 0);
    a.jmp(park);
    a.bind(hide);
    a.call(kTextHide, 0, {imm(0)});
    bump(a, 1);
    a.ret();
    a.bind(away);
    bump(a, 2);
    a.ret();
    a.bind(back);
    bump(a, 3);
    a.ret();
    ASSERT_TRUE(g.write(a, texts)) << g.folder.error();

    // The push on frame 10 lies between the dumps of frames 8 and 16. A wheel value of 120 is one
    // notch, so two away and one back must count 2 and 1; a jump repeated on following frames
    // would give more.
    e2e::GameRun run =
        g.run(60, "0: mouse=-1\n10: push=0x1000000\n20: wheel=120\n30: wheel=120\n40: wheel=-120\n", "8,16");
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    auto sys = e2e::read_system_dat(g.folder.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[1], 1u);
    EXPECT_EQ(sys->memory[2], 2u) << "each notch once";
    EXPECT_EQ(sys->memory[3], 1u);
    EXPECT_EQ(sys->memory[9], 0u) << "the line still waits for its click";
    const Frame before = g.frame(8), after = g.frame(16);
    ASSERT_EQ(before.width, 1280);
    ASSERT_EQ(after.width, 1280);
    // The rectangle is the one given to kTextInit: from 100, 500 with a size of 480 by 100, so it
    // ends at 580, 600.
    EXPECT_GT(before.lit(100, 500, 580, 600), 0) << "the line on screen";
    EXPECT_EQ(after.lit(100, 500, 580, 600), 0) << "hidden by the right button's label";
}

// The first run stores settings and the second reads them back before it changes anything, so what
// it sees can come just from system.dat. Both runs leave their answers in SystemMemory, which the
// test reads from that same file.
TEST(SystemE2E, SettingsSurviveARestartAndTheWindowModeReachesTheRealWindow) {
    Game g("syssettings");
    // First run, in a shown window: settings, full screen, the monitor.
    ScriptAssembler one;
    one.call(kAutoSetTime, 0, {imm(70)});
    one.call(kSkipUnreadSet, 0, {imm(1)});
    one.call(kEffectEnable, 0, {imm(0)});
    one.call(kAspectPositionEnable, 0, {imm(0)});
    one.call(kSetAllMosaicThumbnail, 0, {imm(1)});
    one.call(kSetHideCursorTime, 0, {imm(3000)});
    one.call(kChangeWindowMode, 0, {imm(1)});
    one.call(e2e::kWaitFrame, 0);
    one.call(kGetMonitorSize, 0, {imm(0), imm(1)});
    for (uint16_t i : {0, 1}) {
        // The monitor's size arrives in TempMemory words 0 and 1. It is copied to SystemMemory 10
        // and 11, since that is what the test can read after the process has ended.
        one.mov(reg(201), imm(i));
        e2e::store(one, uint16_t(10 + i), temp(201));
    }
    one.call(kSetCursor, 0, {g.file("KHAND"), imm(2), imm(2)});
    one.call(kChangeAspectMode, 0, {imm(2)});
    keep(one, 12, kGetAspectMode);
    one.end();
    ASSERT_TRUE(g.write(one)) << g.folder.error();
    ASSERT_TRUE(g.folder.write_data_file(
        "KHAND.tga", kestrav::fixtures::tga_encode(16, 16, std::vector<uint32_t>(256, 0xFF20A020))));
    // headless is false here because the cursor and the full screen mode need a real window.
    e2e::GameRun first = g.run(30, "", "", false);
    ASSERT_TRUE(first.clean()) << e2e::describe(first);
    EXPECT_NE(first.trace.find("window mode fullscreen"), std::string::npos) << first.trace.substr(0, 2000);
    EXPECT_TRUE(first.logged("set_cursor KHAND.tga, 2, 2"));
    EXPECT_FALSE(first.logged("cannot make a cursor")) << "the window took the cursor";
    auto sys = e2e::read_system_dat(g.folder.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[10], uint32_t(GetSystemMetrics(SM_CXSCREEN))) << "the monitor's width";
    EXPECT_EQ(sys->memory[11], uint32_t(GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_EQ(sys->memory[12], 2u) << "the aspect mode";
    EXPECT_EQ(g.setting(kAutoTime), 70u);
    EXPECT_EQ(g.setting(kSkipUnread), 1u);
    EXPECT_EQ(g.setting(kEffect), 0u);
    EXPECT_EQ(g.setting(kAspectPosition), 0u);
    EXPECT_EQ(g.setting(kMosaic), 1u);
    EXPECT_EQ(g.setting(kCursorHide), 3000u);
    EXPECT_EQ(g.setting(kWindowMode), 1u);

    // Second run, headless: the settings as loaded, then the other way.
    ScriptAssembler two;
    // These getters have to stay ahead of the setters below, or they would report the new values
    // and prove nothing about loading.
    keep(two, 20, kAutoGetTime);
    keep(two, 21, kSkipUnreadIs);
    keep(two, 22, kIsEffectEnable);
    keep(two, 23, kIsAspectPositionEnable);
    keep(two, 24, kGetHideCursorTime);
    keep(two, 25, kGetWindowMode);
    // As an unsigned value -5 is far above the limit of 100, so it is stored as 100.
    two.call(kAutoSetTime, 0, {imm(-5)});
    two.call(kEffectEnable, 0, {imm(1)});
    two.call(kChangeWindowMode, 0, {imm(0)});
    two.end();
    ASSERT_TRUE(g.write(two, {{1, "-"}}, true)) << g.folder.error();
    e2e::GameRun second = g.run(30);
    ASSERT_TRUE(second.clean()) << e2e::describe(second);
    // Nothing in the second script asks for full screen, so this line comes from the saved mode;
    // the window line after it comes from the script's own change to 0.
    EXPECT_NE(second.trace.find("window mode fullscreen"), std::string::npos) << "applied at the start";
    EXPECT_NE(second.trace.find("window mode window"), std::string::npos);
    // The second run has rewritten system.dat, so the copy read after the first run is replaced
    // before the checks.
    sys = e2e::read_system_dat(g.folder.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[20], 70u);
    EXPECT_EQ(sys->memory[21], 1u);
    EXPECT_EQ(sys->memory[22], 0u) << "the engine's effect switch, set from system.dat";
    EXPECT_EQ(sys->memory[23], 0u);
    EXPECT_EQ(sys->memory[24], 3000u);
    EXPECT_EQ(sys->memory[25], 1u);
    EXPECT_EQ(g.setting(kAutoTime), 100u);
    EXPECT_EQ(g.setting(kEffect), 1u);
    EXPECT_EQ(g.setting(kWindowMode), 0u);
}

TEST(SystemE2E, ASystemPathThatFailsLeavesTheArchivesInUse) {
    Game g("syspath");
    // The list gives SETA number 0 and SETB number 1. ONLYB is put in SETB alone, so whether it is
    // found tells which set is registered.
    ASSERT_TRUE(g.folder.write_archive_dat("SETA,SETB"));
    ASSERT_TRUE(g.folder.write_archive("SETB", {{"ONLYB", std::vector<uint8_t>{'b'}}}));
    // SystemMemory [1] after set 1, [2] after a set archive.dat lacks, [3] after set 0.
    ScriptAssembler a;
    a.call(kSetSystemPath, 0, {imm(1)});
    a.call(kFileExist, 210, {g.file("ONLYB")});
    e2e::store(a, 1, reg(210));
    a.call(kSetSystemPath, 0, {imm(9)});
    a.call(kFileExist, 210, {g.file("ONLYB")});
    e2e::store(a, 2, reg(210));
    a.call(kSetSystemPath, 0, {imm(0)});
    // Register 210 still holds 1 or 0 from before. With 7 in it, a command that returned no result
    // would show up as 7 and could not pass for "not found".
    a.mov(reg(210), imm(7));
    a.call(kFileExist, 210, {g.file("ONLYB")});
    e2e::store(a, 3, reg(210));
    a.end();
    ASSERT_TRUE(g.write(a)) << g.folder.error();
    e2e::GameRun run = g.run(20);
    // The run is not required to be clean, since set 9 is meant to fail with a message box. What
    // is required is that the script went on afterwards and that system.dat was still written.
    auto sys = e2e::read_system_dat(g.folder.save_dir());
    ASSERT_TRUE(sys.has_value()) << e2e::describe(run);
    EXPECT_EQ(sys->memory[1], 1u) << "found in set 1's archive";
    EXPECT_EQ(sys->memory[2], 1u) << "set 1 is still registered";
    EXPECT_EQ(sys->memory[3], 0u) << "set 0 does not hold it";
    const std::vector<MsgBoxRecord> boxes = run.boxes();
    ASSERT_EQ(boxes.size(), 1u) << e2e::describe(run);
    EXPECT_EQ(boxes[0].text, "ArchiveData Read Fail");
    EXPECT_TRUE(run.logged("set_system_path 9"));
    // The code in the error line is the id of the failing command, the same number as
    // kSetSystemPath.
    EXPECT_TRUE(run.logged("内部エラー code = [0x0009002C]")) << "the failed set reaches the machine";
}
