// The game task in the engine's frame loop: a start-up that fails halfway
// (the failing step logs and ends the engine, and no frame runs the
// machine), and the end of a game whose machine runs in the work process.
#include <stdio.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "shell/app_info.h"
#include "shell/system_data.h"
#include "vm/game_task.h"
#include "vm_harness.h"

using namespace fixtures;

namespace {

int KIVAPI start_game(void) { return start_func(); }

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// The engine is started here once and shut down again.
TEST(GameTaskStart, AFailedStartLogsEndsTheEngineAndRunsNothing) {
    const KivTestApi* api = vmtest::test_api();
    const char* scratch = getenv("KESTRAV_TEST_SCRATCH");
    if (api == nullptr || api->run_frames == nullptr || scratch == nullptr)
        GTEST_SKIP() << "needs the engine's frame loop and a scratch folder";
    std::string data = std::string(scratch) + "\\task_data";
    std::string save = std::string(scratch) + "\\task_save";
    CreateDirectoryA(data.c_str(), nullptr);
    CreateDirectoryA(save.c_str(), nullptr);
    SetEnvironmentVariableA("KIV_DATA_PATH", data.c_str());
    SetEnvironmentVariableA("KIV_HEADLESS", "1");
    SetEnvironmentVariableA("KIV_CLOCK", "virtual");
    api->reload_settings();
    strcpy(g_app_info.save_folder, save.c_str());
    strcpy(g_app_info.product_name, "Kestrav");

    // Script.src, Text.dat, File.dat and Point.dat, but no Mem.dat.
    ScriptAssembler a;
    a.mov(sys(0), imm(1));  // SystemMemory[0]: kept in system.dat
    ASSERT_TRUE(write_file(data + "\\Script.src", a.script()));
    ASSERT_TRUE(write_file(data + "\\Point.dat", a.points()));
    ASSERT_TRUE(write_file(data + "\\Text.dat", text_table({{0, "x"}})));
    ASSERT_TRUE(write_file(data + "\\File.dat", file_table({"BG01"})));
    DeleteFileA((data + "\\Mem.dat").c_str());

    vmtest::LogMark log;
    EngineParameters p;
    KivDefaultCreate(&p);
    p.instance = GetModuleHandleA(nullptr);
    p.title = g_app_info.product_name;
    p.class_name = g_app_info.product_name;
    p.start_func = start_game;
    ASSERT_NE(KivInit(&p), 0);
    uint32_t frames = api->run_frames(5);
    EXPECT_LT(frames, 5u) << "the failing step ended the engine";
    EXPECT_TRUE(log.has("tablelist load error"));
    EXPECT_EQ(game_state(), nullptr) << "the task is gone, and unbound";
    // system.dat was made at the first frame and written at the end; the
    // script never ran, so its SystemMemory word is not in it.
    GameState* check = static_cast<GameState*>(calloc(1, sizeof(GameState)));
    game_state_bind(check);
    ASSERT_TRUE(system_data_load(check));
    EXPECT_EQ(check->context.memory.system_memory[0], 0u);
    system_data_free(check);
    game_state_bind(nullptr);
    free(check);
    KivUninit();
    g_app_info.save_folder[0] = '\0';
}

// ---------------------------------------------------------------------------
// The end of the game while the work process runs the machine

constexpr uint32_t kWorkProcessBegin = 0x0012001Cu;
constexpr uint32_t kSetLastProcess = 0x00120023u;

std::atomic<int> g_worker_calls{0}, g_window_runs{0}, g_window_runs_after_end{0};
std::atomic<int> g_last_runs{0}, g_last_on_worker{0};
DWORD g_main_thread = 0;

void KIVAPI on_the_window_thread(void*) {
    ++g_window_runs;
    if (game_state() == nullptr) ++g_window_runs_after_end;
}

// What the name box does from a worker: a request the window thread runs.
int window_request(CommandContext*) {
    ++g_worker_calls;
    KivAttachProcess(on_the_window_thread, nullptr);
    return 1;
}

int note_last_process(CommandContext* c) {
    ++g_last_runs;
    if (vm_worker_active(c) || GetCurrentThreadId() != g_main_thread) ++g_last_on_worker;
    return 1;
}

// Starts the engine on a game folder holding this script; false (with a
// skip reason) when the engine's frame loop is not there to drive.
class EndOfGame : public ::testing::Test {
protected:
    void SetUp() override {
        api_ = vmtest::test_api();
        scratch_ = getenv("KESTRAV_TEST_SCRATCH");
        if (api_ == nullptr || api_->run_frames == nullptr || api_->work_pending == nullptr || scratch_ == nullptr)
            GTEST_SKIP() << "needs the engine's frame loop and a scratch folder";
        const std::string data = std::string(scratch_) + "\\task_data";
        save_ = std::string(scratch_) + "\\task_save";
        CreateDirectoryA(data.c_str(), nullptr);
        CreateDirectoryA(save_.c_str(), nullptr);
        SetEnvironmentVariableA("KIV_DATA_PATH", data.c_str());
        SetEnvironmentVariableA("KIV_HEADLESS", "1");
        SetEnvironmentVariableA("KIV_CLOCK", "virtual");
        api_->reload_settings();
        // The engine keeps the data path it read first, maybe another test's.
        data_ = KivGetFilePath();
        strcpy(g_app_info.save_folder, save_.c_str());
        strcpy(g_app_info.product_name, "Kestrav");
        DeleteFileA((save_ + "\\system.dat").c_str());
        g_worker_calls = g_window_runs = g_window_runs_after_end = 0;
        g_last_runs = g_last_on_worker = 0;
        g_main_thread = GetCurrentThreadId();
    }
    void TearDown() override {
        if (started_) KivUninit();
        g_app_info.save_folder[0] = '\0';
    }
    void start(const ScriptAssembler& a) {
        ASSERT_TRUE(write_file(data_ + "\\Script.src", a.script()));
        ASSERT_TRUE(write_file(data_ + "\\Point.dat", a.points()));
        ASSERT_TRUE(write_file(data_ + "\\Text.dat", text_table({{0, "x"}})));
        ASSERT_TRUE(write_file(data_ + "\\File.dat", file_table({"BG01"})));
        ASSERT_TRUE(write_file(data_ + "\\Mem.dat", mem_table({0})));
        EngineParameters p;
        KivDefaultCreate(&p);
        p.instance = GetModuleHandleA(nullptr);
        p.title = g_app_info.product_name;
        p.class_name = g_app_info.product_name;
        p.start_func = start_game;
        ASSERT_NE(KivInit(&p), 0);
        started_ = true;
    }
    // Ends the game (its destroy runs) and says whether the work process
    // then goes idle by itself within a second.
    bool end_game() {
        KivEnd();
        api_->run_frames(2);
        for (int i = 0; i < 1000; ++i) {
            if (api_->work_pending() == 0) return true;
            Sleep(1);
        }
        return false;
    }

    const KivTestApi* api_ = nullptr;
    const char* scratch_ = nullptr;
    std::string data_, save_;
    bool started_ = false;
};

TEST_F(EndOfGame, DestroyStopsTheWorkerWhileItWaitsForTheWindowThread) {
    vmtest::ScopedCommand request(vmtest::kTestCommandA, window_request);
    ScriptAssembler a;
    Label loop = a.label();
    a.call(kWorkProcessBegin, 0);
    a.bind(loop);
    a.call_raw(vmtest::kTestCommandA, 0);
    a.jmp(loop);
    start(a);
    EXPECT_EQ(api_->run_frames(10), 10u);
    // The worker starts in its own time, and ten quick frames may all be
    // over before its first request: frames go on (a second at most) until
    // one is served.
    for (int i = 0; i < 1000 && g_window_runs.load() == 0; ++i) {
        Sleep(1);
        api_->run_frames(1);
    }
    EXPECT_GT(g_window_runs.load(), 0) << "the worker's requests are served while frames run";
    EXPECT_TRUE(end_game()) << "the worker still runs after the game's end";
    EXPECT_EQ(game_state(), nullptr);
    int calls = g_worker_calls;
    Sleep(50);
    EXPECT_EQ(g_worker_calls.load(), calls) << "no instruction after the end";
    KivUninit();
    started_ = false;
    EXPECT_EQ(g_window_runs_after_end.load(), 0) << "a request of the worker outlived the game";
}

TEST_F(EndOfGame, TheLastProcessCannotHandOverAgain) {
    vmtest::ScopedCommand note(vmtest::kTestCommandA, note_last_process);
    ScriptAssembler a;
    Label last = a.label(), loop = a.label();
    a.call(kSetLastProcess, 0, {imm((int32_t)last.number)});
    a.bind(loop);
    a.call(0x00070005u, 0);  // wait_frame
    a.jmp(loop);
    a.bind(last);
    a.call(kWorkProcessBegin, 0);  // refused: the game is ending
    a.call_raw(vmtest::kTestCommandA, 0);
    a.ret();
    start(a);
    EXPECT_EQ(api_->run_frames(5), 5u);
    EXPECT_TRUE(end_game());
    EXPECT_EQ(g_last_runs.load(), 1) << "the last process went on after work_process_begin";
    EXPECT_EQ(g_last_on_worker.load(), 0) << "it went on in a work process";
}

}  // namespace
