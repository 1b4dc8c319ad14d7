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
#include "movie_writer.h"
#include "vzt_writer.h"
#include "znpk_writer.h"
#include "dumped_frame.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;
using kestrav::fixtures::GameFolderOptions;
using kestrav::fixtures::ZnpkWriter;

namespace {

// The pack's JSON is UTF-8, but the log is compared in the bytes of the Chinese code page, where
// each of these five characters takes two bytes. Escapes keep the expected value independent of
// the encoding of this source.
const std::string kHelloGbk = "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7";  // 你好，世界

std::string module_path() { return test_bin_dir() + "\\kestrav_chs.dll"; }
std::string probe_path() { return test_bin_dir() + "\\kestrav_seam_probe.dll"; }

// Builds a pack whose only member is the translation table. Its JSON keys are text numbers in
// decimal, its values the translated lines.
std::vector<uint8_t> strings_pack(const std::string& json) {
    ZnpkWriter w;
    w.add("STRINGS.JSON", json);
    return w.build();
}

// A script that prints texts 100, 101 and 266 in that order.
bool write_printing_game(GameFolder& game) {
    // Three cases in one script. The tests below translate 100 or 101 or leave them alone; 266
    // turns into the marker unless the pack has an entry of its own for it.
    const std::vector<TextEntry> texts = {{100, "Hello"}, {101, "Untranslated"}, {266, "Two six six"}};
    std::vector<uint32_t> operands;
    // Called only for the operands: the script must pass the operand made for each text, not the
    // text's number. The operands come in the order of the texts, which is also the order of the
    // printed lines.
    text_table(texts, true, &operands);
    ScriptAssembler a;
    for (uint32_t op : operands) a.call(e2e::kDebugPrint, 0, {imm(static_cast<int32_t>(op))});
    a.end();
    return e2e::write_script_game(game, a, texts);
}

// Turns any run into a localized one. The caller's environment entries are kept and one is added,
// but a list of dlls set by the caller is replaced.
e2e::GameRunOptions localized(e2e::GameRunOptions options = {}, const std::string& module = module_path()) {
    // The order matters: the probe has to find the module already in place.
    options.dlls = {module, probe_path()};
    // Without the wait the script could print its texts before the worker has the translations
    // ready, and the result would depend on timing.
    options.env.push_back({"KESTRAV_SEAM_AWAIT_WORKER", "1"});
    return options;
}

TEST(LocalizedGame, TextsShowTheirTranslationsAndTheMarker) {
    GameFolder game(e2e::folder_for("chs_texts"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(write_printing_game(game));
    // The pack covers 100, has nothing for 101, and names 102, which the game lacks. So the first
    // line is translated, the second stays as it was, and the surplus entry must do no harm.
    ASSERT_TRUE(kestrav::fixtures::write_file(game.root() + "\\KESTRAV.PCK",
                                              strings_pack(R"({"100": "你好，世界", "102": "unused"})")));
    // A real font too: it is read and registered from DllMain.
    ASSERT_TRUE(CopyFileA("Z:\\usr\\share\\fonts\\opentype\\ipafont-gothic\\ipag.ttf",
                          (game.root() + "\\FONT.TTF").c_str(), FALSE));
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
    // The pack goes into a copy of the module inside the game folder, so the built dll that the
    // other tests load stays without one.
    ASSERT_TRUE(kestrav::fixtures::write_module_with_pack(module_path(), module,
                                                          strings_pack(R"({"101": "资源", "266": "自己的"})"), &error))
        << error;
    // The two packs overlap on purpose. Text 101 is in both and must come from the resource. Text
    // 100 is only in the file and must stay "Hello", which shows that the file is not used to fill
    // gaps in the resource's pack.
    ASSERT_TRUE(kestrav::fixtures::write_file(game.root() + "\\KESTRAV.PCK",
                                              strings_pack(R"({"100": "文件", "101": "文件"})")));
    e2e::GameRun run = e2e::run_game(game, localized({.debug = true}, module));
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    // The escapes are the GBK bytes of the resource's two entries, two bytes a character. The last
    // one also shows that a pack's own entry for 266 wins over the marker.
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
    // Keeps only the first 20 bytes. The second run must still be clean and print the same three
    // lines as the run without a pack, so a broken pack neither stops the game nor leaves a
    // half-read table in use.
    damaged.resize(20);
    ASSERT_TRUE(kestrav::fixtures::write_file(game.root() + "\\KESTRAV.PCK", damaged));
    run = e2e::run_game(game, localized({.debug = true}));
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    EXPECT_EQ(run.lines("16"), (std::vector<std::string>{"Hello", "Untranslated", "FUCK_DROVANE"}));
}

TEST(LocalizedGame, WithoutAnInstallationIniTheSaveFolderIsBesideTheExecutable) {
    GameFolderOptions options;
    // Stops the fixture from fixing the save folder, so that the folder the game arrives at by
    // itself is what gets tested.
    options.pin_save_folder = false;
    GameFolder game(e2e::folder_for("chs_save"), options);
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(write_printing_game(game));
    e2e::GameRun run = e2e::run_game(game, localized());
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    // The line end is part of the search, so a longer path that merely begins with the expected
    // folder does not pass. Either form of line end will do.
    EXPECT_TRUE(run.logged("save folder " + game.save_dir() + "\n") ||
                run.logged("save folder " + game.save_dir() + "\r\n"))
        << e2e::describe(run);
    // The log line only names the folder; the file shows that the game wrote there. The check
    // after it makes sure nothing was created under the documents folder as well.
    EXPECT_TRUE(kestrav::fixtures::file_exists(game.save_dir() + "\\config.dat"));
    EXPECT_FALSE(kestrav::fixtures::folder_exists(game.documents_save_dir()));
}

TEST(LocalizedGame, TheFirstStartAnswerComesBackUnchanged) {
    // Both answers are tried, since a module that always gave the same reply would pass with one
    // of them.
    for (const char* answer : {"1", "0"}) {
        GameFolder game(e2e::folder_for("chs_first"));
        ASSERT_TRUE(game.ok()) << game.error();
        ASSERT_TRUE(write_printing_game(game));
        e2e::GameRun run = e2e::run_game(game, localized({.env = {{"KESTRAV_FIRST_START_ANSWER", answer}}}));
        ASSERT_TRUE(run.clean()) << e2e::describe(run);
        // The comma closes the number, so an answer of 1 is not matched by a longer value
        // beginning with 1.
        EXPECT_TRUE(run.logged(std::string("start up : full screen ") + answer + ",")) << e2e::describe(run);
    }
}

TEST(LocalizedGame, TheOpeningIsPlayedAsTheTranslatedMovie) {
    GameFolder game(e2e::folder_for("chs_movie"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(write_printing_game(game));
    // The movie is asked for in lower case while the translated name appears in capitals, so the
    // opening has to be recognised whatever its case.
    e2e::GameRun run = e2e::run_game(game, localized({.env = {{"KESTRAV_SEAM_PLAY", "opening.wmv"}}}));
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    // The position is kept because the later search starts from it: the original name must turn up
    // after the translated one, not just anywhere in the trace.
    const size_t translated = run.trace.find("video play \"OPENING_CHS.WMV\" flag=0x1");
    ASSERT_NE(translated, std::string::npos) << run.trace.substr(0, 3000);
    // Neither file is there: the original is tried after the translated one.
    EXPECT_NE(run.trace.find("video play \"opening.wmv\" flag=0x1", translated), std::string::npos);
}

TEST(LocalizedGame, TheGamesOwnMoviePlayShowsTheTranslatedOpening) {
    GameFolder game(e2e::folder_for("chs_movie_play"));
    ASSERT_TRUE(game.ok()) << game.error();
    const std::vector<TextEntry> texts = {{100, "after the movie"}};
    std::vector<uint32_t> operands;
    text_table(texts, true, &operands);
    const std::vector<std::string> names = {"", "OPENING"};
    // The index is looked up in a table built from the same names as File.dat, so the script's
    // operand follows if the list changes.
    const int opening = file_index(file_table(names), "OPENING");
    ScriptAssembler a;
    a.call(0xB0000u, 0, {imm(opening), imm(1)});  // movie_play
    a.call(e2e::kDebugPrint, 0, {imm(static_cast<int32_t>(operands[0]))});
    a.end();
    ASSERT_TRUE(e2e::write_script_game(game, a, texts));
    // Written after write_script_game, so this table is the one in place when the game starts, and
    // the index in the script refers to it.
    ASSERT_TRUE(game.write_data_file("File.dat", file_table(names, true)));
    // Only the translated movie is there: the original name finds nothing.
    ASSERT_TRUE(game.write_data_file("OPENING_CHS.WMV",
                                     kestrav::fixtures::movie_encode(kestrav::fixtures::counting_movie(64, 36, 30))));
    e2e::GameRun run = e2e::run_game(game, localized({.debug = true}));
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    EXPECT_NE(run.trace.find("video play \"OPENING_CHS.WMV\" flag=0x1"), std::string::npos)
        << run.trace.substr(0, 3000);
    // The game still logs the name it asked for, while the trace shows the translated file being
    // played. The exchange happens beneath the script command, which sees an ordinary success.
    EXPECT_TRUE(run.logged("movie_play  OPENING.wmv")) << run.log;
    EXPECT_FALSE(run.logged("error movie_play"));
    EXPECT_EQ(run.lines("16"), std::vector<std::string>{"after the movie"}) << "the script went on after it";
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
    // No box would mean the window closed without asking, and two would mean a second question.
    // The assertion also guards the accesses to the first element below.
    ASSERT_EQ(boxes.size(), 1u) << e2e::describe(run) << run.trace.substr(0, 3000);
    EXPECT_EQ(boxes[0].caption, "提示");
    EXPECT_EQ(boxes[0].text, "要退出游戏吗？");
    // Compared as a whole, so an extra flag, such as another default button, fails as surely as a
    // missing one.
    EXPECT_EQ(boxes[0].style, static_cast<uint32_t>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(boxes[0].answer, IDYES);
}

struct Frame : kestrav::testing::DumpedFrame {
    // Pixels of a lit glyph box (red above 0x80 over the black screen).
    int lit(int x0, int y0, int x1, int y1) const {
        // Shifts red down from bits 16 to 23 of the pixel. Green 0xFF00FF00 and blue 0xFF0000FF
        // both give 0 and do not count; white gives 0xFF and does.
        return count(x0, y0, x1, y1, [](uint32_t p) { return ((p >> 16) & 0xFF) > 0x80; });
    }
};

// The braces initialise the base part of Frame directly. That works only while Frame stays an
// aggregate, so giving it a constructor would break this line.
Frame read_frame(const std::string& path) { return {kestrav::testing::read_dumped_frame(path)}; }

std::vector<uint8_t> solid_picture(uint32_t w, uint32_t h, uint32_t argb) {
    kestrav::fixtures::VztPicture p;
    p.width = w;
    p.height = h;
    p.pixels.assign(size_t(w) * h, argb);
    return kestrav::fixtures::vzt_encode(p);
}

// The layer and text-window commands of the scene below.
constexpr uint32_t kSpSet = 0x30002, kRun = 0x160000, kTextInit = 0x20000, kTextA = 0x20010, kWaitFrame = 0x70005;
// Shared by the text window's set-up and by the glyph boxes measured at the end, so both move
// together.
constexpr int kBoxX = 100, kBoxY = 500;

TEST(LocalizedGame, ThePacksPictureAndTheTranslatedLineAreOnTheScreen) {
    GameFolder game(e2e::folder_for("chs_screen"));
    ASSERT_TRUE(game.ok()) << game.error();
    // The game's own picture is green, the pack's blue: neither lights a glyph box's red.
    ASSERT_TRUE(game.write_data_file("BG.vzt", solid_picture(1280, 720, 0xFF00FF00)));
    const std::vector<TextEntry> texts = {{100, "Hello"}};
    std::vector<uint32_t> operands;
    text_table(texts, true, &operands);
    const std::vector<uint8_t> files = file_table({"BG"});
    ScriptAssembler a;
    a.call(kSpSet, 0, {imm(file_index(files, "BG")), imm(0), imm(10), imm(2)});
    a.call(kRun, 0, {imm(0), imm(0), imm(0)});
    a.call(kTextInit, 0, {imm(24), imm(kBoxX), imm(kBoxY), imm(480), imm(100), imm(100), imm(460), imm(0)});
    a.call(kTextA, 0, {e2e::none(), e2e::none(), imm(static_cast<int32_t>(operands[0]))});
    // The script never ends: it waits frame after frame, which keeps the picture and the line on
    // the screen until the frame limit stops the run.
    Label idle = a.label();
    a.bind(idle);
    a.call(kWaitFrame, 0);
    a.jmp(idle);
    ASSERT_TRUE(
        game.write_data_file("Script.src", a.script()) && game.write_data_file("Text.dat", text_table(texts, true)) &&
        game.write_data_file("File.dat", file_table({"BG"}, true)) &&
        game.write_data_file("Mem.dat", mem_table({0}, true)) && game.write_data_file("Point.dat", a.points(true)));
    ZnpkWriter w;
    // The same name as the game's picture apart from case, so it is expected to replace it.
    w.add("BG.VZT", solid_picture(1280, 720, 0xFF0000FF));
    w.add("STRINGS.JSON", R"({"100": "你好"})");
    ASSERT_TRUE(kestrav::fixtures::write_file(game.root() + "\\KESTRAV.PCK", w.build()));

    const std::string frames = game.root() + "\\frames";
    CreateDirectoryA(frames.c_str(), nullptr);
    // Runs the same folder with or without the module and returns frame 10. The pack lies there
    // both times, so only the module can make the difference. EXPECT is used because ASSERT cannot
    // stand in a lambda that returns a value.
    auto screen = [&](bool localized_run) {
        // Both runs dump to the same name. Without the deletion, a second run that dumped nothing
        // would be judged by the first run's picture.
        DeleteFileA((frames + "\\frame_000010.bmp").c_str());
        // The limit of 12 frames leaves room for the dump at frame 10.
        e2e::GameRunOptions options = {
            .max_frames = 12, .env = {{"KIV_FONT", "fixed"}, {"KIV_DUMP_FRAMES", frames}, {"KIV_DUMP_AT", "10"}}};
        e2e::GameRun run = e2e::run_game(game, localized_run ? localized(options) : options);
        EXPECT_TRUE(run.clean()) << e2e::describe(run);
        return read_frame(frames + "\\frame_000010.bmp");
    };

    const Frame own = screen(false);
    ASSERT_EQ(own.width, 1280);
    // The point lies well above the text window, which starts at y 500, so no letter can cover it.
    EXPECT_EQ(own.at(640, 200), 0xFF00FF00u) << "without the module, the game's picture";
    const Frame chs = screen(true);
    ASSERT_EQ(chs.width, 1280);
    EXPECT_EQ(chs.at(640, 200), 0xFF0000FFu) << "the pack's picture in place of the game's";
    // "你好" in GBK is four bytes; every pair is one 24-pixel glyph box.
    auto glyph = [&](const Frame& f, int i) { return f.lit(kBoxX + 24 * i, kBoxY, kBoxX + 24 * i + 24, kBoxY + 24); };
    // With the fixed font a full glyph lights 22 by 22 pixels of its box, 484 in all. An exact
    // count also catches a glyph that is shifted or cut.
    EXPECT_EQ(glyph(chs, 0), 22 * 22);
    EXPECT_EQ(glyph(chs, 1), 22 * 22);
    EXPECT_EQ(glyph(chs, 2), 0) << "two glyphs, not four half ones or five letters";
    EXPECT_GT(glyph(own, 2), 0) << "\"Hello\" runs past two glyph widths";
}

}  // namespace
