// The .vzt picture format. It is our own: a small header that carries the
// cell size of a sprite sheet and the picture's own screen position, then
// the pixels, raw or LZ4-compressed.
//
// All fields little-endian.
//
//   offset size  field
//   0      4     magic "VZT1"
//   4      2     version, 1
//   6      2     flags, 0 (reserved; readers ignore unknown bits)
//   8      4     width  in pixels (1..8192; width * height <= 64 Mi)
//   12     4     height in pixels
//   16     4     cell width  (0 = the whole width;  else 1..width)
//   20     4     cell height (0 = the whole height; else 1..height)
//   24     4     x, i32: the position the sprite starts at
//   28     4     y, i32
//   32     4     encoding: 0 = raw, 1 = LZ4 block (no LZ4 frame header)
//   36     4     data size: bytes of pixel data that follow the header
//   40     ...   pixel data
//
// The pixels, after decoding, are width * height u32 values 0xAARRGGBB,
// straight (not premultiplied) alpha, rows top first, no padding. Raw data
// must be exactly width * height * 4 bytes; LZ4 data must expand to exactly
// that. Bytes after the data are ignored. The writer is
// tools/fixtures/vzt_writer.h.
#include <cstring>

#include "byte_reader.h"
#include "gfx_image.h"

namespace kiv::gfx {

bool decode_vzt(const uint8_t* data, size_t size, bool header_only, DecodedPicture& out, const char** why) {
  kestrav::ByteReader r(data, size);
  const uint8_t* magic = r.take(4);
  uint16_t version = r.u16();
  r.skip(2);  // flags
  uint32_t w = r.u32(), h = r.u32();
  uint32_t cw = r.u32(), ch = r.u32();
  int32_t x = r.i32(), y = r.i32();
  uint32_t enc = r.u32(), dsize = r.u32();
  if (!r.ok()) return *why = "truncated header", false;
  if (std::memcmp(magic, "VZT1", 4) != 0) return *why = "bad magic", false;
  if (version != 1) return *why = "unsupported version", false;
  if (w == 0 || h == 0 || !size_ok(w, h)) return *why = "bad size", false;
  if (cw > w || ch > h) return *why = "cell larger than the picture", false;
  if (enc > 1) return *why = "unknown encoding", false;
  uint64_t need = uint64_t(w) * h * 4;
  if (enc == 0 && dsize != need) return *why = "raw data size mismatch", false;
  out.w = w;
  out.h = h;
  out.cell_w = cw;
  out.cell_h = ch;
  out.x = x;
  out.y = y;
  if (header_only) return true;
  const uint8_t* src = r.take(dsize);
  if (src == nullptr) return *why = "truncated data", false;
  // An LZ4 block expands at most about 255 times.
  if (enc == 1 && need > uint64_t(dsize) * 255 + 16) return *why = "compressed data too short", false;
  out.px.assign(size_t(w) * h, 0);
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.px.data());
  if (enc == 0) {
    std::memcpy(dst, src, size_t(need));
  } else if (!lz4_block_decode(src, dsize, dst, size_t(need))) {
    out.px.clear();
    return *why = "corrupt compressed data", false;
  }
  return true;
}

// LZ4 block: sequences of {token, [literal length bytes], literals,
// offset u16, [match length bytes]}; the last sequence has literals only.
// Every read and every copy is checked against both buffers.
bool lz4_block_decode(const uint8_t* src, size_t src_size, uint8_t* out, size_t out_size) {
  size_t ip = 0, op = 0;
  while (ip < src_size) {
    uint8_t token = src[ip++];
    size_t lit = token >> 4;
    if (lit == 15) {
      uint8_t b;
      do {
        if (ip >= src_size) return false;
        b = src[ip++];
        lit += b;
        if (lit > out_size) return false;
      } while (b == 255);
    }
    if (lit > src_size - ip || lit > out_size - op) return false;
    std::memcpy(out + op, src + ip, lit);
    ip += lit;
    op += lit;
    if (ip == src_size) break;  // last sequence
    if (src_size - ip < 2) return false;
    size_t off = size_t(src[ip]) | size_t(src[ip + 1]) << 8;
    ip += 2;
    if (off == 0 || off > op) return false;
    size_t mlen = (token & 15);
    if (mlen == 15) {
      uint8_t b;
      do {
        if (ip >= src_size) return false;
        b = src[ip++];
        mlen += b;
        if (mlen > out_size) return false;
      } while (b == 255);
    }
    mlen += 4;
    if (mlen > out_size - op) return false;
    // Overlapping copies repeat the pattern: byte by byte.
    const uint8_t* m = out + op - off;
    for (size_t i = 0; i < mlen; ++i) out[op + i] = m[i];
    op += mlen;
  }
  return op == out_size;
}

}  // namespace kiv::gfx
