// graphic.dat images on any bytes: a table that parses finds only records
// that lie inside the file, and every lookup result is one of its records.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "stage/graphic_table.h"
#include "vm/scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (size > 16 && bytes[0] == kScrambledTableMark) unscramble_data(bytes.data() + 16, size - 16);
  GraphicTable table;
  const char* reason = nullptr;
  bool ok = graphic_table_parse(&table, bytes.data(), bytes.size(), &reason);
  FUZZ_CHECK(ok == (reason == nullptr));
  FUZZ_CHECK(ok == table.loaded);
  if (!ok) return 0;
  for (const GraphicBucket& b : table.buckets) {
    if (b.count == 0) continue;
    const uint8_t* first = table.records + b.offset;
    FUZZ_CHECK(first >= bytes.data() && first + uint64_t(b.count) * 132 <= bytes.data() + bytes.size());
    // The first and the last record of each bucket, looked up by their names.
    for (uint32_t i : {0u, uint32_t(b.count) - 1}) {
      const uint8_t* rec = first + uint64_t(i) * 132;
      char name[33];
      graphic_field(name, reinterpret_cast<const char*>(rec));
      GraphicRecord out;
      // A name with bytes after its NUL matches no key; any match is a record of that name.
      if (graphic_table_find(&table, name, &out)) FUZZ_CHECK(std::strncmp(out.name, name, 32) == 0);
    }
  }
  return 0;
}
