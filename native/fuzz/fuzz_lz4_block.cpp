// The engine's LZ4 block decoder. Byte 0 picks the mode:
//   even: the rest is a block; bytes 1-2 give the size it must expand to
//   odd:  the rest is data, compressed by the fixture writer and expanded
//         again, which must give it back
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "gfx_image.h"
#include "vzt_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  if (data[0] % 2 == 0) {
    size_t out_size = static_cast<size_t>(data[1] | (data[2] << 8)) * (data[0] & 0x80 ? 16 : 1);
    std::unique_ptr<uint8_t[]> out(new uint8_t[out_size ? out_size : 1]);
    kiv::gfx::lz4_block_decode(data + 3, size - 3, out.get(), out_size);
    return 0;
  }
  std::vector<uint8_t> block = kestrav::fixtures::lz4_block_compress(data + 1, size - 1);
  std::unique_ptr<uint8_t[]> out(new uint8_t[size - 1]);
  FUZZ_CHECK(kiv::gfx::lz4_block_decode(block.data(), block.size(), out.get(), size - 1));
  FUZZ_CHECK(std::memcmp(out.get(), data + 1, size - 1) == 0);
  // One byte too few or too many is refused.
  std::unique_ptr<uint8_t[]> shorter(new uint8_t[size - 2 ? size - 2 : 1]);
  FUZZ_CHECK(!kiv::gfx::lz4_block_decode(block.data(), block.size(), shorter.get(), size - 2));
  std::unique_ptr<uint8_t[]> longer(new uint8_t[size]);
  FUZZ_CHECK(!kiv::gfx::lz4_block_decode(block.data(), block.size(), longer.get(), size));
  return 0;
}
