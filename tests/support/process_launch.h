// Runs a game executable under tools/launcher with DLLs placed into it, and
// collects what the harness's message-box answerer recorded.
//
//   LaunchSpec spec;
//   spec.game = test_bin_dir() + "\\kestrav.exe";
//   spec.args = {"-w"};
//   spec.msgbox_answers = "IDYES";            // the first box is answered Yes
//   RunResult r = run_with_launcher(spec);
//   EXPECT_FALSE(r.timed_out);
//   EXPECT_EQ(r.exit_code, 0);
//   ASSERT_EQ(r.message_boxes.size(), 1u);     // caption, text, style, answer
//
// By default kestrav_test_inject.dll (from the folder of the test executable,
// which is the build's bin folder) is loaded first, so that no box can block a
// test; spec.dlls are loaded after it, in order. Strings are UTF-8; paths are
// Windows paths. The launcher ends the game when timeout_ms passes. With the
// answerer loaded, a crash ends the game at once and is reported in crash.
// With timeout_ms 0 the launcher gets no limit, and the run is stopped only
// by the backstop of kNoTimeoutBackstopMs.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct MsgBoxRecord {
    std::string caption;  // bytes as given: the A calls' code page, UTF-8 for W calls
    std::string text;
    uint32_t style = 0;
    int answer = 0;
};

struct LaunchSpec {
    std::string game;                                      // the .exe to start
    std::vector<std::string> args;                         // its arguments, quoted as needed
    std::string working_dir;                               // empty: the game's folder
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) this process's environment
    bool inject_answerer = true;                           // load kestrav_test_inject.dll first
    std::vector<std::string> dlls;                         // more DLLs to load, after the answerer
    std::string msgbox_answers;                            // KESTRAV_MSGBOX_ANSWERS, e.g. "IDYES,IDNO"; empty: defaults
    unsigned timeout_ms = 60000;                           // the game is ended after this long (0: no --timeout-ms)
};

struct RunResult {
    int exit_code = -1;                       // the game's exit code (or the launcher's own, see tools/launcher)
    bool timed_out = false;                   // the game was ended because timeout_ms passed
    bool launcher_failed = false;             // the launcher refused: bad arguments, game not started, DLL not loaded
    std::vector<MsgBoxRecord> message_boxes;  // every box the answerer saw, in order
    std::string crash;                        // "0xC0000005 at 0x00401234" when the game crashed (answerer loaded)
    std::string launcher_output;              // what the launcher printed (its reasons on failure)
};

// The launcher's exit codes of its own.
constexpr int kLauncherUsage = 120;
constexpr int kLauncherStartFailed = 121;
constexpr int kLauncherDllFailed = 122;
constexpr int kLauncherTimedOut = 124;
constexpr unsigned kNoTimeoutBackstopMs = 120000;

RunResult run_with_launcher(const LaunchSpec& spec);

// The folder of the running test executable: the build's bin folder, which
// holds every built .exe and .dll.
std::string test_bin_dir();

// A folder for files of one test: KESTRAV_TEST_SCRATCH, else the temp folder.
std::string test_scratch_dir();

// Parses the answerer's log (one "caption TAB text TAB style TAB answer" line
// per box, with \\ \n \r \t escapes). Lines that do not have that shape are skipped.
std::vector<MsgBoxRecord> parse_msgbox_log(const std::string& contents);
