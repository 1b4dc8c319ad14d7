// The localization module in the game under the Japanese code page: it
// warns once that it needs the Simplified-Chinese one, and the game starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "e2e_game.h"

using kestrav::fixtures::GameFolder;

TEST(LocalizationModule, WarnsOnceUnderAnotherCodePageAndTheGameStillStarts) {
    ASSERT_EQ(GetACP(), 932u);
    GameFolder game(e2e::folder_for("chs_on_932"));
    ASSERT_TRUE(game.ok()) << game.error();
    fixtures::ScriptAssembler a;
    a.end();
    ASSERT_TRUE(e2e::write_script_game(game, a));
    e2e::GameRun run = e2e::run_game(game, {.max_frames = 10, .dlls = {test_bin_dir() + "\\kestrav_chs.dll"}});
    EXPECT_EQ(run.result.exit_code, 0) << e2e::describe(run);
    EXPECT_TRUE(run.logged("start up : ")) << e2e::describe(run);
    const std::vector<MsgBoxRecord> boxes = run.boxes();
    ASSERT_EQ(boxes.size(), 1u) << e2e::describe(run);
    EXPECT_EQ(boxes[0].caption, "提示");
    EXPECT_EQ(boxes[0].text,
              "本程序只能在简体中文环境下运行。\n"
              "如果您的设备使用的是其他语言设置，软件可能无法正常启动或运行。\n\n"
              "您可以选择以下任一方法解决：\n"
              "1. 将系统的“非Unicode程序的语言”设置为“简体中文（中国）”，然后重启设备。\n"
              "2. 使用 Locale Emulator 等工具以简体中文环境启动本软件。");
    EXPECT_EQ(boxes[0].style, static_cast<uint32_t>(MB_ICONWARNING));
}
