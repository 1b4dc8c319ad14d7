// The fake file handles of the virtual file layer: which values they take,
// and the table of open pack entries behind them with their read positions.
// Platform-free; the table does no locking of its own: the layer holds its
// one lock around every call (virtual_files.cpp).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace vfs {

// A fake handle is a 15-bit random number ORed with this mask. Only 9 of the
// 15 bits are free, so there are 512 values; all are odd, and kernel handles
// are multiples of 4, so no fake handle equals a real one.
constexpr uint32_t kFakeHandleMask = 0x5B391C15u;
constexpr uint32_t kFakeHandleCount = 512;

// True for the 512 values a fake handle can take: the cheap test that keeps
// every real handle away from the table and its lock.
constexpr bool is_fake_handle_value(uint32_t h) {
    return (h & 0xFFFF8000u) == (kFakeHandleMask & 0xFFFF8000u) && (h & kFakeHandleMask) == kFakeHandleMask;
}

struct OpenEntry {
    uint32_t size;
    const uint8_t* data;
    uint32_t buffer_id;
    uint64_t position;  // may lie past the end; reads there give nothing
};

enum class Outcome {
    NotOurs,  // the table does not hold the handle
    Refused,  // ours, but the call is refused; nothing changed
    Done,
};

class FakeHandleTable {
public:
    // Puts the entry under a fresh handle drawn from `draw` (a rand()-like
    // source; its low 15 bits are used). A few draws, then the first free
    // value after the last one: an open never waits on a full table, it gets
    // 0 there. Position starts at 0.
    uint32_t insert(const OpenEntry& entry, int (*draw)());
    bool contains(uint32_t handle) const;
    size_t count() const { return count_; }

    // Copies min(count, size - position) bytes (none at or past the end) and
    // moves the position; the count copied in *got. Refused for a null
    // buffer with bytes to copy.
    Outcome read(uint32_t handle, void* buffer, uint32_t count, uint32_t* got);
    // New position = base + distance, the base 0 (method 0), the position
    // (1) or the size (2). Refused for another method, a result below 0 or a
    // sum that overflows.
    Outcome seek(uint32_t handle, int64_t distance, uint32_t method, uint64_t* new_position);
    // Removes the handle and gives back its entry.
    bool take(uint32_t handle, OpenEntry* out);

    static uint32_t handle_of(uint32_t index);
    // The slot of a fake handle value; kFakeHandleCount for any other value.
    static uint32_t index_of(uint32_t handle);

private:
    struct Slot {
        bool used;
        OpenEntry entry;
    };
    Slot* find(uint32_t handle);
    const Slot* find(uint32_t handle) const;

    Slot slots_[kFakeHandleCount] = {};
    size_t count_ = 0;
};

}  // namespace vfs
