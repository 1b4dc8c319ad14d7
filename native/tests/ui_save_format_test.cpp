// The buttons' and the choice's save blocks on the host: what a reader takes
// back, and every value that would steer the rebuild outside its arrays, the
// File.dat table or the code, refused before anything is rebuilt.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/ui_save_format.h"
#include "ui_blocks.h"

namespace {

// Ten File.dat entries, eight string registers and code from 12 to 4012. Labels count from the
// code's start, so 4000 is its very end and the largest one accepted.
constexpr uifmt::Limits kLimits{10, 8, {12, 4012}};

// A heap copy of exactly the block's bytes, so ASan sees any read past it.
struct Exact {
  // n may be smaller than b, which gives a cut block, but never larger. One byte is allocated for
  // n = 0, while size stays 0.
  explicit Exact(const std::vector<uint8_t>& b, size_t n) : bytes(new uint8_t[n ? n : 1]), size(n) {
    if (n) std::memcpy(bytes.get(), b.data(), n);
  }
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
};

// A valid group with values at their limits: the last string register, 7, the highest accepted
// priority and a name that fills all 32 bytes. Entry 1 is left at its defaults, between two that
// are set. A sound may be 0x0FFFFFFF, though the same value is refused as a picture.
fixtures::ButtonBlockGroup two_entries() {
  fixtures::ButtonBlockGroup g;
  g.in_use = 1;
  g.sound[0] = 3;
  g.sound[1] = 0x0FFFFFFF;
  g.roles[1] = 2;
  g.entries.resize(3);
  g.entries[0] = {4, 100, 0, 8};
  g.entries[2] = {0x10000007, 0, 4, 0, 0x7FFFFFFF, std::string(32, 'N')};
  return g;
}

// Besides returning the result, this checks that it agrees with the reader's own error state, and
// that a block taken back was consumed to its last byte. Leftover bytes would mean the reader and
// the fixture disagree on the layout.
bool reads(const std::vector<uint8_t>& bytes, uifmt::ButtonBlock* out, std::string* why = nullptr) {
  Exact e(bytes, bytes.size());
  kestrav::ByteReader in(e.bytes.get(), e.size);
  bool ok = uifmt::read_button_block(in, kLimits, out);
  if (why) *why = in.error() ? in.error() : "";
  EXPECT_EQ(ok, in.ok());
  if (ok) EXPECT_EQ(in.offset(), e.size) << "the reader takes what the writer wrote, exactly";
  return ok;
}

}  // namespace

TEST(UiSaveFormat, AButtonBlockReadsBackWithItsNamesTerminated) {
  auto block = std::make_unique<uifmt::ButtonBlock>();
  ASSERT_TRUE(reads(fixtures::button_block({two_entries(), {}, two_entries()}), block.get()));
  const uifmt::Group& g = block->groups[0];
  EXPECT_EQ(g.in_use, 1u);
  EXPECT_EQ(g.sound[0], 3u);
  // The fixture never set this role; -1 marks an empty slot, and is the lowest value accepted.
  EXPECT_EQ(g.roles[0], -1);
  EXPECT_EQ(g.roles[1], 2);
  EXPECT_EQ(g.entries[0].file, 4u);
  EXPECT_EQ(g.entries[0].click, 100u);
  EXPECT_EQ(g.entries[0].off_mouse, 8u);
  EXPECT_EQ(g.entries[1].file, 0u);
  EXPECT_EQ(g.entries[2].file, 0x10000007u);
  EXPECT_EQ(std::string(g.entries[2].name), std::string(32, 'N')) << "a full name, terminated by the reader";
  EXPECT_EQ(block->groups[1].in_use, 0u);
  EXPECT_EQ(block->groups[1].roles[3], -1);
  EXPECT_EQ(block->groups[2].entries[2].on_mouse, 4u);
}

TEST(UiSaveFormat, ButtonBlocksThatWouldSteerTheRebuildAreRefused) {
  struct Case {
    const char* what;
    // Each edit spoils one field of an otherwise valid group, so a refusal can only come from that
    // field. The wrapping label is 0xFFFFFFF8: added to the code's start of 12 in 32 bits it would
    // give 4, which is below the code's end.
    std::function<void(fixtures::ButtonBlockGroup&)> edit;
  };
  const Case cases[] = {
      {"role slot past the entries", [](auto& g) { g.roles[3] = 128; }},
      {"role slot below -1", [](auto& g) { g.roles[0] = -2; }},
      {"picture past File.dat", [](auto& g) { g.entries[0].file = 10; }},
      {"picture of none", [](auto& g) { g.entries[0].file = 0x0FFFFFFF; }},
      {"string register 8", [](auto& g) { g.entries[2].file = 0x10000008; }},
      {"another value kind", [](auto& g) { g.entries[2].file = 0x30000001; }},
      {"sound past File.dat", [](auto& g) { g.sound[1] = 11; }},
      {"click label past the code", [](auto& g) { g.entries[0].click = 4001; }},
      {"label between words", [](auto& g) { g.entries[0].on_mouse = 6; }},
      {"label that wraps", [](auto& g) { g.entries[0].off_mouse = 0xFFFFFFF8u; }},
      {"priority past the engine's", [](auto& g) { g.entries[0].priority = 0x80000000u; }},
  };
  auto block = std::make_unique<uifmt::ButtonBlock>();
  for (const Case& k : cases) {
    fixtures::ButtonBlockGroup g = two_entries();
    k.edit(g);
    // The damaged group goes second, behind a default one, so checking only the first group would
    // not be enough.
    EXPECT_FALSE(reads(fixtures::button_block({{}, g}), block.get())) << k.what;
  }
  // A label at the very end of the code is a place the machine can be.
  fixtures::ButtonBlockGroup g = two_entries();
  g.entries[0].click = 4000;
  EXPECT_TRUE(reads(fixtures::button_block({g}), block.get()));
}

TEST(UiSaveFormat, EveryCutOfAButtonBlockIsRefused) {
  const std::vector<uint8_t> whole = fixtures::button_block({two_entries(), two_entries()});
  auto block = std::make_unique<uifmt::ButtonBlock>();
  // Every length is tried up to 64, then every 37th, which keeps the number of parses down on a
  // large block.
  for (size_t n = 0; n < whole.size(); n += (n < 64 ? 1 : 37)) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
    EXPECT_FALSE(reads(cut, block.get())) << n;
  }
}

TEST(UiSaveFormat, TheChoiceBlockChecksItsRoutines) {
  fixtures::SelectBlock b;
  b.image = 0x10000002;
  b.hover = 8;
  b.decide = 4000;
  const std::vector<uint8_t> good = fixtures::select_block(b);
  ASSERT_EQ(good.size(), uifmt::kSelectBlockBytes);
  kestrav::ByteReader in(good.data(), good.size());
  uifmt::SelectBlock out;
  ASSERT_TRUE(uifmt::read_select_block(in, kLimits, &out));
  EXPECT_EQ(in.offset(), good.size());
  EXPECT_EQ(out.image, 0x10000002u);
  EXPECT_EQ(out.hover_colour, 0xFFFF0000u);
  EXPECT_EQ(out.hover_label, 8u);
  EXPECT_EQ(out.leave_label, 0u);
  EXPECT_EQ(out.decide_label, 4000u);

  // 4004 is a multiple of four but past the end of the code; 10 is inside the code but between
  // words. Each value therefore tests one rule alone.
  for (uint32_t bad : {4004u, 10u}) {
    fixtures::SelectBlock k = b;
    k.leave = bad;
    const std::vector<uint8_t> bytes = fixtures::select_block(k);
    kestrav::ByteReader r(bytes.data(), bytes.size());
    EXPECT_FALSE(uifmt::read_select_block(r, kLimits, &out)) << bad;
  }
  // The exact-size copy matters here: a read of the one missing byte would leave the allocation,
  // not land on the good block's last byte.
  Exact cut(good, good.size() - 1);
  kestrav::ByteReader r(cut.bytes.get(), cut.size);
  EXPECT_FALSE(uifmt::read_select_block(r, kLimits, &out));
}
