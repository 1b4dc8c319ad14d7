// The run loop, the operand kinds, dispatch, waiting commands, script points,
// the work process and malformed Script.src files.
#include <thread>

#include "vm/platform.h"
#include "vm_harness.h"

using namespace fixtures;
using vmtest::Machine;
using vmtest::ScopedCommand;

namespace {

// Each destination starts at 0 and gets its own number, so a write that lands in the wrong array
// shows up as a wrong value. R1 stays 3 throughout because the indexed operands read it each time
// they are evaluated.
TEST(Operands, EveryAddressingKind) {
    Machine m;
    // Mem.dat: word 0 = 5, word 3 has 2 in bits 16-27 (a base), words 5.. data
    m.mem({5, 0, 0, 2u << 16, 0, 500, 600, 700});
    ScriptAssembler a;
    a.mov(reg(1), imm(3));            // R1 = 3: the index for the memory kinds
    a.mov(user(1), imm(11));          // UserMemory[3]
    a.mov(sys(1), imm(12));           // SystemMemory[3]
    a.mov(slot(7), imm(13));          // value stack slot 7
    a.mov(temp(1), imm(14));          // TempMemory[3]
    // EBP is set only after the plain TempMemory[3] write, so the next line alone shows the base
    // being added: 3 + 2 + 100 = 105.
    a.mov(frame_base(), imm(100));    // EBP = 100
    a.mov(temp(1, 2), imm(15));       // TempMemory[3 + 2 + 100]
    a.mov(reg(2), table(1, 2));       // Mem.dat word 3 + 2 = 500
    // Word 3 holds 2 << 16, so its base field gives 2. Adding R1 = 3 makes word 5, the same cell
    // the line above reaches as 3 + 2.
    a.mov(reg(3), table_base(1, 3));  // Mem.dat word 3 + 2 (base from word 3) = 500
    a.mov(reg(4), imm(-1));           // negative immediate
    a.push(imm(21));
    a.push(imm(22));
    // enter must leave EBP alone, since it is still expected to be 100 after the run. local(1)
    // then finds 21, the first pushed of the two words.
    a.enter(imm(2));
    a.mov(reg(5), local(1));         // first argument: 21
    a.mov(reg(6), imm(0x0FFFFFFE));  // largest positive immediate
    ASSERT_TRUE(m.load(a));
    m.run();
    const ScriptMemory& mem = m.c->memory;
    EXPECT_EQ(mem.user_memory[3], 11u);
    EXPECT_EQ(mem.system_memory[3], 12u);
    EXPECT_EQ(mem.value_stack[7], 13u);
    EXPECT_EQ(mem.temp_memory[3], 14u);
    EXPECT_EQ(mem.temp_memory[105], 15u);
    EXPECT_EQ(mem.ebp, 100u);
    EXPECT_EQ(m.r(2), 500u);
    EXPECT_EQ(m.r(3), 500u);
    EXPECT_EQ(m.r(4), 0xFFFFFFFFu);
    EXPECT_EQ(m.r(5), 21u);
    EXPECT_EQ(m.r(6), 0x0FFFFFFEu);
}

// One operand that misses its array, with the R1 value that makes it miss. Operands that do not
// index through R1 carry 0. In 32 bits, 0xFFFFFFFF + 0xFFF wraps to 0xFFE, which is still far past
// a table of three words.
struct RangeCase {
    const char* name;
    Operand operand;
    uint32_t index_register_value;  // R[1]
};

// Each points outside its array; the write must land nowhere and the script
// go on.
const RangeCase kOutOfRange[] = {
    {"user memory", user(1), 1024},
    {"system memory", sys(1), 512},
    {"temp memory", temp(1), 4096},
    {"temp memory with EBP", temp(1, 4095), 1},
    {"table word", table(1), 100},
    {"table word with k", table(1, 0xFFF), 0xFFFFFFFFu},
    {"table base word", table_base(1, 50), 0},
    {"register index", user(300), 0},
    {"value stack slot", slot(64), 0},
    {"register", reg(255), 0},
    {"register far", reg(65535), 0},
    {"local below the stack", local(1), 0},
};

// Every case gets a fresh machine, so the zero checks at the end see only what this one operand
// did.
TEST(Operands, OutOfRangeIndicesGoToADummyCell) {
    for (const auto& t : kOutOfRange) {
        SCOPED_TRACE(t.name);
        Machine m;
        m.mem({1, 2, 3});
        ScriptAssembler a;
        // R0 is still 0 here, so the operand is word 0 + 0. Loading R1 from the table lets one
        // script serve all the cases, with only Mem.dat changing.
        a.mov(reg(1), table(0, 0));  // R1 from Mem.dat word 0 (set below)
        // The value is not 0, so a write that landed in a checked array, or a dummy cell that kept
        // it for the next read, would be noticed.
        a.mov(t.operand, imm(0x0ABCDEF0));
        a.mov(reg(2), t.operand);  // reads back 0
        a.mov(reg(3), imm(1));     // goes on
        m.mem({t.index_register_value, 2, 3});
        ASSERT_TRUE(m.load(a));
        vmtest::LogMark log;
        m.run();
        EXPECT_EQ(m.r(2), 0u);
        EXPECT_EQ(m.r(3), 1u);
        EXPECT_TRUE(log.has("範囲外の参照"));
        // Nothing around the arrays changed.
        const ScriptMemory& mem = m.c->memory;
        // UserMemory also catches a register index that runs on past the registers, because
        // register 255 would be UserMemory[0].
        for (uint32_t i = 0; i < kUserMemoryWords; ++i) ASSERT_EQ(mem.user_memory[i], 0u);
        for (uint32_t i = 0; i < kSystemMemoryWords; ++i) ASSERT_EQ(mem.system_memory[i], 0u);
        EXPECT_EQ(mem.ebp, 0u);
        EXPECT_EQ(mem.esp, 0u);
        EXPECT_EQ(m.c->data.mem_size, 28u);
    }
}

// ---------------------------------------------------------------------------
// Dispatch

int g_calls = 0;
uint32_t g_args[4];

// Pops exactly the two words the call pushed. The first pop gives the first listed argument, so
// the call must push its arguments last to first. set_result stores the sum in the register the
// call names.
int record_two_args(CommandContext* c) {
    ++g_calls;
    g_args[0] = value_stack_pop(c);
    g_args[1] = value_stack_pop(c);
    set_result(c, g_args[0] + g_args[1]);
    return 1;
}

// Stands for a command that reports failure. The run must still go on to the next instruction.
int fails(CommandContext*) { return 0; }

TEST(Dispatch, ArgumentsComeFirstFirstAndTheResultGoesToItsRegister) {
    Machine m;
    ScopedCommand cmd(vmtest::kTestCommandA, record_two_args);
    g_calls = 0;
    ScriptAssembler a;
    a.call(vmtest::kTestCommandA, 9, {imm(100), imm(5)});
    ASSERT_TRUE(m.load(a));
    m.run();
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_args[0], 100u);
    EXPECT_EQ(g_args[1], 5u);
    EXPECT_EQ(m.r(9), 105u);
    // The word keeps the command's id after the call: reading the result register 9 that follows
    // it in the code must not replace it.
    EXPECT_EQ(m.c->machine.word, vmtest::kTestCommandA);
}

// The final mov is reached only if every bad entry is skipped at its right length: three words for
// a call, one for a bare word. Taking one word too many or too few would put the machine out of
// step with the code.
TEST(Dispatch, MissingHandlersLogTheInternalErrorAndGoOn) {
    Machine m;
    ScopedCommand cmd(vmtest::kTestCommandA, fails);
    ScriptAssembler a;
    a.call_raw(0x30000, 0);                // module 3, index 0: a hole
    a.call_raw(24u << 16, 0);              // no module 24
    a.call_raw(0x170000 | 999, 0);         // past module 23's table
    a.call_raw(vmtest::kTestCommandA, 0);  // a handler that returns 0
    a.word(0x00020001);                    // class 2
    // 34 is 0x22 and the core class is 1 in the high half, which gives the logged code 0x00010022.
    a.word(core_word(34));                 // opcode past the table
    a.mov(reg(1), imm(1));
    ASSERT_TRUE(m.load(a));
    vmtest::LogMark log;
    m.run();
    EXPECT_EQ(m.r(1), 1u);
    EXPECT_TRUE(log.has("内部エラー code = [0x00030000]"));
    EXPECT_TRUE(log.has("内部エラー code = [0x00180000]"));
    EXPECT_TRUE(log.has("内部コマンドエラー code = [0x00020001]"));
    EXPECT_TRUE(log.has("内部エラー code = [0x00010022]"));
}

// The second call is spelled out in words to name register 255. It pushes nothing, so the handler
// pops a stack the first call has emptied; only the place where its result would go matters.
TEST(Dispatch, AResultRegisterPastTheArrayIsNotWritten) {
    Machine m;
    ScopedCommand cmd(vmtest::kTestCommandA, record_two_args);
    ScriptAssembler a;
    a.call(vmtest::kTestCommandA, 0, {imm(1), imm(2)});
    a.word(core_word(kOpCallOp));
    a.word(vmtest::kTestCommandA);
    a.word(255);
    ASSERT_TRUE(m.load(a));
    m.c->memory.user_memory[0] = 0x5E5E5E5Eu;
    m.run();
    EXPECT_EQ(m.c->memory.user_memory[0], 0x5E5E5E5Eu) << "register 255 would be UserMemory[0]";
    EXPECT_EQ(m.r(0), 3u) << "the first call's result";
}

// A command that waits for one more frame by the repeat rule, taking its
// argument only on its first run.
int g_wait_runs = 0;
uint32_t g_wait_arg = 0;
// The repeat goes back to the call itself, not to the pushes before it, so the argument is gone on
// the second run and must be kept from the first. Tests have to reset g_wait_runs, or the command
// would not wait at all.
int wait_one_frame(CommandContext* c) {
    ++g_wait_runs;
    if (g_wait_runs == 1) {
        g_wait_arg = value_stack_pop(c);
        command_repeat(c);
    }
    return 1;
}

TEST(RunLoop, ABlockingCommandStepsBackAndRunsAgainNextFrame) {
    Machine m;
    ScopedCommand cmd(vmtest::kTestCommandA, wait_one_frame);
    g_wait_runs = 0;
    ScriptAssembler a;
    a.call(vmtest::kTestCommandA, 0, {imm(77)});
    // A call is three words: opcode, command id and result register. Twelve bytes back from here
    // is therefore its opcode, after the push of 77.
    uint32_t call_pc = a.here() - 12;
    a.mov(reg(1), imm(1));
    ASSERT_TRUE(m.load(a));
    m.run();
    EXPECT_EQ(g_wait_runs, 1);
    EXPECT_EQ(m.pc(), call_pc);
    EXPECT_EQ(m.r(1), 0u);
    m.run();
    EXPECT_EQ(g_wait_runs, 2);
    EXPECT_EQ(g_wait_arg, 77u);
    EXPECT_EQ(m.r(1), 1u);
}

// The request to repeat must be dropped whole. If only the yield were ignored and the pc still
// stepped back, the command would run a second time at once and the count would be 2.
TEST(RunLoop, DuringASceneSkipTheYieldIsIgnored) {
    Machine m;
    ScopedCommand cmd(vmtest::kTestCommandA, wait_one_frame);
    g_wait_runs = 0;
    ScriptAssembler a;
    a.call(vmtest::kTestCommandA, 0, {imm(1)});
    a.mov(reg(1), imm(1));
    ASSERT_TRUE(m.load(a));
    m.c->scene_skip = 1;
    m.run();
    EXPECT_EQ(g_wait_runs, 1) << "no repeat during a scene skip";
    EXPECT_EQ(m.r(1), 1u);
}

int g_point_runs = 0;
// Unlike command_repeat, this leaves the pc after the call. The pushed point, not the pc, keeps
// later frames from running, until a matching pop.
int hold_at_point(CommandContext* c) {
    ++g_point_runs;
    script_point_push();
    c->machine.yield = 1;
    return 1;
}

// The first run executes the command and yields; the next two find the point still pushed and must
// not reach the add. After the pop the script resumes there.
TEST(RunLoop, AScriptPointHoldsTheMachineUntilPopped) {
    Machine m;
    ScopedCommand cmd(vmtest::kTestCommandA, hold_at_point);
    g_point_runs = 0;
    ScriptAssembler a;
    a.call_raw(vmtest::kTestCommandA, 0);
    uint32_t point = a.here();
    a.add(reg(1), imm(1));
    ASSERT_TRUE(m.load(a));
    m.run();
    m.run();
    m.run();
    EXPECT_EQ(g_point_runs, 1);
    EXPECT_EQ(m.pc(), point);
    EXPECT_EQ(m.r(1), 0u);
    script_point_pop();
    m.run();
    EXPECT_EQ(m.r(1), 1u);
    EXPECT_EQ(g_point_runs, 1) << "the command is not executed again";
}

// A start pc equal to the end of the code is accepted by the loader, while one beyond it is
// refused. Both runs return true, as the machine was not handed to a worker.
TEST(RunLoop, AStartPcAtTheEndRunsNothing) {
    Machine m;
    ScriptAssembler a;
    a.mov(reg(1), imm(1));
    a.start_here();
    ASSERT_TRUE(m.load(a));
    EXPECT_TRUE(m.run());
    EXPECT_TRUE(m.run());
    EXPECT_EQ(m.r(1), 0u);
}

// ---------------------------------------------------------------------------
// Work process

int begin_work(CommandContext* c) {
    vm_work_process_begin(c);
    return 1;
}
int end_work(CommandContext* c) {
    vm_work_process_end(c);
    return 1;
}

// Control goes from the frame loop to the worker at the first command and back at the second. R1
// counts the worker's rounds, and R3 shows which side ran the code after the end.
TEST(WorkProcess, HandsTheMachineOverAndBack) {
    Machine m;
    ScopedCommand begin(vmtest::kTestCommandA, begin_work);
    ScopedCommand end(vmtest::kTestCommandB, end_work);
    ScriptAssembler a;
    Label loop = a.label();
    a.call_raw(vmtest::kTestCommandA, 0);
    a.bind(loop);  // 1000 rounds in the worker
    a.add(reg(1), imm(1));
    // The comparison overwrites its first operand, so it works on a copy of the counter. At R1 =
    // 5, lt gives 1, lnot makes it 0 and jz loops; at 1000, lt gives 0, lnot makes it 1 and the
    // loop ends.
    a.mov(reg(2), reg(1));
    a.lt(reg(2), imm(1000));
    a.lnot(2);
    a.jz(loop, reg(2));
    a.call_raw(vmtest::kTestCommandB, 0);
    a.add(reg(3), imm(1));  // the frame loop again, next frame
    ASSERT_TRUE(m.load(a));
    EXPECT_FALSE(m.run()) << "the machine went to the work process";
    // An engine worker may have finished all its rounds before this line, so either state is
    // accepted.
    EXPECT_TRUE(vm_worker_active(m.c) || m.r(1) >= 1000u);
    const KivTestApi* api = vmtest::test_api();
    bool engine_worker = api != nullptr && api->work_threads != nullptr && api->work_threads() > 0;
    // Without a started engine (no KivInit here) there is no work-process
    // pool: the test stands in for it.
    std::unique_ptr<vmtest::BoundedThread> emulated;
    if (!engine_worker) emulated = std::make_unique<vmtest::BoundedThread>([&] { vm_work_process(m.c); });
    // Both flags must drop before the registers are read: the machine can still be finishing a
    // step after the hand-over flag is cleared.
    for (int i = 0; i < 5000 && (vm_worker_active(m.c) || vm_running(m.c)); ++i) vm_sleep_ms(1);
    if (emulated && !emulated->join_within(5000)) {
        // The thread uses m, so it has to be stopped and joined before the test fails and m is
        // destroyed.
        vm_work_process_end(m.c);
        ASSERT_TRUE(emulated->join_within(5000)) << "the worker does not stop";
        FAIL() << "the worker did not stop at work_process_end";
    }
    ASSERT_FALSE(vm_worker_active(m.c));
    EXPECT_EQ(m.r(1), 1000u);
    EXPECT_EQ(m.r(3), 0u) << "the worker stops after work_process_end";
    EXPECT_TRUE(m.run());
    EXPECT_EQ(m.r(3), 1u);
}

// With skip_mode set, the begin command is refused without a yield: the same run goes on to the
// mov and returns true.
TEST(WorkProcess, NotWhileSkipping) {
    Machine m;
    ScopedCommand begin(vmtest::kTestCommandA, begin_work);
    ScriptAssembler a;
    a.call_raw(vmtest::kTestCommandA, 0);
    a.mov(reg(1), imm(1));
    ASSERT_TRUE(m.load(a));
    m.c->skip_mode = 1;
    EXPECT_TRUE(m.run());
    EXPECT_FALSE(vm_worker_active(m.c));
    EXPECT_EQ(m.r(1), 1u);
}

TEST(WorkProcess, TheEndOfTheCodeGivesTheMachineBack) {
    Machine m;
    ScriptAssembler a;
    a.mov(reg(1), imm(1));
    ASSERT_TRUE(m.load(a));
    // The flag is set by hand in place of a begin command. The script has no end command either,
    // so the work process itself must clear the flag when the code runs out.
    m.c->machine.worker = 1;
    vmtest::BoundedThread worker([&] { vm_work_process(m.c); });
    if (!worker.join_within(5000)) {
        vm_work_process_end(m.c);
        ASSERT_TRUE(worker.join_within(5000));
        FAIL() << "the worker went on past the end of the code";
    }
    EXPECT_EQ(m.r(1), 1u);
    EXPECT_FALSE(vm_worker_active(m.c));
    EXPECT_FALSE(vm_running(m.c));
}

// ---------------------------------------------------------------------------
// Malformed Script.src

std::vector<uint8_t> header(uint32_t magic, uint32_t start, size_t code_words) {
    // Twelve header bytes, then zeroed code. The magic is at byte 0 and the start pc at byte 8,
    // counted from the start of the file, so the first instruction is at 12. One code word makes
    // 16 bytes, which puts a start pc of 20 past the end.
    std::vector<uint8_t> s(12 + code_words * 4, 0);
    memcpy(s.data(), &magic, 4);
    memcpy(s.data() + 8, &start, 4);
    return s;
}

struct BadScript {
    const char* name;
    std::vector<uint8_t> bytes;
};

TEST(MalformedScript, TheLoaderRefuses) {
    // These are the bytes 'S', 'v', '2', '0' read as a little-endian word. The wrong-magic case
    // differs by one in the first byte.
    const uint32_t magic = 0x30327653u;
    const BadScript cases[] = {
        {"empty", {}},
        {"shorter than 12 bytes", {'S', 'v', '2', '0', 0, 0, 0, 0, 12, 0, 0}},
        {"wrong magic", header(0x30327654u, 12, 1)},
        {"start pc past the end", header(magic, 20, 1)},
        {"start pc between words", header(magic, 13, 2)},
        {"start pc in the header", header(magic, 4, 2)},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Machine m;
        EXPECT_FALSE(m.load_raw(t.bytes));
        EXPECT_EQ(m.c->machine.code, nullptr);
        // A machine whose load was refused can still be run; with no code it does nothing and
        // returns true.
        EXPECT_TRUE(m.run());
    }
}

// A bad jump is logged and the script falls through to the mov after it. An instruction cut off by
// the end of the code stops the run, so in those cases the mov comes first. R1 is 1 either way,
// and the log text tells the two apart.
TEST(MalformedScript, RunsStopOrGoOnWithoutLeavingTheCode) {
    struct Case {
        const char* name;
        void (*build)(ScriptAssembler&);
        uint32_t r1;         // expected R1
        const char* logged;  // expected log text
    };
    const Case cases[] = {
        {"jump label past Point.dat",
         [](ScriptAssembler& a) {
             a.jmp(Label{99});
             a.mov(reg(1), imm(1));
         },
         1, "範囲外のラベル"},
        {"jump target past the end",
         [](ScriptAssembler& a) {
             a.jmp(a.label_at(4000));
             a.mov(reg(1), imm(1));
         },
         1, "範囲外のジャンプ先"},
        {"jump target between words",
         [](ScriptAssembler& a) {
             // Offset 2 is not a multiple of the 4-byte word, so it is refused although it is a
             // small number.
             a.jmp(a.label_at(2));
             a.mov(reg(1), imm(1));
         },
         1, "範囲外のジャンプ先"},
        {"operand past the end",
         [](ScriptAssembler& a) {
             a.mov(reg(1), imm(1));
             a.word(core_word(kOpMov));
             a.word(reg(1).word);
         },
         1, "コードの終端を越えました"},
        {"jump whose operand is missing",
         [](ScriptAssembler& a) {
             // Gives Point.dat a valid entry, so a label problem cannot be what stops the jump:
             // the log must name the end of the code.
             a.label_at(0);
             a.mov(reg(1), imm(1));
             a.word(core_word(kOpJmp));
         },
         1, "コードの終端を越えました"},
        {"call cut off",
         [](ScriptAssembler& a) {
             a.mov(reg(1), imm(1));
             a.word(core_word(kOpCallOp));
             a.word(0x70000);
         },
         1, "コードの終端を越えました"},
        {"jz with its raw label only",
         [](ScriptAssembler& a) {
             a.mov(reg(1), imm(1));
             a.word(core_word(kOpJz));
             // jz takes its label first, as a bare number, and then the operand to test. Here the
             // code ends between the two.
             a.word(1);
         },
         1, "コードの終端を越えました"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Machine m;
        ScriptAssembler a;
        t.build(a);
        ASSERT_TRUE(m.load(a));
        vmtest::LogMark log;
        m.run();
        EXPECT_EQ(m.r(1), t.r1);
        EXPECT_LE(m.pc(), m.end());
        EXPECT_TRUE(log.has(t.logged));
        m.run();  // idle afterwards
        EXPECT_LE(m.pc(), m.end());
    }
}

// The two extra bytes count towards the end of the code but do not make a word. The pc must stop
// in front of them, at end - 2, and stay there on later runs, since fetching four bytes would read
// past the buffer.
TEST(MalformedScript, ATrailingPartialWordIsNotExecuted) {
    Machine m;
    ScriptAssembler a;
    a.mov(reg(1), imm(1));
    std::vector<uint8_t> s = a.script();
    s.push_back(0x17);
    s.push_back(0x00);
    ASSERT_TRUE(m.load_raw(s));
    m.run();
    EXPECT_EQ(m.r(1), 1u);
    EXPECT_EQ(m.pc(), m.end() - 2);
    m.run();
    EXPECT_EQ(m.pc(), m.end() - 2);
}

}  // namespace

namespace {

// scene_skip runs the machine from inside its own call.
int run_nested(CommandContext* c) {
    // The pc is already past this call, so the inner run starts at the add and goes to the end of
    // the code. The flag is cleared again before the outer run resumes.
    c->scene_skip = 1;
    vm_run(c);
    c->scene_skip = 0;
    return 1;
}

TEST(RunLoop, ACommandCanRunTheMachineInsideItsCall) {
    Machine m;
    ScopedCommand nested(vmtest::kTestCommandA, run_nested);
    ScriptAssembler a;
    a.call_raw(vmtest::kTestCommandA, 0);
    a.add(reg(1), imm(1));
    ASSERT_TRUE(m.load(a));
    EXPECT_TRUE(m.run());
    // The outer run must continue from the pc the inner one left, at the end. Going back to its
    // own earlier position would add a second time and give 2.
    EXPECT_EQ(m.r(1), 1u) << "ran once, inside the command";
    EXPECT_FALSE(vm_running(m.c));
}

}  // namespace
