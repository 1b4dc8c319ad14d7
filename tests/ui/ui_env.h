// Buttons and choices on the real game task: one engine per process
// (headless, virtual clock of 16 ms a frame, fixed glyph boxes), and for each
// test a game folder with an assembled script, its tables and pictures. The
// game runs as the "StartFunc" task does, frame by frame, with the mouse and
// the pushed keys fed into each frame; the test looks at composed frames,
// sprites, user memory and the log.
//
//   uitest::GameData d;
//   d.pictures["BTN"] = uitest::button_picture(200, 40, 0xFF808080, 0xFFFFFFFF);
//   ScriptAssembler a;  ...
//   uitest::Game game(d, a);
//   game.mouse(150, 120);  game.frame(uitest::kClick);
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"
#include "script_asm.h"
#include "tables.h"
#include "vm/context.h"

namespace uitest {

constexpr uint32_t cmd(uint32_t module, uint32_t index) { return module << 16 | index; }
// Module 2, 3, 7, 22.
constexpr uint32_t kTextInit = cmd(2, 0), kText = cmd(2, 2), kTextHide = cmd(2, 3), kTextShow = cmd(2, 4),
                   kSpSet = cmd(3, 2), kWaitFrame = cmd(7, 5), kRunNoWait = cmd(22, 1);
// Module 6.
constexpr uint32_t kSelectInit = cmd(6, 0), kBeginSelect = cmd(6, 1), kSelect = cmd(6, 2), kEndSelect = cmd(6, 3),
                   kSelectClear = cmd(6, 4), kSelectSetOffset = cmd(6, 5), kSelectSetProcess = cmd(6, 6),
                   kSelectLock = cmd(6, 7), kGetSelectOnKey = cmd(6, 8), kGetSelectPullKey = cmd(6, 9),
                   kGetSelectPushKey = cmd(6, 10);
// Module 8.
constexpr uint32_t kBtnInit = cmd(8, 0), kBtnUninit = cmd(8, 1), kBtnSet = cmd(8, 3), kBtnHide = cmd(8, 4),
                   kBtnShow = cmd(8, 5), kBtnSetPos = cmd(8, 6), kBtnSetRect = cmd(8, 7), kBtnRelease = cmd(8, 8),
                   kBtnSliderDrag = cmd(8, 9), kBtnSliderSet = cmd(8, 10), kBtnKeyReleaseReset = cmd(8, 11),
                   kBtnWaitKeyRelease = cmd(8, 12), kBtnSetToggle = cmd(8, 13), kBtnGetPos = cmd(8, 14),
                   kBtnEnable = cmd(8, 15), kBtnSetAlpha = cmd(8, 16), kBtnGetPush = cmd(8, 17),
                   kBtnExpansion = cmd(8, 18), kBtnLock = cmd(8, 19), kBtnUnlock = cmd(8, 20),
                   kBtnGetOnmouse = cmd(8, 23), kBtnGetOffmouse = cmd(8, 25), kBtnOnmouseClear = cmd(8, 26);
// Module 9.
constexpr uint32_t kSceneSkip = cmd(9, 51), kSceneSkipCancel = cmd(9, 52);

constexpr uint32_t kClick = 0x800000;
constexpr uint32_t kKeyUp = 0x80, kKeyDown = 0x100;
constexpr int32_t kNone = 0x0FFFFFFF;

const KivTestApi* api();

// A w x h .vzt of one colour at its own position (x, y).
std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint32_t argb, int32_t x = 0, int32_t y = 0);
// A button picture of w x h cells stacked: two patterns of a normal, a hover
// and a pressed row.
std::vector<uint8_t> button_picture(uint32_t w, uint32_t h, uint32_t normal, uint32_t hover, int32_t x = 0,
                                    int32_t y = 0);

// The engine keeps a picture it loaded by its name for the process: a test
// that wants other pixels or another position under a name takes a new name.
struct GameData {
    std::map<std::string, std::vector<uint8_t>> pictures;  // written as <name>.vzt
    std::map<std::string, std::vector<uint8_t>> sounds;    // written as <name>.wav
    std::vector<fixtures::TextEntry> texts;
    // The File.dat operand of a picture or a sound.
    fixtures::Operand file(const std::string& name) const;
    // The text operand of a text number.
    fixtures::Operand text(uint32_t number) const;
    std::vector<std::string> names() const;
};

// Parks the script: a frame wait in a loop.
void idle(fixtures::ScriptAssembler& a);
// UserMemory[index] = value (register 250 holds the index).
void store(fixtures::ScriptAssembler& a, uint16_t index, fixtures::Operand value);
// UserMemory[index] += 1.
void count(fixtures::ScriptAssembler& a, uint16_t index);
// text_init: 24-pixel glyphs in a 480 x 100 box at (100, 500), names at (100, 460).
void init_window(fixtures::ScriptAssembler& a);

class Game {
public:
    Game(const GameData& data, const fixtures::ScriptAssembler& script);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // The mouse for the frames from now on (-1: outside the window).
    void mouse(int x, int y) {
        mouse_x_ = x;
        mouse_y_ = y;
    }
    // One frame of the engine's loop with these keys pushed (and held, and
    // released) in it. The first frame starts the game.
    void frame(uint32_t push = 0, uint32_t on = 0, uint32_t pull = 0);
    void frames(uint32_t n);

    // A command called from the test between frames, as the run loop calls
    // it (arguments pushed so that the first pops first); its result register.
    uint32_t call(uint32_t id, std::initializer_list<uint32_t> args = {}, int expect = 1);

    uint32_t user(uint32_t i) const { return c->memory.user_memory[i]; }
    uint32_t pixel(int x, int y) const;
    bool query(KivHandle sprite, KivTestSprite* out) const;
    uint32_t live(uint32_t handle_type) const;

    void mark();
    bool logged(const char* text) const;
    int count(const char* text) const;

    CommandContext* c = nullptr;

private:
    KivHandle task_ = 0;
    uint32_t since_ = 0;
    int mouse_x_ = -1, mouse_y_ = -1;
};

}  // namespace uitest
