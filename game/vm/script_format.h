// The code words of Script.src (its header: vm/script_header.h), as the
// machine reads them. All words are 32-bit little-endian.
//
// An instruction is its first word, then its operand words:
//
//    31              16 15               0
//   +------------------+------------------+
//   |     class 1      |  opcode 1 to 33  |
//   +------------------+------------------+
//
// A first word of another class is skipped with a log line. A command call
// is three words: 0x00010017, the command id (module << 16 | index) and the
// result register.
//
// An operand word names a 32-bit cell; R[i] is result register i:
//
//    31    28 27             16 15               0
//   +--------+-----------------+------------------+
//   |  kind  |        k        |        n         |
//   +--------+-----------------+------------------+
//
//   kind       cell
//   0, A..F    immediate: the whole word, in one scratch cell
//   1          UserMemory[R[n]]
//   2          SystemMemory[R[n]]
//   3          value stack[n], absolute
//   4          register n
//   5          TempMemory[R[n]], or TempMemory[R[n] + k + EBP] when k != 0
//   6          Mem.dat word R[n] + k, from offset 16
//   7          Mem.dat word R[n] + b, b = bits 16-27 of Mem.dat word k
//   8          local stack[ESP - n]
//   9          the frame base EBP itself
//
// The core instructions as one list; the instruction table (core_ops.cpp),
// the opcodes (machine.h) and the run loop's decoder (machine.cpp) all
// expand it or are checked against it.
// X(name, Name, opcode, operand words, meaning): a, b are decoded operands
// (a is written, b read); a label is a decoded label number, a raw label and
// a register word are plain code words.
#pragma once
#include <stdint.h>

// clang-format off
#define KESTRAV_CORE_INSTRUCTIONS(X)                                                        \
    X(mov,   Mov,    1, 2, "a = b")                                                         \
    X(add,   Add,    2, 2, "a = a + b")                                                     \
    X(sub,   Sub,    3, 2, "a = a - b")                                                     \
    X(mul,   Mul,    4, 2, "a = a * b, the low 32 bits")                                    \
    X(div,   Div,    5, 2, "a = a / b toward zero; b = 0 leaves a")                         \
    X(and,   And,    6, 2, "a = a & b")                                                     \
    X(or,    Or,     7, 2, "a = a | b")                                                     \
    X(xor,   Xor,    8, 2, "a = a ^ b")                                                     \
    X(jmp,   Jmp,    9, 1, "jump to the label")                                             \
    X(jz,    Jz,    10, 2, "raw label, a: jump to the label when a = 0")                    \
    X(gosub, Gosub, 11, 1, "push a return entry, jump to the label")                        \
    X(eq,    Eq,    12, 2, "a = (a == b)")                                                  \
    X(ne,    Ne,    13, 2, "a = (a != b)")                                                  \
    X(le,    Le,    14, 2, "a = (a <= b), signed")                                          \
    X(ge,    Ge,    15, 2, "a = (a >= b), signed")                                          \
    X(lt,    Lt,    16, 2, "a = (a < b), signed")                                           \
    X(gt,    Gt,    17, 2, "a = (a > b), signed")                                           \
    X(lor,   Lor,   18, 2, "a = (a != 0 || b != 0)")                                        \
    X(land,  Land,  19, 2, "a = (a != 0 && b != 0)")                                        \
    X(lnot,  Lnot,  20, 1, "register word: register = (register == 0)")                     \
    X(end,   End,   21, 0, "end the game, yield")                                           \
    X(nop,   Nop,   22, 0, "nothing")                                                       \
    X(call,  Call,  23, 2, "command id, result register (plain words): run the command")    \
    X(ret,   Ret,   24, 0, "return to the newest return entry; none: reset, start again")   \
    X(reset, Reset, 25, 0, "run the sprite queue, reset every per-game area")               \
    X(mod,   Mod,   26, 2, "a = a % b, the sign of a; b = 0 leaves a")                      \
    X(shl,   Shl,   27, 2, "a = a << (b & 31)")                                             \
    X(sar,   Sar,   28, 2, "a = a >> (b & 31), arithmetic")                                 \
    X(neg,   Neg,   29, 1, "register word: register = -register")                           \
    X(pop,   Pop,   30, 1, "a = the value popped from the value stack")                     \
    X(push,  Push,  31, 1, "push a on the value stack")                                     \
    X(enter, Enter, 32, 1, "open a frame of a arguments")                                   \
    X(leave, Leave, 33, 1, "close a frame of a words")
// clang-format on

constexpr uint32_t kCoreClass = 1;

struct CoreInstructionRow {
    const char* name;
    uint32_t opcode;
    uint32_t operand_words;
    const char* meaning;
};

#define KESTRAV_CORE_ROW(name, Name, opcode, words, meaning) {#name, opcode, words, meaning},
inline constexpr CoreInstructionRow kCoreInstructionRows[] = {KESTRAV_CORE_INSTRUCTIONS(KESTRAV_CORE_ROW)};
#undef KESTRAV_CORE_ROW

constexpr uint32_t kCoreOpcodeCount = sizeof(kCoreInstructionRows) / sizeof(kCoreInstructionRows[0]);

// The tables index the rows by opcode: they must run 1, 2, 3, ...
constexpr bool core_rows_in_order() {
    for (uint32_t i = 0; i < kCoreOpcodeCount; ++i)
        if (kCoreInstructionRows[i].opcode != i + 1) return false;
    return true;
}
static_assert(core_rows_in_order(), "core instruction rows out of opcode order");

// The row of an opcode, or null outside 1 to 33.
constexpr const CoreInstructionRow* core_instruction_row(uint32_t opcode) {
    return opcode >= 1 && opcode <= kCoreOpcodeCount ? &kCoreInstructionRows[opcode - 1] : nullptr;
}
