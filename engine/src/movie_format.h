// Our movie container (movie_format.cpp draws it): checks of the header and
// the frame table, and frame decoding, on bytes already read. Platform-free.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::movie {

constexpr size_t kHeaderSize = 36;
constexpr uint32_t kMaxFrames = 1u << 20;

struct Header {
  uint32_t width = 0, height = 0;
  uint32_t frames = 0;
  uint32_t rate_num = 0, rate_den = 0;  // frames per second = num / den
  uint32_t encoding = 0;                // 0 raw, 1 LZ4
  uint32_t audio_offset = 0, audio_size = 0;
};

struct FrameRef {
  uint32_t offset = 0, size = 0;
};

// The first kHeaderSize bytes of a file of file_size bytes.
bool read_header(const uint8_t* p, size_t n, uint64_t file_size, Header& out, const char** why);
// The frame table (h.frames entries of 8 bytes) that follows the header.
bool read_table(const uint8_t* p, size_t n, const Header& h, uint64_t file_size, std::vector<FrameRef>& out,
                const char** why);
// One frame's stored bytes into width * height ARGB pixels.
bool decode_frame(const uint8_t* data, size_t n, const Header& h, uint32_t* out, const char** why);

// Bytes of one decoded frame.
inline uint64_t frame_bytes(const Header& h) { return uint64_t(h.width) * h.height * 4; }
// The frame shown at movie time ms (frames or more once it has run out).
uint64_t frame_at(const Header& h, uint64_t ms);
// When frame i begins, in ms (rounded up).
uint64_t frame_start_ms(const Header& h, uint64_t i);
// The whole movie's running time: the start of the frame after the last.
inline uint64_t duration_ms(const Header& h) { return frame_start_ms(h, h.frames); }

}  // namespace kiv::movie
