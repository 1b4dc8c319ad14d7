// TrueType family names: only name ID 1 of the first name table, in stored
// order, and nothing whose string leaves the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ttf_names.h"
#include "ttf_writer.h"

using namespace kestrav::fixtures;

namespace {

// Turns each name into "platform/encoding bytes" for comparison. The string is built with its size
// because UTF-16BE text holds zero bytes, which would end a C string early.
std::vector<std::string> listed(const std::vector<uint8_t>& font) {
  std::vector<std::string> out;
  for (const kiv::gfx::FontName& n : kiv::gfx::ttf_family_names(font.data(), font.size()))
    out.push_back(std::to_string(n.platform) + "/" + std::to_string(n.encoding) + " " +
                  std::string(reinterpret_cast<const char*>(n.bytes), n.size));
  return out;
}

// TrueType stores its numbers high byte first.
void put16be(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

// The "Regular" record has name ID 2, so it must be skipped without disturbing the order of the
// others.
TEST(TtfNames, FamilyRecordsInStoredOrder) {
  std::vector<uint8_t> font = ttf_encode(
      {{1, 0, 1, "MacFace"}, {3, 1, 2, utf16be("Regular")}, {3, 1, 1, utf16be("WinFace")}, {3, 10, 1, "x"}});
  EXPECT_EQ(listed(font), (std::vector<std::string>{"1/0 MacFace", "3/1 " + utf16be("WinFace"), "3/10 x"}));
}

TEST(TtfNames, DamagedTablesGiveWhatStillFits) {
  const std::vector<uint8_t> good = ttf_encode({{1, 0, 1, "Mac"}, {3, 1, 1, utf16be("Win")}});
  // The font header is 12 bytes and its single directory record 16, so the name table starts at
  // 28. Its own header takes 6, putting the 12-byte name records at 34 and 46. Within a record,
  // the string's length is at 8 and its offset at 10.
  const size_t table = 12 + 16, first = table + 6, second = first + 12;
  struct Case {
    const char* what;
    size_t at;
    uint16_t value;
    std::vector<std::string> want;
  } cases[] = {
      {"first string past the table", first + 10, 0xFFF0, {"3/1 " + utf16be("Win")}},
      {"second string longer than the table", second + 8, 0x7FFF, {"1/0 Mac"}},
      {"storage offset past the table", table + 4, 0xFFFF, {}},
      {"more records than the table holds", table + 2, 9, {"1/0 Mac", "3/1 " + utf16be("Win")}},
      {"table length past the file", 12 + 12 + 2, 0x7FFF, {}},
      {"more tables than the directory holds", 4, 40, {"1/0 Mac", "3/1 " + utf16be("Win")}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> font = good;
    put16be(font, c.at, c.value);
    EXPECT_EQ(listed(font), c.want) << c.what;
  }
  // Each cut here ends before the name table's 6-byte header is complete, so no name can be
  // listed.
  for (size_t n = 0; n < table + 6; ++n)
    EXPECT_TRUE(kiv::gfx::ttf_family_names(good.data(), n).empty()) << "cut at " << n;
}

}  // namespace
