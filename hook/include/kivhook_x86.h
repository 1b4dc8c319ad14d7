// x86-32 instruction-length decoding and trampoline planning for kivhook.
//
// Platform-free on purpose (no windows.h): the same code builds natively, and
// everything here works on byte buffers plus the addresses they will live at.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace kivhook {

// The patch written over a target's entry: E9 rel32.
constexpr size_t kPatchSize = 5;
// Room for the relocated instructions plus the jump back in one trampoline.
constexpr size_t kMaxTrampolineCode = 48;
// At most this many instructions are copied (each is at least one byte, and
// the copy stops once kPatchSize bytes are covered).
constexpr size_t kMaxCopiedInsns = kPatchSize;

enum class InsnKind : uint8_t {
    Plain,        // falls through, nothing to relocate
    JmpRel8,      // EB cb
    JccRel8,      // 70..7F cb
    JmpRel32,     // E9 cd
    CallRel32,    // E8 cd
    JccRel32,     // 0F 80..8F cd
    LoopRel8,     // E0..E3 cb: no rel32 form
    JmpIndirect,  // FF /4, FF /5, EA: absolute, ends the flow
    Return,       // C2, C3, CA, CB, CF
    Trap,         // CC, F1, F4, 0F 0B
    Unsupported,  // decodable but not safe to move (16-bit branches)
};

struct Insn {
    uint8_t length;
    uint8_t prefix_count;   // prefix bytes before the opcode
    uint8_t opcode_length;  // 1 or 2 (0F xx)
    InsnKind kind;
    int32_t rel;  // branch displacement for the rel kinds
};

// Decodes one instruction at code (avail readable bytes). False when the
// bytes are not an instruction this decoder knows, or are cut short.
bool decode(const uint8_t* code, size_t avail, Insn* out);

// Where an entry stub leads. Jump: the stub jumps to target. Indirect: it
// jumps through the pointer stored at slot (FF 25), which the caller reads.
enum class EntryStep : uint8_t { None, Jump, Indirect };
EntryStep entry_step(const uint8_t* code, size_t avail, uint32_t address, uint32_t* target_or_slot);

enum class PlanError : uint8_t {
    None,
    Undecodable,    // an instruction the decoder refuses
    TooShort,       // the function ends (ret, int3, jmp) before kPatchSize bytes
    Unrelocatable,  // a branch that cannot move (loop, 16-bit, into the copied range)
};

struct TrampolinePlan {
    uint8_t copy_length;  // bytes taken from the target (>= kPatchSize)
    uint8_t insn_count;
    uint8_t source_offset[kMaxCopiedInsns + 1];      // start of each copied instruction
    uint8_t trampoline_offset[kMaxCopiedInsns + 1];  // where it landed in code
    uint8_t code_length;                             // relocated code plus the jump back
    uint8_t code[kMaxTrampolineCode];
};

// Plans the trampoline for the function at source_address, whose first bytes
// are code[0..avail): the whole instructions covering kPatchSize bytes,
// re-targeted to run at trampoline_address, then a jump to the rest of the
// original function.
PlanError plan_trampoline(const uint8_t* code, size_t avail, uint32_t source_address, uint32_t trampoline_address,
                          TrampolinePlan* out);

// Maps an instruction pointer inside the copied range to the trampoline.
// False when ip is not the start of a copied instruction.
bool map_to_trampoline(const TrampolinePlan& plan, uint32_t offset, uint32_t* trampoline_offset);

}  // namespace kivhook
