// kestrav_seam_probe.dll: placed into kestrav.exe by the launcher in
// end-to-end tests. From its DllMain, before WinMain, it reads the seam table
// as the localization module does and changes what the test asks for.
//   KESTRAV_SEAM_REPORT=file   writes one line describing the table
//   KESTRAV_SEAM_DOCUMENTS=0   removes the Documents save-folder candidate
//   KESTRAV_SEAM_AWAIT_WORKER=1  wraps the first-start dialog: threads that
//                              start during the call (the localization
//                              module's worker, when the probe is placed
//                              after it) are waited for, up to 20 s, before
//                              the call returns, so the game goes on with
//                              their work done
//   KESTRAV_SEAM_PLAY=name     after the dialog, plays that movie through
//                              KivVideoPlay
//   KESTRAV_SEAM_CLOSE=1       after the dialog, asks the engine's window
//                              to close (as its close box does) once it
//                              exists
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <string.h>

#include "kivhook.h"
#include "shell/kestrav_seams.h"

namespace {

constexpr DWORD kWorkerWaitMs = 20000;
constexpr int kMaxThreads = 256;

bool env(const char* name, char* out, DWORD size) {
    DWORD n = GetEnvironmentVariableA(name, out, size);
    return n > 0 && n < size;
}

int thread_ids(DWORD* ids, int max) {
    int count = 0;
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more && count < max; more = Thread32Next(snap, &te)) {
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ids[count++] = te.th32ThreadID;
        te.dwSize = sizeof te;
    }
    CloseHandle(snap);
    return count;
}

FirstStartDialogFn g_real_dialog;

bool env_is(const char* name, const char* want) {
    char value[16];
    return env(name, value, sizeof value) && strcmp(value, want) == 0;
}

DWORD WINAPI close_window_when_there(LPVOID) {
    typedef HWND(__cdecl * WindowFn)();
    const auto window = reinterpret_cast<WindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("KIV.DLL"), "KivGetWindowHandle")));
    for (int i = 0; window && i < 1500; ++i, Sleep(20)) {
        if (HWND w = window()) {
            PostMessageA(w, WM_CLOSE, 0, 0);
            break;
        }
    }
    return 0;
}

__attribute__((noinline, ms_hook_prologue)) int __cdecl await_first_start_dialog(void* instance) {
    DWORD before[kMaxThreads], after[kMaxThreads];
    const int n_before = thread_ids(before, kMaxThreads);
    const int result = g_real_dialog(instance);
    const int n_after = env_is("KESTRAV_SEAM_AWAIT_WORKER", "1") ? thread_ids(after, kMaxThreads) : 0;
    HANDLE started[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    for (int i = 0; i < n_after && count < MAXIMUM_WAIT_OBJECTS; ++i) {
        bool old = false;
        for (int k = 0; k < n_before; ++k) old = old || before[k] == after[i];
        if (old) continue;
        if (HANDLE h = OpenThread(SYNCHRONIZE, FALSE, after[i])) started[count++] = h;
    }
    if (count) WaitForMultipleObjects(count, started, TRUE, kWorkerWaitMs);
    for (DWORD i = 0; i < count; ++i) CloseHandle(started[i]);
    char movie[MAX_PATH];
    if (env("KESTRAV_SEAM_PLAY", movie, sizeof movie)) {
        typedef int(__cdecl * PlayFn)(const char*, uint32_t);
        const auto play = reinterpret_cast<PlayFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("KIV.DLL"), "KivVideoPlay")));
        if (play) play(movie, 1);
    }
    if (env_is("KESTRAV_SEAM_CLOSE", "1")) {
        if (HANDLE closer = CreateThread(nullptr, 0, close_window_when_there, nullptr, 0, nullptr)) CloseHandle(closer);
    }
    return result;
}

void probe() {
    const KestravSeams* seams =
        reinterpret_cast<const KestravSeams*>(GetProcAddress(GetModuleHandleA(nullptr), "kestrav_seams"));
    char value[MAX_PATH];
    if (seams && env("KESTRAV_SEAM_DOCUMENTS", value, sizeof value) && strcmp(value, "0") == 0) {
        *seams->documents_candidate = 0;
    }
    if (seams && seams->first_start_dialog &&
        (env_is("KESTRAV_SEAM_AWAIT_WORKER", "1") || env("KESTRAV_SEAM_PLAY", value, sizeof value) ||
         env_is("KESTRAV_SEAM_CLOSE", "1"))) {
        g_real_dialog = seams->first_start_dialog;
        if (DetourTransactionBegin() == NO_ERROR) {
            DetourAttach(reinterpret_cast<PVOID*>(&g_real_dialog), reinterpret_cast<PVOID>(&await_first_start_dialog));
            DetourTransactionCommit();
        }
    }
    if (!env("KESTRAV_SEAM_REPORT", value, sizeof value)) return;
    char line[512] = "missing\n";
    if (seams) {
        const unsigned char* entry = reinterpret_cast<const unsigned char*>(seams->first_start_dialog);
        snprintf(line, sizeof line, "version=%u size=%u dialog=%02X%02X%02X%02X%02X text=%d rule=%u documents=%u\n",
                 seams->version, seams->size, entry[0], entry[1], entry[2], entry[3], entry[4],
                 seams->get_text_record != nullptr, seams->double_byte_rule ? *seams->double_byte_rule : 99u,
                 seams->documents_candidate ? *seams->documents_candidate : 99u);
    }
    HANDLE file = CreateFileA(value, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) probe();
    return TRUE;
}
