// kestrav_test_inject.dll: answers every message box of the process it is
// placed in, without showing it, and records each one.
//
// Environment (read once, at process attach):
//   KESTRAV_MSGBOX_ANSWERS  comma list of answers used in order: IDOK, IDCANCEL,
//                           IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDTRYAGAIN,
//                           IDCONTINUE (the ID may be left out, any case) or
//                           numbers. Tokens that are none of these are skipped.
//                           Past the end of the list (or without it) a box gets
//                           the answer that declines: IDOK for an OK-only box,
//                           IDNO for Yes/No, IDABORT for Abort/Retry/Ignore and
//                           IDCANCEL for every box that has a Cancel button.
//   KESTRAV_MSGBOX_LOG      file that gets one line per box, appended and
//                           flushed at once:
//                             caption TAB text TAB style TAB answer
//                           caption and text as the caller's bytes (the A calls'
//                           code page; UTF-8 for the W calls), with \ as \\,
//                           newline as \n, carriage return as \r and tab as \t;
//                           style as 0x-prefixed hex, answer in decimal.
//   KESTRAV_INJECT_ORDER_LOG  file that gets the line "dllmain" when the DLL
//                           is attached (and a "hook-failed NAME" line for a
//                           box function it could not intercept).
//
//   KESTRAV_CRASH_LOG       file that gets "0xCODE at 0xADDRESS" for a crash.
//   KESTRAV_INJECT_DLLMAIN_MS  DllMain returns only after this many ms, as
//                           one that waits for a player's answer would.
//
// A crash that nothing handles ends the process at once with the exception
// code as its exit code (Wine keeps only its low byte), and the line
// "crash 0xCODE at 0xADDRESS" in the order log and the crash log, instead of
// waiting for a debugger: a test sees the crash, not a timeout.
//
// Intercepted: MessageBoxA/W, MessageBoxExA/W, MessageBoxIndirectA/W. The
// replacements carry a hot-patch entry, so a module loaded later can
// intercept the same functions again (it then reaches these replacements).
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kivhook.h"

namespace {

#define HOOKABLE __attribute__((noinline, noipa, ms_hook_prologue))

constexpr int kMaxAnswers = 256;
int g_answers[kMaxAnswers];
volatile LONG g_answer_count;
volatile LONG g_next_answer;
char g_log_path[MAX_PATH * 2];
char g_order_log[MAX_PATH * 2];
char g_crash_log[MAX_PATH * 2];
CRITICAL_SECTION g_log_lock;

void append_line(const char* path, const std::string& line) {
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

bool env(const char* name, char* out, DWORD size) {
    const DWORD n = GetEnvironmentVariableA(name, out, size);
    return n > 0 && n < size;
}

int answer_code(const char* token, size_t length) {
    char word[16];
    if (length == 0 || length >= sizeof word) return 0;
    for (size_t i = 0; i < length; ++i)
        word[i] = (token[i] >= 'a' && token[i] <= 'z') ? static_cast<char>(token[i] - 32) : token[i];
    word[length] = 0;
    const char* name = word;
    if (length > 2 && name[0] == 'I' && name[1] == 'D') name += 2;
    static const struct {
        const char* name;
        int code;
    } kNames[] = {
        {"OK", IDOK},   {"CANCEL", IDCANCEL}, {"ABORT", IDABORT},       {"RETRY", IDRETRY},       {"IGNORE", IDIGNORE},
        {"YES", IDYES}, {"NO", IDNO},         {"TRYAGAIN", IDTRYAGAIN}, {"CONTINUE", IDCONTINUE},
    };
    for (const auto& n : kNames)
        if (strcmp(name, n.name) == 0) return n.code;
    char* end = nullptr;
    const long v = strtol(word, &end, 0);
    return (*end == 0 && v > 0) ? static_cast<int>(v) : 0;
}

void read_answers() {
    char list[4096];
    if (!env("KESTRAV_MSGBOX_ANSWERS", list, sizeof list)) return;
    LONG count = 0;
    for (const char* p = list; *p && count < kMaxAnswers;) {
        while (*p == ' ' || *p == ',') ++p;
        const char* start = p;
        while (*p && *p != ',') ++p;
        const char* end = p;
        while (end > start && end[-1] == ' ') --end;
        if (const int code = answer_code(start, static_cast<size_t>(end - start))) g_answers[count++] = code;
    }
    g_answer_count = count;
}

int declining_answer(UINT style) {
    switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;  // OK/Cancel, Yes/No/Cancel, Retry/Cancel, Cancel/Try/Continue
    }
}

int next_answer(UINT style) {
    const LONG index = InterlockedIncrement(&g_next_answer) - 1;
    return index < g_answer_count ? g_answers[index] : declining_answer(style);
}

void escape_into(std::string& out, const char* text) {
    if (!text) return;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += *p; break;
        }
    }
}

std::string utf8(const wchar_t* text) {
    if (!text) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// Resource-id texts of MessageBoxIndirect are recorded as #id.
std::string resource_or_text(const char* text) {
    if (IS_INTRESOURCE(text)) return text ? "#" + std::to_string(reinterpret_cast<UINT_PTR>(text)) : std::string();
    return text;
}
std::string resource_or_text(const wchar_t* text) {
    if (IS_INTRESOURCE(text)) return text ? "#" + std::to_string(reinterpret_cast<UINT_PTR>(text)) : std::string();
    return utf8(text);
}

int answer(const std::string& caption, const std::string& text, UINT style) {
    const int code = next_answer(style);
    if (g_log_path[0]) {
        try {
            std::string line;
            escape_into(line, caption.c_str());
            line += '\t';
            escape_into(line, text.c_str());
            char tail[48];
            wsprintfA(tail, "\t0x%X\t%d\n", style, code);
            line += tail;
            EnterCriticalSection(&g_log_lock);
            append_line(g_log_path, line);
            LeaveCriticalSection(&g_log_lock);
        } catch (...) {
            // the answer matters more than the record
        }
    }
    return code;
}

void* g_real_a;
void* g_real_w;
void* g_real_ex_a;
void* g_real_ex_w;
void* g_real_indirect_a;
void* g_real_indirect_w;

extern "C" HOOKABLE int WINAPI answer_message_box_a(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    try {
        return answer(caption ? caption : "", text ? text : "", style);
    } catch (...) {
        return declining_answer(style);
    }
}
extern "C" HOOKABLE int WINAPI answer_message_box_w(HWND, LPCWSTR text, LPCWSTR caption, UINT style) {
    try {
        return answer(utf8(caption), utf8(text), style);
    } catch (...) {
        return declining_answer(style);
    }
}
extern "C" HOOKABLE int WINAPI answer_message_box_ex_a(HWND, LPCSTR text, LPCSTR caption, UINT style, WORD) {
    try {
        return answer(caption ? caption : "", text ? text : "", style);
    } catch (...) {
        return declining_answer(style);
    }
}
extern "C" HOOKABLE int WINAPI answer_message_box_ex_w(HWND, LPCWSTR text, LPCWSTR caption, UINT style, WORD) {
    try {
        return answer(utf8(caption), utf8(text), style);
    } catch (...) {
        return declining_answer(style);
    }
}
extern "C" HOOKABLE int WINAPI answer_message_box_indirect_a(const MSGBOXPARAMSA* p) {
    if (!p) return 0;
    try {
        return answer(resource_or_text(p->lpszCaption), resource_or_text(p->lpszText), p->dwStyle);
    } catch (...) {
        return declining_answer(p->dwStyle);
    }
}
extern "C" HOOKABLE int WINAPI answer_message_box_indirect_w(const MSGBOXPARAMSW* p) {
    if (!p) return 0;
    try {
        return answer(resource_or_text(p->lpszCaption), resource_or_text(p->lpszText), p->dwStyle);
    } catch (...) {
        return declining_answer(p->dwStyle);
    }
}

void intercept(HMODULE user32, const char* name, void** real, void* replacement, const char* order_log) {
    *real = reinterpret_cast<void*>(GetProcAddress(user32, name));
    LONG result = ERROR_PROC_NOT_FOUND;
    if (*real && DetourTransactionBegin() == NO_ERROR) {
        DetourAttach(real, replacement);
        result = DetourTransactionCommit();
    }
    if (result != NO_ERROR && order_log) {
        append_line(order_log, std::string("hook-failed ") + name + "\n");
    }
}

void append_raw(const char* path, const char* text) {
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
}

LONG WINAPI end_on_crash(EXCEPTION_POINTERS* info) {
    // No heap here: the crash may have happened inside it.
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    const DWORD code = record ? record->ExceptionCode : 0xC0000001u;
    char line[64];
    wsprintfA(line, "crash 0x%08X at 0x%08X\n", static_cast<unsigned>(code),
              static_cast<unsigned>(reinterpret_cast<UINT_PTR>(record ? record->ExceptionAddress : nullptr)));
    if (g_order_log[0]) append_raw(g_order_log, line);
    if (g_crash_log[0]) append_raw(g_crash_log, line + 6);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    DisableThreadLibraryCalls(instance);
    InitializeCriticalSection(&g_log_lock);
    const bool ordered = env("KESTRAV_INJECT_ORDER_LOG", g_order_log, sizeof g_order_log);
    if (!ordered) g_order_log[0] = 0;
    if (ordered) append_line(g_order_log, "dllmain\n");
    if (!env("KESTRAV_CRASH_LOG", g_crash_log, sizeof g_crash_log)) g_crash_log[0] = 0;
    SetUnhandledExceptionFilter(end_on_crash);
    if (!env("KESTRAV_MSGBOX_LOG", g_log_path, sizeof g_log_path)) g_log_path[0] = 0;
    read_answers();
    HMODULE user32 = GetModuleHandleA("user32.dll");
    if (!user32) user32 = LoadLibraryA("user32.dll");
    const char* log = ordered ? g_order_log : nullptr;
    intercept(user32, "MessageBoxA", &g_real_a, reinterpret_cast<void*>(&answer_message_box_a), log);
    intercept(user32, "MessageBoxW", &g_real_w, reinterpret_cast<void*>(&answer_message_box_w), log);
    intercept(user32, "MessageBoxExA", &g_real_ex_a, reinterpret_cast<void*>(&answer_message_box_ex_a), log);
    intercept(user32, "MessageBoxExW", &g_real_ex_w, reinterpret_cast<void*>(&answer_message_box_ex_w), log);
    intercept(user32, "MessageBoxIndirectA", &g_real_indirect_a,
              reinterpret_cast<void*>(&answer_message_box_indirect_a), log);
    intercept(user32, "MessageBoxIndirectW", &g_real_indirect_w,
              reinterpret_cast<void*>(&answer_message_box_indirect_w), log);
    char hold[16];
    if (env("KESTRAV_INJECT_DLLMAIN_MS", hold, sizeof hold)) Sleep(strtoul(hold, nullptr, 10));
    return TRUE;
}
