// The movie container. It is our own: whole frames, each raw or LZ4-packed,
// shown at a fixed frame rate, with an optional WAV file for the sound.
// Readers know it by its magic, whatever the file's extension.
//
// All fields little-endian.
//
//   offset size  field
//   0      4     magic "KMV1"
//   4      4     width  in pixels (1..8192; width * height <= 64 Mi)
//   8      4     height in pixels
//   12     4     frame count (1..1048576)
//   16     4     frame rate numerator   } frames per second = num / den,
//   20     4     frame rate denominator }  1/3600..1000 (30/1, 30000/1001)
//   24     4     encoding: 0 = raw, 1 = LZ4 block (no LZ4 frame header)
//   28     4     audio offset: a RIFF WAVE file inside this one, 0 = none
//   32     4     audio size
//   36     8*n   frame table: per frame {u32 offset, u32 size} of its data
//   ...          frame data and the audio, anywhere after the table
//
// A frame decodes to width * height u32 values 0xAARRGGBB, straight alpha,
// rows top first, no padding: raw data is exactly width * height * 4 bytes,
// LZ4 data expands to exactly that. Frames may share their data (a still
// shot stored once). Frame i is shown from i * 1000 * den / num ms on, and
// the movie runs until frame count * 1000 * den / num ms. Everything a
// table entry or the audio names must lie inside the file. The writer is
// tools/fixtures/movie_writer.h (kmovie.exe on the command line).
#include "movie_format.h"

#include <cstring>

#include "byte_reader.h"
#include "gfx_image.h"

namespace kiv::movie {
namespace {

using kestrav::ByteReader;

bool refuse(const char** why, const char* reason) {
  *why = reason;
  return false;
}

}  // namespace

bool read_header(const uint8_t* p, size_t n, uint64_t file_size, Header& out, const char** why) {
  ByteReader r(p, n);
  const uint8_t* magic = r.take(4);
  Header h;
  h.width = r.u32();
  h.height = r.u32();
  h.frames = r.u32();
  h.rate_num = r.u32();
  h.rate_den = r.u32();
  h.encoding = r.u32();
  h.audio_offset = r.u32();
  h.audio_size = r.u32();
  if (!r.ok() || file_size < kHeaderSize) return refuse(why, "truncated header");
  if (std::memcmp(magic, "KMV1", 4) != 0) return refuse(why, "not our movie container");
  if (h.width == 0 || h.height == 0 || !gfx::size_ok(h.width, h.height)) return refuse(why, "bad size");
  if (h.frames == 0 || h.frames > kMaxFrames) return refuse(why, "bad frame count");
  if (h.rate_num == 0 || h.rate_den == 0 || uint64_t(h.rate_num) > uint64_t(h.rate_den) * 1000 ||
      uint64_t(h.rate_den) > uint64_t(h.rate_num) * 3600)
    return refuse(why, "bad frame rate");
  if (h.encoding > 1) return refuse(why, "unknown encoding");
  uint64_t table_end = kHeaderSize + uint64_t(h.frames) * 8;
  if (table_end > file_size) return refuse(why, "frame table past the end of the file");
  if (h.audio_offset || h.audio_size) {
    if (h.audio_offset < table_end || !kestrav::span_fits(h.audio_offset, h.audio_size, file_size))
      return refuse(why, "audio outside the file");
  }
  if (duration_ms(h) > 0x7FFFFFFFu) return refuse(why, "running time out of range");
  out = h;
  return true;
}

bool read_table(const uint8_t* p, size_t n, const Header& h, uint64_t file_size, std::vector<FrameRef>& out,
                const char** why) {
  out.clear();
  ByteReader r(p, n);
  uint64_t table_end = kHeaderSize + uint64_t(h.frames) * 8;
  uint64_t raw = frame_bytes(h);
  // An LZ4 block expands at most about 255 times, and is never much larger
  // than what it holds.
  uint64_t lz4_max = raw + raw / 255 + 16;
  std::vector<FrameRef> t;
  t.reserve(h.frames);
  for (uint32_t i = 0; i < h.frames; ++i) {
    FrameRef f;
    f.offset = r.u32();
    f.size = r.u32();
    if (!r.ok()) return refuse(why, "truncated frame table");
    if (f.offset < table_end || !kestrav::span_fits(f.offset, f.size, file_size))
      return refuse(why, "frame data outside the file");
    if (h.encoding == 0 ? f.size != raw
                        : (f.size == 0 || f.size > lz4_max || raw > uint64_t(f.size) * 255 + 16))
      return refuse(why, "frame size does not fit the picture");
    t.push_back(f);
  }
  out.swap(t);
  return true;
}

bool decode_frame(const uint8_t* data, size_t n, const Header& h, uint32_t* out, const char** why) {
  uint64_t raw = frame_bytes(h);
  if (h.encoding == 0) {
    if (n != raw) return refuse(why, "frame size does not fit the picture");
    std::memcpy(out, data, size_t(raw));
    return true;
  }
  if (!gfx::lz4_block_decode(data, n, reinterpret_cast<uint8_t*>(out), size_t(raw)))
    return refuse(why, "corrupt compressed frame");
  return true;
}

uint64_t frame_at(const Header& h, uint64_t ms) {
  if (!h.rate_den) return 0;
  return ms * h.rate_num / (uint64_t(h.rate_den) * 1000);
}

uint64_t frame_start_ms(const Header& h, uint64_t i) {
  if (!h.rate_num) return 0;
  uint64_t d = uint64_t(h.rate_num);
  return (i * 1000 * h.rate_den + d - 1) / d;
}

}  // namespace kiv::movie
