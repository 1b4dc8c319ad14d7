// A save slot file on any bytes (no module blocks between the machine state
// and the call list), and the prev-data packing on the same bytes. A file
// that reads must lie whole inside the input with every count in its range;
// packing must give back what it packed and never pass its bounds.
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_reader.h"
#include "fuzz_check.h"
#include "save/rle.h"
#include "save/save_format.h"

namespace {

constexpr savefmt::CodeBounds kCode{12, 4012};

bool inside(const uint8_t* p, size_t n, const uint8_t* data, size_t size) {
  return p >= data && p <= data + size && n <= static_cast<size_t>(data + size - p);
}

void check_file(const uint8_t* data, size_t size) {
  kestrav::ByteReader in(data, size);
  savefmt::Frame f;
  savefmt::Tail t;
  if (!savefmt::read_frame(in, kCode, &f) || !savefmt::read_tail(in, kCode, &t)) {
    FUZZ_CHECK(!in.ok() && in.error());
    return;
  }
  FUZZ_CHECK(in.offset() == size);
  FUZZ_CHECK(uint64_t(f.thumb_width) * f.thumb_height * 4 == f.thumb_bytes);
  FUZZ_CHECK(inside(f.save_text, savefmt::kSaveTextBytes, data, size));
  FUZZ_CHECK(inside(f.pixels, f.thumb_bytes, data, size));
  FUZZ_CHECK(inside(f.local_stack, savefmt::kLocalStackWords * 4, data, size));
  FUZZ_CHECK(f.memory_stack_depth <= 32 && f.stack_depth <= 64 && f.string_next < 8);
  FUZZ_CHECK(f.ebp <= 512 && f.esp <= 512);
  FUZZ_CHECK(savefmt::pc_in_code(f.resume_pc, kCode));
  FUZZ_CHECK(f.after_load == savefmt::kNone || savefmt::pc_in_code(kCode.base + f.after_load, kCode));
  FUZZ_CHECK(inside(t.pcs, size_t(t.count) * 4, data, size));
  for (uint32_t i = 0; i < t.count; ++i)
    FUZZ_CHECK(savefmt::pc_in_code(kestrav::load_u32(t.pcs + 4 * i), kCode));
}

void check_packing(const uint8_t* data, size_t size) {
  constexpr uint32_t kCapacity = 1024;  // small: seeds reach the bound
  std::vector<uint8_t> out(kCapacity);
  bool ok = false;
  uint32_t n = rle_expand(out.data(), kCapacity, data, uint32_t(size), &ok);
  FUZZ_CHECK(n <= kCapacity && n % 4 == 0);
  FUZZ_CHECK(ok || n == 0);

  uint32_t raw = uint32_t(size / 4 * 4);
  std::vector<uint8_t> packed(rle_packed_bound(raw));
  uint32_t p = rle_compress(packed.data(), uint32_t(packed.size()), data, raw);
  FUZZ_CHECK(p >= 1 && p <= packed.size());
  std::vector<uint8_t> back(raw + 4);
  uint32_t m = rle_expand(back.data(), raw, packed.data(), p, &ok);
  FUZZ_CHECK(ok && m == raw && std::memcmp(back.data(), data, raw) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_file(data, size);
  if (size <= (1u << 20)) check_packing(data, size);
  return 0;
}
