// Answers the game's first-start dialog without showing it, when the
// environment asks for it: KESTRAV_FIRST_START_ANSWER=0 (window) or 1 (full
// screen). Headless runs (the demo, tests that are not about the dialog) use
// it; tests of the dialog itself leave it unset and drive the real window.
// The answer is recorded in KESTRAV_MSGBOX_LOG as a line
// "first_start_dialog<TAB><TAB>0<TAB>answer".
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "kivhook.h"
#include "shell/kestrav_seams.h"

namespace {

int g_answer = 0;

int __cdecl answer_first_start_dialog(void*) {
    char log[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("KESTRAV_MSGBOX_LOG", log, sizeof log);
    if (n > 0 && n < sizeof log) {
        if (FILE* f = std::fopen(log, "ab")) {
            std::fprintf(f, "first_start_dialog\t\t0\t%d\n", g_answer);
            std::fclose(f);
        }
    }
    return g_answer;
}

// Runs while the DLL is loaded into the new, still suspended game.
struct FirstStartAnswer {
    FirstStartAnswer() {
        char value[16];
        DWORD n = GetEnvironmentVariableA("KESTRAV_FIRST_START_ANSWER", value, sizeof value);
        if (n == 0 || n >= sizeof value) return;
        g_answer = std::atoi(value) != 0 ? 1 : 0;
        auto* seams = reinterpret_cast<const KestravSeams*>(GetProcAddress(GetModuleHandleA(nullptr), "kestrav_seams"));
        if (!seams || seams->version != KESTRAV_SEAMS_VERSION || !seams->first_start_dialog) return;
        PVOID real = reinterpret_cast<PVOID>(seams->first_start_dialog);
        if (DetourTransactionBegin() != NO_ERROR) return;
        if (DetourAttach(&real, reinterpret_cast<PVOID>(&answer_first_start_dialog)) != NO_ERROR) {
            DetourTransactionAbort();
            return;
        }
        DetourTransactionCommit();
    }
} g_first_start_answer;

}  // namespace
