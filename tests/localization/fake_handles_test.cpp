// The fake handles' values and the table of open entries: reads and seeks
// on a pack entry as on a file, reads past the end that give nothing, and a
// full table that refuses at once instead of drawing for ever.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "fake_handles.h"

using namespace vfs;

namespace {

const char kData[] = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes

// All callers share kData. The size is 36, without the literal's closing zero, and 7 is the buffer
// id that the take test looks for.
OpenEntry entry() { return OpenEntry{36, reinterpret_cast<const uint8_t*>(kData), 7, 0}; }

// A draw that does not vary: after the first insert the drawn value is already in use, so the
// table has to find a free slot by itself.
int same_draw() { return 0x1234; }

// n must be at most 64, the size of the local buffer. The count starts at 0xDEAD, so a read that
// reports Done without writing it fails the range check and gives an empty string instead of
// running off the buffer.
std::string read_n(FakeHandleTable& t, uint32_t h, uint32_t n, Outcome* outcome = nullptr) {
    char buffer[64];
    memset(buffer, '#', sizeof buffer);
    uint32_t got = 0xDEAD;
    const Outcome o = t.read(h, buffer, n, &got);
    if (outcome) *outcome = o;
    EXPECT_EQ(o, Outcome::Done);
    EXPECT_LE(got, n);
    return std::string(buffer, got == 0xDEAD ? 0 : got);
}

// Walks the indexes both ways: index to handle, then handle back to the same index. The set shows
// that no two indexes share a handle.
TEST(FakeHandles, TheFiveHundredTwelveValuesAreOddAndNeverARealHandle) {
    std::set<uint32_t> seen;
    for (uint32_t i = 0; i < kFakeHandleCount; ++i) {
        const uint32_t h = FakeHandleTable::handle_of(i);
        EXPECT_EQ(h & kFakeHandleMask, kFakeHandleMask);
        EXPECT_EQ(h & 1u, 1u);
        EXPECT_TRUE(is_fake_handle_value(h));
        EXPECT_EQ(FakeHandleTable::index_of(h), i);
        seen.insert(h);
    }
    EXPECT_EQ(seen.size(), 512u);
    // Every value rand() can give, ORed with the mask, is one of them.
    for (uint32_t r = 0; r <= 0x7FFF; ++r) EXPECT_TRUE(seen.count(r | kFakeHandleMask)) << r;
    // None of these may pass for a fake handle. 0xFFFFFFFF holds all the mask's bits and is still
    // refused, so comparing the masked bits alone would not be enough. For such values index_of
    // gives kFakeHandleCount, one past the last index.
    for (uint32_t real : {0u, 4u, 0x5B391C14u, 0x5B391C10u, 0x5B3A1C15u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x1C15u}) {
        EXPECT_FALSE(is_fake_handle_value(real)) << std::hex << real;
        EXPECT_EQ(FakeHandleTable::index_of(real), kFakeHandleCount);
    }
}

TEST(FakeHandles, ReadsAndSeeksWorkLikeAFile) {
    FakeHandleTable t;
    const uint32_t h = t.insert(entry(), same_draw);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(read_n(t, h, 10), "0123456789");
    EXPECT_EQ(read_n(t, h, 10), "abcdefghij");
    uint64_t at = 99;
    EXPECT_EQ(t.seek(h, 0, 0, &at), Outcome::Done);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(read_n(t, h, 10), "0123456789");
    // 36 - 6 = 30, which leaves six bytes for the ten asked for below.
    EXPECT_EQ(t.seek(h, -6, 2, &at), Outcome::Done);  // from the end
    EXPECT_EQ(at, 30u);
    EXPECT_EQ(read_n(t, h, 10), "uvwxyz") << "more than is left gives the rest";
    EXPECT_EQ(read_n(t, h, 10), "") << "and then nothing, still a success";
    // The empty read left the position at 36, so four back from here is 32. The next seek moves to
    // 33, where the data has 'x' (ten digits, then a is 10 and x is 33).
    EXPECT_EQ(t.seek(h, -4, 1, &at), Outcome::Done);
    EXPECT_EQ(at, 32u);
    EXPECT_EQ(t.seek(h, 1, 1, nullptr), Outcome::Done) << "no out pointer is fine";
    EXPECT_EQ(read_n(t, h, 1), "x");
}

TEST(FakeHandles, ReadPastTheEndCopiesNothing) {
    FakeHandleTable t;
    const uint32_t h = t.insert(entry(), same_draw);
    // A seek past the end is allowed; the read there must not work out
    // size - position in 32 bits.
    for (int64_t past : {int64_t{37}, int64_t{1000}, int64_t{0xFFFFFFFF}, int64_t{0x100000000}, INT64_MAX}) {
        uint64_t at = 0;
        // In 32 bits, 36 - 37 would wrap to 0xFFFFFFFF and look like plenty left to read, and
        // position 0x100000000 would be cut to 0, the start of the data.
        ASSERT_EQ(t.seek(h, past, 0, &at), Outcome::Done) << past;
        EXPECT_EQ(at, static_cast<uint64_t>(past));
        char guard[8] = "intact";
        // Starts at 99 so that the 0 expected below must have been written by the read.
        uint32_t got = 99;
        EXPECT_EQ(t.read(h, guard, 4, &got), Outcome::Done) << past;
        EXPECT_EQ(got, 0u) << past;
        EXPECT_STREQ(guard, "intact") << past;
    }
}

TEST(FakeHandles, RefusedSeeksChangeNothing) {
    FakeHandleTable t;
    const uint32_t h = t.insert(entry(), same_draw);
    ASSERT_EQ(t.seek(h, 5, 0, nullptr), Outcome::Done);
    uint64_t at = 77;
    struct Case {
        const char* what;
        int64_t distance;
        uint32_t method;
    };
    // Worked from position 5 in 36 bytes: 5 - 6 and 36 - 37 both land on -1, and 5 + INT64_MAX
    // does not fit in 64 signed bits. The sum has to be checked before it is stored.
    const Case cases[] = {
        {"method 3", 0, 3},
        {"-1 from the start", -1, 0},
        {"before the start from here", -6, 1},
        {"before the start from the end", -37, 2},
        {"overflow from here", INT64_MAX, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.seek(h, c.distance, c.method, &at), Outcome::Refused) << c.what;
        // A refused seek leaves the out value alone as well as the position.
        EXPECT_EQ(at, 77u) << c.what;
    }
    EXPECT_EQ(read_n(t, h, 1), "5") << "the position stayed";
}

TEST(FakeHandles, FullTableRefusesAtOnceAndFreesOnTake) {
    FakeHandleTable t;
    std::set<uint32_t> handles;
    // Every draw gives the same value: the table still finds the free ones.
    for (uint32_t i = 0; i < kFakeHandleCount; ++i) {
        // Since the draw is constant, the first insert takes the drawn slot and the other 511
        // depend on the search for a free one. A zero handle means the table is full.
        const uint32_t h = t.insert(entry(), same_draw);
        ASSERT_NE(h, 0u) << i;
        handles.insert(h);
    }
    EXPECT_EQ(handles.size(), 512u);
    EXPECT_EQ(t.count(), 512u);
    EXPECT_EQ(t.insert(entry(), same_draw), 0u) << "the 513th open is refused, not drawn for ever";
    const uint32_t some = *handles.begin();
    OpenEntry out{};
    ASSERT_TRUE(t.take(some, &out));
    EXPECT_EQ(out.buffer_id, 7u);
    EXPECT_FALSE(t.take(some, &out)) << "a second close is not ours";
    // The slot just taken out is the one free slot in the table, so the same draw has to end up at
    // the same handle.
    EXPECT_EQ(t.insert(entry(), same_draw), some);
}

TEST(FakeHandles, OtherHandlesAndBadBuffersAreNotServed) {
    FakeHandleTable t;
    const uint32_t h = t.insert(entry(), same_draw);
    // The neighbouring slot, wrapping from the last to the first: a well-formed fake handle with
    // nothing open under it. It must be answered like the ordinary value 4 below, as not ours.
    const uint32_t other = FakeHandleTable::handle_of((FakeHandleTable::index_of(h) + 1) % kFakeHandleCount);
    char buffer[4];
    uint32_t got = 0;
    EXPECT_EQ(t.read(other, buffer, 4, &got), Outcome::NotOurs);
    EXPECT_EQ(t.read(4, buffer, 4, &got), Outcome::NotOurs);
    EXPECT_EQ(t.seek(other, 0, 0, nullptr), Outcome::NotOurs);
    EXPECT_FALSE(t.contains(other));
    // Our own handle with a null buffer is Refused, not NotOurs. With a length of 0, as in the
    // last check, null is accepted because nothing is copied.
    EXPECT_EQ(t.read(h, nullptr, 4, &got), Outcome::Refused);
    EXPECT_EQ(read_n(t, h, 2), "01") << "the refused read moved nothing";
    EXPECT_EQ(t.read(h, buffer, 2, nullptr), Outcome::Done) << "no count pointer is fine";
    EXPECT_EQ(t.read(h, nullptr, 0, &got), Outcome::Done);
}

}  // namespace
