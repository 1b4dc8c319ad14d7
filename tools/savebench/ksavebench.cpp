// ksavebench: the time of a save point's snapshot, of writing a slot and of
// loading it back, on a full game state: the 64 saved layers holding
// pictures, the text window showing a line, every memory and stack in use
// and a deep call list, with the engine's headless screen behind the
// thumbnail.
//   ksavebench [rounds] [layers]       (layers 0 to 64, default 64)
// Best and median of the rounds, in milliseconds; the best is the figure to
// compare (a busy machine only ever makes a round slower).
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <windows.h>

#include "kiv.h"
#include "kiv_test.h"
#include "save/save.h"
#include "script_asm.h"
#include "tables.h"
#include "vm/game_task.h"
#include "vzt_writer.h"
#include "shell/app_info.h"
#include "vm/context.h"
#include "vm/machine.h"

namespace {

// Builds a small game in a temporary folder, runs it for a few frames, then times snapshot, save
// and load on the resulting state. write_game produces the pictures, tables and script that the
// engine reads through KIV_DATA_PATH, and fill then loads the script memories to their limits. The
// benchmark drives game_frame and the commands itself, so this start callback only reports
// success. The timed steps build on each other: a snapshot has to exist before the save, and a
// saved slot before the load.
int KIVAPI bench_start(void) { return 1; }

// Counts from an arbitrary starting point, so only the difference of two calls has a meaning.
double now_ms() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return 1e3 * (double)t.QuadPart / (double)f.QuadPart;
}

// Needs at least one round, because front() is undefined on an empty vector; main raises 0 to 1.
// The clock is read before push_back runs, so growth of the vector is not timed. For an even count
// the median is the upper of the two middle values: 200 rounds give ms[100], the 101st smallest.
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

// Pushes the arguments last to first, which leaves the first one on top of the stack for the
// handler: {0, 1} pushes 1, then 0.
void call(CommandContext* c, uint32_t id, std::initializer_list<uint32_t> args) {
    for (auto it = args.end(); it != args.begin();) value_stack_push(c, *--it);
    command_handler(id)(c);
}

// Every saved field in use: memories, stacks, string registers, a deep call list.
void fill(CommandContext* c) {
    ScriptMemory& m = c->memory;
    // The product wraps modulo 2^32, and the odd multiplier gives each index a different word.
    for (uint32_t i = 0; i < kUserMemoryWords; ++i) m.user_memory[i] = i * 2654435761u;
    m.memory_stack_depth = kMemoryStackLevels;
    for (uint32_t l = 0; l < kMemoryStackLevels; ++l)
        for (uint32_t w = 0; w < kMemoryStackWords; ++w) m.memory_stack[l][w] = l * 977 + w * 31;
    for (uint32_t r = 0; r < kStringRegisterCount; ++r) memset(m.string_registers[r], 'a' + r, 254);
    m.stack_depth = kValueStackSlots;
    for (uint32_t i = 0; i < kValueStackSlots; ++i) m.value_stack[i] = i;
    m.esp = kLocalStackWords;
    for (uint32_t i = 0; i < kLocalStackWords; ++i) m.local_stack[i] = i * 7;
    // 32 entries with code addresses four apart, from kCodeBase to kCodeBase + 124.
    for (uint32_t i = 0; i < 32; ++i) data_entry_push(c, kTagDataEntry, kCodeBase + 4 * i, kEntryPlain);
    memset(c->save_controller.save_text, 'x', 511);
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed after a short write too, and a failed flush
    // still counts.
    return fclose(f) == 0 && ok;
}

constexpr uint32_t kSavedLayers = 64;
// How many layers the script fills. It must not exceed kSavedLayers, since pictures and names
// exist only for that many.
uint32_t g_layers = kSavedLayers;
constexpr uint32_t kTextInit = 0x20000, kText = 0x20002, kSpSet = 0x30002, kRun = 0x160000, kSave = 0xA0000,
                   kLoad = 0xA0001;

// The game data: a picture for each saved layer, a name and a line.
bool write_game(const std::string& folder, std::vector<uint8_t>* script) {
    std::vector<std::string> names = {"AAA_NONE"};
    char name[16];
    for (uint32_t i = 0; i < kSavedLayers; ++i) {
        snprintf(name, sizeof name, "LAYER%02u", i);
        names.push_back(name);
        kestrav::fixtures::VztPicture pic;
        pic.width = 160;
        pic.height = 90;
        // Eight pictures to a row: layer 10 lands at x = 320, y = 90. The 64 tiles cover 1280 x
        // 720 without overlap.
        pic.x = int32_t(i % 8) * 160;
        pic.y = int32_t(i / 8) * 90;
        // The largest product, 63 * 0x030507 = 12467385, stays below 2^24, so the alpha byte
        // remains 0xFF.
        pic.pixels.assign(size_t(pic.width) * pic.height, 0xFF000000u | i * 0x030507u);
        if (!write_bytes(folder + "\\" + name + ".vzt", kestrav::fixtures::vzt_encode(pic, true))) return false;
    }
    std::vector<uint32_t> ops;
    std::vector<fixtures::TextEntry> texts = {{1, "\x83\x41\x83\x49\x83\x43"}, {2, std::string(60, '\x82') + "\xA0"}};
    for (size_t i = 0; i + 1 < texts[1].text.size(); i += 2) texts[1].text[i + 1] = '\xA0';
    // Only ops is wanted from this call, as the script below needs it; the table itself is built
    // again when Text.dat is written. It has to follow the last change to texts.
    fixtures::text_table(texts, false, &ops);
    const std::vector<uint8_t> files = fixtures::file_table(names);

    using namespace fixtures;
    ScriptAssembler a;
    a.call(kTextInit, 0, {imm(24), imm(100), imm(500), imm(1000), imm(150), imm(100), imm(460), imm(0)});
    for (uint32_t i = 0; i < g_layers; ++i) {
        snprintf(name, sizeof name, "LAYER%02u", i);
        a.call(kSpSet, 0, {imm(file_index(files, name)), imm(int32_t(i)), imm(int32_t(i)), imm(0)});
    }
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    a.call(kText, 0, {imm(0x0FFFFFFF), imm(int32_t(ops[0])), imm(int32_t(ops[1])), imm(0)});
    // The script loops here for good, so it never runs past its last instruction however many
    // frames are driven.
    Label park = a.label();
    a.bind(park);
    a.call(0x70005, 0);
    a.jmp(park);
    *script = a.script();
    return write_bytes(folder + "\\Script.src", *script) && write_bytes(folder + "\\Point.dat", a.points()) &&
           write_bytes(folder + "\\Text.dat", fixtures::text_table(texts)) &&
           write_bytes(folder + "\\File.dat", files) && write_bytes(folder + "\\Mem.dat", fixtures::mem_table({0}));
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t rounds = argc > 1 ? (uint32_t)atoi(argv[1]) : 200;
    if (rounds == 0) rounds = 1;
    // Clamps the layer count: 100 becomes 64, and so does -1, which converts to 4294967295.
    if (argc > 2) g_layers = std::min<uint32_t>((uint32_t)atoi(argv[2]), kSavedLayers);
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    strcat(folder, "ksavebench");
    CreateDirectoryA(folder, nullptr);
    std::vector<uint8_t> script;
    if (!write_game(folder, &script)) {
        printf("cannot write the game data in %s\n", folder);
        return 1;
    }
    // The environment is set, and the data files written, before the first engine call.
    SetEnvironmentVariableA("KIV_HEADLESS", "1");
    SetEnvironmentVariableA("KIV_CLOCK", "virtual");
    SetEnvironmentVariableA("KIV_FONT", "fixed");
    SetEnvironmentVariableA("KIV_DATA_PATH", folder);
    static EngineParameters p;
    KivDefaultCreate(&p);
    p.start_func = bench_start;
    if (!KivInit(&p)) {
        printf("KivInit failed\n");
        return 1;
    }
    const KivTestApi* test = KivTestGetInterface(KIV_TEST_API_VERSION);
    // Saves share the temporary folder with the game data, so one sweep at the end covers both.
    strcpy(g_app_info.save_folder, folder);
    strcpy(g_app_info.product_name, "ksavebench");

    // Zeroed C allocation, so it is released with free. It is bound before game_init and unbound
    // before it is freed.
    GameState* state = static_cast<GameState*>(calloc(1, sizeof(GameState)));
    CommandContext* c = &state->context;
    game_state_bind(state);
    if (game_init(c) != 0) {
        printf("game init failed\n");
        return 1;
    }
    // The frames that load the layers and show the line, then the rest.
    for (int i = 0; i < 4; ++i) {
        game_frame(c);
        if (test) test->run_frames(1);
    }
    // Comes after the frames because it overwrites the stacks and memories the running script
    // works with.
    fill(c);
    uint32_t layers = 0;
    for (uint32_t i = 0; i < kSavedLayers; ++i) layers += c->layers.layer[i].image != nullptr;
    printf("layers with pictures: %u, text window %s\n", layers,
           c->text_window.initialised ? "initialised" : "missing");

    measure("snapshot (with thumbnail)", rounds, [&] { save_point_at(c, kCodeBase); });
    printf("  snapshot bytes: %u%s\n", c->save_controller.cursor, c->save_controller.overflowed ? " (overflowed)" : "");
    // With capture off the earlier thumbnail is kept, so the gap between the two snapshot figures
    // is the cost of making one.
    c->save_controller.capture = 0;
    measure("snapshot (kept thumbnail)", rounds, [&] { save_point_at(c, kCodeBase); });
    c->save_controller.capture = 1;
    // One untimed snapshot with capture back on, so that the slot is written from a fresh one.
    save_point_at(c, kCodeBase);
    measure("save to a slot", rounds, [&] { call(c, kSave, {0, 1}); });
    measure("load from the slot", rounds, [&] { call(c, kLoad, {0}); });
    // Counted again to compare with the figure printed before the loads.
    layers = 0;
    for (uint32_t i = 0; i < kSavedLayers; ++i) layers += c->layers.layer[i].image != nullptr;
    printf("  after the loads: resume pc %u, layers with pictures %u\n", c->machine.pc, layers);

    // Teardown runs in the exact reverse of the setup, with the engine last.
    game_uninit(c);
    game_state_bind(nullptr);
    free(state);
    KivUninit();
    char pattern[MAX_PATH];
    snprintf(pattern, sizeof pattern, "%s\\*", folder);
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern, &found);
    if (h != INVALID_HANDLE_VALUE) {
        // RemoveDirectoryA works only on an empty folder, so the files go first. The "." and ".."
        // entries are directories, which DeleteFileA refuses.
        do {
            char path[MAX_PATH];
            snprintf(path, sizeof path, "%s\\%s", folder, found.cFileName);
            DeleteFileA(path);
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(folder);
    return 0;
}
