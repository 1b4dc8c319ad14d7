#include "util/paths.h"

#include <windows.h>
#include <shlwapi.h>
#include <string.h>

#include "util/text.h"

int make_dirs(const char* path) {
    if (!path) return 0;
    size_t length = strlen(path);
    if (length >= kPathSize) return 0;
    if (length < 3 || path[1] != ':' || path[2] != '\\') return 0;
    char prefix[kPathSize];
    for (size_t end = 3; end <= length; ++end) {
        if (end < length && path[end] != '\\') continue;
        if (end == length && path[end - 1] == '\\') break;  // already taken with its backslash
        size_t take = end < length ? end + 1 : end;         // keep the trailing backslash
        memcpy(prefix, path, take);
        prefix[take] = '\0';
        if (!CreateDirectoryA(prefix, nullptr) && !PathIsDirectoryA(prefix)) return 0;
    }
    return 1;
}

int path_kind(const char* path) {
    if (!path || !*path) return 0;
    // Attributes, not a search: wildcards do not match, and a root or a
    // trailing backslash still names the folder.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
}

bool is_absolute_path(const char* path) {
    if (!path) return false;
    if (((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' && path[2] == '\\') return true;
    return path[0] == '\\' && path[1] == '\\';
}
