/*
 * Starts one engine for the whole process and hands it to every TextGame, which allocates a zeroed
 * game record, binds it and has an engine task step it. A test fills the record through texts,
 * files and load, advances it with frame, then reads registers or the composed picture. The record
 * points into vectors the TextGame owns, so these must stay alive and unchanged while the task
 * runs. Because the engine outlives each test, the destructor has to take the task, the binding
 * and the fed input back out of it.
 */
#include "text_env.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "shell/system_data.h"
#include "text/text_window.h"
#include "vm/game_task.h"
#include "vm/machine.h"
#include "headless_engine.h"

namespace {

// The engine once per process, headless, virtual clock, fixed glyph boxes.
const KivTestApi* engine() {
    // A failed start is remembered too: later calls return the same null without another attempt,
    // and only the first caller's test records the failure.
    static const KivTestApi* api = [] {
        const KivTestApi* started =
            kestrav::testing::start_headless_engine("text tests", scratch_dir(), {{"KIV_FONT", "fixed"}});
        if (started == nullptr) ADD_FAILURE() << "KivInit failed";
        return started;
    }();
    return api;
}

int KIVAPI game_step(void*) {
    if (CommandContext* c = command_context()) game_frame(c);
    return 0;
}

}  // namespace

const KivTestApi* kiv_test() { return engine(); }

std::string scratch_dir() {
    char buf[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("KESTRAV_TEST_SCRATCH", buf, sizeof buf);
    // A buffer that is too small makes the call return the size needed, so n >= sizeof buf means
    // buf holds no usable path.
    if (n == 0 || n >= sizeof buf) return "C:\\windows\\temp\\text_tests";
    return std::string(buf, n);
}

bool write_data(const std::string& name, const std::vector<uint8_t>& bytes) {
    HANDLE f = CreateFileA((scratch_dir() + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
    CloseHandle(f);
    return ok;
}

TextGame::TextGame() {
    engine();
    g_ = static_cast<GameState*>(calloc(1, sizeof(GameState)));
    system_settings_defaults(&g_->settings);
    game_state_bind(g_);
    CommandContext* c = &g_->context;
    c->render = KivRenderGetActive();
    c->call_list = KivListCreate();
    c->machine.code_base = kCodeBase;
    c->text_window.bound_group = c->text_window.bound_group_high = 0xFFFF;
    g_->context.access.read_size = 64;
    g_->context.access.read_bits = static_cast<uint8_t*>(KivMemoryAlloc(64, 1));
    void* data = nullptr;
    // Created after the bind because game_step ignores its argument and finds the record through
    // command_context().
    task_ = KivTaskCreate(game_step, nullptr, 4, &data, 1, 0, "TextTestGame");
}

TextGame::~TextGame() {
    CommandContext* c = &g_->context;
    // The task goes first, so the frame run below cannot step a record that is half torn down.
    KivTaskFree(task_);
    KivTaskReProcess(task_);
    text_window_reset(c);
    call_list_clear(c);
    kiv_test()->run_frames(1);  // the queued releases and one clear frame
    KivListRelease(c->call_list);
    vm_free_script(&c->machine);
    // These point into text_, points_ and file_, so they are cleared before system_data_free sees
    // the record.
    c->data.text = nullptr;
    c->data.point = nullptr;
    c->data.file = nullptr;
    system_data_free(g_);
    game_state_bind(nullptr);
    free(g_);
    kiv_test()->feed_clear();
}

void TextGame::texts(const std::vector<fixtures::TextEntry>& entries) {
    entries_ = entries;
    text_ = fixtures::text_table(entries, false, &offsets_);
    g_->context.data.text = text_.data();
    g_->context.data.text_size = uint32_t(text_.size());
}

void TextGame::files(const std::vector<std::string>& names) {
    file_ = fixtures::file_table(names, false);
    g_->context.data.file = file_.data();
    g_->context.data.file_size = uint32_t(file_.size());
}

uint32_t TextGame::operand(uint32_t number) const {
    // offsets_ runs parallel to entries_: with numbers 10 and 20, operand(20) returns offsets_[1].
    // A duplicate number gives its first entry.
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].number == number) return offsets_[i];
    ADD_FAILURE() << "no text " << number;
    return kNone;
}

void TextGame::load(const fixtures::ScriptAssembler& a) {
    script_ = a.script();
    ASSERT_TRUE(vm_set_script(&g_->context.machine, script_.data(), uint32_t(script_.size())));
    points_ = a.points();
    g_->context.data.point = points_.data();
    g_->context.data.point_size = uint32_t(points_.size());
}

void TextGame::frame(uint32_t push) {
    KivInputFrame in{};
    in.push = push;
    in.mouse_x = 10;
    in.mouse_y = 10;
    in.active = -1;
    // Fed under the current frame number before that frame runs, so push lasts for this frame
    // only.
    kiv_test()->feed(kiv_test()->frame_number(), &in);
    kiv_test()->run_frames(1);
}

uint32_t TextGame::pixel(int x, int y) const {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!kiv_test()->frame(&px, &w, &h) || x < 0 || y < 0 || x >= w || y >= h) return 0;
    return px[size_t(y) * w + x];
}

int TextGame::lit(int x0, int y0, int x1, int y1) const {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!kiv_test()->frame(&px, &w, &h)) return 0;
    int n = 0;
    // The far edges are exclusive and the near ones clamp to 0: lit(-5, 0, 2, 1) tests x = 0 and
    // 1.
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < h; ++y)
        for (int x = x0 < 0 ? 0 : x0; x < x1 && x < w; ++x)
            if (((px[size_t(y) * w + x] >> 16) & 0xFF) > 0x80) ++n;
    return n;
}

void init_window(fixtures::ScriptAssembler& a) {
    using fixtures::imm;
    a.call(kTextInit, 0,
           {imm(kFont), imm(kBoxX), imm(kBoxY), imm(kBoxW), imm(kBoxH), imm(kNameX), imm(kNameY), imm(0)});
}

void park(fixtures::ScriptAssembler& a) {
    fixtures::Label l = a.label();
    // Bound ahead of the wait, so each pass of the loop gives up a frame instead of spinning
    // within one.
    a.bind(l);
    a.call(kWaitFrame, 0);
    a.jmp(l);
}

bool logged(uint32_t since, const char* text) { return kiv_test() && kiv_test()->log_find(since, text) != 0; }
