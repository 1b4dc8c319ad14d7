// system.dat layout on the host: a written image parses back; a short file,
// or a bit count past the end (however large), is refused without reading
// past the bytes there are.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "shell/system_data_format.h"

namespace {

// Builds a whole image with n1 text bytes and n2 access bytes. Every section has its own fill, and
// memory word i repeats its index in each byte at first, so word 3 is 0x03030303.
std::vector<uint8_t> image(uint32_t n1, uint32_t n2) {
  std::vector<uint8_t> settings(sysdat::kSettingsSize, 1), sound(sysdat::kSoundSize, 2);
  std::vector<uint32_t> memory(sysdat::kMemoryWords);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint32_t>(i) * 0x01010101u;
  std::vector<uint8_t> text(n1, 0xA5), access(n2, 0x5A);
  std::vector<uint8_t> out(sysdat::encoded_size(n1, n2));
  sysdat::encode(out.data(), settings.data(), sound.data(), memory.data(), text.data(), n1, access.data(),
                 n2);
  return out;
}

// Parses a heap copy of just the first n bytes, so a sanitizer can see a read past the cut. n must
// not exceed b.size(). At n = 0 one byte is allocated and nothing copied, and the parser is still
// told 0.
sysdat::ParseResult parse_exact(const std::vector<uint8_t>& b, size_t n, sysdat::View* v) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(exact.get(), b.data(), n);
  sysdat::ParseResult r = sysdat::parse(exact.get(), n, v);
  if (r == sysdat::ParseResult::Ok) {
    // The view points into the buffer, which goes now: keep offsets only.
    v->text_bits = reinterpret_cast<const uint8_t*>(v->text_bits - exact.get());
    // From here the pointer holds only a distance from the buffer's start. Callers cast it back to
    // an integer and must never dereference it.
    v->access_bits = reinterpret_cast<const uint8_t*>(v->access_bits - exact.get());
  }
  return r;
}

TEST(SystemDataFormat, RoundTripAndEveryCut) {
  const std::vector<uint8_t> b = image(5, 3);
  sysdat::View v;
  ASSERT_EQ(parse_exact(b, b.size(), &v), sysdat::ParseResult::Ok);
  EXPECT_EQ(v.text_bits_size, 5u);
  EXPECT_EQ(v.access_bits_size, 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.text_bits), sysdat::kFixedSize);
  // The access bits follow the 5 text bytes and their own 4-byte count.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.access_bits), sysdat::kFixedSize + 5 + 4);
  EXPECT_EQ(v.used, b.size());
  for (size_t n = 0; n < b.size(); ++n) {
    // Cuts inside the second count and cuts inside the access bits give the same result, so
    // everything from kFixedSize + 5 up to the full size is AccessBitsPastEnd.
    sysdat::ParseResult want = n < sysdat::kFixedSize       ? sysdat::ParseResult::TooShort
                               : n < sysdat::kFixedSize + 5 ? sysdat::ParseResult::TextBitsPastEnd
                                                            : sysdat::ParseResult::AccessBitsPastEnd;
    EXPECT_EQ(parse_exact(b, n, &v), want) << "cut at " << n;
  }
  std::vector<uint8_t> longer = b;
  longer.resize(b.size() + 7, 0xEE);
  ASSERT_EQ(parse_exact(longer, longer.size(), &v), sysdat::ParseResult::Ok);
  EXPECT_EQ(v.used, b.size()) << "trailing bytes are ignored";
}

TEST(SystemDataFormat, HugeBitCountsAreRefused) {
  struct Case {
    uint32_t n1, n2;
    sysdat::ParseResult want;
  };
  const Case cases[] = {
      {0xFFFFFFFFu, 0, sysdat::ParseResult::TextBitsPastEnd},
      {0xFFFFFFF0u, 0, sysdat::ParseResult::TextBitsPastEnd},
      {0, 0xFFFFFFFFu, sysdat::ParseResult::AccessBitsPastEnd},
      {0, 0xFFFFFFFDu, sysdat::ParseResult::AccessBitsPastEnd},
      {1, 0x80000000u, sysdat::ParseResult::AccessBitsPastEnd},
  };
  for (const Case& c : cases) {
    // A huge n1 is never allocated: the image is built with no text bits, and the false count is
    // written over the real one.
    std::vector<uint8_t> b = image(c.n1 > 16 ? 0 : c.n1, 0);
    b.resize(b.size() + 16, 0);
    sysdat::put_u32(b.data() + sysdat::kTextBitsSizeOffset, c.n1);
    // The second count sits straight after the text bits, so its place moves with n1. For a huge
    // n1 that place would lie outside b, and the first count is refused before it matters.
    if (c.n1 <= 16) sysdat::put_u32(b.data() + sysdat::kFixedSize + c.n1, c.n2);
    sysdat::View v;
    EXPECT_EQ(parse_exact(b, b.size(), &v), c.want) << c.n1 << " " << c.n2;
  }
  // Where size_t is 64 bits the sum is exact, the two counts together giving 0x1FFFFFFFE. Where it
  // is 32 bits the total cannot be represented, and 0 is expected instead.
  EXPECT_EQ(sysdat::encoded_size(0xFFFFFFFFu, 0xFFFFFFFFu),
            sizeof(size_t) > 4 ? 3878u + 4 + 0x1FFFFFFFEull : 0u);
}

TEST(AccessDat, RecordsKeepThirtyTwoByteNamesAndTheirState) {
  // The 5 spare bytes are less than a record, and record_count must leave them out.
  std::vector<uint8_t> b(2 * accessdat::kRecordSize + 5);
  accessdat::write_record(b.data(), "a name longer than thirty-two bytes is cut", 7);
  accessdat::write_record(b.data() + accessdat::kRecordSize, "short", 0);
  ASSERT_EQ(accessdat::record_count(b.size()), 2u);
  // One byte more than the stored name, for the terminator a full 32-byte name has no room for.
  char name[accessdat::kNameSize + 1];
  EXPECT_EQ(accessdat::read_record(b.data(), 0, name), 7);
  EXPECT_STREQ(name, "a name longer than thirty-two by");
  EXPECT_EQ(accessdat::read_record(b.data(), 1, name), 0);
  EXPECT_STREQ(name, "short");
}

}  // namespace
