// graphic.dat on the host: lookups by the first byte's bucket over all 32
// bytes of the name, and files that are short or whose buckets run past
// their end refused whole, never read past.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphic_writer.h"
#include "stage/graphic_table.h"
#include "vm/scramble.h"

namespace {

using fixtures::GraphicEntry;

// A heap copy of exactly the file's bytes, so ASan sees any read past it.
struct Exact {
  explicit Exact(const std::vector<uint8_t>& b, size_t n) : bytes(new uint8_t[n ? n : 1]), size(n) {
    if (n) std::memcpy(bytes.get(), b.data(), n);
  }
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
};

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

const std::vector<GraphicEntry> kEntries = {
    {"BG01", 0x20000, "BG01_HD", "", 0, 0, 10, 20},
    {"BG02", 0x100000, "BG02", "", 2, 0, 0, 0, 150},
    {"CH_A", 0x80000, "CH_A1", "", -1, 0, 0, 0, 100, 0x80FF0000u},
    {"\x83\x65\x83\x58\x83\x67", 0x2000, "TEST", "", 0, 3},  // a Shift-JIS lead byte
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 0x4000, "FULLNAME_FILE_OF_THIRTYTWO_BYTES",
     "ANIMATION_NAME_THAT_FILLS_32_BYT"},
};

TEST(GraphicTable, FindsEachNameInItsBucketPlainOrScrambled) {
  for (bool scrambled : {false, true}) {
    std::vector<uint8_t> file = fixtures::graphic_dat(kEntries, scrambled);
    if (scrambled) unscramble_data(file.data() + 16, file.size() - 16);
    Exact exact(file, file.size());
    GraphicTable table;
    const char* reason = "unset";
    ASSERT_TRUE(graphic_table_parse(&table, exact.bytes.get(), exact.size, &reason)) << reason;
    EXPECT_EQ(reason, nullptr);
    for (const GraphicEntry& e : kEntries) {
      GraphicRecord r;
      ASSERT_TRUE(graphic_table_find(&table, e.name.c_str(), &r)) << e.name;
      char file_name[33];
      graphic_field(file_name, r.file);
      EXPECT_EQ(std::string(file_name), e.file);
      EXPECT_EQ(r.flags, e.flags);
      EXPECT_EQ(r.priority_shift, e.priority_shift);
      EXPECT_EQ(r.x, e.x);
      EXPECT_EQ(r.y, e.y);
      EXPECT_EQ(r.scale, e.scale);
      EXPECT_EQ(r.color, e.color);
    }
    GraphicRecord r;
    std::memset(&r, 0x55, sizeof(r));
    for (const char* absent : {"BG0", "BG011", "bg01", "", "\xFF\x41"}) {
      EXPECT_FALSE(graphic_table_find(&table, absent, &r)) << absent;
      EXPECT_EQ(r.flags, 0u);
      EXPECT_EQ(r.name[0], 0);
    }
  }
}

TEST(GraphicTable, FullFieldsAreTerminatedCopies) {
  std::vector<uint8_t> file = fixtures::graphic_dat(kEntries);
  Exact exact(file, file.size());
  GraphicTable table;
  ASSERT_TRUE(graphic_table_parse(&table, exact.bytes.get(), exact.size, nullptr));
  GraphicRecord r;
  ASSERT_TRUE(graphic_table_find(&table, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", &r));
  char anime[33];
  graphic_field(anime, r.anime);
  EXPECT_EQ(std::strlen(anime), 32u);
  EXPECT_EQ(std::string(anime), "ANIMATION_NAME_THAT_FILLS_32_BYT");
}

TEST(GraphicTable, DamagedFilesAreRefusedWhole) {
  const std::vector<uint8_t> good = fixtures::graphic_dat(kEntries);
  const size_t bucket_b = 16 + 8 * 'B';  // the bucket of BG01 and BG02: two records
  struct Case {
    const char* what;
    size_t size;    // bytes of the file kept
    size_t at = 0;  // a word to overwrite, 0 = none
    uint32_t value = 0;
  } cases[] = {
      {"empty", 0},
      {"header only", 16},
      {"bucket table cut", 2055},
      {"last record cut", good.size() - 1},
      {"count past the end", good.size(), bucket_b, 6},  // five records in all
      {"offset past the end", good.size(), bucket_b + 4, 0x10000},
      {"offset wrapping in 32 bits", good.size(), bucket_b + 4, 0xFFFFFF7Cu},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b(good.begin(), good.begin() + std::min(c.size, good.size()));
    if (c.at) put_u32(b, c.at, c.value);
    Exact exact(b, c.size);
    GraphicTable table;
    const char* reason = nullptr;
    EXPECT_FALSE(graphic_table_parse(&table, exact.bytes.get(), exact.size, &reason)) << c.what;
    EXPECT_NE(reason, nullptr) << c.what;
    EXPECT_FALSE(table.loaded) << c.what;
    GraphicRecord r;
    EXPECT_FALSE(graphic_table_find(&table, "BG01", &r)) << c.what;
  }
  // A table of no records, and an empty bucket whatever its offset, are fine.
  std::vector<uint8_t> b = fixtures::graphic_dat({});
  ASSERT_EQ(b.size(), 2056u);
  put_u32(b, 16 + 8 * 'Z' + 4, 0xFFFFFFFFu);
  Exact exact(b, b.size());
  GraphicTable table;
  EXPECT_TRUE(graphic_table_parse(&table, exact.bytes.get(), exact.size, nullptr));
}

}  // namespace
