// The state records of the wait, thread and message commands, kept in the
// command context. Only ThreadState is saved; the others are cleared by the
// game-state reset (the message handler offset stays registered).
#pragma once
#include <stdint.h>

// One running wait, owned by the call instruction at owner_pc and by who
// reached it there: the main script, the script thread's routine, or a
// routine a click or an interrupt started (wait_owner in wait.cpp). A waiting
// command treats itself as a later run only when it finds its own slot: same
// call, same owner, and the value stack as that call left it (a fresh arrival
// at the same call has pushed its arguments again). So a wait met inside an
// interrupt routine or the script thread, even in a subroutine the
// interrupted script is waiting in, neither steals the interrupted wait's
// time nor leaves its arguments on the value stack, and wait_clear's cancel
// reaches only the waits that were running.
struct WaitSlot {
    uint32_t owner_pc;     // pc of the owning call instruction; 0 = free
    uint32_t owner;        // who reached the call (wait_owner)
    uint16_t stack_depth;  // value stack depth after the first run took its arguments
    uint16_t cancelled;    // wait_clear cancelled it: the owner's next run ends at once
    uint32_t start;        // ms
    uint32_t length;       // ms; 0xFFFFFFFF = until input
    uint32_t skippable;
    uint32_t serial;  // age, for reuse when every slot is taken; names the wait
};

enum { kWaitSlotCount = 8 };

struct WaitState {
    uint32_t sync_target;  // ms after sync_start that the latest wait_sync waits for; 0 none
    uint32_t sync_start;
    uint32_t kept_length;  // wait_time_push: the newest running wait's length
    uint32_t kept_serial;  // and that wait's serial (0: none kept)
    uint32_t serial;       // last serial handed out
    WaitSlot slot[kWaitSlotCount];
};

// Saved whole (16 bytes) in every save file.
struct ThreadState {
    uint32_t exists;
    uint32_t enabled;
    uint32_t running;       // 1 while the thread routine runs
    uint32_t label_offset;  // code offset of the routine
};
static_assert(sizeof(ThreadState) == 16, "thread save block is 16 bytes");

enum { kMessageSlotCount = 8 };

struct MessageSlot {
    uint32_t posted;
    uint32_t parameter;
};

struct MessageState {
    uint32_t pending;
    uint32_t handler_offset;  // code offset of the handler label; 0 = none
    MessageSlot slot[kMessageSlotCount];
};
