// The bounded reader: reads stop at the end, the first failure sticks with
// its reason, and fields are copied terminated.
#include <gtest/gtest.h>

#include <cstring>

#include "byte_reader.h"

using kestrav::ByteReader;
using kestrav::span_fits;

TEST(ByteReader, ReadsLittleAndBigEndianUntilTheEnd) {
    const uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0x10, 0x20, 0x30};
    ByteReader r(b, sizeof b);
    EXPECT_EQ(r.u32(), 0x04030201u);
    EXPECT_EQ(r.u16be(), 0xAABBu);
    EXPECT_EQ(r.remaining(), 3u);
    EXPECT_EQ(r.u8(), 0x10u);
    EXPECT_TRUE(r.ok());
    // Two bytes left: a u32 fails, reads nothing and moves nothing.
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_STREQ(r.error(), "truncated");
    // The offset stays at 4 + 2 + 1 = 7, the end of the last read that worked.
    EXPECT_EQ(r.offset(), 7u);
    // Sticky: even a read that would fit gives 0 now.
    EXPECT_EQ(r.u8(), 0u);
    EXPECT_EQ(r.offset(), 7u);
}

TEST(ByteReader, FirstReasonStays) {
    const uint8_t b[4] = {};
    ByteReader r(b, sizeof b);
    EXPECT_FALSE(r.check(false, "bad magic"));
    // Taking 100 of 4 bytes would fail as well, but its reason must not replace the one already
    // stored.
    r.take(100, "short table");
    EXPECT_STREQ(r.error(), "bad magic");
}

// An empty span may start at the very end (16) but not beyond it (17). The large cases are chosen
// so that a wrapped sum would look valid: 8 + UINT64_MAX wraps to 7, and 0xFFFFFFFF + 0x11 is 0x10
// in 32 bits.
TEST(ByteReader, HugeLengthsAndOffsetsNeverWrap) {
    const uint8_t b[16] = {};
    struct Case {
        uint64_t offset, length;
        bool fits;
    } cases[] = {
        {0, 16, true},
        {16, 0, true},
        {15, 2, false},
        {17, 0, false},
        {8, UINT64_MAX, false},
        {UINT64_MAX, 1, false},
        {0xFFFFFFFFull, 0x11, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(span_fits(c.offset, c.length, sizeof b), c.fits) << c.offset << "+" << c.length;
        ByteReader r(b, sizeof b);
        // A sub-reader that does not fit fails in both places: the parent and the reader it
        // returns.
        ByteReader s = r.sub(c.offset, c.length);
        EXPECT_EQ(r.ok(), c.fits);
        EXPECT_EQ(s.ok(), c.fits);
        // Seeking and then taking must reach the same verdict as the single check, whichever of
        // the two steps fails.
        ByteReader t(b, sizeof b);
        t.seek(c.offset);
        t.take(c.length);
        EXPECT_EQ(t.ok(), c.fits) << c.offset << "+" << c.length;
    }
}

TEST(ByteReader, FieldStringsAreCutAndTerminated) {
    const char field[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};  // no NUL
    char out[5];
    std::memset(out, 'X', sizeof out);
    ByteReader r(field, sizeof field);
    // Four characters and the terminator fill out, yet the reader moves over all 8 bytes of the
    // field, so the next field is read from its right place.
    EXPECT_TRUE(r.field_string(out, sizeof out, 8));
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(r.offset(), 8u);

    ByteReader strict(field, sizeof field);
    // With the last argument true the same field is refused; the field below, with a NUL at index
    // 2, passes and drops what follows the NUL.
    EXPECT_FALSE(strict.field_string(out, sizeof out, 8, true));

    const char with_nul[6] = {'x', 'y', 0, 'z', 'z', 'z'};
    ByteReader n(with_nul, sizeof with_nul);
    EXPECT_TRUE(n.field_string(out, sizeof out, 6, true));
    EXPECT_STREQ(out, "xy");
}

TEST(ByteReader, CStringsNeedTheirTerminatorInside) {
    const char b[] = {'o', 'k', 0, 'c', 'u', 't'};
    ByteReader r(b, sizeof b);
    EXPECT_STREQ(r.c_string(), "ok");
    // The bytes of "cut" run to the end without a NUL, so the result is null and the reader is
    // marked failed.
    EXPECT_EQ(r.c_string(), nullptr);
    EXPECT_FALSE(r.ok());
}
