/*
 * Picks one comma-separated set of names out of data\archive.dat and hands each accepted name to
 * KivSystemPathSet. The file is read whole into memory, archive_set_names splits it, and the names
 * are then passed on in file order. Failures up to and including the split show one message box
 * and return false. After that the result is fixed: refused names are only logged, and a .pac that
 * does not open changes nothing.
 */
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

// A list of archive names: a real one has a few sets of a few names.
constexpr uint32_t kMaxArchiveDat = 1u << 20;

}  // namespace

bool set_archive_set(int n) {
    KivSystemPathSet("data");
    char path[kPathSize];
    int length = snprintf(path, sizeof path, "%s\\data\\%s", KivGetFilePath(), "archive.dat");
    // A cut path names some other file.
    if (length < 0 || length >= static_cast<int>(sizeof path)) {
        KivDebugPrintf(0, 0, "archive.dat : the path is longer than %u bytes", (unsigned)(sizeof path - 1));
        error_box(kMsgArchiveFail);
        return false;
    }

    FileInfo info = {};
    HANDLE file = KivFileCreate(path, &info);
    if (file == INVALID_HANDLE_VALUE) {
        error_box(kMsgArchiveFail);
        return false;
    }
    if (info.size > kMaxArchiveDat) {
        CloseHandle(file);
        KivDebugPrintf(0, 0, "archive.dat : %u bytes, more than %u", (unsigned)info.size, (unsigned)kMaxArchiveDat);
        error_box(kMsgArchiveRead);
        return false;
    }
    // The extra byte leaves room for the zero that archive_set_names needs, as it scans with
    // strchr and strlen. The size limit above also keeps the + 1 from wrapping.
    char* buffer = static_cast<char*>(KivMemoryAlloc(info.size + 1, 1));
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
    // With "a|b,c|d" in the buffer, n = 1 gives the names c and d, and n = 2 fails because there
    // is no second comma.
    bool found = archive_set_names(buffer, n, &names, &refused);
    // The names are std::string copies, so the text can go before the result is looked at.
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
