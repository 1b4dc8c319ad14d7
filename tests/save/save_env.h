// In-process bench for the save controller: the engine on its virtual clock,
// a game-state record bound as the running game with its save buffers and a
// script, a scratch save folder, and command calls as the run loop makes them.
#pragma once
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"
#include "script_asm.h"
#include "vm/context.h"

namespace savetest {

const KivTestApi* engine();

constexpr uint32_t cmd(uint32_t module, uint32_t index) { return module << 16 | index; }
constexpr uint32_t kSave = cmd(10, 0);
constexpr uint32_t kLoad = cmd(10, 1);
constexpr uint32_t kIsSave = cmd(10, 9);
constexpr uint32_t kSavePoint = cmd(10, 11);
constexpr uint32_t kGetNewSavefile = cmd(10, 17);
constexpr uint32_t kSetLoadAfterProcess = cmd(10, 24);
constexpr uint32_t kDeleteFile = cmd(10, 28);
constexpr uint32_t kMoveFile = cmd(10, 29);
constexpr uint32_t kCopyFile = cmd(10, 30);
constexpr uint32_t kSaveLock = cmd(10, 32);
constexpr uint32_t kIsSaveLock = cmd(10, 33);
constexpr uint32_t kIsPrevData = cmd(10, 34);
constexpr uint32_t kSavePointClear = cmd(10, 35);
constexpr uint32_t kSavePointLock = cmd(10, 36);
constexpr uint32_t kWaitFrame = cmd(7, 5);

// Log lines since the mark.
class LogMark {
public:
    LogMark();
    bool has(const char* text) const;
    int count(const char* text) const;

private:
    uint32_t since_;
};

std::vector<uint8_t> read_file(const std::string& path);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool exists(const std::string& path);

class Game {
public:
    // A fresh save folder named after the test, a script of `code_words`
    // nops, and the save controller initialised.
    explicit Game(const char* folder, uint32_t code_words = 1000);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    CommandContext* c() { return &state_->context; }
    GameState* state() { return state_; }
    SaveController& save() { return state_->context.save_controller; }
    void load(const fixtures::ScriptAssembler& a);

    // The command as the run loop calls it: arguments pushed so that the
    // first pops first; returns the result register.
    uint32_t call(uint32_t id, std::initializer_list<uint32_t> args = {});
    std::string slot(int n) const;  // path of save%03d.dat
    const std::string& folder() const { return folder_; }
    // Takes a snapshot with resume pc and writes it to slot n.
    void save_slot(int n, uint32_t resume_pc = 12);
    // Runs the machine for frames on the virtual clock.
    void frames(int n);

private:
    GameState* state_;
    std::string folder_;
    std::vector<uint8_t> points_;
};

// Fills the machine state, the thread block and the call list with values
// that tell each field apart.
void fill_state(CommandContext* c);

}  // namespace savetest
