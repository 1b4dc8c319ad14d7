// kestrav_seam_probe.dll: placed into kestrav.exe by the launcher in
// end-to-end tests. From its DllMain, before WinMain, it reads the seam table
// as the localization module does and changes what the test asks for.
//   KESTRAV_SEAM_REPORT=file   writes one line describing the table
//   KESTRAV_SEAM_DOCUMENTS=0   removes the Documents save-folder candidate
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "shell/kestrav_seams.h"

namespace {

bool env(const char* name, char* out, DWORD size) {
    DWORD n = GetEnvironmentVariableA(name, out, size);
    return n > 0 && n < size;
}

void probe() {
    const KestravSeams* seams =
        reinterpret_cast<const KestravSeams*>(GetProcAddress(GetModuleHandleA(nullptr), "kestrav_seams"));
    char value[MAX_PATH];
    if (seams && env("KESTRAV_SEAM_DOCUMENTS", value, sizeof value) && strcmp(value, "0") == 0) {
        *seams->documents_candidate = 0;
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
