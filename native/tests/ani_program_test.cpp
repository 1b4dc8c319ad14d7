// .ani programs read back as the writer wrote them; every read that would
// leave the file is refused with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ani_writer.h"
#include "stage/ani_program.h"

namespace {

using fixtures::AniWriter;

// What one ani_decode call gave back. The reason is copied into a string, so a test can compare or
// print it even when none was set.
struct Decoded {
  bool ok;
  AniOp op;
  std::string reason;
};

Decoded decode(const std::vector<uint8_t>& b, uint32_t pc) {
  Decoded d{};
  const char* why = nullptr;
  d.ok = ani_decode(b.data(), uint32_t(b.size()), pc, &d.op, &why);
  // Building a std::string from a null pointer is undefined, so no reason stays an empty string.
  if (why) d.reason = why;
  return d;
}

TEST(AniProgram, OpcodesLabelsAndEntryReadBackAsWritten) {
  AniWriter w;
  auto top = w.label();
  auto side = w.label();
  w.op(7, {1, 2, 3});
  w.entry_here();
  w.bind(top);
  w.op(0, {100, 0xFFFFFFFFu, 0, 300});
  w.op(21, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  w.bind(side);
  w.op(19);
  w.sub(3, side);
  w.jump(top);
  const std::vector<uint8_t> b = w.build();

  uint32_t pc = 0;
  ASSERT_TRUE(ani_entry(b.data(), uint32_t(b.size()), &pc, nullptr));
  EXPECT_EQ(pc, 13u) << "after opcode 7 and its three operands";
  // sub(3, side) reads back as opcode 11 with two operands, jump(top) as opcode 10 with one.
  const uint8_t codes[] = {0, 21, 19, 11, 10};
  const uint8_t counts[] = {4, 9, 0, 2, 1};
  for (int i = 0; i < 5; ++i) {
    Decoded d = decode(b, pc);
    ASSERT_TRUE(d.ok) << i << ": " << d.reason;
    EXPECT_EQ(d.op.code, codes[i]);
    EXPECT_EQ(d.op.count, counts[i]);
    // One byte for the opcode and four for each operand, so the walk goes 13, 30, 67, 68, 77, 82.
    EXPECT_EQ(d.op.next_pc, pc + 1 + 4u * counts[i]);
    pc = d.op.next_pc;
  }
  EXPECT_EQ(decode(b, 13).op.operand[1], 0xFFFFFFFFu);
  EXPECT_EQ(decode(b, 30).op.operand[8], 9u);
  uint32_t target = 0;
  // Labels are numbered in the order label() made them: 0 is top, bound at 13, and 1 is side,
  // bound at 67.
  ASSERT_TRUE(ani_label(b.data(), uint32_t(b.size()), 0, &target, nullptr));
  EXPECT_EQ(target, 13u);
  ASSERT_TRUE(ani_label(b.data(), uint32_t(b.size()), 1, &target, nullptr));
  EXPECT_EQ(target, 67u);
}

TEST(AniProgram, UnknownBytesAreNoOpcodes) {
  for (int code = 0; code < 256; ++code) {
    const bool known = (code <= 4) || (code >= 7 && code <= 8) || (code >= 10 && code <= 15) ||
                       (code >= 17 && code <= 22) || (code >= 252 && code <= 254);
    // A negative count marks a byte that is no opcode. Zero can't, since opcode 19 is known and
    // takes no operands.
    EXPECT_EQ(ani_operand_count(uint8_t(code)) >= 0, known) << code;
  }
}

TEST(AniProgram, ReadsPastTheFileAreRefused) {
  // 0 with its four operands, cut one byte short; a label far past the table.
  AniWriter w;
  w.op(0, {1, 2, 3, 4});
  std::vector<uint8_t> full = w.build();
  const uint32_t size = uint32_t(full.size());  // 17 code + label-less trailer
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t pc;
    const char* reason;
  };
  // 16 of the 17 code bytes: the opcode and three operands are whole, the fourth lacks its last
  // byte.
  std::vector<uint8_t> cut(full.begin(), full.begin() + 16);
  const Case cases[] = {
      {"operand cut", cut, 0, "operand past the end"},
      {"pc at the end", full, size, "opcode past the end"},
      {"pc far past", full, 0xFFFFFFFFu, "opcode past the end"},
      {"unknown", {5, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "unknown opcode"},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.bytes, c.pc);
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_EQ(d.reason, c.reason) << c.what;
  }
  uint32_t target = 77;
  const char* why = nullptr;
  // Label i is the word 12 + 4 i bytes before the end, so (size - 12) / 4, rounded down, is the
  // last index that fits and the next one would start before byte 0.
  EXPECT_FALSE(ani_label(full.data(), size, (size - 12) / 4 + 1, &target, &why));
  EXPECT_STREQ(why, "label before the start of the file");
  EXPECT_FALSE(ani_label(full.data(), size, 0x40000000u, &target, &why)) << "12 + 4 i wraps in 32 bits";
  // A refused lookup leaves target alone. This has to come before the last call, which succeeds
  // and writes to it.
  EXPECT_EQ(target, 77u);
  EXPECT_TRUE(ani_label(full.data(), size, (size - 12) / 4, &target, &why))
      << "a word at the start of the file";
}

TEST(AniProgram, FilesWithoutATrailerOrEntryAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", {}, "shorter than its trailer"},
      {"seven bytes", {0, 0, 0, 0, 0, 0, 0}, "shorter than its trailer"},
      {"entry at the size", {0, 0, 0, 0, 8, 0, 0, 0}, "entry past the end"},
      {"entry far past", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "entry past the end"},
  };
  for (const Case& c : cases) {
    uint32_t pc = 99;
    const char* why = nullptr;
    EXPECT_FALSE(ani_entry(c.bytes.data(), uint32_t(c.bytes.size()), &pc, &why)) << c.what;
    EXPECT_STREQ(why, c.reason) << c.what;
    EXPECT_EQ(pc, 99u) << c.what;
  }
  // The last four bytes hold the entry. Here it is 0, which is below the size of 8, so it is
  // accepted.
  const std::vector<uint8_t> eight = {0xFD, 0, 0, 0, 0, 0, 0, 0};
  uint32_t pc = 99;
  EXPECT_TRUE(ani_entry(eight.data(), 8, &pc, nullptr)) << "the entry may point into the trailer";
  EXPECT_EQ(pc, 0u);
}

}  // namespace
