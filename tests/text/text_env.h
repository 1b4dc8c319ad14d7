// In-process bench of the text window: the engine headless on its virtual
// clock (16 ms a frame) with host-independent glyph boxes, a game-state
// record bound as the running game and stepped by an engine task of its own,
// so that one run_frames(1) is one game frame followed by its composed
// picture, fed input included.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"
#include "script_asm.h"
#include "tables.h"
#include "vm/context.h"

const KivTestApi* kiv_test();

constexpr uint32_t kFrameMs = 16;
constexpr uint32_t cmd_id(uint32_t module, uint32_t index) { return module << 16 | index; }

// Module 2.
constexpr uint32_t kTextInit = cmd_id(2, 0);
constexpr uint32_t kTextSetIcon = cmd_id(2, 1);
constexpr uint32_t kText = cmd_id(2, 2);
constexpr uint32_t kTextHide = cmd_id(2, 3);
constexpr uint32_t kTextShow = cmd_id(2, 4);
constexpr uint32_t kTextClear = cmd_id(2, 8);
constexpr uint32_t kTextW = cmd_id(2, 15);
constexpr uint32_t kTextA = cmd_id(2, 16);
constexpr uint32_t kTextN = cmd_id(2, 18);
constexpr uint32_t kTextCat = cmd_id(2, 19);
constexpr uint32_t kSetHistory = cmd_id(2, 20);
constexpr uint32_t kTextSpriteShow = cmd_id(2, 25);
constexpr uint32_t kTextSpriteRelease = cmd_id(2, 26);
constexpr uint32_t kTextSetColor = cmd_id(2, 28);
constexpr uint32_t kTextSetBase = cmd_id(2, 22);
constexpr uint32_t kSetTextMode = cmd_id(2, 30);
constexpr uint32_t kTextInitVisualNovelMode = cmd_id(2, 31);
constexpr uint32_t kWaitFrame = cmd_id(7, 5);
constexpr uint32_t kNone = 0x0FFFFFFF;

// Window geometry of every test: 24-pixel glyphs in a 480 x 100 box at
// (100, 500), names at (100, 460), no ruby.
constexpr int32_t kFont = 24, kBoxX = 100, kBoxY = 500, kBoxW = 480, kBoxH = 100;
constexpr int32_t kNameX = 100, kNameY = 460;

class TextGame {
public:
    TextGame();
    ~TextGame();
    TextGame(const TextGame&) = delete;
    TextGame& operator=(const TextGame&) = delete;

    GameState* record() { return g_; }
    CommandContext* c() { return &g_->context; }

    // Text.dat from (number, Shift-JIS text) records; operand() gives a
    // record's text operand.
    void texts(const std::vector<fixtures::TextEntry>& entries);
    uint32_t operand(uint32_t number) const;
    // File.dat of these names; fixtures::file_index gives their operands.
    void files(const std::vector<std::string>& names);
    void load(const fixtures::ScriptAssembler& a);

    // One frame of the engine loop, with this input pushed in it.
    void frame(uint32_t push = 0);
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    uint32_t reg(int n) const { return g_->context.memory.registers[n]; }

    // The last composed picture.
    uint32_t pixel(int x, int y) const;
    // Pixels of the glyph colour in a screen rectangle (lit: alpha above 0x80
    // over the black screen gives a red channel above 0x80).
    int lit(int x0, int y0, int x1, int y1) const;

private:
    GameState* g_;
    uint32_t task_ = 0;
    std::vector<uint8_t> script_, points_, text_, file_;
    std::vector<uint32_t> offsets_;
    std::vector<fixtures::TextEntry> entries_;
};

// text_init with the bench's geometry.
void init_window(fixtures::ScriptAssembler& a);
// Parks the script: wait_frame forever.
void park(fixtures::ScriptAssembler& a);
bool logged(uint32_t since, const char* text);
// The engine's data folder (the test's scratch folder), and a file in it.
std::string scratch_dir();
bool write_data(const std::string& name, const std::vector<uint8_t>& bytes);
