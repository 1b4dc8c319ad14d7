// The game task inside the engine's own frame loop (headless, virtual clock,
// fed input): a click ends a skippable wait, the window-mode key runs the
// message handler in its frame, and the end of the game writes system.dat.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include "services/services.h"
#include "shell/app_info.h"
#include "shell/system_data.h"
#include "tables.h"
#include "test_env.h"
#include "vm/game_task.h"

namespace {

using fixtures::imm;
using fixtures::Label;
using fixtures::reg;
using fixtures::ScriptAssembler;

int KIVAPI start_game(void) { return start_func(); }

void feed_next(uint32_t push, uint32_t keyex) {
    KivInputFrame in{};
    in.push = push;
    in.keyex = keyex;
    in.mouse_x = 100;
    in.mouse_y = 100;
    in.active = -1;
    kiv_test()->feed(kiv_test()->frame_number(), &in);
}

uint32_t reg_of_game(int n) {
    GameState* g = game_state();
    return g ? g->context.memory.registers[n] : 0xFFFFFFFFu;
}

TEST(GameTask, ClickWindowKeyAndTheEndOfTheGame) {
    // The data folder is the one the engine searches; Script.src and the tables.
    std::string data = fresh_folder("sysdata_data");
    std::string save = fresh_folder("game_task_save");
    strcpy(g_app_info.save_folder, save.c_str());
    strcpy(g_app_info.product_name, "Kestrav");

    ScriptAssembler a;
    Label handler = a.label();
    a.call(kCreateMessage, 0, {imm((int32_t)handler.number)});
    a.call(kWait, 0, {imm(-1), imm(1)});  // until a click
    a.mov(reg(1), imm(1));
    park(a);
    a.bind(handler);
    a.call(kGetMessage, 3);
    a.call(kGetMessageParam, 4, {reg(3)});
    a.add(reg(6), imm(1));
    a.ret();
    ASSERT_TRUE(write_bytes(data + "\\Script.src", a.script()));
    ASSERT_TRUE(write_bytes(data + "\\Point.dat", a.points()));
    const std::string long_text(255, 'y');
    std::vector<uint32_t> offsets;
    ASSERT_TRUE(write_bytes(data + "\\Text.dat", fixtures::text_table({{0, "x"}, {1, long_text}}, true, &offsets, 16)));
    ASSERT_TRUE(write_bytes(data + "\\File.dat", fixtures::file_table({"BG01", "BG02"}, true)));
    ASSERT_TRUE(write_bytes(data + "\\Mem.dat", fixtures::mem_table({1, 2, 3})));

    EngineParameters p;
    KivDefaultCreate(&p);
    p.instance = GetModuleHandleA(nullptr);
    p.title = g_app_info.product_name;
    p.class_name = g_app_info.product_name;
    p.start_func = start_game;
    ASSERT_NE(KivInit(&p), 0);

    ASSERT_EQ(kiv_test()->run_frames(10), 10u);
    ASSERT_NE(game_state(), nullptr);
    EXPECT_TRUE(system_data_ready(game_state()));
    EXPECT_EQ(reg_of_game(1), 0u);

    feed_next(KIV_MOUSE_LEFT, 0);  // a click
    kiv_test()->run_frames(2);
    EXPECT_EQ(reg_of_game(1), 1u);

    // The skip flags: bit 2 while the skip key is held, bit 3 for an
    // advance input in this frame (a push of 0x800006's keys without the
    // held 0x20, or the wheel turned forward).
    struct Keys {
        uint32_t push, on;
        int32_t wheel;
        uint32_t flags;
    } keys[] = {
        {0, 0x8, 0, 0x4},        {0x2, 0, 0, 0x8},  {0x4, 0, 0, 0x8},
        {0x800000, 0x8, 0, 0xC}, {0x2, 0x20, 0, 0}, {0x1, 0, 0, 0},
        {0, 0, 1, 0x8},          {0, 0, -1, 0},     {0, 0, 0, 0},
    };
    for (const Keys& k : keys) {
        KivInputFrame in{};
        in.push = k.push;
        in.on = k.on;
        in.wheel = k.wheel;
        in.mouse_x = 100;
        in.mouse_y = 100;
        in.active = -1;
        kiv_test()->feed(kiv_test()->frame_number(), &in);
        kiv_test()->run_frames(1);
        EXPECT_EQ(get_skip_flags(), k.flags)
            << "push 0x" << std::hex << k.push << " on 0x" << k.on << " wheel " << std::dec << k.wheel;
    }
    EXPECT_EQ(reg_of_game(1), 1u);

    feed_next(0, KIV_KEYEX_WINDOW_MODE);
    kiv_test()->run_frames(1);
    EXPECT_EQ(reg_of_game(6), 1u);
    EXPECT_EQ(reg_of_game(3), 0u);  // message 0
    EXPECT_EQ(reg_of_game(4), 1u);  // window mode 0: switch to full screen
    kiv_test()->run_frames(3);
    EXPECT_EQ(reg_of_game(6), 1u);
    EXPECT_EQ(game_state()->context.memory.stack_depth, 0u);

    // The debug window title: product name and text together pass the
    // 260 bytes of a path-sized field.
    CommandContext* c = &game_state()->context;
    const std::string long_product(259, 'P');
    strcpy(g_app_info.product_name, long_product.c_str());
    kiv_test()->force(KIV_FORCE_DEBUGIS, 1);
    struct Title {
        uint32_t text, mode;
        std::string caption;
    } titles[] = {
        {offsets[1], 0, long_product + " - " + long_text},
        {offsets[1], 1, long_text},
        {kValueNone, 0, long_product},
    };
    for (const Title& k : titles) {
        value_stack_push(c, k.mode);
        value_stack_push(c, k.text);
        cmd_debug_set_window_title(c);
        char caption[1024] = {};
        GetWindowTextA(KivGetWindowHandle(), caption, sizeof caption);
        EXPECT_EQ(caption, k.caption);
    }
    kiv_test()->force(KIV_FORCE_DEBUGIS, -1);
    strcpy(g_app_info.product_name, "Kestrav");

    // A fresh system.dat was made at the first frame and is written at the end.
    text_read_set(game_state(), 9);
    KivEnd();
    kiv_test()->run_frames(2);
    TestGame t(false);
    ASSERT_TRUE(system_data_load(t.record()));
    EXPECT_TRUE(text_read_test(t.record(), 9));
    EXPECT_EQ(t.record()->context.access.read_size, 3u);
    g_app_info.save_folder[0] = '\0';
}

// What system.dat holds for the engine reaches it at load, and the window
// mode is the engine's at every save, whatever the record last held.
TEST(GameTask, SystemDatSettingsReachTheEngineAndTheWindowModeIsReadAtSave) {
    if (KivGetWindowHandle() == nullptr) {  // run alone: the engine of the test above is not there
        EngineParameters p;
        KivDefaultCreate(&p);
        p.instance = GetModuleHandleA(nullptr);
        p.title = p.class_name = "services_tests";
        ASSERT_NE(KivInit(&p), 0);
    }
    std::string data = fresh_folder("sysdata_data");
    ScriptAssembler a;
    a.nop();
    ASSERT_TRUE(write_bytes(data + "\\Script.src", a.script()));
    ASSERT_TRUE(write_bytes(data + "\\Text.dat", fixtures::text_table({{0, "x"}}, true)));
    ASSERT_TRUE(write_bytes(data + "\\File.dat", fixtures::file_table({"BG01"}, true)));
    std::string save = fresh_folder("apply_save");
    strcpy(g_app_info.save_folder, save.c_str());
    for (uint32_t stored : {1u, 0u}) {
        SCOPED_TRACE(stored);
        {
            // A file whose settings say: this window mode, effects off.
            TestGame t(false);
            ASSERT_TRUE(system_data_create(t.record()));
            t.record()->settings.window_mode = stored;
            t.record()->settings.effect_enable = 0;
            KivWindowChangeMode((int)stored);
            ASSERT_TRUE(system_data_save(t.record()));
        }
        KivWindowChangeMode(stored ? 0 : 1);
        KivEffectEnable(1);
        TestGame t(false);
        GameState* g = t.record();
        ASSERT_TRUE(system_data_load(g));
        EXPECT_EQ(KivCheckWindowMode(), (int)stored) << "applied at load";
        EXPECT_EQ(KivEffectEnableIs(), 0) << "applied at load";
        // The player switches; the record still says what was loaded.
        KivWindowChangeMode(stored ? 0 : 1);
        ASSERT_TRUE(system_data_save(g));
        std::vector<uint8_t> bytes = read_bytes(save + "\\system.dat");
        ASSERT_GE(bytes.size(), 14u);
        EXPECT_EQ(bytes[10], stored ? 0u : 1u) << "window mode at offset 10, read at the save";
    }
    KivWindowChangeMode(0);
    KivEffectEnable(1);
    g_app_info.save_folder[0] = '\0';
}

}  // namespace
