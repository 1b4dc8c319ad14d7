// RIFF WAVE and Ogg Vorbis headers.
//
// WAVE: "RIFF" u32 "WAVE", then chunks {id[4], u32 size, data, a pad byte
// when size is odd}. We need "fmt " (format tag 1 = PCM, or 0xFFFE
// extensible with the PCM sub-format; 1-2 channels, 8 or 16 bits, 8-96 kHz)
// and "data"; other chunks are stepped over. Every chunk must lie inside the
// file, and the length is data bytes / block align.
//
// Ogg: pages {"OggS", u8 version 0, u8 flags, i64 granule, u32 serial,
// u32 sequence, u32 checksum, u8 segment count, segment sizes, body}. The
// first page opens the stream (flag 2) and holds the whole Vorbis
// identification packet (30 bytes: 1, "vorbis", u32 version 0, u8 channels,
// u32 rate, three i32 bit rates, u8 block sizes, u8 framing 1). The length
// is the granule position of the stream's last page, which must close the
// stream (flag 4) and begins within the last 65307 bytes (the largest page)
// unless something trails it; every page we trust must match its checksum.
#include "sound_format.h"

#include <cstring>
#include <vector>

#include "byte_reader.h"

namespace kiv::snd {
namespace {

using kestrav::ByteReader;

bool refuse(const char** why, const char* reason) {
  *why = reason;
  return false;
}

// A week of sound: more is a hostile length, and ms must fit in 32 bits.
constexpr uint64_t kMaxMs = 7ull * 24 * 3600 * 1000;

constexpr uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool read_fmt(const uint8_t* p, uint32_t n, Format& f, const char** why) {
  ByteReader r(p, n);
  uint16_t tag = r.u16();
  uint16_t channels = r.u16();
  uint32_t rate = r.u32();
  r.u32();  // bytes per second: derived, not trusted
  uint16_t align = r.u16();
  uint16_t bits = r.u16();
  if (!r.ok()) return refuse(why, "format chunk too short");
  if (tag == 0xFFFE) {
    uint16_t extra = r.u16();
    uint16_t valid_bits = r.u16();
    r.u32();  // speaker mask
    const uint8_t* guid = r.take(16);
    if (!r.ok() || extra < 22) return refuse(why, "extensible format chunk too short");
    if (kestrav::load_u16(guid) != 1 || std::memcmp(guid + 2, kPcmGuidTail, 14) != 0)
      return refuse(why, "not PCM samples");
    if (valid_bits > bits) return refuse(why, "more valid bits than sample bits");
  } else if (tag != 1) {
    return refuse(why, "not PCM samples");
  }
  if (channels < 1 || channels > 2) return refuse(why, "unsupported channel count");
  if (bits != 8 && bits != 16) return refuse(why, "unsupported sample size");
  if (rate < kMinRate || rate > kMaxRate) return refuse(why, "unsupported sample rate");
  if (align != channels * bits / 8) return refuse(why, "block align does not match the format");
  f.codec = Codec::pcm;
  f.channels = channels;
  f.rate = rate;
  f.bits = bits;
  f.block_align = align;
  return true;
}

}  // namespace

bool MemorySource::read(uint64_t off, void* out, uint32_t n) {
  if (!kestrav::span_fits(off, n, size)) return false;
  if (n) std::memcpy(out, data_ + off, n);
  return true;
}

bool read_wav(Source& src, Format& out, const char** why) {
  uint8_t head[12];
  if (src.size < 12 || !src.read(0, head, 12)) return refuse(why, "truncated header");
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return refuse(why, "not a RIFF WAVE file");
  Format f;
  bool have_fmt = false, have_data = false;
  uint64_t data_off = 0, data_size = 0;
  uint64_t pos = 12;
  // Chunks are walked to the end of the file, a bounded number of them.
  for (int chunks = 0; chunks < 256 && pos + 8 <= src.size && !(have_fmt && have_data); ++chunks) {
    uint8_t ch[8];
    if (!src.read(pos, ch, 8)) return refuse(why, "unreadable chunk header");
    uint32_t size = kestrav::load_u32(ch + 4);
    uint64_t body = pos + 8;
    if (!kestrav::span_fits(body, size, src.size)) return refuse(why, "chunk runs past the end of the file");
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (have_fmt) return refuse(why, "two format chunks");
      uint8_t fmt[40] = {};
      uint32_t n = size < sizeof fmt ? size : uint32_t(sizeof fmt);
      if (!src.read(body, fmt, n)) return refuse(why, "unreadable format chunk");
      if (!read_fmt(fmt, n, f, why)) return false;
      have_fmt = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      if (have_data) return refuse(why, "two data chunks");
      data_off = body;
      data_size = size;
      have_data = true;
    }
    pos = body + size + (size & 1);
  }
  if (!have_fmt) return refuse(why, "no format chunk");
  if (!have_data) return refuse(why, "no data chunk");
  f.data_offset = data_off;
  f.frames = data_size / f.block_align;
  if (frames_to_ms(f.frames, f.rate) > kMaxMs) return refuse(why, "length out of range");
  out = f;
  return true;
}

uint32_t ogg_crc(const uint8_t* page, size_t n) {
  struct Table {
    uint32_t v[256];
    Table() {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? c << 1 ^ 0x04C11DB7u : c << 1;
        v[i] = c;
      }
    }
  };
  static const Table table;
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = (i >= 22 && i < 26) ? 0 : page[i];
    crc = crc << 8 ^ table.v[(crc >> 24) ^ b];
  }
  return crc;
}

namespace {

struct Page {
  uint8_t flags = 0;
  uint64_t granule = 0;
  uint32_t serial = 0;
  uint32_t header = 0, body = 0;  // sizes
  const uint8_t* segments = nullptr;
  uint8_t nsegs = 0;
};

// A page at p with `avail` bytes from there: its header and body must fit
// and its checksum must match.
bool parse_page(const uint8_t* p, size_t avail, Page& pg) {
  ByteReader r(p, avail);
  const uint8_t* magic = r.take(4);
  uint8_t version = r.u8();
  pg.flags = r.u8();
  pg.granule = r.u64();
  pg.serial = r.u32();
  r.u32();  // sequence
  uint32_t crc = r.u32();
  pg.nsegs = r.u8();
  pg.segments = r.take(pg.nsegs);
  if (!r.ok() || std::memcmp(magic, "OggS", 4) != 0 || version != 0) return false;
  uint32_t body = 0;
  for (int i = 0; i < pg.nsegs; ++i) body += pg.segments[i];
  pg.header = 27u + pg.nsegs;
  pg.body = body;
  if (!r.skip(body)) return false;
  return ogg_crc(p, pg.header + body) == crc;
}

bool read_id_header(const uint8_t* p, uint32_t n, Format& f, const char** why) {
  ByteReader r(p, n);
  uint8_t type = r.u8();
  const uint8_t* magic = r.take(6);
  uint32_t version = r.u32();
  uint8_t channels = r.u8();
  uint32_t rate = r.u32();
  r.skip(12);  // bit rates
  uint8_t blocks = r.u8();
  uint8_t framing = r.u8();
  if (!r.ok() || type != 1 || std::memcmp(magic, "vorbis", 6) != 0)
    return refuse(why, "no Vorbis identification header");
  if (version != 0) return refuse(why, "unknown Vorbis version");
  if (!(framing & 1)) return refuse(why, "bad identification header framing");
  int b0 = blocks & 15, b1 = blocks >> 4;
  if (b0 < 6 || b1 > 13 || b0 > b1) return refuse(why, "bad block sizes");
  if (channels < 1 || channels > 2) return refuse(why, "unsupported channel count");
  if (rate < kMinRate || rate > kMaxRate) return refuse(why, "unsupported sample rate");
  f.codec = Codec::vorbis;
  f.channels = channels;
  f.rate = rate;
  f.bits = 16;
  f.block_align = 2u * channels;
  return true;
}

enum class Tail { found, truncated, none };

// The stream's last page within the last `window` bytes: it must close the
// stream (flag 4), else the file was cut short.
Tail last_granule(Source& src, uint32_t serial, uint64_t window, uint64_t* granule) {
  uint64_t n = src.size < window ? src.size : window;
  std::vector<uint8_t> tail(static_cast<size_t>(n));
  uint64_t base = src.size - n;
  if (!src.read(base, tail.data(), uint32_t(n))) return Tail::none;
  for (size_t i = tail.size() < 27 ? 0 : tail.size() - 27 + 1; i-- > 0;) {
    if (tail[i] != 'O' || std::memcmp(&tail[i], "OggS", 4) != 0) continue;
    Page pg;
    if (!parse_page(&tail[i], tail.size() - i, pg) || pg.serial != serial) continue;
    if (!(pg.flags & 4) || pg.granule == ~0ull) return Tail::truncated;
    *granule = pg.granule;
    return Tail::found;
  }
  return Tail::none;
}

}  // namespace

bool read_ogg(Source& src, Format& out, const char** why) {
  // The first page: at most one full page is needed.
  constexpr uint32_t kMaxPage = 27 + 255 + 255 * 255;
  uint32_t n = src.size < kMaxPage ? uint32_t(src.size) : kMaxPage;
  std::vector<uint8_t> head(n);
  if (n < 27 || !src.read(0, head.data(), n)) return refuse(why, "truncated header");
  Page first;
  if (std::memcmp(head.data(), "OggS", 4) != 0) return refuse(why, "not an Ogg file");
  if (!parse_page(head.data(), head.size(), first)) return refuse(why, "first page damaged");
  if (!(first.flags & 2)) return refuse(why, "first page does not open a stream");
  // The identification packet is the first one and ends on this page.
  uint32_t len = 0;
  int seg = 0;
  for (; seg < first.nsegs; ++seg) {
    len += first.segments[seg];
    if (first.segments[seg] < 255) break;
  }
  if (seg == first.nsegs) return refuse(why, "identification header not on the first page");
  Format f;
  if (!read_id_header(head.data() + first.header, len, f, why)) return false;
  uint64_t granule = 0;
  Tail t = last_granule(src, first.serial, 1u << 16, &granule);
  if (t == Tail::none) t = last_granule(src, first.serial, 1u << 20, &granule);
  if (t == Tail::truncated) return refuse(why, "stream cut short (its last page does not end it)");
  if (t == Tail::none) return refuse(why, "no length near the end of the stream");
  if (granule >> 62) return refuse(why, "length out of range");
  f.frames = granule;
  if (frames_to_ms(f.frames, f.rate) > kMaxMs) return refuse(why, "length out of range");
  out = f;
  return true;
}

bool read_sound(Source& src, Format& out, const char** why) {
  uint8_t magic[4] = {};
  if (src.size < 4 || !src.read(0, magic, 4)) return refuse(why, "truncated header");
  if (std::memcmp(magic, "OggS", 4) == 0) return read_ogg(src, out, why);
  if (std::memcmp(magic, "RIFF", 4) == 0) return read_wav(src, out, why);
  return refuse(why, "neither a WAVE nor an Ogg file");
}

}  // namespace kiv::snd
