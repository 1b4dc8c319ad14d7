// The engine's picture decoders on the host: every truncation of a good file
// fails with a reason and no pixels, the header probe agrees with the full
// decode, and sizes that only a 64-bit size_t could hold are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gfx_image.h"
#include "image_writer.h"
#include "vzt_writer.h"

using namespace kiv::gfx;
using namespace kestrav::fixtures;

namespace {

const std::vector<uint32_t> kPic = {0xFF102030, 0x80405060, 0x00708090, 0xFFA0B0C0, 0x40D0E0F0, 0xFF010203,
                                    0xFF102030, 0xFF102030, 0xFF102030, 0x11223344, 0x55667788, 0x99AABBCC};

struct Good {
  const char* name;
  std::vector<uint8_t> bytes;
  size_t header;  // bytes the header-only probe needs
};

std::vector<Good> good_files() {
  VztPicture v;
  v.width = 4;
  v.height = 3;
  v.cell_width = 2;
  v.cell_height = 3;
  v.x = -5;
  v.y = 70000;
  v.pixels = kPic;
  return {
      {"raw vzt", vzt_encode(v), 40},
      {"lz4 vzt", vzt_encode(v, true), 40},
      {"bmp 8", bmp_encode(4, 3, kPic, 8), 54},
      {"bmp 24 top-down", bmp_encode(4, 3, kPic, 24, true), 54},
      {"bmp 32", bmp_encode(4, 3, kPic, 32), 54},
      {"tga 8", tga_encode(4, 3, kPic, 8), 18},
      {"tga 24 bottom first", tga_encode(4, 3, kPic, 24, false, false), 18},
      {"tga 32 rle", tga_encode(4, 3, kPic, 32, true, true, -1, 2), 18},
      {"tga 8 rle", tga_encode(4, 3, kPic, 8, true), 18},
  };
}

// A decode from an exact-size heap copy: a read past the end is a sanitizer report.
bool decode(const std::vector<uint8_t>& bytes, size_t n, bool header_only, DecodedPicture& out,
            const char** why) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(exact.get(), bytes.data(), n);
  return decode_image(exact.get(), n, header_only, out, why);
}

TEST(ImageDecoders, EveryTruncationFailsCleanlyAndTheProbeNeedsOnlyTheHeader) {
  for (const Good& g : good_files()) {
    DecodedPicture full;
    const char* why = nullptr;
    ASSERT_TRUE(decode(g.bytes, g.bytes.size(), false, full, &why)) << g.name << ": " << why;
    ASSERT_EQ(full.px.size(), 12u) << g.name;
    for (size_t n = 0; n < g.bytes.size(); ++n) {
      DecodedPicture cut;
      why = nullptr;
      EXPECT_FALSE(decode(g.bytes, n, false, cut, &why)) << g.name << " cut at " << n;
      EXPECT_TRUE(why && *why) << g.name << " cut at " << n << " gives a reason";
      EXPECT_TRUE(cut.px.empty() && cut.w == 0 && cut.h == 0) << g.name << " cut at " << n;
      DecodedPicture head;
      EXPECT_EQ(decode(g.bytes, n, true, head, &why), n >= g.header) << g.name << " probe of " << n;
      if (n >= g.header) {
        EXPECT_EQ(head.w, full.w) << g.name;
        EXPECT_EQ(head.h, full.h) << g.name;
        EXPECT_EQ(head.cell_w, full.cell_w) << g.name;
        EXPECT_EQ(head.x, full.x) << g.name;
        EXPECT_EQ(head.y, full.y) << g.name;
        EXPECT_TRUE(head.px.empty()) << g.name;
      }
    }
  }
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Fields whose products pass 32 bits: a check done in 32-bit arithmetic, or
// one that only holds while size_t is 32 bits, lets these through.
TEST(ImageDecoders, SizesPastThirtyTwoBitsAreRefused) {
  VztPicture v;
  v.width = v.height = 2;
  v.pixels.assign(4, 0xFF000000u);
  const std::vector<uint8_t> vzt = vzt_encode(v), vzl = vzt_encode(v, true);
  const std::vector<uint8_t> bmp = bmp_encode(2, 2, v.pixels, 32), tga = tga_encode(2, 2, v.pixels, 32, true);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t at;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      {"vzt 65536 x 65536", vzt, 8, {0x10000, 0x10000}},
      {"vzt raw size wraps to 0", vzt, 8, {0x8000, 0x8000}},
      {"vzt data size near 4 GiB", vzt, 36, {0xFFFFFFFFu}},
      {"lz4 vzt data size near 4 GiB", vzl, 36, {0xFFFFFFF0u}},
      {"bmp offset near 4 GiB", bmp, 10, {0xFFFFFFFFu}},
      {"bmp header size near 4 GiB", bmp, 14, {0xFFFFFFF0u}},
      {"bmp stride x height wraps", bmp, 18, {0x40000001u, 4}},
      {"bmp height -2^31", bmp, 22, {0x80000000u}},
      {"bmp 8 colours used near 4 GiB", bmp, 28, {8, 0, 0, 0, 0, 0xFFFFFFFFu}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = c.bytes;
    for (size_t i = 0; i < c.words.size(); ++i) put32(b, c.at + 4 * i, c.words[i]);
    if (std::string(c.name).rfind("bmp 8", 0) == 0) b[28] = 8, b[29] = 0;  // bits are a u16 at 28
    DecodedPicture out;
    const char* why = nullptr;
    EXPECT_FALSE(decode(b, b.size(), false, out, &why)) << c.name;
    EXPECT_TRUE(out.px.empty()) << c.name;
  }
  // An LZ4 block that asks for more than the picture holds, or stops short.
  std::vector<uint8_t> data(64, 'x');
  std::vector<uint8_t> block = lz4_block_compress(data.data(), data.size());
  std::vector<uint8_t> out(64);
  EXPECT_TRUE(lz4_block_decode(block.data(), block.size(), out.data(), out.size()));
  EXPECT_EQ(out, data);
  EXPECT_FALSE(lz4_block_decode(block.data(), block.size(), out.data(), 63));
  std::vector<uint8_t> more(65);
  EXPECT_FALSE(lz4_block_decode(block.data(), block.size(), more.data(), more.size()));
  for (size_t n = 0; n < block.size(); ++n)
    EXPECT_FALSE(lz4_block_decode(block.data(), n, out.data(), out.size())) << "block cut at " << n;
}

// BI_BITFIELDS masks of any width scale to a full 8-bit channel.
TEST(ImageDecoders, BitFieldMasksWiderThanTwentyFourBits) {
  std::vector<uint8_t> b = bmp_encode(3, 1, {0xFFFFFFFFu, 0x80000000u, 0x0000FF00u}, 32);
  std::vector<uint8_t> masks(12);
  put32(masks, 0, 0xFFFFFFFFu);  // red: all 32 bits
  put32(masks, 4, 0x0000FF00u);
  put32(masks, 8, 0x000000FFu);
  b.insert(b.begin() + 54, masks.begin(), masks.end());
  put32(b, 10, 54 + 12);
  put32(b, 30, 3);
  DecodedPicture out;
  const char* why = nullptr;
  ASSERT_TRUE(decode(b, b.size(), false, out, &why)) << why;
  // No alpha mask in a 40-byte header: opaque.
  EXPECT_EQ(out.px, (std::vector<uint32_t>{0xFFFFFFFFu, 0xFF7F0000u, 0xFF00FF00u}));
}

}  // namespace
