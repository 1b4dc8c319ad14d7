/*
 * Sets up the engine for in-process tests. A global object sets the engine's environment variables
 * before main runs, and each TestGame then binds one zero-filled record as the running game.
 * Scripts and tables reach that record through load and the two table setters, and frame moves the
 * virtual clock before it runs the game. The record holds raw pointers into vectors owned by the
 * TestGame, so the two must be torn down in a set order.
 */
#include "test_env.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>

#include "shell/system_data.h"
#include "vm/game_task.h"
#include "vm/machine.h"

namespace {

std::string scratch_root() {
    const char* root = getenv("KESTRAV_TEST_SCRATCH");
    // An empty variable counts as unset.
    return root && *root ? root : "C:\\windows\\temp\\services_tests";
}

const char kDataFolder[] = "sysdata_data";

// The engine reads its test settings at their first use: set them before
// anything else runs.
struct EngineSettings {
    EngineSettings() {
        SetEnvironmentVariableA("KIV_HEADLESS", "1");
        SetEnvironmentVariableA("KIV_CLOCK", "virtual");
        SetEnvironmentVariableA("KIV_CLOCK_STEP_MS", "16");
        SetEnvironmentVariableA("KIV_SEED", "7");
        // The engine keeps the data path it reads first.
        SetEnvironmentVariableA("KIV_DATA_PATH", (scratch_root() + "\\" + kDataFolder).c_str());
    }
} g_engine_settings;

// Empties the folder depth first, because RemoveDirectoryA only removes empty directories. A
// missing path skips the loop, and failed deletions are not reported.
void remove_tree(const std::string& path) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..") continue;
            std::string full = path + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(full);
            } else {
                // DeleteFileA refuses read-only files, so the attribute is cleared first.
                SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(full.c_str());
            }
        } while (FindNextFileA(h, &fd));
        // An open search handle would keep the directory from going away below.
        FindClose(h);
    }
    RemoveDirectoryA(path.c_str());
}

}  // namespace

const KivTestApi* kiv_test() {
    // Asked for once, on the first call; a null result is kept as well.
    static const KivTestApi* api = KivTestGetInterface(KIV_TEST_API_VERSION);
    return api;
}

std::string fresh_folder(const std::string& name) {
    std::string root = scratch_root();
    // Creates one level only, so the parent of the root must already exist. A root that is already
    // there makes the call fail harmlessly.
    CreateDirectoryA(root.c_str(), nullptr);
    std::string path = root + "\\" + name;
    remove_tree(path);
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    return out.good();
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector, just like an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Folders count too.
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void set_data_folder(const std::string& folder) {
    SetEnvironmentVariableA("KIV_DATA_PATH", folder.c_str());
    // The engine keeps the path it read earlier, so the new value needs a reload to take effect.
    if (kiv_test()) kiv_test()->reload_settings();
}

bool logged(uint32_t since, const char* text) {
    // Without the log ring no check may pass, not even one for an absent line.
    if (!kiv_test() || !kiv_test()->log_find) {
        ADD_FAILURE() << "the engine offers no log ring to look for \"" << text << "\" in";
        return false;
    }
    return kiv_test()->log_find(since, text) != 0;
}

TestGame::TestGame(bool call_list) {
    g_ = static_cast<GameState*>(calloc(1, sizeof(GameState)));
    game_state_bind(g_);
    if (call_list) {
        g_->context.call_list = KivListCreate();
        open_file_list_create(&g_->context.memory);
    }
    g_->context.machine.code_base = kCodeBase;
}

TestGame::~TestGame() {
    CommandContext* c = &g_->context;
    call_list_clear(c);
    KivListRelease(c->call_list);
    open_file_list_free(&c->memory);
    vm_free_script(&c->machine);
    // These point into this object's vectors, which free themselves, so they are detached before
    // system_data_free gets the record.
    c->data.point = nullptr;
    c->data.text = nullptr;
    c->data.file = nullptr;
    system_data_free(g_);
    access_list_free(g_);
    // Unbound before the free, so the engine is never left with a dangling record.
    game_state_bind(nullptr);
    free(g_);
}

void TestGame::load(const fixtures::ScriptAssembler& a) {
    std::vector<uint8_t> script = a.script();
    // On failure this returns from load alone: the points stay unset and the calling test carries
    // on.
    ASSERT_TRUE(vm_set_script(&g_->context.machine, script.data(), (uint32_t)script.size()));
    points_ = a.points();
    g_->context.data.point = points_.data();
    g_->context.data.point_size = (uint32_t)points_.size();
}

void TestGame::set_text_table(const std::vector<uint8_t>& table) {
    // The assignment may move the buffer, so pointer and size are taken again after it.
    text_ = table;
    g_->context.data.text = text_.data();
    g_->context.data.text_size = (uint32_t)text_.size();
}

void TestGame::set_file_table(const std::vector<uint8_t>& table) {
    file_ = table;
    g_->context.data.file = file_.data();
    g_->context.data.file_size = (uint32_t)file_.size();
}

void TestGame::frame() {
    // The clock moves first, so the third frame after a start at 0 runs at 48 ms.
    kiv_test()->clock_advance(kFrameMs);
    game_frame(&g_->context);
}

// Code placed after this loop is reached only through its own label, as message handlers are.
void park(fixtures::ScriptAssembler& a) {
    fixtures::Label l = a.label();
    a.bind(l);
    a.call(kWaitFrame, 0);
    a.jmp(l);
}
