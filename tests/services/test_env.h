// In-process test bench for the system data and the script services: the
// engine on its virtual clock (16 ms a frame), a game-state record bound as
// the running game, scratch folders, and scripts from the fixture assembler.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"
#include "script_asm.h"
#include "vm/context.h"

const KivTestApi* kiv_test();

// <scratch>\<name>, created empty.
std::string fresh_folder(const std::string& name);
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::string& path);
bool exists(const std::string& path);

// Makes the engine search this folder for Script.src and the tables.
void set_data_folder(const std::string& folder);

// True when a log line after `since` contains the text.
bool logged(uint32_t since, const char* text);

// A zero-filled game-state record bound as the running game, with a call
// list and an open-file list unless asked not to (system_data_create clears
// the whole record);
// optional script and Point.dat from an assembler.
class TestGame {
public:
    explicit TestGame(bool call_list = true);
    ~TestGame();
    TestGame(const TestGame&) = delete;
    TestGame& operator=(const TestGame&) = delete;

    GameState* record() { return g_; }
    CommandContext* c() { return &g_->context; }

    void load(const fixtures::ScriptAssembler& a);
    // Text.dat in memory (plain), for text operands.
    void set_text_table(const std::vector<uint8_t>& table);
    // File.dat in memory (plain), for file operands.
    void set_file_table(const std::vector<uint8_t>& table);
    // One frame of the game: the clock steps 16 ms, then the frame road.
    void frame();
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    uint32_t reg(int n) const { return g_->context.memory.registers[n]; }

private:
    GameState* g_;
    std::vector<uint8_t> points_;
    std::vector<uint8_t> text_;
    std::vector<uint8_t> file_;
};

constexpr uint32_t kFrameMs = 16;

// Command ids.
constexpr uint32_t cmd_id(uint32_t module, uint32_t index) { return module << 16 | index; }

constexpr uint32_t kWait = cmd_id(7, 0);
constexpr uint32_t kWaitClick = cmd_id(7, 1);
constexpr uint32_t kWaitSyncBegin = cmd_id(7, 2);
constexpr uint32_t kWaitSync = cmd_id(7, 3);
constexpr uint32_t kWaitFrame = cmd_id(7, 5);
constexpr uint32_t kWaitSyncEnd = cmd_id(7, 4);
constexpr uint32_t kWaitClear = cmd_id(7, 6);
constexpr uint32_t kWaitNoAnim = cmd_id(7, 7);
constexpr uint32_t kWaitSyncGetTime = cmd_id(7, 8);
constexpr uint32_t kWaitTimePush = cmd_id(7, 9);
constexpr uint32_t kWaitTimePop = cmd_id(7, 10);
constexpr uint32_t kDebugPrint = cmd_id(15, 0);
constexpr uint32_t kDebugPrintf = cmd_id(15, 4);
constexpr uint32_t kAppExec = cmd_id(18, 1);
constexpr uint32_t kStrstrf = cmd_id(18, 3);
constexpr uint32_t kStrcatf = cmd_id(18, 4);
constexpr uint32_t kStrgetcf = cmd_id(18, 5);
constexpr uint32_t kString = cmd_id(18, 6);
constexpr uint32_t kStrcpyf = cmd_id(18, 7);
constexpr uint32_t kFileExist = cmd_id(18, 8);
constexpr uint32_t kWsprint = cmd_id(18, 9);
constexpr uint32_t kGetAccess = cmd_id(18, 12);
constexpr uint32_t kSetAccess = cmd_id(18, 13);
constexpr uint32_t kUpdateAccess = cmd_id(18, 14);
constexpr uint32_t kSetWindowTitle = cmd_id(18, 16);
constexpr uint32_t kStrreplace = cmd_id(18, 18);
constexpr uint32_t kGetTime = cmd_id(18, 19);
constexpr uint32_t kStrlenf = cmd_id(18, 21);
constexpr uint32_t kOpenFile = cmd_id(18, 30);
constexpr uint32_t kReadFile = cmd_id(18, 31);
constexpr uint32_t kCloseFile = cmd_id(18, 32);
constexpr uint32_t kSetFilePointer = cmd_id(18, 33);
constexpr uint32_t kFileString = cmd_id(18, 34);
constexpr uint32_t kGetProfileString = cmd_id(18, 36);
constexpr uint32_t kGetProfileInt = cmd_id(18, 37);
constexpr uint32_t kWriteProfileString = cmd_id(18, 38);
constexpr uint32_t kWriteProfileInt = cmd_id(18, 39);
constexpr uint32_t kClearAccess = cmd_id(18, 40);
constexpr uint32_t kRandom = cmd_id(20, 0);
constexpr uint32_t kCreateThread = cmd_id(21, 0);
constexpr uint32_t kExitThread = cmd_id(21, 1);
constexpr uint32_t kCreateMessage = cmd_id(23, 0);
constexpr uint32_t kGetMessage = cmd_id(23, 1);
constexpr uint32_t kGetMessageParam = cmd_id(23, 2);

// Parks the script: wait_frame forever.
void park(fixtures::ScriptAssembler& a);
