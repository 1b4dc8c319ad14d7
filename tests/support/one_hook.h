// One attach or detach in a transaction of its own: the first error of the
// call or of the commit.
#pragma once
#include "kivhook.h"

inline LONG attach_one(void** real, void* replacement) {
    if (LONG e = DetourTransactionBegin()) return e;
    const LONG attached = DetourAttach(real, replacement);
    const LONG committed = DetourTransactionCommit();
    return attached ? attached : committed;
}

inline LONG detach_one(void** real, void* replacement) {
    if (LONG e = DetourTransactionBegin()) return e;
    const LONG detached = DetourDetach(real, replacement);
    const LONG committed = DetourTransactionCommit();
    return detached ? detached : committed;
}
