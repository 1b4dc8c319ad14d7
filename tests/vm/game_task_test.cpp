// The game task in the engine's frame loop when its start-up fails halfway:
// the failing step logs and ends the engine, and no frame runs the machine.
#include <stdio.h>
#include <windows.h>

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

}  // namespace
