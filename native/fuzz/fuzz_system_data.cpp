// system.dat and access.dat images on any bytes. A system.dat that parses is
// encoded again from its view and must give back the bytes the layout covers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "shell/system_data_format.h"
#include "vm/scramble.h"

namespace {

// The two pointer comparisons run first, so the subtraction is never negative when it is cast to
// size_t. An empty span at data + size passes.
bool inside(const uint8_t* p, size_t n, const uint8_t* data, size_t size) {
  return p >= data && p <= data + size && n <= static_cast<size_t>(data + size - p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sysdat::View v;
  if (sysdat::parse(data, size, &v) == sysdat::ParseResult::Ok) {
    FUZZ_CHECK(v.used <= size);
    FUZZ_CHECK(inside(v.settings, sysdat::kSettingsSize, data, size));
    FUZZ_CHECK(inside(v.sound, sysdat::kSoundSize, data, size));
    FUZZ_CHECK(inside(v.memory, sysdat::kMemoryWords * 4, data, size));
    FUZZ_CHECK(inside(v.text_bits, v.text_bits_size, data, size));
    FUZZ_CHECK(inside(v.access_bits, v.access_bits_size, data, size));
    size_t n = sysdat::encoded_size(v.text_bits_size, v.access_bits_size);
    // Both bit sizes come from the view, so recomputing the length from them ties the parser's
    // idea of the layout to the encoder's.
    FUZZ_CHECK(n == v.used);
    std::vector<uint32_t> memory(sysdat::kMemoryWords);
    // The view points at raw input bytes while encode takes whole words, so the memory is rebuilt
    // word by word.
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = sysdat::get_u32(v.memory + 4 * i);
    std::vector<uint8_t> again(n);
    sysdat::encode(again.data(), v.settings, v.sound, memory.data(), v.text_bits, v.text_bits_size,
                   v.access_bits, v.access_bits_size);
    FUZZ_CHECK(std::memcmp(again.data() + 2, data + 2, n - 2) == 0);  // the tag is written, never read
  }

  // The same bytes as a scrambled access.dat.
  std::vector<uint8_t> access(data, data + size);
  // Works on a copy in place, because data must stay as it was for the comparison after the loop.
  unscramble_data(access.data(), access.size());
  for (size_t i = 0; i < accessdat::record_count(access.size()); ++i) {
    // One byte more than the field, for the NUL behind a name that fills it.
    char name[accessdat::kNameSize + 1];
    uint8_t state = accessdat::read_record(access.data(), i, name);
    FUZZ_CHECK(std::strlen(name) <= accessdat::kNameSize);
    uint8_t record[accessdat::kRecordSize];
    accessdat::write_record(record, name, state);
    char back[accessdat::kNameSize + 1];
    FUZZ_CHECK(accessdat::read_record(record, 0, back) == state && std::strcmp(back, name) == 0);
  }
  scramble_data(access.data(), access.size());
  // An empty vector may hand out a null pointer, which memcmp must not get even for zero bytes.
  FUZZ_CHECK(size == 0 || std::memcmp(access.data(), data, size) == 0);
  return 0;
}
