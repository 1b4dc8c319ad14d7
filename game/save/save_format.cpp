/*
 * Walks a snapshot's bytes in file order and refuses values that its state could not hold.
 * read_frame takes the fixed front part and read_tail the call list; whatever lies between must be
 * consumed from the same reader first, since read_tail accepts no leftover bytes. The results
 * point into those bytes, which must outlive them.
 */
#include "save/save_format.h"

namespace savefmt {

bool pc_in_code(uint32_t pc, const CodeBounds& code) {
    // code.size is an end offset, not a length from base, and is accepted even off a word. With
    // base 16 and size 42, 40 and 42 pass while 41 and 44 fail.
    return pc >= code.base && pc <= code.size && (pc % 4 == 0 || pc == code.size);
}

bool read_frame(kestrav::ByteReader& in, const CodeBounds& code, Frame* out) {
    Frame f;
    f.lock = in.u32();
    f.title = in.u32();
    f.save_text = in.take(kSaveTextBytes);
    f.mosaic = in.u32();
    f.resume_pc = in.u32();
    f.after_load = in.u32();
    f.thumb_width = in.u32();
    f.thumb_height = in.u32();
    f.thumb_bytes = in.u32();
    f.capture = in.u32();
    // A 128 by 72 thumbnail must state 36864 bytes; this count decides where every later field
    // starts.
    if (!in.check(uint64_t(f.thumb_width) * f.thumb_height * 4 == f.thumb_bytes,
                  "thumbnail byte count disagrees with its size"))
        return false;
    f.pixels = in.take(f.thumb_bytes);
    if (!in.ok()) return false;
    if (!in.check(pc_in_code(f.resume_pc, code), "resume pc outside the code")) return false;
    // Unlike the absolute resume pc, this is an offset from base: with base 16, a label of 8 is
    // tested as 24.
    if (f.after_load != kNone &&
        !in.check(uint64_t(code.base) + f.after_load <= code.size && pc_in_code(code.base + f.after_load, code),
                  "after-load label outside the code"))
        return false;

    f.user_memory = in.take(kUserMemoryWords * 4);
    f.memory_stack_depth = in.u32();
    f.memory_stack = in.take(kMemoryStackLevels * kMemoryStackLevelBytes);
    f.string_next = in.u32();
    f.string_registers = in.take(kStringRegisters * kStringRegisterBytes);
    f.priority_base = in.i32();
    f.key_cancel = in.u32();
    f.stack_depth = in.u32();
    f.value_stack = in.take(kValueStackSlots * 4);
    f.ebp = in.u32();
    f.esp = in.u32();
    f.local_stack = in.take(kLocalStackWords * 4);
    if (!in.ok()) return false;
    // Depths and stack pointers may equal the capacity, but string_next is an index and must stay
    // below it.
    if (!in.check(f.memory_stack_depth <= kMemoryStackLevels, "memory stack depth over 32") ||
        !in.check(f.string_next < kStringRegisters, "string register number over 7") ||
        !in.check(f.stack_depth <= kValueStackSlots, "value stack depth over 64") ||
        !in.check(f.ebp <= kLocalStackWords, "EBP past the local stack") ||
        !in.check(f.esp <= kLocalStackWords, "ESP past the local stack"))
        return false;
    *out = f;
    return true;
}

bool read_tail(kestrav::ByteReader& in, const CodeBounds& code, Tail* out) {
    uint32_t count = in.u32();
    // Multiplied in 64 bits: in 32, a count of 0x40000000 would wrap to 0 bytes, pass, and send
    // the loop past the end.
    if (!in.check(uint64_t(count) * 4 <= in.remaining(), "more return entries than bytes")) return false;
    const uint8_t* pcs = in.take(uint64_t(count) * 4);
    if (!in.ok()) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!in.check(pc_in_code(kestrav::load_u32(pcs + 4 * i), code), "return pc outside the code")) return false;
    if (!in.check(in.remaining() == 0, "bytes after the call list")) return false;
    *out = Tail{count, pcs};
    return true;
}

}  // namespace savefmt
