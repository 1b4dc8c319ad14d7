// TrueType, as far as the family name goes. All integers big-endian.
//
//   offset table   +4 u16 table count; from +12, 16-byte table records
//                  {tag[4], checksum u32, offset u32, length u32}
//   "name" table   +0 u16 format, +2 u16 record count, +4 u16 storage offset
//                  (from the table's start); from +6, 12-byte records
//                  {platform, encoding, language, name ID, length, offset},
//                  all u16, offset counted from the storage offset
//
// Only the first table record tagged "name" is tried.
#include "ttf_name.h"

#include <string.h>

#include "byte_reader.h"

namespace fonts {
namespace {

bool refuse(const char** why, const char* reason) {
    if (why) *why = reason;
    return false;
}

}  // namespace

bool ttf_family_name(const uint8_t* data, size_t size, std::u16string* out, const char** why) {
    if (data == nullptr || size < 12) return refuse(why, "shorter than the offset table");
    kestrav::ByteReader file(data, size);
    file.seek(4);
    const uint16_t tables = file.u16be();
    file.seek(12);
    const uint8_t* directory = file.take(uint64_t{tables} * 16);
    if (!file.ok()) return refuse(why, "table directory past the end");

    const uint8_t* record = nullptr;
    for (uint32_t i = 0; i < tables && record == nullptr; ++i)
        if (memcmp(directory + 16 * i, "name", 4) == 0) record = directory + 16 * i;
    if (record == nullptr) return refuse(why, "no name table");
    const uint32_t table_offset = kestrav::load_u32be(record + 8), table_length = kestrav::load_u32be(record + 12);
    kestrav::ByteReader table = file.sub(table_offset, table_length);
    if (!table.ok()) return refuse(why, "name table past the end");

    table.u16be();  // format
    const uint16_t count = table.u16be();
    const uint16_t storage = table.u16be();
    const uint8_t* records = table.take(uint64_t{count} * 12);
    if (!table.ok()) return refuse(why, "name records past the table");

    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = records + 12 * i;
        const uint16_t platform = kestrav::load_u16be(r), name_id = kestrav::load_u16be(r + 6);
        const uint16_t length = kestrav::load_u16be(r + 8), offset = kestrav::load_u16be(r + 10);
        if ((name_id != 1 && name_id != 4) || (platform != 3 && platform != 0) || length == 0) continue;
        kestrav::ByteReader text = table.sub(uint64_t{storage} + offset, length);
        if (!text.ok()) return refuse(why, "name string past the table");
        std::u16string name;
        for (uint32_t k = 0; k < length / 2u; ++k) name.push_back(static_cast<char16_t>(text.u16be()));
        *out = std::move(name);
        return true;
    }
    return refuse(why, "no family or full name for Windows or Unicode");
}

}  // namespace fonts
