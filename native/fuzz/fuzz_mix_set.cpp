// A voice set on any bytes: either refused with a reason and the output
// untouched, or at most eight names, each terminated inside its record.
#include <cstdint>
#include <cstring>

#include "audio/mix_format.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mix::VoiceSet set;
  memset(&set, 0xA5, sizeof set);
  const char* why = mix::parse(data, size, &set);
  if (why) {
    FUZZ_CHECK(set.count == 0xA5A5A5A5u);
    return 0;
  }
  FUZZ_CHECK(size % mix::kRecordBytes == 0 && size <= mix::kMaxFileBytes);
  FUZZ_CHECK(set.count <= mix::kMaxVoices && set.count == (size / 32 < 8 ? size / 32 : 8));
  for (uint32_t i = 0; i < set.count; ++i) {
    FUZZ_CHECK(memchr(set.names[i], 0, sizeof set.names[i]) != nullptr);
    FUZZ_CHECK(memcmp(set.names[i], data + 32 * i, strlen(set.names[i])) == 0);
  }
  return 0;
}
