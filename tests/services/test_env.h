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
// list unless asked not to (system_data_create clears the whole record);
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
};

constexpr uint32_t kFrameMs = 16;

// Command ids.
constexpr uint32_t cmd_id(uint32_t module, uint32_t index) { return module << 16 | index; }
