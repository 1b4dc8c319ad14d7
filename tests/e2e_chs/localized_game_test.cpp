// The localization module placed into the real kestrav.exe by the launcher,
// under the Simplified-Chinese code page: texts fetched through the game's
// text-record fetch (written to the log by the script's debug output), the
// pack from a file or from the module's resource, the seams, the first-start
// answer, the quit prompt and the opening movie.
//
// The seam probe goes in after the module and holds the first-start dialog
// until the module's worker has finished, so the game runs with the pack and
// the translations in place from its first frame.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "e2e_game.h"
#include "module_resource.h"
#include "znpk_writer.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;
using kestrav::fixtures::GameFolderOptions;
using kestrav::fixtures::ZnpkWriter;

namespace {

const std::string kHelloGbk = "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7";  // 你好，世界

std::string module_path() { return test_bin_dir() + "\\kestrav_chs.dll"; }
std::string probe_path() { return test_bin_dir() + "\\kestrav_seam_probe.dll"; }

std::vector<uint8_t> strings_pack(const std::string& json) {
    ZnpkWriter w;
    w.add("STRINGS.JSON", json);
    return w.build();
}

// A script that prints texts 100, 101 and 266 in that order.
bool write_printing_game(GameFolder& game) {
    const std::vector<TextEntry> texts = {{100, "Hello"}, {101, "Untranslated"}, {266, "Two six six"}};
    std::vector<uint32_t> operands;
    text_table(texts, true, &operands);
    ScriptAssembler a;
    for (uint32_t op : operands) a.call(e2e::kDebugPrint, 0, {imm(static_cast<int32_t>(op))});
    a.end();
    return e2e::write_script_game(game, a, texts);
}

e2e::GameRunOptions localized(e2e::GameRunOptions options = {}, const std::string& module = module_path()) {
    options.dlls = {module, probe_path()};
    options.env.push_back({"KESTRAV_SEAM_AWAIT_WORKER", "1"});
    return options;
}

TEST(LocalizedGame, TextsShowTheirTranslationsAndTheMarker) {
    GameFolder game(e2e::folder_for("chs_texts"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(write_printing_game(game));
    ASSERT_TRUE(kestrav::fixtures::write_file(game.root() + "\\KESTRAV.PCK",
                                              strings_pack(R"({"100": "你好，世界", "102": "unused"})")));
    const std::string report = game.root() + "\\seams.txt";
    e2e::GameRun run = e2e::run_game(game, localized({.debug = true, .env = {{"KESTRAV_SEAM_REPORT", report}}}));
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    EXPECT_EQ(run.lines("16"), (std::vector<std::string>{kHelloGbk, "Untranslated", "FUCK_DROVANE"}));
    // Read after the module's DllMain: the drawer pairs every byte, and the
    // Documents candidate is gone.
    const std::string seams = e2e::text_of(kestrav::fixtures::read_file(report));
    EXPECT_NE(seams.find("rule=1 documents=0"), std::string::npos) << seams;
}

TEST(LocalizedGame, ThePackInTheModulesResourceComesFirst) {
    GameFolder game(e2e::folder_for("chs_resource"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(write_printing_game(game));
    const std::string module = game.root() + "\\kestrav_chs.dll";
    std::string error;
    ASSERT_TRUE(kestrav::fixtures::write_module_with_pack(module_path(), module,
                                                          strings_pack(R"({"101": "资源", "266": "自己的"})"), &error))
        << error;
    ASSERT_TRUE(kestrav::fixtures::write_file(game.root() + "\\KESTRAV.PCK",
                                              strings_pack(R"({"100": "文件", "101": "文件"})")));
    e2e::GameRun run = e2e::run_game(game, localized({.debug = true}, module));
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    EXPECT_EQ(run.lines("16"), (std::vector<std::string>{"Hello", "\xD7\xCA\xD4\xB4", "\xD7\xD4\xBC\xBA\xB5\xC4"}));
}

TEST(LocalizedGame, WithoutAPackOnlyTheMarkerChanges) {
    GameFolder game(e2e::folder_for("chs_nopack"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(write_printing_game(game));
    e2e::GameRun run = e2e::run_game(game, localized({.debug = true}));
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    EXPECT_EQ(run.lines("16"), (std::vector<std::string>{"Hello", "Untranslated", "FUCK_DROVANE"}));
    // And a damaged pack is no pack.
    std::vector<uint8_t> damaged = strings_pack(R"({"100": "你好"})");
    damaged.resize(20);
    ASSERT_TRUE(kestrav::fixtures::write_file(game.root() + "\\KESTRAV.PCK", damaged));
    run = e2e::run_game(game, localized({.debug = true}));
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    EXPECT_EQ(run.lines("16"), (std::vector<std::string>{"Hello", "Untranslated", "FUCK_DROVANE"}));
}

TEST(LocalizedGame, WithoutAnInstallationIniTheSaveFolderIsBesideTheExecutable) {
    GameFolderOptions options;
    options.pin_save_folder = false;
    GameFolder game(e2e::folder_for("chs_save"), options);
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(write_printing_game(game));
    e2e::GameRun run = e2e::run_game(game, localized());
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    EXPECT_TRUE(run.logged("save folder " + game.save_dir() + "\n") ||
                run.logged("save folder " + game.save_dir() + "\r\n"))
        << e2e::describe(run);
    EXPECT_TRUE(kestrav::fixtures::file_exists(game.save_dir() + "\\config.dat"));
    EXPECT_FALSE(kestrav::fixtures::folder_exists(game.documents_save_dir()));
}

TEST(LocalizedGame, TheFirstStartAnswerComesBackUnchanged) {
    for (const char* answer : {"1", "0"}) {
        GameFolder game(e2e::folder_for("chs_first"));
        ASSERT_TRUE(game.ok()) << game.error();
        ASSERT_TRUE(write_printing_game(game));
        e2e::GameRun run = e2e::run_game(game, localized({.env = {{"KESTRAV_FIRST_START_ANSWER", answer}}}));
        ASSERT_TRUE(run.clean()) << e2e::describe(run);
        EXPECT_TRUE(run.logged(std::string("start up : full screen ") + answer + ",")) << e2e::describe(run);
    }
}

TEST(LocalizedGame, TheOpeningIsPlayedAsTheTranslatedMovie) {
    GameFolder game(e2e::folder_for("chs_movie"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(write_printing_game(game));
    e2e::GameRun run = e2e::run_game(game, localized({.env = {{"KESTRAV_SEAM_PLAY", "opening.wmv"}}}));
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    const size_t translated = run.trace.find("video play \"OPENING_CHS.WMV\" flag=0x1");
    ASSERT_NE(translated, std::string::npos) << run.trace.substr(0, 3000);
    // Neither file is there: the original is tried after the translated one.
    EXPECT_NE(run.trace.find("video play \"opening.wmv\" flag=0x1", translated), std::string::npos);
}

TEST(LocalizedGame, TheQuitPromptIsAskedInChinese) {
    GameFolder game(e2e::folder_for("chs_quit"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(write_printing_game(game));
    // The probe asks the engine's window to close once it exists; the real
    // clock keeps the game running meanwhile.
    e2e::GameRun run = e2e::run_game(
        game, localized({.max_frames = 1800,
                         .env = {{"KIV_CLOCK", "real"}, {"KIV_QUIT_ANSWER", "ask"}, {"KESTRAV_SEAM_CLOSE", "1"}},
                         .answers = "IDYES",
                         .timeout_ms = 60000}));
    ASSERT_EQ(run.result.exit_code, 0) << e2e::describe(run);
    const std::vector<MsgBoxRecord> boxes = run.boxes();
    ASSERT_EQ(boxes.size(), 1u) << e2e::describe(run) << run.trace.substr(0, 3000);
    EXPECT_EQ(boxes[0].caption, "提示");
    EXPECT_EQ(boxes[0].text, "要退出游戏吗？");
    EXPECT_EQ(boxes[0].style, static_cast<uint32_t>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(boxes[0].answer, IDYES);
}

}  // namespace
