// The BMP/TGA core both image decoders stand on: what it lets through to the
// converter, how it lays rows out, and how it expands run-length packets.
#include <gtest/gtest.h>

#include <vector>

#include "bmp_tga.h"

using namespace kestrav::image;

// A layout needs offset + height * stride bytes, the last row's padding included: 10 + 2 * 12 =
// 34, although the last pixel already ends at 31.
TEST(BmpTgaCore, LayoutFitsOnlyWhenEveryByteIsInside) {
    auto layout = [](Form f, uint32_t w, uint32_t h, uint64_t offset, uint64_t stride) {
        Layout l;
        l.form = f;
        l.width = w;
        l.height = h;
        l.offset = offset;
        l.stride = stride;
        return l;
    };
    // The rows take bytes 8 to 15 and two 4-byte colours follow at 16, so the table ends at 24 and
    // a size of 23 cuts its last byte.
    Layout table = layout(Form::indexed8, 2, 2, 8, 4);
    table.palette_offset = 16;
    table.palette_entries = 2;
    struct Case {
        const char* what;
        Layout l;
        uint64_t size;
        bool fits;
    } cases[] = {
        {"rows end at the end", layout(Form::bgr24, 3, 2, 10, 12), 34, true},
        {"the last row's padding is missing", layout(Form::bgr24, 3, 2, 10, 12), 33, false},
        {"rows overlap", layout(Form::bgra32, 4, 2, 0, 15), 1000, false},
        {"stride x height passes 64 bits", layout(Form::grey8, 1, 0xFFFFFFFF, 0, 0x100000002ull), ~0ull, false},
        {"offset past the end", layout(Form::grey8, 1, 1, 9, 1), 8, false},
        {"no rows", layout(Form::bgra32, 8, 0, 8, 32), 8, true},
        {"colour table inside", table, 24, true},
        {"colour table cut", table, 23, false},
    };
    // In the 64-bit case 0x100000002 * 0xFFFFFFFF would wrap to 0xFFFFFFFE and seem to fit, so the
    // size check must not rely on the plain product.
    for (const Case& c : cases) EXPECT_EQ(layout_fits(c.l, c.size), c.fits) << c.what;
}

TEST(BmpTgaCore, RowsComeOutTopFirstWhateverTheStoredOrder) {
    // Two stored rows of two grey pixels, one padding byte each.
    const uint8_t bytes[] = {0x10, 0x20, 0xEE, 0x30, 0x40, 0xEE};
    Layout l;
    l.form = Form::grey8;
    l.width = l.height = 2;
    l.stride = 3;
    struct Case {
        bool bottom_up, right_to_left;
        uint8_t want[4];
    } cases[] = {
        {false, false, {0x10, 0x20, 0x30, 0x40}},
        {true, false, {0x30, 0x40, 0x10, 0x20}},
        {false, true, {0x20, 0x10, 0x40, 0x30}},
        {true, true, {0x40, 0x30, 0x20, 0x10}},
    };
    for (const Case& c : cases) {
        l.bottom_up = c.bottom_up;
        l.right_to_left = c.right_to_left;
        // convert is given no buffer size, so the layout is checked against the buffer first.
        ASSERT_TRUE(layout_fits(l, sizeof bytes));
        uint32_t out[4] = {};
        convert(bytes, l, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], 0xFF000000u | c.want[i] * 0x010101u) << c.bottom_up << c.right_to_left << i;
    }
}

TEST(BmpTgaCore, RunLengthPacketsFillThePictureAndNoMore) {
    // A run of 3, then 2 raw pixels, 2 bytes each.
    const std::vector<uint8_t> packets = {0x82, 0xAA, 0xBB, 0x01, 1, 2, 3, 4};
    // Five pixels of 2 bytes, then an eleventh byte that has to keep its 0x5A.
    std::vector<uint8_t> out(10 + 1, 0x5A);
    kestrav::ByteReader in(packets.data(), packets.size());
    // 0x82 has the top bit set, a run of (0x82 & 0x7F) + 1 = 3 pixels; 0x01 has it clear, 0x01 + 1
    // = 2 raw pixels.
    ASSERT_EQ(tga_unpack(in, 2, 5, out.data()), RunResult::ok);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xBB, 0xAA, 0xBB, 0xAA, 0xBB, 1, 2, 3, 4, 0x5A}));
    EXPECT_EQ(in.remaining(), 0u);

    // In a picture of 4 pixels the run leaves room for one, and the raw packet of 2 goes beyond
    // it.
    kestrav::ByteReader past(packets.data(), packets.size());
    EXPECT_EQ(tga_unpack(past, 2, 4, out.data()), RunResult::past_picture);
    // A cut at 3 leaves the run packet whole, yet the result is still truncated because 2 of the 5
    // pixels are missing.
    for (size_t cut = 0; cut < packets.size(); ++cut) {
        kestrav::ByteReader r(packets.data(), cut);
        EXPECT_EQ(tga_unpack(r, 2, 5, out.data()), RunResult::truncated) << cut;
    }
}
