// STRINGS.JSON on any bytes, read within their length only (no terminator
// follows them), and a translation written over records of every length.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "translation_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly size bytes, so that a read past them is caught.
  std::unique_ptr<char[]> json(new char[size ? size : 1]);
  if (size) std::memcpy(json.get(), data, size);
  l10n::TranslationMap map;
  try {
    l10n::read_strings_json(json.get(), size, &map, nullptr, nullptr);
  } catch (...) {
    FUZZ_CHECK(false);
  }
  l10n::add_marker(&map);
  FUZZ_CHECK(map.count(l10n::kMarkerTextNumber) == 1);
  for (const auto& [number, text] : map) {
    for (uint32_t max_length : {0u, 4u, 5u, 6u, 9u, 64u}) {
      std::unique_ptr<char[]> record(new char[max_length ? max_length : 1]);
      const bool wrote = l10n::write_translation(record.get(), max_length, text, nullptr);
      FUZZ_CHECK(wrote == (max_length >= 5));
      if (wrote) FUZZ_CHECK(std::memchr(record.get() + 4, 0, max_length - 4) != nullptr);
    }
    (void)number;
  }
  return 0;
}
