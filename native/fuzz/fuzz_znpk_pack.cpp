// The ZNPK index check and every entry's decoding on any bytes. A pack that
// passes has its entries inside the pack, sizes that add up to the data
// behind the smallest offset, and names that find an entry.
#include <cstdint>
#include <memory>

#include "fuzz_check.h"
#include "pack_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MyPack::PackIndex index;
  const char* why = nullptr;
  if (!MyPack::parse_index(data, size, &index, &why)) {
    FUZZ_CHECK(why != nullptr && index.entries.empty() && index.names.empty());
    return 0;
  }
  uint64_t total = 0, lowest = size;
  for (const MyPack::PackEntry& e : index.entries) {
    uint64_t offset = 0, length = 0;
    FUZZ_CHECK(MyPack::entry_span(e, size, &offset, &length));
    total += length;
    if (e.data_offset < lowest) lowest = e.data_offset;
    FUZZ_CHECK(e.name_offset < size);
    if (e.kind == MyPack::kKindLz4 || e.kind == MyPack::kKindZstd) {
      std::unique_ptr<uint8_t[]> out;
      uint32_t raw = 7;
      const bool ok = MyPack::decode_compressed(e.kind, data + offset, length, &out, &raw, &why);
      FUZZ_CHECK(ok ? (raw == 0) == (out == nullptr) : (out == nullptr && raw == 0));
      FUZZ_CHECK(raw <= MyPack::kMaxRawSize);
    }
  }
  if (!index.entries.empty()) FUZZ_CHECK(total == size - lowest);
  for (const auto& [name, i] : index.names) FUZZ_CHECK(i < index.entries.size());
  return 0;
}
