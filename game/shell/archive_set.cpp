#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "shell/startup_data.h"
#include "shell/startup_messages.h"
#include "util/text.h"

namespace {

// An archive name is "<name>.pac" in 260 bytes.
constexpr size_t kMaxArchiveName = 255;

bool name_stays_in_data(const std::string& name) {
    if (name.find(':') != std::string::npos) return false;  // drives and streams
    if (name[0] == '\\' || name[0] == '/') return false;
    // No ".." component.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

void error_box(const char* text) { MessageBoxA(GetActiveWindow(), text, kCaptionError, MB_ICONEXCLAMATION); }

}  // namespace

bool archive_set_names(const char* text, int n, std::vector<std::string>* names, std::vector<std::string>* refused) {
    if (!text || n < 0) return false;
    // Field n by ',' with no length limit of its own.
    const char* start = text;
    for (int i = 0; i < n; ++i) {
        start = strchr(start, ',');
        if (!start) return false;
        ++start;
    }
    const char* end = strchr(start, ',');
    std::string set(start, end ? static_cast<size_t>(end - start) : strlen(start));
    remove_chars(set.data(), "\r\n \t");
    set.resize(strlen(set.c_str()));

    size_t pos = 0;
    while (pos <= set.size()) {
        size_t bar = set.find('|', pos);
        if (bar == std::string::npos) bar = set.size();
        std::string name = set.substr(pos, bar - pos);
        if (!name.empty()) {
            if (name.size() <= kMaxArchiveName && name_stays_in_data(name)) {
                names->push_back(name);
            } else if (refused) {
                refused->push_back(name);
            }
        }
        pos = bar + 1;
    }
    return true;
}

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
        KivDebugPrintf(0, 0, "archive name refused : %.300s", name.c_str());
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
