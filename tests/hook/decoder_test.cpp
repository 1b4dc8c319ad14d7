// The x86-32 length decoder and trampoline planner, on byte sequences.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kivhook_x86.h"

using kivhook::InsnKind;
using kivhook::PlanError;

namespace {

// Turns a hex string into bytes. Each byte must be written as two digits, since the pointer moves
// on by two; spaces between bytes are optional.
std::vector<uint8_t> bytes(const char* hex) {
    std::vector<uint8_t> out;
    for (const char* p = hex; *p;) {
        while (*p == ' ') ++p;
        // Trailing spaces end here, before a pair would be read past the terminator.
        if (!*p) break;
        // The third element ends the string for strtoul, which would otherwise read on into the
        // next digits.
        char pair[3] = {p[0], p[1], 0};
        out.push_back(static_cast<uint8_t>(strtoul(pair, nullptr, 16)));
        p += 2;
    }
    return out;
}

// One instruction with its expected length and kind. When length is 0 the decoder must refuse the
// bytes, and kind is only a filler that is not compared.
struct LengthCase {
    const char* what;
    const char* code;
    int length;  // 0: refused
    InsnKind kind;
};

// Lengths add up by parts: C7 44 24 04 plus an imm32 is opcode, ModRM, SIB, disp8 and four bytes,
// 8 in all. Prefix 66 cuts that immediate to two bytes, so BA takes 5 bytes and 66 BA takes 4.
// Under F7 the reg field decides: /0 has an immediate, /3 has none. Some opcodes depend on the
// following byte: 62 01 is bound, but 62 F1 has both top bits set and starts EVEX; 8F 00 is pop,
// 8F E8 is XOP.
const LengthCase kLengthCases[] = {
    // hot-patch entry and frame set-up
    {"mov edi,edi", "8B FF", 2, InsnKind::Plain},
    {"push ebp", "55", 1, InsnKind::Plain},
    {"mov ebp,esp (89)", "89 E5", 2, InsnKind::Plain},
    {"mov ebp,esp (8B)", "8B EC", 2, InsnKind::Plain},
    {"push ebx", "53", 1, InsnKind::Plain},
    {"push esi", "56", 1, InsnKind::Plain},
    {"push edi", "57", 1, InsnKind::Plain},
    {"sub esp,ib", "83 EC 1C", 3, InsnKind::Plain},
    {"sub esp,id", "81 EC 00 01 00 00", 6, InsnKind::Plain},
    {"add esp,-128", "83 C4 80", 3, InsnKind::Plain},
    {"mov eax,[esp+4]", "8B 44 24 04", 4, InsnKind::Plain},
    {"mov dword [esp+4],id", "C7 44 24 04 01 00 00 00", 8, InsnKind::Plain},
    {"mov eax,[esp+0x100]", "8B 84 24 00 01 00 00", 7, InsnKind::Plain},
    {"xor eax,eax", "31 C0", 2, InsnKind::Plain},
    {"test eax,eax", "85 C0", 2, InsnKind::Plain},
    // stack realignment of gcc's force_align_arg_pointer
    {"lea ecx,[esp+4]", "8D 4C 24 04", 4, InsnKind::Plain},
    {"and esp,-16", "83 E4 F0", 3, InsnKind::Plain},
    {"push [ecx-4]", "FF 71 FC", 3, InsnKind::Plain},
    {"fs: mov eax,[0]", "64 A1 00 00 00 00", 6, InsnKind::Plain},
    {"fs: mov eax,[0x18] via modrm", "64 8B 05 18 00 00 00", 7, InsnKind::Plain},
    // addressing forms
    {"disp32 only", "8B 05 78 56 34 12", 6, InsnKind::Plain},
    {"SIB without base", "8B 04 85 00 10 00 00", 7, InsnKind::Plain},
    {"SIB, ebp base, disp8", "8B 44 25 08", 4, InsnKind::Plain},
    {"16-bit addressing disp16", "67 8B 06 34 12", 5, InsnKind::Plain},
    {"moffs32", "A1 00 10 00 00", 5, InsnKind::Plain},
    {"moffs16 under 67", "67 A1 00 10", 4, InsnKind::Plain},
    // immediates sized by opcode and 66
    {"mov edx,imm32", "BA 01 00 00 00", 5, InsnKind::Plain},
    {"66 mov dx,imm16", "66 BA 01 00", 4, InsnKind::Plain},
    {"mov eax,imm32", "B8 01 00 00 00", 5, InsnKind::Plain},
    {"66 mov ax,imm16", "66 B8 01 00", 4, InsnKind::Plain},
    {"66 cmp word [ebp+8],iw", "66 81 7D 08 34 12", 6, InsnKind::Plain},
    {"66 mov word [ebp-8],iw", "66 C7 45 F8 01 00", 6, InsnKind::Plain},
    {"66 83 keeps imm8", "66 83 F8 01", 4, InsnKind::Plain},
    {"test byte [ebp+8],ib", "F6 45 08 01", 4, InsnKind::Plain},
    {"test ecx,id", "F7 C1 00 00 01 00", 6, InsnKind::Plain},
    {"neg eax (F7 /3, no imm)", "F7 D8", 2, InsnKind::Plain},
    {"push imm8", "6A 00", 2, InsnKind::Plain},
    {"push imm32", "68 00 00 00 00", 5, InsnKind::Plain},
    {"enter", "C8 10 00 00", 4, InsnKind::Plain},
    {"imul r,rm,id", "69 C0 10 00 00 00", 6, InsnKind::Plain},
    // two-byte forms
    {"movzx", "0F B6 45 08", 4, InsnKind::Plain},
    {"movsx", "0F BF C1", 3, InsnKind::Plain},
    {"nop dword [eax+eax+0]", "0F 1F 44 00 00", 5, InsnKind::Plain},
    {"66 nop word", "66 0F 1F 44 00 00", 6, InsnKind::Plain},
    {"setne", "0F 95 C0", 3, InsnKind::Plain},
    {"cmove", "0F 44 C1", 3, InsnKind::Plain},
    {"xorps", "0F 57 C0", 3, InsnKind::Plain},
    {"pxor (66 0F EF)", "66 0F EF C0", 4, InsnKind::Plain},
    {"movq xmm,[esp+8] (F3 0F 7E)", "F3 0F 7E 44 24 08", 6, InsnKind::Plain},
    {"pshufd with imm8", "66 0F 70 C0 1B", 5, InsnKind::Plain},
    {"lock cmpxchg", "F0 0F B1 0A", 4, InsnKind::Plain},
    {"rep movsd", "F3 A5", 2, InsnKind::Plain},
    // x87
    {"fldz", "D9 EE", 2, InsnKind::Plain},
    {"fld qword [ebp+8]", "DD 45 08", 3, InsnKind::Plain},
    {"fld dword [abs]", "D9 05 00 10 00 00", 6, InsnKind::Plain},
    {"fstp tbyte [esp]", "DB 3C 24", 3, InsnKind::Plain},
    // branches
    {"jcc rel8", "74 05", 2, InsnKind::JccRel8},
    {"jmp rel8", "EB FE", 2, InsnKind::JmpRel8},
    {"call rel32", "E8 00 00 00 00", 5, InsnKind::CallRel32},
    {"jmp rel32", "E9 10 00 00 00", 5, InsnKind::JmpRel32},
    {"jcc rel32", "0F 84 10 00 00 00", 6, InsnKind::JccRel32},
    {"branch-hinted jcc", "3E 74 05", 3, InsnKind::JccRel8},
    {"loop", "E2 FE", 2, InsnKind::LoopRel8},
    {"jecxz", "E3 00", 2, InsnKind::LoopRel8},
    {"66 jmp rel16", "66 E9 00 00", 4, InsnKind::Unsupported},
    {"66 jcc rel16", "66 0F 84 00 00", 5, InsnKind::Unsupported},
    {"jmp [abs32]", "FF 25 00 10 00 00", 6, InsnKind::JmpIndirect},
    {"jmp eax", "FF E0", 2, InsnKind::JmpIndirect},
    {"call [abs32]", "FF 15 00 10 00 00", 6, InsnKind::Plain},
    {"ret", "C3", 1, InsnKind::Return},
    {"ret imm16", "C2 08 00", 3, InsnKind::Return},
    {"int3", "CC", 1, InsnKind::Trap},
    {"ud2", "0F 0B", 2, InsnKind::Trap},
    // refused
    {"syscall is not 32-bit", "0F 05", 0, InsnKind::Plain},
    {"ud0 hole", "0F FF 00", 0, InsnKind::Plain},
    {"salc", "D6", 0, InsnKind::Plain},
    {"VEX prefix", "C5 F8 77", 0, InsnKind::Plain},
    {"EVEX vmovaps zmm1,zmm2", "62 F1 7C 48 28 CA", 0, InsnKind::Plain},
    {"bound eax,[ecx] is not EVEX", "62 01", 2, InsnKind::Plain},
    {"XOP vpcmov", "8F E8 78 A2 C1 20", 0, InsnKind::Plain},
    {"pop dword [eax] is not XOP", "8F 00", 2, InsnKind::Plain},
    {"xbegin rel32", "C7 F8 10 00 00 00", 0, InsnKind::Plain},
    {"66 xbegin rel16", "66 C7 F8 10 00", 0, InsnKind::Plain},
    {"xabort", "C6 F8 01", 0, InsnKind::Plain},
    {"mov eax,id (C7 /0 register form)", "C7 C0 01 00 00 00", 6, InsnKind::Plain},
    {"FF /7", "FF FF", 0, InsnKind::Plain},
    {"FE /2", "FE D0", 0, InsnKind::Plain},
    {"prefix alone", "F0", 0, InsnKind::Plain},
    {"cut-short modrm", "8B", 0, InsnKind::Plain},
    {"cut-short SIB", "8B 44", 0, InsnKind::Plain},
    {"cut-short disp8", "8B 44 24", 0, InsnKind::Plain},
    {"cut-short imm32", "B8 01 00 00", 0, InsnKind::Plain},
    {"cut-short rel32", "E9 00 00", 0, InsnKind::Plain},
    {"longer than 15 bytes", "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", 0, InsnKind::Plain},
};

TEST(Decoder, InstructionLengthsAndKinds) {
    for (const LengthCase& c : kLengthCases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> code = bytes(c.code);
        kivhook::Insn insn{};
        // The size is exactly that of the case, so the cut-short rows really end in the middle of
        // an instruction.
        const bool ok = kivhook::decode(code.data(), code.size(), &insn);
        // For a refused case only the return value counts; the fields of insn are not looked at.
        if (c.length == 0) {
            EXPECT_FALSE(ok);
            continue;
        }
        // Stops the test here, because length and kind mean nothing after a failed decode.
        ASSERT_TRUE(ok);
        EXPECT_EQ(insn.length, c.length);
        EXPECT_EQ(insn.kind, c.kind);
    }
}

TEST(Decoder, NeverReadsPastTheBytesGiven) {
    // Every prefix of every case either decodes to a length within it or is refused.
    for (const LengthCase& c : kLengthCases) {
        const std::vector<uint8_t> code = bytes(c.code);
        // Starts at 0, so empty input is covered too; the data pointer of an empty vector may be
        // null.
        for (size_t n = 0; n <= code.size(); ++n) {
            // Each prefix gets a vector of its own with exactly n bytes, so a read beyond n leaves
            // the vector instead of hitting the rest of the case.
            std::vector<uint8_t> cut(code.begin(), code.begin() + static_cast<long>(n));
            kivhook::Insn insn{};
            if (kivhook::decode(cut.data(), cut.size(), &insn)) {
                EXPECT_LE(insn.length, n) << c.what;
            }
        }
    }
}

// Code at a function's entry and what the planner should make of it. Instructions are taken whole
// until the five bytes of the jump are covered.
struct PlanCase {
    const char* what;
    const char* code;
    PlanError error;
    // Number of source bytes moved, not the length of the code produced. It is 0 and not compared
    // when an error is expected.
    int copy_length;
};

// Push ebp, mov ebp,esp, sub esp is 1 + 2 + 3 = 6, because 3 bytes are too few and the sub can't
// be split. A branch may leave the moved bytes but not point into them: 74 10 at offset 2 aims at
// 20 and passes, 74 FC aims at 0 and 74 00 at 4, and both fail. Widening turns a two-byte jcc into
// six, so ten prefixes give 16 bytes, over the limit of 15, while nine give exactly 15.
const PlanCase kPlanCases[] = {
    {"hot-patch entry, exactly 5", "8B FF 55 8B EC 5D C3", PlanError::None, 5},
    {"Wine thunk stub", "8B FF 55 8B EC 5D FF 25 00 10 00 00", PlanError::None, 5},
    {"gcc frame + sub", "55 89 E5 83 EC 18 C9 C3", PlanError::None, 6},
    {"pushes then frame", "53 56 57 55 8B EC", PlanError::None, 6},
    {"stack realignment", "8D 4C 24 04 83 E4 F0 FF 71 FC 55", PlanError::None, 7},
    {"fs load first", "64 A1 00 00 00 00 C3", PlanError::None, 6},
    {"66 immediate then nop", "66 BA 01 00 90 C3", PlanError::None, 5},
    {"stack load and test", "8B 44 24 04 85 C0 74 02", PlanError::None, 6},
    {"jcc out of range", "85 C0 74 10 8B 45 08 C3", PlanError::None, 7},
    {"call at entry", "E8 10 00 00 00 C3", PlanError::None, 5},
    {"jmp ending at 5", "31 C0 85 C0 EB 10", PlanError::None, 6},
    {"ret inside the first 5", "31 C0 C3 CC CC CC", PlanError::TooShort, 0},
    {"bare ret", "C3 CC CC CC CC CC", PlanError::TooShort, 0},
    {"ret imm16 at 4", "55 89 E5 5D C2 04 00", PlanError::TooShort, 0},
    {"int3 padding", "CC CC CC CC CC CC", PlanError::TooShort, 0},
    {"jmp before 5", "EB 05 90 90 90 90", PlanError::TooShort, 0},
    {"indirect jmp before 5", "FF E0 90 90 90 90", PlanError::TooShort, 0},
    {"loop in range", "33 C0 E2 FE 90 90", PlanError::Unrelocatable, 0},
    {"jcc back to entry", "85 C0 74 FC 90 90", PlanError::Unrelocatable, 0},
    {"jcc into copied bytes", "85 C0 74 00 90 90 90", PlanError::Unrelocatable, 0},
    {"66 jmp rel16", "90 66 E9 00 00 90", PlanError::Unrelocatable, 0},
    {"prefixed jcc longer than 15 bytes once widened", "3E 3E 3E 3E 3E 3E 3E 3E 3E 3E 74 10 90",
     PlanError::Unrelocatable, 0},
    {"prefixed jcc of 15 bytes once widened", "3E 3E 3E 3E 3E 3E 3E 3E 3E 74 10 90", PlanError::None, 11},
    {"undecodable", "8B FF 0F 05 90 90", PlanError::Undecodable, 0},
    {"cut short", "8B FF 55", PlanError::Undecodable, 0},
};

TEST(Decoder, TrampolinePlans) {
    for (const PlanCase& c : kPlanCases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> code = bytes(c.code);
        kivhook::TrampolinePlan plan{};
        // The two addresses stand for where the code lives and where the trampoline will be. They
        // are only numbers to calculate displacements with; the bytes are read from the vector.
        EXPECT_EQ(kivhook::plan_trampoline(code.data(), code.size(), 0x10000000u, 0x20000000u, &plan), c.error);
        if (c.error == PlanError::None) {
            EXPECT_EQ(plan.copy_length, c.copy_length);
            // Fewer bytes than the patch would let the jump overwrite instructions that have no
            // copy in the trampoline.
            EXPECT_GE(plan.copy_length, kivhook::kPatchSize);
        }
    }
}

// Reads the little-endian displacement whose first byte is at offset. It stays unsigned, so a
// backward branch shows as a large value and the sums in the tests wrap to the right address.
uint32_t rel_at(const kivhook::TrampolinePlan& plan, size_t offset) {
    return static_cast<uint32_t>(plan.code[offset]) | static_cast<uint32_t>(plan.code[offset + 1]) << 8 |
           static_cast<uint32_t>(plan.code[offset + 2]) << 16 | static_cast<uint32_t>(plan.code[offset + 3]) << 24;
}

TEST(Decoder, ShortBranchBecomesRel32AndKeepsItsTarget) {
    // test eax,eax; je +0x10; mov eax,[ebp+8]
    const std::vector<uint8_t> code = bytes("85 C0 74 10 8B 45 08 C3");
    const uint32_t src = 0x10000000u, tramp = 0x20000000u;
    kivhook::TrampolinePlan plan{};
    ASSERT_EQ(kivhook::plan_trampoline(code.data(), code.size(), src, tramp, &plan), PlanError::None);
    // Two bytes of test, six of the widened je, three of mov and five for the jump back make 16.
    ASSERT_EQ(plan.code_length, 2 + 6 + 3 + 5);
    EXPECT_EQ(plan.code[0], 0x85);
    EXPECT_EQ(plan.code[2], 0x0F);
    // Only the form changes: 74 becomes 0F 84, and the low digit 4 keeps the condition.
    EXPECT_EQ(plan.code[3], 0x84);
    // The widened branch ends at offset 8, the old one ended at 4. The target is 0x10000014 in
    // both, so the new displacement is 0x10000014 - 0x20000008 = 0xF000000C after wrapping.
    EXPECT_EQ(static_cast<uint32_t>(tramp + 8 + rel_at(plan, 4)), src + 4 + 0x10);  // same target as before
    EXPECT_EQ(plan.code[8], 0x8B);
    EXPECT_EQ(plan.code[11], 0xE9);
    // The closing jump starts at 11 and ends at 16. It leads to offset 7 of the source, the first
    // byte that was not moved.
    EXPECT_EQ(static_cast<uint32_t>(tramp + 16 + rel_at(plan, 12)), src + 7);  // back to the rest
    // where each copied instruction landed
    uint32_t to = 0;
    EXPECT_TRUE(kivhook::map_to_trampoline(plan, 0, &to));
    EXPECT_EQ(to, 0u);
    EXPECT_TRUE(kivhook::map_to_trampoline(plan, 2, &to));
    EXPECT_EQ(to, 2u);
    EXPECT_TRUE(kivhook::map_to_trampoline(plan, 4, &to));
    // Widening the je added four bytes, so the mov from offset 4 now starts at 8. Offsets ahead of
    // the branch, and the branch's own start, keep their value.
    EXPECT_EQ(to, 8u);
    // Offset 3 lies inside the je, so there is no matching place in the copy.
    EXPECT_FALSE(kivhook::map_to_trampoline(plan, 3, &to));
}

TEST(Decoder, Rel32BranchesAreRetargeted) {
    // The trampoline lies far above the source, so an unchanged displacement would miss its target
    // by a wide margin.
    const uint32_t src = 0x10000000u, tramp = 0x7FFF0000u;
    struct {
        const char* code;
        // Where the branch opcode stands in the planned code, not in the source.
        size_t branch;
        uint8_t op0;
        // Where the displacement starts in the planned code: one byte behind the opcode for E8 and
        // E9, two for 0F 85.
        size_t rel_offset;
        // The absolute address the source branch led to. For E9 F0 FF FF FF that is 5 - 0x10 from
        // the start, or 0x0FFFFFF5.
        uint32_t target;
    } cases[] = {
        {"E8 10 00 00 00", 0, 0xE8, 1, src + 5 + 0x10},
        {"E9 F0 FF FF FF", 0, 0xE9, 1, src + 5 - 0x10},
        {"31 C0 85 C0 EB 10", 4, 0xE9, 5, src + 6 + 0x10},  // jmp rel8 becomes E9 rel32
        {"0F 85 00 01 00 00", 0, 0x0F, 2, src + 6 + 0x100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::vector<uint8_t> code = bytes(c.code);
        kivhook::TrampolinePlan plan{};
        ASSERT_EQ(kivhook::plan_trampoline(code.data(), code.size(), src, tramp, &plan), PlanError::None);
        EXPECT_EQ(plan.code[c.branch], c.op0);
        // The displacement is the last part of the branch, so four bytes behind its start is the
        // point it counts from. For the call this gives 0x10000015 - 0x7FFF0005 = 0x90010010.
        EXPECT_EQ(static_cast<uint32_t>(tramp + c.rel_offset + 4 + rel_at(plan, c.rel_offset)), c.target);
    }
}

TEST(Decoder, EntryStubsAreFollowed) {
    uint32_t to = 0;
    std::vector<uint8_t> thunk = bytes("FF 25 00 20 40 00");
    // Indirect means that the result is the address of a pointer, not of code. The operand is
    // absolute, so the address of the thunk plays no part in it.
    EXPECT_EQ(kivhook::entry_step(thunk.data(), thunk.size(), 0x401000u, &to), kivhook::EntryStep::Indirect);
    EXPECT_EQ(to, 0x402000u);  // the slot, read by the caller
    std::vector<uint8_t> jmp = bytes("E9 FB 0F 00 00");
    EXPECT_EQ(kivhook::entry_step(jmp.data(), jmp.size(), 0x401000u, &to), kivhook::EntryStep::Jump);
    // 0x401000 + 5 + 0xFFB = 0x402000.
    EXPECT_EQ(to, 0x402000u);
    std::vector<uint8_t> short_jmp = bytes("EB FE");
    EXPECT_EQ(kivhook::entry_step(short_jmp.data(), short_jmp.size(), 0x401000u, &to), kivhook::EntryStep::Jump);
    // A jump to itself: 2 - 2 = 0. One call takes just one step, so such a stub is reported as a
    // jump like others, and a caller that follows steps in a loop needs its own limit.
    EXPECT_EQ(to, 0x401000u);
    std::vector<uint8_t> plain = bytes("8B FF 55 8B EC");
    // An ordinary entry is no stub; this is where following ends.
    EXPECT_EQ(kivhook::entry_step(plain.data(), plain.size(), 0x401000u, &to), kivhook::EntryStep::None);
    std::vector<uint8_t> cut = bytes("FF 25 00");
    // Three of the six bytes are there, so the operand is incomplete and the entry is not taken
    // for a stub.
    EXPECT_EQ(kivhook::entry_step(cut.data(), cut.size(), 0x401000u, &to), kivhook::EntryStep::None);
}

}  // namespace
