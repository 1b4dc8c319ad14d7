// The run loop's fast path against the instruction table: random programs
// over every operand kind, in range and out of it, must leave the machine in
// the same state whether vm_run or one vm_step at a time executes them. Each
// program runs three times round, so that jumps and decoded instructions run
// again with the state the first round left.
#include <limits.h>
#include <string.h>

#include <random>

#include "vm_harness.h"

using namespace fixtures;
using vmtest::Machine;
using vmtest::ScopedCommand;

namespace {

int pop_plus_one(CommandContext* c) {
    set_result(c, value_stack_pop(c) + 1);
    return 1;
}

// 1 for the first two rounds of a program, then 0.
uint32_t g_rounds = 0;
int another_round(CommandContext* c) {
    set_result(c, ++g_rounds < 3);
    return 1;
}

template <typename T>
T pick(std::mt19937& rng, std::initializer_list<T> values) {
    return values.begin()[rng() % values.size()];
}

struct Program {
    ScriptAssembler script;
    std::vector<uint32_t> mem;
    uint32_t registers[8];
    uint32_t stack_depth, esp, ebp;
};

// Cells and values near the edges of their arrays. R0 to R7 index them.
Operand any_cell(std::mt19937& rng) {
    uint16_t r = (uint16_t)(rng() % 8);
    uint16_t k = pick<uint16_t>(rng, {0, 1, 2, 3, 4090, 0xFFF});
    switch (rng() % 13) {
    case 0: return user(r);
    case 1: return sys(r);
    case 2: return slot((uint16_t)(rng() % 66));
    case 3: return temp(r, k);
    case 4: return table(r, k);
    case 5: return table_base(r, (uint16_t)(rng() % 12));
    case 6: return local(pick<uint16_t>(rng, {0, 1, 2, 511, 700}));
    case 7: return frame_base();
    case 8: return reg(pick<uint16_t>(rng, {254, 255, 0xFFFF}));
    case 9: return raw(0x4ABC0000u | r);  // a register with k bits set
    case 10: return user((uint16_t)(250 + rng() % 10));
    default: return reg(r);
    }
}

Operand any_value(std::mt19937& rng) {
    switch (rng() % 4) {
    case 0: {
        const int32_t values[] = {0, 1, -1, 2, 31, 33, 0x0FFFFFFF, -0x60000000};
        return imm(values[rng() % 8]);
    }
    case 1: return raw(0xA0000000u | (rng() & 0x0FFFFFFF));  // an immediate with its top bits set
    default: return any_cell(rng);
    }
}

Program random_program(uint32_t seed) {
    std::mt19937 rng(seed);
    Program p;
    const uint32_t regs[] = {0, 1, 3, 511, 1023, 1024, 4095, 0xFFFFFFFFu, 0x80000000u, 62};
    for (uint32_t& r : p.registers) r = regs[rng() % 10];
    p.mem = {0x80000000u, 0xFFFFFFFFu, 0, 1, 2u << 16, 0xFFFu << 16, 5, 7, 0x7FFFFFFF, 3};
    const uint32_t depths[] = {0, 1, 2, 62, 63, 64, 70};
    p.stack_depth = depths[rng() % 7];
    p.esp = pick<uint32_t>(rng, {0, 3, 511, 512, 600});
    p.ebp = pick<uint32_t>(rng, {0, 5, 4000, 0xFFFFFFF0u});

    ScriptAssembler& a = p.script;
    Label top = a.label(), out = a.label();
    a.bind(top);
    std::vector<std::pair<int, Label>> pending;  // labels bound further on
    const int count = 40;
    for (int i = 0; i < count; ++i) {
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->first == i) {
                a.bind(it->second);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        // Jumps go forward only, so that both runs end.
        auto forward = [&]() {
            Label l = a.label();
            pending.push_back({i + 1 + (int)(rng() % 6), l});
            return l;
        };
        switch (rng() % 12) {
        case 0: a.lnot(pick<uint16_t>(rng, {1, 7, 254, 255})); break;
        case 1: a.neg(pick<uint16_t>(rng, {2, 5, 255, 0xFFFF})); break;
        case 2: a.push(any_value(rng)); break;
        case 3: a.pop(any_cell(rng)); break;
        case 4: a.jz(forward(), any_value(rng)); break;
        case 5:
            switch (rng() % 4) {
            case 0: a.jmp(Label{999}); break;                          // past Point.dat
            case 1: a.jmp(a.label_at(0x7FFFFFF0u)); break;             // past the code
            case 2: a.jz(a.label_at(4 * (i + 3) + 2), imm(0)); break;  // between words
            default: a.jmp(forward()); break;
            }
            break;
        case 6: a.call_raw(vmtest::kTestCommandA, pick<uint32_t>(rng, {4, 254, 255, 0x10000})); break;
        case 7: a.nop(); break;
        default: {
            const uint32_t ops[] = {kOpMov, kOpAdd,  kOpSub, kOpMul, kOpDiv, kOpAnd, kOpOr,
                                    kOpXor, kOpEq,   kOpNe,  kOpLe,  kOpGe,  kOpLt,  kOpGt,
                                    kOpLor, kOpLand, kOpMod, kOpShl, kOpSar, kOpDiv, kOpMod};
            a.word(core_word(ops[rng() % 21]));
            a.word(any_cell(rng).word);
            a.word(any_value(rng).word);
            break;
        }
        }
    }
    for (auto& [at, label] : pending) a.bind(label);
    a.call_raw(vmtest::kTestCommandB, 7);
    a.jz(out, reg(7));
    a.jmp(top);
    a.bind(out);
    return p;
}

void prepare(Machine& m, const Program& p) {
    m.mem(p.mem);
    ASSERT_TRUE(m.load(p.script));
    ScriptMemory& mem = m.c->memory;
    memcpy(mem.registers, p.registers, sizeof p.registers);
    mem.stack_depth = p.stack_depth;
    mem.esp = p.esp;
    mem.ebp = p.ebp;
    for (uint32_t i = 0; i < kValueStackSlots; ++i) mem.value_stack[i] = 100 + i;
}

// Everything an instruction may change, less the scratch cell of immediates.
std::vector<uint8_t> snapshot(const Machine& m) {
    ScriptMemory mem = m.c->memory;
    mem.immediate = 0;
    std::vector<uint8_t> out(sizeof mem + m.c->data.mem_size + 8);
    memcpy(out.data(), &mem, sizeof mem);
    memcpy(out.data() + sizeof mem, m.c->data.mem, m.c->data.mem_size);
    uint32_t tail[2] = {m.c->machine.pc, m.c->code_overrun};
    memcpy(out.data() + sizeof mem + m.c->data.mem_size, tail, 8);
    return out;
}

TEST(FastPath, RandomProgramsMatchTheInstructionTable) {
    ScopedCommand command(vmtest::kTestCommandA, pop_plus_one);
    ScopedCommand rounds(vmtest::kTestCommandB, another_round);
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        Program p = random_program(seed);
        Machine fast;
        prepare(fast, p);
        g_rounds = 0;
        fast.run();
        Machine table;
        prepare(table, p);
        g_rounds = 0;
        for (int steps = 0; steps < 3000 && vm_step(table.c); ++steps) {}
        ASSERT_EQ(fast.pc(), fast.end());
        ASSERT_EQ(table.pc(), table.end());
        ASSERT_TRUE(snapshot(fast) == snapshot(table));
    }
}

// Unstructured code: words of every sort in any order (opcodes that are not
// core instructions, operands where opcodes belong, a cut-off last word), so
// that whatever the decoder makes of them, the run matches the table. Every
// label leads to the end, between words or past it, so the only way back is
// to the start (label 0), where a command ends the run on its third visit.
int end_on_third_round(CommandContext* c) {
    if (++g_rounds >= 3) c->machine.pc = c->machine.size;
    return 1;
}

uint32_t any_word(std::mt19937& rng) {
    switch (rng() % 7) {
    case 0:
    case 1: {
        uint32_t op = rng() % 36;
        // No end, call, ret or reset: they would leave the run or loop it.
        if (op == kOpEnd || op == kOpCall || op == kOpRet || op == kOpReset) op = kOpNop;
        return core_word(op);
    }
    case 2: return any_value(rng).word;
    case 3: return any_cell(rng).word;
    case 4: return rng() % 9;  // label numbers
    case 5: return rng() & 0xF000FFFFu;
    default: return rng();
    }
}

TEST(FastPath, RandomWordsMatchTheInstructionTable) {
    ScopedCommand rounds(vmtest::kTestCommandB, end_on_third_round);
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const uint32_t count = 20 + rng() % 60, tail = rng() % 4;
        ScriptAssembler a;
        a.call_raw(vmtest::kTestCommandB, 7);
        const uint32_t size = a.here() + 4 * count + tail;
        for (int i = 0; i < 6; ++i) a.label_at(size - kCodeBase);
        a.label_at(size - kCodeBase - 2);
        a.label_at(size + 4);
        for (uint32_t i = 0; i < count; ++i) a.word(any_word(rng));
        std::vector<uint8_t> script = a.script();
        for (uint32_t i = 0; i < tail; ++i) script.push_back((uint8_t)rng());
        ASSERT_EQ(script.size(), size);
        Program p;
        p.script = a;
        p.mem = {0x80000000u, 0xFFFFFFFFu, 0, 1, 2u << 16, 0xFFFu << 16, 5, 7};
        for (uint32_t& r : p.registers) r = pick<uint32_t>(rng, {0, 1, 2, 63, 1023, 4095, 0xFFFFFFFFu});
        p.stack_depth = pick<uint32_t>(rng, {0, 1, 62, 64});
        p.esp = pick<uint32_t>(rng, {0, 4, 512});
        p.ebp = pick<uint32_t>(rng, {0, 7, 0xFFFFFFF0u});

        Machine fast;
        prepare(fast, p);
        ASSERT_TRUE(fast.load_raw(script));
        g_rounds = 0;
        fast.run();
        Machine table;
        prepare(table, p);
        ASSERT_TRUE(table.load_raw(script));
        g_rounds = 0;
        for (int steps = 0; steps < 5000 && vm_step(table.c); ++steps) {}
        ASSERT_EQ(fast.pc(), table.pc());
        ASSERT_TRUE(snapshot(fast) == snapshot(table));
    }
}

// Point.dat rewritten in place by a command (same block, same size): the
// next jump through the label must go where the table now says.
Label g_loop, g_other;
int retarget_loop(CommandContext* c) {
    uint32_t calls = ++c->memory.registers[3];
    uint8_t* end = c->data.point + c->data.point_size;
    if (calls == 2) memcpy(end - 4 * g_loop.number, end - 4 * g_other.number, 4);
    if (calls > 10) c->machine.pc = c->machine.size;  // the loop would not end
    return 1;
}

TEST(FastPath, JumpsFollowPointDatChangedInPlace) {
    ScopedCommand command(vmtest::kTestCommandB, retarget_loop);
    ScriptAssembler a;
    g_loop = a.label();
    g_other = a.label();
    a.bind(g_loop);
    a.add(reg(1), imm(1));
    a.call_raw(vmtest::kTestCommandB, 9);
    a.jmp(g_loop);
    a.bind(g_other);
    a.mov(reg(2), imm(7));
    Machine m;
    ASSERT_TRUE(m.load(a));
    m.run();
    EXPECT_EQ(m.r(1), 2u);
    EXPECT_EQ(m.r(3), 2u);
    EXPECT_EQ(m.r(2), 7u);
    EXPECT_EQ(m.pc(), m.end());
}

// Code too large for its decoded copy still loads and runs, through the
// instruction table.
TEST(FastPath, CodeWithoutRoomToDecodeStillRuns) {
    ASSERT_NE(vmtest::test_api(), nullptr);
    ScriptAssembler a;
    Label loop = a.label(), done = a.label();
    a.bind(loop);
    a.add(reg(1), imm(1));
    a.add(user(0), reg(1));
    a.mov(reg(2), reg(1));
    a.lt(reg(2), imm(50));
    a.jz(done, reg(2));
    a.jmp(loop);
    a.bind(done);
    std::vector<uint8_t> script = a.script();
    Machine m;
    vmtest::test_api()->fail_alloc_above((uint32_t)script.size() * 2);
    bool loaded = m.load(a);
    vmtest::test_api()->fail_alloc_above(0);
    ASSERT_TRUE(loaded);
    m.c->memory.registers[0] = 3;
    m.run();
    EXPECT_EQ(m.r(1), 50u);
    EXPECT_EQ(m.c->memory.user_memory[3], 50u * 51u / 2);
    EXPECT_EQ(m.pc(), m.end());
}

}  // namespace

namespace {

// A size past what the engine can allocate is refused before anything is
// copied (sizes near 4 GiB must not wrap when the block is padded).
TEST(FastPath, ScriptTooLargeForAnyBlockIsRefused) {
    ScriptAssembler a;
    a.nop();
    std::vector<uint8_t> script = a.script();
    for (uint32_t size : {0xFFFFFFFCu, 0xFFFFFFF1u, 0x7FFFFFF0u}) {
        SCOPED_TRACE(size);
        ScriptMachine m = {};
        EXPECT_FALSE(vm_set_script(&m, script.data(), size));
        EXPECT_EQ(m.code, nullptr);
    }
}

}  // namespace
