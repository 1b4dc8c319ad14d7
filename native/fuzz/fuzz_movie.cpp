// Our movie container's header, frame table and frame decoding on any
// bytes, the way the engine reads a file: header, then table, then frames.
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "movie_format.h"

using namespace kiv::movie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Header h;
  const char* why = nullptr;
  if (!read_header(data, size < kHeaderSize ? size : kHeaderSize, size, h, &why)) {
    FUZZ_CHECK(why != nullptr);
    return 0;
  }
  FUZZ_CHECK(h.width && h.height && h.frames && h.frames <= kMaxFrames);
  FUZZ_CHECK(kHeaderSize + uint64_t(h.frames) * 8 <= size);
  FUZZ_CHECK(duration_ms(h) <= 0x7FFFFFFFu);
  FUZZ_CHECK(frame_at(h, duration_ms(h)) >= h.frames);
  if (duration_ms(h)) FUZZ_CHECK(frame_at(h, duration_ms(h) - 1) < h.frames);
  std::vector<FrameRef> table;
  if (!read_table(data + kHeaderSize, size_t(h.frames) * 8, h, size, table, &why)) {
    FUZZ_CHECK(why != nullptr && table.empty());
    return 0;
  }
  FUZZ_CHECK(table.size() == h.frames);
  std::vector<uint32_t> px(size_t(frame_bytes(h) / 4));
  for (size_t i = 0; i < table.size() && i < 8; ++i) {
    const FrameRef& f = table[i];
    FUZZ_CHECK(uint64_t(f.offset) + f.size <= size);
    decode_frame(data + f.offset, f.size, h, px.data(), &why);
  }
  return 0;
}
