// The system commands on the game task: settings and their limits, the
// window's mode, aspect and size, the monitor, TempMemory indices given by
// the script, fonts and the cursor as the engine gets them, the call list's
// return entries, and the key state.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "image_writer.h"
#include "shell/system_data.h"
#include "system_env.h"

using namespace fixtures;
using namespace uitest;
using namespace systest;

namespace {

ScriptAssembler idling() {
    ScriptAssembler a;
    idle(a);
    return a;
}

// The buffer starts zeroed, so an unset KIV_DATA_PATH gives an empty string rather than stray
// bytes.
std::string data_folder() {
    char buf[MAX_PATH] = {};
    GetEnvironmentVariableA("KIV_DATA_PATH", buf, sizeof buf);
    return buf;
}

// Returns a reference into the running game's memory and does not check the index, so a test that
// wants to probe past the end has to look at the neighbouring memory instead.
uint32_t& temp(Game& g, uint32_t i) { return g.c->memory.temp_memory[i]; }

// Two patterns tell an untouched word from a written one. SystemMemory[0] gets its own, because it
// lies directly behind TempMemory and would take a write that runs one word too far.
void fill_temp(Game& g) {
    for (uint32_t& w : g.c->memory.temp_memory) w = 0xAAAAAAAAu;
    g.c->memory.system_memory[0] = 0xBBBBBBBBu;
}

}  // namespace

TEST(SystemSettings, AutoTimeIsHeldTo100) {
    Game g(GameData{}, idling());
    g.frames(2);
    // The limit acts on the unsigned value: 100 passes, 101 becomes 100, and 0xFFFFFFFF, which is
    // -1 in a script, also ends at 100 and not at 0.
    const struct {
        uint32_t given, kept;
    } cases[] = {{70, 70}, {0, 0}, {100, 100}, {101, 100}, {150, 100}, {0xFFFFFFFFu, 100}};
    for (const auto& t : cases) {
        g.call(kAutoSetTime, {t.given});
        EXPECT_EQ(g.call(kAutoGetTime), t.kept) << t.given;
        EXPECT_EQ(game_state_of(g.c)->settings.auto_time, t.kept);
    }
    g.mark();
    g.call(kAutoSetTime, {70});
    g.call(kAutoGetTime);
    EXPECT_TRUE(g.logged("auto_get_time  [70]"));
}

// Each switch is set by command, then read by its getter command, and for the off state also
// straight from the engine. Turning it off first matters: a getter that always answered 1 would
// fail there. The switches are left on and the hide time at 0.
TEST(SystemSettings, TheEngineSwitchesFollowTheirCommands) {
    Game g(GameData{}, idling());
    g.frames(2);
    g.call(kEffectEnable, {0});
    EXPECT_EQ(KivEffectEnableIs(), 0);
    EXPECT_EQ(g.call(kIsEffectEnable), 0u);
    EXPECT_EQ(game_state_of(g.c)->settings.effect_enable, 0u);
    g.call(kEffectEnable, {1});
    EXPECT_EQ(g.call(kIsEffectEnable), 1u);

    g.call(kEnableWindowChange, {0});
    EXPECT_EQ(KivWindowChangeEnableIs(), 0);
    EXPECT_EQ(g.call(kIsEnableWindowChange), 0u);
    g.call(kEnableWindowChange, {1});
    EXPECT_EQ(g.call(kIsEnableWindowChange), 1u);

    g.call(kSetHideCursorTime, {3000});
    EXPECT_EQ(g.call(kGetHideCursorTime), 3000u);
    g.call(kSetHideCursorTime, {0});
}

TEST(SystemWindow, ModeAspectAndSizeReachTheWindow) {
    Game g(GameData{}, idling());
    g.frames(2);
    HWND window = KivGetWindowHandle();
    ASSERT_NE(window, nullptr);
    const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);

    g.call(kChangeWindowMode, {1});
    EXPECT_EQ(KivCheckWindowMode(), 1);
    EXPECT_EQ(g.call(kGetWindowMode), 1u);
    EXPECT_NE(GetWindowLongA(window, GWL_STYLE) & WS_POPUP, 0);
    RECT r;
    GetWindowRect(window, &r);
    EXPECT_EQ(r.right - r.left, screen_w) << "the window covers the monitor";
    // The fill comes before the first getter that writes TempMemory. Words 4 and 5 are not used
    // until the later call with an index left out, which relies on word 4 still holding the
    // pattern.
    fill_temp(g);
    g.call(kGetMonitorSize, {10, 11});
    EXPECT_EQ(temp(g, 10), uint32_t(screen_w));
    EXPECT_EQ(temp(g, 11), uint32_t(screen_h));
    // The start value -5 differs from the fill pattern, so the comparison below cannot pass when
    // neither the engine call nor the command has written anything.
    int x = -5, y = -5;
    KivWindowGetPos(&x, &y);
    g.call(kGetWindowPos, {12, 13});
    EXPECT_EQ(temp(g, 12), uint32_t(x));
    EXPECT_EQ(temp(g, 13), uint32_t(y));

    g.call(kChangeWindowMode, {0});
    EXPECT_EQ(KivCheckWindowMode(), 0);
    EXPECT_EQ(GetWindowLongA(window, GWL_STYLE) & WS_POPUP, 0);
    g.call(kChangeWindowSize, {800, 450});
    // A frame runs between the request and the reading, so the test does not demand that the new
    // size is in force at once.
    g.frame();
    int w = 0, h = 0;
    KivGetWindowSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 450);
    // Index -1 leaves the width out and the height still goes to word 5. Word 4 is the one just
    // before it, where a misplaced width would show.
    g.call(kGetMonitorSize, {0xFFFFFFFFu, 5});
    EXPECT_EQ(temp(g, 4), 0xAAAAAAAAu);
    EXPECT_EQ(temp(g, 5), uint32_t(screen_h)) << "the monitor under the window";
    g.call(kChangeWindowSize, {1280, 720});
    g.frame();

    // The order 1, 2, 3, 0 makes each step from 1 on a real change and finishes on 0.
    for (uint32_t mode : {1u, 2u, 3u, 0u}) {
        g.call(kChangeAspectMode, {mode});
        EXPECT_EQ(g.call(kGetAspectMode), mode);
    }
    // Mode 3 is set before the bad values so that both a wrongly accepted 4 and a fall back to 0
    // would be noticed. The log prints the mode as signed, hence -1 for 0xFFFFFFFF.
    g.call(kChangeAspectMode, {3});
    g.mark();
    g.call(kChangeAspectMode, {4});
    g.call(kChangeAspectMode, {0xFFFFFFFFu});
    EXPECT_EQ(KivCheckAspectMode(), 3) << "values outside the table change nothing";
    EXPECT_TRUE(g.logged("change_aspect_mode : mode 4 out of range"));
    EXPECT_TRUE(g.logged("change_aspect_mode : mode -1 out of range"));
    g.call(kChangeAspectMode, {0});

    g.mark();
    EXPECT_EQ(g.call(kGetSystemMetrics, {SM_CXSCREEN}), uint32_t(screen_w));
    // The log line carries the result in brackets in front and the metric's number behind;
    // SM_CXSCREEN is 0.
    EXPECT_TRUE(g.logged(("[" + std::to_string(screen_w) + "]get_system_metrics 0").c_str()));
}

TEST(SystemInput, TempMemoryIndicesAreCheckedAndMinusOneLeavesAValueOut) {
    Game g(GameData{}, idling());
    g.mouse(300, 200);
    g.frames(2);
    fill_temp(g);
    g.call(kGetMousePos, {0xFFFFFFFFu, 5});
    EXPECT_EQ(temp(g, 5), 200u);
    EXPECT_EQ(temp(g, 4), 0xAAAAAAAAu);
    g.mark();
    // Index 4096 is one past the last TempMemory word. The bad x index is logged and skipped, but
    // it must not stop y from reaching word 6.
    g.call(kGetMousePos, {4096, 6});
    EXPECT_EQ(temp(g, 6), 200u);
    EXPECT_EQ(g.c->memory.system_memory[0], 0xBBBBBBBBu) << "the word behind TempMemory";
    EXPECT_TRUE(g.logged("get_mouse_pos : TempMemory index 4096 out of range"));
    g.mouse(-1, -1);
    g.frame();
    g.call(kGetMousePos, {1, 2});
    EXPECT_EQ(temp(g, 1), 0xFFFFFFFFu) << "outside the window";
    EXPECT_EQ(temp(g, 2), 0xFFFFFFFFu);

    SYSTEMTIME now;
    GetLocalTime(&now);
    g.call(kGetLocalDate, {1, 2, 3});
    EXPECT_EQ(temp(g, 1), now.wYear);
    EXPECT_EQ(temp(g, 2), now.wMonth);
    EXPECT_EQ(temp(g, 3), now.wDay);
    // The three indices are handled separately: -1 drops the year silently, 5000 drops the month
    // with a log line, and the day still arrives in word 9, which held the fill pattern until now.
    g.call(kGetLocalDate, {0xFFFFFFFFu, 5000, 9});
    EXPECT_EQ(temp(g, 9), now.wDay);
    EXPECT_TRUE(g.logged("get_local_date : TempMemory index 5000 out of range"));

    g.c->memory.user_memory[1023] = 7;
    g.call(kClearUserMemory);
    EXPECT_EQ(g.user(1023), 0u);
}

// The same bit 0x8 is fed three ways: pushed and held while cancelled, held after the cancel is
// lifted, and then released. The first must read as 0 in both getters, the others must come
// through, which shows that lifting the cancel restores the key.
TEST(SystemInput, KeyCancelAndTheKeyGetters) {
    Game g(GameData{}, idling());
    g.frames(2);
    g.call(kKeyCanncel, {0x8, 1});
    EXPECT_EQ(g.c->key_cancel[0], 0x8u);
    input_frame(g, {0x8, 0x8});
    EXPECT_EQ(g.call(kGetOnKey), 0u) << "Ctrl is held back";
    EXPECT_EQ(g.call(kGetPushKey), 0u);
    g.call(kKeyCanncel, {0x8, 0});
    input_frame(g, {0, 0x8});
    EXPECT_EQ(g.call(kGetOnKey), 0x8u);
    g.frame(0, 0, 0x8);
    EXPECT_EQ(g.call(kGetPullKey), 0x8u);

    // Only a debug run says so when Ctrl is in the mask.
    g.mark();
    g.call(kKeyCanncel, {0x8, 0});
    EXPECT_FALSE(g.logged("CTRLキーの制御がキャンセルされました"));
    // The debug state is forced for a single command and given up with -1 before the log is
    // checked, so the rest of the test runs without it.
    api()->force(KIV_FORCE_DEBUGIS, 1);
    g.call(kKeyCanncel, {0x8, 0});
    api()->force(KIV_FORCE_DEBUGIS, -1);
    EXPECT_TRUE(g.logged("CTRLキーの制御がキャンセルされました"));

    // The first clear drops what earlier frames gathered. Then 0x1000, an empty frame and 0x2000
    // combine to 0x3000, so a frame without pushes must not reset the sum, and reading it does not
    // clear it either.
    g.call(kClearPushKeyAccum);
    g.frame(0x1000);
    g.frame();
    g.frame(0x2000);
    EXPECT_EQ(g.call(kGetPushKeyAccum), 0x3000u) << "every frame's pushes";
    g.call(kClearPushKeyAccum);
    EXPECT_EQ(g.call(kGetPushKeyAccum), 0u);
}

// A real Shift press is sent to the system, since GetAsyncKeyState does not see fed input. The
// inactive half holds on any display. The active half needs the press to have arrived, which is
// probed first through the high bit, the one that means the key is down.
TEST(SystemInput, AsyncKeysCountOnlyWhileTheWindowIsActive) {
    Game g(GameData{}, idling());
    g.frames(2);
    INPUT down = {};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = VK_SHIFT;
    INPUT up = down;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &down, sizeof down);
    const bool pressed = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
    api()->force(KIV_FORCE_ISACTIVE, 0);
    g.mark();
    EXPECT_EQ(g.call(kGetAsyncKey, {VK_SHIFT}), 0u);
    EXPECT_FALSE(g.logged("get_async_key"));
    api()->force(KIV_FORCE_ISACTIVE, 1);
    const uint32_t active = g.call(kGetAsyncKey, {VK_SHIFT});
    api()->force(KIV_FORCE_ISACTIVE, -1);
    // The key is released before the skip and the last checks, because GTEST_SKIP returns at once
    // and would otherwise leave Shift held down for the whole desktop.
    SendInput(1, &up, sizeof up);
    if (!pressed) GTEST_SKIP() << "this display gives no key state to GetAsyncKeyState";
    EXPECT_EQ(active, 1u);
    EXPECT_TRUE(g.logged("[1] get_async_key 16"));
}

TEST(SystemFonts, FileNamesReachTheEngineWithTheirExtensionOrAreRefused) {
    // 27 letters and a four-character extension make 31, or 32 with the terminating zero. 28
    // letters is the first length refused.
    const std::string fits(27, 'F'), too_long(28, 'G');
    GameData d;
    for (const char* name : {"KFONT", "KFONT.TTF", "KCUR"}) d.pictures[name] = solid(1, 1, 0xFFFFFFFF);
    d.pictures[fits] = solid(1, 1, 0xFFFFFFFF);
    d.pictures[too_long] = solid(1, 1, 0xFFFFFFFF);
    Game g(d, idling());
    g.frames(2);
    // The loads are meant to fail, because the engine's error line shows the exact name it was
    // given. kLoadFont adds .dat just when the name has no extension, while kLoadFontEx appends
    // .tga even to KFONT.TTF.
    const struct {
        uint32_t command;
        std::string file, engine_line;
    } cases[] = {
        {kLoadFont, "KFONT", "font load error [KFONT.dat]"},
        {kLoadFont, "KFONT.TTF", "font load error [KFONT.TTF]"},
        {kLoadFont, fits, "font load error [" + fits + ".dat]"},
        {kLoadFontEx, "KFONT", "extra font load error [KFONT.tga]"},
        {kLoadFontEx, "KFONT.TTF", "extra font load error [KFONT.TTF.tga]"},
        {kSetCursor, "KCUR", "cannot make a cursor of \"KCUR.tga\""},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.file);
        g.mark();
        if (t.command == kSetCursor) {
            g.call(t.command, {d.file(t.file).word, 0, 0});
        } else {
            g.call(t.command, {d.file(t.file).word});
        }
        EXPECT_TRUE(g.logged(t.engine_line.c_str()));
    }
    const int font = int(d.file("KFONT").word), cursor = int(d.file("KCUR").word);
    // The access mark is set although the load itself failed, so it follows the command and not
    // its success.
    EXPECT_EQ(access_bits_get(game_state_of(g.c), uint32_t(font)) & 1, 1u) << "a font is marked as accessed";
    EXPECT_EQ(access_bits_get(game_state_of(g.c), uint32_t(cursor)) & 1, 0u) << "a cursor is not";

    for (uint32_t command : {kLoadFont, kLoadFontEx}) {
        g.mark();
        g.call(command, {d.file(too_long).word});
        EXPECT_TRUE(g.logged("file name too long")) << command;
        // "load error [" is part of both the plain and the extra font message, so one check serves
        // both commands.
        EXPECT_FALSE(g.logged(("load error [" + too_long).c_str())) << "the engine got nothing";
    }
}

TEST(SystemFonts, TheFontSettersAndGettersMeetInTheEngine) {
    Game g(GameData{}, idling());
    g.frames(2);
    // The engine's own values are saved first and put back at the end through the engine's
    // functions, so that text drawn by later tests is not affected by 30, 1 and 2.
    const int size = KivFontGetFontSize(), type = KivFontGetType(), effect = KivFontGetEffect();
    g.call(kSetFontSize, {30});
    g.call(kSetFontType, {1});
    g.call(kSetFontEffect, {2});
    EXPECT_EQ(KivFontGetFontSize(), 30);
    EXPECT_EQ(g.call(kGetFontSize), 30u);
    EXPECT_EQ(g.call(kGetFontType), 1u);
    EXPECT_EQ(g.call(kGetFontEffect), 2u);
    KivFontSetFontSize(size);
    KivFontSetType(type);
    KivFontSetEffect(effect);
}

TEST(SystemCursor, ACursorFromATgaAndTheSystemArrowBack) {
    GameData d;
    d.pictures["KHAND"] = solid(1, 1, 0xFFFFFFFF);
    Game g(d, idling());
    // The picture entry gives KHAND its file number, but the cursor is made from a TGA in the data
    // folder. That file therefore has to be on disk before set_cursor runs.
    const std::vector<uint32_t> pixels(16 * 16, 0xFF20A020);
    const std::vector<uint8_t> tga = kestrav::fixtures::tga_encode(16, 16, pixels);
    FILE* f = fopen((data_folder() + "\\KHAND.tga").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(tga.data(), 1, tga.size(), f);
    fclose(f);
    g.frames(2);
    HWND window = KivGetWindowHandle();
    // With a null instance LoadCursorA returns the shared system cursor, so comparing handles is
    // enough to recognise the arrow.
    const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    // What the window shows over its client area.
    auto shown = [&] {
        // SendMessageA returns once the window has handled WM_SETCURSOR, so GetCursor right after
        // it sees the window's choice without any real mouse movement.
        SendMessageA(window, WM_SETCURSOR, WPARAM(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return GetCursor();
    };
    g.mark();
    g.call(kSetCursor, {d.file("KHAND").word, 3, 4});
    EXPECT_TRUE(g.logged("set_cursor KHAND.tga, 3, 4"));
    EXPECT_FALSE(g.logged("cannot make a cursor"));
    const HCURSOR hand = shown();
    EXPECT_NE(hand, nullptr);
    EXPECT_NE(hand, arrow);
    g.call(kSetCursor, {uint32_t(kNone), 0, 0});
    EXPECT_TRUE(g.logged("set_cursor NULL"));
    EXPECT_EQ(shown(), arrow);
}

// The script leaves its findings in user memory. The list goes from 1 entry to 0 by the first
// return, to 2 by two pushes, to 1 by lpop(0), stays at 1 for lpop(-1), and is emptied by the
// second return, which lands at first.
TEST(SystemCallList, ReturnEntriesPushedAndPoppedByTheScript) {
    ScriptAssembler a;
    Label back = a.label(), first = a.label(), second = a.label();
    a.call(kLpush, 0, {imm(int32_t(back.number))});
    a.call(kLsize, 210);
    store(a, 0, reg(210));
    a.ret();  // into the pushed entry, at once
    store(a, 9, imm(1));
    a.bind(back);
    store(a, 1, imm(1));
    a.call(kLpush, 0, {imm(int32_t(first.number))});
    a.call(kLpush, 0, {imm(int32_t(second.number))});
    a.call(kLsize, 210);
    store(a, 2, reg(210));
    a.call(kLpop, 0, {imm(0)});  // one entry: the second
    a.call(kLsize, 210);
    store(a, 3, reg(210));
    a.call(kLpop, 0, {imm(-1)});  // none
    a.call(kLsize, 210);
    store(a, 4, reg(210));
    a.ret();
    // This code stands behind a return, so it can be reached just through its list entry. Word 6
    // staying 0 proves that lpop(0) removed the newest entry and not the oldest.
    a.bind(second);
    store(a, 6, imm(1));
    idle(a);
    a.bind(first);
    store(a, 5, imm(1));
    a.call(kLpop, 0, {imm(3)});  // the list is empty
    idle(a);
    Game g(GameData{}, a);
    g.frames(3);
    EXPECT_EQ(g.user(0), 1u);
    EXPECT_EQ(g.user(9), 0u) << "the return went to the pushed label";
    EXPECT_EQ(g.user(1), 1u);
    EXPECT_EQ(g.user(2), 2u);
    EXPECT_EQ(g.user(3), 1u) << "lpop(0) pops one";
    EXPECT_EQ(g.user(4), 1u) << "a negative count pops nothing";
    EXPECT_EQ(g.user(5), 1u) << "the first entry was left";
    EXPECT_EQ(g.user(6), 0u);
    EXPECT_TRUE(g.logged("lpop : count -1 refused"));
    EXPECT_TRUE(g.logged("error : lpop non stack"));
    EXPECT_EQ(g.c->lpop_count, 0u) << "no frames for entries that were not there";
}

TEST(SystemCallList, ALabelPastTheTablePushesNoEntry) {
    Game g(GameData{}, idling());
    g.frames(2);
    // An entry to the code base would send the next return to the start.
    g.call(kLpush, {100000});
    // The idle script has pushed nothing, so a size of 0 means that the refused label left no
    // entry at all.
    EXPECT_EQ(g.call(kLsize), 0u);
    EXPECT_FALSE(g.logged("lpush 12"));
}
