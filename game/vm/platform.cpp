/*
 * Opens, reads and closes data files through KivFileCreate and the Win32 handle kept in DataFile,
 * and passes the pause and the clock to Sleep and GetTickCount.
 */
#include "vm/platform.h"

#include "kiv.h"

bool data_file_open(const char* name, DataFile* file) {
    FileInfo info = {};
    HANDLE handle = KivFileCreate(name, &info);
    file->handle = handle;
    file->size = handle == INVALID_HANDLE_VALUE ? 0 : info.size;
    return handle != INVALID_HANDLE_VALUE;
}

uint32_t data_file_read(DataFile* file, uint8_t* bytes) {
    if (file->size == 0) return 0;
    DWORD got = 0;
    // A failed read must not report the full size, which callers would take for success.
    if (!ReadFile(file->handle, bytes, file->size, &got, nullptr)) return got < file->size ? got : 0;
    return got;
}

void data_file_close(DataFile* file) {
    if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
    file->handle = INVALID_HANDLE_VALUE;
}

void vm_sleep_ms(uint32_t ms) { Sleep(ms); }

uint32_t vm_ticks_ms() { return GetTickCount(); }
