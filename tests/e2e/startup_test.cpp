// Start-up and shut-down of the real kestrav.exe with our engine, headless,
// with every message box answered and recorded by the harness.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "game_folder.h"
#include "process_launch.h"

using namespace kestrav::fixtures;

namespace {

const char kStartupError[] = "起動エラー";

// What one run left behind: the launcher's result, two files read back whole, and fields parsed
// from the log. The parsed fields keep their defaults when the engine never logged its start, and
// 0 could not mark that because it is a valid value for both numbers.
struct GameRun {
    RunResult result;
    std::string log;
    std::string trace;
    // The words of the "start up" log line; -1 when it is missing.
    long full_screen = -1, flags = -1;
    // Empty when the start-up line is missing or names no folder.
    std::string save_folder;
};

// What a test may change about a run. The defaults give a run with no arguments, no prepared
// answers and no probe.
struct RunOptions {
    std::vector<std::string> args;
    std::string answers;
    std::vector<std::pair<std::string, std::string>> env;
    // Needed along with any KESTRAV_SEAM_ variable in env: the probe DLL is what reads those
    // variables, so setting one without loading it changes nothing.
    bool seam_probe = false;
    unsigned timeout_ms = 60000;
    // Part of the log, trace and box file names: runs that overlap in one
    // game folder need files of their own.
    std::string files = "run";
};

// A missing file and an empty one both give an empty string, so a check that some text is absent
// also passes when the file was not written.
std::string text_of(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Launches the game, waits for it to end, then reads its log and trace and picks the start-up line
// apart. It blocks for the whole run, so a test that has to act on the live game goes through
// BackgroundRun.
GameRun run_game(const GameFolder& game, const RunOptions& options = {}) {
    const std::string base = game.root() + "\\" + options.files;
    const std::string log = base + "_log.txt", trace = base + "_trace.txt", boxes = base + "_boxes.txt";
    // Several runs may share a folder. Old files go first, so a run that writes nothing is not
    // judged by the output of an earlier one.
    DeleteFileA(log.c_str());
    DeleteFileA(trace.c_str());
    DeleteFileA(boxes.c_str());
    LaunchSpec spec;
    spec.game = game.exe();
    spec.args = options.args;
    spec.msgbox_answers = options.answers;
    spec.timeout_ms = options.timeout_ms;
    // Headless, on the virtual clock and limited to three frames, so a run ends by itself once the
    // game loop is reached. A dialog before that loop still has to be answered or closed.
    spec.env = {{"KIV_HEADLESS", "1"}, {"KIV_CLOCK", "virtual"}, {"KIV_MAX_FRAMES", "3"},
                {"KIV_LOG", log},      {"KIV_TRACE", trace},     {"KESTRAV_MSGBOX_LOG", boxes}};
    spec.env.insert(spec.env.end(), options.env.begin(), options.env.end());
    if (options.seam_probe) spec.dlls.push_back(test_bin_dir() + "\\kestrav_seam_probe.dll");
    GameRun run;
    run.result = run_with_launcher(spec);
    run.log = text_of(read_file(log));
    run.trace = text_of(read_file(trace));
    size_t at = run.log.find("start up : ");
    if (at != std::string::npos) {
        // If the log stops without a line break, find returns npos and the length is huge; substr
        // then cuts it at the end of the log.
        std::string line = run.log.substr(at, run.log.find('\n', at) - at);
        unsigned w, h, sw, sh;
        unsigned long fs = 0, fl = 0;
        // The two fields are set only when all six numbers are read. A changed log format
        // therefore leaves -1, which fails the comparisons in the tests.
        if (sscanf(line.c_str(), "start up : full screen %lu, window %ux%u, screen %ux%u, flags 0x%lX", &fs, &w, &h,
                   &sw, &sh, &fl) == 6) {
            run.full_screen = static_cast<long>(fs);
            run.flags = static_cast<long>(fl);
        }
        size_t folder = line.find("save folder ");
        if (folder != std::string::npos) {
            // 12 is the length of "save folder ". The rest of the line is taken whole, so a path
            // with spaces survives.
            run.save_folder = line.substr(folder + 12);
            // The log is read as raw bytes, so a carriage return may still stand at the end and
            // would spoil the path comparison.
            while (!run.save_folder.empty() && (run.save_folder.back() == '\r' || run.save_folder.back() == '\n'))
                run.save_folder.pop_back();
        }
    }
    return run;
}

std::string describe(const GameRun& run) {
    std::string s = "exit " + std::to_string(run.result.exit_code) + (run.result.timed_out ? " (timed out)" : "") +
                    "\nlauncher: " + run.result.launcher_output + "\nboxes:";
    for (const MsgBoxRecord& b : run.result.message_boxes) s += "\n  [" + b.caption + "] " + b.text;
    // The log is cut to its first 4000 characters to keep a failure message readable; the start-up
    // part comes first.
    return s + "\nlog:\n" + run.log.substr(0, 4000);
}

// The serial is shared by all names and grows with each call, so a loop that asks for "version"
// five times gets five folders. It is a plain int: call this from the test's own thread, not from
// a background run.
std::string folder_for(const char* name) {
    static int serial;
    return test_scratch_dir() + "\\" + name + std::to_string(++serial);
}

// The config.dat record as words, or empty.
std::vector<uint32_t> config_words(const std::string& folder) {
    auto bytes = read_file(folder + "\\config.dat");
    std::vector<uint32_t> words;
    // A record is nine 32-bit words, 36 bytes. Another size gives an empty vector, so callers
    // check for size 9 before they index. The tests use word 2 for the width, 3 for the height, 4
    // for the flags and 7 for vsync.
    if (!bytes || bytes->size() != 36) return words;
    words.resize(9);
    memcpy(words.data(), bytes->data(), 36);
    return words;
}

// The product name becomes a folder name under Documents and a window class, both shared across
// the machine. The process id separates test programs running side by side, and the tick count
// separates calls made at different times.
std::string unique_product(const char* base) {
    return std::string(base) + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
}

// A Script.src header with a build stamp; the code is never reached here.
std::vector<uint8_t> script_with_stamp(uint32_t stamp) {
    std::vector<uint8_t> s = {'S', 'v', '2', '0'};
    // The stamp follows the four-byte tag with its lowest byte first: 0x1234 is stored as 34 12 00
    // 00. Eight zero bytes then fill the header to 16.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(stamp >> (8 * i)));
    for (int i = 0; i < 8; ++i) s.push_back(0);
    return s;
}

}  // namespace

// The default GameFolder pins the save folder and supplies a system.dat, so the first-start dialog
// does not appear. The run has to reach its end without a single box.
TEST(Startup, RunsHeadlessAndSavesConfigInThePinnedFolder) {
    GameFolder game(folder_for("plain"));
    ASSERT_TRUE(game.ok()) << game.error();
    GameRun run = run_game(game);
    EXPECT_EQ(run.result.exit_code, 0) << describe(run);
    EXPECT_TRUE(run.result.message_boxes.empty()) << describe(run);
    EXPECT_EQ(run.full_screen, 0) << describe(run);
    EXPECT_EQ(run.save_folder, game.save_dir());
    std::vector<uint32_t> config = config_words(game.save_dir());
    ASSERT_EQ(config.size(), 9u) << describe(run);
    EXPECT_EQ(config[2], 1280u);  // Comments without "SVGA"
    EXPECT_EQ(config[3], 720u);
    EXPECT_TRUE(config[4] & 0x8u);  // config_save sets bit 3
}

TEST(Startup, SeamTableIsReadableBeforeWinMain) {
    GameFolder game(folder_for("seams"));
    ASSERT_TRUE(game.ok()) << game.error();
    std::string report = game.root() + "\\seams.txt";
    // Designated initializers must follow the order of the members, so env stands before
    // seam_probe. The report path is passed on by the environment because the probe writes it from
    // inside the game's process.
    GameRun run = run_game(game, {.env = {{"KESTRAV_SEAM_REPORT", report}}, .seam_probe = true});
    EXPECT_EQ(run.result.exit_code, 0) << describe(run);
    // Version 1, 24 bytes, a hookable dialog entry, the fetch routine, and
    // both settings at their defaults.
    EXPECT_EQ(text_of(read_file(report)), "version=1 size=24 dialog=8BFF558BEC text=1 rule=0 documents=1\n");
}

// Each row starts from a usable version block and takes one thing away, so the box it gets can be
// tied to that one thing. The number at the end of the text tells the cases apart.
TEST(VersionBlock, MissingEntriesEndWithTheirBox) {
    struct Case {
        const char* what;
        // A lambda without captures converts to this pointer. It is null for the row that removes
        // the whole block, where there is no string to change.
        void (*change)(VersionStrings&);
        bool remove_block;
        const char* text;
    };
    const Case cases[] = {
        {"no version block", nullptr, true, "ファイル情報が見つかりませんでした。[0x0001]"},
        {"no translation table", [](VersionStrings& v) { v.translation_table = false; }, false,
         "ファイル情報が見つかりませんでした。[0x0003]"},
        {"no CompanyName", [](VersionStrings& v) { v.company_name.reset(); }, false,
         "ファイル情報に会社名が見つかりませんでした。[0x0004]"},
        {"no ProductName", [](VersionStrings& v) { v.product_name.reset(); }, false,
         "ファイル情報に製品名が見つかりませんでした。[0x0006]"},
        {"no OriginalFilename", [](VersionStrings& v) { v.original_filename.reset(); }, false,
         "ファイル情報に実行ファイル名が見つかりませんでした。[0x0007]"},
    };
    for (const Case& c : cases) {
        GameFolderOptions options;
        VersionStrings v;
        v.company_name = "Lanternfield";
        v.product_name = unique_product("Missing");
        // Runs after the names are filled in, so a reset here is not overwritten.
        if (c.change) c.change(v);
        options.version = v;
        options.remove_version_block = c.remove_block;
        options.pin_save_folder = false;
        GameFolder game(folder_for("version"), options);
        ASSERT_TRUE(game.ok()) << c.what << ": " << game.error();
        GameRun run = run_game(game);
        EXPECT_EQ(run.result.exit_code, 1) << c.what << "\n" << describe(run);
        ASSERT_EQ(run.result.message_boxes.size(), 1u) << c.what << "\n" << describe(run);
        EXPECT_EQ(run.result.message_boxes[0].caption, kStartupError) << c.what;
        EXPECT_EQ(run.result.message_boxes[0].text, c.text) << c.what;
        // 0xF0 masks the icon bits of the style; the button and other bits are not part of this
        // check.
        EXPECT_EQ(run.result.message_boxes[0].style & 0xF0u, static_cast<uint32_t>(MB_ICONQUESTION)) << c.what;
    }
}

// Spaces are dropped from the company name, a slash starts a folder below it, and a third part is
// ignored: "A b/C d/E" gives Ab\Cd. "SVGA" anywhere in Comments selects 800 by 600 instead of 1280
// by 720.
TEST(VersionBlock, CompanySubNameAndScreenSize) {
    struct Case {
        const char* company;
        const char* comments;        // null: no Comments
        std::string documents_tail;  // below Documents, before the product name
        uint32_t width, height;
    };
    const Case cases[] = {
        {"A b/C d/E", nullptr, "\\Ab\\Cd", 1280, 720},
        {"A b", "SVGA build", "\\Ab", 800, 600},
        {"A b", "svga", "\\Ab", 1280, 720},  // case-sensitive
    };
    std::string documents = shell_folder(0x05);
    ASSERT_FALSE(documents.empty());
    for (const Case& c : cases) {
        GameFolderOptions options;
        VersionStrings v;
        v.company_name = c.company;
        v.product_name = unique_product("Sub");
        if (c.comments) v.comments = c.comments;
        options.version = v;
        options.pin_save_folder = false;
        GameFolder game(folder_for("company"), options);
        ASSERT_TRUE(game.ok()) << game.error();
        // The path is worked out here independently of the game, for example
        // Documents\Ab\Cd\<product>\save, and then compared with the folder the game logs.
        std::string expected = documents + c.documents_tail + "\\" + *v.product_name + "\\save";
        write_file(expected + "\\system.dat", system_dat_with_stamp(0));  // no first-start dialog
        GameRun run = run_game(game);
        EXPECT_EQ(run.result.exit_code, 0) << c.company << "\n" << describe(run);
        EXPECT_EQ(run.save_folder, expected) << c.company;
        std::vector<uint32_t> config = config_words(expected);
        ASSERT_EQ(config.size(), 9u) << c.company << "\n" << describe(run);
        EXPECT_EQ(config[2], c.width) << c.company;
        EXPECT_EQ(config[3], c.height) << c.company;
        // These folders are in the real Documents of the user running the test. All three rows lie
        // below Ab, so removing it clears whichever row just ran.
        remove_tree(documents + "\\Ab");
    }
}

TEST(VersionBlock, OverlongStringsAreCut) {
    GameFolderOptions options;
    VersionStrings v;
    // A company name past the 260-byte field makes the ini and Documents
    // paths too long: the folder beside the executable is used.
    v.company_name = std::string(300, 'c');
    v.product_name = unique_product("Long") + std::string(200, 'p');
    v.comments = std::string(600, 'x') + "SVGA";  // far past a field's size: still found
    options.version = v;
    options.pin_save_folder = false;
    GameFolder game(folder_for("long"), options);
    ASSERT_TRUE(game.ok()) << game.error();
    GameRun run = run_game(game);
    EXPECT_EQ(run.result.exit_code, 0) << describe(run);
    EXPECT_EQ(run.save_folder, game.save_dir());
    std::vector<uint32_t> config = config_words(game.save_dir());
    ASSERT_EQ(config.size(), 9u) << describe(run);
    // 800 by 600 shows that the search got past the 600 filler characters to the "SVGA" behind
    // them.
    EXPECT_EQ(config[2], 800u);
    EXPECT_EQ(config[3], 600u);
}

TEST(Startup, EngineStartFailureIsReportedAndEndsWithCode1) {
    // A product name that fits its field but not a window class name: the
    // engine cannot register its window class, and KivInit fails.
    GameFolderOptions options;
    VersionStrings v;
    // The process id makes the company folder this test's own, so the cleanup at the end can
    // remove it whole.
    v.company_name = "Lanternfield" + std::to_string(GetCurrentProcessId());
    // A window class name may have at most 256 characters, and the 300 added here go past that
    // whatever the unique part is.
    v.product_name = unique_product("Init") + std::string(300, 'i');
    options.version = v;
    GameFolder game(folder_for("init"), options);
    ASSERT_TRUE(game.ok()) << game.error();
    GameRun run = run_game(game);
    EXPECT_EQ(run.result.exit_code, 1) << describe(run);
    ASSERT_EQ(run.result.message_boxes.size(), 1u) << describe(run);
    EXPECT_EQ(run.result.message_boxes[0].caption, kStartupError);
    EXPECT_EQ(run.result.message_boxes[0].text, "ゲームエンジンの初期化に失敗しました。");
    EXPECT_EQ(run.log.find("script load error"), std::string::npos);  // the game never ran
    remove_tree(shell_folder(0x1a) + "\\" + game.company());
}

// The rows fix the order of choice: SaveFold from the ini, then Documents, then the save folder
// beside the executable. A missing key or a SaveFold that cannot be made passes the choice on.
TEST(SaveFolder, Candidates) {
    struct Case {
        const char* what;
        int ini;  // 0 none, 1 SaveFold = <root>\named\deep, 2 no key, 3 an uncreatable SaveFold (below a file)
        bool remove_documents;
        int want;  // 0 the named folder, 1 Documents, 2 beside the executable
    };
    const Case cases[] = {
        {"SaveFold wins", 1, false, 0},
        {"ini without the key keeps Documents", 2, false, 1},
        {"no ini: Documents", 0, false, 1},
        {"Documents removed, ini without the key", 2, true, 2},
        {"Documents removed, uncreatable SaveFold", 3, true, 2},
        {"Documents removed, SaveFold still wins", 1, true, 0},
    };
    for (const Case& c : cases) {
        GameFolderOptions options;
        options.pin_save_folder = false;
        // GameFolder's own system.dat is left out, and the test writes one where the game is
        // expected to look. A game that chose a folder without one would stop at the first-start
        // dialog instead of passing unnoticed.
        options.system_dat = false;
        GameFolder game(folder_for("savefold"), options);
        ASSERT_TRUE(game.ok()) << game.error();
        const std::string named = game.root() + "\\named\\deep";
        if (c.ini == 1) game.write_install_ini(named);
        if (c.ini == 2) game.write_install_ini(std::nullopt);
        if (c.ini == 3) {
            // A folder below a file can never be made, on any machine.
            write_file(game.root() + "\\a_file", std::string("x"));
            game.write_install_ini(game.root() + "\\a_file\\save");
        }
        const std::string want = c.want == 0 ? named : c.want == 1 ? game.documents_save_dir() : game.save_dir();
        // No first-start dialog: system.dat where the game will look.
        write_file(want + "\\system.dat", system_dat_with_stamp(0));
        RunOptions run_options;
        // Both settings are needed: the probe reads the variable and clears the Documents
        // candidate before WinMain picks a folder.
        if (c.remove_documents) {
            run_options.env = {{"KESTRAV_SEAM_DOCUMENTS", "0"}};
            run_options.seam_probe = true;
        }
        GameRun run = run_game(game, run_options);
        EXPECT_EQ(run.result.exit_code, 0) << c.what << "\n" << describe(run);
        EXPECT_EQ(run.save_folder, want) << c.what;
        // The folder in the log line is what the game says; a full config.dat there shows that it
        // also saved to it.
        EXPECT_EQ(config_words(want).size(), 9u) << c.what;
    }
}

// Documents is not passed over when its folder cannot be made: the run ends with a box naming that
// path and does not fall back beside the executable. This differs from an uncreatable SaveFold,
// which Candidates covers.
TEST(SaveFolder, UncreatableFolderEndsWithItsBox) {
    GameFolderOptions options;
    options.pin_save_folder = false;
    GameFolder game(folder_for("nofolder"), options);
    ASSERT_TRUE(game.ok()) << game.error();
    // A file where the Documents tree must go, and no ini.
    std::string company_folder = shell_folder(0x05) + "\\" + game.company();
    write_file(company_folder, std::string("in the way"));
    GameRun run = run_game(game);
    // Deleted before the first check, because a failing ASSERT returns at once and would leave the
    // file in the user's Documents.
    DeleteFileA(company_folder.c_str());
    EXPECT_EQ(run.result.exit_code, 1) << describe(run);
    ASSERT_EQ(run.result.message_boxes.size(), 1u) << describe(run);
    EXPECT_EQ(run.result.message_boxes[0].caption, kStartupError);
    EXPECT_EQ(
        run.result.message_boxes[0].text,
        "セーブフォルダの作成に失敗しました。\nフォルダの指定先を確認してください。\n" + game.documents_save_dir());
}

namespace {

// Runs the game on a thread of its own, for tests that act on it meanwhile.
struct BackgroundRun {
    // Written by the background thread without a lock. Read it only after join(), which makes the
    // finished result visible to the test.
    GameRun run;
    // Atomic because wait_for_window polls it from the test's thread while the run goes on.
    std::atomic<bool> done{false};
    // Members are constructed in the order they are declared, so the thread has to stay last: it
    // starts at once and uses run and done.
    std::thread thread;
    // The game is held by reference and must outlive this object, so declare it first in the test.
    // The options are captured by value, which lets a caller pass a temporary. The thread also
    // keeps this object's address, so the object must stay where it is.
    BackgroundRun(const GameFolder& game, RunOptions options)
        : thread([this, &game, options] {
              run = run_game(game, options);
              done = true;
          }) {}
    // Reached with the thread still running when an ASSERT leaves the test early. Destroying a
    // joinable std::thread would terminate the whole test program. Waiting can take until the
    // run's timeout if the dialog is still open.
    ~BackgroundRun() {
        if (thread.joinable()) thread.join();
    }
    // After this the thread is no longer joinable, so the destructor does not join a second time.
    void join() { thread.join(); }
};

// The dialog once it is shown: FindWindow already sees it while WM_CREATE is
// still making its controls.
HWND wait_for_window(const std::string& product, const std::atomic<bool>& done) {
    // 400 tries of 50 ms give up after about 20 seconds. The done flag ends the wait sooner when
    // the game has already exited and no dialog can come.
    for (int i = 0; i < 400 && !done; ++i) {
        // The product name is both the window class and the title, which is why it has to be
        // unique among running programs.
        HWND w = FindWindowA(product.c_str(), product.c_str());
        if (w && IsWindowVisible(w) && GetDlgItem(w, 10001)) return w;
        Sleep(50);
    }
    return nullptr;
}

}  // namespace

// Only the state of the check box decides the mode: closing the dialog or pressing Escape keeps a
// tick just as OK does. Each row gets a new folder without system.dat, because that is what brings
// the dialog up.
TEST(FirstStartDialog, DrivenThroughItsControls) {
    enum Action { kPressOk, kClose, kEnterKey, kEscapeKey };
    struct Case {
        const char* what;
        bool check;
        Action action;
        long want;
    };
    const Case cases[] = {
        {"checked, OK", true, kPressOk, 1},
        {"unchecked, closed", false, kClose, 0},
        {"checked, closed", true, kClose, 1},
        {"unchecked, OK", false, kPressOk, 0},
        {"checked, Enter on the focused OK button", true, kEnterKey, 1},
        {"unchecked, Escape", false, kEscapeKey, 0},
    };
    for (const Case& c : cases) {
        GameFolderOptions options;
        options.system_dat = false;
        GameFolder game(folder_for("dialog"), options);
        ASSERT_TRUE(game.ok()) << game.error();
        // A script whose stamp cannot match: still no stamp question without system.dat.
        game.write_data_file("Script.src", script_with_stamp(0x1234));
        const std::string product = *game.version().product_name;
        BackgroundRun background(game, {});
        HWND dialog = wait_for_window(product, background.done);
        // On a timeout the ASSERT leaves the test, and the destructor of background then waits for
        // the game to end.
        ASSERT_NE(dialog, nullptr) << c.what;
        HWND box = GetDlgItem(dialog, 10000), ok = GetDlgItem(dialog, 10001);
        ASSERT_NE(box, nullptr);
        ASSERT_NE(ok, nullptr);
        char text[128] = {};
        GetWindowTextA(box, text, sizeof text);
        EXPECT_STREQ(text, "フルスクリーンでゲームを開始する。");
        EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        // BM_SETCHECK changes the box without notifying its parent as a click would, so a result
        // of 1 shows that the dialog reads the box itself.
        if (c.check) SendMessageA(box, BM_SETCHECK, BST_CHECKED, 0);
        if (c.action == kPressOk) {
            SendMessageA(ok, BM_CLICK, 0, 0);
        } else if (c.action == kClose) {
            PostMessageA(dialog, WM_CLOSE, 0, 0);
        } else {
            // Through the dialog's own loop, as a key press reaches it.
            WPARAM key = c.action == kEnterKey ? VK_RETURN : VK_ESCAPE;
            // Posted, not sent: a sent message goes straight to the button's window procedure and
            // bypasses the message loop where Enter and Escape are handled.
            PostMessageA(ok, WM_KEYDOWN, key, 1);
            // As in a real key release, the repeat count is 1, and bits 30 and 31 say that the key
            // was down and is now going up.
            PostMessageA(ok, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
        }
        // The game's exit code and log exist only after the run has ended, so nothing in
        // background.run is read before this.
        background.join();
        const GameRun& run = background.run;
        EXPECT_EQ(run.result.exit_code, 0) << c.what << "\n" << describe(run);
        EXPECT_EQ(run.full_screen, c.want) << c.what << "\n" << describe(run);
        for (const MsgBoxRecord& b : run.result.message_boxes) EXPECT_NE(b.caption, "検証結果") << c.what;
        EXPECT_EQ(FindWindowA(product.c_str(), product.c_str()), nullptr);
    }
}

// The dialog holds the first instance alive for as long as the test wants, so the second start
// surely overlaps it. The second run happens on the test's own thread and is over before the
// dialog is closed.
TEST(SingleInstance, SecondStartEndsSilentlyWhileTheFirstRuns) {
    GameFolderOptions options;
    options.system_dat = false;  // the first instance waits at its dialog
    GameFolder game(folder_for("single"), options);
    ASSERT_TRUE(game.ok()) << game.error();
    const std::string product = *game.version().product_name;
    RunOptions first_files;
    // run_game deletes its log, trace and box files before it launches. With shared names the
    // second run would go for the files of the first.
    first_files.files = "first";
    BackgroundRun first(game, first_files);
    HWND dialog = wait_for_window(product, first.done);
    ASSERT_NE(dialog, nullptr);

    RunOptions second_files;
    second_files.files = "second";
    GameRun second = run_game(game, second_files);
    EXPECT_EQ(second.result.exit_code, 1) << describe(second);
    EXPECT_TRUE(second.result.message_boxes.empty()) << describe(second);
    EXPECT_TRUE(IsWindow(dialog));  // the first is not disturbed

    // The box was left unchecked, so the first run goes on in a window and logs full screen 0.
    PostMessageA(dialog, WM_CLOSE, 0, 0);
    first.join();
    EXPECT_EQ(first.run.result.exit_code, 0) << describe(first.run);
    EXPECT_EQ(first.run.full_screen, 0);
    EXPECT_TRUE(first.run.result.message_boxes.empty()) << describe(first.run);
    EXPECT_NE(first.run.log.find("start up : "), std::string::npos) << "the first run's own log";
    EXPECT_EQ(second.log.find("start up : "), std::string::npos) << "the second never started the engine";
}

// Each row follows the record from disk through the command line to the record saved at the end.
// Of /DIB and /DX the later one wins: /DX sets bit 3 and /DIB clears it. /NA clears bit 0, and /VS
// turns vsync off.
TEST(ConfigDat, StoredRecordsAndCommandLine) {
    struct Case {
        const char* what;
        size_t bytes;   // of the stored record below (0: no file)
        int32_t width;  // stored
        std::vector<std::string> args;
        uint32_t want_width;  // at the end of the run
        long want_flags;      // in the start-up line
        // Saving sets bit 3 again, so a run started with flags 0x1 leaves 0x9 in the file. That is
        // why /DIB holds for one run only.
        uint32_t want_saved_flags, want_vsync;
    };
    const Case cases[] = {
        {"35 bytes: default record", 35, 1024, {}, 1280, 0x9, 0x9, 1},
        {"37 bytes: first 36 read", 37, 1024, {}, 1024, 0x1, 0x9, 0},
        {"width 100 becomes 1280", 36, 100, {}, 1280, 0x1, 0x9, 0},
        {"/DIB /DX: bit 3 set", 36, 1024, {"/DIB", "/DX"}, 1024, 0x9, 0x9, 0},
        {"/DX /DIB: bit 3 clear for this run", 36, 1024, {"/DX", "/DIB"}, 1024, 0x1, 0x9, 0},
        {"lower case changes nothing", 0, 0, {"/dib", "/na", "/vs"}, 1280, 0x9, 0x9, 1},
        {"/NA and /VS", 0, 0, {"/NA", "/VS"}, 1280, 0x8, 0x8, 0},
    };
    for (const Case& c : cases) {
        GameFolder game(folder_for("config"));
        ASSERT_TRUE(game.ok()) << game.error();
        if (c.bytes) {
            // x, y, width, height, flags 0x1, aspect, word 25, vsync 0, word 26.
            uint32_t words[10] = {40, 50, static_cast<uint32_t>(c.width), 576, 0x1, 0, 0, 0, 1, 0};
            // Ten words are 40 bytes, enough to cut a record of 35, 36 or 37 bytes from the same
            // values. The 37th byte comes from the tenth word, which belongs to no field.
            std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(words), reinterpret_cast<uint8_t*>(words) + c.bytes);
            game.write_save_file("config.dat", bytes);
        }
        GameRun run = run_game(game, {.args = c.args});
        EXPECT_EQ(run.result.exit_code, 0) << c.what << "\n" << describe(run);
        EXPECT_EQ(run.flags, c.want_flags) << c.what << "\n" << describe(run);
        std::vector<uint32_t> config = config_words(game.save_dir());
        ASSERT_EQ(config.size(), 9u) << c.what;
        EXPECT_EQ(config[2], c.want_width) << c.what;
        EXPECT_EQ(config[4], c.want_saved_flags) << c.what;
        EXPECT_EQ(config[7], c.want_vsync) << c.what;
    }
}

TEST(ConfigDat, FailedSaveIsReportedAndLeavesNoTemporary) {
    GameFolder game(folder_for("config_dir"));
    ASSERT_TRUE(game.ok()) << game.error();
    // A folder in the way of config.dat: it can be neither read nor replaced.
    const std::string path = game.save_dir() + "\\config.dat";
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    GameRun run = run_game(game);
    EXPECT_EQ(run.result.exit_code, 0) << describe(run);
    // Exactly one box: the failure to read the same path at start-up is silent, and only the save
    // is reported. The exit code stays 0 all the same.
    ASSERT_EQ(run.result.message_boxes.size(), 1u) << describe(run);
    EXPECT_EQ(run.result.message_boxes[0].caption, "エラー報告");
    EXPECT_EQ(run.result.message_boxes[0].text, "コンフィグ情報の保存に失敗しました。\n" + path);
    EXPECT_EQ(run.result.message_boxes[0].style, static_cast<uint32_t>(MB_ICONEXCLAMATION));
    EXPECT_TRUE(folder_exists(path));
    EXPECT_FALSE(file_exists(path + ".tmp"));
}

// A bar separates names and a comma ends a set, so "c" after the comma belongs to the next set and
// is not opened at start-up. Spaces and line breaks around a name are dropped, and ".pac" is added
// to it.
TEST(ArchiveDat, SetZeroAtStartUp) {
    struct Case {
        const char* what;
        const char* archive_dat;  // null: no file
        std::vector<std::string> opened, not_opened;
        const char* box;  // expected English box, or null
    };
    const Case cases[] = {
        {"empty names skipped", "a||b|", {"a.pac", "b.pac"}, {".pac"}, nullptr},
        {"set over lines", "a   |\r\n b\r\n,c", {"a.pac", "b.pac"}, {"c.pac"}, nullptr},
        {"names outside data refused", "..\\up|C:\\abs|ok", {"ok.pac"}, {"..\\up.pac", "C:\\abs.pac"}, nullptr},
        {"no archive.dat", nullptr, {}, {}, "ArchiveData Fail"},
    };
    for (const Case& c : cases) {
        GameFolder game(folder_for("archive"));
        ASSERT_TRUE(game.ok()) << game.error();
        if (c.archive_dat) {
            game.write_archive_dat(c.archive_dat);
        } else {
            DeleteFileA((game.data_dir() + "\\archive.dat").c_str());
        }
        GameRun run = run_game(game);
        EXPECT_EQ(run.result.exit_code, 0) << c.what << "\n" << describe(run);
        for (const std::string& name : c.opened)
            EXPECT_NE(run.trace.find("open \"" + name + "\""), std::string::npos) << c.what << ": " << name;
        // The opening quote is part of the search text, so looking for ".pac" does not match
        // inside "a.pac".
        for (const std::string& name : c.not_opened)
            EXPECT_EQ(run.trace.find("open \"" + name + "\""), std::string::npos) << c.what << ": " << name;
        if (c.box) {
            // The first box is the one under test; others may follow it, so their number is not
            // checked.
            ASSERT_FALSE(run.result.message_boxes.empty()) << c.what;
            EXPECT_EQ(run.result.message_boxes[0].caption, "error");
            EXPECT_EQ(run.result.message_boxes[0].text, c.box);
            EXPECT_EQ(run.result.message_boxes[0].style, static_cast<uint32_t>(MB_ICONEXCLAMATION));
        } else {
            EXPECT_TRUE(run.result.message_boxes.empty()) << c.what << "\n" << describe(run);
        }
    }
}

TEST(ArchiveDat, AFileNoRealGameHasOrAPathThatDoesNotFitIsRefused) {
    // A list larger than any real one (1 MiB and more).
    {
        GameFolder game(folder_for("archive_big"));
        ASSERT_TRUE(game.ok()) << game.error();
        // The names come first and 1,048,576 spaces follow, which takes the file just past 1 MiB.
        // If the game parsed the beginning of it anyway, a.pac would show up in the trace.
        game.write_archive_dat("a|b," + std::string(1u << 20, ' '));
        GameRun run = run_game(game);
        EXPECT_EQ(run.result.exit_code, 0) << describe(run);
        ASSERT_FALSE(run.result.message_boxes.empty()) << describe(run);
        EXPECT_EQ(run.result.message_boxes[0].caption, "error");
        EXPECT_EQ(run.result.message_boxes[0].text, "ArchiveData Read Fail");
        EXPECT_EQ(run.trace.find("open \"a.pac\""), std::string::npos);
    }
    // A data folder so deep that "<folder>\data\archive.dat" passes 259
    // bytes: the path cut at 259 names the file "arc", which is not opened.
    {
        GameFolder game(folder_for("archive_deep"));
        ASSERT_TRUE(game.ok()) << game.error();
        std::string deep = game.root() + "\\";
        // With 250 bytes here, "\data\" ends at 256 and three letters of the file name still fit
        // in 259, which leaves "arc". The root and its backslash must be shorter than 250, or the
        // subtraction wraps around.
        deep += std::string(250 - deep.size(), 'd');
        ASSERT_EQ(deep.size(), 250u);
        ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((deep + "\\data").c_str(), nullptr));
        // A decoy: if the cut path were opened, the game would read the name "cut" from it and ask
        // for cut.pac.
        ASSERT_TRUE(write_file(deep + "\\data\\arc", std::string("cut")));
        RunOptions options;
        options.env = {{"KIV_DATA_PATH", deep}};
        GameRun run = run_game(game, options);
        EXPECT_FALSE(run.result.timed_out) << describe(run);
        ASSERT_FALSE(run.result.message_boxes.empty()) << describe(run);
        EXPECT_EQ(run.result.message_boxes[0].caption, "error");
        EXPECT_EQ(run.result.message_boxes[0].text, "ArchiveData Fail");
        EXPECT_EQ(run.trace.find("open \"cut.pac\""), std::string::npos) << "the cut name was read";
        EXPECT_NE(run.log.find("archive.dat : the path is longer than 259 bytes"), std::string::npos) << run.log;
    }
}

// The question comes up only when a Script.src is found and its stamp differs from the one in
// system.dat. Yes deletes the saved data and plays on; No ends the run at once, still with exit
// code 0.
TEST(ScriptStamp, QuestionAndDeletion) {
    const std::vector<std::string> ours = {"config.dat", "access.dat", "save001.dat", "continue.dat"};
    // notes.dat has the same extension as the game's files but must survive, so a deletion by
    // "*.dat" would fail here.
    const std::vector<std::string> foreign = {"notes.dat", "readme.txt"};
    struct Case {
        const char* what;
        int script;      // a Script.src with stamp 7: 0 none, 1 loose in data, 2 in data\\base.pac
        uint32_t saved;  // the stamp system.dat keeps
        const char* answer;
        bool asked, deleted, ran;
    };
    const Case cases[] = {
        {"No ends the run and keeps the data", 1, 5, "IDNO", true, false, false},
        {"Yes deletes the game's own files", 1, 5, "IDYES", true, true, true},
        {"equal stamps: no question", 1, 7, "IDNO", false, false, true},
        {"no Script.src: no question", 0, 5, "IDYES", false, false, true},
        {"stamp read at the member's offset", 2, 5, "IDNO", true, false, false},
        {"equal stamps in an archive", 2, 7, "IDNO", false, false, true},
    };
    for (const Case& c : cases) {
        GameFolder game(folder_for("stamp"));
        ASSERT_TRUE(game.ok()) << game.error();
        game.write_archive_dat("base");
        if (c.script == 1) game.write_data_file("Script.src", script_with_stamp(7));
        if (c.script == 2) {
            // The 100 bytes of readme.txt come before Script.src, so the stamp does not lie at the
            // start of the archive's data. Reading it from there would give the wrong value.
            ASSERT_TRUE(game.write_archive(
                "base", {{"readme.txt", std::vector<uint8_t>(100, 'r')}, {"Script.src", script_with_stamp(7)}}));
        }
        game.write_system_dat(c.saved);
        for (const std::string& n : ours) game.write_save_file(n, std::vector<uint8_t>(36, 1));
        const uint32_t config[9] = {0, 0, 1280, 720, 0x9, 0, 0, 1, 1};
        const std::vector<uint8_t> config_bytes(reinterpret_cast<const uint8_t*>(config),
                                                reinterpret_cast<const uint8_t*>(config) + 36);
        // Written after the loop on purpose: it replaces the filler that the loop put in
        // config.dat with a valid record.
        game.write_save_file("config.dat", config_bytes);
        for (const std::string& n : foreign) game.write_save_file(n, std::vector<uint8_t>(4, 2));
        GameRun run = run_game(game, {.answers = c.answer});
        EXPECT_EQ(run.result.exit_code, 0) << c.what << "\n" << describe(run);
        bool asked = false;
        for (const MsgBoxRecord& b : run.result.message_boxes) {
            // Boxes with another caption are passed over; only the stamp question counts as asked.
            if (b.caption != "検証結果") continue;
            asked = true;
            EXPECT_EQ(b.text, "スクリプトファイルが更新されています。\nシステムデータ/セーブデータを削除しますか？");
            EXPECT_EQ(b.style, static_cast<uint32_t>(MB_YESNO | MB_ICONQUESTION));
        }
        EXPECT_EQ(asked, c.asked) << c.what << "\n" << describe(run);
        // config.dat is left out because a run that goes on saves it again, so its presence would
        // not tell whether it had been deleted.
        for (const std::string& n :
             {std::string("access.dat"), std::string("save001.dat"), std::string("continue.dat")})
            EXPECT_EQ(file_exists(game.save_dir() + "\\" + n), !c.deleted) << c.what << ": " << n;
        for (const std::string& n : foreign)
            EXPECT_TRUE(file_exists(game.save_dir() + "\\" + n)) << c.what << ": " << n;
        if (!c.ran) {
            // No: KivRun and config_save are skipped; system.dat and config.dat stay as they were.
            auto system = read_file(game.save_dir() + "\\system.dat");
            ASSERT_TRUE(system.has_value()) << c.what;
            EXPECT_EQ(*system, system_dat_with_stamp(c.saved)) << c.what;
            EXPECT_EQ(*read_file(game.save_dir() + "\\config.dat"), config_bytes) << c.what;
        } else {
            // Whether the old record was deleted or kept, a run that went on has to leave a
            // complete one.
            EXPECT_EQ(config_words(game.save_dir()).size(), 9u) << c.what;
        }
    }
}
