// kbench: core instructions per second of the script machine, run outside
// the frame loop on assembled scripts.
//   kbench [iterations] [rounds] [probe]
// Each loop runs `rounds` times; the best round is the figure to compare
// (a busy machine only ever makes a round slower), the median says how
// steady it was. "probe" adds loops that time one instruction each.
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include <windows.h>

#include "kiv.h"
#include "script_asm.h"
#include "tables.h"
#include "vm/context.h"
#include "vm/machine.h"

using namespace fixtures;

namespace {

constexpr uint32_t kNoopCommand = 0x90036;

int noop_command(CommandContext* c) {
    value_stack_pop(c);
    return 1;
}

uint8_t* engine_copy(const std::vector<uint8_t>& bytes) {
    uint8_t* p = static_cast<uint8_t*>(KivMemoryAlloc((uint32_t)bytes.size(), 1));
    memcpy(p, bytes.data(), bytes.size());
    return p;
}

double now_seconds() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)f.QuadPart;
}

struct Figures {
    double best, median;
};

Figures summarize(std::vector<double> ns) {
    std::sort(ns.begin(), ns.end());
    return {ns.front(), ns[ns.size() / 2]};
}

void report(const char* name, double instructions, Figures f, const char* unit) {
    printf("%-8s %11.0f instructions  best %6.2f %s  median %6.2f  (%5.1f M/s best)\n", name, instructions, f.best,
           unit, f.median, 1e3 / f.best);
}

// Runs the script `rounds` times from its start; per_iteration instructions
// run per round of register 3's count, plus the two around the loop.
void run(const char* name, const ScriptAssembler& a, uint32_t per_iteration, uint32_t iterations, uint32_t rounds) {
    GameState* state = static_cast<GameState*>(calloc(1, sizeof(GameState)));
    CommandContext* c = &state->context;
    game_state_bind(state);
    c->call_list = KivListCreate();
    std::vector<uint8_t> points = a.points();
    c->data.point = engine_copy(points);
    c->data.point_size = (uint32_t)points.size();
    std::vector<uint8_t> mem = mem_table({0, 3, 5, 7});
    c->data.mem = engine_copy(mem);
    c->data.mem_size = (uint32_t)mem.size();
    std::vector<uint8_t> script = a.script();
    if (!vm_set_script(&c->machine, script.data(), (uint32_t)script.size())) {
        printf("%s: script refused\n", name);
        return;
    }
    double instructions = (double)per_iteration * iterations + 2;
    std::vector<double> ns;
    bool checked = true;
    for (uint32_t r = 0; r < rounds; ++r) {
        c->machine.pc = c->machine.start_pc;
        c->memory.registers[3] = iterations;
        double t0 = now_seconds();
        vm_run(c);
        double t1 = now_seconds();
        ns.push_back((t1 - t0) * 1e9 / instructions);
        checked = checked && c->memory.registers[1] == iterations && c->machine.pc == c->machine.size;
    }
    report(name, instructions, summarize(ns), "ns/instr");
    if (!checked) printf("%s: the loop did not run to its end as it should\n", name);
    vm_free_script(&c->machine);
    KivMemoryFree(c->data.point);
    KivMemoryFree(c->data.mem);
    KivListRelease(c->call_list);
    game_state_bind(nullptr);
    free(state);
}

// The tight loop's work written in C over the same kind of memory-resident
// registers: how fast this machine is right now, for comparison.
[[gnu::noinline]] void reference(uint32_t iterations, uint32_t rounds) {
    static volatile uint32_t r[8];
    std::vector<double> ns;
    for (uint32_t i = 0; i < rounds; ++i) {
        r[1] = 0;
        r[3] = iterations;
        double t0 = now_seconds();
        for (;;) {
            r[1] = r[1] + 1;
            r[2] = r[1];
            r[2] = (int32_t)r[2] < (int32_t)r[3];
            if (r[2] == 0) break;
        }
        double t1 = now_seconds();
        ns.push_back((t1 - t0) * 1e9 / iterations / 5);
    }
    report("native", 5.0 * iterations, summarize(ns), "ns/instr");
}

// The loop of the tight benchmark with `body` ahead of it.
template <typename Body>
ScriptAssembler loop_with(Body body) {
    ScriptAssembler a;
    Label loop = a.label(), done = a.label();
    a.mov(reg(1), imm(0));
    a.bind(loop);
    body(a);
    a.add(reg(1), imm(1));
    a.mov(reg(2), reg(1));
    a.lt(reg(2), reg(3));
    a.jz(done, reg(2));
    a.jmp(loop);
    a.bind(done);
    a.nop();
    return a;
}

// Loading a large Script.src: the copy and the decoding of every word.
void load_time(uint32_t megabytes) {
    ScriptAssembler a;
    const uint32_t instructions = megabytes * (1u << 20) / 12;
    for (uint32_t i = 0; i < instructions; i += 4) {
        a.add(user(0), table(0, 1));
        a.mov(reg(2), reg(1));
        a.push(imm(5));
        a.call_raw(kNoopCommand, 4);
    }
    std::vector<uint8_t> script = a.script();
    ScriptMachine machine = {};
    std::vector<double> ms;
    for (int r = 0; r < 5; ++r) {
        double t0 = now_seconds();
        bool ok = vm_set_script(&machine, script.data(), (uint32_t)script.size());
        double t1 = now_seconds();
        if (!ok) {
            printf("load: script refused\n");
            return;
        }
        ms.push_back((t1 - t0) * 1e3);
    }
    vm_free_script(&machine);
    Figures f = summarize(ms);
    printf("%-8s %11.1f MB            best %6.2f ms        median %6.2f\n", "load", script.size() / 1048576.0, f.best,
           f.median);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t iterations = argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 10) : 4000000u;
    uint32_t rounds = argc > 2 ? (uint32_t)strtoul(argv[2], nullptr, 10) : 9u;
    bool probe = argc > 3 && strcmp(argv[3], "probe") == 0;
    if (iterations == 0) iterations = 1;
    if (rounds == 0) rounds = 1;
    command_handler_replace(kNoopCommand, noop_command);

    // Tight: add, mov, lt, jz, jmp on registers (5 per round).
    run("tight", loop_with([](ScriptAssembler&) {}), 5, iterations, rounds);

    // Mixed: memory and table operands, the value stack and a call into a
    // command that does nothing (10 per round).
    ScriptAssembler mixed = loop_with([](ScriptAssembler& a) {
        a.add(user(0), table(0, 1));
        a.mov(temp(0), user(0));
        a.xor_(temp(0, 4), table_base(0, 2));
        a.push(reg(1));
        a.call_raw(kNoopCommand, 4);
    });
    run("mixed", mixed, 10, iterations / 2, rounds);
    reference(iterations, rounds);
    // The mixed loop's two halves apart.
    run("mem-only", loop_with([](ScriptAssembler& a) {
            a.add(user(0), table(0, 1));
            a.mov(temp(0), user(0));
            a.xor_(temp(0, 4), table_base(0, 2));
        }),
        8, iterations / 2, rounds);
    run("calls", loop_with([](ScriptAssembler& a) {
            a.push(reg(1));
            a.call_raw(kNoopCommand, 4);
        }),
        7, iterations / 2, rounds);
    load_time(8);

    if (probe) {
        // 16 copies of one instruction ahead of the tight loop's 5: the
        // figure is mostly that instruction's.
        struct Probe {
            const char* name;
            uint32_t count;  // instructions emit() writes
            void (*emit)(ScriptAssembler&);
        };
        const Probe probes[] = {
            {"nop", 1, [](ScriptAssembler& a) { a.nop(); }},
            {"add r,i", 1, [](ScriptAssembler& a) { a.add(reg(5), imm(1)); }},
            {"add r,r", 1, [](ScriptAssembler& a) { a.add(reg(5), reg(6)); }},
            {"mov r,r", 1, [](ScriptAssembler& a) { a.mov(reg(5), reg(6)); }},
            {"lt r,r", 1, [](ScriptAssembler& a) { a.lt(reg(5), reg(3)); }},
            {"add u,t", 1, [](ScriptAssembler& a) { a.add(user(0), table(0, 1)); }},
            {"mov t,u", 1, [](ScriptAssembler& a) { a.mov(temp(0), user(0)); }},
            {"xor t,tb", 1, [](ScriptAssembler& a) { a.xor_(temp(0, 4), table_base(0, 2)); }},
            {"jz imm", 1, [](ScriptAssembler& a) { a.jz(a.label(), imm(1)); }},
            {"jmp", 1,
             [](ScriptAssembler& a) {
                 Label next = a.label();
                 a.jmp(next);
                 a.bind(next);
             }},
            {"push+pop", 2,
             [](ScriptAssembler& a) {
                 a.push(reg(6));
                 a.pop(reg(5));
             }},
            {"call", 2,
             [](ScriptAssembler& a) {
                 a.push(reg(6));
                 a.call_raw(kNoopCommand, 4);
             }},
        };
        for (const Probe& p : probes) {
            run(p.name, loop_with([&](ScriptAssembler& a) {
                    for (int i = 0; i < 16; ++i) p.emit(a);
                }),
                16 * p.count + 5, iterations / 4, rounds);
        }
    }
    return 0;
}
