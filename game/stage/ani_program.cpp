// .ani file, little-endian, read whole:
//
//   0          code: opcode byte, then its u32 operands (nothing aligned)
//   ...
//   size-12-4i label i: u32 byte offset of its target (the table grows down)
//   ...
//   size-12    label 0
//   size-8     u32, not read
//   size-4     u32 entry pc
//
// Code and label table share the file: an opcode may be read anywhere inside
// it, so every read is bounded by the size alone.
#include "stage/ani_program.h"

#include "byte_reader.h"

namespace {

// Operand counts by opcode; -1: not an opcode.
constexpr int8_t kNoOp = -1;

int8_t count_of(uint8_t code) {
    switch (code) {
    case kAniMove:
    case kAniRotate:
    case kAniMoveIn:
    case kAniMoveOut:
    case kAniMoveSine: return 4;
    case kAniWait:
    case kAniJump:
    case kAniPlainWait: return 1;
    case kAniScale:
    case kAniAlpha:
    case kAniRandomWait:
    case kAniSub:
    case kAniCell: return 2;
    case kAniOffset:
    case kAniDrift: return 3;
    case kAniRect: return 4;
    case kAniMoveTo: return 5;
    case kAniCircle:
    case kAniCircleBack: return 9;
    case kAniKeep:
    case kAniBlockStart:
    case kAniBlockEnd: return 0;
    default: return kNoOp;
    }
}

bool refuse(const char** reason, const char* why) {
    if (reason) *reason = why;
    return false;
}

}  // namespace

int ani_operand_count(uint8_t code) { return count_of(code); }

bool ani_entry(const uint8_t* code, uint32_t size, uint32_t* pc, const char** reason) {
    if (code == nullptr || size < kAniTrailerBytes) return refuse(reason, "shorter than its trailer");
    if (size > kAniMaxBytes) return refuse(reason, "larger than any program");
    const uint32_t entry = kestrav::load_u32(code + size - 4);
    if (entry >= size) return refuse(reason, "entry past the end");
    *pc = entry;
    return true;
}

bool ani_decode(const uint8_t* code, uint32_t size, uint32_t pc, AniOp* out, const char** reason) {
    kestrav::ByteReader r(code, size);
    if (!r.seek(pc) || r.remaining() == 0) return refuse(reason, "opcode past the end");
    AniOp op = {};
    op.code = r.u8();
    const int8_t n = count_of(op.code);
    if (n == kNoOp) return refuse(reason, "unknown opcode");
    op.count = uint8_t(n);
    for (int i = 0; i < n; ++i) op.operand[i] = r.u32();
    if (!r.ok()) return refuse(reason, "operand past the end");
    op.next_pc = uint32_t(r.offset());
    *out = op;
    return true;
}

bool ani_label(const uint8_t* code, uint32_t size, uint32_t label, uint32_t* target, const char** reason) {
    const uint64_t back = 12 + 4 * uint64_t(label);
    if (code == nullptr || back > size) return refuse(reason, "label before the start of the file");
    *target = kestrav::load_u32(code + (size - back));
    return true;
}
