// Our movie container on the host: good files decode frame for frame, every
// cut and every hostile field is refused with a reason, and the frame clock
// is exact for whole and fractional rates.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "movie_format.h"
#include "movie_writer.h"
#include "sound_writer.h"

using namespace kiv::movie;
using namespace kestrav::fixtures;
using Bytes = std::vector<uint8_t>;

namespace {

// The engine's order: header, table, then each frame, from exact-size copies.
bool read_movie(const Bytes& b, size_t n, Header& h, std::vector<std::vector<uint32_t>>& frames,
                const char** why) {
  // A heap block of exactly n bytes lets a sanitizer see a read past the cut; an empty file still
  // gets one byte.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(exact.get(), b.data(), n);
  frames.clear();
  // read_header is handed kHeaderSize bytes, so a shorter file has to be stopped here. The comma
  // sets the reason and returns false.
  if (n < kHeaderSize) return *why = "short", false;
  if (!read_header(exact.get(), kHeaderSize, n, h, why)) return false;
  std::vector<FrameRef> t;
  // A table entry is eight bytes, a frame's offset and its size. The file's length goes in too, so
  // that entries can be checked against it before the loop below follows them.
  if (!read_table(exact.get() + kHeaderSize, size_t(h.frames) * 8, h, n, t, why)) return false;
  for (const FrameRef& f : t) {
    std::vector<uint32_t> px(size_t(frame_bytes(h) / 4));
    if (!decode_frame(exact.get() + f.offset, f.size, h, px.data(), why)) return false;
    frames.push_back(std::move(px));
  }
  return true;
}

void set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(MovieFormat, GoodMoviesDecodeFrameForFrame) {
  for (bool lz4 : {false, true}) {
    Movie m = counting_movie(5, 3, 6);
    m.lz4 = lz4;
    // Frames 3 and 4 are now equal, yet both must come back, so two table entries may share one
    // stored block.
    m.frames[4] = m.frames[3];    // stored once
    m.frames[2][7] = 0x12345678;  // a pixel that differs
    m.audio = wav_ramp16(8000, 1, 10);
    Bytes b = movie_encode(m);
    Header h;
    std::vector<std::vector<uint32_t>> got;
    const char* why = nullptr;
    ASSERT_TRUE(read_movie(b, b.size(), h, got, &why)) << why;
    EXPECT_EQ(h.width, 5u);
    EXPECT_EQ(h.height, 3u);
    EXPECT_EQ(got, m.frames);
    // An assertion, because an offset of 0 would make the comparison below read the header as
    // sound.
    ASSERT_GT(h.audio_offset, 0u);
    EXPECT_EQ(0, std::memcmp(b.data() + h.audio_offset, m.audio.data(), m.audio.size()));
    EXPECT_EQ(h.audio_size, m.audio.size());
  }
}

TEST(MovieFormat, EveryCutIsRefused) {
  Movie m = counting_movie(4, 4, 3);
  m.lz4 = true;
  Bytes b = movie_encode(m);
  // Stops one byte short of the whole file, so there is no length here that could be read.
  for (size_t n = 0; n < b.size(); ++n) {
    Header h;
    std::vector<std::vector<uint32_t>> got;
    const char* why = nullptr;
    EXPECT_FALSE(read_movie(b, n, h, got, &why)) << "cut to " << n;
  }
}

TEST(MovieFormat, HostileFieldsAreRefused) {
  // The two table entries take bytes 36..51, and a raw 4 x 2 frame is 32 bytes, which is why a
  // size of 31 must fail.
  Bytes good = movie_encode(counting_movie(4, 2, 2));  // table at 36, frames from 64
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"magic", 0, 0x31564D4B ^ 0x20},
      {"zero width", 4, 0},
      {"wider than 8192", 4, 8193},
      {"64 Mi pixels and more", 8, 0x10000000},
      {"zero frames", 12, 0},
      {"frame count past the file", 12, 100000},
      {"zero rate", 16, 0},
      {"zero rate denominator", 20, 0},
      {"over 1000 frames a second", 16, 1001},
      {"slower than one an hour", 20, 3601 * 30},
      {"unknown encoding", 24, 2},
      {"audio outside the file", 28, 40},
      {"frame inside the table", 36, 40},
      {"frame past the end", 36, 0xFFFFFF00u},
      {"raw frame of the wrong size", 40, 31},
  };
  // One field is spoiled at a time. The height of 0x10000000 makes 2^32 bytes at width 4, which is
  // 0 in 32-bit arithmetic.
  for (const Case& c : cases) {
    Bytes b = good;
    set32(b, c.at, c.value);
    // The offset needs a size with it: 40 and 8 describe sound lying inside the frame table.
    if (c.at == 28) set32(b, 32, 8);
    Header h;
    std::vector<std::vector<uint32_t>> got;
    const char* why = nullptr;
    EXPECT_FALSE(read_movie(b, b.size(), h, got, &why)) << c.name;
    EXPECT_NE(why, nullptr) << c.name;
  }
  Movie z = counting_movie(8, 8, 1);
  z.lz4 = true;
  Bytes b = movie_encode(z);
  uint32_t stored = uint32_t(b[40] | b[41] << 8);
  // Only the table's size changes and the block's bytes stay in the file, so a check against the
  // file's length can't find this; the LZ4 decoder has to.
  set32(b, 40, stored - 1);  // the block loses its last byte
  Header h;
  std::vector<std::vector<uint32_t>> got;
  const char* why = nullptr;
  EXPECT_FALSE(read_movie(b, b.size(), h, got, &why));
}

TEST(MovieFormat, FramesFollowTheRateExactly) {
  Header h;
  h.frames = 30;
  h.rate_num = 30;
  h.rate_den = 1;
  EXPECT_EQ(duration_ms(h), 1000u);
  EXPECT_EQ(frame_at(h, 0), 0u);
  // Frame 1 starts at 33.33 ms, so 33 still shows frame 0 and 34 is the first whole millisecond of
  // frame 1.
  EXPECT_EQ(frame_at(h, 33), 0u);
  EXPECT_EQ(frame_at(h, 34), 1u);
  EXPECT_EQ(frame_at(h, 999), 29u);
  // At the end the answer is the frame count itself, one past the last frame, and not a repeat of
  // frame 29.
  EXPECT_EQ(frame_at(h, 1000), 30u);
  h.rate_num = 30000;
  h.rate_den = 1001;
  EXPECT_EQ(duration_ms(h), 1001u);
  for (uint64_t i = 0; i <= 30; ++i) {
    // Starts are rounded up to a whole millisecond: frame 1 begins at 33.37, so 34 belongs to it
    // and 33 doesn't. Frame 0 has no millisecond before it, and 0 - 1 would wrap.
    EXPECT_EQ(frame_at(h, frame_start_ms(h, i)), i) << i;
    if (i) EXPECT_EQ(frame_at(h, frame_start_ms(h, i) - 1), i - 1) << i;
  }
}

}  // namespace
