// What the save screens read from a slot file, on any bytes: a field that
// reads lies whole inside the input, at its own offset, with its checks held.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "byte_reader.h"
#include "fuzz_check.h"
#include "save/slot_head.h"

namespace {

bool inside(const uint8_t* p, size_t n, const uint8_t* data, size_t size) {
  return p >= data && p <= data + size && n <= static_cast<size_t>(data + size - p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t title = 0;
  kestrav::ByteReader a(data, size);
  if (savefmt::read_title(a, &title)) FUZZ_CHECK(size >= 8 && title == kestrav::load_u32(data + 4));
  else FUZZ_CHECK(a.error());

  char text[savefmt::kSaveTextBytes];
  kestrav::ByteReader b(data, size);
  if (savefmt::read_save_text(b, text)) FUZZ_CHECK(size >= 520 && std::strlen(text) < sizeof text);

  savefmt::Thumbnail t;
  kestrav::ByteReader c(data, size);
  if (savefmt::read_thumbnail(c, &t)) {
    FUZZ_CHECK(t.width && t.height && uint64_t(t.width) * t.height * 4 == t.bytes);
    FUZZ_CHECK(t.bytes <= savefmt::kMaxThumbnailBytes);
    FUZZ_CHECK(t.pixels == data + savefmt::kPixelsOffset && inside(t.pixels, t.bytes, data, size));
  }

  for (uint32_t index : {0u, 5u, 1023u, 1024u}) {
    uint32_t word = 0;
    kestrav::ByteReader d(data, size);
    if (!savefmt::read_user_word(d, index, &word)) continue;
    FUZZ_CHECK(index < 1024);
    uint64_t at =
        uint64_t(savefmt::kPixelsOffset) + kestrav::load_u32(data + savefmt::kThumbBytesOffset) + 4 * index;
    FUZZ_CHECK(at + 4 <= size && word == kestrav::load_u32(data + at));
  }
  return 0;
}
