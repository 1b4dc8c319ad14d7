// The scripts' data files on any bytes: the block holds one value a token,
// and its string area is whole records packed end to end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "services/data_file_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  std::vector<char> text(size + 1);
  const size_t length = data_file_strip(text.data(), file.data(), size);
  FUZZ_CHECK(length <= size);
  FUZZ_CHECK(std::memchr(text.data(), 0, length) == nullptr);

  DataFileBlock block;
  FUZZ_CHECK(data_file_convert(file.data(), size, &block));
  const uint32_t total = uint32_t(block.bytes.size());
  FUZZ_CHECK(block.value_bytes % 4 == 0 && block.value_bytes <= total);
  // Records from the start of the area to its end, no more than the values.
  uint32_t at = 0, records = 0;
  while (at < total - block.value_bytes) {
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    FUZZ_CHECK(data_file_string(block.bytes.data(), total, block.value_bytes, at, &bytes, &n));
    FUZZ_CHECK(n <= 511);
    at += 2 + n;
    ++records;
  }
  FUZZ_CHECK(at == total - block.value_bytes);
  FUZZ_CHECK(records <= block.value_bytes / 4);
  // Every value, read as a reference, stays inside the block.
  for (uint32_t i = 0; i < block.value_bytes; i += 4) {
    uint32_t v;
    std::memcpy(&v, block.bytes.data() + i, 4);
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    if (data_file_string(block.bytes.data(), total, block.value_bytes, v, &bytes, &n))
      FUZZ_CHECK(bytes >= block.bytes.data() && bytes + n <= block.bytes.data() + total);
  }
  return 0;
}
