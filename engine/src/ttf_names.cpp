// TrueType is big-endian:
//   offset table   4 version, 2 table count, 6 search fields
//   table record   4 tag, 4 checksum, 4 offset, 4 length   (16 bytes each, from 12)
//   name table     2 format, 2 record count, 2 string storage offset, then
//   name record    2 platform, 2 encoding, 2 language, 2 name ID,
//                  2 length, 2 offset into the storage     (12 bytes each)
#include "ttf_names.h"

#include <cstring>

#include "byte_reader.h"

namespace kiv::gfx {

std::vector<FontName> ttf_family_names(const uint8_t* data, size_t size) {
  std::vector<FontName> names;
  kestrav::ByteReader file(data, size);
  file.skip(4);
  uint16_t tables = file.u16be();
  file.skip(6);
  for (uint32_t i = 0; i < tables; ++i) {
    const uint8_t* tag = file.take(4);
    file.skip(4);
    uint32_t offset = file.u32be(), length = file.u32be();
    if (!file.ok()) break;
    if (std::memcmp(tag, "name", 4) != 0) continue;
    // Only the first name table counts, even a broken one.
    kestrav::ByteReader table = file.sub(offset, length);
    table.skip(2);
    uint16_t count = table.u16be(), storage = table.u16be();
    for (uint32_t k = 0; k < count && table.ok(); ++k) {
      uint16_t platform = table.u16be(), encoding = table.u16be();
      table.skip(2);
      uint16_t id = table.u16be(), bytes = table.u16be(), at = table.u16be();
      if (!table.ok() || id != 1) continue;
      uint64_t start = uint64_t(storage) + at;
      if (!kestrav::span_fits(start, bytes, table.size())) continue;
      names.push_back(FontName{platform, encoding, table.data() + start, bytes});
    }
    break;
  }
  return names;
}

}  // namespace kiv::gfx
