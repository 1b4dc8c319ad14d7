/*
 * Writes and reads whole files in pieces of at most 1 MiB, with nothing half done left for the
 * caller. A write fills "<path>.tmp" and takes the place of the real file only after the flush and
 * close have succeeded. A read hands out its block only once every byte has arrived.
 */
#include "shell/file_replace.h"

#include <windows.h>
#include <stdio.h>

#include "kiv.h"

bool file_replace_write(const char* path, const void* data, size_t size) {
    char temp[MAX_PATH + 8];
    if (!path || snprintf(temp, sizeof temp, "%s.tmp", path) >= (int)sizeof temp) return false;
    // CREATE_ALWAYS empties a temporary left over from an earlier run.
    HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        // The pieces keep each length within a DWORD: 2.5 MiB goes out as 1, 1 and 0.5 MiB. Size 0
        // skips the loop and leaves an empty file.
        DWORD chunk = left > 0x100000 ? 0x100000 : (DWORD)left;
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written != chunk) ok = false;
        p += chunk;
        left -= chunk;
    }
    if (ok && !FlushFileBuffers(h)) ok = false;
    // The close comes before the move because this unshared handle would block the rename.
    if (!CloseHandle(h)) ok = false;
    if (ok && !MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) ok = false;
    if (!ok) DeleteFileA(temp);
    return ok;
}

FileReadResult file_read_whole(const char* path, size_t max_size, uint8_t** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FileReadResult::OpenFailed;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(h, &length) || length.QuadPart < 0) {
        CloseHandle(h);
        return FileReadResult::ReadFailed;
    }
    // Compared in 64 bits before the length is narrowed to size_t, so a huge file cannot pass as a
    // small one.
    if ((unsigned long long)length.QuadPart > max_size) {
        CloseHandle(h);
        return FileReadResult::TooLarge;
    }
    size_t n = (size_t)length.QuadPart;
    uint8_t* buffer = static_cast<uint8_t*>(KivMemoryAlloc((uint32_t)n, 0));
    if (!buffer) {
        CloseHandle(h);
        return FileReadResult::NoMemory;
    }
    size_t got = 0;
    while (got < n) {
        DWORD chunk = n - got > 0x100000 ? 0x100000 : (DWORD)(n - got);
        DWORD read = 0;
        // A successful read of 0 bytes means the file ended early. Without the break the loop
        // would not end; with it, got stays below n and gives ReadFailed.
        if (!ReadFile(h, buffer + got, chunk, &read, nullptr) || read == 0) break;
        got += read;
    }
    CloseHandle(h);
    if (got != n) {
        KivMemoryFree(buffer);
        return FileReadResult::ReadFailed;
    }
    *data = buffer;
    *size = n;
    return FileReadResult::Ok;
}
