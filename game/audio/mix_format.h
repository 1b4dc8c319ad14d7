// A voice set (.mix): the voice files one voice line plays together.
//
//   offset  size  field
//   0       32    record 0: a voice file name without extension, NUL-terminated
//   32      32    record 1
//   ...           whole records only; the first eight are used
//
// Platform-free: the caller reads the file, this checks and splits it.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace mix {

constexpr size_t kRecordBytes = 32;
constexpr uint32_t kMaxVoices = 8;
// No set needs more than a few records; a larger file is not a voice set.
constexpr size_t kMaxFileBytes = 4096;

struct VoiceSet {
    uint32_t count;
    char names[kMaxVoices][kRecordBytes];  // each terminated
};

// Null on success; else the reason, and out is left as it was.
const char* parse(const uint8_t* data, size_t size, VoiceSet* out);

}  // namespace mix
