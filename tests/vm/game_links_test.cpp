// The machine with the rest of the game: the command tables' names, the
// access bits that file operands mark, and the game task's frames (with the
// hand-over to the work process). These need
// the game's modules and the engine, so they run under Wine only (the other
// machine tests also run in the native build, on its stand-in).
#include "vm/game_task.h"
#include "vm/modules.h"
#include "vm/platform.h"
#include "vm_harness.h"

using namespace fixtures;
using vmtest::Machine;
using vmtest::ScopedCommand;

namespace {

TEST(Dispatch, AnUnbuiltCommandIsLoggedByName) {
    Machine m;
    // math 0, random: a named row whose handler is taken away for the test.
    ScopedCommand unbuilt(0x140000, nullptr);
    ScriptAssembler a;
    a.call_raw(0x140000, 0);
    a.call_raw(0x30000, 0);  // a hole has no name to give
    ASSERT_TRUE(m.load(a));
    vmtest::LogMark log;
    ASSERT_TRUE(log.available());
    m.run();
    EXPECT_TRUE(log.has("内部エラー code = [0x00140000]"));
    EXPECT_TRUE(log.has("command not built: random"));
    EXPECT_TRUE(log.has("内部エラー code = [0x00030000]"));
    EXPECT_TRUE(log.lacks("command not built: (null)"));
    EXPECT_STREQ(command_name(0x140000), "random");
    EXPECT_EQ(command_name(0x30000), nullptr);
    EXPECT_EQ(command_name(0x180000), nullptr);
}

TEST(FileValues, NamesMarksAndBounds) {
    Machine m;
    std::vector<uint8_t> files = file_table({"BG01", "CG02", "SE_LONG_NAME_OF_32_CHARACTERS_X", "AAA"});
    m.files(files);
    m.access_bits(2);
    int bg01 = file_index(files, "BG01");
    ASSERT_GE(bg01, 0);
    EXPECT_EQ(find_file_index(&m.c->data, "BG01"), bg01);
    EXPECT_EQ(find_file_index(&m.c->data, "ZZZ"), -1);

    char name[kFileNameBytes];
    strcpy(m.c->memory.string_registers[0], "bg01");
    resolve_file_value(name, &m.c->data, kStringRegisterTag | 0, 1);
    EXPECT_STREQ(name, "BG01");
    uint32_t field = (m.c->access.access_bits[bg01 / 4] >> (2 * (bg01 % 4))) & 3;
    EXPECT_EQ(field, 3u) << "accessed and new";

    strcpy(m.c->memory.string_registers[1], "http://Example");
    resolve_file_value(name, &m.c->data, kStringRegisterTag | 1, 1);
    EXPECT_STREQ(name, "http://Example");

    int longest = file_index(files, "SE_LONG_NAME_OF_32_CHARACTERS_X");
    resolve_file_value(name, &m.c->data, (uint32_t)longest, 0);
    EXPECT_STREQ(name, "SE_LONG_NAME_OF_32_CHARACTERS_X");
    EXPECT_EQ(name[32], 0);

    // Past the table, a string slot past 7: empty names, no mark.
    memset(m.c->access.access_bits, 0, 2);
    resolve_file_value(name, &m.c->data, 4, 1);
    EXPECT_STREQ(name, "");
    resolve_file_value(name, &m.c->data, kStringRegisterTag | 9, 1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(m.c->access.access_bits[0] | m.c->access.access_bits[1], 0);
}

}  // namespace

namespace {

TEST(GameTask, ReleaseAfterAPartialStartIsHarmless) {
    Machine m;
    // Nothing was started: no script, no tables, no render, no lists.
    KivListRelease(m.c->call_list);
    m.c->call_list = 0;
    game_uninit(m.c);
    EXPECT_EQ(m.c->machine.code, nullptr);
    EXPECT_EQ(m.c->data.text, nullptr);
    EXPECT_EQ(m.c->render, 0u);
    m.c->call_list = KivListCreate();
}

TEST(GameTask, FramesDoNothingAfterAFailedStart) {
    Machine m;
    ScriptAssembler a;
    a.mov(reg(1), imm(1));
    ASSERT_TRUE(m.load(a));
    m.c->task_state = kTaskInitFailed;
    start_task_frame(m.state());
    EXPECT_EQ(m.r(1), 0u);
    EXPECT_EQ(m.pc(), m.c->machine.start_pc);
}

}  // namespace

namespace {

int yield_frame(CommandContext* c) {
    c->machine.yield = 1;
    return 1;
}

TEST(GameFrame, MoviesEffectsAndTheWorkerHoldTheScript) {
    const KivTestApi* api = vmtest::test_api();
    if (api == nullptr || api->force == nullptr) GTEST_SKIP() << "needs the engine's forced states";
    Machine m;
    vmtest::ScopedCommand frame(vmtest::kTestCommandA, yield_frame);
    ScriptAssembler a;
    Label loop = a.label();
    a.bind(loop);
    a.add(reg(1), imm(1));
    a.call_raw(vmtest::kTestCommandA, 0);
    a.jmp(loop);
    ASSERT_TRUE(m.load(a));
    game_frame(m.c);
    EXPECT_EQ(m.r(1), 1u);
    api->force(KIV_FORCE_ISMOVIE, 1);
    game_frame(m.c);
    api->force(KIV_FORCE_ISMOVIE, -1);
    EXPECT_EQ(m.r(1), 1u) << "a movie holds everything";
    api->force(KIV_FORCE_EFFECTIS, 1);
    game_frame(m.c);
    api->force(KIV_FORCE_EFFECTIS, -1);
    EXPECT_EQ(m.r(1), 1u) << "an engine effect holds the script";
    m.c->machine.worker = 1;
    game_frame(m.c);
    m.c->machine.worker = 0;
    EXPECT_EQ(m.r(1), 1u) << "the work process owns the machine";
    game_frame(m.c);
    EXPECT_EQ(m.r(1), 2u);
}

int begin_work(CommandContext* c) {
    vm_work_process_begin(c);
    return 1;
}

// The hand-over frame's last step: the worker starts here (the test stands
// in for the engine's pool) and must not run an instruction before the frame
// has ended.
uint32_t g_probe_worker_steps = 0xFFFFFFFFu;
std::unique_ptr<vmtest::BoundedThread> g_probe_worker;

void hand_over_frame_end(CommandContext* c) {
    if (!vm_worker_active(c)) return;
    g_probe_worker = std::make_unique<vmtest::BoundedThread>([c] { vm_work_process(c); });
    uint32_t before = c->memory.registers[1];
    vm_sleep_ms(100);
    g_probe_worker_steps = c->memory.registers[1] - before;
}

TEST(WorkProcess, TheFrameThatHandsOverHoldsTheRenderLockToItsEnd) {
    Machine m;
    ScopedCommand begin(vmtest::kTestCommandA, begin_work);
    ScriptAssembler a;
    Label loop = a.label();
    a.call_raw(vmtest::kTestCommandA, 0);
    a.bind(loop);
    a.add(reg(1), imm(1));
    a.jmp(loop);
    ASSERT_TRUE(m.load(a));
    FrameRoad road = kFrameRoad;
    road.image_apply_all = hand_over_frame_end;
    g_probe_worker_steps = 0xFFFFFFFFu;
    game_frame_on(m.c, road);
    ASSERT_TRUE(g_probe_worker) << "the machine was handed over";
    EXPECT_EQ(g_probe_worker_steps, 0u) << "the worker ran beside the rest of its frame";
    for (int i = 0; i < 5000 && m.r(1) == 0; ++i) vm_sleep_ms(1);
    EXPECT_GT(m.r(1), 0u) << "the worker runs once the frame is over";
    vm_work_process_end(m.c);
    ASSERT_TRUE(g_probe_worker->join_within(5000));
    g_probe_worker.reset();
}

}  // namespace
