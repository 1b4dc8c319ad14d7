/*
 * Tells whether the saved data belongs to the current script, and clears the save folder of the
 * game's own files. The check compares a word in system.dat with one in Script.src and deletes
 * nothing itself; delete_save_data is a separate call that picks its files by name. Both use
 * g_app_info.save_folder, so app_info_init has to run first.
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "shell/app_info.h"
#include "shell/startup_data.h"

namespace {

// The u32 at `offset` of an engine file's data; false when it cannot be read.
bool read_word(const char* name, uint32_t offset, uint32_t* value) {
    FileInfo info = {};
    HANDLE file = KivFileCreate(name, &info);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    // The whole word must lie inside the data: offset 4 needs at least 8 bytes.
    if (info.size >= offset + 4) {
        LARGE_INTEGER position;
        // The offset counts from the start of the file's data, which begins at info.offset behind
        // the handle.
        position.QuadPart = static_cast<LONGLONG>(info.offset) + offset;
        DWORD got = 0;
        ok = KivFileSetFilePointer(file, position.LowPart, position.HighPart, nullptr, FILE_BEGIN) &&
             ReadFile(file, value, 4, &got, nullptr) && got == 4;
    }
    CloseHandle(file);
    return ok;
}

}  // namespace

bool check_script_stamp() {
    char path[kPathSize];
    int n = snprintf(path, sizeof path, "%s\\%s", g_app_info.save_folder, "system.dat");
    uint32_t saved = 0;
    // Without a readable stamp in system.dat, as before the first save, there is nothing to
    // contradict the script, so the answer is true.
    if (n <= 0 || n >= static_cast<int>(sizeof path) || !read_word(path, 2, &saved)) return true;
    uint32_t current = 0;
    // A script that cannot be read is an install problem, not a new script.
    if (!read_word("Script.src", 4, &current)) return true;
    return saved == current;
}

// Case does not matter. The length test comes before the digits are looked at, so name[4] to
// name[6] exist: "save012.dat" has 11 characters and passes, "save12.dat" has 10 and does not.
bool is_save_data_name(const char* name) {
    static const char* const kFixed[] = {"system.dat", "config.dat", "access.dat", "continue.dat", "save_tmp.dat"};
    for (const char* fixed : kFixed) {
        if (lstrcmpiA(name, fixed) == 0) return true;
    }
    // save000.dat .. save999.dat
    return strlen(name) == 11 && _strnicmp(name, "save", 4) == 0 && name[4] >= '0' && name[4] <= '9' &&
           name[5] >= '0' && name[5] <= '9' && name[6] >= '0' && name[6] <= '9' && _stricmp(name + 7, ".dat") == 0;
}

// False means the search could not start. True means the folder was gone through; a file that
// could not be deleted does not change the result. Subfolders are left alone.
bool delete_save_data() {
    char pattern[kPathSize];
    int n = snprintf(pattern, sizeof pattern, "%s\\*.*", g_app_info.save_folder);
    if (n <= 0 || n >= static_cast<int>(sizeof pattern)) return false;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // Only the game's own files: the folder may be one the ini named.
        if (!is_save_data_name(found.cFileName)) continue;
        char path[kPathSize * 2];
        snprintf(path, sizeof path, "%s\\%s", g_app_info.save_folder, found.cFileName);
        DeleteFileA(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
}
