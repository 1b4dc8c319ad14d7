// A module's save block: its writer appends pieces to the save buffer, its
// reader takes the same pieces back in the same order and sizes.
//
// Writing: each piece is tested alone against the buffer's capacity. The
// first piece that does not fit logs "save buffer over" and latches the
// overflow: nothing more is appended, so a snapshot never holds a gap that
// would misalign its reader; a save of an overflowed snapshot fails.
//
// Reading: a save file is outside input. A reader gets a bounded cursor over
// the block's bytes and is called twice: first with apply = false, to check
// every count, index and size against the bytes and its own capacities and
// change nothing; then, only when every block checked, with apply = true, to
// rebuild its state from the same bytes. A reader consumes exactly what its
// writer appended, and returns false (checking pass) for anything it could
// not take back. The checking pass runs before the game reset, while the
// running game is still in place: it may look at the bytes and at what a
// reset keeps (the script and its tables), nothing else.
#pragma once
#include <stdint.h>

#include "byte_reader.h"

class SaveOut {
public:
    SaveOut(uint8_t* buffer, uint32_t capacity, uint32_t cursor = 0)
        : buffer_(buffer), capacity_(capacity), cursor_(cursor) {}

    // Appends one piece, or logs and latches the overflow.
    void put(const void* data, uint32_t size);
    void u32(uint32_t v) { put(&v, 4); }
    void i32(int32_t v) { put(&v, 4); }
    void u16(uint16_t v) { put(&v, 2); }

    uint32_t cursor() const { return cursor_; }
    bool overflowed() const { return overflowed_; }

private:
    uint8_t* buffer_;
    uint32_t capacity_;
    uint32_t cursor_;
    bool overflowed_ = false;
};

using SaveIn = kestrav::ByteReader;
