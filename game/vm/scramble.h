// The word scrambler of the script tables, graphic.dat and access.dat.
//
// Works on whole 32-bit little-endian words; the 1 to 3 bytes after the last
// whole word stay as stored. Each word's low byte is rotated by a count that
// starts at kScrambleStartCount and grows by one per word (8-bit wrap), and
// the word is XORed with the two fixed keys. Platform-free: the fixture
// builders use the same routines to write scrambled files.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "byte_reader.h"

constexpr uint32_t kScrambleKeyA = 0x6B1D3A57u;
constexpr uint32_t kScrambleKeyB = 0x2C94E0B3u;
constexpr uint8_t kScrambleStartCount = 0x5Du;

// Byte 0 of a table file that is scrambled from offset 16 on.
constexpr uint8_t kScrambledTableMark = '$';
constexpr size_t kTableHeaderBytes = 16;

inline uint8_t scramble_rotl8(uint8_t v, uint8_t n) {
    n &= 7;
    return n ? (uint8_t)((v << n) | (v >> (8 - n))) : v;
}

inline uint8_t scramble_rotr8(uint8_t v, uint8_t n) {
    n &= 7;
    return n ? (uint8_t)((v >> n) | (v << (8 - n))) : v;
}

inline void unscramble_data(uint8_t* data, size_t size) {
    uint8_t count = kScrambleStartCount;
    for (size_t at = 0; at + 4 <= size; at += 4, ++count) {
        uint8_t* p = data + at;
        uint32_t w = kestrav::load_u32(p);
        w = (w & ~0xFFu) | scramble_rotl8((uint8_t)w, count);
        w ^= kScrambleKeyA;
        w ^= kScrambleKeyB;
        kestrav::store_u32(p, w);
    }
}

inline void scramble_data(uint8_t* data, size_t size) {
    uint8_t count = kScrambleStartCount;
    for (size_t at = 0; at + 4 <= size; at += 4, ++count) {
        uint8_t* p = data + at;
        uint32_t w = kestrav::load_u32(p);
        w ^= kScrambleKeyA;
        w ^= kScrambleKeyB;
        w = (w & ~0xFFu) | scramble_rotr8((uint8_t)w, count);
        kestrav::store_u32(p, w);
    }
}
