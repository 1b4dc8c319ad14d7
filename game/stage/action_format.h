// The actions' save block, as bytes. Little-endian:
//
//   4        active slot, 0..7
//   32       clear marks of slots 0..7
//   then for each slot 0..7:
//     4      running flag; 0: nothing else follows for the slot
//     74396  the slot image (ActionSlot, word for word):
//       0    running flag (the same as above)
//       4    cycle-done flag
//       8    last-line value
//       12   reserved
//       16   start time (ms; a load starts the slot afresh)
//       20   duration ms, or the loop count
//       24   mode: 1 run, 2 synchronous, 3 loop
//       28   32 line states of 12 bytes (a load zeroes them)
//       412  32 lines of 2312 bytes: section count (0..32), runtime
//            reference (no meaning in a file), 32 sections of 18 words:
//            target, parameters 1..15, kind (0..19), duration (>= 1 ms)
//
// Only a running slot is kept. The reader checks every word the runner and
// the elements will use before anything is rebuilt.
//
// Platform-free: no windows.h, no kiv.h.
#pragma once
#include <stdint.h>

#include "byte_reader.h"
#include "stage/action_record.h"

namespace actfmt {

constexpr uint32_t kSlotImageBytes = sizeof(ActionSlot);
constexpr uint32_t kLineBytes = sizeof(ActionLine);
constexpr uint32_t kLinesAt = offsetof(ActionSlot, line);
constexpr uint32_t kStatesAt = offsetof(ActionSlot, state);
// Image-object pool size: targets are -1 or below it.
constexpr uint32_t kTargetLimit = 1168;

struct Block {
    uint32_t active;
    uint32_t clear_mark[kActionSlotCount];
    const uint8_t* slot[kActionSlotCount];  // the slot image in the bytes, null for a slot not running
};

// Reads the block from the reader's position; the pointers lie in the bytes
// it covers. On a refusal the reader fails with the reason and *out is left
// as it was.
bool read_block(kestrav::ByteReader& in, Block* out);
// A checked slot image into the record as a load starts it: line states
// and runtime references cleared, sections past each line's count zero.
void decode_slot(const uint8_t* image, ActionSlot* out);

}  // namespace actfmt
