/*
 * Stateless helpers for hashing, divisors, powers of two and directions.
 */
#include "util/arith.h"

#include <math.h>

uint16_t table_hash16(const char* text, const uint16_t (&table)[256]) {
    uint16_t hash = 0;
    for (const char* p = text; p && *p; ++p) hash ^= table[uint8_t(*p)];
    return hash;
}

uint32_t gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

uint32_t next_pow2(uint32_t v) {
    if (v == 0 || (v & (v - 1)) == 0) return v;
    // Past this value the shift below would drop to 0 and never end.
    if (v > 0x80000000u) return 0;
    uint32_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

int32_t angle512(int32_t x, int32_t y) {
    if (x == 0) return y > 0 ? 128 : 384;
    // For (-1, 1) this gives -64, and adding 256 makes 192; (1, -1) also gives -64 and wraps to
    // 448.
    int32_t a = int32_t(atan(double(y) / double(x)) * 256.0 / 3.141592);
    // The arctangent alone points the wrong way for x < 0.
    if (x < 0) a += 256;
    return a < 0 ? a + 512 : a;
}
