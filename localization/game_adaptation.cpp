/*
 * Adapts the game in two stages. At process attach, install_startup_hooks looks up the
 * executable's seam table, hooks its first-start dialog and sets two of the game's values through
 * the table. The first call of that dialog then patches the engine, hooks movie playback and
 * message boxes, and starts a worker thread that opens the pack and loads the strings. The dialog
 * does not wait for the worker, so the game may run on before pack and strings are ready.
 */
#include "game_adaptation.h"

#include <string.h>

#include "kivhook.h"
#include "proc_address.h"
#include "translation.h"
#include "virtual_files.h"

namespace adapt {
namespace {

constexpr char kOpeningMovie[] = "OPENING.WMV";
constexpr char kTranslatedOpening[] = "OPENING_CHS.WMV";
constexpr wchar_t kQuitPrompt[] = L"要退出游戏吗？";
constexpr wchar_t kCaption[] = L"提示";

volatile LONG g_first_start_done;

void attach_one(void** real, void* replacement) {
    if (*real == nullptr || DetourTransactionBegin() != NO_ERROR) return;
    // A failed attach makes the commit fail and change nothing.
    DetourAttach(real, replacement);
    DetourTransactionCommit();
}

// The steps have separate try blocks, so a throw while opening the pack does not skip the strings.
// An exception leaving a thread function would end the process.
DWORD WINAPI worker_thread_start(LPVOID) {
    try {
        vfs::vfs_open_pack_and_hook(g_module_handle);
    } catch (...) {}
    try {
        l10n::strings_json_load();
    } catch (...) {}
    return 0;
}

// Once per process: a second worker would publish a second pack and table
// under hooks that are already live.
void first_start_work() {
    const HMODULE kiv = GetModuleHandleA("KIV.DLL");
    const HMODULE user32 = GetModuleHandleA("USER32.DLL");
    if (kiv != nullptr) {
        patch_engine_code(kiv);
        g_real_kiv_video_play = proc_address<VideoPlayFn>(kiv, "KivVideoPlay");
        attach_one(reinterpret_cast<void**>(&g_real_kiv_video_play), reinterpret_cast<void*>(&hook_kiv_video_play));
    }
    if (user32 != nullptr) {
        g_real_message_box_a = proc_address<MessageBoxAFn>(user32, "MessageBoxA");
        attach_one(reinterpret_cast<void**>(&g_real_message_box_a), reinterpret_cast<void*>(&hook_message_box_a));
    }
    // Closing the handle does not stop the thread; it only gives up the means to wait for it.
    if (const HANDLE worker = CreateThread(nullptr, 0, worker_thread_start, nullptr, 0, nullptr)) CloseHandle(worker);
}

}  // namespace

FirstStartDialogFn g_real_first_start_dialog;
VideoPlayFn g_real_kiv_video_play;
MessageBoxAFn g_real_message_box_a = MessageBoxA;
MessageBoxWFn g_message_box_w = MessageBoxW;
HINSTANCE g_module_handle;

const KestravSeams* find_seams() {
    const HMODULE exe = GetModuleHandleA(nullptr);
    const auto* seams = reinterpret_cast<const KestravSeams*>(GetProcAddress(exe, "kestrav_seams"));
    // The version must match exactly, but a larger size is accepted: a table with more fields at
    // its end still holds the ones known here. The result points into the executable's own memory
    // and must not be freed.
    if (seams == nullptr || seams->version != KESTRAV_SEAMS_VERSION || seams->size < sizeof(KestravSeams))
        return nullptr;
    return seams;
}

bool write_code_bytes(HANDLE process, void* address, const void* bytes, size_t size) {
    DWORD old = 0;
    if (!VirtualProtectEx(process, address, size, PAGE_EXECUTE_READWRITE, &old)) return false;
    SIZE_T written = 0;
    const bool ok = WriteProcessMemory(process, address, bytes, size, &written) && written == size;
    // VirtualProtectEx fails without a place for the old protection, so the restoring call needs
    // this variable too.
    DWORD ignored = 0;
    VirtualProtectEx(process, address, size, old, &ignored);
    // Without the flush the processor could go on running the old bytes from its instruction
    // cache.
    FlushInstructionCache(process, address, size);
    return ok;
}

bool code_site_matches(HMODULE module, uint32_t offset, uint32_t size, const uint8_t* prefix, size_t prefix_size) {
    if (module == nullptr || prefix_size > size) return false;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    // Added in 64 bits so that it cannot wrap: offset 0xFFFFFFFE with size 4 gives 0x100000002,
    // which fails the test below, where a 32-bit sum would give 2 and pass.
    const uint64_t end = uint64_t{offset} + size;
    if (end > nt->OptionalHeader.SizeOfImage) return false;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const uint64_t start = section->VirtualAddress;
        // A virtual size of 0 means the header leaves it out, so the raw size stands in.
        const uint64_t span = section->Misc.VirtualSize ? section->Misc.VirtualSize : section->SizeOfRawData;
        // The whole site must lie in one section. With a start of 0x1000 and a span of 0x200,
        // offset 0x11FE and size 4 end at 0x1202, past 0x1200, so this section does not count.
        if (offset < start || end > start + span) continue;
        if (!(section->Characteristics & IMAGE_SCN_MEM_EXECUTE)) return false;
        return memcmp(base + offset, prefix, prefix_size) == 0;
    }
    return false;
}

bool patch_engine_code(HMODULE kiv) {
    // Another engine build holds other code there: leave it alone.
    if (!code_site_matches(kiv, kEnginePatchOffset, sizeof kEnginePatch, kEnginePatch, 2)) return false;
    return write_code_bytes(GetCurrentProcess(), reinterpret_cast<uint8_t*>(kiv) + kEnginePatchOffset, kEnginePatch,
                            sizeof kEnginePatch);
}

void patch_game_code(const KestravSeams* seams) {
    // Without a seam table nothing is changed; each field is a pointer that may be null on its
    // own.
    if (seams == nullptr) return;
    if (seams->double_byte_rule) *seams->double_byte_rule = DoubleByteRule_AllPairs;
    if (seams->documents_candidate) *seams->documents_candidate = 0;
}

int KIVAPI hook_kiv_video_play(const char* name, uint32_t flag) {
    // The whole name is compared, ignoring case: "opening.wmv" matches, a name with a folder in
    // front does not. Null goes on to the engine unchanged.
    if (name == nullptr || _stricmp(name, kOpeningMovie) != 0) return g_real_kiv_video_play(name, flag);
    const int started = g_real_kiv_video_play(kTranslatedOpening, flag);
    // Without the translated movie the original plays rather than none.
    return started ? started : g_real_kiv_video_play(name, flag);
}

int WINAPI hook_message_box_a(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    // The engine's quit prompt is known by its address, not its text.
    const HMODULE kiv = GetModuleHandleA("KIV.DLL");
    // The offset is added to the address where the engine is loaded now, so relocation does not
    // matter. Owner and style are passed on, so the buttons and the answer are those the engine
    // asked for.
    if (kiv != nullptr && text == reinterpret_cast<const char*>(kiv) + kQuitPromptOffset)
        return g_message_box_w(owner, kQuitPrompt, kCaption, style);
    return g_real_message_box_a(owner, text, caption, style);
}

int __cdecl hook_first_start_dialog(void* instance) {
    try {
        // The exchange returns 0 to the first caller only. The flag is set before the work starts,
        // so a throw is not followed by another try, and the real dialog runs whatever happened.
        if (InterlockedExchange(&g_first_start_done, 1) == 0) first_start_work();
    } catch (...) {}
    return g_real_first_start_dialog(instance);
}

void install_startup_hooks(HINSTANCE instance) {
    g_module_handle = instance;
    const KestravSeams* seams = find_seams();
    if (seams != nullptr && seams->first_start_dialog != nullptr) {
        // Set before the attach, which takes its target from this pointer.
        g_real_first_start_dialog = seams->first_start_dialog;
        attach_one(reinterpret_cast<void**>(&g_real_first_start_dialog),
                   reinterpret_cast<void*>(&hook_first_start_dialog));
    }
    patch_game_code(seams);
    if (const HMODULE user32 = GetModuleHandleA("user32.dll")) {
        typedef BOOL(WINAPI * SetDpiAwareFn)();
        // Looked up at run time, so the call is simply left out where user32 does not offer it.
        if (const auto aware = proc_address<SetDpiAwareFn>(user32, "SetProcessDPIAware")) aware();
    }
}

}  // namespace adapt
