// The byte-string helpers on any bytes. The first three bytes choose the
// separator, the field number and the destination's capacity; then comes the
// set of characters to remove up to a NUL, then the text.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "util/text.h"

namespace {

// A heap buffer of exactly n bytes, so that ASan sees one byte more.
struct Buffer {
  explicit Buffer(size_t n) : size(n), bytes(new char[n ? n : 1]) {}
  size_t size;
  std::unique_ptr<char[]> bytes;
  char* get() { return bytes.get(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const char separator = static_cast<char>(data[0]);
  const int n = data[1] % 8;
  const size_t capacity = data[2];
  const char* rest = reinterpret_cast<const char*>(data + 3);
  size_t rest_size = size - 3;
  const char* nul = static_cast<const char*>(std::memchr(rest, 0, rest_size));
  std::vector<char> set(rest, nul ? nul : rest);
  set.push_back('\0');
  const char* text_start = nul ? nul + 1 : rest;
  std::vector<char> text(text_start, rest + rest_size);
  text.push_back('\0');
  const size_t length = std::strlen(text.data());

  std::vector<char> work(text);
  int kept = remove_chars(work.data(), set.data());
  FUZZ_CHECK(kept >= 0 && static_cast<size_t>(kept) <= length &&
             std::strlen(work.data()) == static_cast<size_t>(kept));
  for (int i = 0; i < kept; ++i) FUZZ_CHECK(!std::strchr(set.data(), work[i]));

  Buffer field(capacity);
  int got = get_field(field.get(), capacity, text.data(), n, separator);
  if (got > 0) {
    FUZZ_CHECK(static_cast<size_t>(got) <= capacity &&
               std::strlen(field.get()) == static_cast<size_t>(got - 1));
  }

  work = text;
  FUZZ_CHECK(ascii_upper(work.data()) == 1 && std::strlen(work.data()) == length);

  const char* found = find_char(text.data(), separator);
  FUZZ_CHECK(!found || (found >= text.data() && found < text.data() + length && *found == separator));

  int count = -1;
  parse_hex(text.data(), &count);
  FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) <= length);
  parse_decimal(text.data(), &count);
  FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) <= length);
  int line = line_length(text.data());
  FUZZ_CHECK(line >= 0 && static_cast<size_t>(line) <= length);

  Buffer quoted(kQuotedSize);
  int copied = get_quoted_string(quoted.get(), text.data());
  FUZZ_CHECK(copied >= 0 && static_cast<size_t>(copied) < kQuotedSize &&
             std::strlen(quoted.get()) == static_cast<size_t>(copied));

  Buffer folder(kPathSize);
  if (parent_folder(folder.get(), text.data())) FUZZ_CHECK(std::strlen(folder.get()) < kPathSize);

  Buffer bounded(capacity);
  bool whole = copy_bounded_sjis(bounded.get(), capacity, text.data());
  if (capacity > 0) {
    size_t out = std::strlen(bounded.get());
    FUZZ_CHECK(out < capacity && std::memcmp(bounded.get(), text.data(), out) == 0);
    FUZZ_CHECK(whole == (out == length));
    // The cut never falls inside a double-byte character.
    size_t i = 0;
    while (i < out) i += (is_sjis_lead(static_cast<unsigned char>(text[i])) && text[i + 1]) ? 2 : 1;
    FUZZ_CHECK(i == out);
  }
  return 0;
}
