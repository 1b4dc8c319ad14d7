/*
 * Serves files from the pack to a game that believes it is opening its own. The open hook looks
 * the bare file name up in the pack, loads the entry and returns a fake handle from a locked
 * table; the seek, read and close hooks recognise such handles by value and answer from the table.
 * Whatever the pack or table does not know goes on to the real function with its arguments
 * unchanged. vfs_setup publishes the pack and table before it attaches the hooks, and the
 * pack_entry functions use the same published pack without any handle.
 */
#include "virtual_files.h"

#include <shlwapi.h>
#include <stdlib.h>
#include <string.h>

#include "kivhook.h"
#include "proc_address.h"

namespace vfs {
namespace {

using MyPack::LoadedEntry;
using MyPack::PackReader;

// A file-name part this long is not a pack entry's name.
constexpr size_t kNameBuffer = 260;

// Calling conventions and parameters must match the real exports, since calls pass through these
// pointers in both directions.
typedef HANDLE(KIVAPI* FileCreateExFn)(const char*, uint32_t, uint32_t, uint32_t, uint32_t, FileInfo*);
typedef BOOL(KIVAPI* SetFilePointerFn)(HANDLE, LONG, LONG, LARGE_INTEGER*, DWORD);
typedef BOOL(WINAPI* ReadFileFn)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
typedef BOOL(WINAPI* CloseHandleFn)(HANDLE);

// Each points at the real function before its attach and reaches the real
// code after it.
FileCreateExFn g_real_file_create_ex;
SetFilePointerFn g_real_set_file_pointer;
// These two start at the system functions and so can be called before setup; the two above stay
// null until setup looks them up.
ReadFileFn g_real_read_file = ReadFile;
CloseHandleFn g_real_close_handle = CloseHandle;

// Holds the lock for a scope, so that it is released on every return and when the table throws.
class Exclusive {
public:
    explicit Exclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~Exclusive() { ReleaseSRWLockExclusive(&lock_); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

private:
    SRWLOCK& lock_;
};

// Fake handles are 32-bit numbers, so one made by handle_of comes back from here unchanged.
uint32_t value_of(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
HANDLE handle_of(uint32_t v) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v)); }

// Passed to the table's insert as its source of numbers, and so called with the table's lock held.
int draw_rand() { return rand(); }

// Both published, or neither.
bool published(PackReader** pack, LockedHandleTable** table) {
    *pack = g_pack_reader.load(std::memory_order_acquire);
    *table = g_fake_handle_table.load(std::memory_order_acquire);
    // The two pointers are stored one after the other; a caller that comes in between sees only
    // the pack and is treated as if there were none.
    return *pack != nullptr && *table != nullptr;
}

}  // namespace

// Both own what they point to from vfs_setup on. Hooks use the objects without counting
// references, so neither may be deleted while a hook can still run.
std::atomic<MyPack::PackReader*> g_pack_reader{nullptr};
std::atomic<LockedHandleTable*> g_fake_handle_table{nullptr};

uint32_t LockedHandleTable::insert(const OpenEntry& entry) {
    Exclusive lock(lock_);
    return table_.insert(entry, draw_rand);
}

Outcome LockedHandleTable::read(uint32_t handle, void* buffer, uint32_t count, uint32_t* got) {
    // The copy happens under the lock, so a close on another thread cannot
    // free the data while they are copied.
    Exclusive lock(lock_);
    return table_.read(handle, buffer, count, got);
}

// Needs the lock as much as a read does, because both work on the position kept for the handle.
Outcome LockedHandleTable::seek(uint32_t handle, int64_t distance, uint32_t method, uint64_t* new_position) {
    Exclusive lock(lock_);
    return table_.seek(handle, distance, method, new_position);
}

// Whoever gets the entry out of the table owes the pack a release for it; serve_close does that.
bool LockedHandleTable::take(uint32_t handle, OpenEntry* out) {
    Exclusive lock(lock_);
    return table_.take(handle, out);
}

size_t LockedHandleTable::count() {
    Exclusive lock(lock_);
    return table_.count();
}

// Null means "not served" and sends the hook to the real open. The directory is ignored:
// "data\Strings.json" is looked up as "STRINGS.JSON", so an entry stands in for a file of that
// name in any folder.
HANDLE serve_open(PackReader* pack, LockedHandleTable* table, const char* name, FileInfo* info) {
    if (pack == nullptr || table == nullptr || name == nullptr || info == nullptr) return nullptr;
    const char* part = PathFindFileNameA(name);
    // The count stops at 260, so an overlong name is refused without reading further; 259
    // characters still leave room for the terminator.
    const size_t length = part ? strnlen(part, kNameBuffer) : kNameBuffer;
    if (length >= kNameBuffer) return nullptr;
    char upper[kNameBuffer];
    for (size_t i = 0; i < length; ++i) {
        const char ch = part[i];
        // Only a to z change, whatever the locale, so the bytes of double-byte names outside that
        // range stay as they are.
        upper[i] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    upper[length] = '\0';
    if (!pack->contains(upper)) return nullptr;
    LoadedEntry entry{};
    if (!pack->load(upper, entry)) return nullptr;
    // From here the table entry carries the buffer's id, and the buffer lives until serve_close.
    // Two opens of one compressed entry have a buffer each.
    const uint32_t h = table->insert(OpenEntry{entry.size, entry.data, entry.buffer_id, 0});
    if (h == 0) {
        // Every fake handle is in use: the game's own file instead.
        pack->release(entry);
        return nullptr;
    }
    // Both sizes are that of the data as served, so the game sees a file that is stored
    // uncompressed.
    info->offset = 0;
    info->stored_size = entry.size;
    info->size = entry.size;
    return handle_of(h);
}

// False means the handle is not in the table, and the hook then passes it to the real close.
bool serve_close(PackReader* pack, LockedHandleTable* table, HANDLE handle) {
    if (pack == nullptr || table == nullptr) return false;
    OpenEntry open{};
    if (!table->take(value_of(handle), &open)) return false;
    // Out of the table first, freed after: no reader holds it any more.
    LoadedEntry entry{open.size, open.data, open.buffer_id};
    // release works on a LoadedEntry, rebuilt here from the table's copy; buffer id 0 marks data
    // that lie in the pack itself.
    pack->release(entry);
    return true;
}

HANDLE KIVAPI hook_kiv_file_create_ex(const char* name, uint32_t flags, uint32_t set, uint32_t r1, uint32_t r2,
                                      FileInfo* info) {
    try {
        PackReader* pack;
        LockedHandleTable* table;
        if (published(&pack, &table)) {
            // The pack comes first: an entry hides a game file of the same name.
            if (HANDLE h = serve_open(pack, table, name, info)) return h;
        }
    } catch (...) {}
    return g_real_file_create_ex(name, flags, set, r1, r2, info);
}

BOOL KIVAPI hook_kiv_file_set_file_pointer(HANDLE handle, LONG low, LONG high, LARGE_INTEGER* new_position,
                                           DWORD method) {
    if (is_fake_handle_value(value_of(handle))) {
        try {
            PackReader* pack;
            LockedHandleTable* table;
            if (published(&pack, &table)) {
                // Both halves go through uint32_t so that a negative low half cannot spread its
                // sign over the high one. Low 0x80000000 with high 0 gives 2147483648; low -16
                // with high -1 gives -16.
                const int64_t distance = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 |
                                                              static_cast<uint32_t>(low));
                uint64_t to = 0;
                switch (table->seek(value_of(handle), distance, method, &to)) {
                case Outcome::Done:
                    if (new_position) new_position->QuadPart = static_cast<LONGLONG>(to);
                    return TRUE;
                case Outcome::Refused:
                    // Methods 0 to 2 are begin, current and end. A refusal with one of these is
                    // reported as a move to before the start.
                    SetLastError(method > 2 ? ERROR_INVALID_PARAMETER : ERROR_NEGATIVE_SEEK);
                    return FALSE;
                // The value looks like a fake handle but is not in the table, so it is left to the
                // real function.
                case Outcome::NotOurs: break;
                }
            }
        } catch (...) {}
    }
    return g_real_set_file_pointer(handle, low, high, new_position, method);
}

BOOL WINAPI hook_read_file(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD count_read, LPOVERLAPPED overlapped) {
    // Real handles never reach the table or its lock.
    if (is_fake_handle_value(value_of(handle))) {
        try {
            PackReader* pack;
            LockedHandleTable* table;
            if (published(&pack, &table)) {
                uint32_t got = 0;
                switch (table->read(value_of(handle), buffer, count, &got)) {
                case Outcome::Done:
                    // The caller may pass null here, as an overlapped read of a real file does.
                    if (count_read) *count_read = got;
                    return TRUE;
                case Outcome::Refused: SetLastError(ERROR_INVALID_USER_BUFFER); return FALSE;
                case Outcome::NotOurs: break;
                }
            }
        } catch (...) {}
    }
    return g_real_read_file(handle, buffer, count, count_read, overlapped);
}

// Sees every CloseHandle call that reaches the hook, not just those for pack files, so the test by
// value comes before any lock.
BOOL WINAPI hook_close_handle(HANDLE handle) {
    if (is_fake_handle_value(value_of(handle))) {
        try {
            PackReader* pack;
            LockedHandleTable* table;
            if (published(&pack, &table) && serve_close(pack, table, handle)) return TRUE;
        } catch (...) {}
    }
    return g_real_close_handle(handle);
}

// False means no hook is attached, but once the stores below are done the pack stays published,
// and pack_entry_load still works for the translations.
bool vfs_setup(std::unique_ptr<PackReader> pack) {
    if (!pack) return false;
    std::unique_ptr<LockedHandleTable> table(new (std::nothrow) LockedHandleTable);
    if (!table) return false;
    // The pointers are written before any replacement is attached and never
    // change afterwards.
    g_pack_reader.store(pack.release(), std::memory_order_release);
    g_fake_handle_table.store(table.release(), std::memory_order_release);

    // GetModuleHandleA loads nothing: if KIV.DLL is not in the process yet, its two addresses come
    // back null and setup gives up.
    const HMODULE kiv = GetModuleHandleA("KIV.DLL");
    const HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    g_real_file_create_ex = proc_address<FileCreateExFn>(kiv, "KivFileCreateEx");
    g_real_set_file_pointer = proc_address<SetFilePointerFn>(kiv, "KivFileSetFilePointer");
    g_real_read_file = proc_address<ReadFileFn>(kernel, "ReadFile");
    g_real_close_handle = proc_address<CloseHandleFn>(kernel, "CloseHandle");
    if (!g_real_file_create_ex || !g_real_set_file_pointer || !g_real_read_file || !g_real_close_handle) {
        // Nothing attached: the replacements must still reach something.
        g_real_read_file = ReadFile;
        g_real_close_handle = CloseHandle;
        return false;
    }
    if (DetourTransactionBegin() != NO_ERROR) return false;
    // Each attach gets the address of the g_real pointer, not its value, because the pointer must
    // lead to the real code afterwards.
    struct {
        void** real;
        void* replacement;
    } const attaches[] = {
        {reinterpret_cast<void**>(&g_real_file_create_ex), reinterpret_cast<void*>(&hook_kiv_file_create_ex)},
        {reinterpret_cast<void**>(&g_real_set_file_pointer), reinterpret_cast<void*>(&hook_kiv_file_set_file_pointer)},
        {reinterpret_cast<void**>(&g_real_read_file), reinterpret_cast<void*>(&hook_read_file)},
        {reinterpret_cast<void**>(&g_real_close_handle), reinterpret_cast<void*>(&hook_close_handle)},
    };
    for (const auto& a : attaches) {
        if (DetourAttach(a.real, a.replacement) != NO_ERROR) {
            // All four or none: with the open hooked but not the read, a fake handle would reach
            // the real ReadFile.
            DetourTransactionAbort();
            return false;
        }
    }
    return DetourTransactionCommit() == NO_ERROR;
}

void vfs_open_pack_and_hook(HMODULE module) {
    std::unique_ptr<PackReader> pack;
    try {
        // The file is tried only when the module has no such resource. A resource that fails to
        // open throws and ends in the catch, without a second try.
        if (HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1001), reinterpret_cast<LPCSTR>(RT_RCDATA))) {
            const HGLOBAL loaded = LoadResource(module, found);
            const void* bytes = loaded ? LockResource(loaded) : nullptr;
            pack = PackReader::open_memory(bytes, SizeofResource(module, found));
        } else {
            pack = PackReader::open_file("KESTRAV.PCK");
        }
    } catch (...) {
        return;  // no pack: every file stays the game's own
    }
    vfs_setup(std::move(pack));
}

// True means that a record was made, not that it has data; callers must check size and data. A
// slot already in use is refused, since overwriting it would lose its record.
bool pack_entry_load(const char* name, LoadedEntry** slot) {
    PackReader* pack;
    LockedHandleTable* table;
    if (!published(&pack, &table) || slot == nullptr || *slot != nullptr) return false;
    LoadedEntry* entry = new (std::nothrow) LoadedEntry{};
    if (entry == nullptr) return false;
    // An entry that cannot be loaded leaves the empty record.
    pack->load(name, *entry);
    *slot = entry;
    return true;
}

bool pack_entry_size(LoadedEntry** slot, uint32_t* size) {
    PackReader* pack;
    LockedHandleTable* table;
    if (!published(&pack, &table) || slot == nullptr || *slot == nullptr || size == nullptr) return false;
    *size = (*slot)->size;
    return true;
}

// The pointer is good only until pack_entry_free; copy the bytes to keep them longer.
bool pack_entry_data(LoadedEntry** slot, const uint8_t** data) {
    PackReader* pack;
    LockedHandleTable* table;
    if (!published(&pack, &table) || slot == nullptr || *slot == nullptr || data == nullptr) return false;
    *data = (*slot)->data;
    return true;
}

bool pack_entry_free(LoadedEntry** slot) {
    PackReader* pack;
    LockedHandleTable* table;
    if (!published(&pack, &table) || slot == nullptr || *slot == nullptr) return false;
    // Released before the delete, because release reads the record. Nulling the slot makes a
    // second free return false and lets the slot be loaded again.
    const bool released = pack->release(**slot);
    delete *slot;
    *slot = nullptr;
    return released;
}

}  // namespace vfs
