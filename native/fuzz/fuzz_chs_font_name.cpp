// The TrueType family-name reader on any bytes: it finds a name or refuses
// with a reason, and never reads outside the file.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "ttf_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string name;
  const char* why = nullptr;
  if (fonts::ttf_family_name(data, size, &name, &why)) {
    FUZZ_CHECK(!name.empty() || size >= 12);
    FUZZ_CHECK(name.size() * 2 <= size);
  } else {
    FUZZ_CHECK(why != nullptr && name.empty());
  }
  return 0;
}
