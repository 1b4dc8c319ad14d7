// tools/launcher and the harness's message-box answerer, on a stand-in game
// (kivhook_probe.exe) that records what it sees.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_launch.h"

namespace {

// A file that can't be opened reads as empty text, so a log nobody wrote gives no lines and the
// tests fail on their size checks instead of here. Bytes are appended by count, so a zero byte in
// the file doesn't cut the text short.
std::string read_text(const std::string& path) {
    std::string out;
    // Sharing for writing lets the read succeed even while some process still holds the log open
    // for appending.
    const HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
    CloseHandle(f);
    return out;
}

// A final newline adds no empty line, but an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then lands past the end
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The probe turns this back into bytes with unhex. As plain ASCII digits, Shift-JIS, UTF-8 and
// control characters cross the command line without any code page conversion or quoting touching
// them.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: as a signed char, 0x8F would be negative and the shift would
    // index before the start of digits. Here it gives 8 and 15, so "8f".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Each test gets a fresh fixture object, so what one test changes in spec_ never reaches the next.
// A test adjusts spec_, runs the launcher, then reads what the game left in the order log.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name in the path keeps the logs of different tests apart.
        order_log_ = test_scratch_dir() + "\\order-" + info->name() + ".log";
        // The probe appends to its log, so lines left by an earlier run would shift the positions
        // that the tests index.
        DeleteFileA(order_log_.c_str());
        spec_.game = test_bin_dir() + "\\kivhook_probe.exe";
        spec_.env.emplace_back("KESTRAV_INJECT_ORDER_LOG", order_log_);
        spec_.timeout_ms = 20000;
    }
    // Reads the file anew at each call, so it must be called after the run whose lines are wanted.
    std::vector<std::string> order() const { return lines(read_text(order_log_)); }

    std::string order_log_;
    LaunchSpec spec_;
};

TEST_F(Launcher, DllMainRunsBeforeWinMainAndArgumentsPassThrough) {
    // The probe consumes "--exit 37" and logs the other three as "arg" lines. Those three are the
    // hard cases of command line quoting: a space, a quote inside, and a trailing backslash that
    // would escape a closing quote if it were not doubled.
    spec_.args = {"--exit", "37", "two words", "quote\"inside", "trailing\\"};
    const RunResult r = run_with_launcher(spec_);
    ASSERT_FALSE(r.timed_out) << r.launcher_output;
    EXPECT_EQ(r.exit_code, 37) << r.launcher_output;
    const std::vector<std::string> seen = order();
    // Five lines make the first two and the last three separate entries, so every index and
    // iterator below is valid.
    ASSERT_GE(seen.size(), 5u) << order_log_ << " / " << r.launcher_output;
    EXPECT_EQ(seen[0], "dllmain");
    EXPECT_EQ(seen[1], "winmain");
    const std::vector<std::string> expected_args = {"arg two words", "arg quote\"inside", "arg trailing\\"};
    // Counted from the end, because the probe logs its "cwd" line between "winmain" and the
    // arguments.
    EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()), expected_args);
}

TEST_F(Launcher, WorkingDirectoryIsTheGamesFolderUnlessGiven) {
    RunResult r = run_with_launcher(spec_);
    ASSERT_EQ(r.exit_code, 0) << r.launcher_output;
    std::vector<std::string> seen = order();
    ASSERT_GE(seen.size(), 3u);
    const std::string bin = test_bin_dir();
    // Both spellings of the folder are accepted, with and without the final backslash.
    EXPECT_TRUE(seen[2] == "cwd " + bin || seen[2] == "cwd " + bin + "\\") << seen[2];

    // Without this the second run would append to the first run's lines, and seen[2] would still
    // be the old folder.
    DeleteFileA(order_log_.c_str());
    spec_.working_dir = test_scratch_dir();
    r = run_with_launcher(spec_);
    ASSERT_EQ(r.exit_code, 0) << r.launcher_output;
    seen = order();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[2], "cwd " + test_scratch_dir());
}

TEST_F(Launcher, MessageBoxesAreAnsweredInOrderAndRecorded) {
    // "終了しますか？" in Shift-JIS, with a newline, a tab and a backslash-trail byte (ソ = 83 5C).
    const std::string sjis_text = "\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x82\xA9\x81\x48\n\t\x83\x5C";
    const std::string sjis_caption = "\x8A\x6D\x94\x46";                   // 確認
    const std::string utf8_text = "\xE8\xA6\x81\xE9\x80\x80\xE5\x87\xBA";  // 要退出
    // The list mixes the accepted forms: a full name, a short lower-case name with blanks around
    // it, an unknown word and a number. It yields three answers for seven boxes, so the last four
    // fall to the defaults of their styles.
    spec_.msgbox_answers = "IDYES, no ,bogus,3";
    const std::string msgbox_log = test_scratch_dir() + "\\boxes.log";
    spec_.env.emplace_back("KESTRAV_MSGBOX_LOG", msgbox_log);
    spec_.args = {
        "--msgbox", "A",         "0x24", hex(sjis_text),    hex(sjis_caption),  // list: IDYES
        "--msgbox", "W",         "0x3",  hex(utf8_text),    hex("W caption"),   // list: IDNO
        "--msgbox", "ExA",       "0x2",  hex("ex a"),       hex("c"),           // list: 3 (bogus skipped)
        "--msgbox", "ExW",       "0x4",  hex("ex w"),       hex("c"),           // default for Yes/No: IDNO
        "--msgbox", "IndirectA", "0x0",  hex("indirect a"), hex("c"),           // default for OK: IDOK
        "--msgbox", "IndirectW", "0x1",  hex("indirect w"), hex("c"),           // default for OK/Cancel: IDCANCEL
        "--msgbox", "A",         "0x2",  hex("abort?"),     hex("c"),  // default for Abort/Retry/Ignore: IDABORT
    };
    const RunResult r = run_with_launcher(spec_);
    ASSERT_FALSE(r.timed_out) << r.launcher_output;
    ASSERT_EQ(r.exit_code, 0) << r.launcher_output;
    const std::vector<std::string> seen = order();
    ASSERT_GE(seen.size(), 7u);
    // The last seven lines are the answers; the start-up lines come before them.
    const std::vector<std::string> answers(seen.end() - 7, seen.end());
    // These are the numbers the game itself received: 6 is IDYES, 7 IDNO, 3 IDABORT, 1 IDOK and 2
    // IDCANCEL. The checks after this compare the same boxes as the answerer recorded them.
    EXPECT_EQ(answers, (std::vector<std::string>{"answer 6", "answer 7", "answer 3", "answer 7", "answer 1", "answer 2",
                                                 "answer 3"}));
    ASSERT_EQ(r.message_boxes.size(), 7u);
    EXPECT_EQ(r.message_boxes[0].caption, sjis_caption);
    EXPECT_EQ(r.message_boxes[0].text, sjis_text);
    EXPECT_EQ(r.message_boxes[0].style, 0x24u);
    EXPECT_EQ(r.message_boxes[0].answer, IDYES);
    EXPECT_EQ(r.message_boxes[1].caption, "W caption");
    EXPECT_EQ(r.message_boxes[1].text, utf8_text);
    EXPECT_EQ(r.message_boxes[1].answer, IDNO);
    const int expected[] = {IDYES, IDNO, IDABORT, IDNO, IDOK, IDCANCEL, IDABORT};
    // The first two texts are not ASCII and were compared above; null marks them as done, and must
    // not reach a comparison with a std::string.
    const char* texts[] = {nullptr, nullptr, "ex a", "ex w", "indirect a", "indirect w", "abort?"};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(r.message_boxes[i].answer, expected[i]) << i;
        if (texts[i]) {
            EXPECT_EQ(r.message_boxes[i].text, texts[i]) << i;
        }
    }
    // The raw log keeps one box per line, with newline, tab and backslash escaped.
    const std::vector<std::string> raw = lines(read_text(msgbox_log));
    // The first box has a newline in its text, so seven lines show that the newline was escaped
    // rather than written as it is.
    ASSERT_EQ(raw.size(), 7u);
    // The first 14 bytes are the seven two-byte characters before the newline. Escaping works byte
    // by byte, so the 5C that ends the last character is doubled as well, although it is half of a
    // character. Real tabs separate caption, text, style and answer.
    EXPECT_EQ(raw[0], sjis_caption + "\t" + sjis_text.substr(0, 14) + "\\n\\t\x83\\\\\t0x24\t6");
}

TEST_F(Launcher, ADllThatDoesNotLoadStopsTheGameBeforeItStarts) {
    const std::string not_a_dll = test_scratch_dir() + "\\not_a.dll";
    const HANDLE f =
        CreateFileA(not_a_dll.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(f, "this is not a library", 21, &written, nullptr);
    CloseHandle(f);
    const std::string missing = test_scratch_dir() + "\\missing.dll";
    // Two ways to fail: a file that exists but is no library image, and a path with no file at
    // all.
    for (const std::string& dll : {not_a_dll, missing}) {
        SCOPED_TRACE(dll);
        DeleteFileA(order_log_.c_str());
        spec_.dlls = {dll};
        const RunResult r = run_with_launcher(spec_);
        EXPECT_EQ(r.exit_code, kLauncherDllFailed);
        EXPECT_TRUE(r.launcher_failed);
        // Only the file name is looked for, such as "missing.dll", so the output may spell the
        // folder in another way.
        EXPECT_NE(r.launcher_output.find(dll.substr(dll.find_last_of('\\') + 1)), std::string::npos)
            << r.launcher_output;
        // The answerer loaded first; the game itself never ran.
        const std::vector<std::string> seen = order();
        // An empty log passes too; the one line ruled out is the one the game writes on entering
        // WinMain.
        for (const std::string& line : seen) EXPECT_NE(line, "winmain");
    }
}

TEST_F(Launcher, GameThatOutlivesTheTimeoutIsEnded) {
    // The sleep is twenty times the timeout, so a run that ends with the launcher's own code can't
    // have ended by itself.
    spec_.args = {"--sleep", "30000"};
    spec_.timeout_ms = 1500;
    const RunResult r = run_with_launcher(spec_);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, kLauncherTimedOut);
}

TEST_F(Launcher, ADllLoadHasNoTimeLimitOfItsOwn) {
    // A DllMain that waits for a player (a box in it) may take any time: longer
    // than any fixed limit a launcher could pick.
    spec_.env.emplace_back("KESTRAV_INJECT_DLLMAIN_MS", "31000");
    spec_.args = {"--exit", "5"};
    // The fixture's 20000 ms would end this run before the 31000 ms DllMain returned; zero sets no
    // limit on the run.
    spec_.timeout_ms = 0;
    const RunResult r = run_with_launcher(spec_);
    EXPECT_FALSE(r.timed_out) << r.launcher_output;
    EXPECT_EQ(r.exit_code, 5) << r.launcher_output;
    const std::vector<std::string> seen = order();
    ASSERT_GE(seen.size(), 2u) << r.launcher_output;
    EXPECT_EQ(seen[1], "winmain");
}

TEST_F(Launcher, TimeoutCountsTheLoadsToo) {
    spec_.env.emplace_back("KESTRAV_INJECT_DLLMAIN_MS", "6000");
    spec_.timeout_ms = 1500;
    const DWORD start = GetTickCount();
    const RunResult r = run_with_launcher(spec_);
    // The bound lies between the 1500 ms timeout and the 6000 ms load, so waiting for the load to
    // finish would fail it. The unsigned subtraction stays right even if the tick count wraps in
    // between.
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_TRUE(r.timed_out) << r.launcher_output;
    EXPECT_EQ(r.exit_code, kLauncherTimedOut);
    EXPECT_NE(r.launcher_output.find("kestrav_test_inject.dll was still loading"), std::string::npos)
        << r.launcher_output;
    for (const std::string& line : order()) EXPECT_NE(line, "winmain");
}

TEST_F(Launcher, CrashEndsTheGameAtOnceAndIsReported) {
    spec_.args = {"--crash"};
    spec_.timeout_ms = 30000;
    const DWORD start = GetTickCount();
    const RunResult r = run_with_launcher(spec_);
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(GetTickCount() - start, 20000u);  // not the timeout, nor a debugger's wait
    // rfind with position 0 is a starts-with test; the address that follows differs from run to
    // run.
    EXPECT_EQ(r.crash.rfind("0xC0000005 at 0x", 0), 0u) << r.crash;
    // Only the low byte is compared: 0xC0000005 & 0xFF is 5, whether the exit code arrives whole
    // or cut to one byte.
    EXPECT_EQ(r.exit_code & 0xFF, 0x05);
    const std::vector<std::string> seen = order();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().rfind("crash 0xC0000005", 0), 0u) << seen.back();
}

TEST_F(Launcher, PlacesTheAnswererIntoTheGame) {
    // The real game, in a folder of its own. A second DLL that cannot load
    // ends it before its WinMain: the answerer has then been attached and has
    // intercepted every box function, and the game never ran (it holds a
    // one-instance lock that other tests' runs need).
    const std::string bin = test_bin_dir();
    if (GetFileAttributesA((bin + "\\kestrav.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "kestrav.exe is not built";
    const std::string game = test_scratch_dir() + "\\game";
    // A folder left by an earlier run makes this call fail without harm; the copies below are what
    // must succeed, and they overwrite old files.
    CreateDirectoryA(game.c_str(), nullptr);
    CreateDirectoryA((game + "\\dll").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA((bin + "\\kestrav.exe").c_str(), (game + "\\kestrav.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((bin + "\\dll\\KIV.dll").c_str(), (game + "\\dll\\KIV.dll").c_str(), FALSE));
    const std::string stop = game + "\\stop.dll";
    const HANDLE f =
        CreateFileA(stop.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(f, "not a library", 13, &written, nullptr);
    CloseHandle(f);
    spec_.game = game + "\\kestrav.exe";
    spec_.dlls = {stop};
    spec_.timeout_ms = 10000;
    const RunResult r = run_with_launcher(spec_);
    EXPECT_EQ(r.exit_code, kLauncherDllFailed) << r.launcher_output;
    EXPECT_NE(r.launcher_output.find("stop.dll"), std::string::npos) << r.launcher_output;
    EXPECT_EQ(order(), std::vector<std::string>{"dllmain"});  // no hook-failed line, no crash
}

TEST_F(Launcher, MissingGameIsReported) {
    spec_.game = test_scratch_dir() + "\\no_such_game.exe";
    const RunResult r = run_with_launcher(spec_);
    // A game that can't be started has a code of its own, apart from the one for a DLL that fails
    // to load.
    EXPECT_EQ(r.exit_code, kLauncherStartFailed);
    EXPECT_TRUE(r.launcher_failed);
    EXPECT_NE(r.launcher_output.find("no_such_game.exe"), std::string::npos) << r.launcher_output;
}

}  // namespace
