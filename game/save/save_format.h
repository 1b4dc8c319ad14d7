// The layout of a snapshot: the save buffer, and a save slot file, which is
// the buffer written raw. No magic, version or checksum: a reader has the
// order of the pieces and the checks below, nothing else. Little-endian.
//
//   offset      size     field
//   0           4        lock word (0 as written; save_lock rewrites it)
//   4           4        title text (a script value)
//   8           512      save text, NUL-terminated
//   520         4        mosaic flag
//   524         4        resume pc (absolute offset into Script.src)
//   528         4        after-load label (code offset; 0xFFFFFFFF none)
//   532         4        thumbnail width
//   536         4        thumbnail height
//   540         4        S = thumbnail bytes = width * height * 4
//   544         4        capture flag
//   548         S        thumbnail pixels
//   T = 548 + S:
//   T           4096     UserMemory, 1024 words
//   T+4096      4        memory stack depth (0..32)
//   T+4100      32768    memory stack, 32 levels of 256 words
//   T+36868     4        next string register (0..7)
//   T+36872     2040     string registers, 8 of 255 bytes
//   T+38912     4        layer priority base
//   T+38916     4        key-cancel mask
//   T+38920     4        value stack depth (0..64)
//   T+38924     256      value stack, 64 words
//   T+39180     4        EBP (0..512)
//   T+39184     4        ESP (0..512)
//   T+39188     2048     local stack, 512 words
//   T+41236     ...      module blocks, each in its module's own layout, in
//                        the order of the module table
//   then        4        N, return entries of the call list
//               4N       their return pcs, the entry farthest from the head first
//
// The file ends exactly after the last return pc.
//
// Platform-free: no windows.h; the readers take a ByteReader.
#pragma once
#include <stdint.h>

#include "byte_reader.h"

namespace savefmt {

constexpr uint32_t kLockOffset = 0;
constexpr uint32_t kTitleOffset = 4;
constexpr uint32_t kSaveTextOffset = 8;
constexpr uint32_t kSaveTextBytes = 512;
constexpr uint32_t kMosaicOffset = 520;
constexpr uint32_t kResumePcOffset = 524;
constexpr uint32_t kAfterLoadOffset = 528;
constexpr uint32_t kThumbWidthOffset = 532;
constexpr uint32_t kThumbHeightOffset = 536;
constexpr uint32_t kThumbBytesOffset = 540;
constexpr uint32_t kCaptureOffset = 544;
constexpr uint32_t kPixelsOffset = 548;
constexpr uint32_t kHeaderBytes = kPixelsOffset;

constexpr uint32_t kUserMemoryWords = 1024;
constexpr uint32_t kMemoryStackLevels = 32;
constexpr uint32_t kMemoryStackLevelBytes = 1024;
constexpr uint32_t kStringRegisters = 8;
constexpr uint32_t kStringRegisterBytes = 255;
constexpr uint32_t kValueStackSlots = 64;
constexpr uint32_t kLocalStackWords = 512;
// Offsets from T, the end of the pixels.
constexpr uint32_t kMemoryStackAt = 4096;
constexpr uint32_t kStringsAt = 36868;
constexpr uint32_t kPriorityBaseAt = 38912;
constexpr uint32_t kValueStackDepthAt = 38920;
constexpr uint32_t kEbpAt = 39180;
constexpr uint32_t kLocalStackAt = 39188;
constexpr uint32_t kMachineStateBytes = 41236;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Where code may go on: [base, size], on a word.
struct CodeBounds {
    uint32_t base;
    uint32_t size;
};
bool pc_in_code(uint32_t pc, const CodeBounds& code);

// The header and the machine state, checked; the pointers lie in the bytes
// the reader covers.
struct Frame {
    uint32_t lock;
    uint32_t title;
    const uint8_t* save_text;  // 512 bytes, terminated by whoever takes them
    uint32_t mosaic;
    uint32_t resume_pc;
    uint32_t after_load;  // code offset or kNone
    uint32_t thumb_width;
    uint32_t thumb_height;
    uint32_t thumb_bytes;
    uint32_t capture;
    const uint8_t* pixels;  // thumb_bytes

    const uint8_t* user_memory;  // 1024 words
    uint32_t memory_stack_depth;
    const uint8_t* memory_stack;  // 32 levels of 1024 bytes
    uint32_t string_next;
    const uint8_t* string_registers;  // 8 x 255 bytes, each terminated by whoever takes it
    int32_t priority_base;
    uint32_t key_cancel;
    uint32_t stack_depth;
    const uint8_t* value_stack;  // 64 words
    uint32_t ebp;
    uint32_t esp;
    const uint8_t* local_stack;  // 512 words
};

// Reads the header and the machine state from the reader's position. On a
// refusal the reader fails with the reason and *out is left as it was.
bool read_frame(kestrav::ByteReader& in, const CodeBounds& code, Frame* out);

// The call list's return pcs.
struct Tail {
    uint32_t count;
    const uint8_t* pcs;  // count words, in file order
};

// Reads N and the pcs, each a place in the code, and requires the reader's
// end right after them.
bool read_tail(kestrav::ByteReader& in, const CodeBounds& code, Tail* out);

}  // namespace savefmt
