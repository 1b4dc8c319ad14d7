// Image files: the decoders on good files, and on truncated or hostile
// ones (a failed load, never a crash); pixel operations between sprites.
#include <gtest/gtest.h>

#include <cstring>

#include "image_writer.h"
#include "pac_writer.h"
#include "render_env.h"
#include "vzt_writer.h"

using namespace render_test;
using namespace kestrav::fixtures;

namespace {

// 3 x 2 picture with distinct colours and alphas.
const std::vector<uint32_t> kPic = {0xFF102030, 0x80405060, 0x00708090, 0xFFA0B0C0, 0x40D0E0F0, 0xFF010203};

// Returns the top-left w x h pixels row by row, so pixel (x, y) is element y * w + x. The pitch is
// counted in pixels, not bytes, because it indexes a uint32_t pointer. If the lock gives no pixels
// the result is empty, and if the sprite has fewer rows it is shorter than w * h, so comparing
// whole vectors also catches those cases. The width is not checked against the pitch, so callers
// must pass one that fits.
std::vector<uint32_t> read_sprite(KivHandle s, int w, int h) {
  std::vector<uint32_t> out;
  int32_t pitch = 0, rows = 0;
  uint32_t* px = KivSpriteLock(s, &pitch, &rows);
  if (!px) return out;
  for (int y = 0; y < h && y < rows; ++y)
    for (int x = 0; x < w; ++x) out.push_back(px[size_t(y) * pitch + x]);
  KivSpriteUnlock(s);
  return out;
}

// Grey files carry one channel (the writer takes red): opaque grey.
std::vector<uint32_t> grey(std::vector<uint32_t> v) {
  // Spreads bits 16 to 23 over all three channels: 0x80405060 has red 0x40 and becomes 0xFF404040.
  for (auto& p : v) p = 0xFF000000u | ((p >> 16) & 255) * 0x010101u;
  return v;
}

// The expected result for formats that store no alpha: 0x80405060 comes back as 0xFF405060, with
// the colour bits unchanged.
std::vector<uint32_t> opaque(std::vector<uint32_t> v) {
  for (auto& p : v) p |= 0xFF000000u;
  return v;
}

// One picture goes through every encoder variant, and each must give the pixels its format can
// hold: exact for 32 bits, alpha forced to 255 for 24-bit files and the 8-bit BMP, grey for the
// 8-bit TGA.
TEST(ImageLoad, GoodFilesDecodeExactly) {
  api();
  VztPicture vz;
  vz.width = 3;
  vz.height = 2;
  // The cell is narrower than the picture, so a loader that reported the surface width as the cell
  // width would fail for the VZT cases. The TGA and BMP cases expect one cell as wide as the
  // surface, 3.
  vz.cell_width = 1;
  vz.cell_height = 2;
  vz.x = -7;
  vz.y = 9;
  vz.pixels = kPic;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> want;
    int cell_w, x, y;
  } cases[] = {
      {"raw.vzt", vzt_encode(vz, false), kPic, 1, -7, 9},
      {"lz4.vzt", vzt_encode(vz, true), kPic, 1, -7, 9},
      {"t32.tga", tga_encode(3, 2, kPic, 32, false, true, 5, 6), kPic, 3, 5, 6},
      {"t32rle_bottom.tga", tga_encode(3, 2, kPic, 32, true, false), kPic, 3, 0, 0},
      {"t24.tga", tga_encode(3, 2, kPic, 24), opaque(kPic), 3, 0, 0},
      {"b32.bmp", bmp_encode(3, 2, kPic, 32), kPic, 3, 0, 0},
      {"b24_topdown.bmp", bmp_encode(3, 2, kPic, 24, true), opaque(kPic), 3, 0, 0},
      {"b8.bmp", bmp_encode(3, 2, kPic, 8), opaque(kPic), 3, 0, 0},
      {"g8.tga", tga_encode(3, 2, kPic, 8), grey(kPic), 3, 0, 0},
      {"g8rle.tga", tga_encode(3, 2, kPic, 8, true), grey(kPic), 3, 0, 0},
  };
  for (const Case& c : cases) {
    std::string path = write_scratch(c.name, c.bytes);
    Sprites sp;
    KivHandle s = sp.add(KivSpriteLoad(0, path.c_str(), 10));
    ASSERT_NE(s, 0u) << c.name;
    // A failed lock gives an empty vector, so this also fails when the sprite has no readable
    // pixels.
    EXPECT_EQ(read_sprite(s, 3, 2), c.want) << c.name;
    SpriteInfo info;
    ASSERT_TRUE(KivSpriteGetInfo(s, &info));
    EXPECT_EQ(info.flags & 1, 0u) << "loaded sprites start hidden";
    EXPECT_EQ(info.surface_w, 3u);
    EXPECT_EQ(info.surface_h, 2u);
    EXPECT_EQ(int(info.cell_w), c.cell_w) << c.name;
    EXPECT_EQ(info.x, float(c.x)) << c.name;
    EXPECT_EQ(info.y, float(c.y)) << c.name;
    EXPECT_EQ(info.priority, 10u);
    // The header-only form sees the same geometry.
    KivHandle i = sp.add(KivSpriteInfoCreate(path.c_str(), 0, 0, 3));
    ASSERT_NE(i, 0u) << c.name;
    SpriteInfo ii;
    KivSpriteGetInfo(i, &ii);
    EXPECT_EQ(ii.surface_w, 3u);
    EXPECT_EQ(ii.cell_w, info.cell_w);
    EXPECT_EQ(ii.flags & 2, 2u) << "pixel-less";
    // Preset to nonzero, so the check below shows that a refused lock clears the pitch itself
    // rather than leaving it as it was.
    int32_t pitch = 1, rows = 1;
    EXPECT_EQ(KivSpriteLock(i, &pitch, &rows), nullptr);
    EXPECT_EQ(pitch, 0);
  }
}

TEST(ImageLoad, ArchiveMembersLoadFromTheirOffset) {
  api();
  VztPicture a, b;
  a.width = b.width = 2;
  a.height = b.height = 1;
  a.pixels = {0xFF112233, 0xFF445566};
  b.pixels = {0xFF778899, 0xFFAABBCC};  // the same size: only the offset differs
  kestrav::fixtures::PacWriter w;
  // Stored with backslashes and lower case; the loads below use forward slashes, upper case and
  // the stored form, and each must find its member.
  w.add("pics\\a.vzt", vzt_encode(a));
  w.add("pics\\b.vzt", vzt_encode(b));
  write_scratch("renderpics.pac", w.build());
  // The archive has to be written before this call, and it is named here without its extension.
  ASSERT_EQ(KivSystemPathSet("renderpics"), 1);
  Sprites sp;
  KivHandle sa = sp.add(KivSpriteLoad(0, "pics/a.vzt", 1));
  KivHandle sb = sp.add(KivSpriteLoad(0, "PICS\\B.VZT", 1));
  ASSERT_NE(sa, 0u);
  ASSERT_NE(sb, 0u);
  EXPECT_EQ(read_sprite(sa, 2, 1), a.pixels);
  EXPECT_EQ(read_sprite(sb, 2, 1), b.pixels);
  // A second load of the same member shares the decoded pixels until written.
  KivHandle sa2 = sp.add(KivSpriteLoad(0, "pics\\a.vzt", 1));
  // A null rectangle paints the whole sprite. The write must give sa2 its own pixels first, or sa
  // would turn black as well.
  KivSpritePaint(sa2, nullptr, 0xFF000000);
  EXPECT_EQ(read_sprite(sa, 2, 1), a.pixels);
  EXPECT_EQ(read_sprite(sa2, 2, 1), (std::vector<uint32_t>{0xFF000000, 0xFF000000}));
}

// When every pixel has alpha 0, the alpha byte is taken as unused and the picture becomes opaque.
// The b32.bmp case above is the counterpart: kPic has one pixel with alpha 0 among others that are
// not, and there the zero is kept.
TEST(ImageLoad, ThirtyTwoBitBmpWithoutAlphaIsOpaque) {
  api();
  std::vector<uint32_t> px = {0x00112233, 0x00445566};
  Sprites sp;
  // The temporary path string lives until the end of the full expression, so its c_str() stays
  // valid during the load.
  KivHandle s = sp.add(KivSpriteLoad(0, write_scratch("noalpha.bmp", bmp_encode(2, 1, px, 32)).c_str(), 1));
  ASSERT_NE(s, 0u);
  EXPECT_EQ(read_sprite(s, 2, 1), (std::vector<uint32_t>{0xFF112233, 0xFF445566}));
}

// Overwrites four bytes in host byte order, which is little-endian on Windows like the file
// fields. The memcpy allows unaligned offsets such as 18 in a BMP. Nothing checks the range, so at
// + 4 must not exceed the size of the buffer.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

TEST(ImageLoad, TruncatedOrHostileFilesFailCleanly) {
  api();
  VztPicture vz;
  vz.width = 4;
  vz.height = 4;
  vz.pixels.assign(16, 0xFF336699);
  const std::vector<uint8_t> vzt = vzt_encode(vz, false), vzl = vzt_encode(vz, true);
  std::vector<uint32_t> px16(16, 0xFF808080);
  // Makes the 16 pixels distinct, 0xFF808080 to 0xFF80808F; the sum stays inside the lowest byte,
  // so no carry reaches the other channels.
  for (size_t i = 0; i < 16; ++i) px16[i] += uint32_t(i);
  const std::vector<uint8_t> tga = tga_encode(4, 4, px16, 32), tgr = tga_encode(4, 4, px16, 32, true);
  const std::vector<uint8_t> bmp = bmp_encode(4, 4, px16, 32);
  // Takes the file by value, so the good original stays whole for the next case.
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  // Works on its own copy too; f may change bytes in place, or insert and resize.
  auto edit = [](std::vector<uint8_t> b, auto f) {
    f(b);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty.tga", {}},
      {"vzt_header_only.vzt", cut(vzt, 40)},
      {"vzt_short_data.vzt", cut(vzt, vzt.size() - 1)},
      {"vzt_short_header.vzt", cut(vzt, 20)},
      {"vzt_huge.vzt", edit(vzt,
                            [](auto& b) {
                              // 0x10000 x 0x10000 is 2^32 pixels, which wraps to 0 in 32-bit
                              // arithmetic and would look like an empty picture.
                              put32(b, 8, 0x10000);
                              put32(b, 12, 0x10000);
                            })},
      {"vzt_zero_width.vzt", edit(vzt, [](auto& b) { put32(b, 8, 0); })},
      {"vzt_size_lies.vzt", edit(vzt, [](auto& b) { put32(b, 36, 0xFFFFFFF0u); })},
      {"vzt_overflow.vzt", edit(vzt,
                                [](auto& b) {
                                  // The pixel count 0x40008000 still fits in 32 bits, but times 4
                                  // bytes it is 0x100020000, which wraps to 0x20000. Only a size
                                  // check done in wider arithmetic notices it.
                                  put32(b, 8, 0x8000);
                                  put32(b, 12, 0x8001);
                                })},
      {"vzt_cell_too_big.vzt", edit(vzt, [](auto& b) { put32(b, 16, 5); })},
      {"vzt_encoding.vzt", edit(vzt, [](auto& b) { put32(b, 32, 7); })},
      {"vzt_version.vzt", edit(vzt, [](auto& b) { put16(b, 4, 2); })},
      {"lz4_truncated.vzt",
       edit(cut(vzl, vzl.size() - 3), [&](auto& b) { put32(b, 36, uint32_t(vzl.size() - 43)); })},
      {"lz4_bad_offset.vzt", edit(vzl,
                                  [](auto& b) {
                                    // An LZ4 token for one literal followed by a long match. The
                                    // literal is 0xAA and the match offset 0xFFFF, so the match
                                    // would copy from 65535 bytes back when only one byte has been
                                    // output.
                                    b[40] = 0x1F;
                                    b[41] = 0xAA;
                                    b[42] = 0xFF;
                                    b[43] = 0xFF;
                                  })},
      {"lz4_garbage.vzt", edit(vzl,
                               [](auto& b) {
                                 // In LZ4 a length byte of 255 means that another one follows, so
                                 // the literal length keeps growing until the input runs out.
                                 for (size_t i = 40; i < b.size(); ++i) b[i] = 0xFF;
                               })},
      {"tga_short.tga", cut(tga, 17)},
      {"tga_short_pixels.tga", cut(tga, tga.size() - 1)},
      {"tga_rle_short.tga", cut(tgr, tgr.size() - 2)},
      {"tga_rle_overrun.tga", edit(cut(tga, 18),
                                   [](auto& b) {
                                     // Type 10 is run-length true colour. Packet byte 0xFF repeats
                                     // one pixel 128 times, so the first packet already exceeds
                                     // the 16 pixels of the picture.
                                     b[2] = 10;
                                     for (int i = 0; i < 4; ++i)
                                       b.insert(b.end(), {0xFF, 1, 2, 3, 4});  // 4 x 128 pixels
                                   })},
      {"tga_rle_claims_huge.tga", edit(cut(tgr, 30),
                                       [](auto& b) {
                                         // The header asks for 8192 x 8192 pixels, 256 MiB once
                                         // decoded, while only 12 bytes of packets follow the
                                         // 18-byte header.
                                         put16(b, 12, 8192);
                                         put16(b, 14, 8192);
                                       })},
      {"lz4_claims_huge.vzt", edit(vzl,
                                   [](auto& b) {
                                     put32(b, 8, 8192);
                                     put32(b, 12, 8192);
                                   })},
      {"tga_id_past_end.tga", edit(tga,
                                   [](auto& b) {
                                     // The pixels would start at 18 + 255 = 273, beyond the 100
                                     // bytes the file is set to.
                                     b[0] = 255;
                                     b.resize(100);
                                   })},
      {"tga_cmap_past_end.tga", edit(tga,
                                     [](auto& b) {
                                       // Declares a colour map of 65535 entries of 32 bits, 262140
                                       // bytes to skip before the pixels, far more than the file
                                       // holds.
                                       b[1] = 1;
                                       put16(b, 5, 0xFFFF);
                                       b[7] = 32;
                                     })},
      {"tga_bpp16.tga", edit(tga, [](auto& b) { b[16] = 16; })},
      {"tga_type1.tga", edit(tga, [](auto& b) { b[2] = 1; })},
      {"tga_zero.tga", edit(tga, [](auto& b) { put16(b, 12, 0); })},
      {"bmp_short_header.bmp", cut(bmp, 30)},
      {"bmp_short_pixels.bmp", cut(bmp, bmp.size() - 1)},
      {"bmp_offbits_past_end.bmp", edit(bmp, [](auto& b) { put32(b, 10, 0x7FFFFFF0); })},
      {"bmp_negative_width.bmp", edit(bmp, [](auto& b) { put32(b, 18, uint32_t(-4)); })},
      {"bmp_huge.bmp", edit(bmp,
                            [](auto& b) {
                              // 100000 x 100000 is 10^10 pixels, more than 32 bits can count.
                              put32(b, 18, 100000);
                              put32(b, 22, 100000);
                            })},
      {"bmp_min_height.bmp", edit(bmp, [](auto& b) { put32(b, 22, 0x80000000u); })},
      {"bmp_header_size.bmp", edit(bmp, [](auto& b) { put32(b, 14, 0xFFFFFFF0u); })},
      {"bmp_rle.bmp", edit(bmp, [](auto& b) { put32(b, 30, 1); })},
      {"bmp_palette_past_end.bmp", edit(bmp,
                                        [](auto& b) {
                                          // An 8-bit picture with 200 palette entries needs 800
                                          // bytes of palette, but the file ends at byte 80.
                                          put16(b, 28, 8);
                                          put32(b, 46, 200);
                                          b.resize(80);
                                        })},
      {"bmp_palette_too_big.bmp", edit(bmp,
                                       [](auto& b) {
                                         // Here the entry count itself is impossible, since an
                                         // 8-bit index reaches no more than 256 colours.
                                         put16(b, 28, 8);
                                         put32(b, 46, 100000);
                                       })},
      {"bmp_bitfields_short.bmp", edit(cut(bmp, 60), [](auto& b) { put32(b, 30, 3); })},
      {"bmp_bitfields_zero.bmp", edit(bmp,
                                      [](auto& b) {
                                        // Compression 3 means channel masks follow the 40-byte
                                        // info header, at 14 + 40 = 54. The first one, red, is set
                                        // to zero and so selects no bits.
                                        put32(b, 30, 3);
                                        put32(b, 54, 0);
                                      })},
  };
  // Both marks are taken before the loop, so that handles and log lines left by earlier tests do
  // not count.
  uint32_t sprites_before = api()->live_handles(KIV_HT_SPRITE);
  uint32_t errors_from = api()->log_last_seq();
  for (const Case& c : cases) {
    std::string path = write_scratch(c.name, c.bytes);
    EXPECT_EQ(KivSpriteLoad(0, path.c_str(), 1), 0u) << c.name;
  }
  // A load that fails halfway must not leave a sprite handle behind.
  EXPECT_EQ(api()->live_handles(KIV_HT_SPRITE), sprites_before);
  // Each names its file once in the log.
  EXPECT_NE(api()->log_find(errors_from, "vzt_size_lies.vzt"), 0u);
  // A missing file is quiet.
  uint32_t seq = api()->log_last_seq();
  std::string missing = scratch_dir() + "\\no_such_file.vzt";
  EXPECT_EQ(KivSpriteLoad(0, missing.c_str(), 1), 0u);
  EXPECT_EQ(KivSpriteInfoCreate(missing.c_str(), 0, 0, 1), 0u);
  EXPECT_EQ(api()->log_find(seq, "no_such_file"), 0u);
}

TEST(PixelOps, PaintCopyMixAndMaskAreClipped) {
  Sprites sp;
  KivHandle d = sp.add(KivSpriteCreate(0, 4, 4, 1));
  KivHandle s = sp.add(KivSpriteCreate(0, 2, 2, 1));
  // Rectangles are left, top, right, bottom with the right and bottom edges excluded, so this one
  // covers x = 0 in all four rows: elements 0, 4, 8 and 12.
  int32_t r[4] = {-5, -5, 1, 10};  // left column, clipped
  KivSpritePaint(d, r, 0xFF111111);
  KivSpritePaint(s, nullptr, 0x80FF0000);
  auto p = read_sprite(d, 4, 4);
  EXPECT_EQ(p[0], 0xFF111111u);
  EXPECT_EQ(p[12], 0xFF111111u);
  EXPECT_EQ(p[1], 0u);
  // Copy off every edge: only the overlap moves.
  KivCopySpriteToSpriteRGB(d, 3, 3, s, 0, 0, 5, 5);
  // Only source pixel (1, 1) lands inside, at (0, 0). The call before it likewise leaves one
  // pixel, at (3, 3).
  KivCopySpriteToSpriteRGB(d, -1, -1, s, 0, 0, 2, 2);
  // Source pixel (0, 0) would map to (10, 10), outside the 4 x 4 destination, so nothing is
  // written.
  KivCopySpriteToSpriteRGB(d, 0, 0, s, -10, -10, 100, 100);  // nothing overlaps at (0, 0)..
  p = read_sprite(d, 4, 4);
  // The copy replaces the pixel, alpha included, and does not blend.
  EXPECT_EQ(p[15], 0x80FF0000u);
  EXPECT_EQ(p[0], 0x80FF0000u);
  EXPECT_EQ(p[5], 0u);
  // Mix: half red over opaque grey.
  KivSpritePaint(d, nullptr, 0xFF808080);
  // The size comes before the source handle here, unlike in the copy call. This covers elements 5,
  // 6, 9 and 10; the next call is clipped to element 15.
  KivMixSpriteToSprite(d, 1, 1, 2, 2, s, 0, 0);
  KivMixSpriteToSprite(d, 3, 3, 9, 9, s, 0, 0);
  p = read_sprite(d, 4, 4);
  EXPECT_EQ(p[5], over_px(0xFFFF0000, 0xFF808080, 0x80));
  EXPECT_EQ(p[15], over_px(0xFFFF0000, 0xFF808080, 0x80));
  EXPECT_EQ(p[0], 0xFF808080u);
  // Same sprite as source and destination.
  KivCopySpriteToSpriteRGB(d, 1, 0, d, 0, 0, 3, 4);
  p = read_sprite(d, 4, 4);
  // The copy moved everything one column right, so element 6 must hold what element 5 held. A
  // plain left-to-right copy within the sprite would have overwritten element 5 with grey before
  // reading it.
  EXPECT_EQ(p[6], over_px(0xFFFF0000, 0xFF808080, 0x80));
  // Mask: alpha = 255 - red of the mask.
  uint32_t mpx[2] = {0xFF000000, 0xFFFFFFFF};
  // The last field is the size in bytes: 2 x 1 pixels x 4 = 8.
  DecodedImage m{2, 1, mpx, 8};
  KivSpriteMaskAlpha(d, 0, 0, 4, 4, &m, 0, 0);
  p = read_sprite(d, 4, 4);
  EXPECT_EQ(p[0] >> 24, 255u);
  EXPECT_EQ(p[1] >> 24, 0u);
  EXPECT_EQ(p[2] >> 24, 0xFFu) << "outside the mask: untouched";
  DecodedImage bad{2, 1, mpx, 9};  // size does not match
  // Opaque again, so that a mask applied by mistake would show as alpha 0 in element 1.
  KivSpritePaint(d, nullptr, 0xFF000000);
  KivSpriteMaskAlpha(d, 0, 0, 4, 4, &bad, 0, 0);
  KivSpriteMaskAlpha(d, 0, 0, 4, 4, nullptr, 0, 0);
  EXPECT_EQ(read_sprite(d, 4, 4)[1], 0xFF000000u);
  // Bad handles do nothing.
  KivSpritePaint(0, nullptr, 1);
  KivCopySpriteToSpriteRGB(0, 0, 0, s, 0, 0, 1, 1);
  // This time the destination is valid and the source handle is not.
  KivMixSpriteToSprite(d, 0, 0, 1, 1, 0x12345678, 0, 0);
}

TEST(PixelOps, BackBufferCopyTakesTheComposedFrame) {
  Sprites sp;
  sp.solid(0, 0, 2, 2, 0x80FFFFFF, 1);
  // The frame has to be composed before the copy reads it. The receiving sprite is created
  // afterwards and so is not part of the picture.
  compose();
  KivHandle b = sp.add(KivSpriteCreate(0, 3, 3, 1));
  KivSpriteBackBafferCopy(b);
  auto p = read_sprite(b, 3, 3);
  EXPECT_EQ(p[0], over_px(0xFFFFFFFF, 0xFF000000, 0x80));
  // Element 2 is at x = 2, just right of the 2 x 2 solid, and shows the opaque black background.
  EXPECT_EQ(p[2], 0xFF000000u);
}

TEST(PixelOps, SpriteCopyScalesIntoANewSprite) {
  Sprites sp;
  KivHandle s = sp.add(KivSpriteCreate(0, 4, 2, 1));
  int32_t left[4] = {0, 0, 2, 2};
  KivSpritePaint(s, nullptr, 0xFF0000FF);
  KivSpritePaint(s, left, 0xFFFF0000);
  int32_t src[4] = {0, 0, 4, 2}, dst[4] = {0, 0, 8, 4};
  KivHandle c = sp.add(KivSpriteCopy(0, s, src, dst, 5));
  ASSERT_NE(c, 0u);
  KivSpriteRelease(0, s);  // the copy owns its pixels
  auto p = read_sprite(c, 8, 4);
  // Stops here if the lock failed, because the vector would then be empty and the indexing below
  // out of range.
  ASSERT_EQ(p.size(), 32u);
  // Elements 0 and 7 are the two ends of the top row, away from the seam between red and blue, so
  // smoothing at the seam would not affect them.
  EXPECT_EQ(p[0], 0xFFFF0000u);
  EXPECT_EQ(p[7], 0xFF0000FFu);
  SpriteInfo info;
  KivSpriteGetInfo(c, &info);
  EXPECT_EQ(info.surface_w, 8u);
  EXPECT_EQ(info.flags & 1, 0u);
  // Left equals right, so the target has no width and no sprite is made.
  int32_t empty[4] = {0, 0, 0, 4};
  EXPECT_EQ(KivSpriteCopy(0, c, src, empty, 5), 0u);
  EXPECT_EQ(KivSpriteCopy(0, 0, src, dst, 5), 0u);
}

TEST(PixelOps, SpriteCopyOfARectangleStickingOutLeavesThatPartTransparent) {
  // 4 x 2: red, red, blue, blue. Copied at scale 1, what lies outside the
  // surface stays empty instead of the surface stretching over it.
  Sprites sp;
  KivHandle s = sp.add(KivSpriteCreate(0, 4, 2, 1));
  int32_t left[4] = {0, 0, 2, 2};
  KivSpritePaint(s, nullptr, 0xFF0000FF);
  KivSpritePaint(s, left, 0xFFFF0000);
  const uint32_t R = 0xFFFF0000u, B = 0xFF0000FFu;
  // Each source and target rectangle have the same size, so the scale is 1 and every column can be
  // followed. For "both sides" the source runs from x = -1 to 5: one empty column, then red, red,
  // blue, blue, then one empty column.
  struct Case {
    const char* what;
    int32_t src[4], dst[4];
    std::vector<uint32_t> row;  // every row of the copy
  } cases[] = {
      {"left", {-4, 0, 4, 2}, {0, 0, 8, 2}, {0, 0, 0, 0, R, R, B, B}},
      {"right", {2, 0, 6, 2}, {0, 0, 4, 2}, {B, B, 0, 0}},
      {"both sides", {-1, 0, 5, 2}, {0, 0, 6, 2}, {0, R, R, B, B, 0}},
      {"below", {0, 1, 4, 3}, {0, 0, 4, 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KivHandle copy = sp.add(KivSpriteCopy(0, s, c.src, c.dst, 5));
    ASSERT_NE(copy, 0u);
    const int w = c.dst[2] - c.dst[0], h = c.dst[3] - c.dst[1];
    auto p = read_sprite(copy, w, h);
    ASSERT_EQ(p.size(), size_t(w * h));
    if (c.row.empty()) {  // the first row from the surface, the second outside it
      EXPECT_EQ(std::vector<uint32_t>(p.begin(), p.begin() + w), (std::vector<uint32_t>{R, R, B, B}));
      EXPECT_EQ(std::vector<uint32_t>(p.begin() + w, p.end()), std::vector<uint32_t>(size_t(w), 0));
      continue;
    }
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(std::vector<uint32_t>(p.begin() + y * w, p.begin() + (y + 1) * w), c.row) << "row " << y;
  }
  // Starts at x = 4, exactly the excluded right edge of the surface, so the overlap is empty. That
  // gives no sprite at all, not a fully transparent one.
  int32_t outside[4] = {4, 0, 8, 2}, dst[4] = {0, 0, 4, 2};
  EXPECT_EQ(KivSpriteCopy(0, s, outside, dst, 5), 0u) << "nothing of the surface in it";
}

}  // namespace
