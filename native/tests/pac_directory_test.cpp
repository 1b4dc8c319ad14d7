// The .pac header and directory checks, on bytes: a good archive lists its
// members in stored order; each kind of damage is refused with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kiv_pac.h"
#include "pac_directory.h"
#include "pac_writer.h"

using namespace kiv::pac;
using kestrav::fixtures::PacWriter;

namespace {

// Stores v low byte first at the four bytes from at, which must already be inside b. The
// directory's fields are overwritten in place, so the rest of the archive keeps its offsets.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The top byte is widened before its shift, because a byte promotes to int and 0x80 << 24 would
// not fit a signed 32-bit int.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Three members, two of whose names differ only in case and separator, so they become equal once
// normalised. The damage cases below count on exactly three entries: the second starts 16 bytes
// into the directory, the third 32, and the names follow the third.
std::vector<uint8_t> good_archive() {
  PacWriter w;
  w.add("b.txt", "beta");
  w.add("Dir/a.txt", "alpha");
  w.add("DIR\\A.TXT", "second copy");
  return w.build();
}

// Reads like the engine does: the header, then the directory it points at.
// file_size may claim more than the bytes there are, as a file that is still
// being written can.
bool read(const std::vector<uint8_t>& b, uint64_t file_size, std::vector<Entry>& entries, std::string& why) {
  // Starts as an empty string, not null, because a std::string is made from it below even if no
  // reader sets it.
  const char* w = "";
  DirectoryPlace place;
  entries.clear();
  bool ok = read_header(b.data(), b.size(), file_size, &place, &w);
  if (ok) {
    // Added in 64 bits, as two 32-bit fields could wrap. The check keeps the iterators below
    // inside b when file_size claims more than b holds.
    if (uint64_t{place.offset} + place.size > b.size()) return why = "directory past the bytes", false;
    // The directory gets its own buffer of exactly place.size bytes, so reading past it cannot
    // quietly land on other archive bytes.
    std::vector<uint8_t> dir(b.begin() + place.offset, b.begin() + place.offset + place.size);
    ok = read_directory(dir.data(), dir.size(), place, file_size, &entries, &w);
  }
  why = w;
  return ok;
}

TEST(PacDirectory, ListsMembersInStoredOrderWithNormalisedNames) {
  std::vector<uint8_t> b = good_archive();
  std::vector<Entry> e;
  std::string why;
  ASSERT_TRUE(read(b, b.size(), e, why)) << why;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].name, "B.TXT");
  EXPECT_EQ(e[1].name, "DIR\\A.TXT");  // sorted, the first added of equal names first
  EXPECT_EQ(e[2].name, "DIR\\A.TXT");
  // Equal names cannot show which copy came first, so the contents do: "alpha" was added before
  // "second copy". Entry offsets count from the start of the archive.
  EXPECT_EQ(std::string(b.begin() + e[1].offset, b.begin() + e[1].offset + e[1].size), "alpha");
  EXPECT_EQ(std::string(b.begin() + e[0].offset, b.begin() + e[0].offset + e[0].size), "beta");
}

TEST(PacDirectory, DamageIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    // Each change starts from a fresh good archive and finds the directory through the header's
    // offset at byte 12. Some values are picked to look harmless after a 32-bit wrap: a count of
    // 0x10000001 times 16 bytes would come out as 16, which fits the directory.
    void (*mutate)(std::vector<uint8_t>& b);
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, "shorter than its header"},
      {"cut in the header", [](std::vector<uint8_t>& b) { b.resize(23); }, "shorter than its header"},
      {"bad magic", [](std::vector<uint8_t>& b) { b[3] = 'X'; }, "bad magic"},
      {"version 2", [](std::vector<uint8_t>& b) { put32(b, 4, 2); }, "unknown version"},
      {"directory inside the header", [](std::vector<uint8_t>& b) { put32(b, 12, 8); }, "directory outside the file"},
      {"directory offset near 4 GiB", [](std::vector<uint8_t>& b) { put32(b, 12, 0xFFFFFFF0u); }, "directory outside the file"},
      {"directory size wraps the offset", [](std::vector<uint8_t>& b) { put32(b, 16, 0xFFFFFFFFu); }, "directory outside the file"},
      {"count x 16 wraps 32 bits", [](std::vector<uint8_t>& b) { put32(b, 8, 0x10000001u); }, "count larger than the directory"},
      {"count past the directory", [](std::vector<uint8_t>& b) { put32(b, 8, 1000); }, "count larger than the directory"},
      {"name offset near 4 GiB", [](std::vector<uint8_t>& b) { put32(b, get32(b, 12), 0xFFFFFFFFu); }, "entry name outside the name table"},
      {"name past the table", [](std::vector<uint8_t>& b) { put16(b, get32(b, 12) + 16 + 4, 200); }, "entry name outside the name table"},
      {"empty name", [](std::vector<uint8_t>& b) { put16(b, get32(b, 12) + 4, 0); }, "entry name outside the name table"},
      {"NUL in a name", [](std::vector<uint8_t>& b) { b[get32(b, 12) + 3 * kEntrySize + 1] = 0; }, "entry name holds a NUL"},
      {"member in the header", [](std::vector<uint8_t>& b) { put32(b, get32(b, 12) + 8, 4); }, "entry data outside the file"},
      {"member size near 4 GiB", [](std::vector<uint8_t>& b) { put32(b, get32(b, 12) + 12, 0xFFFFFFF0u); }, "entry data outside the file"},
      {"last member past the end", [](std::vector<uint8_t>& b) { put32(b, get32(b, 12) + 32 + 8, get32(b, 12)); put32(b, get32(b, 12) + 32 + 12, 4096); }, "entry data outside the file"},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good_archive();
    c.mutate(b);
    std::vector<Entry> e;
    std::string why;
    EXPECT_FALSE(read(b, b.size(), e, why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    // A reader that listed the first entries before meeting a bad one would fail here, even with
    // the right reason.
    EXPECT_TRUE(e.empty()) << c.name << ": nothing half-listed";
  }
}

TEST(PacDirectory, EveryShorterFileIsRefused) {
  const std::vector<uint8_t> b = good_archive();
  // Starts at 0, the empty file. The reason is not compared, since it depends on which part the
  // cut falls in.
  for (size_t n = 0; n < b.size(); ++n) {
    std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<ptrdiff_t>(n));
    std::vector<Entry> e;
    std::string why;
    EXPECT_FALSE(read(cut, n, e, why)) << "cut at " << n;
  }
  // The directory bytes must be the ones the header gave.
  DirectoryPlace place;
  const char* why = "";
  // An assertion, not an expectation, because the place it fills is used for pointer arithmetic
  // below.
  ASSERT_TRUE(read_header(b.data(), b.size(), b.size(), &place, &why));
  std::vector<Entry> e;
  // One byte less than the header promised, while the file size still covers everything, so only
  // the length mismatch can cause the refusal.
  EXPECT_FALSE(read_directory(b.data() + place.offset, place.size - 1, place, b.size(), &e, &why));
}

}  // namespace
