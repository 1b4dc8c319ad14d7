// Transactions, trampoline memory and the patch itself.
//
// Everything lives in fixed, zero-initialised tables: no heap, no static
// constructors, so the layer works from DllMain of a DLL placed into a new
// process. Between suspending the other threads and resuming them, commit calls
// only Get/SetThreadContext, memcpy and FlushInstructionCache: a suspended
// thread may hold the heap or loader lock.
#include "kivhook.h"

#include <tlhelp32.h>
#include <string.h>

#include "kivhook_x86.h"

namespace {

using kivhook::TrampolinePlan;

constexpr size_t kSlotSize = 64;
constexpr size_t kPageSize = 4096;
constexpr size_t kRegionSize = 64 * 1024;
constexpr size_t kMaxOriginal = 32;   // bytes kept to restore on detach
constexpr DWORD kBeginWaitMs = 5000;  // for another thread's open transaction (about; Sleep(1) steps)

struct Pending {
    bool detach;
    PVOID* real;
    uint8_t* target;
    uint8_t* trampoline;
    PVOID replacement;
    int hook_index;  // detach: the hook being removed
    DWORD old_protect;
    TrampolinePlan plan;
};

struct Hook {
    bool in_use;
    uint8_t* target;
    uint8_t* trampoline;
    PVOID replacement;
    uint8_t length;
    uint8_t original[kMaxOriginal];
};

volatile LONG g_owner;  // thread id of the open transaction, 0 when none
LONG g_error;           // first failure of the open transaction
size_t g_pending_count;
Pending g_pending[KIVHOOK_MAX_PENDING];
Hook g_hooks[KIVHOOK_MAX_HOOKS];

// Trampoline memory: pages committed one at a time inside 64 KiB
// reservations. A page is written while it is read-write and made
// execute-read before any thread can reach it; it is never made writable
// again, so the rest of a page is left unused once a transaction commits.
uint8_t* g_region;
size_t g_region_used;
uint8_t* g_page;  // the open (writable) page, or null
size_t g_page_used;
uint8_t* g_begin_page;
size_t g_begin_used;

HANDLE g_threads[KIVHOOK_MAX_THREADS];
bool g_suspended[KIVHOOK_MAX_THREADS];

bool owned() { return g_owner != 0 && static_cast<DWORD>(g_owner) == GetCurrentThreadId(); }

void end_transaction() {
    g_pending_count = 0;
    g_error = NO_ERROR;
    InterlockedExchange(&g_owner, 0);
}

LONG fail(LONG error) {
    if (g_error == NO_ERROR) g_error = error;
    return error;
}

// Bytes readable from p, up to want (0 when none).
size_t readable(const void* p, size_t want, bool executable) {
    size_t total = 0;
    const uint8_t* at = static_cast<const uint8_t*>(p);
    while (total < want) {
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(at, &mbi, sizeof mbi) != sizeof mbi) break;
        if (mbi.State != MEM_COMMIT || (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS))) break;
        const DWORD prot = mbi.Protect & 0xFF;
        const bool exec = prot == PAGE_EXECUTE_READ || prot == PAGE_EXECUTE_READWRITE || prot == PAGE_EXECUTE_WRITECOPY;
        const bool read = exec || prot == PAGE_READONLY || prot == PAGE_READWRITE || prot == PAGE_WRITECOPY;
        if (executable ? !exec : !read) break;
        const uint8_t* end = static_cast<const uint8_t*>(mbi.BaseAddress) + mbi.RegionSize;
        total += static_cast<size_t>(end - at);
        at = end;
    }
    return total < want ? total : want;
}

// Commit stores the trampoline through the caller's pointer while the other
// threads are suspended: it has to be writable memory.
bool writable(const void* p) {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(p, &mbi, sizeof mbi) != sizeof mbi || mbi.State != MEM_COMMIT) return false;
    if (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
    const DWORD prot = mbi.Protect & 0xFF;
    const bool ok = prot == PAGE_READWRITE || prot == PAGE_WRITECOPY || prot == PAGE_EXECUTE_READWRITE ||
                    prot == PAGE_EXECUTE_WRITECOPY;
    // the pointer must not straddle into a page that is not
    const uint8_t* end = static_cast<const uint8_t*>(mbi.BaseAddress) + mbi.RegionSize;
    return ok && (static_cast<const uint8_t*>(p) + sizeof(void*) <= end ||
                  writable(static_cast<const uint8_t*>(p) + sizeof(void*) - 1));
}

// Follows import thunks and entry jumps to the code that really runs.
uint8_t* normalise_entry(uint8_t* p) {
    for (int hop = 0; hop < 8; ++hop) {
        const size_t avail = readable(p, 8, true);
        if (avail == 0) return p;
        uint32_t next = 0;
        switch (kivhook::entry_step(p, avail, reinterpret_cast<uintptr_t>(p), &next)) {
        case kivhook::EntryStep::None: return p;
        case kivhook::EntryStep::Jump: p = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(next)); break;
        case kivhook::EntryStep::Indirect: {
            const void* slot = reinterpret_cast<const void*>(static_cast<uintptr_t>(next));
            if (readable(slot, 4, false) < 4) return p;
            uint8_t* to;
            memcpy(&to, slot, sizeof to);
            p = to;
            break;
        }
        }
    }
    return p;
}

uint8_t* allocate_slot() {
    if (g_page && g_page_used + kSlotSize <= kPageSize) {
        uint8_t* slot = g_page + g_page_used;
        g_page_used += kSlotSize;
        return slot;
    }
    if (g_page) {
        // Full: seal it now; its trampolines are complete and unreachable until commit.
        DWORD old;
        VirtualProtect(g_page, kPageSize, PAGE_EXECUTE_READ, &old);
        g_page = nullptr;
    }
    if (!g_region || g_region_used + kPageSize > kRegionSize) {
        void* region = VirtualAlloc(nullptr, kRegionSize, MEM_RESERVE, PAGE_NOACCESS);
        if (!region) return nullptr;
        g_region = static_cast<uint8_t*>(region);
        g_region_used = 0;
    }
    void* page = VirtualAlloc(g_region + g_region_used, kPageSize, MEM_COMMIT, PAGE_READWRITE);
    if (!page) return nullptr;
    g_region_used += kPageSize;
    g_page = static_cast<uint8_t*>(page);
    memset(g_page, 0xCC, kPageSize);
    g_page_used = kSlotSize;
    return g_page;
}

bool overlaps(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen) { return a < b + blen && b < a + alen; }

void restore_protection(size_t upto) {
    for (size_t i = upto; i-- > 0;) {
        DWORD ignored;
        const Pending& op = g_pending[i];
        VirtualProtect(op.target, op.plan.copy_length, op.old_protect, &ignored);
    }
}

// Opens every other thread of the process. -1 on failure (error in *error).
int open_other_threads(LONG* error) {
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        *error = static_cast<LONG>(GetLastError());
        return -1;
    }
    const DWORD pid = GetCurrentProcessId(), self = GetCurrentThreadId();
    int count = 0;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
        if (te.th32OwnerProcessID != pid || te.th32ThreadID == self) continue;
        if (count == KIVHOOK_MAX_THREADS) {
            for (int i = 0; i < count; ++i) CloseHandle(g_threads[i]);
            CloseHandle(snap);
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return -1;
        }
        const HANDLE h = OpenThread(
            THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION | SYNCHRONIZE,
            FALSE, te.th32ThreadID);
        if (h) g_threads[count++] = h;  // a thread that is gone cannot run the targets
        te.dwSize = sizeof te;
    }
    CloseHandle(snap);
    return count;
}

// A thread stopped inside a range about to be overwritten continues on the
// trampoline's copy of the same instruction.
void move_out_of_patches(HANDLE thread) {
    CONTEXT ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &ctx)) return;
    for (size_t i = 0; i < g_pending_count; ++i) {
        const Pending& op = g_pending[i];
        if (op.detach) continue;
        const uintptr_t base = reinterpret_cast<uintptr_t>(op.target);
        if (ctx.Eip < base || ctx.Eip >= base + op.plan.copy_length) continue;
        uint32_t to = 0;
        if (kivhook::map_to_trampoline(op.plan, static_cast<uint32_t>(ctx.Eip - base), &to)) {
            ctx.Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(op.trampoline) + to);
            SetThreadContext(thread, &ctx);
        }
        return;
    }
}

// Resumes first and closes after: CloseHandle may itself be hooked, and its
// replacement could wait for a lock that a still-suspended thread holds.
void release_threads(int count) {
    for (int i = 0; i < count; ++i)
        if (g_suspended[i]) ResumeThread(g_threads[i]);
    for (int i = 0; i < count; ++i) CloseHandle(g_threads[i]);
}

// Suspends every opened thread. A thread that refuses and is still running
// could be inside a target as it is written: the caller gives up then.
LONG suspend_threads(int count) {
    for (int i = 0; i < count; ++i) g_suspended[i] = false;
    for (int i = 0; i < count; ++i) {
        if (SuspendThread(g_threads[i]) != static_cast<DWORD>(-1)) {
            g_suspended[i] = true;
            continue;
        }
        const LONG error = static_cast<LONG>(GetLastError());
        if (WaitForSingleObject(g_threads[i], 0) == WAIT_OBJECT_0) continue;  // it has ended
        return error != NO_ERROR ? error : ERROR_SIGNAL_REFUSED;
    }
    return NO_ERROR;
}

void abort_pending() {
    // Nothing of the transaction was published: its slots on the still-open
    // page are free again (all of a page that it opened itself).
    if (g_page) g_page_used = g_page == g_begin_page ? g_begin_used : 0;
    end_transaction();
}

}  // namespace

extern "C" {

LONG WINAPI DetourTransactionBegin(void) {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    // Another thread's transaction is waited for, a little: its callers do
    // not look at this result, and a hook silently lost is worse than a pause.
    for (DWORD waited = 0;; ++waited) {
        const LONG owner = InterlockedCompareExchange(&g_owner, self, 0);
        if (owner == 0) break;
        if (owner == self || waited >= kBeginWaitMs) return ERROR_INVALID_OPERATION;
        Sleep(1);
    }
    g_pending_count = 0;
    g_error = NO_ERROR;
    g_begin_page = g_page;
    g_begin_used = g_page_used;
    return NO_ERROR;
}

LONG WINAPI DetourUpdateThread(HANDLE) { return owned() ? NO_ERROR : ERROR_INVALID_OPERATION; }

LONG WINAPI DetourTransactionAbort(void) {
    if (!owned()) return ERROR_INVALID_OPERATION;
    abort_pending();
    return NO_ERROR;
}

LONG WINAPI DetourAttach(PVOID* real, PVOID replacement) {
    if (!owned()) return ERROR_INVALID_OPERATION;
    if (g_error != NO_ERROR) return g_error;
    if (!real || !writable(real) || !*real || !replacement) return fail(ERROR_INVALID_HANDLE);
    if (g_pending_count == KIVHOOK_MAX_PENDING) return fail(ERROR_NOT_ENOUGH_MEMORY);
    size_t hooks = 0;
    for (const Hook& h : g_hooks) hooks += h.in_use;
    for (size_t i = 0; i < g_pending_count; ++i) hooks += !g_pending[i].detach;
    if (hooks >= KIVHOOK_MAX_HOOKS) return fail(ERROR_NOT_ENOUGH_MEMORY);

    uint8_t* target = normalise_entry(static_cast<uint8_t*>(*real));
    uint8_t code[kMaxOriginal];
    const size_t avail = readable(target, sizeof code, true);
    if (avail < kivhook::kPatchSize) return fail(ERROR_INVALID_HANDLE);
    memcpy(code, target, avail);

    uint8_t* slot = allocate_slot();
    if (!slot) return fail(ERROR_NOT_ENOUGH_MEMORY);
    Pending& op = g_pending[g_pending_count];
    op = Pending{};
    if (kivhook::plan_trampoline(code, avail, reinterpret_cast<uintptr_t>(target), reinterpret_cast<uintptr_t>(slot),
                                 &op.plan) != kivhook::PlanError::None)
        return fail(ERROR_INVALID_BLOCK);
    const size_t length = op.plan.copy_length;
    for (size_t i = 0; i < g_pending_count; ++i)
        if (!g_pending[i].detach && overlaps(g_pending[i].target, g_pending[i].plan.copy_length, target, length))
            return fail(ERROR_INVALID_BLOCK);
    for (const Hook& h : g_hooks)
        if (h.in_use && overlaps(h.target, h.length, target, length)) return fail(ERROR_INVALID_BLOCK);

    memcpy(slot, op.plan.code, op.plan.code_length);
    op.detach = false;
    op.real = real;
    op.target = target;
    op.trampoline = slot;
    op.replacement = replacement;
    op.hook_index = -1;
    ++g_pending_count;
    return NO_ERROR;
}

LONG WINAPI DetourDetach(PVOID* real, PVOID replacement) {
    if (!owned()) return ERROR_INVALID_OPERATION;
    if (g_error != NO_ERROR) return g_error;
    if (!real || !writable(real) || !*real || !replacement) return fail(ERROR_INVALID_HANDLE);
    if (g_pending_count == KIVHOOK_MAX_PENDING) return fail(ERROR_NOT_ENOUGH_MEMORY);
    int found = -1;
    for (int i = 0; i < KIVHOOK_MAX_HOOKS; ++i)
        if (g_hooks[i].in_use && g_hooks[i].trampoline == *real && g_hooks[i].replacement == replacement) found = i;
    for (size_t i = 0; i < g_pending_count; ++i)
        if (g_pending[i].detach && g_pending[i].hook_index == found) found = -1;
    if (found < 0) return fail(ERROR_INVALID_BLOCK);
    Pending& op = g_pending[g_pending_count++];
    op = Pending{};
    op.detach = true;
    op.real = real;
    op.target = g_hooks[found].target;
    op.trampoline = g_hooks[found].trampoline;
    op.replacement = replacement;
    op.hook_index = found;
    op.plan.copy_length = g_hooks[found].length;
    return NO_ERROR;
}

LONG WINAPI DetourTransactionCommit(void) {
    if (!owned()) return ERROR_INVALID_OPERATION;
    if (g_error != NO_ERROR) {
        const LONG error = g_error;
        abort_pending();
        return error;
    }
    if (g_pending_count == 0) {
        end_transaction();
        return NO_ERROR;
    }
    // Everything that can fail, or that may take a lock, comes first.
    if (g_page) {
        DWORD old;
        if (!VirtualProtect(g_page, kPageSize, PAGE_EXECUTE_READ, &old)) {
            const LONG error = static_cast<LONG>(GetLastError());
            abort_pending();
            return error;
        }
        g_page = nullptr;
    }
    for (size_t i = 0; i < g_pending_count; ++i) {
        Pending& op = g_pending[i];
        if (!VirtualProtect(op.target, op.plan.copy_length, PAGE_EXECUTE_READWRITE, &op.old_protect)) {
            const LONG error = static_cast<LONG>(GetLastError());
            restore_protection(i);
            abort_pending();
            return error;
        }
    }
    LONG error = NO_ERROR;
    const int threads = open_other_threads(&error);
    if (threads < 0) {
        restore_protection(g_pending_count);
        abort_pending();
        return error;
    }

    error = suspend_threads(threads);
    if (error != NO_ERROR) {
        release_threads(threads);
        restore_protection(g_pending_count);
        abort_pending();
        return error;
    }
    for (int i = 0; i < threads; ++i)
        if (g_suspended[i]) move_out_of_patches(g_threads[i]);
    for (size_t i = 0; i < g_pending_count; ++i) {
        Pending& op = g_pending[i];
        if (op.detach) {
            memcpy(op.target, g_hooks[op.hook_index].original, op.plan.copy_length);
            *op.real = op.target;
        } else {
            // The replacement may run the moment the jump is written.
            *op.real = op.trampoline;
            uint8_t patch[kMaxOriginal];
            memset(patch, 0xCC, sizeof patch);
            patch[0] = 0xE9;
            const uint32_t rel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(op.replacement) -
                                                       (reinterpret_cast<uintptr_t>(op.target) + 5));
            memcpy(patch + 1, &rel, 4);
            // Keep the original bytes for a later detach before they are overwritten.
            for (Hook& h : g_hooks) {
                if (h.in_use) continue;
                h.in_use = true;
                h.target = op.target;
                h.trampoline = op.trampoline;
                h.replacement = op.replacement;
                h.length = op.plan.copy_length;
                memcpy(h.original, op.target, op.plan.copy_length);
                break;
            }
            memcpy(op.target, patch, op.plan.copy_length);
        }
        FlushInstructionCache(GetCurrentProcess(), op.target, op.plan.copy_length);
    }
    release_threads(threads);
    restore_protection(g_pending_count);
    for (size_t i = 0; i < g_pending_count; ++i)
        if (g_pending[i].detach) g_hooks[g_pending[i].hook_index].in_use = false;
    end_transaction();
    return NO_ERROR;
}

}  // extern "C"
