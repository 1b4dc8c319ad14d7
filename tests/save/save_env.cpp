/*
 * Builds a running game inside the test process so that save commands can work on real files. A
 * Game empties its scratch folder, binds a zeroed state record, loads a script of nops and starts
 * the save controller; its destructor undoes the binding and frees the record. Commands take their
 * arguments from the value stack and answer through register 1. The bound record and g_app_info
 * are global, so Game objects must live one after another, not side by side.
 */
#include "save_env.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>

#include "save/save.h"
#include "shell/app_info.h"
#include "vm/game_task.h"
#include "vm/machine.h"

namespace savetest {
namespace {

std::string scratch_root() {
    const char* root = getenv("KESTRAV_TEST_SCRATCH");
    return std::string(root && *root ? root : "C:\\windows\\temp") + "\\save_tests";
}

// The engine reads its test settings at their first use.
struct EngineSettings {
    // Runs while globals are constructed, before main starts a test, so the variables are set
    // before a test body first calls engine().
    EngineSettings() {
        SetEnvironmentVariableA("KIV_HEADLESS", "1");
        SetEnvironmentVariableA("KIV_CLOCK", "virtual");
        SetEnvironmentVariableA("KIV_CLOCK_STEP_MS", "16");
    }
} g_engine_settings;

void remove_tree(const std::string& path) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            // The search lists the folder itself and its parent; following either would recurse
            // without end or delete outside the tree. In a do-while, continue still evaluates
            // FindNextFileA.
            if (name == "." || name == "..") continue;
            std::string full = path + "\\" + name;
            // DeleteFileA fails on a read-only file, so the attributes are cleared first.
            SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(full);
            else DeleteFileA(full.c_str());
        } while (FindNextFileA(h, &fd));
        // An open search handle keeps the directory in use, so it is closed before
        // RemoveDirectoryA.
        FindClose(h);
    }
    RemoveDirectoryA(path.c_str());
}

}  // namespace

const KivTestApi* engine() {
    static const KivTestApi* api = KivTestGetInterface(KIV_TEST_API_VERSION);
    return api;
}

LogMark::LogMark() : since_(engine()->log_last_seq()) {}
bool LogMark::has(const char* text) const { return engine()->log_find(since_, text) != 0; }
int LogMark::count(const char* text) const {
    int n = 0;
    // Each hit's sequence number becomes the next starting point, and 0 ends the search.
    for (uint32_t at = since_; (at = engine()->log_find(at, text)) != 0;) ++n;
    return n;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return out.good();
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

Game::Game(const char* folder, uint32_t code_words) {
    std::string root = scratch_root();
    CreateDirectoryA(root.c_str(), nullptr);
    folder_ = root + "\\" + folder;
    remove_tree(folder_);
    CreateDirectoryA(folder_.c_str(), nullptr);
    strcpy(g_app_info.save_folder, folder_.c_str());
    strcpy(g_app_info.product_name, "SaveTest");

    state_ = static_cast<GameState*>(calloc(1, sizeof(GameState)));
    game_state_bind(state_);
    CommandContext* ctx = c();
    ctx->call_list = KivListCreate();
    ctx->machine.code_base = kCodeBase;
    fixtures::ScriptAssembler a;
    for (uint32_t i = 0; i < code_words; ++i) a.nop();
    a.end();
    load(a);
    EXPECT_TRUE(saveload_init(ctx));
    reset_game_state(ctx);
}

// The list is emptied before it is released, and the record is unbound before it is freed, so the
// global binding never points at freed memory.
Game::~Game() {
    CommandContext* ctx = c();
    saveload_release(ctx);
    call_list_clear(ctx);
    KivListRelease(ctx->call_list);
    vm_free_script(&ctx->machine);
    ctx->data.point = nullptr;
    game_state_bind(nullptr);
    free(state_);
}

void Game::load(const fixtures::ScriptAssembler& a) {
    std::vector<uint8_t> script = a.script();
    ASSERT_TRUE(vm_set_script(&c()->machine, script.data(), (uint32_t)script.size()));
    points_ = a.points();
    // data.point is a raw pointer into points_, so the vector must stay unchanged until the next
    // load sets both again.
    c()->data.point = points_.data();
    c()->data.point_size = (uint32_t)points_.size();
}

uint32_t Game::call(uint32_t id, std::initializer_list<uint32_t> args) {
    CommandContext* ctx = c();
    // Pushes from the last argument back: {2, 1} pushes 1, then 2, and the handler pops 2 first.
    for (auto it = args.end(); it != args.begin();) value_stack_push(ctx, *--it);
    ctx->memory.result_index = 1;
    // A preset value shows up in the result when a handler writes none, so an expected 0 proves
    // that the handler stored it.
    ctx->memory.registers[1] = 0xDEADBEEF;
    CommandHandler handler = command_handler(id);
    EXPECT_NE(handler, nullptr) << std::hex << id;
    if (handler) {
        EXPECT_EQ(handler(ctx), 1);
    }
    return ctx->memory.registers[1];
}

std::string Game::slot(int n) const {
    char name[32];
    // %03d is a minimum width: 7 gives save007.dat, 1000 gives save1000.dat.
    snprintf(name, sizeof name, "\\save%03d.dat", n);
    return folder_ + name;
}

void Game::save_slot(int n, uint32_t resume_pc) {
    save_point_at(c(), resume_pc);
    call(kSave, {(uint32_t)n, 1});
}

void Game::frames(int n) {
    for (int i = 0; i < n; ++i) {
        engine()->clock_advance(16);
        game_frame(c());
    }
}

// Whole arrays are filled, beyond the depths set here, so a copy that stops at the depth can be
// noticed. Level 2, word 5 of the memory stack holds 0x20005, and the value and local stacks count
// from different bases.
void fill_state(CommandContext* c) {
    ScriptMemory& m = c->memory;
    for (uint32_t i = 0; i < kUserMemoryWords; ++i) m.user_memory[i] = i * 3 + 1;
    m.memory_stack_depth = 5;
    for (uint32_t l = 0; l < kMemoryStackLevels; ++l)
        for (uint32_t w = 0; w < kMemoryStackWords; ++w) m.memory_stack[l][w] = l << 16 | w;
    m.string_next = 5;
    for (uint32_t r = 0; r < kStringRegisterCount; ++r) snprintf(m.string_registers[r], 255, "文字列%u", r);
    c->layer_priority_base = -3;
    c->key_cancel[0] = 0x40;
    m.stack_depth = 10;
    for (uint32_t i = 0; i < kValueStackSlots; ++i) m.value_stack[i] = 0x1000 + i;
    m.ebp = 3;
    m.esp = 7;
    for (uint32_t i = 0; i < kLocalStackWords; ++i) m.local_stack[i] = 0x2000 + i;
    c->thread = ThreadState{1, 1, 0, 0x40};
    SaveController& s = c->save_controller;
    strcpy(s.save_text, "セーブの本文");
    s.title_text = 0x44;
    // Tag 2 from the far end to the head: 24, 20, 16; tags 1 and 3 are not kept.
    data_entry_push(c, kTagDataEntry, 24, kEntryPlain);
    data_entry_push(c, kTagDataEntry, 20, kEntryInterrupt);
    data_entry_push(c, kTagThreadReturn, 28, kEntryPlain);
    data_entry_push(c, kTagDataEntry, 16, kEntryClick);
    uint32_t sprite[11] = {0x30002, 1};
    sprite_command_push(sprite);
}

}  // namespace savetest
