// kestrav_chs.dll: the localization module. The game adaptation is not built
// yet; the module loads into the game and changes nothing.
#include <windows.h>

#include <cjson/cJSON.h>
#include <lz4.h>
#include <zstd.h>

extern "C" __declspec(dllexport) int __cdecl kestrav_chs_entry(void) { return 1; }

// Keeps the three libraries linked in, so the build proves they are usable.
extern "C" __declspec(dllexport) unsigned __cdecl kestrav_chs_library_versions(void) {
    return static_cast<unsigned>(ZSTD_versionNumber()) ^ static_cast<unsigned>(LZ4_versionNumber()) ^
           static_cast<unsigned>(cJSON_Version()[0]);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
