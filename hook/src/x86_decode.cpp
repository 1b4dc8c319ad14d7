// x86-32 length decoder: enough of the instruction set for function prologues
// (compiler output, hot-patch entries, import thunks). Anything it does not
// know is refused rather than guessed.
#include "kivhook_x86.h"

#include <string.h>

#include "byte_reader.h"

namespace kivhook {
namespace {

// Operand layout of a one-byte opcode.
enum : uint8_t {
    // The value-initialised state: decode starts its form at kBad, and both tables return it for
    // an opcode they do not list, which makes decode fail.
    kBad = 0,  // not decodable here
    kNone,     // opcode only
    kModrm,    // ModRM (+SIB/disp)
    kModrmIb,  // ModRM + imm8
    kModrmIz,  // ModRM + imm16/32
    kIb,       // imm8
    kIw,       // imm16
    kIz,       // imm16/32
    kIwIb,     // enter
    // Relative forms are kept apart from the immediates because decode must hand their value to
    // plan_trampoline, which retargets it. An immediate is only counted.
    kRel8,
    kRelZ,
    kMoffs,   // A0..A3: address-sized offset
    kFarPtr,  // 9A, EA: ptr16:32
    kGroup3,  // F6/F7: ModRM, immediate only for /0 and /1
    kPrefix,
    kEscape,  // 0F
};

// Opcode tables: one line per group of opcodes.
// clang-format off
uint8_t one_byte_form(uint8_t op) {
    // Below 0x40 the eight arithmetic groups repeat every 8 opcodes, so the low three bits pick
    // the layout: 03 gives kModrm, 05 gives kIz. Columns 6 and 7 break the pattern and hold the
    // segment prefixes, the 0F escape and the single-byte instructions.
    if (op < 0x40) {
        switch (op & 7) {
            case 0: case 1: case 2: case 3: return kModrm;
            case 4: return kIb;
            case 5: return kIz;
            default:
                if (op == 0x0F) return kEscape;
                if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E) return kPrefix;
                return kNone;  // push/pop segment, daa/das/aaa/aas
        }
    }
    if (op < 0x60) return kNone;  // inc/dec/push/pop r32
    if (op >= 0x70 && op <= 0x7F) return kRel8;
    if (op >= 0x91 && op <= 0x99) return kNone;
    if (op >= 0xB0 && op <= 0xB7) return kIb;
    if (op >= 0xB8 && op <= 0xBF) return kIz;
    // Register forms such as D9 C0 also carry a ModRM byte with mod 3, so one layout covers the
    // whole x87 range.
    if (op >= 0xD8 && op <= 0xDF) return kModrm;  // x87
    switch (op) {
        case 0x60: case 0x61: return kNone;
        case 0x62: case 0x63: return kModrm;  // bound (62 /r, EVEX refused below), arpl
        case 0x64: case 0x65: case 0x66: case 0x67: return kPrefix;
        case 0x68: return kIz;
        case 0x69: return kModrmIz;
        case 0x6A: return kIb;
        case 0x6B: return kModrmIb;
        case 0x6C: case 0x6D: case 0x6E: case 0x6F: return kNone;
        case 0x80: case 0x82: case 0x83: return kModrmIb;
        case 0x81: return kModrmIz;
        case 0x84: case 0x85: case 0x86: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B:
        case 0x8C: case 0x8D: case 0x8E: case 0x8F: return kModrm;
        case 0x90: return kNone;
        case 0x9A: return kFarPtr;
        case 0x9B: case 0x9C: case 0x9D: case 0x9E: case 0x9F: return kNone;
        // The offset follows the address size, not the operand size: A1 is 5 bytes long, 67 A1 is
        // 4, and 66 alone changes nothing.
        case 0xA0: case 0xA1: case 0xA2: case 0xA3: return kMoffs;
        case 0xA4: case 0xA5: case 0xA6: case 0xA7: return kNone;
        case 0xA8: return kIb;
        case 0xA9: return kIz;
        case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF: return kNone;
        case 0xC0: case 0xC1: return kModrmIb;
        case 0xC2: return kIw;
        case 0xC3: return kNone;
        case 0xC4: case 0xC5: return kModrm;  // les/lds (register forms are VEX: refused below)
        case 0xC6: return kModrmIb;
        case 0xC7: return kModrmIz;
        case 0xC8: return kIwIb;
        case 0xC9: return kNone;
        case 0xCA: return kIw;
        case 0xCB: case 0xCC: return kNone;
        case 0xCD: return kIb;
        case 0xCE: case 0xCF: return kNone;
        case 0xD0: case 0xD1: case 0xD2: case 0xD3: return kModrm;
        case 0xD4: case 0xD5: return kIb;
        case 0xD7: return kNone;
        case 0xE0: case 0xE1: case 0xE2: case 0xE3: return kRel8;
        case 0xE4: case 0xE5: case 0xE6: case 0xE7: return kIb;
        case 0xE8: case 0xE9: return kRelZ;
        case 0xEA: return kFarPtr;
        case 0xEB: return kRel8;
        case 0xEC: case 0xED: case 0xEE: case 0xEF: return kNone;
        case 0xF0: return kPrefix;
        case 0xF1: return kNone;
        case 0xF2: case 0xF3: return kPrefix;
        case 0xF4: case 0xF5: return kNone;
        case 0xF6: case 0xF7: return kGroup3;
        case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: return kNone;
        case 0xFE: case 0xFF: return kModrm;
        default: return kBad;  // D6 (salc) and the holes
    }
}

// Classifies the byte after 0F. The ranges are tried first, so the switch sees only what they
// leave over. 0F 38 and 0F 3A, which lead to a further opcode byte, are in neither and end as
// kBad.
uint8_t two_byte_form(uint8_t op) {
    if (op >= 0x80 && op <= 0x8F) return kRelZ;   // jcc rel32
    if (op >= 0x40 && op <= 0x4F) return kModrm;  // cmovcc
    if (op >= 0x90 && op <= 0x9F) return kModrm;  // setcc
    if (op >= 0xC8 && op <= 0xCF) return kNone;   // bswap
    if (op >= 0x10 && op <= 0x17) return kModrm;  // SSE moves
    if (op >= 0x18 && op <= 0x1F) return kModrm;  // prefetch hints, multi-byte nop
    if (op >= 0x28 && op <= 0x2F) return kModrm;  // SSE moves/converts/compares
    if (op >= 0x50 && op <= 0x6F) return kModrm;  // SSE arithmetic, MMX
    // These shuffles and shifts by a constant take an imm8, unlike the ranges on either side.
    // Merging them with a neighbour would make the length one byte short.
    if (op >= 0x70 && op <= 0x73) return kModrmIb;
    if (op >= 0x74 && op <= 0x76) return kModrm;
    if (op >= 0xD1 && op <= 0xFE) return kModrm;  // SSE2 integer ops
    switch (op) {
        case 0x0B: return kNone;  // ud2
        case 0x0D: return kModrm;  // prefetch
        case 0x31: case 0xA2: case 0x77: return kNone;  // rdtsc, cpuid, emms
        case 0x7E: case 0x7F: return kModrm;
        case 0xA0: case 0xA1: case 0xA8: case 0xA9: return kNone;  // push/pop fs/gs
        case 0xA3: case 0xAB: case 0xB3: case 0xBB: return kModrm;  // bt family
        case 0xA4: case 0xAC: return kModrmIb;  // shld/shrd imm
        case 0xA5: case 0xAD: return kModrm;
        case 0xAE: case 0xAF: return kModrm;
        case 0xB0: case 0xB1: return kModrm;  // cmpxchg
        case 0xB6: case 0xB7: case 0xBE: case 0xBF: return kModrm;  // movzx/movsx
        case 0xBA: return kModrmIb;
        case 0xBC: case 0xBD: return kModrm;
        case 0xC0: case 0xC1: return kModrm;  // xadd
        case 0xC2: case 0xC4: case 0xC5: case 0xC6: return kModrmIb;
        case 0xC7: return kModrm;  // cmpxchg8b
        default: return kBad;
    }
}
// clang-format on

// A displacement of 1, 2 or 4 bytes, sign-extended.
int32_t read_le(const uint8_t* p, size_t n) {
    // The cast to a signed type of the same width does the sign extension: the byte FE becomes -2,
    // not 254.
    if (n == 1) return static_cast<int8_t>(p[0]);
    if (n == 2) return static_cast<int16_t>(kestrav::load_u16(p));
    return static_cast<int32_t>(kestrav::load_u32(p));
}

// Length of ModRM + SIB + displacement at p, or 0 when cut short.
size_t modrm_length(const uint8_t* p, size_t avail, bool addr16) {
    if (avail < 1) return 0;
    const uint8_t modrm = p[0];
    const uint8_t mod = modrm >> 6, rm = modrm & 7;
    size_t len = 1;
    // Mod 3 names a register, so there is neither SIB nor displacement, whatever rm says.
    if (mod == 3) return len;
    if (addr16) {
        if (mod == 0 && rm == 6) len += 2;
        else if (mod == 1) len += 1;
        else if (mod == 2) len += 2;
    } else {
        // With 32-bit addressing rm 4 means a SIB byte follows. For 44 24 08, mod is 1 and rm is
        // 4, giving 1 + 1 (SIB) + 1 (disp8) = 3.
        if (rm == 4) {
            if (avail < 2) return 0;
            const uint8_t base = p[1] & 7;
            len += 1;
            // Base 5 with mod 0 stands for "no base register, disp32 instead": 04 8D plus four
            // bytes is 6 long. With mod 1 or 2 the base is ebp and the displacement is added
            // further down.
            if (mod == 0 && base == 5) len += 4;
        } else if (mod == 0 && rm == 5) {
            len += 4;
        }
        if (mod == 1) len += 1;
        else if (mod == 2) len += 4;
    }
    return len <= avail ? len : 0;
}

}  // namespace

// Works out one instruction's length by walking prefixes, opcode, ModRM and immediate in order,
// then names its kind for plan_trampoline. For 8B 44 24 08 that is 1 + 3 = 4. On false, *out is
// left untouched; an instruction cut off by avail counts as a failure.
bool decode(const uint8_t* code, size_t avail, Insn* out) {
    constexpr size_t kMaxInsn = 15;
    // The processor rejects anything longer than 15 bytes. Clamping here also bounds the prefix
    // loop and keeps every length within a uint8_t.
    if (avail > kMaxInsn) avail = kMaxInsn;
    size_t pos = 0;
    bool opsize16 = false, addr16 = false;
    uint8_t form = kBad;
    uint8_t op = 0;
    for (;;) {
        if (pos >= avail) return false;
        op = code[pos];
        form = one_byte_form(op);
        if (form != kPrefix) break;
        // Of the prefixes, just 66 and 67 alter the length. The others are counted so that
        // prefix_count points at the opcode.
        if (op == 0x66) opsize16 = true;
        if (op == 0x67) addr16 = true;
        ++pos;
    }
    Insn insn{};
    insn.prefix_count = static_cast<uint8_t>(pos);
    insn.opcode_length = 1;
    ++pos;
    bool two_byte = false;
    if (form == kEscape) {
        if (pos >= avail) return false;
        op = code[pos++];
        form = two_byte_form(op);
        insn.opcode_length = 2;
        two_byte = true;
    }
    if (form == kBad) return false;

    const size_t z = opsize16 ? 2 : 4;
    size_t imm = 0;
    size_t rel = 0;
    switch (form) {
    case kNone: break;
    case kModrm:
    case kModrmIb:
    case kModrmIz:
    case kGroup3: {
        if (pos >= avail) return false;
        const uint8_t modrm = code[pos];
        if (!two_byte && (op == 0xC4 || op == 0xC5) && (modrm >> 6) == 3) return false;  // VEX
        if (!two_byte && op == 0x62 && (modrm >> 6) == 3) return false;                  // EVEX (bound takes memory)
        if (!two_byte && op == 0x8F && ((modrm >> 3) & 7) != 0) return false;            // XOP (pop is /0)
        // mov is /0; C7 F8 is xbegin (a relative branch) and C6 F8 xabort
        if (!two_byte && (op == 0xC6 || op == 0xC7) && ((modrm >> 3) & 7) != 0) return false;
        // FE defines only /0 and /1 (inc and dec), and FF has no /7, so these are refused before a
        // length is computed.
        if (!two_byte && op == 0xFE && ((modrm >> 3) & 7) > 1) return false;
        if (!two_byte && op == 0xFF && ((modrm >> 3) & 7) == 7) return false;
        const size_t m = modrm_length(code + pos, avail - pos, addr16);
        if (m == 0) return false;
        if (!two_byte && op == 0xFF) {
            const uint8_t reg = (modrm >> 3) & 7;
            // FF /4 and /5 are the near and far jumps through memory or a register. The calls /2
            // and /3 return to the next instruction, so their kind stays at the default.
            if (reg == 4 || reg == 5) insn.kind = InsnKind::JmpIndirect;
        }
        pos += m;
        if (form == kModrmIb) imm = 1;
        else if (form == kModrmIz) imm = z;
        else if (form == kGroup3 && ((modrm >> 3) & 7) <= 1) imm = (op == 0xF6) ? 1 : z;
        break;
    }
    case kIb: imm = 1; break;
    case kIw: imm = 2; break;
    case kIz: imm = z; break;
    case kIwIb: imm = 3; break;
    case kRel8: rel = 1; break;
    case kRelZ: rel = z; break;
    case kMoffs: imm = addr16 ? 2 : 4; break;
    // A selector of 2 bytes follows the offset, so EA is 1 + 4 + 2 = 7 bytes long, or 6 including
    // the prefix when 66 shortens the offset.
    case kFarPtr: imm = z + 2; break;
    default: return false;
    }
    const size_t tail = imm + rel;
    if (pos + tail > avail) return false;
    // Only relative operands are stored. For other instructions rel stays 0 from the initialiser.
    if (rel) insn.rel = read_le(code + pos, rel);
    pos += tail;
    insn.length = static_cast<uint8_t>(pos);

    if (two_byte) {
        // With 66 a near branch has its target cut to 16 bits, and a copied prefix would make the
        // processor read just two of the four displacement bytes written later. Hence such
        // branches are marked Unsupported.
        if (op >= 0x80 && op <= 0x8F) insn.kind = opsize16 ? InsnKind::Unsupported : InsnKind::JccRel32;
        else if (op == 0x0B) insn.kind = InsnKind::Trap;
    } else {
        switch (op) {
        case 0xEB: insn.kind = opsize16 ? InsnKind::Unsupported : InsnKind::JmpRel8; break;
        case 0xE9: insn.kind = opsize16 ? InsnKind::Unsupported : InsnKind::JmpRel32; break;
        case 0xE8: insn.kind = opsize16 ? InsnKind::Unsupported : InsnKind::CallRel32; break;
        case 0xE0:
        case 0xE1:
        case 0xE2:
        case 0xE3: insn.kind = InsnKind::LoopRel8; break;
        case 0xEA: insn.kind = InsnKind::JmpIndirect; break;
        case 0xC2:
        case 0xC3:
        case 0xCA:
        case 0xCB:
        case 0xCF: insn.kind = InsnKind::Return; break;
        case 0xCC:
        case 0xF1:
        case 0xF4: insn.kind = InsnKind::Trap; break;
        default:
            if (op >= 0x70 && op <= 0x7F) insn.kind = opsize16 ? InsnKind::Unsupported : InsnKind::JccRel8;
            break;
        }
    }
    *out = insn;
    return true;
}

// Classifies a jump at a function's entry. For FF 25 the result is the address of the pointer
// slot, not the destination, so the caller still has to read it; for E9 and EB it is the
// destination. Prefixed jumps give None, and then *target_or_slot is not written.
EntryStep entry_step(const uint8_t* code, size_t avail, uint32_t address, uint32_t* target_or_slot) {
    if (avail >= 6 && code[0] == 0xFF && code[1] == 0x25) {
        *target_or_slot = static_cast<uint32_t>(read_le(code + 2, 4));
        return EntryStep::Indirect;
    }
    if (avail >= 5 && code[0] == 0xE9) {
        *target_or_slot = address + 5 + static_cast<uint32_t>(read_le(code + 1, 4));
        return EntryStep::Jump;
    }
    if (avail >= 2 && code[0] == 0xEB) {
        *target_or_slot = address + 2 + static_cast<uint32_t>(read_le(code + 1, 1));
        return EntryStep::Jump;
    }
    return EntryStep::None;
}

namespace {

// Writes the low byte first, one byte at a time, so p needs no alignment: 0x12345678 is stored as
// 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Builds the bytes that run the displaced instructions elsewhere and then jump back. The first
// pass fixes which instructions move; the second writes them, since its branch test needs the
// final copy_length. Nothing is patched here, and *out is written only on success.
PlanError plan_trampoline(const uint8_t* code, size_t avail, uint32_t source_address, uint32_t trampoline_address,
                          TrampolinePlan* out) {
    TrampolinePlan plan{};
    size_t src = 0, dst = 0;
    // First pass: find the instructions to copy.
    Insn insns[kMaxCopiedInsns] = {};
    size_t count = 0;
    // Whole instructions are taken, so the copy may run past kPatchSize: 55, 8B EC, 83 EC 10 add
    // up to 1, 3, then 6. Each is at least one byte, so count cannot exceed kPatchSize, and the
    // arrays must hold that many.
    while (src < kPatchSize) {
        Insn insn{};
        if (!decode(code + src, avail - src, &insn)) return PlanError::Undecodable;
        switch (insn.kind) {
        case InsnKind::Return:
        case InsnKind::Trap: return PlanError::TooShort;
        case InsnKind::Unsupported:
        // loop and jecxz exist only with an 8-bit displacement, so they cannot be widened to reach
        // from the trampoline.
        case InsnKind::LoopRel8: return PlanError::Unrelocatable;
        case InsnKind::JmpRel8:
        case InsnKind::JmpRel32:
        case InsnKind::JmpIndirect:
            // What follows an unconditional jump may not belong to this function.
            if (src + insn.length < kPatchSize) return PlanError::TooShort;
            break;
        default: break;
        }
        insns[count++] = insn;
        src += insn.length;
    }
    const uint32_t copy_length = static_cast<uint32_t>(src);

    src = 0;
    for (size_t i = 0; i < count; ++i) {
        const Insn& insn = insns[i];
        const uint8_t* p = code + src;
        plan.source_offset[i] = static_cast<uint8_t>(src);
        plan.trampoline_offset[i] = static_cast<uint8_t>(dst);
        const uint32_t insn_address = source_address + static_cast<uint32_t>(src);
        const uint32_t target = insn_address + insn.length + static_cast<uint32_t>(insn.rel);
        const bool branch = insn.kind == InsnKind::JmpRel8 || insn.kind == InsnKind::JccRel8 ||
                            insn.kind == InsnKind::JmpRel32 || insn.kind == InsnKind::CallRel32 ||
                            insn.kind == InsnKind::JccRel32;
        if (branch) {
            // A branch back into the copied bytes would land inside the patch.
            if (target - source_address < copy_length) return PlanError::Unrelocatable;
            // Widened to rel32, a heavily prefixed branch would pass the 15 bytes an instruction may have.
            const size_t opcode = (insn.kind == InsnKind::JccRel8 || insn.kind == InsnKind::JccRel32) ? 2 : 1;
            // A short jcc with 9 prefixes becomes 9 + 2 + 4 = 15 bytes and passes; with 10 it is
            // refused.
            if (insn.prefix_count + opcode + 4 > 15) return PlanError::Unrelocatable;
            // The 6 is the worst case, two opcode bytes plus rel32. Subtracting kPatchSize keeps
            // room for the closing jump.
            if (dst + insn.prefix_count + 6 > kMaxTrampolineCode - kPatchSize) return PlanError::Unrelocatable;
            memcpy(plan.code + dst, p, insn.prefix_count);
            dst += insn.prefix_count;
            const uint8_t op = p[insn.prefix_count];
            switch (insn.kind) {
            case InsnKind::JmpRel8:
            case InsnKind::JmpRel32: plan.code[dst++] = 0xE9; break;
            case InsnKind::CallRel32: plan.code[dst++] = 0xE8; break;
            case InsnKind::JccRel8:
                plan.code[dst++] = 0x0F;
                // The low four bits are the condition in both encodings, so 74 becomes 0F 84.
                plan.code[dst++] = static_cast<uint8_t>(0x80 | (op & 0x0F));
                break;
            default:
                plan.code[dst++] = 0x0F;
                plan.code[dst++] = p[insn.prefix_count + 1];
                break;
            }
            const uint32_t next = trampoline_address + static_cast<uint32_t>(dst) + 4;
            // For a trampoline at 0x5000 with its jump first, next is 0x5005, and a target of
            // 0x2000 gives 0xFFFFCFFB.
            put32(plan.code + dst, target - next);
            dst += 4;
        } else {
            if (dst + insn.length > kMaxTrampolineCode - kPatchSize) return PlanError::Unrelocatable;
            // Outside the relative branches, 32-bit code addresses memory absolutely, so these
            // bytes mean the same at the new address.
            memcpy(plan.code + dst, p, insn.length);
            dst += insn.length;
        }
        src += insn.length;
    }
    // One extra pair marks the end, so both offset arrays need count + 1 entries.
    plan.source_offset[count] = static_cast<uint8_t>(src);
    plan.trampoline_offset[count] = static_cast<uint8_t>(dst);
    // Back to the rest of the original function.
    plan.code[dst] = 0xE9;
    put32(plan.code + dst + 1, (source_address + copy_length) - (trampoline_address + static_cast<uint32_t>(dst) + 5));
    dst += 5;
    plan.copy_length = static_cast<uint8_t>(copy_length);
    plan.insn_count = static_cast<uint8_t>(count);
    plan.code_length = static_cast<uint8_t>(dst);
    *out = plan;
    return PlanError::None;
}

// Matches instruction starts only. If a two-byte jcc at 0 was widened to six, offset 2 maps to 6,
// while offset 1 fails. The end pair is not searched, so copy_length itself fails too.
bool map_to_trampoline(const TrampolinePlan& plan, uint32_t offset, uint32_t* trampoline_offset) {
    for (size_t i = 0; i < plan.insn_count; ++i) {
        if (plan.source_offset[i] == offset) {
            *trampoline_offset = plan.trampoline_offset[i];
            return true;
        }
    }
    return false;
}

}  // namespace kivhook
