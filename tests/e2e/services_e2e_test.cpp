// Script services inside the real kestrav.exe on the virtual clock (16 ms a
// frame): waits, the script thread, messages from the window-mode key, and
// random numbers; read back from system.dat and the engine's log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_game.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;

namespace {

// The script thread counts frames in SystemMemory[kFrames]: it runs from the
// frame after create_thread, so from frame 2 when that is the first
// instruction; the main script of frame f then reads f - 1.
constexpr uint16_t kFrames = 100;

// Register 250 holds a cell index, and sys(250) means SystemMemory at that index. The script
// thread reads the same register, so a script that counts frames must leave 250 alone from here
// on.
void start_frame_counter(ScriptAssembler& a, Label routine) {
    a.mov(reg(250), imm(kFrames));
    a.call(e2e::kCreateThread, 0, {imm((int32_t)routine.number)});
}

// One run adds 1 and ret ends the thread's turn, so the cell grows by 1 a frame. The routine
// relies on register 250 as start_frame_counter set it, and it is placed after the main script's
// end so that the main script does not run into it.
void frame_counter_routine(ScriptAssembler& a, Label routine) {
    a.bind(routine);
    a.add(sys(250), imm(1));
    a.ret();
}

}  // namespace

TEST(ServicesE2E, WaitsEndOnTheVirtualClockOrOnAClick) {
    // Elapsed is the wait rounded up to a 16 ms frame, plus one frame: 17 ends at 32 and the
    // script goes on at 48; 100 ends at 112 and the script goes on at 128.
    struct Timed {
        int32_t ms;
        uint32_t elapsed;  // wait_sync_get_time once the script goes on
    };
    // The wait ends in the first frame at or past its time; the script goes
    // on in the frame after. Time 0 waits 1 ms.
    const Timed timed[] = {{0, 32}, {16, 32}, {17, 48}, {100, 128}};
    // The timed waits take 2 + 2 + 3 + 8 = 15 frames, so the 5000 ms wait is already running at
    // frame 30. The plain wait starts in frame 31 and lasts 11 frames, so the click in frame 33
    // falls inside it.
    constexpr int kClickFrame = 30, kLateClickFrame = 33;

    // The script needs the text's value as an immediate, so the table is laid out before assembly.
    // The same entries go to write_script_game, which keeps the two in step.
    std::vector<uint32_t> texts;
    const std::vector<TextEntry> entries = {{1, "クリック待ち %d、時間待ち %d"}};
    text_table(entries, true, &texts);

    ScriptAssembler a;
    Label counter = a.label();
    start_frame_counter(a, counter);
    // A timed wait owns three cells: the frame count before it, the elapsed time and the frame
    // count after it. Four waits fill cells 1 to 12, clear of 20 and 21 below.
    uint16_t at = 1;
    for (const Timed& t : timed) {
        e2e::store(a, at, sys(250));
        // Restarts the time base for this wait; without it the elapsed times would add up over the
        // loop.
        a.call(e2e::kWaitSyncBegin, 0);
        a.call(e2e::kWait, 0, {imm(t.ms), imm(0)});
        a.call(e2e::kWaitSyncGetTime, 30);
        e2e::store(a, at + 1, reg(30));
        e2e::store(a, at + 2, sys(250));
        at += 3;
    }
    // A skippable wait ends on the click; a plain one runs its time.
    a.call(e2e::kWait, 0, {imm(5000), imm(1)});
    // The count is copied to a register because the printf below needs the value of this moment,
    // and the cell keeps growing during the next wait.
    a.mov(reg(31), sys(250));
    e2e::store(a, 20, reg(31));
    a.call(e2e::kWait, 0, {imm(160), imm(0)});
    a.mov(reg(32), sys(250));
    e2e::store(a, 21, reg(32));
    a.call(e2e::kDebugPrintf, 0,
           {imm((int32_t)texts[0]), reg(31), reg(32), e2e::none(), e2e::none(), e2e::none(), e2e::none(), e2e::none()});
    a.end();
    frame_counter_routine(a, counter);

    GameFolder game(e2e::folder_for("waits"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(e2e::write_script_game(game, a, entries));
    const std::string input =
        std::to_string(kClickFrame) + ": push=0x800000\n" + std::to_string(kLateClickFrame) + ": push=0x800000\n";
    e2e::GameRun run = e2e::run_game(game, {.max_frames = 200, .debug = true, .input = input});
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    // From here on sys is the file read back and hides the assembler's sys() operand.
    auto sys = e2e::read_system_dat(game.save_dir());
    ASSERT_TRUE(sys.has_value());
    const std::vector<uint32_t>& m = sys->memory;
    at = 1;
    for (const Timed& t : timed) {
        EXPECT_EQ(m[at + 1], t.elapsed) << "wait " << t.ms;
        EXPECT_EQ(m[at + 2] - m[at], t.elapsed / 16) << "frames of wait " << t.ms;
        at += 3;
    }
    EXPECT_EQ(m[20], (uint32_t)kClickFrame) << "the skippable wait ends in the click's frame";
    EXPECT_EQ(m[21] - m[20], 160u / 16 + 1) << "a click does not end a wait that is not skippable";
    // Built from the cells just checked, so this tests the formatting and not the timing again.
    // The numbers are 30 and 30 + 11 = 41.
    const std::string done = "クリック待ち " + std::to_string(m[20]) + "、時間待ち " + std::to_string(m[21]);
    EXPECT_EQ(run.lines("16"), std::vector<std::string>{done});
    EXPECT_TRUE(run.logged("wait 5000, 1"));
}

TEST(ServicesE2E, WindowModeKeyRunsTheMessageHandlerInItsFrame) {
    // The loop waits one frame a round for 30 rounds, so it is still running when the key arrives
    // in frame 10. The handler should then read (10 - 1) * 16 = 144 ms.
    constexpr int kKeyFrame = 10, kLoops = 30;
    ScriptAssembler a;
    Label handler = a.label(), loop = a.label(), done = a.label();
    a.call(e2e::kWaitSyncBegin, 0);  // frame 1: the time base reads (f - 1) * 16 in frame f
    a.call(e2e::kCreateMessage, 0, {imm((int32_t)handler.number)});
    a.mov(reg(41), imm(0));
    a.bind(loop);
    a.call(e2e::kWaitFrame, 0);
    a.add(reg(41), imm(1));
    // lt leaves its result in its first operand, so the counter is compared through a copy.
    // Register 42 becomes 0 once 41 reaches 30, and jz leaves the loop.
    a.mov(reg(42), reg(41));
    a.lt(reg(42), imm(kLoops));
    a.jz(done, reg(42));
    a.jmp(loop);
    a.bind(done);
    e2e::store(a, 5, reg(41));
    a.end();

    a.bind(handler);
    a.call(e2e::kWaitSyncGetTime, 43);
    a.call(e2e::kGetMessage, 44);
    a.call(e2e::kGetMessageParam, 45, {imm(0)});
    // A second fetch in the same run shows that the first one took the message. The empty answer
    // is 0xFFFFFFFF, because 0 is a real message here.
    a.call(e2e::kGetMessage, 46);
    // The handler keeps to registers 43 to 46 and 201, so the loop's 41 and 42 are not disturbed
    // by it.
    e2e::store(a, 1, reg(43), 201);
    e2e::store(a, 2, reg(44), 201);
    e2e::store(a, 3, reg(45), 201);
    e2e::store(a, 4, reg(46), 201);
    // Cell 6 is added to, not stored, so a second handler run would show as 2.
    a.mov(reg(201), imm(6));
    a.add(sys(201), imm(1));  // handler runs
    a.ret();

    GameFolder game(e2e::folder_for("message"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(e2e::write_script_game(game, a));
    e2e::GameRun run = e2e::run_game(game, {.max_frames = 200, .input = std::to_string(kKeyFrame) + ": keyex=0x8\n"});
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    auto sys = e2e::read_system_dat(game.save_dir());
    ASSERT_TRUE(sys.has_value());
    const std::vector<uint32_t>& m = sys->memory;
    EXPECT_EQ(m[1], (kKeyFrame - 1) * 16u) << "the handler runs in the key's frame";
    EXPECT_EQ(m[2], 0u) << "message 0";
    EXPECT_EQ(m[3], 1u) << "parameter 1 in window mode 0";
    EXPECT_EQ(m[4], 0xFFFFFFFFu) << "taken once";
    EXPECT_EQ(m[6], 1u) << "one handler run";
    EXPECT_EQ(m[5], (uint32_t)kLoops) << "the main script goes on where it was";
    EXPECT_TRUE(run.logged("create_message  1"));
    EXPECT_TRUE(run.logged("get_message  0x0000"));
}

TEST(ServicesE2E, RandomIsDefinedForEveryRangeAndRepeatsWithTheSeed) {
    ScriptAssembler a;
    a.call(e2e::kRandom, 10, {imm(1), imm(6)});
    a.call(e2e::kRandom, 11, {imm(5), imm(4)});  // hi = lo - 1: an empty range
    a.call(e2e::kRandom, 12, {imm(7), imm(7)});
    // 1 shifted left by 31 is 0x80000000, and subtracting 1 wraps to 0x7FFFFFFF. In 32 bits the
    // size of that full range, hi - lo + 1, wraps to 0, as it does for the pair 5, 4.
    a.mov(reg(1), imm(1));
    a.shl(reg(1), imm(31));
    a.mov(reg(2), reg(1));
    a.sub(reg(2), imm(1));
    a.call(e2e::kRandom, 13, {reg(1), reg(2)});  // INT_MIN..INT_MAX: 2^32 values
    a.call(e2e::kRandom, 14, {reg(2), reg(1)});
    for (uint16_t i = 0; i < 5; ++i) e2e::store(a, 1 + i, reg(10 + i));
    a.end();

    GameFolder game(e2e::folder_for("random"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(e2e::write_script_game(game, a));
    std::vector<uint32_t> first;
    // Both runs use one folder and one script, so equal numbers come from the seed. The last two
    // values have no range check of their own; they only have to repeat.
    for (int run_number = 0; run_number < 2; ++run_number) {
        e2e::GameRun run = e2e::run_game(game, {.max_frames = 20});
        ASSERT_TRUE(run.clean()) << e2e::describe(run);
        auto sys = e2e::read_system_dat(game.save_dir());
        ASSERT_TRUE(sys.has_value());
        std::vector<uint32_t> values(sys->memory.begin() + 1, sys->memory.begin() + 6);
        EXPECT_GE((int32_t)values[0], 1);
        EXPECT_LE((int32_t)values[0], 6);
        EXPECT_TRUE(values[1] == 4 || values[1] == 5) << values[1];
        EXPECT_EQ(values[2], 7u);
        if (run_number == 0) {
            first = values;
        } else {
            EXPECT_EQ(values, first) << "KIV_SEED=1 gives the same numbers";
        }
    }
}

// The harness answers the box, so the script gets past the call. Cell 1 proves it: the store comes
// after the messagebox call.
TEST(ServicesE2E, MessageboxShowsItsTextUnderItsCaptionInEveryRun) {
    constexpr uint32_t kMessagebox = 0x000F0001u;
    std::vector<uint32_t> texts;
    const std::vector<TextEntry> entries = {{1, "確認のメッセージ"}};
    text_table(entries, true, &texts);
    ScriptAssembler a;
    a.call(kMessagebox, 0, {imm((int32_t)texts[0])});
    e2e::store(a, 1, imm(1));  // the script goes on after the answer
    a.end();
    GameFolder game(e2e::folder_for("messagebox"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(e2e::write_script_game(game, a, entries));
    e2e::GameRun run = e2e::run_game(game, {.max_frames = 20});  // not a debug run
    EXPECT_EQ(run.result.exit_code, 0) << e2e::describe(run);
    EXPECT_FALSE(run.result.timed_out);
    const std::vector<MsgBoxRecord> boxes = run.boxes();
    ASSERT_EQ(boxes.size(), 1u) << e2e::describe(run);
    EXPECT_EQ(boxes[0].caption, "messagebox");
    EXPECT_EQ(boxes[0].text, "確認のメッセージ");
    EXPECT_EQ(boxes[0].style, 0x00040000u) << "MB_OK | MB_TOPMOST";
    auto sys = e2e::read_system_dat(game.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[1], 1u);
}
