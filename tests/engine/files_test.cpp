// Files: the search order (loose, archive, absolute, misses), reads and
// seeks at the reported data offset, and archives that must be refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_env.h"
#include "kiv_pac.h"
#include "pac_writer.h"

namespace {

using kestrav::fixtures::PacWriter;

// Shrinks the string to the bytes delivered, so a short read shows up as a shorter text in the
// comparison. A failed read gives a marker text instead of an empty string, which could pass for
// an empty file.
std::string read_handle(HANDLE h, uint32_t n) {
  std::string s(n, '\0');
  DWORD got = 0;
  if (n && !ReadFile(h, &s[0], n, &got, nullptr)) return "<read error>";
  s.resize(got);
  return s;
}

// data_root\data\loose.txt, data_root\root.txt, data_root\data\both.txt,
// data_root\base.pac, and scratch\outside.txt next to the data root.
class Files : public ::testing::Test {
 protected:
  // Writes the shared files once for the suite. both.txt exists loose and in the archive, and
  // dup.txt is in the archive twice under names that differ only in case, each with its own
  // content, so a lookup's text tells which copy was chosen.
  static void SetUpTestSuite() {
    std::string root = kt::data_root();
    kt::make_dirs(root + "\\data\\sub");
    kt::write_text(root + "\\data\\loose.txt", "loose file");
    kt::write_text(root + "\\data\\sub\\deep.txt", "deep loose");
    kt::write_text(root + "\\root.txt", "root file");
    kt::write_text(root + "\\data\\both.txt", "loose wins");
    kt::write_text(kt::scratch() + "\\outside.txt", "outside");
    PacWriter w;
    w.add("Dir\\Member.TXT", "archive member");
    w.add("both.txt", "archive copy");
    w.add("\x95\x5C.txt", "sjis name");  // trail byte 0x5C is no separator
    w.add("dup.txt", "first");
    w.add("DUP.TXT", "second");
    ASSERT_TRUE(kt::write_bytes(root + "\\base.pac", w.build()));
  }
  // Gives each test the same two registrations, the folder data and then base, which is found as
  // base.pac. Tests that need another archive clear these first.
  void SetUp() override {
    KivSystemPathClear();
    ASSERT_EQ(KivSystemPathSet("data"), 1);
    ASSERT_EQ(KivSystemPathSet("base"), 1);
  }
  void TearDown() override { KivSystemPathClear(); }
};

struct Lookup {
  std::string name;
  uint32_t flags;
  const char* content;  // null: not found
  bool member;          // expect an archive member (offset != 0)
};

TEST_F(Files, SearchOrderTable) {
  const std::string outside = kt::scratch() + "\\outside.txt";
  const Lookup cases[] = {
      {"loose.txt", 0, "loose file", false},
      {"LOOSE.TXT", 0, "loose file", false},
      {"sub/deep.txt", 0, "deep loose", false},
      {"root.txt", 0, "root file", false},
      {"dir\\member.txt", 0, "archive member", true},
      {"DIR/MEMBER.txt", 0, "archive member", true},
      {"\x95\x5C.TXT", 0, "sjis name", true},
      {"both.txt", 0, "loose wins", false},
      {"both.txt", KIV_FILE_ARCHIVE_ONLY, "archive copy", true},
      {"dir\\member.txt", KIV_FILE_LOOSE_ONLY, nullptr, false},
      {"dup.txt", 0, "first", true},
      {outside, 0, "outside", false},
      {outside, KIV_FILE_ARCHIVE_ONLY, nullptr, false},
      {"missing.txt", 0, nullptr, false},
      {"..\\outside.txt", 0, nullptr, false},
      {"data\\..\\..\\outside.txt", 0, nullptr, false},
      {"\\outside.txt", 0, nullptr, false},
      {"C:outside.txt", 0, nullptr, false},
      {"loose.txt:stream", 0, nullptr, false},
      {"data", 0, nullptr, false},  // a folder is no file
      {"", 0, nullptr, false},
  };
  for (const Lookup& c : cases) {
    // Starts with nonzero values so that the check after a miss proves the call cleared them.
    FileInfo info = {1, 2, 3};
    // Rows without flags go through the plain call, so the table covers both entry points.
    HANDLE h = c.flags ? KivFileCreateEx(c.name.c_str(), c.flags, 0, 0, 0, &info)
                       : KivFileCreate(c.name.c_str(), &info);
    if (!c.content) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name;
      EXPECT_EQ(info.offset | info.stored_size | info.size, 0u) << c.name;
      // Closes a handle that should not have been given, so one failed row does not keep the file
      // open for later tests.
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(info.size, std::strlen(c.content)) << c.name;
    EXPECT_EQ(info.stored_size, info.size) << c.name;
    // A loose file's data starts at offset 0, while a member lies behind the archive header, so
    // the offset shows which kind was opened.
    EXPECT_EQ(info.offset != 0, c.member) << c.name;
    // positioned at the data
    EXPECT_EQ(read_handle(h, info.size), c.content) << c.name;
    CloseHandle(h);
  }
  // A null info is refused even for loose.txt, which the table above finds.
  EXPECT_EQ(KivFileCreate(nullptr, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(KivFileCreate("loose.txt", nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(Files, ReadsAndSeeksAtTheDataOffset) {
  FileInfo info;
  HANDLE h = KivFileCreate("dir/member.txt", &info);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Member data can't start inside the header, so the header size is the lowest offset possible.
  ASSERT_GE(info.offset, kiv::pac::kHeaderSize);
  LARGE_INTEGER pos;
  // The member holds "archive member"; 8 skips "archive " and leaves the six bytes of "member".
  // The seek counts from the start of the archive, hence the added info.offset.
  ASSERT_TRUE(KivFileSetFilePointer(h, static_cast<LONG>(info.offset + 8), 0, &pos, FILE_BEGIN));
  EXPECT_EQ(pos.QuadPart, info.offset + 8);
  EXPECT_EQ(read_handle(h, 6), "member");
  // The distance is split into a low and a high half, so -6 needs -1 as its high half; with 0
  // there it would mean 4294967290 bytes forward. The read before ended 14 bytes into the member,
  // and this goes back to 8.
  ASSERT_TRUE(KivFileSetFilePointer(h, -6, -1, &pos, FILE_CURRENT));
  EXPECT_EQ(read_handle(h, 3), "mem");
  // a caller that forgets the offset reads the archive header instead
  ASSERT_TRUE(KivFileSetFilePointer(h, 0, 0, nullptr, FILE_BEGIN));
  EXPECT_EQ(read_handle(h, 4), "KPAC");
  CloseHandle(h);
  EXPECT_FALSE(KivFileSetFilePointer(INVALID_HANDLE_VALUE, 0, 0, nullptr, FILE_BEGIN));
}

// Refused registrations return 0 and leave the list as it was: the count stays at the two made in
// SetUp, and index 2, one past the end, gives null.
TEST_F(Files, RepeatedAndBadRegistrations) {
  EXPECT_EQ(KivSystemPathSet("DATA"), 0) << "repeat, any case";
  EXPECT_EQ(KivSystemPathSet(""), 0);
  EXPECT_EQ(KivSystemPathSet(nullptr), 0);
  EXPECT_EQ(KivSystemPathSet(std::string(256, 'a').c_str()), 0);
  EXPECT_EQ(KivSystemPathSet("..\\up"), 0);
  EXPECT_EQ(kt::api()->registration_count(), 2u);
  EXPECT_STREQ(kt::api()->registration(0), "data");
  EXPECT_EQ(kt::api()->registration(2), nullptr);
}

// ---- archives that must be refused ----

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
// Copies the bytes because a field's position in the vector need not be aligned for a 32-bit read.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// The valid base that each bad case spoils in one place. The end of the corrupt archive test reads
// it unchanged, which shows that the refusals come from the edits.
std::vector<uint8_t> good_archive() {
  PacWriter w;
  w.add("a.txt", "alpha");
  w.add("b.txt", "beta");
  return w.build();
}

struct BadArchive {
  const char* name;
  void (*mutate)(std::vector<uint8_t>& b);
};

// The edits rely on the layout. The header has the version at 4, the member count at 8, the
// directory position at 12 and its size at 16. An entry has its name position at 0, name length at
// 4, data offset at 8 and a size at 12. The names follow the entries, so with two members the
// first name starts 2 * kEntrySize into the directory.
const BadArchive kBad[] = {
    {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
    {"truncated header", [](std::vector<uint8_t>& b) { b.resize(10); }},
    {"bad magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
    {"unknown version", [](std::vector<uint8_t>& b) { put32(b, 4, 2); }},
    {"count beyond directory", [](std::vector<uint8_t>& b) { put32(b, 8, 0xFFFFFFFF); }},
    {"directory beyond file", [](std::vector<uint8_t>& b) { put32(b, 12, 0xFFFFFFF0); }},
    {"directory inside header", [](std::vector<uint8_t>& b) { put32(b, 12, 4); }},
    {"directory size beyond file", [](std::vector<uint8_t>& b) { put32(b, 16, get32(b, 16) + 1); }},
    {"member beyond file", [](std::vector<uint8_t>& b) { put32(b, get32(b, 12) + 12, 0x7FFFFFFF); }},
    {"member at offset 0", [](std::vector<uint8_t>& b) { put32(b, get32(b, 12) + 8, 0); }},
    {"name beyond table", [](std::vector<uint8_t>& b) { put32(b, get32(b, 12), 0x1000); }},
    {"empty name", [](std::vector<uint8_t>& b) { put16(b, get32(b, 12) + 4, 0); }},
    {"name with NUL", [](std::vector<uint8_t>& b) { b[get32(b, 12) + 2 * kiv::pac::kEntrySize] = 0; }},
    {"cut inside the directory", [](std::vector<uint8_t>& b) { b.resize(get32(b, 12) + 20); }},
};

TEST_F(Files, CorruptOrTruncatedArchivesGiveNotFound) {
  int i = 0;
  for (const BadArchive& bad : kBad) {
    std::vector<uint8_t> bytes = good_archive();
    bad.mutate(bytes);
    // A file name of its own for each case keeps the log search below to this archive; "bad1.pac"
    // does not match inside "bad10.pac" either.
    std::string base = "bad" + std::to_string(i++);
    ASSERT_TRUE(kt::write_bytes(kt::data_root() + "\\" + base + ".pac", bytes));
    KivSystemPathClear();
    KivSystemPathSet(base.c_str());
    // Taken after the registration, so only lines logged by the two lookups are counted. Both
    // lookups meet the same bad archive, yet one line is expected.
    uint32_t seq = kt::api()->log_last_seq();
    for (const char* member : {"a.txt", "b.txt"}) {
      FileInfo info;
      HANDLE h = KivFileCreate(member, &info);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << bad.name << " " << member;
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool logged = false;
    int lines = 0;
    for (const std::string& l : kt::log_since(seq))
      if (l.find(base + ".pac") != std::string::npos) {
        logged = true;
        ++lines;
      }
    EXPECT_TRUE(logged) << bad.name << ": an invalid archive is logged";
    EXPECT_EQ(lines, 1) << bad.name << ": once";
  }
  // the unmodified archive is read
  ASSERT_TRUE(kt::write_bytes(kt::data_root() + "\\good.pac", good_archive()));
  KivSystemPathClear();
  KivSystemPathSet("good");
  FileInfo info;
  HANDLE h = KivFileCreate("B.TXT", &info);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read_handle(h, info.size), "beta");
  CloseHandle(h);
}

// The path is registered once and not again after the rewrite, so the second lookup has to notice
// by itself that the file changed. The first handle is closed before the rewrite so that it can't
// stand in the way of writing the file.
TEST_F(Files, ArchiveRewrittenWithAnotherSizeIsReadAgain) {
  PacWriter w;
  w.add("x.txt", "one");
  ASSERT_TRUE(kt::write_bytes(kt::data_root() + "\\swap.pac", w.build()));
  KivSystemPathClear();
  KivSystemPathSet("swap");
  FileInfo info;
  HANDLE h = KivFileCreate("x.txt", &info);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  PacWriter w2;
  // 34 bytes in place of 3 make the second archive larger, which is the difference this test
  // depends on.
  w2.add("x.txt", "a member longer than sixteen bytes");
  ASSERT_TRUE(kt::write_bytes(kt::data_root() + "\\swap.pac", w2.build()));
  h = KivFileCreate("x.txt", &info);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read_handle(h, info.size), "a member longer than sixteen bytes");
  CloseHandle(h);
}

// The text given to fail_open matches loose.txt in spite of its case. Passing null lifts the
// failure; left in place it would reach into later tests, as it belongs to the engine and not to
// the fixture.
TEST_F(Files, OpenFailureInjection) {
  kt::api()->fail_open("LOOSE");
  FileInfo info;
  EXPECT_EQ(KivFileCreate("loose.txt", &info), INVALID_HANDLE_VALUE);
  kt::api()->fail_open(nullptr);
  HANDLE h = KivFileCreate("loose.txt", &info);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

}  // namespace
