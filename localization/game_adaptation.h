// The module's contract with the game: the seams of kestrav.exe, the
// start-up hook on the first-start dialog, the engine's code patch, the
// opening movie and the quit prompt.
#pragma once
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "kiv.h"
#include "shell/kestrav_seams.h"

namespace adapt {

// Both offsets hold for the engine build the game ships with only.
constexpr uint32_t kEnginePatchOffset = 0x15B11;
constexpr uint8_t kEnginePatch[4] = {0x66, 0xBA, 0x01, 0x00};
constexpr uint32_t kQuitPromptOffset = 0xEC49C;

// The seam table of the process's executable, or null.
const KestravSeams* find_seams();

// Writes code bytes and always puts the old protection back once it was
// changed. False when the protection could not be changed or the write
// was refused or short.
bool write_code_bytes(HANDLE process, void* address, const void* bytes, size_t size);
// True when module + offset .. + size lies inside one executable section of
// the loaded image and the bytes there begin with prefix.
bool code_site_matches(HMODULE module, uint32_t offset, uint32_t size, const uint8_t* prefix, size_t prefix_size);
// The 4-byte engine patch, only where the engine holds what it replaces.
bool patch_engine_code(HMODULE kiv);
// The text drawer's rule and the save-folder policy.
void patch_game_code(const KestravSeams* seams);

// Interception of the seam's first-start dialog, from DllMain.
void install_startup_hooks(HINSTANCE instance);
int __cdecl hook_first_start_dialog(void* instance);
int KIVAPI hook_kiv_video_play(const char* name, uint32_t flag);
int WINAPI hook_message_box_a(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

typedef int(KIVAPI* VideoPlayFn)(const char*, uint32_t);
typedef int(WINAPI* MessageBoxAFn)(HWND, LPCSTR, LPCSTR, UINT);
typedef int(WINAPI* MessageBoxWFn)(HWND, LPCWSTR, LPCWSTR, UINT);
// The real functions behind the replacements (tests point them elsewhere).
extern FirstStartDialogFn g_real_first_start_dialog;
extern VideoPlayFn g_real_kiv_video_play;
extern MessageBoxAFn g_real_message_box_a;
extern MessageBoxWFn g_message_box_w;

extern HINSTANCE g_module_handle;

}  // namespace adapt
