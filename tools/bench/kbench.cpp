// kbench: core instructions per second of the script machine, run outside
// the frame loop on assembled scripts.
//   kbench [iterations]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

// CPU time of this thread: the figure that a busy machine disturbs least.
double cpu_seconds() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    ULARGE_INTEGER u;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)u.QuadPart * 1e-7;
}

double now_seconds() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)f.QuadPart;
}

void run(const char* name, const ScriptAssembler& a, uint32_t per_iteration, uint32_t iterations) {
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
    c->memory.registers[3] = iterations;
    double t0 = now_seconds(), u0 = cpu_seconds();
    vm_run(c);
    double t1 = now_seconds(), u1 = cpu_seconds();
    double instructions = (double)per_iteration * iterations + 2;
    double seconds = t1 - t0;
    double cpu = u1 - u0;
    printf("%-6s %11.0f instructions  wall %6.3f s  %6.2f ns/instr  %6.1f M/s  |  cpu %6.3f s  %6.2f ns/instr"
           "  (check %u)\n",
           name, instructions, seconds, seconds * 1e9 / instructions, instructions / seconds / 1e6, cpu,
           cpu * 1e9 / instructions, c->memory.registers[1]);
    vm_free_script(&c->machine);
    KivMemoryFree(c->data.point);
    KivMemoryFree(c->data.mem);
    KivListRelease(c->call_list);
    game_state_bind(nullptr);
    free(state);
}

// The tight loop's work written in C over the same kind of memory-resident
// registers: how fast this machine is right now, for comparison.
[[gnu::noinline]] void reference(uint32_t iterations) {
    static volatile uint32_t r[8];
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
    printf("native %11u rounds        wall %6.3f s  %6.2f ns/round (the tight loop's 5 instructions)\n", iterations,
           t1 - t0, (t1 - t0) * 1e9 / iterations);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t iterations = argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 10) : 20000000u;
    command_handler_replace(kNoopCommand, noop_command);

    // Tight: add, mov, lt, jz, jmp on registers (5 per round).
    ScriptAssembler tight;
    {
        Label loop = tight.label(), done = tight.label();
        tight.mov(reg(1), imm(0));
        tight.bind(loop);
        tight.add(reg(1), imm(1));
        tight.mov(reg(2), reg(1));
        tight.lt(reg(2), reg(3));
        tight.jz(done, reg(2));
        tight.jmp(loop);
        tight.bind(done);
        tight.nop();
    }
    run("tight", tight, 5, iterations);

    // Mixed: memory and table operands, the value stack and a call into a
    // command that does nothing (10 per round).
    ScriptAssembler mixed;
    {
        Label loop = mixed.label(), done = mixed.label();
        mixed.mov(reg(1), imm(0));
        mixed.bind(loop);
        mixed.add(reg(1), imm(1));
        mixed.add(user(0), table(0, 1));
        mixed.mov(temp(0), user(0));
        mixed.xor_(temp(0, 4), table_base(0, 2));
        mixed.push(reg(1));
        mixed.call_raw(kNoopCommand, 4);
        mixed.mov(reg(2), reg(1));
        mixed.lt(reg(2), reg(3));
        mixed.jz(done, reg(2));
        mixed.jmp(loop);
        mixed.bind(done);
        mixed.nop();
    }
    run("mixed", mixed, 10, iterations / 2);
    reference(iterations);
    return 0;
}
