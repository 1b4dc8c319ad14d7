// The packing of prev data: runs of equal 32-bit words.
//
// A flag byte, then up to 8 items; the next flag byte, up to 8 items; and so
// on. An item is a 4-byte word; when its bit in the flag byte (1 << k for the
// k-th item after it) is set, one byte follows with the number of further
// copies, 1 to 255. An empty input packs to the single flag byte 0.
//
// Platform-free: no windows.h, nothing allocated.
#pragma once
#include <stdint.h>

// Largest packed form of size bytes: every word, one flag byte per 8 words.
constexpr uint64_t rle_packed_bound(uint64_t size) { return size < 4 ? 1 : size / 4 * 4 + (size / 4 + 7) / 8; }

// Packs size bytes (a multiple of 4) into destination. Returns the packed
// length; 0 when size is not a multiple of 4 or the packed form would pass
// capacity (then the destination holds nothing usable).
uint32_t rle_compress(uint8_t* destination, uint32_t capacity, const uint8_t* source, uint32_t size);

// Unpacks packed bytes into destination. Returns the bytes written (0 for a
// packed length of at most 1). A truncated item, or an output that would
// pass capacity, stops it: *ok (when given) is then false and the result 0.
uint32_t rle_expand(uint8_t* destination, uint32_t capacity, const uint8_t* source, uint32_t packed,
                    bool* ok = nullptr);
