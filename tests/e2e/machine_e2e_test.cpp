// The script machine inside the real kestrav.exe: results read back from the
// system memory that system.dat keeps, and failures from the engine's log.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_game.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;
using kestrav::fixtures::GameFolderOptions;

namespace {

constexpr uint32_t kIntMin = 0x80000000u;

struct Expected {
    uint16_t index;
    uint32_t value;
    const char* what;
};

// Computes into SystemMemory[1..], counts its runs in SystemMemory[0] and
// ends through `end`; the code after `end` would mark SystemMemory[30].
std::vector<Expected> calculation_script(ScriptAssembler& a, uint32_t done_text) {
    Label routine = a.label(), skipped = a.label(), after_end = a.label();
    a.add(sys(0), imm(1));  // R0 is 0: the run counter
    a.mov(reg(1), imm(1));
    a.shl(reg(1), imm(31));  // INT_MIN
    a.mov(reg(2), reg(1));
    a.sub(reg(2), imm(1));
    e2e::store(a, 1, reg(2));
    a.mov(reg(3), reg(2));
    a.add(reg(3), imm(1));
    e2e::store(a, 2, reg(3));
    a.mov(reg(4), imm(-0x60000000));
    a.add(reg(4), imm(-0x60000000));
    e2e::store(a, 3, reg(4));
    a.mov(reg(5), imm(0x10000));
    a.mul(reg(5), imm(0x10001));
    e2e::store(a, 4, reg(5));
    a.mov(reg(6), imm(1));
    a.lt(reg(6), imm(-1));
    e2e::store(a, 5, reg(6));
    a.mov(reg(7), imm(-1));
    a.lt(reg(7), imm(1));
    e2e::store(a, 6, reg(7));
    a.mov(reg(8), reg(1));
    a.le(reg(8), reg(2));
    e2e::store(a, 7, reg(8));
    a.mov(reg(9), imm(-16));
    a.sar(reg(9), imm(2));
    e2e::store(a, 8, reg(9));
    a.mov(reg(10), imm(77));
    a.div(reg(10), imm(0));
    e2e::store(a, 9, reg(10));
    a.mov(reg(11), imm(77));
    a.mod(reg(11), reg(250));  // a register holding 0
    e2e::store(a, 10, reg(11));
    a.mov(reg(12), imm(-7));
    a.div(reg(12), imm(2));
    e2e::store(a, 11, reg(12));
    a.mov(reg(13), imm(-7));
    a.mod(reg(13), imm(2));
    e2e::store(a, 12, reg(13));
    a.mov(reg(14), reg(1));
    a.div(reg(14), imm(-1));  // would trap on x86
    e2e::store(a, 13, reg(14));
    a.mov(reg(15), reg(1));
    a.mod(reg(15), imm(-1));
    e2e::store(a, 14, reg(15));

    a.mov(reg(16), imm(0));
    a.jz(skipped, reg(16));
    e2e::store(a, 15, imm(111));
    a.bind(skipped);
    e2e::store(a, 16, imm(222));

    a.mov(reg(20), imm(0));
    a.gosub(routine);
    e2e::store(a, 17, reg(20));

    // Frames: enter moves the arguments to the local stack, leave drops
    // them; nested, then the value stack is back where it started.
    a.push(imm(10));
    a.push(imm(20));
    a.enter(imm(2));
    e2e::store(a, 18, local(1));
    e2e::store(a, 19, local(2));
    a.push(imm(30));
    a.enter(imm(1));
    e2e::store(a, 20, local(1));
    a.leave(imm(1));
    e2e::store(a, 21, local(1));
    a.leave(imm(2));
    a.push(imm(5));
    e2e::store(a, 22, slot(0));
    a.pop(reg(21));

    a.call(e2e::kDebugPrint, 0, {imm((int32_t)done_text)});
    a.end();
    a.bind(after_end);
    e2e::store(a, 30, imm(1));
    a.call(e2e::kWaitFrame, 0);
    a.jmp(after_end);

    a.bind(routine);
    a.mov(reg(20), imm(42));
    a.ret();

    return {
        {1, 0x7FFFFFFFu, "INT_MIN - 1 wraps"},
        {2, kIntMin, "INT_MAX + 1 wraps"},
        {3, 0x40000000u, "two large negatives wrap"},
        {4, 0x10000u, "mul keeps the low 32 bits"},
        {5, 0, "1 < -1 is false (signed)"},
        {6, 1, "-1 < 1"},
        {7, 1, "INT_MIN <= INT_MAX"},
        {8, (uint32_t)-4, "sar keeps the sign"},
        {9, 77, "div by 0 leaves the operand"},
        {10, 77, "mod by a zero register leaves the operand"},
        {11, (uint32_t)-3, "div truncates"},
        {12, (uint32_t)-1, "mod takes the dividend's sign"},
        {13, kIntMin, "INT_MIN / -1"},
        {14, 0, "INT_MIN mod -1"},
        {15, 0, "jz jumps over"},
        {16, 222, "after the jz target"},
        {17, 42, "gosub and ret come back"},
        {18, 10, "enter: local(1)"},
        {19, 20, "enter: local(2)"},
        {20, 30, "nested enter"},
        {21, 10, "leave back to the outer frame"},
        {22, 5, "value stack back at depth 0"},
        {30, 0, "nothing runs after end"},
    };
}

}  // namespace

TEST(MachineE2E, CalculatesIntoSystemMemoryAndKeepsItAcrossRuns) {
    GameFolder game(e2e::folder_for("calc"));
    ASSERT_TRUE(game.ok()) << game.error();
    std::vector<uint32_t> texts;  // a text's operand is its offset in Text.dat
    text_table({{1, "計算終了"}}, true, &texts);
    ScriptAssembler a;
    const auto expected = calculation_script(a, texts[0]);
    ASSERT_TRUE(e2e::write_script_game(game, a, {{1, "計算終了"}}));

    for (uint32_t run_number = 1; run_number <= 2; ++run_number) {
        e2e::GameRun run = e2e::run_game(game, {.max_frames = 200, .debug = true});
        ASSERT_TRUE(run.clean()) << e2e::describe(run);
        auto sys = e2e::read_system_dat(game.save_dir());
        ASSERT_TRUE(sys.has_value()) << "run " << run_number;
        EXPECT_EQ(sys->stamp, 0x20260101u);
        EXPECT_EQ(sys->memory[0], run_number) << "the run counter persists";
        for (const Expected& e : expected)
            EXPECT_EQ(sys->memory[e.index], e.value) << "run " << run_number << ": " << e.what;
        EXPECT_EQ(run.lines("16"), std::vector<std::string>{"計算終了"});
        EXPECT_FALSE(run.logged("エラー")) << run.log;
        EXPECT_FALSE(run.logged("範囲外")) << run.log;
    }
}

TEST(MachineE2E, MalformedScriptsFailCleanlyAndLeaveTheFolderStartable) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>(ScriptAssembler&)> script;  // Point.dat comes from the assembler
        std::vector<std::string> log;                                  // lines the run must log
        uint32_t marker;  // SystemMemory[1] the bad run leaves (0: the script never ran)
    };
    auto good_code = [](ScriptAssembler& a) {
        e2e::store(a, 1, imm(7));
        a.end();
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"wrong magic",
         [&](ScriptAssembler& a) {
             good_code(a);
             auto s = a.script();
             s[3] = '1';
             return s;
         },
         {"Script.src: not a Sv20 script", "script load error"}, 0},
        {"shorter than its header (10 bytes)",
         [&](ScriptAssembler& a) {
             auto s = a.script();
             s.resize(10);
             return s;
         },
         {"Script.src: shorter than its header", "script load error"}, 0},
        {"too short for a build stamp (4 bytes)", [](ScriptAssembler&) { return std::vector<uint8_t>{'S', 'v', '2', '0'}; },
         {"システムファイルの作成に失敗。[Script.rc]"}, 0},
        {"start pc past the end",
         [&](ScriptAssembler& a) {
             good_code(a);
             a.set_start_pc(0x1000);
             return a.script();
         },
         {"Script.src: start pc outside the code", "script load error"}, 0},
        {"jump past the end goes on",
         [&](ScriptAssembler& a) {
             a.jmp(a.label_at(0x100000));
             good_code(a);
             return a.script();
         },
         {"範囲外のジャンプ先"}, 7},
        {"label past Point.dat goes on",
         [&](ScriptAssembler& a) {
             a.jmp(Label{999});
             good_code(a);
             return a.script();
         },
         {"範囲外のラベル"}, 7},
        {"index past the system memory goes on",
         [&](ScriptAssembler& a) {
             a.mov(reg(1), imm(600));
             a.mov(sys(1), imm(5));
             good_code(a);
             return a.script();
         },
         {"範囲外の参照"}, 7},
        {"operands past the end park the machine",
         [&](ScriptAssembler& a) {
             e2e::store(a, 1, imm(7));
             a.word(core_word(kOpMov));
             a.word(sys(200).word);  // the second operand is missing
             return a.script();
         },
         {"コードの終端を越えました"}, 7},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameFolderOptions options;
        options.system_dat = false;  // a first start: system.dat comes from this run, if any
        GameFolder game(e2e::folder_for("bad"), options);
        ASSERT_TRUE(game.ok()) << game.error();
        ScriptAssembler good;
        good_code(good);
        ASSERT_TRUE(e2e::write_script_game(game, good));
        ScriptAssembler bad_script;
        ASSERT_TRUE(game.write_data_file("Script.src", c.script(bad_script)));
        ASSERT_TRUE(game.write_data_file("Point.dat", bad_script.points(true)));

        e2e::GameRun bad = e2e::run_game(game, {.max_frames = 30});
        EXPECT_TRUE(bad.clean()) << e2e::describe(bad);
        for (const std::string& line : c.log) EXPECT_TRUE(bad.logged(line)) << line << "\n" << bad.log;
        auto after_bad = e2e::read_system_dat(game.save_dir());
        if (kestrav::fixtures::file_exists(game.save_dir() + "\\system.dat")) {
            ASSERT_TRUE(after_bad.has_value()) << "a system.dat that is not whole";
            EXPECT_EQ(after_bad->stamp, 0x20260101u);
            EXPECT_GT(after_bad->text_bits_size, 0u);
            EXPECT_GT(after_bad->access_bits_size, 0u);
            EXPECT_EQ(after_bad->memory[1], c.marker);
        } else {
            EXPECT_EQ(c.marker, 0u) << "a run that ran its script saves system.dat";
        }

        // The good script in the same folder starts without a question and runs.
        ASSERT_TRUE(game.write_data_file("Script.src", good.script()));
        ASSERT_TRUE(game.write_data_file("Point.dat", good.points(true)));
        e2e::GameRun next = e2e::run_game(game, {.max_frames = 30});
        EXPECT_TRUE(next.clean()) << e2e::describe(next);
        EXPECT_FALSE(next.logged("load error")) << next.log;
        auto sys = e2e::read_system_dat(game.save_dir());
        ASSERT_TRUE(sys.has_value());
        EXPECT_EQ(sys->memory[1], 7u);
    }
}

namespace {

constexpr uint32_t kWorkProcessBegin = 0x0012001Cu;
constexpr uint32_t kWorkProcessEnd = 0x0012001Du;
constexpr uint32_t kSetLastProcess = 0x00120023u;

}  // namespace

// The machine handed to the engine's work process by the script, with a
// loop that never yields there: the frames still advance (the worker sees
// the engine's time go on), and the game still ends cleanly, whether the
// engine ends it or the worker does. The last process runs at the end, on
// the main thread, and its return comes back instead of restarting the
// script (which would hand over again and loop inside the game's end).
TEST(MachineE2E, TheWorkProcessLoopsWhileFramesGoOnAndTheGameEndsCleanly) {
    struct Case {
        const char* what;
        bool last_process;
        bool end_in_worker;  // the worker runs end after 20 rounds
    };
    const Case cases[] = {
        {"the engine ends it, with a last process", true, false},
        {"the engine ends it, no last process", false, false},
        {"the worker runs end", false, true},
    };
    // Frames on the virtual clock take a fraction of a millisecond: enough
    // of them that a worker slow to start on a busy host still sees the
    // second half.
    constexpr unsigned kFrames = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptAssembler a;
        Label last = a.label(), loop = a.label(), go_on = a.label();
        if (c.last_process) a.call(kSetLastProcess, 0, {imm((int32_t)last.number)});
        a.call(e2e::kWaitSyncBegin, 0);
        a.call(kWorkProcessBegin, 0);
        a.mov(reg(200), imm(1));
        a.mov(reg(201), imm(2));
        a.bind(loop);
        a.add(sys(200), imm(1));  // SystemMemory[1]: rounds
        a.call(e2e::kWaitSyncGetTime, 30);
        a.mov(sys(201), reg(30));  // SystemMemory[2]: the time the worker saw
        if (c.end_in_worker) {
            a.mov(reg(31), sys(200));
            a.ne(reg(31), imm(20));
            a.jz(go_on, reg(31));
        }
        a.jmp(loop);
        a.bind(go_on);
        a.end();
        a.jmp(loop);
        a.bind(last);
        e2e::store(a, 3, imm(1), 202);    // SystemMemory[3]: the last process ran
        e2e::store(a, 4, sys(200), 202);  // the rounds it saw
        a.ret();
        e2e::store(a, 5, imm(1), 202);  // never: the return goes back

        GameFolder game(e2e::folder_for("worker"));
        ASSERT_TRUE(game.ok()) << game.error();
        ASSERT_TRUE(e2e::write_script_game(game, a));
        // When the worker ends the game, the frame limit is only a backstop:
        // how many rounds it gets per frame depends on the host's load.
        const unsigned frames = c.end_in_worker ? 100000 : kFrames;
        e2e::GameRun run = e2e::run_game(game, {.max_frames = frames, .timeout_ms = 60000});
        ASSERT_TRUE(run.clean()) << e2e::describe(run);
        auto sys = e2e::read_system_dat(game.save_dir());
        ASSERT_TRUE(sys.has_value());
        const std::vector<uint32_t>& m = sys->memory;
        if (c.end_in_worker) {
            EXPECT_GE(m[1], 20u);
        } else {
            EXPECT_GT(m[1], 0u);
            // Handed over in frame 2: the worker saw the engine's time go on
            // (loosely: on the virtual clock the frames leave it little room).
            EXPECT_GE(m[2], kFrames / 2 * 16u) << "the frames went on while the worker looped";
        }
        EXPECT_EQ(m[3], c.last_process ? 1u : 0u);
        if (c.last_process) {
            EXPECT_EQ(m[4], m[1]) << "the worker had stopped before the last process";
        }
        EXPECT_EQ(m[5], 0u);
        // The log is there, so that the lines it lacks mean something.
        ASSERT_TRUE(run.logged(c.last_process ? "set_last_process 0x" : "wait_sync_begin")) << run.log;
        EXPECT_FALSE(run.logged("内部エラー")) << run.log;
        EXPECT_FALSE(run.logged("still runs")) << run.log;
        EXPECT_FALSE(run.logged("abandoned")) << run.log;
        EXPECT_FALSE(run.logged("戻り先がないので")) << run.log;
    }
}
