// Lists: tag rules of push, pop, find, get and delete, as a table of steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_env.h"

namespace {

// Only the addresses matter: lists are given pointers to these elements, and the values are not
// read.
int items[8];
void* I(int i) { return &items[i]; }

// Renders a list as "item:tag" from the head, through the public calls only.
std::string dump(KivHandle list, uint32_t tag) {
  std::string s;
  // Count and index both run over entries of this tag alone, so entries with other tags do not
  // appear in the text.
  int n = KivListGetDataCount(list, tag);
  for (int i = 0; i < n; ++i) {
    void* p = KivListGetData(list, tag, static_cast<uint32_t>(i));
    // Subtracting the array start turns the pointer back into its index. Each index is followed by
    // a space, which is why the expected texts end in one.
    s += std::to_string(static_cast<int*>(p) - items) + " ";
  }
  return s;
}

// Fields an operation has no use for are filled with 0: pop ignores item, delete ignores tag, and
// first ignores both.
struct Step {
  const char* op;  // push, last, pop, first, delete
  int item;
  uint32_t tag;
  int expect;  // pop/first: item index or -1 for 0; push: 1; delete: 0/1
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  uint32_t tag;
  const char* final_items;  // of that tag, from the head
};

// clang-format off
const Case kCases[] = {
    {"push inserts at the head", {{"push", 1, 0, 1}, {"push", 2, 0, 1}, {"push", 3, 0, 1}}, 0, "3 2 1 "},
    {"push last appends", {{"last", 1, 1, 1}, {"last", 2, 1, 1}, {"push", 3, 1, 1}}, 1, "3 1 2 "},
    {"pop takes the nearest of its tag and skips others",
     {{"push", 1, 2, 1}, {"push", 2, 0, 1}, {"push", 3, 2, 1}, {"push", 4, 0, 1}, {"pop", 0, 2, 3}},
     2, "1 "},
    {"pop of a missing tag gives 0 and keeps the rest", {{"push", 1, 0, 1}, {"pop", 0, 256, -1}}, 0, "1 "},
    {"pop first ignores tags", {{"push", 1, 3, 1}, {"push", 2, 256, 1}, {"first", 0, 0, 2}, {"first", 0, 0, 1},
                                {"first", 0, 0, -1}}, 3, ""},
    {"delete removes any tag, nearest entry", {{"push", 1, 0, 1}, {"push", 1, 2, 1}, {"delete", 1, 0, 1},
                                               {"delete", 5, 0, 0}}, 0, "1 "},
    {"fifo with push last and pop", {{"last", 1, 1, 1}, {"last", 2, 1, 1}, {"pop", 0, 1, 1}, {"pop", 0, 1, 2},
                                     {"pop", 0, 1, -1}}, 1, ""},
};
// clang-format on

class ListCases : public ::testing::TestWithParam<Case> {};

// Runs one row on a fresh list, checking the result of each step and then what is left under the
// row's tag. A step that fails does not stop the row, so one wrong result can bring further
// failures after it.
TEST_P(ListCases, Steps) {
  const Case& c = GetParam();
  KivHandle l = KivListCreate();
  ASSERT_NE(l, 0u);
  for (const Step& s : c.steps) {
    std::string op = s.op;
    if (op == "push") {
      EXPECT_EQ(KivListPush(l, I(s.item), s.tag), s.expect) << c.name;
    } else if (op == "last") {
      EXPECT_EQ(KivListPushLast(l, I(s.item), s.tag), s.expect) << c.name;
    } else if (op == "pop") {
      // In the row with mixed tags the list reads 4 3 2 1 from the head. Popping tag 2 passes over
      // 4, which has tag 0, and takes 3, leaving 1 as the only entry of tag 2.
      EXPECT_EQ(KivListPop(l, s.tag), s.expect < 0 ? nullptr : I(s.expect)) << c.name;
    } else if (op == "first") {
      EXPECT_EQ(KivListPopFirst(l), s.expect < 0 ? nullptr : I(s.expect)) << c.name;
    } else if (op == "delete") {
      // Item 1 is pushed with tag 0 and then with tag 2, so the tag 2 entry is nearer the head and
      // goes first; the one with tag 0 remains for the final check.
      EXPECT_EQ(KivListDelete(l, I(s.item)), s.expect) << c.name;
    }
  }
  EXPECT_EQ(dump(l, c.tag), c.final_items) << c.name;
  KivListRelease(l);
}

INSTANTIATE_TEST_SUITE_P(Engine, ListCases, ::testing::ValuesIn(kCases));

TEST(Lists, FindNodesAreViewsFromThatNode) {
  KivHandle l = KivListCreate();
  KivListPushLast(l, I(1), 0);
  KivListPushLast(l, I(2), 2);
  KivListPushLast(l, I(3), 0);
  KivListPushLast(l, I(4), 0);
  KivHandle n = KivListFind(l, 0);
  ASSERT_NE(n, 0u);
  EXPECT_EQ(KivListGetData(n, 0, 0), I(1));
  // Index 1 is item 3 because item 2, between them, has tag 2 and is not counted.
  EXPECT_EQ(KivListGetData(n, 0, 1), I(3));
  // No tag is passed here: the search goes on with the tag given to KivListFind, so it steps from
  // item 1 past item 2 to item 3.
  KivHandle m = KivListFindNext(n);
  EXPECT_EQ(KivListGetData(m, 0, 0), I(3));
  // From item 3 on, tag 0 has only items 3 and 4, so index 2 is past the end.
  EXPECT_EQ(KivListGetData(m, 0, 2), nullptr);
  // The first step reaches item 4 and the second finds nothing more; reading from that result
  // gives null.
  EXPECT_EQ(KivListGetData(KivListFindNext(KivListFindNext(m)), 0, 0), nullptr);
  EXPECT_EQ(KivListFind(l, 7), 0u);
  EXPECT_EQ(KivListGetData(l, 0, 5), nullptr);
  // a popped entry's node goes stale
  EXPECT_EQ(KivListPop(l, 0), I(1));
  EXPECT_EQ(KivListGetData(n, 0, 0), nullptr);
  EXPECT_EQ(KivListFindNext(n), 0u);
  KivListRelease(l);
  EXPECT_EQ(KivListGetData(m, 0, 0), nullptr) << "nodes of a released list are stale";
}

TEST(Lists, BadHandlesAreHarmless) {
  EXPECT_EQ(KivListPush(0, I(1), 0), 0);
  EXPECT_EQ(KivListPop(0, 0), nullptr);
  EXPECT_EQ(KivListGetDataCount(0x40001234, 0), 0);
  KivListRelease(0);
  KivHandle l = KivListCreate();
  KivListRelease(l);
  KivListRelease(l);  // twice
  // The handle was released twice above. It must stay invalid, and the second release must do no
  // harm.
  EXPECT_EQ(KivListPush(l, I(1), 0), 0) << "stale";
  // The tests here release the lists they create, and no node handle may outlive its list.
  EXPECT_EQ(kt::api()->live_handles(KIV_HT_NODE), 0u);
}

}  // namespace
