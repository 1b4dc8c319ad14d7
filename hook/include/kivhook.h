// kivhook: transaction-shaped inline hooks for x86-32 Windows.
//
//   void* real = (void*)&Target;          // the function to intercept
//   DetourTransactionBegin();
//   DetourAttach(&real, (void*)&Replacement);
//   if (DetourTransactionCommit() == NO_ERROR) ...  // real now reaches Target's code
//
// Attach prepares a trampoline (the target's first whole instructions,
// relocated, then a jump back) and changes nothing yet. Commit suspends every
// other thread of the process, moves any thread that stands in a patched range
// onto its trampoline, writes an E9 jump over each target's entry, sets each
// *real to its trampoline and resumes the threads. A failed attach poisons its
// transaction: commit then aborts it and returns the attach's error, so a
// transaction installs all of its hooks or none.
//
// One transaction is open at a time, owned by the thread that began it; a
// begin on another thread waits up to about 5 s for it to end. The
// layer uses no heap and no C++ static constructors, so it may be used from a
// DLL's DllMain (also under the loader lock, while the process is still new).
//
// Results: NO_ERROR; ERROR_INVALID_OPERATION (no transaction of this thread,
// or one still open); ERROR_INVALID_HANDLE (a null or unwritable pointer, a
// target that is not executable code);
// ERROR_INVALID_BLOCK (a function too short, undecodable or unrelocatable to
// patch, or a detach of something not attached); ERROR_NOT_ENOUGH_MEMORY
// (trampoline memory, or more than the fixed limits below); or the error of a
// failed VirtualProtect at commit, or of a live thread that could not be
// suspended (ERROR_SIGNAL_REFUSED when it gave none): nothing changes then.
#pragma once
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Limits of the fixed tables: operations per transaction, hooks installed.
#define KIVHOOK_MAX_PENDING 64
#define KIVHOOK_MAX_HOOKS 256
#define KIVHOOK_MAX_THREADS 1024

LONG WINAPI DetourTransactionBegin(void);
LONG WINAPI DetourTransactionAbort(void);
LONG WINAPI DetourTransactionCommit(void);
// Accepted for the shape of the API; commit suspends every other thread anyway.
LONG WINAPI DetourUpdateThread(HANDLE thread);
// *real: the function to intercept (after thunks and entry jumps are followed).
LONG WINAPI DetourAttach(PVOID* real, PVOID replacement);
// *real: the trampoline that an earlier attach with this replacement stored.
// After commit the target's entry is restored and *real is the target again.
LONG WINAPI DetourDetach(PVOID* real, PVOID replacement);

#ifdef __cplusplus
}
#endif
