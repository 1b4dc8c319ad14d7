/*
 * Turns a test's data into a game folder and runs the script in it, one frame at a time, on an
 * engine started once per process. The Game constructor empties the folders, writes the files and
 * creates the task; the first frame then starts the game. frame() feeds the input for the coming
 * frame before running it, so pixels, memory and log are read as that frame left them. The
 * folders, the input feed and the bound game state are shared by the process, so one Game must be
 * gone before the next is made.
 */
#include "ui_env.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "shell/app_info.h"
#include "vm/game_task.h"
#include "vm/machine.h"
#include "vzt_writer.h"
#include "headless_engine.h"
#include "process_launch.h"

namespace uitest {
namespace {

std::string scratch_dir() { return test_scratch_dir(); }

std::string data_dir() { return scratch_dir() + "\\ui_data"; }
std::string save_dir() { return scratch_dir() + "\\ui_save"; }

// Creates the folder if needed and deletes the files directly in it. Subfolders stay, and the
// attribute test also passes over the "." and ".." entries.
void empty_folder(const std::string& dir) {
    CreateDirectoryA(dir.c_str(), nullptr);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((dir + "\\" + fd.cFileName).c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // An empty vector may have a null data pointer, so fwrite is left out and an empty file counts
    // as success.
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. It
    // also flushes the buffer, so a late write error shows here.
    return fclose(f) == 0 && ok;
}

}  // namespace

const KivTestApi* api() {
    // A local static is initialised once, so a failed start is remembered as null and not tried
    // again by later tests.
    static const KivTestApi* started =
        kestrav::testing::start_headless_engine("ui tests", data_dir(), {{"KIV_FONT", "fixed"}});
    return started;
}

std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint32_t argb, int32_t x, int32_t y) {
    kestrav::fixtures::VztPicture pic;
    pic.width = w;
    pic.height = h;
    pic.x = x;
    pic.y = y;
    // The cast makes the product size_t, so it is not computed in 32 bits.
    pic.pixels.assign(size_t(w) * h, argb);
    return kestrav::fixtures::vzt_encode(pic, true);
}

std::vector<uint8_t> button_picture(uint32_t w, uint32_t h, uint32_t normal, uint32_t hover, int32_t x, int32_t y) {
    kestrav::fixtures::VztPicture pic;
    pic.width = w;
    pic.height = 6 * h;
    pic.cell_width = w;
    pic.cell_height = h;
    pic.x = x;
    pic.y = y;
    // Two patterns of normal, hover and pressed rows.
    for (int row = 0; row < 6; ++row) pic.pixels.resize(size_t(w) * h * (row + 1), row % 3 == 0 ? normal : hover);
    return kestrav::fixtures::vzt_encode(pic, true);
}

// The list follows the maps' name order, pictures before sounds. Adding an entry can shift the
// indices: "B" alone is 1, but becomes 2 once "A" joins it. Fill GameData before taking operands
// from it.
std::vector<std::string> GameData::names() const {
    // Index 0 is no picture, as in the game's own tables, unless a test asks for one.
    std::vector<std::string> out;
    if (!pictures.count("AAA_NONE")) out.push_back("AAA_NONE");
    for (const auto& p : pictures) out.push_back(p.first);
    for (const auto& p : sounds) out.push_back(p.first);
    return out;
}

fixtures::Operand GameData::file(const std::string& name) const {
    int index = fixtures::file_index(fixtures::file_table(names()), name);
    // The check does not stop the test: the index, negative or not, still goes into the operand.
    EXPECT_GE(index, 0) << name << " is not in File.dat";
    return fixtures::imm(index);
}

// Offsets are matched to texts by position, so the list must not change once operands are taken.
// If a number occurs twice, the first entry is used.
fixtures::Operand GameData::text(uint32_t number) const {
    std::vector<uint32_t> offsets;
    fixtures::text_table(texts, false, &offsets);
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].number == number) return fixtures::imm(int32_t(offsets[i]));
    ADD_FAILURE() << "no text " << number;
    return fixtures::imm(kNone);
}

void idle(fixtures::ScriptAssembler& a) {
    fixtures::Label l = a.label();
    a.bind(l);
    // The wait hands control back each frame; without it the jump would go round inside a single
    // frame.
    a.call(kWaitFrame, 0);
    a.jmp(l);
}

void store(fixtures::ScriptAssembler& a, uint16_t index, fixtures::Operand value) {
    // user(250) means the cell whose index is in register 250, so store and count both overwrite
    // that register.
    a.mov(fixtures::reg(250), fixtures::imm(index));
    a.mov(fixtures::user(250), value);
}

void count(fixtures::ScriptAssembler& a, uint16_t index) {
    a.mov(fixtures::reg(250), fixtures::imm(index));
    a.add(fixtures::user(250), fixtures::imm(1));
}

void init_window(fixtures::ScriptAssembler& a) {
    using fixtures::imm;
    a.call(kTextInit, 0, {imm(24), imm(100), imm(500), imm(480), imm(100), imm(100), imm(460), imm(0)});
}

// c is set last and stays null when the engine or the task fails to start; frame() then does
// nothing.
Game::Game(const GameData& data, const fixtures::ScriptAssembler& script) {
    const KivTestApi* t = api();
    if (t == nullptr) {
        ADD_FAILURE() << "the engine did not start";
        return;
    }
    const std::string dir = data_dir();
    // Files of an earlier test would otherwise still be there, including its saves.
    empty_folder(dir);
    empty_folder(save_dir());
    snprintf(g_app_info.save_folder, sizeof(g_app_info.save_folder), "%s", save_dir().c_str());
    snprintf(g_app_info.product_name, sizeof(g_app_info.product_name), "%s", "Kestrav");
    std::vector<fixtures::TextEntry> texts = data.texts;
    // Gives a test without texts a table of one entry instead of an empty one.
    if (texts.empty()) texts.push_back({1, "-"});
    bool ok = write(dir + "\\Script.src", script.script()) && write(dir + "\\Point.dat", script.points()) &&
              write(dir + "\\Text.dat", fixtures::text_table(texts)) &&
              write(dir + "\\File.dat", fixtures::file_table(data.names())) &&
              write(dir + "\\Mem.dat", fixtures::mem_table({0}));
    for (const auto& p : data.pictures) ok = ok && write(dir + "\\" + p.first + ".vzt", p.second);
    for (const auto& p : data.sounds) ok = ok && write(dir + "\\" + p.first + ".wav", p.second);
    EXPECT_TRUE(ok) << "cannot write the game data in " << dir;
    // Input left from an earlier test is dropped, and the log position is taken before the task
    // exists, so messages from its start are still found.
    t->feed_clear();
    since_ = t->log_last_seq();
    void* record = nullptr;
    task_ = KivTaskCreate(start_task_first_frame, start_task_destroy, sizeof(GameState), &record, 1, 0, "StartFunc");
    if (record == nullptr) {
        ADD_FAILURE() << "no game task";
        return;
    }
    KivTaskSetTaskData(task_);
    game_state_bind(static_cast<GameState*>(record));
    // This points into the task's own record, so it must not be used after the task is freed.
    c = &static_cast<GameState*>(record)->context;
}

Game::~Game() {
    if (task_) {
        KivTaskFree(task_);
        // The destroy procedure runs, and the queued releases with the frame.
        api()->run_frames(1);
    }
    // The state stays bound through the last frame because the destroy procedure runs in it.
    game_state_bind(nullptr);
    api()->feed_clear();
}

void Game::frame(uint32_t push, uint32_t on, uint32_t pull) {
    if (c == nullptr) return;
    KivInputFrame in{};
    in.push = push;
    in.on = on;
    in.pull = pull;
    in.mouse_x = mouse_x_;
    in.mouse_y = mouse_y_;
    in.active = -1;
    // The input is tied to the number of the frame about to run, so it has to be fed before
    // run_frames. Keys last for this frame only, while the mouse position carries over.
    api()->feed(api()->frame_number(), &in);
    EXPECT_EQ(api()->run_frames(1), 1u) << "the engine loop ended";
    EXPECT_FALSE(c->task_state & kTaskInitFailed) << "the game did not start";
}

void Game::frames(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) frame();
}

uint32_t Game::call(uint32_t id, std::initializer_list<uint32_t> args, int expect) {
    // Walks the arguments backwards: for {a, b} it pushes b, then a.
    for (auto it = args.end(); it != args.begin();) value_stack_push(c, *--it);
    c->memory.result_index = 1;
    // The marker is what call() returns when the command writes no result or has no handler.
    c->memory.registers[1] = 0xDEADBEEF;
    CommandHandler handler = command_handler(id);
    EXPECT_NE(handler, nullptr) << std::hex << id;
    if (handler) {
        EXPECT_EQ(handler(c), expect) << std::hex << id;
    }
    return c->memory.registers[1];
}

uint32_t Game::pixel(int x, int y) const {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!api()->frame(&px, &w, &h) || x < 0 || y < 0 || x >= w || y >= h) return 0xDEADBEEFu;
    // Rows follow each other without padding: in a frame 1280 wide, (10, 2) is element 2570.
    return px[size_t(y) * w + x];
}

bool Game::query(KivHandle sprite, KivTestSprite* out) const {
    // Cleared first, so that a null handle or a failed query leaves zeros and not old values.
    memset(out, 0, sizeof(*out));
    return sprite && api()->gfx_query(KIV_Q_SPRITE, sprite, out, sizeof(*out)) != 0;
}

uint32_t Game::live(uint32_t handle_type) const { return api()->live_handles(handle_type); }

void Game::mark() { since_ = api()->log_last_seq(); }

bool Game::logged(const char* text) const { return api()->log_find(since_, text) != 0; }

int Game::count(const char* text) const {
    int n = 0;
    // log_find gives the position of the next match after at, or 0 when there is none. Searching
    // on from each match counts every one once.
    for (uint32_t at = since_; (at = api()->log_find(at, text)) != 0;) ++n;
    return n;
}

}  // namespace uitest
