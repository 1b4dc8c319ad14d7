// The header of Script.src, checked on bytes in memory. Platform-free: the
// native build fuzzes it.
//
//   offset size  field (little-endian)
//   0      4     magic "Sv20"
//   4      4     build stamp (system.dat keeps the one it was made for)
//   8      4     start pc: a byte offset into the file, >= 12, on a word
//                boundary, or the size itself (nothing to run)
//   12     ...   code words
#pragma once
#include <stdint.h>

constexpr uint32_t kScriptMagic = 0x30327653u;  // "Sv20"
constexpr uint32_t kScriptHeaderBytes = 12;

struct ScriptHeader {
    uint32_t magic;
    uint32_t build_stamp;
    uint32_t start_pc;
};

// True and the fields when the image is a usable script; else false, the
// refusal in *reason (when reason is not null) and out untouched.
bool script_header_read(const uint8_t* bytes, uint32_t size, ScriptHeader* out, const char** reason);
