// TrueType family names on any bytes: every name handed out lies inside the
// input.
#include <cstdint>

#include "fuzz_check.h"
#include "ttf_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const kiv::gfx::FontName& f : kiv::gfx::ttf_family_names(data, size)) {
    FUZZ_CHECK(f.bytes >= data && f.bytes <= data + size);
    FUZZ_CHECK(f.size <= static_cast<size_t>(data + size - f.bytes));
  }
  return 0;
}
