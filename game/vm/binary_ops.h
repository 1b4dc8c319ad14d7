// The two-operand core instructions as one list: the instruction table and the
// run loop's fast path both expand it, so the two cannot drift apart.
// X(name, core opcode, expression of x = the destination's value and b =
// the source's).
#pragma once
#include <stdint.h>

inline int32_t core_signed(uint32_t v) { return (int32_t)v; }

// clang-format off
#define KESTRAV_BINARY_OPS(X)                                         \
    X(op_mov, kCoreMov, b)                                             \
    X(op_add, kCoreAdd, x + b)                                         \
    X(op_sub, kCoreSub, x - b)                                         \
    X(op_mul, kCoreMul, x * b)                                         \
    X(op_and, kCoreAnd, x & b)                                         \
    X(op_or, kCoreOr, x | b)                                           \
    X(op_xor, kCoreXor, x ^ b)                                         \
    X(op_eq, kCoreEq, x == b)                                          \
    X(op_ne, kCoreNe, x != b)                                          \
    X(op_le, kCoreLe, core_signed(x) <= core_signed(b))                \
    X(op_ge, kCoreGe, core_signed(x) >= core_signed(b))                \
    X(op_lt, kCoreLt, core_signed(x) < core_signed(b))                 \
    X(op_gt, kCoreGt, core_signed(x) > core_signed(b))                 \
    X(op_lor, kCoreLor, x != 0 || b != 0)                              \
    X(op_land, kCoreLand, x != 0 && b != 0)                            \
    X(op_shl, kCoreShl, x << (b & 31))                                 \
    X(op_sar, kCoreSar, (uint32_t)(core_signed(x) >> (b & 31)))
// clang-format on
