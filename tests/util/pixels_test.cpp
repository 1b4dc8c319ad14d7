// Pixel copies, row flips, a mask into a picture's alpha, and the small
// arithmetic helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image_writer.h"
#include "util/arith.h"
#include "util/debug_output.h"
#include "util/pixels.h"

// Pitches count elements of the buffer, not bytes. The 9s after each source row must not be
// copied, and the destination's own spare columns keep their 0.
TEST(Pixels, BlitsKeepEachBuffersPitch) {
    const std::vector<uint32_t> src = {1, 2, 3, 9, 4, 5, 6, 9};  // 3 x 2 in rows of 4
    std::vector<uint32_t> dst(10, 0);                            // rows of 5
    blit32(dst.data(), 5, src.data(), 4, 3, 2);
    EXPECT_EQ(dst, (std::vector<uint32_t>{1, 2, 3, 0, 0, 4, 5, 6, 0, 0}));
    const std::vector<uint8_t> bytes = {1, 2, 9, 3, 4, 9};
    std::vector<uint8_t> out(6, 0);
    blit8(out.data(), 3, bytes.data(), 3, 2, 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 0, 3, 4, 0}));
}

TEST(Pixels, Rgb24RowsAndFlips) {
    // Two rows of two pixels (blue, green, red), rows padded to 8 bytes.
    const std::vector<uint8_t> rgb = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0,
                                      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0, 0};
    std::vector<uint32_t> argb(4);
    // The pitch of 8 is in bytes: 2 pixels of 3 bytes and 2 of padding. Bytes 01 02 03 become
    // 0xFF030201, with alpha set to full.
    rgb24_rows_to_argb(argb.data(), rgb.data(), 8, 2, 2);
    EXPECT_EQ(argb, (std::vector<uint32_t>{0xFF030201, 0xFF060504, 0xFF131211, 0xFF161514}));
    rgb24_flip_to_argb(argb.data(), rgb.data(), 8, 2, 2);
    EXPECT_EQ(argb, (std::vector<uint32_t>{0xFF131211, 0xFF161514, 0xFF030201, 0xFF060504}));

    const std::vector<uint8_t> rows = {1, 1, 2, 2, 3, 3};
    std::vector<uint8_t> flipped(6);
    flip8(flipped.data(), rows.data(), 2, 3);
    EXPECT_EQ(flipped, (std::vector<uint8_t>{3, 3, 2, 2, 1, 1}));
    // Here 3 is the row length in bytes, one 24-bit pixel: the rows {1, 1, 2} and {2, 3, 3} change
    // places and keep their byte order.
    flip24(flipped.data(), rows.data(), 3, 2);
    EXPECT_EQ(flipped, (std::vector<uint8_t>{2, 3, 3, 1, 1, 2}));
    const std::vector<uint32_t> words = {1, 2, 3, 4};
    std::vector<uint32_t> flipped_words(4);
    flip32(flipped_words.data(), words.data(), 2, 2);
    EXPECT_EQ(flipped_words, (std::vector<uint32_t>{3, 4, 1, 2}));
}

TEST(Pixels, AMaskBecomesTheInverseOfThePicturesAlpha) {
    util_set_debug_sink([](const char*) {});
    DecodedImage image;
    ASSERT_EQ(decoded_image_alloc(&image, 2, 2), 1);
    EXPECT_EQ(image.byte_size, 16u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image.pixels[i], 0u) << "zeroed";
    // Alpha starts at 0 and the colour is not grey, so the checks below show that alpha is
    // replaced and colour is kept.
    for (int i = 0; i < 4; ++i) image.pixels[i] = 0x00123456;

    // Grey TGA, stored bottom row first: each value lands on its own pixel.
    const std::vector<uint32_t> grey = {0x000000, 0x400000, 0x800000, 0xFF0000};  // red is the grey written
    // Alpha becomes 255 - grey: 0x40 gives 0xBF, 0x80 gives 0x7F and 0xFF gives 0. The file is
    // encoded twice, for its pointer and its size; both temporaries live until the call has
    // returned.
    ASSERT_EQ(apply_mask_alpha(&image, kestrav::fixtures::tga_encode(2, 2, grey, 8, false, false).data(),
                               kestrav::fixtures::tga_encode(2, 2, grey, 8, false, false).size()),
              1);
    EXPECT_EQ(image.pixels[0], 0xFF123456u);
    EXPECT_EQ(image.pixels[1], 0xBF123456u);
    EXPECT_EQ(image.pixels[2], 0x7F123456u);
    EXPECT_EQ(image.pixels[3], 0x00123456u);

    // 8-bit BMP: the colour-table entry's first byte, its blue.
    const std::vector<uint32_t> indexed = {0x000000B0, 0x00FF0000, 0x00FF0000, 0x000000B0};
    const std::vector<uint8_t> bmp = kestrav::fixtures::bmp_encode(2, 2, indexed, 8);
    ASSERT_EQ(apply_mask_alpha(&image, bmp.data(), bmp.size()), 1);
    // Blue 0xB0 gives 255 - 176 = 79, or 0x4F. The red entry has blue 0 and so gives full alpha,
    // which shows that red is not looked at.
    EXPECT_EQ(image.pixels[0] >> 24, 0x4Fu);
    EXPECT_EQ(image.pixels[1] >> 24, 0xFFu);

    // Another size, or no picture at all, changes nothing.
    const std::vector<uint8_t> wide = kestrav::fixtures::tga_encode(3, 2, std::vector<uint32_t>(6, 0), 8, false, false);
    EXPECT_EQ(apply_mask_alpha(&image, wide.data(), wide.size()), 0);
    // Twenty bytes end inside the BMP's headers, so the mask cannot be decoded.
    EXPECT_EQ(apply_mask_alpha(&image, bmp.data(), 20), 0);
    // Still the value from the last mask that was accepted.
    EXPECT_EQ(image.pixels[0] >> 24, 0x4Fu);
    decoded_image_free(&image);
    // Freeing also clears the pointer, and the two refused sizes after it, a zero width and one
    // past the limit, must leave it null.
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(decoded_image_alloc(&image, 0, 2), 0);
    EXPECT_EQ(decoded_image_alloc(&image, kMaxImageSide + 1, 1), 0);
    EXPECT_EQ(image.pixels, nullptr);
    util_set_debug_sink(nullptr);
}

TEST(Arith, Cases) {
    uint16_t table[256] = {};
    table[uint8_t('a')] = 0x1234;
    table[uint8_t('b')] = 0x00FF;
    // The entries of the characters are combined by xor: 0x1234 ^ 0x00FF = 0x12CB, and two equal
    // characters cancel to 0.
    EXPECT_EQ(table_hash16("ab", table), 0x12CB);
    EXPECT_EQ(table_hash16("aa", table), 0);
    EXPECT_EQ(and_not(0xF0F0u, 0x00FFu), 0xF000u);
    EXPECT_EQ(gcd(1920, 1080), 120u);
    EXPECT_EQ(gcd(7, 0), 7u);
    EXPECT_EQ(gcd(0, 0), 0u);
    // A power of two is its own answer, 0 stays 0, and above 0x80000000 the next power needs 33
    // bits, so the result is 0.
    for (auto [v, p] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 0}, {1, 1}, {3, 4}, {64, 64}, {65, 128}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}})
        EXPECT_EQ(next_pow2(v), p) << v;
    // A full turn is 512 units, so (0, 5) is a quarter turn, 128. The zero vector has no direction
    // and gives 384, the same as straight down the y axis. (1000, 1) is under a tenth of a unit
    // and comes out as 0.
    struct Angle {
        int32_t x, y, a;
    } angles[] = {{1, 0, 0},     {1, 1, 64},   {0, 5, 128},  {-1, 1, 192}, {-1, 0, 256},
                  {-1, -1, 320}, {0, -5, 384}, {1, -1, 448}, {0, 0, 384},  {1000, 1, 0}};
    for (const Angle& k : angles) EXPECT_EQ(angle512(k.x, k.y), k.a) << k.x << "," << k.y;
}
