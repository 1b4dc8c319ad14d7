/*
 * Gives in-memory files 32-bit handles and serves reads and seeks on them. A handle is a fixed
 * mask with a 9-bit slot number spread over its free bits, so it converts to a slot without a
 * search. Inserting claims a slot, reading and seeking move the position kept in it, and taking
 * the entry out frees it for reuse.
 */
#include "fake_handles.h"

#include <string.h>

namespace vfs {
namespace {

// The 9 bits of the low 15 that the mask leaves free, low to high.
constexpr uint32_t kFreeBits[] = {1, 3, 5, 6, 7, 8, 9, 13, 14};
constexpr int kDraws = 16;

static_assert((kFakeHandleMask & 0x7FFFu) == 0x1C15u, "the free bits follow the mask");
static_assert(sizeof kFreeBits / sizeof kFreeBits[0] == 9, "512 values");

}  // namespace

// Index 5 sets bits 1 and 5, so the low 15 bits become 0x1C15 | 0x22 = 0x1C37.
uint32_t FakeHandleTable::handle_of(uint32_t index) {
    uint32_t h = kFakeHandleMask;
    for (uint32_t k = 0; k < 9; ++k)
        if (index & (1u << k)) h |= 1u << kFreeBits[k];
    return h;
}

uint32_t FakeHandleTable::index_of(uint32_t handle) {
    // kFakeHandleCount is one past the last slot and means "no slot"; find tests for it before
    // indexing.
    if (!is_fake_handle_value(handle)) return kFakeHandleCount;
    uint32_t index = 0;
    for (uint32_t k = 0; k < 9; ++k)
        if (handle & (1u << kFreeBits[k])) index |= 1u << k;
    return index;
}

FakeHandleTable::Slot* FakeHandleTable::find(uint32_t handle) {
    const uint32_t i = index_of(handle);
    return i < kFakeHandleCount && slots_[i].used ? &slots_[i] : nullptr;
}

const FakeHandleTable::Slot* FakeHandleTable::find(uint32_t handle) const {
    const uint32_t i = index_of(handle);
    return i < kFakeHandleCount && slots_[i].used ? &slots_[i] : nullptr;
}

uint32_t FakeHandleTable::insert(const OpenEntry& entry, int (*draw)()) {
    // This must come first: the probe after the draws ends only because a free slot exists. A null
    // draw yields index 0 every time, leaving the choice to that probe.
    if (count_ == kFakeHandleCount) return 0;
    uint32_t index = 0;
    for (int tries = 0; tries < kDraws; ++tries) {
        index = index_of((static_cast<uint32_t>(draw ? draw() : 0) & 0x7FFFu) | kFakeHandleMask);
        if (!slots_[index].used) break;
    }
    while (slots_[index].used) index = (index + 1) % kFakeHandleCount;
    slots_[index].used = true;
    slots_[index].entry = entry;
    slots_[index].entry.position = 0;
    ++count_;
    return handle_of(index);
}

bool FakeHandleTable::contains(uint32_t handle) const { return find(handle) != nullptr; }

Outcome FakeHandleTable::read(uint32_t handle, void* buffer, uint32_t count, uint32_t* got) {
    Slot* s = find(handle);
    if (!s) return Outcome::NotOurs;
    OpenEntry& e = s->entry;
    // The position may lie past the end: nothing is left there, and
    // size - position must not be worked out then.
    const uint64_t left = e.position < e.size ? e.size - e.position : 0;
    // The narrowing cast is reached only when left is at most count, so it fits. Size 10, position
    // 4 and count 100 give 6.
    const uint32_t n = count < left ? count : static_cast<uint32_t>(left);
    if (n > 0 && buffer == nullptr) return Outcome::Refused;
    if (n > 0) memcpy(buffer, e.data + e.position, n);
    e.position += n;
    if (got) *got = n;
    return Outcome::Done;
}

Outcome FakeHandleTable::seek(uint32_t handle, int64_t distance, uint32_t method, uint64_t* new_position) {
    Slot* s = find(handle);
    if (!s) return Outcome::NotOurs;
    OpenEntry& e = s->entry;
    int64_t base;
    switch (method) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(e.position); break;
    case 2: base = e.size; break;
    default: return Outcome::Refused;
    }
    int64_t to;
    // A refused seek leaves the position alone. Going past the end is allowed, and read then
    // returns 0 bytes.
    if (__builtin_add_overflow(base, distance, &to) || to < 0) return Outcome::Refused;
    e.position = static_cast<uint64_t>(to);
    if (new_position) *new_position = e.position;
    return Outcome::Done;
}

bool FakeHandleTable::take(uint32_t handle, OpenEntry* out) {
    Slot* s = find(handle);
    if (!s) return false;
    // Copied out before the slot is cleared, position included.
    if (out) *out = s->entry;
    s->used = false;
    s->entry = OpenEntry{};
    --count_;
    return true;
}

}  // namespace vfs
