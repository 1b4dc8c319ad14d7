// The stage on the real game task: one engine per process (headless, virtual
// clock of 16 ms a frame, a 1280 x 720 screen), and for each test a game
// folder with an assembled script, its tables, pictures and graphic.dat. The
// game runs as the "StartFunc" task does, frame by frame through the engine's
// loop, and the test looks at composed frames, sprites and the log.
//
//   stagetest::GameData d;
//   d.pictures["BG_RED"] = stagetest::solid(1280, 720, 0xFFFF0000);
//   ScriptAssembler a;  a.call(kSpSet, 0, {d.file("BG_RED"), imm(0), imm(10), imm(0)});  ...
//   stagetest::Game game(d, a);
//   game.frames(3);  EXPECT_EQ(game.pixel(640, 360), 0xFFFF0000u);
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "graphic_writer.h"
#include "kiv.h"
#include "kiv_test.h"
#include "script_asm.h"
#include "stage/layers.h"
#include "vm/context.h"

namespace stagetest {

// Command ids (module << 16 | index).
constexpr uint32_t kSpSet = 0x30002, kSpSetEx = 0x30003, kSpSetPos = 0x30004, kSpCls = 0x30005, kSetPriority = 0x30007,
                   kSpClsEx = 0x3000b, kSpClsTransition = 0x3000d, kFaceInit = 0x30013, kFaceSet = 0x30014,
                   kFaceCls = 0x30017, kSpSetUserValue = 0x30022, kSpGetUserValue = 0x30023, kSpSetShake = 0x30027,
                   kSpLoad = 0x30029, kSpLoadWait = 0x3002a, kSpDraw = 0x3002b, kSpShow = 0x3002e, kSpHide = 0x3002f,
                   kIsSp = 0x30030, kSpSetTransition = 0x30032, kSpCopyImage = 0x30033, kSpTransition = 0x30034,
                   kWaitFrame = 0x70005, kRun = 0x160000, kRunNoWait = 0x160001;
constexpr int kFrameMs = 16;

const KivTestApi* api();
std::string scratch_dir();
// The folder the engine searches for game data; a Game empties it first.
std::string data_dir();
bool write_data(const std::string& name, const std::vector<uint8_t>& bytes);

// A w x h .vzt of one colour (its own position x, y).
std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint32_t argb, int32_t x = 0, int32_t y = 0);

// What a test's game folder holds. File names are what scripts load:
// pictures are written as <name>.vzt unless the name has an extension.
struct GameData {
    std::map<std::string, std::vector<uint8_t>> pictures;
    std::vector<std::string> names;               // File.dat, besides the pictures
    std::vector<fixtures::GraphicEntry> graphic;  // graphic.dat; none written when empty
    std::vector<uint8_t> graphic_raw;             // graphic.dat as given, when not empty
    // The File.dat operand of a name (pictures and names, without extension).
    fixtures::Operand file(const std::string& name) const;
    std::vector<std::string> all_names() const;
};

// Parks the script: a frame wait in a loop.
void idle(fixtures::ScriptAssembler& a);
// Waits, a frame at a time, until the test sets user memory word `gate`.
void gate(fixtures::ScriptAssembler& a, uint32_t gate);

class Game {
public:
    Game(const GameData& data, const fixtures::ScriptAssembler& script);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Runs frames of the engine's loop (the first one starts the game).
    void frames(uint32_t n);
    void open(uint32_t gate) { c->memory.user_memory[gate] = 1; }

    // The last composed frame.
    uint32_t pixel(int x, int y) const;
    // Writes the last composed frame as <scratch>\<name>.bmp, for a look.
    void dump(const std::string& name) const;

    SpriteLayer* layer(uint32_t no) { return &c->layers.layer[no]; }
    KivHandle sprite(uint32_t no) { return c->layers.layer[no].image ? c->layers.layer[no].image->sprite : 0; }
    bool query(KivHandle sprite, KivTestSprite* out) const;
    // Sprites alive on the game's render.
    uint32_t live_sprites() const;

    // Lines logged since the game started (or since mark()).
    void mark();
    bool logged(const char* text) const;

    CommandContext* c = nullptr;

private:
    KivHandle task_ = 0;
    uint32_t since_ = 0;
};

}  // namespace stagetest
