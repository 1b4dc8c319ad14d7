/*
 * Builds BMP and TGA files in memory and checks what decode_image makes of them: pixels, sizes,
 * and on failure the absence of a buffer. The builders write header values as given, so the same
 * helpers make valid files and impossible ones. The fixture diverts debug output into a global
 * list for the length of a test and owns the image that the tests decode into. A successful decode
 * leaves a buffer that has to be freed before the image is used again, while a failed one leaves
 * nothing to free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "util/debug_output.h"
#include "util/image.h"

namespace {

// Global because the sink is a plain function that receives the text and no context pointer.
std::vector<std::string> g_output;
void capture(const char* text) { g_output.push_back(text); }

// Little-endian writer on top of a vector. It declares no constructor, which keeps it an
// aggregate, so Bytes{{'B', 'M'}} fills the vector base directly.
struct Bytes : std::vector<uint8_t> {
    void u8(uint32_t v) { push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        // u8 keeps the low byte of what it gets, so the value needs no mask here.
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v);
        u16(v >> 16);
    }
    // Overwrites four bytes already written; nothing is appended or bounds-checked, so at + 3 must
    // lie inside the vector.
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) (*this)[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// A BMP with the given header size, depth, colour table and stored rows.
Bytes bmp(int32_t w, int32_t h, uint16_t bits, const std::vector<uint32_t>& palette, const std::vector<uint8_t>& rows,
          uint32_t header_size = 40) {
    Bytes b;
    // Pixels start after the 14-byte file header, the info header and 4 bytes per colour: with 3
    // colours and a 40-byte header, 14 + 40 + 12 = 66.
    uint32_t offset = 14 + header_size + 4 * static_cast<uint32_t>(palette.size());
    b.u8('B');
    b.u8('M');
    b.u32(offset + static_cast<uint32_t>(rows.size()));
    b.u32(0);
    b.u32(offset);
    // The fields from here to the last zero make 40 bytes, and a longer header is filled up with
    // zeros. A header_size below 40 would put the colour table and rows later than the offset
    // says.
    b.u32(header_size);
    // Width and height are signed parameters written bit for bit, which lets a test store a zero
    // width or a negative height.
    b.u32(static_cast<uint32_t>(w));
    b.u32(static_cast<uint32_t>(h));
    b.u16(1);
    b.u16(bits);
    b.u32(0);
    b.u32(static_cast<uint32_t>(rows.size()));
    b.u32(0);
    b.u32(0);
    b.u32(static_cast<uint32_t>(palette.size()));
    b.u32(0);
    while (b.size() < 14 + header_size) b.u8(0);
    // A colour 0x00RRGGBB written low byte first gives the blue, green, red, zero order of a BMP
    // colour table.
    for (uint32_t c : palette) b.u32(c);
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

Bytes tga(uint8_t id_length, uint8_t map_type, uint8_t type, uint16_t w, uint16_t h, uint8_t bits,
          const std::vector<uint8_t>& pixels) {
    Bytes b;
    b.u8(id_length);
    b.u8(map_type);
    b.u8(type);
    // The rest of the colour-map description (5 bytes) and the picture's origin (4 bytes), all
    // zero; the whole header comes to 18 bytes.
    for (int i = 0; i < 9; ++i) b.u8(0);
    b.u16(w);
    b.u16(h);
    b.u8(bits);
    // A zero descriptor means a bottom-left origin, so the first stored row is the bottom one.
    b.u8(0);
    for (int i = 0; i < id_length; ++i) b.u8('I');
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

class DecodeImage : public ::testing::Test {
protected:
    void SetUp() override {
        g_output.clear();
        previous_ = util_set_debug_sink(capture);
    }
    // Runs after a failed ASSERT too, so the sink and the buffer are released on each way out. The
    // image may already have been freed by the test or never filled.
    void TearDown() override {
        util_set_debug_sink(previous_);
        decoded_image_free(&image_);
    }
    DecodedImage image_{};
    DebugSink previous_ = nullptr;
};

}  // namespace

TEST_F(DecodeImage, Bmp8WithColourTableSwapsRowsAndSkipsPadding) {
    // Two stored rows of 2 indices + 2 padding bytes each; the first is the bottom row.
    Bytes b = bmp(2, 2, 8, {0x00112233, 0x00445566, 0x00778899}, {0, 1, 9, 9, 2, 0, 9, 9});
    ASSERT_EQ(decode_image(&image_, b.data(), b.size()), 1);
    ASSERT_EQ(image_.w, 2u);
    ASSERT_EQ(image_.h, 2u);
    EXPECT_EQ(image_.byte_size, 16u);
    // The stored rows are {0, 1} and {2, 0}; the second one comes out on top as colours 2 and 0.
    // The table's fourth byte is 0, yet alpha is 0xFF.
    const uint32_t expected[] = {0xFF778899, 0xFF112233, 0xFF112233, 0xFF445566};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image_.pixels[i], expected[i]) << i;
}

TEST_F(DecodeImage, Bmp8ColourTableFollowsALongerHeader) {
    // The table starts at 14 + 124 = 138. A decoder that assumed 54 would read the header's zero
    // filling and return black.
    Bytes b = bmp(1, 1, 8, {0x00ABCDEF}, {0, 0, 0, 0}, 124);
    ASSERT_EQ(decode_image(&image_, b.data(), b.size()), 1);
    EXPECT_EQ(image_.pixels[0], 0xFFABCDEFu);
}

TEST_F(DecodeImage, Bmp8IndexPastTheTableIsBlack) {
    // The file has 14 + 40 + 4 + 4 = 62 bytes, and entry 7 would start at 54 + 28 = 82, outside
    // the input.
    Bytes b = bmp(1, 1, 8, {0x00ABCDEF}, {7, 0, 0, 0});
    ASSERT_EQ(decode_image(&image_, b.data(), b.size()), 1);
    EXPECT_EQ(image_.pixels[0], 0xFF000000u);
}

TEST_F(DecodeImage, TgaRowsAreUnpaddedAndTheIdIsSkipped) {
    // 3 pixels wide, 24 bits: 9-byte rows; 2 rows, stored bottom first.
    std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (uint8_t id : {0, 5}) {
        Bytes b = tga(id, 0, 2, 3, 2, 24, px);
        ASSERT_EQ(decode_image(&image_, b.data(), b.size()), 1) << int(id);
        // The second stored row starts at byte 9 of px with 10, 11, 12 as blue, green, red. Pixel
        // 5 is the bottom right, the end of the first stored row: 7, 8, 9.
        EXPECT_EQ(image_.pixels[0], 0xFF0C0B0Au) << int(id);  // top-left: second stored row
        EXPECT_EQ(image_.pixels[5], 0xFF090807u) << int(id);
        decoded_image_free(&image_);
    }
    Bytes grey = tga(0, 0, 3, 1, 1, 8, {0x7F});
    ASSERT_EQ(decode_image(&image_, grey.data(), grey.size()), 1);
    EXPECT_EQ(image_.pixels[0], 0xFF7F7F7Fu);
}

TEST_F(DecodeImage, HostileInputsFailWithoutBuffer) {
    struct Case {
        const char* what;
        Bytes bytes;
        // Null where the text is not checked; one message is still required.
        const char* message;
    };
    // Exactly 4 * 4 * 4 = 64 bytes of rows, so dropping one byte is enough to make them
    // incomplete.
    Bytes truncated = bmp(4, 4, 32, {}, std::vector<uint8_t>(64, 1));
    truncated.pop_back();
    Bytes offset_out = bmp(1, 1, 24, {}, {1, 2, 3, 0});
    // Byte 10 holds the pixel offset, here moved far beyond the 58-byte file.
    offset_out.put32(10, 0xFFFFFFF0u);
    // 65535 * 65535 * 4 is about 16 GiB. The 0x10000 square BMP below needs 2^34 bytes, which
    // would wrap to 0 in 32 bits.
    Bytes huge_tga = tga(0, 0, 2, 0xFFFF, 0xFFFF, 32, {0, 0, 0, 0});
    const Case cases[] = {
        {"colour-mapped tga", tga(0, 1, 1, 1, 1, 8, {0}), "err : match / tga index color"},
        {"16-bit bmp", bmp(1, 1, 16, {}, {0, 0, 0, 0}), "err : load memory / bloken?"},
        {"16-bit tga", tga(0, 0, 2, 1, 1, 16, {0, 0}), "err : load memory / bloken?"},
        {"rle tga", tga(0, 0, 10, 1, 1, 24, {0, 0, 0, 0}), "err : load memory / bloken?"},
        {"not an image", Bytes{{'P', 'K', 3, 4, 5}}, "err : load memory / bloken?"},
        {"negative height", bmp(2, -2, 32, {}, std::vector<uint8_t>(16)), nullptr},
        {"zero width", bmp(0, 2, 32, {}, std::vector<uint8_t>(16)), nullptr},
        {"w*h*4 overflows", bmp(0x10000, 0x10000, 32, {}, {0, 0, 0, 0}), nullptr},
        {"truncated rows", truncated, nullptr},
        {"offset past the end", offset_out, nullptr},
        {"tga larger than the cap", huge_tga, nullptr},
        {"short bmp header", Bytes{{'B', 'M', 0, 0}}, nullptr},
    };
    for (const Case& c : cases) {
        g_output.clear();
        EXPECT_EQ(decode_image(&image_, c.bytes.data(), c.bytes.size()), 0) << c.what;
        EXPECT_EQ(image_.pixels, nullptr) << c.what;
        EXPECT_EQ(image_.byte_size, 0u) << c.what;
        ASSERT_EQ(g_output.size(), 1u) << c.what;
        if (c.message) {
            EXPECT_EQ(g_output[0], c.message) << c.what;
        }
    }
}

TEST_F(DecodeImage, EveryTruncationOfAValidImageFailsCleanly) {
    Bytes b = bmp(3, 3, 8, {0x00FF0000, 0x0000FF00}, std::vector<uint8_t>(12, 1));
    // The file is 14 + 40 + 8 + 12 = 74 bytes long, so lengths 0 to 73 must fail; the full decode
    // after the loop shows that the cut alone was the cause.
    for (size_t n = 0; n < b.size(); ++n) {
        std::vector<uint8_t> cut(b.begin(), b.begin() + static_cast<long>(n));
        EXPECT_EQ(decode_image(&image_, cut.data(), cut.size()), 0) << n;
    }
    EXPECT_EQ(decode_image(&image_, b.data(), b.size()), 1);
}

TEST_F(DecodeImage, MutatedHeadersNeverReadPastTheInput) {
    // Bytes copied into an exact-size buffer, so a read past it is caught
    // by the heap checks of a sanitizer build.
    const Bytes seeds[] = {bmp(3, 2, 8, {1, 2, 3}, std::vector<uint8_t>(8, 2)),
                           bmp(2, 2, 24, {}, std::vector<uint8_t>(16, 3)),
                           tga(4, 0, 2, 2, 2, 32, std::vector<uint8_t>(16, 4))};
    // A fixed start value makes each run mutate the same bytes, so a failure can be repeated.
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (const Bytes& seed : seeds) {
        for (int round = 0; round < 2000; ++round) {
            std::vector<uint8_t> bytes(seed.begin(), seed.end());
            // The shifts skip the generator's low bits, which repeat after short periods.
            // Positions may coincide, so a round changes up to three bytes.
            for (int k = 0; k < 3; ++k) bytes[(next() >> 8) % bytes.size()] = static_cast<uint8_t>(next() >> 16);
            std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
            memcpy(exact.get(), bytes.data(), bytes.size());
            // Either outcome is accepted, since some mutations leave a valid picture; what counts
            // is that size and buffer agree with the result.
            if (decode_image(&image_, exact.get(), bytes.size())) {
                EXPECT_EQ(image_.byte_size, image_.w * image_.h * 4);
                decoded_image_free(&image_);
            } else {
                EXPECT_EQ(image_.pixels, nullptr);
            }
        }
    }
}
