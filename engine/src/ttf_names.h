// The family names of a TrueType file: the records with name ID 1 in the
// first 'name' table, read on bytes already in memory. No platform calls,
// so that it builds natively for fuzzing; turning a name into text is the
// caller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::gfx {

struct FontName {
  uint16_t platform;  // 1 Macintosh, 3 Windows
  uint16_t encoding;  // Windows: 0 symbol, 1 Unicode BMP (both UTF-16BE)
  const uint8_t* bytes;
  uint32_t size;
};

// In stored order; a record whose string lies outside the table is left out.
std::vector<FontName> ttf_family_names(const uint8_t* data, size_t size);

}  // namespace kiv::gfx
