// The scripts' ini reader on any bytes. Byte 0 picks the destination's
// capacity; then the section and the key, each up to a NUL; the rest is the
// file, in a block of exactly its size.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "services/ini_text.h"

namespace {

// The next NUL-terminated field of at most 40 bytes.
std::string field(const uint8_t*& p, const uint8_t* end) {
  std::string s;
  while (p < end && *p != 0 && s.size() < 40) s.push_back(char(*p++));
  if (p < end) ++p;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t capacity = 1 + data[0] % 64;
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  const std::string section = field(p, end), key = field(p, end);
  const std::vector<uint8_t> text(p, end);
  const size_t n = text.size();

  const size_t start = ini_find_section(section.c_str(), text.data(), n);
  FUZZ_CHECK(start <= n);
  const int64_t at = ini_find_key(key.c_str(), text.data(), n, start);
  FUZZ_CHECK(at >= -1 && at <= int64_t(n));

  std::vector<char> out(capacity + 1, '\x5A');
  out[0] = '\0';
  const bool ok = ini_read_text(section.c_str(), key.c_str(), text.data(), n, out.data(), capacity);
  if (start >= n || at < 0) FUZZ_CHECK(!ok);
  FUZZ_CHECK(out[capacity] == '\x5A');  // nothing written past the capacity
  const size_t length = strnlen(out.data(), capacity);
  FUZZ_CHECK(length < capacity);
  // What was copied is bytes of the file.
  if (length > 0) {
    FUZZ_CHECK(ok);
    bool found = false;
    for (size_t i = 0; !found && i + length <= n; ++i)
      found = std::memcmp(text.data() + i, out.data(), length) == 0;
    FUZZ_CHECK(found);
  }
  ini_trim_right(out.data());
  ini_unquote(out.data());
  FUZZ_CHECK(std::strlen(out.data()) <= length);
  return 0;
}
