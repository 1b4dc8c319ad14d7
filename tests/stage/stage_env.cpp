/*
 * Runs a script in the headless engine and lets a test read back pixels, sprites and log lines.
 * The engine starts once, at the first api() call, and stays bound to one data folder, so each
 * Game empties that folder, writes its own files there and only then creates the game task. From
 * then on nothing moves until frames() is called. Scripts built with gate() and idle() give up
 * control every frame, which keeps the script and the test in step.
 */
#include "stage_env.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "image_writer.h"
#include "shell/app_info.h"
#include "tables.h"
#include "vm/game_task.h"
#include "vzt_writer.h"
#include "headless_engine.h"
#include "process_launch.h"

namespace stagetest {
namespace {

std::string save_dir() { return scratch_dir() + "\\stage_save"; }

// Also creates the folder if it is missing; when it already exists that call just fails and the
// loop goes on. Files are deleted, subfolders are left alone.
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
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so the file is closed even after a short write, and its result catches
    // data that could not be flushed.
    return fclose(f) == 0 && ok;
}

// Cuts at the first dot, so "A.b.c" gives "A"; a name without a dot comes back whole.
std::string stem(const std::string& name) {
    size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

std::string data_dir() { return scratch_dir() + "\\stage_data"; }

bool write_data(const std::string& name, const std::vector<uint8_t>& bytes) {
    CreateDirectoryA(data_dir().c_str(), nullptr);
    return write(data_dir() + "\\" + name, bytes);
}

std::string scratch_dir() { return test_scratch_dir(); }

const KivTestApi* api() {
    // The static makes this one start per process. A failed start is kept as well: later calls
    // return the same null and do not try again.
    static const KivTestApi* started =
        kestrav::testing::start_headless_engine("stage tests", data_dir(), {{"KIV_SEED", "3"}});
    return started;
}

std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint32_t argb, int32_t x, int32_t y) {
    kestrav::fixtures::VztPicture pic;
    pic.width = w;
    pic.height = h;
    pic.x = x;
    pic.y = y;
    // Widened before multiplying, so the pixel count is not limited to 32 bits.
    pic.pixels.assign(size_t(w) * h, argb);
    return kestrav::fixtures::vzt_encode(pic, true);
}

std::vector<std::string> GameData::all_names() const {
    // Index 0 stays unused, as in the game's own tables: a file value of 0
    // means "no file" to the layers.
    std::vector<std::string> out = {""};
    // The bare names come before the pictures: with one name, the first picture has index 2.
    out.insert(out.end(), names.begin(), names.end());
    for (const auto& p : pictures) out.push_back(stem(p.first));
    return out;
}

// The index is a position in the whole list, so fill in names and pictures before the first call.
// A name added later moves every picture up by one, and operands already in the script would point
// to the wrong file.
fixtures::Operand GameData::file(const std::string& name) const {
    int index = fixtures::file_index(fixtures::file_table(all_names()), name);
    EXPECT_GE(index, 0) << name << " is not in File.dat";
    return fixtures::imm(index);
}

// Waits a frame on each turn, so the script stays alive for ever without holding up the engine
// loop.
void idle(fixtures::ScriptAssembler& a) {
    fixtures::Label l = a.label();
    a.bind(l);
    a.call(kWaitFrame, 0);
    a.jmp(l);
}

// Loops until user memory at index gate is no longer 0. Registers 250 and 251 are overwritten on
// the way, so scripts must not keep values there. The wait comes before the test, so even an open
// gate costs one frame.
void gate(fixtures::ScriptAssembler& a, uint32_t gate) {
    fixtures::Label l = a.label();
    a.bind(l);
    a.call(kWaitFrame, 0);
    a.mov(fixtures::reg(250), fixtures::imm(int32_t(gate)));
    a.mov(fixtures::reg(251), fixtures::user(250));
    a.jz(l, fixtures::reg(251));
}

Game::Game(const GameData& data, const fixtures::ScriptAssembler& script) {
    const KivTestApi* t = api();
    if (t == nullptr) {
        ADD_FAILURE() << "the engine did not start";
        return;
    }
    const std::string dir = data_dir();
    empty_folder(dir);
    empty_folder(save_dir());
    snprintf(g_app_info.save_folder, sizeof(g_app_info.save_folder), "%s", save_dir().c_str());
    snprintf(g_app_info.product_name, sizeof(g_app_info.product_name), "%s", "Kestrav");
    bool ok = write(dir + "\\Script.src", script.script()) && write(dir + "\\Point.dat", script.points()) &&
              write(dir + "\\Text.dat", fixtures::text_table({{1, "-"}})) &&
              write(dir + "\\File.dat", fixtures::file_table(data.all_names())) &&
              write(dir + "\\Mem.dat", fixtures::mem_table({0}));
    // A key without an extension gets .vzt on disk, while one such as "A.bmp" is written as it
    // stands; File.dat lists only the stem of either.
    for (const auto& p : data.pictures)
        ok = ok && write(dir + "\\" + p.first + (p.first.find('.') == std::string::npos ? ".vzt" : ""), p.second);
    // Raw bytes win over the built table. With neither, the game runs without graphic.dat, since
    // the folder was emptied above.
    if (!data.graphic_raw.empty()) {
        ok = ok && write(dir + "\\graphic.dat", data.graphic_raw);
    } else if (!data.graphic.empty()) {
        ok = ok && write(dir + "\\graphic.dat", fixtures::graphic_dat(data.graphic, true));
    }
    EXPECT_TRUE(ok) << "cannot write the game data in " << dir;
    // Taken before the task exists, so logged() also finds lines from the start of the game.
    since_ = t->log_last_seq();
    void* record = nullptr;
    task_ = KivTaskCreate(start_task_first_frame, start_task_destroy, sizeof(GameState), &record, 1, 0, "StartFunc");
    if (record == nullptr) {
        ADD_FAILURE() << "no game task";
        return;
    }
    KivTaskSetTaskData(task_);
    game_state_bind(static_cast<GameState*>(record));
    c = &static_cast<GameState*>(record)->context;
}

Game::~Game() {
    // The task goes while its GameState is still bound; unbinding afterwards keeps the next Game
    // from meeting a pointer to the old record.
    if (task_) KivTaskFree(task_);
    game_state_bind(nullptr);
}

void Game::frames(uint32_t n) {
    if (c == nullptr) return;
    // run_frames returns how many frames really ran, so fewer than n means the loop stopped early.
    EXPECT_EQ(api()->run_frames(n), n) << "the engine loop ended";
    EXPECT_FALSE(c->task_state & kTaskInitFailed) << "the game did not start";
}

uint32_t Game::pixel(int x, int y) const {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // With no frame, or outside it, the result is a value that matches none of the test colours,
    // so a comparison with one of them fails.
    if (!api()->frame(&px, &w, &h) || x < 0 || y < 0 || x >= w || y >= h) return 0xDEADBEEFu;
    return px[size_t(y) * w + x];
}

void Game::dump(const std::string& name) const {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!api()->frame(&px, &w, &h)) return;
    write(scratch_dir() + "\\" + name + ".bmp",
          kestrav::fixtures::bmp_encode(uint32_t(w), uint32_t(h), std::vector<uint32_t>(px, px + size_t(w) * h), 32));
}

bool Game::query(KivHandle sprite, KivTestSprite* out) const {
    // Cleared first, so a caller that ignores the result sees zeros and not old data. Handle 0
    // means no sprite and is never passed on.
    memset(out, 0, sizeof(*out));
    return sprite && api()->gfx_query(KIV_Q_SPRITE, sprite, out, sizeof(*out)) != 0;
}

uint32_t Game::live_sprites() const {
    KivTestSpriteList list = {};
    if (!api()->gfx_query(KIV_Q_SPRITE_LIST, c ? c->render : 0, &list, sizeof(list))) return 0;
    return list.count;
}

void Game::mark() { since_ = api()->log_last_seq(); }

bool Game::logged(const char* text) const { return api()->log_find(since_, text) != 0; }

}  // namespace stagetest
