// The buttons' and the choice's save blocks on any bytes: a block that reads
// lies inside the input, and every value it hands the rebuild names an
// entry, a File.dat name, a string register or a place in the code.
#include <cstdint>
#include <memory>

#include "byte_reader.h"
#include "fuzz_check.h"
#include "ui/ui_save_format.h"

namespace {

constexpr uifmt::Limits kLimits{10, 8, {12, 4012}};

bool inside(const uint8_t* p, size_t n, const uint8_t* data, size_t size) {
  return p >= data && p <= data + size && n <= static_cast<size_t>(data + size - p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* block = new uifmt::ButtonBlock;
  kestrav::ByteReader in(data, size);
  if (uifmt::read_button_block(in, kLimits, block)) {
    FUZZ_CHECK(in.ok() && in.offset() <= size);
    for (const uifmt::Group& g : block->groups) {
      if (g.in_use == 0) continue;
      for (int32_t r : g.roles) FUZZ_CHECK(r >= -1 && r < 128);
      for (const uifmt::Entry& e : g.entries) {
        if (e.file == 0) continue;
        FUZZ_CHECK(uifmt::file_value_ok(e.file, kLimits));
        FUZZ_CHECK(uifmt::label_ok(e.click, kLimits) && uifmt::label_ok(e.on_mouse, kLimits) &&
                   uifmt::label_ok(e.off_mouse, kLimits));
        FUZZ_CHECK(inside(e.info, uifmt::kSpriteInfoBytes, data, size));
        FUZZ_CHECK(inside(e.image, uifmt::kImageBlockBytes, data, size));
        FUZZ_CHECK(kestrav::load_u32(e.info + uifmt::kSpriteInfoPriorityAt) < uifmt::kPriorityLimit);
      }
    }
  } else {
    FUZZ_CHECK(!in.ok() && in.error());
  }
  kestrav::ByteReader again(data, size);
  uifmt::SelectBlock s;
  if (uifmt::read_select_block(again, kLimits, &s)) {
    FUZZ_CHECK(again.offset() == uifmt::kSelectBlockBytes);
    FUZZ_CHECK(uifmt::label_ok(s.hover_label, kLimits) && uifmt::label_ok(s.leave_label, kLimits) &&
               uifmt::label_ok(s.decide_label, kLimits));
  }
  return 0;
}
