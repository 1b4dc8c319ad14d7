// The byte-string helpers and the mask helper on any bytes: every copy stays
// within its destination and ends terminated, every pointer and offset lies
// within the bytes the helper was allowed to read.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "util/debug_output.h"
#include "util/pixels.h"
#include "util/text_extra.h"

namespace {

// A copy's result and its destination: -1 leaves it empty, otherwise the
// length is the string's and within the capacity.
void check_copy(int result, const std::vector<char>& out, size_t capacity, int slack = 0) {
  const size_t length = strnlen(out.data(), out.size());
  FUZZ_CHECK(length < capacity);
  if (result < 0) FUZZ_CHECK(length == 0);
  else FUZZ_CHECK(size_t(result) - size_t(slack) == length || result == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  util_set_debug_sink([](const char*) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Bytes 0..3 choose the capacity, the bound and two bytes; the rest is the text.
  const size_t capacity = 1 + data[0] % 24, n = data[1] % 40;
  const char a = char(data[2]), b = char(data[3]);
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  const char* s = text.c_str();
  const size_t length = strlen(s);
  std::vector<char> out(capacity + 8, 'X');
  out[capacity] = 0;  // past the capacity: must stay untouched
  auto fresh = [&] { std::fill(out.begin(), out.begin() + capacity, 'X'); };
  auto untouched = [&] { FUZZ_CHECK(out[capacity] == 0 && out[capacity + 1] == 'X'); };

  if (const char* p = find_last_char(s, a, n)) FUZZ_CHECK(p >= s && p < s + std::min(n, length) && *p == a);
  const char needle[3] = {a, b, 0};
  if (const char* p = find_last_string(s, needle, n))
    FUZZ_CHECK(p >= s && p + strlen(needle) <= s + std::min(n, length));
  if (const char* p = find_extension(s)) FUZZ_CHECK(p > s && p <= s + length && p[-1] == '.');

  const int m = match_bracket(s, n, a, b);
  FUZZ_CHECK(m == -1 || (m >= 1 && size_t(m) <= std::min(n, length) && s[m - 1] == b));
  const int c = count_fields_quoted(s, n, a, "\"(", "\")");
  FUZZ_CHECK(c >= -1 && c <= int(n));
  FUZZ_CHECK(span_to_set(s, needle, n) <= int(std::min(n, length)));
  FUZZ_CHECK(count_chars_in_set(s, n, needle) <= int(std::min(n, length)));

  fresh();
  int r = copy_until_pair(out.data(), capacity, s, a, b, n);
  FUZZ_CHECK(r <= int(n) + 2);
  untouched();
  fresh();
  check_copy(copy_without_set(out.data(), capacity, s, n, needle), out, capacity);
  untouched();
  fresh();
  check_copy(copy_without_char(out.data(), capacity, s, n, a), out, capacity);
  untouched();
  fresh();
  check_copy(copy_until_set(out.data(), capacity, s, needle, n), out, capacity);
  untouched();
  fresh();
  r = get_field_quoted(out.data(), capacity, s, data[1] % 4, a, "\"(", "\")");
  check_copy(r, out, capacity, r > 0 ? 1 : 0);
  untouched();
  fresh();
  r = between_brackets(out.data(), capacity, s, n, a, b);
  check_copy(r, out, capacity, r > 0 ? 2 : 0);
  untouched();
  fresh();
  r = file_name_part(out.data(), capacity, s);
  FUZZ_CHECK(strnlen(out.data(), out.size()) < capacity);
  untouched();

  std::vector<char> buffer(capacity + 8, 'X');
  const size_t keep = std::min(length, capacity - 1);
  memcpy(buffer.data(), s, keep);
  buffer[keep] = 0;
  const std::string before(buffer.data());
  r = replace_all(buffer.data(), capacity, needle, "<>");
  if (r < 0) FUZZ_CHECK(before == buffer.data());
  else FUZZ_CHECK(size_t(r) == strlen(buffer.data()) && size_t(r) < capacity);
  FUZZ_CHECK(buffer[capacity] == 'X');

  // The text as a mask for a 2 x 2 picture.
  DecodedImage image;
  if (decoded_image_alloc(&image, 2, 2)) {
    apply_mask_alpha(&image, data + 4, size - 4);
    decoded_image_free(&image);
  }
  return 0;
}
