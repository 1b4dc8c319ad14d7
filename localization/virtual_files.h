// The virtual file layer: files of the resource pack served to the engine
// under fake handles, through its KivFileCreateEx and KivFileSetFilePointer
// and the process's ReadFile and CloseHandle. Every replacement acts on the
// module's own handles only and passes every other call through.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <atomic>
#include <memory>

#include "fake_handles.h"
#include "kiv.h"
#include "pack_reader.h"

namespace vfs {

// The table of open entries with its one lock. Only table and position work
// happens under the lock, and nothing in it calls a file function.
class LockedHandleTable {
public:
    uint32_t insert(const OpenEntry& entry);
    Outcome read(uint32_t handle, void* buffer, uint32_t count, uint32_t* got);
    Outcome seek(uint32_t handle, int64_t distance, uint32_t method, uint64_t* new_position);
    bool take(uint32_t handle, OpenEntry* out);
    size_t count();

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    FakeHandleTable table_;
};

// Published once by the set-up (release), read by every replacement (acquire).
extern std::atomic<MyPack::PackReader*> g_pack_reader;
extern std::atomic<LockedHandleTable*> g_fake_handle_table;

// The pack from the module's RCDATA 1001, else KESTRAV.PCK in the current
// folder; then vfs_setup. Without a pack nothing is published.
void vfs_open_pack_and_hook(HMODULE module);
// Publishes the pack and a new table, then attaches the four replacements
// in one transaction (none of them when one attach fails). True when they
// are attached.
bool vfs_setup(std::unique_ptr<MyPack::PackReader> pack);

// The replacements' work on given state. serve_open gives a fake handle, or
// null when the call is to go to the real function.
HANDLE serve_open(MyPack::PackReader* pack, LockedHandleTable* table, const char* name, FileInfo* info);
bool serve_close(MyPack::PackReader* pack, LockedHandleTable* table, HANDLE handle);

HANDLE KIVAPI hook_kiv_file_create_ex(const char* name, uint32_t flags, uint32_t set, uint32_t r1, uint32_t r2,
                                      FileInfo* info);
BOOL KIVAPI hook_kiv_file_set_file_pointer(HANDLE handle, LONG low, LONG high, LARGE_INTEGER* new_position,
                                           DWORD method);
BOOL WINAPI hook_read_file(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD count_read, LPOVERLAPPED overlapped);
BOOL WINAPI hook_close_handle(HANDLE handle);

// The entry calls over the published pack. Each is false while the pack or
// the table is missing.
bool pack_entry_load(const char* name, MyPack::LoadedEntry** slot);
bool pack_entry_size(MyPack::LoadedEntry** slot, uint32_t* size);
bool pack_entry_data(MyPack::LoadedEntry** slot, const uint8_t** data);
bool pack_entry_free(MyPack::LoadedEntry** slot);

}  // namespace vfs
