#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "shell/startup_data.h"
#include "shell/startup_messages.h"
#include "util/log.h"
#include "util/text.h"

namespace {

void error_box(const char* text) { MessageBoxA(GetActiveWindow(), text, kCaptionError, MB_ICONEXCLAMATION); }

}  // namespace

bool set_archive_set(int n) {
    KivSystemPathSet("data");
    char path[kPathSize];
    snprintf(path, sizeof path, "%s\\data\\%s", KivGetFilePath(), "archive.dat");

    FileInfo info = {};
    HANDLE file = KivFileCreate(path, &info);
    if (file == INVALID_HANDLE_VALUE) {
        error_box(kMsgArchiveFail);
        return false;
    }
    // A text list, never near the engine's block limit.
    char* buffer = info.size < (1u << 30) ? static_cast<char*>(KivMemoryAlloc(info.size + 1, 1)) : nullptr;
    if (!buffer) {
        CloseHandle(file);
        error_box(kMsgArchiveMemory);
        return false;
    }
    DWORD got = 0;
    bool read = ReadFile(file, buffer, info.size, &got, nullptr) && got == info.size;
    CloseHandle(file);
    if (!read) {
        KivMemoryFree(buffer);
        error_box(kMsgArchiveRead);
        return false;
    }

    std::vector<std::string> names, refused;
    bool found = archive_set_names(buffer, n, &names, &refused);
    KivMemoryFree(buffer);
    if (!found) {
        error_box(kMsgArchiveRead);
        return false;
    }
    for (const std::string& name : refused) {
        log_error("archive name refused : %.300s", name.c_str());
    }
    for (const std::string& name : names) {
        KivSystemPathSet(name.c_str());
        std::string archive = name + ".pac";
        FileInfo member = {};
        HANDLE pac = KivFileCreate(archive.c_str(), &member);
        if (pac != INVALID_HANDLE_VALUE) {
            uint32_t magic = 0;
            DWORD bytes = 0;
            ReadFile(pac, &magic, sizeof magic, &bytes, nullptr);
            CloseHandle(pac);
        }
    }
    return true;
}
