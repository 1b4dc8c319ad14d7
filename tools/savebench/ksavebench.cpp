// ksavebench: the time of a save point's snapshot, of writing a slot and of
// loading it back, on a full game state, with the engine's headless screen
// behind the thumbnail.
//   ksavebench [rounds]
// Best and median of the rounds, in milliseconds; the best is the figure to
// compare (a busy machine only ever makes a round slower).
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include <windows.h>

#include "kiv.h"
#include "kiv_test.h"
#include "save/save.h"
#include "script_asm.h"
#include "shell/app_info.h"
#include "vm/context.h"
#include "vm/machine.h"

namespace {

int KIVAPI start_func(void) { return 1; }

double now_ms() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return 1e3 * (double)t.QuadPart / (double)f.QuadPart;
}

template <typename F>
void measure(const char* name, uint32_t rounds, F&& step) {
    std::vector<double> ms;
    for (uint32_t r = 0; r < rounds; ++r) {
        double t0 = now_ms();
        step();
        ms.push_back(now_ms() - t0);
    }
    std::sort(ms.begin(), ms.end());
    printf("%-28s best %7.3f ms  median %7.3f ms\n", name, ms.front(), ms[ms.size() / 2]);
}

void call(CommandContext* c, uint32_t id, std::initializer_list<uint32_t> args) {
    for (auto it = args.end(); it != args.begin();) value_stack_push(c, *--it);
    command_handler(id)(c);
}

// Every saved field in use: memories, stacks, string registers, a deep call list.
void fill(CommandContext* c) {
    ScriptMemory& m = c->memory;
    for (uint32_t i = 0; i < kUserMemoryWords; ++i) m.user_memory[i] = i * 2654435761u;
    m.memory_stack_depth = kMemoryStackLevels;
    for (uint32_t l = 0; l < kMemoryStackLevels; ++l)
        for (uint32_t w = 0; w < kMemoryStackWords; ++w) m.memory_stack[l][w] = l * 977 + w * 31;
    for (uint32_t r = 0; r < kStringRegisterCount; ++r) memset(m.string_registers[r], 'a' + r, 254);
    m.stack_depth = kValueStackSlots;
    for (uint32_t i = 0; i < kValueStackSlots; ++i) m.value_stack[i] = i;
    m.esp = kLocalStackWords;
    for (uint32_t i = 0; i < kLocalStackWords; ++i) m.local_stack[i] = i * 7;
    for (uint32_t i = 0; i < 32; ++i) data_entry_push(c, kTagDataEntry, kCodeBase + 4 * i, kEntryPlain);
    memset(c->save_controller.save_text, 'x', 511);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t rounds = argc > 1 ? (uint32_t)atoi(argv[1]) : 200;
    if (rounds == 0) rounds = 1;
    SetEnvironmentVariableA("KIV_HEADLESS", "1");
    SetEnvironmentVariableA("KIV_CLOCK", "virtual");
    static EngineParameters p;
    KivDefaultCreate(&p);
    p.start_func = start_func;
    if (!KivInit(&p)) {
        printf("KivInit failed\n");
        return 1;
    }
    const KivTestApi* test = KivTestGetInterface(KIV_TEST_API_VERSION);
    if (test) test->run_frames(2);  // a composed screen for the thumbnail

    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    strcat(folder, "ksavebench");
    CreateDirectoryA(folder, nullptr);
    strcpy(g_app_info.save_folder, folder);
    strcpy(g_app_info.product_name, "ksavebench");

    GameState* state = static_cast<GameState*>(calloc(1, sizeof(GameState)));
    CommandContext* c = &state->context;
    game_state_bind(state);
    c->call_list = KivListCreate();
    fixtures::ScriptAssembler a;
    for (int i = 0; i < 100000; ++i) a.nop();
    a.end();
    std::vector<uint8_t> script = a.script();
    if (!vm_set_script(&c->machine, script.data(), (uint32_t)script.size()) || !saveload_init(c)) {
        printf("set-up failed\n");
        return 1;
    }
    reset_game_state(c);
    fill(c);

    constexpr uint32_t kSave = 0xA0000, kLoad = 0xA0001;
    measure("snapshot (with thumbnail)", rounds, [&] { save_point_at(c, kCodeBase); });
    printf("  snapshot bytes: %u\n", c->save_controller.cursor);
    c->save_controller.capture = 0;
    measure("snapshot (kept thumbnail)", rounds, [&] { save_point_at(c, kCodeBase); });
    c->save_controller.capture = 1;
    save_point_at(c, kCodeBase);
    measure("save to a slot", rounds, [&] { call(c, kSave, {0, 1}); });
    measure("load from the slot", rounds, [&] { call(c, kLoad, {0}); });
    printf("  resume pc after the loads: %u (of %u)\n", c->machine.pc, kCodeBase);

    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\save000.dat", folder);
    DeleteFileA(path);
    RemoveDirectoryA(folder);
    saveload_release(c);
    call_list_clear(c);
    KivListRelease(c->call_list);
    vm_free_script(&c->machine);
    game_state_bind(nullptr);
    free(state);
    KivUninit();
    return 0;
}
