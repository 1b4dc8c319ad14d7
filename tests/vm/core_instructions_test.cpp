// The core instructions on assembled scripts.
#include <limits.h>

#include "vm_harness.h"

using namespace fixtures;
using vmtest::Machine;

namespace {

struct ArithmeticCase {
    const char* name;
    CoreOp op;
    // Raw 32-bit words; negative numbers are cast, so (uint32_t)-7 is 0xFFFFFFF9.
    uint32_t a, b, expected;
};

// Operands come from Mem.dat words 0 and 1, so any 32-bit value can be used.
const ArithmeticCase kArithmetic[] = {
    {"add wraps", kOpAdd, 0x7FFFFFFFu, 1, 0x80000000u},
    {"sub wraps", kOpSub, 0, 1, 0xFFFFFFFFu},
    {"mul keeps the low 32 bits", kOpMul, 0x10000u, 0x10001u, 0x10000u},
    {"div truncates toward zero", kOpDiv, (uint32_t)-7, 2, (uint32_t)-3},
    {"div by zero leaves a", kOpDiv, 41, 0, 41},
    {"div INT_MIN by -1", kOpDiv, 0x80000000u, (uint32_t)-1, 0x80000000u},
    {"mod has the sign of a", kOpMod, (uint32_t)-7, 2, (uint32_t)-1},
    {"mod by zero leaves a", kOpMod, 41, 0, 41},
    {"mod INT_MIN by -1", kOpMod, 0x80000000u, (uint32_t)-1, 0},
    {"shl by 33 shifts by 1", kOpShl, 1, 33, 2},
    {"sar is arithmetic", kOpSar, (uint32_t)-8, 1, (uint32_t)-4},
    {"and", kOpAnd, 0xF0F0u, 0xFF00u, 0xF000u},
    {"or", kOpOr, 0xF0F0u, 0x0F00u, 0xFFF0u},
    {"xor", kOpXor, 0xF0F0u, 0xFF00u, 0x0FF0u},
    {"lt is signed", kOpLt, (uint32_t)-1, 1, 1},
    {"gt is signed", kOpGt, (uint32_t)-1, 1, 0},
    {"le equal", kOpLe, 5, 5, 1},
    {"ge signed", kOpGe, 0x80000000u, 0x7FFFFFFFu, 0},
    {"eq", kOpEq, 7, 7, 1},
    {"ne", kOpNe, 7, 7, 0},
    {"lor", kOpLor, 0, 3, 1},
    {"land", kOpLand, 2, 0, 0},
    {"mov", kOpMov, 1, 0xDEADBEEFu, 0xDEADBEEFu},
};

// Each case copies a into R1, then builds one instruction by hand from three words: the opcode, R1
// as destination and Mem.dat word 1 as source. The result replaces a in R1, which is why division
// by zero "leaves a".
TEST(CoreInstructions, ArithmeticAndComparisons) {
    // Some cases have no defined result in plain C++, so the machine has to settle them. INT_MIN /
    // -1 does not fit in 32 bits and stays 0x80000000 with remainder 0. A shift count uses its low
    // five bits: 33 & 31 is 1, so 1 becomes 2.
    for (const auto& t : kArithmetic) {
        SCOPED_TRACE(t.name);
        Machine m;
        m.mem({t.a, t.b});
        ScriptAssembler a;
        a.mov(reg(1), table(0, 0));
        a.word(core_word(t.op));
        a.word(reg(1).word);
        a.word(table(0, 1).word);
        ASSERT_TRUE(m.load(a));
        m.run();
        EXPECT_EQ(m.r(1), t.expected);
        // Ending exactly at the end shows that the instruction took its three words, no more and
        // no fewer.
        EXPECT_EQ(m.pc(), m.end());
    }
}

// lnot is a logical not: 0 becomes 1 and any other value, such as 9, becomes 0. Both instructions
// are given a register number, not a general operand.
TEST(CoreInstructions, LnotAndNegWorkOnRegisters) {
    Machine m;
    ScriptAssembler a;
    a.mov(reg(3), imm(0));
    a.lnot(3);
    a.mov(reg(4), imm(5));
    a.neg(4);
    a.mov(reg(5), imm(9));
    a.lnot(5);
    ASSERT_TRUE(m.load(a));
    m.run();
    EXPECT_EQ(m.r(3), 1u);
    EXPECT_EQ(m.r(4), (uint32_t)-5);
    EXPECT_EQ(m.r(5), 0u);
}

TEST(CoreInstructions, LnotAndNegPastTheRegistersWriteNothing) {
    // Register 255 would be UserMemory[0]: it holds a sentinel.
    for (uint16_t n : {uint16_t(255), uint16_t(256), uint16_t(0xFFFF)}) {
        SCOPED_TRACE(n);
        Machine m;
        ScriptAssembler a;
        a.lnot(n);
        a.neg(n);
        a.mov(reg(1), imm(1));
        ASSERT_TRUE(m.load(a));
        m.c->memory.user_memory[0] = 0x1234;
        // Register 256 would land here, one word after the cell of register 255. An lnot would
        // turn a sentinel into 0 and a neg would change its sign, so a stray write by either one
        // shows.
        m.c->memory.user_memory[1] = 0x5678;
        vmtest::LogMark log;
        m.run();
        EXPECT_EQ(m.c->memory.user_memory[0], 0x1234u);
        EXPECT_EQ(m.c->memory.user_memory[1], 0x5678u);
        EXPECT_EQ(m.r(1), 1u) << "the script goes on";
        EXPECT_TRUE(log.has("範囲外の参照"));
    }
}

// jz jumps when its second operand is 0. R2 = 22 proves that the first jz fell through, and R3 = 0
// proves that the second one jumped.
TEST(CoreInstructions, JzTakesARawLabel) {
    Machine m;
    ScriptAssembler a;
    Label skip = a.label();
    a.mov(reg(1), imm(1));
    a.jz(skip, reg(1));  // non-zero: steps over its two words only
    a.mov(reg(2), imm(22));
    a.mov(reg(1), imm(0));
    a.jz(skip, reg(1));
    a.mov(reg(3), imm(33));  // jumped over
    a.bind(skip);
    a.mov(reg(4), imm(44));
    ASSERT_TRUE(m.load(a));
    m.run();
    EXPECT_EQ(m.r(2), 22u);
    EXPECT_EQ(m.r(3), 0u);
    EXPECT_EQ(m.r(4), 44u);
}

// The subroutine adds 1, ret comes back behind the gosub, and 10 more make 11. The jmp keeps the
// main path from falling into the subroutine again, where ret would find no return entry.
TEST(CoreInstructions, GosubAndRetContinueInTheSameRun) {
    Machine m;
    ScriptAssembler a;
    Label sub = a.label(), done = a.label();
    a.gosub(sub);
    a.add(reg(1), imm(10));
    a.jmp(done);
    a.bind(sub);
    a.add(reg(1), imm(1));
    a.ret();
    a.bind(done);
    ASSERT_TRUE(m.load(a));
    EXPECT_TRUE(m.run());
    EXPECT_EQ(m.r(1), 11u);
    EXPECT_EQ(m.pc(), m.end());
    // ret must remove the entry that gosub pushed; one left behind would send a later ret to the
    // wrong place.
    EXPECT_EQ(KivListGetDataCount(m.c->call_list, kTagDataEntry), 0);
}

TEST(CoreInstructions, GosubToLabelZeroJumpsToTheCodeBase) {
    Machine m;
    ScriptAssembler a;
    a.add(reg(1), imm(1));  // at the code base
    a.ret();
    // The start pc is set behind the subroutine. Without this the run would begin in it, and its
    // ret would have nowhere to return to.
    a.start_here();
    a.gosub(Label{0});
    a.mov(reg(3), imm(3));
    ASSERT_TRUE(m.load(a));
    m.run();
    EXPECT_EQ(m.r(1), 1u);
    EXPECT_EQ(m.r(3), 3u);
    EXPECT_EQ(m.pc(), m.end());
}

TEST(CoreInstructions, RetAfterAnInterruptYields) {
    Machine m;
    ScriptAssembler a;
    a.ret();
    a.mov(reg(1), imm(1));
    ASSERT_TRUE(m.load(a));
    // ret is a single word, so start_pc + 4 is the instruction right after it.
    ASSERT_TRUE(data_entry_push(m.c, kTagDataEntry, m.c->machine.start_pc + 4, kEntryInterrupt));
    m.run();
    EXPECT_EQ(m.r(1), 0u) << "kind 2 yields: the rest runs next frame";
    m.run();
    EXPECT_EQ(m.r(1), 1u);
}

// Both kinds of return entry are waiting, and each leads to code that sets a different register,
// so the registers tell which one ret took. The gosub entry must still be on the list at the end.
TEST(CoreInstructions, ThreadReturnComesBeforeGosubReturns) {
    Machine m;
    ScriptAssembler a;
    Label thread_back = a.label(), gosub_back = a.label();
    a.ret();
    a.bind(gosub_back);
    a.mov(reg(1), imm(1));
    // Without this end, a wrongly taken gosub return would run on into the thread's code and set
    // R2 as well.
    a.end();
    a.bind(thread_back);
    a.mov(reg(2), imm(2));
    ASSERT_TRUE(m.load(a));
    // Adding 12 turns the label's offset into a pc, which is what a return entry holds.
    data_entry_push(m.c, kTagDataEntry, 12 + label_offset(m.c, gosub_back.number), kEntryPlain);
    data_entry_push(m.c, kTagThreadReturn, 12 + label_offset(m.c, thread_back.number), kEntryPlain);
    m.c->thread.running = 1;
    m.run();
    EXPECT_EQ(m.c->thread.running, 0u);
    EXPECT_EQ(m.r(2), 0u) << "a thread return yields";
    m.run();
    EXPECT_EQ(m.r(2), 2u);
    EXPECT_EQ(m.r(1), 0u);
    EXPECT_EQ(KivListGetDataCount(m.c->call_list, kTagDataEntry), 1);
}

// On the first start the counter is 1, 1 > 1 gives 0, and jz leads to the ret with nothing to
// return to. The machine resets and starts over; now 2 > 1 gives 1, jz falls through and end stops
// the run. A counter cleared by the reset would make this loop forever.
TEST(CoreInstructions, RetWithAnEmptyCallListRestartsTheScript) {
    Machine m;
    ScriptAssembler a;
    Label to_ret = a.label();
    a.add(temp(0), imm(1));  // TempMemory survives the reset: it counts the starts
    a.mov(reg(5), temp(0));
    a.gt(reg(5), imm(1));
    a.jz(to_ret, reg(5));
    a.end();
    a.bind(to_ret);
    a.ret();
    ASSERT_TRUE(m.load(a));
    vmtest::LogMark log;
    m.c->memory.user_memory[0] = 40;
    // Fills every button with non-zero bytes, so checking one field in the first and one in the
    // last shows that the clearing covers the whole array.
    memset(m.c->system_buttons, 0xAB, sizeof(m.c->system_buttons));
    m.run();
    EXPECT_EQ(m.c->memory.temp_memory[0], 2u) << "ran again from the start pc";
    EXPECT_EQ(m.c->memory.user_memory[0], 0u) << "the game state was reset";
    EXPECT_EQ(m.c->system_buttons[0].set, 0u) << "system buttons cleared";
    EXPECT_EQ(m.c->system_buttons[31].label, 0u);
    EXPECT_TRUE(log.has("戻り先がないので始めから開始します"));
}

// enter n pops n values into the local stack, the last pushed first, and local(k) reads the word k
// below the frame's top. The outer frame stores 20, 10 in words 0 and 1; the inner one adds 30 in
// word 2. Inside it, local(1) is word 2 (30) and local(2) is word 1 (10), which belongs to the
// outer frame.
TEST(CoreInstructions, NestedEnterLeaveFrames) {
    Machine m;
    ScriptAssembler a;
    // Outer frame of two arguments (10, 20), inner of one (30).
    a.push(imm(10));
    a.push(imm(20));
    a.enter(imm(2));
    a.mov(reg(1), local(1));  // first argument in push order
    a.mov(reg(2), local(2));
    a.push(imm(30));
    a.enter(imm(1));
    a.mov(reg(3), local(1));
    a.mov(reg(4), local(2));  // the outer frame's last word
    a.leave(imm(1));
    a.mov(reg(5), local(2));
    a.leave(imm(2));
    ASSERT_TRUE(m.load(a));
    m.run();
    EXPECT_EQ(m.r(1), 10u);
    EXPECT_EQ(m.r(2), 20u);
    EXPECT_EQ(m.r(3), 30u);
    EXPECT_EQ(m.r(4), 10u);
    EXPECT_EQ(m.r(5), 20u);
    // Each enter had its leave with the same count, so both stacks must be back at 0.
    EXPECT_EQ(m.c->memory.esp, 0u);
    EXPECT_EQ(m.c->memory.stack_depth, 0u);
}

// The inner enter starts at ESP 2 and pops 30 into word 2, then the caller's saved 2 into word 3.
// Nothing is left for word 4, which becomes 0. With ESP at 5, local(1) to local(3) read words 4, 3
// and 2: 0, 2 and 30.
TEST(CoreInstructions, EnterWithFewerValuesStillOpensItsWholeFrame) {
    Machine m;
    ScriptAssembler a;
    a.push(imm(10));
    a.push(imm(20));
    a.enter(imm(2));  // the caller's frame: ESP 2, and 2 on the value stack
    a.push(imm(30));
    a.enter(imm(3));          // takes 30 and the caller's 2; the third is missing
    a.mov(reg(4), slot(0));   // the ESP this enter pushed
    a.mov(reg(1), local(1));  // missing: 0
    a.mov(reg(2), local(2));
    a.mov(reg(3), local(3));
    a.leave(imm(3));
    a.mov(reg(5), local(1));  // the caller's frame is where it was
    a.mov(reg(6), local(2));
    ASSERT_TRUE(m.load(a));
    m.c->memory.local_stack[4] = 0xBBBB;  // a stale word where the missing value goes
    vmtest::LogMark log;
    m.run();
    EXPECT_EQ(m.r(4), 5u) << "ESP + 3";
    EXPECT_EQ(m.r(1), 0u);
    EXPECT_EQ(m.r(2), 2u);
    EXPECT_EQ(m.r(3), 30u);
    EXPECT_EQ(m.r(5), 10u);
    EXPECT_EQ(m.r(6), 20u);
    // leave takes off all three words, 5 - 3 = 2, including the missing one. Counting just the
    // values found would have moved the caller's frame.
    EXPECT_EQ(m.c->memory.esp, 2u);
    EXPECT_EQ(m.c->memory.stack_depth, 0u);
    EXPECT_TRUE(log.has("enter 3: not stack"));
}

TEST(CoreInstructions, EnterAndLeaveStayInsideTheLocalStack) {
    Machine m;
    ScriptAssembler a;
    a.push(imm(1));
    a.enter(imm(100000));  // one value there: one pop, not 100000
    a.leave(imm(-5000));   // would lift ESP past 512
    a.mov(reg(1), frame_base());
    ASSERT_TRUE(m.load(a));
    vmtest::LogMark log;
    m.run();
    // Both steps hit the upper limit: 0 + 100000 and then 512 + 5000 are each held at 512.
    EXPECT_EQ(m.c->memory.esp, kLocalStackWords);
    EXPECT_EQ(m.c->memory.local_stack[0], 1u);
    EXPECT_EQ(m.pc(), m.end());
    m.c->memory.esp = 3;
    ScriptAssembler b;
    // Gives leave a value to pop. ESP 3 minus 10 would be below zero and, being unsigned, wrap to
    // a huge index, so it is held at 0.
    b.push(imm(0));
    b.leave(imm(10));
    ASSERT_TRUE(m.load(b));
    m.run();
    EXPECT_EQ(m.c->memory.esp, 0u);
}

// For each counted frame, ret pops EBP and then ESP. With 0, 1, 2, 3 pushed, one frame gives EBP 3
// and ESP 2 and leaves two values. A second frame replaces them with 1 and 0 and empties the
// stack. The huge counts stop after the 32 frames that 64 values make.
TEST(CoreInstructions, RetRestoresLpopFrames) {
    struct Case {
        uint32_t lpop;
        uint32_t values;  // pushed: 0, 1, 2, ... (value i in slot i)
        uint32_t ebp, esp, depth;
    } cases[] = {
        {1, 4, 3, 2, 2},
        {2, 4, 1, 0, 0},
        // An unsigned count: far above 0, it restores as many frames as
        // the value stack can hold.
        {0x80000000u, 64, 1, 0, 0},
        {0xFFFFFFFFu, 64, 1, 0, 0},
        {0, 4, 0, 0, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lpop);
        Machine m;
        ScriptAssembler a;
        Label back = a.label();
        a.ret();
        a.bind(back);
        ASSERT_TRUE(m.load(a));
        data_entry_push(m.c, kTagDataEntry, 12 + label_offset(m.c, back.number), kEntryPlain);
        // Each value equals its slot number, so the final EBP and ESP name the slots they came
        // from.
        for (uint32_t i = 0; i < k.values; ++i) value_stack_push(m.c, i);
        m.c->lpop_count = k.lpop;
        m.run();
        EXPECT_EQ(m.c->memory.ebp, k.ebp);
        EXPECT_EQ(m.c->memory.esp, k.esp);
        EXPECT_EQ(m.c->memory.stack_depth, k.depth);
        // The count is used up by this ret, so the next one does not restore frames again.
        EXPECT_EQ(m.c->lpop_count, 0u);
        EXPECT_EQ(m.pc(), m.end());
    }
}

// State is given non-zero values before the run, so a field that reads 0 afterwards was really
// cleared. The fields that must survive are filled in the same way and checked last.
TEST(CoreInstructions, ResetClearsTheGameStateAndGoesOn) {
    Machine m;
    ScriptAssembler a;
    Label handler = a.label();
    a.reset();
    a.mov(reg(9), imm(9));  // pc is not changed
    a.bind(handler);
    ASSERT_TRUE(m.load(a));
    CommandContext* c = m.c;
    c->memory.registers[1] = 11;
    c->memory.user_memory[2] = 22;
    c->memory.temp_memory[3] = 33;
    c->memory.system_memory[4] = 44;
    c->memory.local_stack[5] = 55;
    c->memory.esp = 6;
    c->memory.ebp = 7;
    c->memory.memory_stack_depth = 2;
    c->memory.memory_stack[1][0] = 8;
    strcpy(c->memory.string_registers[2], "kept");
    value_stack_push(c, 1);
    c->machine.script_points[0] = 100;
    c->machine.script_point_depth = 1;
    c->thread = ThreadState{1, 1, 1, 40};
    // The label is bound behind two instructions, so its offset is not 0 and a kept handler can be
    // told from a cleared one.
    c->message.handler_offset = label_offset(c, handler.number);
    c->message.slot[3] = {1, 9};  // a posted message
    c->message.pending = 1;
    c->wait.sync_start = 5;
    c->wait.slot[0].owner_pc = 24;
    c->skip_mode = 1;
    c->auto_mode = 1;
    c->layer_priority_base = 3;
    c->key_cancel[0] = 4;
    data_entry_push(c, kTagDataEntry, 12, kEntryPlain);
    data_entry_push(c, kTagThreadReturn, 12, kEntryPlain);
    // Sets a value other than the 10 expected at the end, so that 10 can only come from the reset
    // itself.
    KivEndUpdate(0);
    m.run();
    EXPECT_EQ(m.r(9), 9u);
    EXPECT_EQ(m.r(1), 0u);
    EXPECT_EQ(c->memory.user_memory[2], 0u);
    EXPECT_EQ(c->memory.local_stack[5], 0u);
    EXPECT_EQ(c->memory.esp, 0u);
    EXPECT_EQ(c->memory.ebp, 0u);
    EXPECT_EQ(c->memory.stack_depth, 0u);
    EXPECT_EQ(c->memory.memory_stack_depth, 0u);
    EXPECT_EQ(c->memory.memory_stack[1][0], 0u);
    EXPECT_EQ(c->machine.script_point_depth, 0u);
    EXPECT_EQ(c->thread.exists, 0u);
    EXPECT_EQ(c->thread.label_offset, 0u);
    EXPECT_EQ(c->message.pending, 0u);
    EXPECT_EQ(c->message.slot[3].posted, 0u);
    EXPECT_NE(c->message.handler_offset, 0u) << "the handler stays registered";
    EXPECT_EQ(c->wait.sync_start, 0u);
    EXPECT_EQ(c->wait.slot[0].owner_pc, 0u);
    EXPECT_EQ(c->skip_mode, 0u);
    EXPECT_EQ(c->auto_mode, 0u);
    EXPECT_EQ(c->layer_priority_base, 0);
    EXPECT_EQ(c->key_cancel[0], 0u);
    EXPECT_EQ(KivListGetDataCount(c->call_list, kTagDataEntry), 0);
    EXPECT_EQ(KivListGetDataCount(c->call_list, kTagThreadReturn), 0);
    // Kept: TempMemory, SystemMemory and the string registers.
    EXPECT_EQ(c->memory.temp_memory[3], 33u);
    EXPECT_EQ(c->memory.system_memory[4], 44u);
    EXPECT_STREQ(c->memory.string_registers[2], "kept");
    ASSERT_NE(vmtest::test_api(), nullptr);
    EXPECT_EQ(vmtest::test_api()->end_update_value(), 10);
}

// Values come back in reverse order: 3 and 4 are pushed, so the first pop gives 4. The mov behind
// end must not run.
TEST(CoreInstructions, PushPopAndEnd) {
    Machine m;
    ScriptAssembler a;
    a.push(imm(3));
    a.push(imm(4));
    a.pop(reg(1));
    a.pop(reg(2));
    a.end();
    a.mov(reg(3), imm(1));
    ASSERT_TRUE(m.load(a));
    m.run();
    EXPECT_EQ(m.r(1), 4u);
    EXPECT_EQ(m.r(2), 3u);
    EXPECT_EQ(m.r(3), 0u) << "end yields";
}

}  // namespace
