// Small arithmetic helpers. Platform-free: these build natively too.
#pragma once
#include <stdint.h>

// XOR of table[byte] over the string's bytes.
uint16_t table_hash16(const char* text, const uint16_t (&table)[256]);
inline uint32_t and_not(uint32_t a, uint32_t b) { return a & ~b; }
// Greatest common divisor by Euclid; gcd(0, 0) = 0.
uint32_t gcd(uint32_t a, uint32_t b);
// The smallest power of two not below v; 0 and powers of two as they are, 0
// when none fits in 32 bits.
uint32_t next_pow2(uint32_t v);
// The direction of (x, y) in 512 steps per turn, counter-clockwise from +x:
// (0, y > 0) is 128, (0, y <= 0) 384.
int32_t angle512(int32_t x, int32_t y);
