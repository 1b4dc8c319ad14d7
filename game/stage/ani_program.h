// .ani programs: the bounded reads of the animation player's byte code.
//
// A program is read whole and interpreted in place, so every opcode, operand
// and label is read through here, each one checked against the file's size.
// Platform-free: no windows.h, nothing allocated.
#pragma once
#include <stdint.h>

// The trailer (an unread word, then the entry pc) and label 0 just before it.
constexpr uint32_t kAniTrailerBytes = 8;
constexpr uint32_t kAniMaxOperands = 9;
// Far beyond any real program (a few hundred bytes); keeps the reads cheap.
constexpr uint32_t kAniMaxBytes = 1u << 20;

enum AniOpcode : uint8_t {
    kAniMove = 0,
    kAniWait = 1,
    kAniScale = 2,
    kAniAlpha = 3,
    kAniRotate = 4,
    kAniOffset = 7,
    kAniRandomWait = 8,
    kAniJump = 10,
    kAniSub = 11,
    kAniCell = 12,
    kAniRect = 13,
    kAniMoveIn = 14,
    kAniMoveOut = 15,
    kAniMoveTo = 17,
    kAniMoveSine = 18,
    kAniKeep = 19,
    kAniDrift = 20,
    kAniCircle = 21,
    kAniCircleBack = 22,
    kAniBlockStart = 252,
    kAniBlockEnd = 253,
    kAniPlainWait = 254,
};

struct AniOp {
    uint8_t code;
    uint8_t count;  // operands read
    uint32_t operand[kAniMaxOperands];
    uint32_t next_pc;  // past the last operand
};

// Operands of an opcode, or -1 for a byte that is no opcode.
int ani_operand_count(uint8_t code);

// The entry pc from the trailer. False (with a reason) for a file too short
// for its trailer, larger than kAniMaxBytes, or whose entry lies outside it.
bool ani_entry(const uint8_t* code, uint32_t size, uint32_t* pc, const char** reason);

// The opcode at pc with its operands. False (with a reason) for an unknown
// byte or one whose operands run past the end; out is then untouched.
bool ani_decode(const uint8_t* code, uint32_t size, uint32_t pc, AniOp* out, const char** reason);

// The target of label i (its word stands at size - 12 - 4 i). False when
// that word would lie before the file's start.
bool ani_label(const uint8_t* code, uint32_t size, uint32_t label, uint32_t* target, const char** reason);
