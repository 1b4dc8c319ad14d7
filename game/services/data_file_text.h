// The scripts' data files: numbers and quoted strings separated by commas or
// lines, read whole and turned into one block of values and strings. No
// platform headers: this builds natively too.
//
//   10, -3, "ab c"    white space outside quotes goes; a quoted text stays
//   7 // note         as written, commas and "//" included; a comment runs
//                     to its line end and takes the line end with it
//
// Block (little-endian), n = the number of tokens:
//
//   +0        u32 value[n]        a number as it is (sign and leading digits,
//                                 0 without any); a string's value is
//                                 0x80000000 | its record's offset in the area
//   +4n       string records      u16 length, then the bytes (no terminator)
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

constexpr uint32_t kDataStringFlag = 0x80000000u;
// A token is cut to this many bytes; a string keeps at most 511 of them.
constexpr size_t kDataTokenBytes = 513;

// The stripping pass: destination holds size + 1 bytes and is cleared here.
// Empty lines leave no separator ('\n'). Returns the length of the text
// written, up to its first NUL.
size_t data_file_strip(char* destination, const uint8_t* source, size_t size);

struct DataFileBlock {
    std::vector<uint8_t> bytes;
    uint32_t value_bytes = 0;  // 4 × n, where the string area starts
};

// Strips and converts a whole file. False, with an empty block, when the
// block would pass 2^31 bytes (string references are 31 bits).
bool data_file_convert(const uint8_t* source, size_t size, DataFileBlock* block);

// The record a string value names (bit 31 ignored) within a block of
// `total` bytes: its bytes and length. False when no whole record is there.
bool data_file_string(const uint8_t* block, uint32_t total, uint32_t value_bytes, uint32_t value, const uint8_t** text,
                      uint32_t* length);
