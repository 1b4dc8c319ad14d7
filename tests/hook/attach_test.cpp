// Attaching to real targets under the process's own loader: a function of
// ours, engine exports, and the system functions the localization module
// intercepts.
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kivhook.h"
#include "kivhook_x86.h"
#include "one_hook.h"

// ms_hook_prologue makes gcc open the function with the five-byte hot-patch entry 8B FF 55 8B EC.
// noinline and noipa keep callers from folding the body into themselves, so a call really passes
// through the bytes that a hook patches.
#define HOOKABLE __attribute__((noinline, noipa, ms_hook_prologue))

namespace {

// ---- helpers ---------------------------------------------------------------

std::vector<uint8_t> head(const void* p, size_t n = 16) {
    // Reads n bytes without any check, so the whole range must be readable. The default of 16
    // covers the five-byte jump and some bytes behind it, which shows a write that runs too far.
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// Returns the full protection value, modifier bits above the low byte included. If the query
// fails, the zeroed struct makes this 0.
DWORD protection_of(const void* p) {
    MEMORY_BASIC_INFORMATION mbi{};
    VirtualQuery(p, &mbi, sizeof mbi);
    return mbi.Protect;
}

// Attaches in the constructor and detaches in the destructor, checking that
// the target's bytes and protection come back as they were.
class ScopedHook {
public:
    // The target is copied out of *real first, because a successful attach overwrites that slot
    // with the trampoline. The bytes and protection must likewise be taken before attach_one, or
    // they would describe the patched state.
    ScopedHook(void** real, void* replacement) : real_(real), replacement_(replacement), target_(*real) {
        before_ = head(target_);
        protect_ = protection_of(target_);
        result_ = attach_one(real_, replacement_);
    }
    // A refused attach left nothing to undo, so only a successful one is detached. The byte
    // comparison uses the saved target, since real_ held the trampoline while the hook was in
    // place.
    ~ScopedHook() {
        if (result_ != NO_ERROR) return;
        EXPECT_EQ(detach_one(real_, replacement_), NO_ERROR);
        EXPECT_EQ(head(target_), before_);
    }
    LONG result() const { return result_; }
    // A failed ASSERT returns from this method only; the calling test carries on with its next
    // statement.
    void check_installed() const {
        ASSERT_EQ(result_, NO_ERROR);
        EXPECT_NE(*real_, target_);
        EXPECT_EQ(protection_of(target_), protect_);                                     // put back after writing
        EXPECT_EQ(protection_of(*real_) & 0xFF, static_cast<DWORD>(PAGE_EXECUTE_READ));  // trampoline
    }

private:
    // The caller's slot, not a copy: it holds the target before the attach and the trampoline
    // after it. It must outlive this object, as the destructor detaches through it.
    void** real_;
    void* replacement_;
    // The address as it was passed in. When that is a jump stub, the bytes saved and compared are
    // those of the stub, not of the function it leads to.
    void* target_;
    std::vector<uint8_t> before_;
    // Compared in check_installed, while the hook is in place.
    DWORD protect_ = 0;
    LONG result_ = -1;
};

// Code bytes in a page of their own, with the given protection.
class CodeBuffer {
public:
    // The page is filled while it is plain read-write and gets its final protection afterwards, so
    // read-only and execute-read buffers can be built the same way. The code must fit into 4096
    // bytes.
    explicit CodeBuffer(const std::vector<uint8_t>& code, DWORD protect = PAGE_EXECUTE_READWRITE) {
        mem_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        // Bytes behind the given code are int3, so the decoder meets a trap there instead of zeros
        // that would decode as more instructions.
        memset(mem_, 0xCC, 4096);
        memcpy(mem_, code.data(), code.size());
        // VirtualProtect fails without a place to store the old protection, even though it is not
        // used here.
        DWORD old;
        VirtualProtect(mem_, 4096, protect, &old);
    }
    ~CodeBuffer() { VirtualFree(mem_, 0, MEM_RELEASE); }
    uint8_t* data() const { return mem_; }

private:
    uint8_t* mem_;
};

// ---- a function of our own with the hot-patch entry ------------------------

extern "C" HOOKABLE int __cdecl own_target(int x) { return x * 3 + 1; }
extern "C" HOOKABLE int __cdecl other_target(int x) { return x * 5 + 2; }

// Own_replacement calls the original through this slot. It has to hold the trampoline while the
// hook is in place: with the address of own_target in it, the replacement would call itself
// without end.
void* g_own_real;
// The added 1000 shows in the result that the call came through here: own_target(2) is 7, the
// hooked call gives 1007. The function is HOOKABLE itself, so it can also serve as a target.
extern "C" HOOKABLE int __cdecl own_replacement(int x) {
    return reinterpret_cast<int(__cdecl*)(int)>(g_own_real)(x) + 1000;
}
void* g_chain_real;
// Adds 20000, so its share can be told apart from the 1000 of own_replacement when both run in one
// call.
extern "C" HOOKABLE int __cdecl chain_replacement(int x) {
    return reinterpret_cast<int(__cdecl*)(int)>(g_chain_real)(x) + 20000;
}

int call_own(int x) {
    // The volatile pointer forces a real indirect call to the current entry; the compiler can't
    // compute the result or assume which function is reached.
    int (*volatile fn)(int) = &own_target;
    return fn(x);
}

TEST(Attach, OwnHotPatchFunction) {
    // The tests below rely on these five bytes: mov edi,edi, push ebp, mov ebp,esp. They end
    // exactly where a five-byte E9 jump ends, so no instruction is cut.
    ASSERT_EQ(head(reinterpret_cast<void*>(&own_target), 5), (std::vector<uint8_t>{0x8B, 0xFF, 0x55, 0x8B, 0xEC}));
    g_own_real = reinterpret_cast<void*>(&own_target);
    {
        // The inner scope matters: the destructor detaches at its end, before the last call of the
        // test checks the unhooked result.
        ScopedHook hook(&g_own_real, reinterpret_cast<void*>(&own_replacement));
        hook.check_installed();
        EXPECT_EQ(call_own(2), 1007);
        // The trampoline runs the copied entry and the rest of the body without passing the patch,
        // so the result is the plain 2 * 3 + 1 = 7.
        EXPECT_EQ(reinterpret_cast<int(__cdecl*)(int)>(g_own_real)(2), 7);
        const uint8_t* entry = reinterpret_cast<const uint8_t*>(&own_target);
        EXPECT_EQ(entry[0], 0xE9);
    }
    EXPECT_EQ(call_own(2), 7);
}

TEST(Attach, HookedFunctionCanBeHookedAgain) {
    // A second module intercepting what the first already did reaches the first's replacement.
    g_own_real = reinterpret_cast<void*>(&own_target);
    ScopedHook first(&g_own_real, reinterpret_cast<void*>(&own_replacement));
    first.check_installed();
    // Starts from the public address again, whose entry now holds the jump of the first hook. The
    // call below runs outermost first: 1 * 3 + 1 = 4, plus 1000 from own_replacement, plus 20000
    // from chain_replacement, gives 21004.
    g_chain_real = reinterpret_cast<void*>(&own_target);
    {
        ScopedHook second(&g_chain_real, reinterpret_cast<void*>(&chain_replacement));
        ASSERT_EQ(second.result(), NO_ERROR);
        EXPECT_EQ(call_own(1), 21004);
    }
    // The second hook went first, so the first one is intact again and adds its 1000 to 4.
    // Detaching in reverse order comes from the inner scope.
    EXPECT_EQ(call_own(1), 1004);
}

TEST(Attach, ThunksAreFollowedToTheRealBody) {
    // FF 25 through a pointer slot, and an E9 stub, both leading to own_target.
    void* slot = reinterpret_cast<void*>(&own_target);
    std::vector<uint8_t> thunk = {0xFF, 0x25, 0, 0, 0, 0};
    // FF 25 takes the absolute address of a pointer slot, so the operand can be filled in before
    // the thunk is copied to its final place. The slot must stay alive as long as the thunk can
    // run.
    const uintptr_t slot_address = reinterpret_cast<uintptr_t>(&slot);
    memcpy(&thunk[2], &slot_address, 4);
    CodeBuffer indirect(thunk);
    CodeBuffer jump({0xE9, 0, 0, 0, 0});
    // An E9 displacement counts from the end of the five-byte instruction. With the stub at 0x1000
    // and the thunk at 0x3000 it would be 0x3000 - 0x1005 = 0x1FFB; a thunk at a lower address
    // wraps to the right negative value.
    const uint32_t rel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(indirect.data()) -
                                               (reinterpret_cast<uintptr_t>(jump.data()) + 5));
    memcpy(jump.data() + 1, &rel, 4);
    const std::vector<uint8_t> stub_before = head(jump.data(), 6), thunk_before = head(indirect.data(), 6);

    // The attach starts two hops away from the function: the E9 stub, then the FF 25 thunk, then
    // own_target.
    g_own_real = jump.data();
    ScopedHook hook(&g_own_real, reinterpret_cast<void*>(&own_replacement));
    ASSERT_EQ(hook.result(), NO_ERROR);
    // This call goes straight to own_target and past both stubs, so 3 * 3 + 1 + 1000 = 1010 shows
    // that the function body was patched. The next call gives the same through the stubs.
    EXPECT_EQ(call_own(3), 1010);
    EXPECT_EQ(reinterpret_cast<int(__cdecl*)(int)>(jump.data())(3), 1010);
    EXPECT_EQ(head(jump.data(), 6), stub_before);  // the stubs themselves are not written
    EXPECT_EQ(head(indirect.data(), 6), thunk_before);
    EXPECT_EQ(reinterpret_cast<int(__cdecl*)(int)>(g_own_real)(3), 10);
}

TEST(Attach, ProtectionOfAReadExecutePageIsRestored) {
    // mov edi,edi; push ebp; mov ebp,esp; mov eax,[ebp+8]; inc eax; pop ebp; ret
    CodeBuffer code({0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x40, 0x5D, 0xC3}, PAGE_EXECUTE_READ);
    // The buffer is declared before the hook and so destroyed after it; the detach still finds its
    // page mapped.
    g_own_real = code.data();
    ScopedHook hook(&g_own_real, reinterpret_cast<void*>(&own_replacement));
    hook.check_installed();
    EXPECT_EQ(protection_of(code.data()), static_cast<DWORD>(PAGE_EXECUTE_READ));
    // The buffer returns its argument plus one: 41 becomes 42, and own_replacement adds 1000.
    EXPECT_EQ(reinterpret_cast<int(__cdecl*)(int)>(code.data())(41), 1042);
}

// ---- failures -------------------------------------------------------------

TEST(Attach, TooShortFunctionIsRefusedAndTheTransactionAborts) {
    // The return ends after three bytes, which leaves less room than the five bytes of the jump.
    CodeBuffer too_short({0x31, 0xC0, 0xC3});  // xor eax,eax; ret
    const std::vector<uint8_t> before = head(too_short.data());
    g_own_real = reinterpret_cast<void*>(&own_target);
    void* short_real = too_short.data();
    const std::vector<uint8_t> own_before = head(reinterpret_cast<void*>(&own_target));

    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    EXPECT_EQ(DetourAttach(&g_own_real, reinterpret_cast<void*>(&own_replacement)), NO_ERROR);
    EXPECT_EQ(DetourAttach(&short_real, reinterpret_cast<void*>(&own_replacement)), ERROR_INVALID_BLOCK);
    // Later attaches of a failed transaction report the same error.
    void* other = reinterpret_cast<void*>(&other_target);
    EXPECT_EQ(DetourAttach(&other, reinterpret_cast<void*>(&own_replacement)), ERROR_INVALID_BLOCK);
    // Commit reports the stored error rather than applying the attach that succeeded, and it ends
    // the transaction, which is why the ScopedHook below can open a new one.
    EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_BLOCK);

    EXPECT_EQ(head(too_short.data()), before);
    EXPECT_EQ(head(reinterpret_cast<void*>(&own_target)), own_before);  // the good attach was dropped too
    EXPECT_EQ(g_own_real, reinterpret_cast<void*>(&own_target));
    EXPECT_EQ(short_real, too_short.data());
    EXPECT_EQ(call_own(2), 7);
    // The layer is usable again.
    ScopedHook hook(&g_own_real, reinterpret_cast<void*>(&own_replacement));
    EXPECT_EQ(hook.result(), NO_ERROR);
    EXPECT_EQ(call_own(2), 1007);
}

TEST(Attach, RefusedTargetsAndBadCalls) {
    struct {
        const char* what;
        std::vector<uint8_t> code;
    } refused[] = {
        {"undecodable", {0x8B, 0xFF, 0x0F, 0x05, 0x90, 0x90}},
        {"int3 padding", {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}},
        {"loop inside the patch", {0x33, 0xC0, 0xE2, 0xFE, 0x90, 0x90, 0xC3}},
    };
    // In the loop case the E2 FE at offset 2 jumps to itself, inside the bytes to be moved. Each
    // round aborts its own transaction, so one refusal can't carry its error into the next case.
    for (auto& r : refused) {
        SCOPED_TRACE(r.what);
        CodeBuffer code(r.code);
        void* real = code.data();
        ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
        EXPECT_EQ(DetourAttach(&real, reinterpret_cast<void*>(&own_replacement)), ERROR_INVALID_BLOCK);
        // Abort succeeds although the attach failed, unlike commit, which hands the attach error
        // back.
        EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
        EXPECT_EQ(real, code.data());
        EXPECT_EQ(head(code.data(), r.code.size()), r.code);
    }

    // Not code, or nothing there at all; and a real pointer that commit could not store to.
    CodeBuffer data({0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0xC3}, PAGE_READWRITE);
    // The first address is readable but not executable, the second lies in the low range that
    // Windows leaves unmapped. Both give ERROR_INVALID_HANDLE, while unusable instructions give
    // ERROR_INVALID_BLOCK.
    void* not_code[] = {data.data(), reinterpret_cast<void*>(0x10)};
    for (void* p : not_code) {
        void* real = p;
        ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
        EXPECT_EQ(DetourAttach(&real, reinterpret_cast<void*>(&own_replacement)), ERROR_INVALID_HANDLE);
        EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
    }
    CodeBuffer read_only_slot({0, 0, 0, 0}, PAGE_READONLY);
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    EXPECT_EQ(DetourAttach(reinterpret_cast<void**>(read_only_slot.data()), reinterpret_cast<void*>(&own_replacement)),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);

    void* null_real = nullptr;
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    EXPECT_EQ(DetourAttach(&null_real, reinterpret_cast<void*>(&own_replacement)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_HANDLE);

    // Outside a transaction, and a second begin.
    g_own_real = reinterpret_cast<void*>(&own_target);
    EXPECT_EQ(DetourAttach(&g_own_real, reinterpret_cast<void*>(&own_replacement)), ERROR_INVALID_OPERATION);
    EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_OPERATION);
    EXPECT_EQ(DetourTransactionAbort(), ERROR_INVALID_OPERATION);
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    // On the owning thread a second begin returns an error at once instead of waiting for itself.
    // The open transaction survives it, as the calls that follow still succeed.
    EXPECT_EQ(DetourTransactionBegin(), ERROR_INVALID_OPERATION);
    EXPECT_EQ(DetourUpdateThread(GetCurrentThread()), NO_ERROR);
    // The same target twice in one transaction.
    EXPECT_EQ(DetourAttach(&g_own_real, reinterpret_cast<void*>(&own_replacement)), NO_ERROR);
    // A second slot with the same target: the duplicate is found by the code address, not by the
    // address of the slot.
    void* again = reinterpret_cast<void*>(&own_target);
    EXPECT_EQ(DetourAttach(&again, reinterpret_cast<void*>(&chain_replacement)), ERROR_INVALID_BLOCK);
    EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
    EXPECT_EQ(call_own(2), 7);

    // Detaching what was never attached.
    void* plain = reinterpret_cast<void*>(&other_target);
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    EXPECT_EQ(DetourDetach(&plain, reinterpret_cast<void*>(&own_replacement)), ERROR_INVALID_BLOCK);
    EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_BLOCK);
}

TEST(Attach, TransactionBelongsToTheThreadThatBeganIt) {
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    // -1 marks a call that has not returned yet.
    std::atomic<LONG> attach{-1}, commit{-1}, begin{-1};
    std::atomic<bool> attempted{false};
    std::thread other([&] {
        void* real = reinterpret_cast<void*>(&other_target);
        // From a thread that doesn't own the transaction, attach and commit fail at once, and the
        // failed commit does not end the owner's transaction.
        attach = DetourAttach(&real, reinterpret_cast<void*>(&own_replacement));
        commit = DetourTransactionCommit();
        attempted = true;
        // Its own begin waits for the open transaction to end.
        begin = DetourTransactionBegin();
        // Once its begin succeeds, this thread owns a transaction and has to close it, or later
        // tests would find the layer busy.
        if (begin == NO_ERROR) DetourTransactionAbort();
    });
    while (!attempted) Sleep(1);
    // Gives the other thread time to get into its begin before the value is looked at.
    Sleep(100);
    EXPECT_EQ(begin.load(), -1);  // still waiting
    // Must come before the join: the other thread waits for this transaction to end, so joining
    // first would deadlock.
    EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
    other.join();
    EXPECT_EQ(attach.load(), ERROR_INVALID_OPERATION);
    EXPECT_EQ(commit.load(), ERROR_INVALID_OPERATION);
    EXPECT_EQ(begin.load(), NO_ERROR);
}

TEST(Attach, CommitThatFailsPartWayLeavesEveryTargetAsItWas) {
    // The second target's page is gone by commit time: the first, already
    // made writable, gets its protection back and neither is written.
    uint8_t* gone =
        static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(gone, nullptr);
    // A complete small function, hot-patch entry, pop ebp and ret, so that the attach accepts it
    // and the failure comes only at commit.
    const uint8_t body[] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0xC3};
    memcpy(gone, body, sizeof body);
    const std::vector<uint8_t> own_before = head(reinterpret_cast<void*>(&own_target));
    const DWORD own_protect = protection_of(reinterpret_cast<void*>(&own_target));
    g_own_real = reinterpret_cast<void*>(&own_target);
    void* gone_real = gone;

    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    ASSERT_EQ(DetourAttach(&g_own_real, reinterpret_cast<void*>(&own_replacement)), NO_ERROR);
    ASSERT_EQ(DetourAttach(&gone_real, reinterpret_cast<void*>(&chain_replacement)), NO_ERROR);
    // Released between attach and commit, after the target has been decoded and accepted but
    // before anything is written to it.
    ASSERT_TRUE(VirtualFree(gone, 0, MEM_RELEASE));
    EXPECT_NE(DetourTransactionCommit(), NO_ERROR);

    EXPECT_EQ(head(reinterpret_cast<void*>(&own_target)), own_before);
    EXPECT_EQ(protection_of(reinterpret_cast<void*>(&own_target)), own_protect);
    EXPECT_EQ(g_own_real, reinterpret_cast<void*>(&own_target));
    EXPECT_EQ(gone_real, static_cast<void*>(gone));
    EXPECT_EQ(call_own(2), 7);
    // The failed commit has closed its transaction; with one still open, this begin would return
    // ERROR_INVALID_OPERATION.
    EXPECT_EQ(DetourTransactionBegin(), NO_ERROR);
    EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
}

TEST(Attach, AbortLeavesEverythingAsItWas) {
    g_own_real = reinterpret_cast<void*>(&own_target);
    const std::vector<uint8_t> before = head(reinterpret_cast<void*>(&own_target));
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    ASSERT_EQ(DetourAttach(&g_own_real, reinterpret_cast<void*>(&own_replacement)), NO_ERROR);
    EXPECT_EQ(g_own_real, reinterpret_cast<void*>(&own_target));  // only commit redirects it
    ASSERT_EQ(DetourTransactionAbort(), NO_ERROR);
    EXPECT_EQ(g_own_real, reinterpret_cast<void*>(&own_target));
    EXPECT_EQ(head(reinterpret_cast<void*>(&own_target)), before);
    EXPECT_EQ(call_own(2), 7);
}

// ---- a thread standing inside the patched bytes ------------------------------

std::atomic<bool> g_spin{true};
// Loops without system calls, so a suspension finds the thread in its own code and its registers
// can be replaced.
DWORD WINAPI spin_forever(void*) {
    while (g_spin.load()) {}
    return 0;
}

TEST(Attach, ThreadInsideThePatchIsMovedToTheTrampoline) {
    // A thread parked (by context) at own_target+2, between instructions that
    // the patch will cover, must continue at the trampoline's copy of them.
    g_spin = true;
    const HANDLE thread = CreateThread(nullptr, 0, spin_forever, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));
    CONTEXT saved{};
    // The integer registers are saved along with the control ones, so the thread can later be put
    // back exactly where it was.
    saved.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    ASSERT_TRUE(GetThreadContext(thread, &saved));
    CONTEXT parked = saved;
    const uintptr_t target = reinterpret_cast<uintptr_t>(&own_target);
    // Offset 2 is push ebp, right behind the two-byte mov edi,edi. The thread stays suspended by
    // the test and does not run from here.
    parked.Eip = static_cast<DWORD>(target + 2);
    ASSERT_TRUE(SetThreadContext(thread, &parked));

    g_own_real = reinterpret_cast<void*>(&own_target);
    ASSERT_EQ(attach_one(&g_own_real, reinterpret_cast<void*>(&own_replacement)), NO_ERROR);
    CONTEXT now{};
    now.ContextFlags = CONTEXT_CONTROL;
    ASSERT_TRUE(GetThreadContext(thread, &now));
    // The entry is copied unchanged, so offset 2 of the target is also offset 2 of the trampoline.
    EXPECT_EQ(now.Eip, static_cast<DWORD>(reinterpret_cast<uintptr_t>(g_own_real) + 2));

    // The real context has to return before the thread is resumed; otherwise it would run the tail
    // of own_target on a stack that belongs to spin_forever.
    ASSERT_TRUE(SetThreadContext(thread, &saved));
    g_spin = false;
    ResumeThread(thread);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    EXPECT_EQ(detach_one(&g_own_real, reinterpret_cast<void*>(&own_replacement)), NO_ERROR);
    EXPECT_EQ(call_own(2), 7);
}

// ---- commit and the other threads --------------------------------------------

HANDLE g_quiet;  // the idle threads wait on it
DWORD WINAPI wait_quietly(void*) {
    // The time limit lets the thread end even if nobody sets the event.
    WaitForSingleObject(g_quiet, 30000);
    return 0;
}

// Idle threads of the process that a commit has to suspend.
struct IdleThreads {
    explicit IdleThreads(int n) {
        // Manual reset, so one SetEvent releases the whole group. The event must exist before the
        // first thread starts, and since it is a global, only one IdleThreads may live at a time.
        g_quiet = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (int i = 0; i < n; ++i) handles.push_back(CreateThread(nullptr, 0, wait_quietly, nullptr, 0, nullptr));
    }
    ~IdleThreads() {
        // Signal, wait, then close: the event is closed last because the threads may still be
        // waiting on it until they end. A thread left suspended would use up the ten-second wait.
        SetEvent(g_quiet);
        for (HANDLE h : handles) {
            WaitForSingleObject(h, 10000);
            CloseHandle(h);
        }
        CloseHandle(g_quiet);
    }
    std::vector<HANDLE> handles;
};

DWORD suspend_count(HANDLE thread) {
    // SuspendThread returns the count from before the call, so 0 means a running thread. The
    // matching resume leaves the count as it was; after a refusal (-1) there is nothing to take
    // back.
    const DWORD count = SuspendThread(thread);
    if (count != static_cast<DWORD>(-1)) ResumeThread(thread);
    return count;
}

void* g_close_real;
std::atomic<DWORD> g_watching{0};  // the thread whose CloseHandle calls are checked
const std::vector<HANDLE>* g_watched;
std::atomic<int> g_closed_while_suspended{0};
// Only calls from the watched thread are checked; with g_watching at 0 each call passes straight
// on. The check itself closes no handle, so it does not re-enter this function.
BOOL WINAPI watching_close_handle(HANDLE h) {
    if (g_watching == GetCurrentThreadId())
        for (HANDLE t : *g_watched)
            if (suspend_count(t) != 0) ++g_closed_while_suspended;
    return reinterpret_cast<decltype(&CloseHandle)>(g_close_real)(h);
}

TEST(Commit, EveryThreadIsResumedBeforeAHandleIsClosed) {
    // A CloseHandle replacement may wait for a lock that a suspended thread
    // holds: commit must not call it while any thread is still suspended.
    IdleThreads idle(4);
    g_watched = &idle.handles;
    g_close_real = reinterpret_cast<void*>(&CloseHandle);
    ASSERT_EQ(attach_one(&g_close_real, reinterpret_cast<void*>(&watching_close_handle)), NO_ERROR);
    g_closed_while_suspended = 0;
    // Armed last: g_watched must be valid and the counter zero before the first checked call. It
    // is disarmed right after the attach, so the handles closed by later commits are not counted.
    g_watching = GetCurrentThreadId();
    g_own_real = reinterpret_cast<void*>(&own_target);
    const LONG attached = attach_one(&g_own_real, reinterpret_cast<void*>(&own_replacement));
    g_watching = 0;
    EXPECT_EQ(attached, NO_ERROR);
    EXPECT_EQ(g_closed_while_suspended.load(), 0);
    EXPECT_EQ(call_own(2), 1007);
    for (HANDLE t : idle.handles) EXPECT_EQ(suspend_count(t), 0u);
    EXPECT_EQ(detach_one(&g_own_real, reinterpret_cast<void*>(&own_replacement)), NO_ERROR);
    // Detached before idle is destroyed, so the CloseHandle calls of its destructor no longer come
    // through the replacement.
    EXPECT_EQ(detach_one(&g_close_real, reinterpret_cast<void*>(&watching_close_handle)), NO_ERROR);
}

TEST(Commit, AThreadThatCannotBeSuspendedFailsItAndNothingChanges) {
    // A thread at the highest suspend count refuses one more suspension.
    IdleThreads idle(2);
    // The other idle thread, handles[0], stays suspendable and shows whether the failed commit
    // resumes what it had already suspended.
    const HANDLE stuck = idle.handles[1];
    int count = 0;
    while (SuspendThread(stuck) != static_cast<DWORD>(-1)) ++count;
    ASSERT_EQ(count, MAXIMUM_SUSPEND_COUNT);

    const std::vector<uint8_t> before = head(reinterpret_cast<void*>(&own_target));
    const DWORD protect = protection_of(reinterpret_cast<void*>(&own_target));
    g_own_real = reinterpret_cast<void*>(&own_target);
    EXPECT_EQ(attach_one(&g_own_real, reinterpret_cast<void*>(&own_replacement)), ERROR_SIGNAL_REFUSED);
    EXPECT_EQ(head(reinterpret_cast<void*>(&own_target)), before);
    EXPECT_EQ(protection_of(reinterpret_cast<void*>(&own_target)), protect);
    EXPECT_EQ(g_own_real, reinterpret_cast<void*>(&own_target));
    EXPECT_EQ(call_own(2), 7);
    EXPECT_EQ(suspend_count(idle.handles[0]), 0u);  // the one that was suspended runs again

    // Each successful suspension needs its own resume. A thread with any count left would not see
    // the event and would hold up the destructor of idle.
    for (int i = 0; i < count; ++i) ResumeThread(stuck);
    EXPECT_EQ(suspend_count(stuck), 0u);
    ScopedHook hook(&g_own_real, reinterpret_cast<void*>(&own_replacement));
    EXPECT_EQ(hook.result(), NO_ERROR);
    EXPECT_EQ(call_own(2), 1007);
}

}  // namespace
