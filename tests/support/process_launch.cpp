// Launching a game through tools/launcher for tests.
#include "process_launch.h"

#include <windows.h>

#include <stdlib.h>

#include <map>

#include "command_line.h"

namespace {

using kestrav::append_quoted;

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, the second fills a string
// of that size. The length is passed explicitly, so no terminator is counted into the result.
// Empty input returns early because MultiByteToWideChar treats a length of 0 as an error.
std::wstring wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

// The reverse of wide(), with the same measure-then-fill passes and the same early return for an
// empty string.
std::string narrow(const std::wstring& s) {
    if (s.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// A file that can't be opened reads as an empty string, just like an empty file, so callers need
// no check for a log that was never written. The wide sharing flags let it open a file that
// another process still holds open.
std::string read_whole(const std::wstring& path) {
    std::string out;
    const HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return out;
    char buffer[16384];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    CloseHandle(f);
    return out;
}

// Folds ASCII letters only. Windows ignores case in variable names, so "Path" and "PATH" must meet
// under one key.
std::wstring upper(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    return s;
}

// This process's environment with the given variables added or replaced.
std::vector<wchar_t> environment_with(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
    // The map also sorts the entries by upper-case name, the order Windows expects in an
    // environment block.
    std::map<std::wstring, std::wstring> vars;  // by upper-case name: entry "Name=value"
    std::vector<std::wstring> hidden;           // "=C:=C:\..." entries keep their place first
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            const std::wstring entry = p;
            // The search starts at 1 so that a leading '=' is not taken for the separator between
            // name and value.
            const size_t eq = entry.find(L'=', 1);
            if (entry[0] == L'=' || eq == std::wstring::npos) hidden.push_back(entry);
            else vars[upper(entry.substr(0, eq))] = entry;
        }
        FreeEnvironmentStringsW(block);
    }
    // Runs after the inherited variables are in, so an extra entry replaces the one of the same
    // name whatever its case. Among duplicates in extra the last one wins.
    for (const auto& kv : extra) vars[upper(kv.first)] = kv.first + L"=" + kv.second;
    std::vector<wchar_t> out;
    auto add = [&out](const std::wstring& e) {
        out.insert(out.end(), e.begin(), e.end());
        out.push_back(0);
    };
    for (const auto& e : hidden) add(e);
    for (const auto& kv : vars) add(kv.second);
    // Each entry carries its own zero; this further one ends the block.
    out.push_back(0);
    return out;
}

// Takes escapes in pairs from left to right, so two backslashes followed by n give a backslash and
// an n, not a line break. An unknown escape yields its second character, and a lone backslash at
// the end is kept.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

// Numbers the runs of this process. Together with the process id it keeps the file names of
// different runs apart.
LONG g_run_counter;

}  // namespace

std::string test_bin_dir() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring p(path, n);
    const size_t slash = p.find_last_of(L"\\/");
    return narrow(slash == std::wstring::npos ? std::wstring(L".") : p.substr(0, slash));
}

std::string test_scratch_dir() {
    wchar_t buffer[MAX_PATH * 4];
    DWORD n = GetEnvironmentVariableW(L"KESTRAV_TEST_SCRATCH", buffer, MAX_PATH * 4);
    // The call returns 0 for an unset or empty variable and the needed size for one that doesn't
    // fit; both fall back to the temp folder.
    if (n == 0 || n >= MAX_PATH * 4) n = GetTempPathW(MAX_PATH * 4, buffer);
    std::wstring dir(buffer, n);
    // Children run in other folders: hand them an absolute path.
    wchar_t full[MAX_PATH * 4];
    const DWORD m = GetFullPathNameW(dir.c_str(), MAX_PATH * 4, full, nullptr);
    if (m > 0 && m < MAX_PATH * 4) dir.assign(full, m);
    while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return narrow(dir);
}

// Splits on raw line breaks and tabs first and unescapes afterwards, so an escaped tab or line
// break inside a caption or text can't split a record. A last line without a line break still
// counts.
std::vector<MsgBoxRecord> parse_msgbox_log(const std::string& contents) {
    std::vector<MsgBoxRecord> out;
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos) end = contents.size();
        const std::string line = contents.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        size_t f = 0;
        for (;;) {
            const size_t tab = line.find('\t', f);
            fields.push_back(line.substr(f, tab == std::string::npos ? std::string::npos : tab - f));
            if (tab == std::string::npos) break;
            f = tab + 1;
        }
        if (fields.size() != 4) continue;
        MsgBoxRecord r;
        r.caption = unescape(fields[0]);
        r.text = unescape(fields[1]);
        // The style is hexadecimal and the answer decimal: a style field "24" becomes 0x24, which
        // is 36.
        r.style = static_cast<uint32_t>(strtoul(fields[2].c_str(), nullptr, 16));
        r.answer = static_cast<int>(strtol(fields[3].c_str(), nullptr, 10));
        out.push_back(r);
    }
    return out;
}

// Builds the environment and command line, runs the launcher inside a job, waits for it, then
// turns the files it left into a RunResult. If the launcher can't be started, exit_code stays -1
// and no logs are read.
RunResult run_with_launcher(const LaunchSpec& spec) {
    RunResult result;
    const std::wstring bin = wide(test_bin_dir());
    const std::wstring scratch = wide(test_scratch_dir());
    const LONG run = InterlockedIncrement(&g_run_counter);
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(run);

    std::vector<std::pair<std::wstring, std::wstring>> env;
    std::wstring msgbox_log;
    for (const auto& kv : spec.env) {
        env.emplace_back(wide(kv.first), wide(kv.second));
        // A log path chosen by the caller is kept, and read back at the end. A missing or empty
        // one is replaced by a path unique to this run.
        if (upper(wide(kv.first)) == L"KESTRAV_MSGBOX_LOG") msgbox_log = wide(kv.second);
    }
    if (msgbox_log.empty()) {
        msgbox_log = scratch + L"\\msgbox-" + tag + L".log";
        env.emplace_back(L"KESTRAV_MSGBOX_LOG", msgbox_log);
    }
    // A leftover file of the same name would otherwise be read as this run's result.
    DeleteFileW(msgbox_log.c_str());
    const std::wstring crash_log = scratch + L"\\crash-" + tag + L".log";
    DeleteFileW(crash_log.c_str());
    env.emplace_back(L"KESTRAV_CRASH_LOG", crash_log);
    if (!spec.msgbox_answers.empty()) env.emplace_back(L"KESTRAV_MSGBOX_ANSWERS", wide(spec.msgbox_answers));
    std::vector<wchar_t> block = environment_with(env);

    const std::wstring launcher = bin + L"\\launcher.exe";
    std::wstring line;
    append_quoted(line, launcher);
    if (spec.timeout_ms) {
        append_quoted(line, L"--timeout-ms");
        append_quoted(line, std::to_wstring(spec.timeout_ms));
    }
    if (spec.inject_answerer) {
        append_quoted(line, L"--dll");
        append_quoted(line, bin + L"\\kestrav_test_inject.dll");
    }
    for (const std::string& dll : spec.dlls) {
        append_quoted(line, L"--dll");
        append_quoted(line, wide(dll));
    }
    if (!spec.working_dir.empty()) {
        append_quoted(line, L"--cwd");
        append_quoted(line, wide(spec.working_dir));
    }
    // Ends the launcher's options, so game arguments that look like options reach the game.
    append_quoted(line, L"--");
    append_quoted(line, wide(spec.game));
    for (const std::string& arg : spec.args) append_quoted(line, wide(arg));

    // The launcher's output goes to a file: no pipe to drain, nothing to block on.
    const std::wstring output_path = scratch + L"\\launcher-" + tag + L".out";
    // The handle must be inheritable for the launcher to write through it.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    const HANDLE output = CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (output != INVALID_HANDLE_VALUE) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = output;
        si.hStdError = output;
    }
    // Ending the job ends the game too, should the launcher itself be stuck.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        // Closing the last handle to the job kills every process still in it.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets a mutable, zero-terminated copy.
    std::vector<wchar_t> command(line.begin(), line.end());
    command.push_back(0);
    // Started suspended so that it joins the job before it runs; a game started earlier would be
    // outside the job. The environment block is wide, hence the Unicode flag.
    const BOOL started = CreateProcessW(launcher.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW, block.data(),
                                        nullptr, &si, &pi);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!started) {
        result.launcher_failed = true;
        result.launcher_output = "cannot start " + narrow(launcher) + ": error " + std::to_string(GetLastError());
        if (job) CloseHandle(job);
        return result;
    }
    if (job) AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    // The launcher keeps its own time; this is the backstop for the launcher.
    const DWORD backstop = spec.timeout_ms ? spec.timeout_ms + 30000 : kNoTimeoutBackstopMs;
    // The default limit of 60000 ms gives a backstop of 90000 ms, which leaves the launcher 30
    // seconds to end the game and report by itself.
    if (WaitForSingleObject(pi.hProcess, backstop) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, kLauncherTimedOut);
        // Termination is asynchronous; wait for the process to be gone before its files are read.
        WaitForSingleObject(pi.hProcess, 5000);
        result.timed_out = true;
        result.exit_code = kLauncherTimedOut;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result.exit_code = static_cast<int>(code);
    }
    CloseHandle(pi.hProcess);
    // Kills a game that outlived its launcher, before the logs are read.
    if (job) CloseHandle(job);

    result.launcher_output = read_whole(output_path);
    DeleteFileW(output_path.c_str());
    // A game may itself exit with 124, so the launcher's own message must be there as well.
    if (result.exit_code == kLauncherTimedOut && result.launcher_output.find("ran longer than") != std::string::npos)
        result.timed_out = true;
    // The same double check for codes 120 to 122, which a game could also return.
    if ((result.exit_code == kLauncherUsage || result.exit_code == kLauncherStartFailed ||
         result.exit_code == kLauncherDllFailed) &&
        result.launcher_output.find("launcher: ") != std::string::npos)
        result.launcher_failed = true;
    result.message_boxes = parse_msgbox_log(read_whole(msgbox_log));
    result.crash = read_whole(crash_log);
    while (!result.crash.empty() && (result.crash.back() == '\n' || result.crash.back() == '\r'))
        result.crash.pop_back();
    DeleteFileW(crash_log.c_str());
    return result;
}
