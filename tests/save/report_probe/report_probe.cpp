// kestrav_report_probe.dll: placed into kestrav.exe by end-to-end tests, so
// that a run can say what the engine holds at a moment the script chooses.
//   KESTRAV_PROBE_REPORT=file   each debug print "probe: report" (the game
//                               runs with KIV_DEBUG=1) appends what the engine
//                               has at that moment:
//     sound category=C state=S loop=L volume=V level=X   every live sound
//     sprite x=X y=Y w=W h=H hash=P                       every visible sprite,
//                                                         back to front (P: its
//                                                         pixels' hash)
// The game loads the engine first thing in WinMain, after this DLL: the hook
// on its debug print goes in when the game asks its first-start question,
// on the game's own thread, before anything could print.
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kiv_test.h"
#include "kivhook.h"
#include "shell/kestrav_seams.h"

namespace {

typedef void(__cdecl* PrintfFn)(int level, int channel, const char* format, ...);
typedef const KivTestApi*(__cdecl* InterfaceFn)(uint32_t version);

PrintfFn g_real_printf;
const KivTestApi* g_test;
char g_report[MAX_PATH];

// Handles are (type << 28) | (generation << 18) | (slot + 1); the few sounds
// of a test run sit in the first slots.
constexpr uint32_t kSoundSlots = 64, kGenerations = 1024;

void report() {
    FILE* f = fopen(g_report, "ab");
    if (!f) return;
    for (uint32_t slot = 1; slot <= kSoundSlots; ++slot) {
        for (uint32_t gen = 0; gen < kGenerations; ++gen) {
            KivTestSound s{};
            const uint32_t handle = (uint32_t(KIV_HT_SOUND) << 28) | (gen << 18) | slot;
            if (!g_test->gfx_query(KIV_Q_SOUND, handle, &s, sizeof s)) continue;
            fprintf(f, "sound category=%d state=%d loop=%d volume=%d level=%.3f\n", s.category, s.state, s.loop,
                    s.volume, double(s.level));
        }
    }
    static KivTestSpriteList list;
    if (g_test->gfx_query(KIV_Q_SPRITE_LIST, 0, &list, sizeof list)) {
        const uint32_t n = list.count < 256 ? list.count : 256;
        for (uint32_t i = 0; i < n; ++i) {
            static KivTestSprite s;
            if (!g_test->gfx_query(KIV_Q_SPRITE, list.sprites[i], &s, sizeof s)) continue;
            if (!s.visible) continue;
            fprintf(f, "sprite x=%d y=%d w=%u h=%u hash=%016llx\n", int(s.x), int(s.y), s.surface_w, s.surface_h,
                    (unsigned long long)s.pixel_hash);
        }
    }
    fputs("end\n", f);
    fclose(f);
}

__attribute__((noinline)) void __cdecl probe_printf(int level, int channel, const char* format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format ? format : "", ap);
    va_end(ap);
    g_real_printf(level, channel, "%s", line);
    if (strcmp(line, "probe: report") == 0) report();
}

FirstStartDialogFn g_real_dialog;

void hook_engine() {
    HMODULE kiv = GetModuleHandleA("KIV.DLL");
    if (!kiv || g_test) return;
    const auto get = reinterpret_cast<InterfaceFn>(reinterpret_cast<void*>(GetProcAddress(kiv, "KivTestGetInterface")));
    g_real_printf = reinterpret_cast<PrintfFn>(reinterpret_cast<void*>(GetProcAddress(kiv, "KivDebugPrintf")));
    g_test = get ? get(KIV_TEST_API_VERSION) : nullptr;
    if (!g_test || !g_real_printf) return;
    if (DetourTransactionBegin() != NO_ERROR) return;
    DetourAttach(reinterpret_cast<PVOID*>(&g_real_printf), reinterpret_cast<PVOID>(&probe_printf));
    DetourTransactionCommit();
}

__attribute__((noinline, ms_hook_prologue)) int __cdecl hook_then_ask(void* instance) {
    hook_engine();
    return g_real_dialog(instance);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    DWORD n = GetEnvironmentVariableA("KESTRAV_PROBE_REPORT", g_report, sizeof g_report);
    if (n == 0 || n >= sizeof g_report) return TRUE;
    const KestravSeams* seams =
        reinterpret_cast<const KestravSeams*>(GetProcAddress(GetModuleHandleA(nullptr), "kestrav_seams"));
    if (!seams || !seams->first_start_dialog) return TRUE;
    g_real_dialog = seams->first_start_dialog;
    if (DetourTransactionBegin() != NO_ERROR) return TRUE;
    DetourAttach(reinterpret_cast<PVOID*>(&g_real_dialog), reinterpret_cast<PVOID>(&hook_then_ask));
    DetourTransactionCommit();
    return TRUE;
}
