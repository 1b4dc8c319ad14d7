// The two-operand core instructions as one list: the instruction table and the
// run loop's fast path both expand it, so the two cannot drift apart.
// X(name, expression of x = the destination's value and b = the source's).
#pragma once
#include <stdint.h>

inline int32_t core_signed(uint32_t v) { return (int32_t)v; }

#define KESTRAV_BINARY_OPS(X)                                         \
    X(op_mov, b)                                                      \
    X(op_add, x + b)                                                  \
    X(op_sub, x - b)                                                  \
    X(op_mul, x * b)                                                  \
    X(op_and, x & b)                                                  \
    X(op_or, x | b)                                                   \
    X(op_xor, x ^ b)                                                  \
    X(op_eq, x == b)                                                  \
    X(op_ne, x != b)                                                  \
    X(op_le, core_signed(x) <= core_signed(b))                        \
    X(op_ge, core_signed(x) >= core_signed(b))                        \
    X(op_lt, core_signed(x) < core_signed(b))                         \
    X(op_gt, core_signed(x) > core_signed(b))                         \
    X(op_lor, x != 0 || b != 0)                                       \
    X(op_land, x != 0 && b != 0)                                      \
    X(op_shl, x << (b & 31))                                          \
    X(op_sar, (uint32_t)(core_signed(x) >> (b & 31)))
