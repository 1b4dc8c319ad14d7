// The engine's picture decoders (.vzt, BMP, TGA, chosen by magic) on any
// bytes, whole and as the header-only probe of a file's head.
#include <algorithm>
#include <cstdint>

#include "fuzz_check.h"
#include "gfx_image.h"

using namespace kiv::gfx;

namespace {

bool same_header(const DecodedPicture& a, const DecodedPicture& b) {
  return a.w == b.w && a.h == b.h && a.cell_w == b.cell_w && a.cell_h == b.cell_h && a.x == b.x && a.y == b.y;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodedPicture full, head, probe;
  const char* why = nullptr;
  bool ok = decode_image(data, size, false, full, &why);
  FUZZ_CHECK(why != nullptr);
  bool head_ok = decode_image(data, size, true, head, &why);
  bool probe_ok = decode_image(data, std::min(size, kHeaderProbeBytes), true, probe, &why);
  FUZZ_CHECK(head.px.empty() && probe.px.empty());
  if (head_ok) FUZZ_CHECK(size_ok(head.w, head.h) && head.w > 0 && head.h > 0);
  if (!ok) {
    FUZZ_CHECK(full.px.empty() && full.w == 0 && full.h == 0);
    return 0;
  }
  FUZZ_CHECK(full.w > 0 && full.h > 0 && size_ok(full.w, full.h));
  FUZZ_CHECK(full.px.size() == static_cast<size_t>(full.w) * full.h);
  FUZZ_CHECK(full.cell_w <= full.w && full.cell_h <= full.h);
  // What the probe promises, the whole decode delivers.
  FUZZ_CHECK(head_ok && same_header(full, head));
  FUZZ_CHECK(probe_ok && same_header(full, probe));
  return 0;
}
