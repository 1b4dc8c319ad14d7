// Sound file headers: RIFF WAVE with PCM samples and Ogg Vorbis, read only
// as far as the sample format and the exact length need. No decoding, no
// platform calls: the same code builds natively for fuzzing.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv::snd {

// Random access to a file's data; read() is false when the n bytes at off
// cannot all be read.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool read(uint64_t off, void* out, uint32_t n) = 0;
  uint64_t size = 0;
};

class MemorySource : public Source {
 public:
  MemorySource(const void* data, size_t n) : data_(static_cast<const uint8_t*>(data)) { size = n; }
  bool read(uint64_t off, void* out, uint32_t n) override;

 private:
  const uint8_t* data_;
};

enum class Codec : uint8_t { pcm, vorbis };

struct Format {
  Codec codec = Codec::pcm;
  uint32_t rate = 0;         // sample frames per second, 8000..96000
  uint16_t channels = 0;     // 1 or 2
  uint16_t bits = 0;         // PCM: 8 or 16
  uint32_t block_align = 0;  // PCM: bytes per sample frame
  uint64_t data_offset = 0;  // PCM: the first sample byte
  uint64_t frames = 0;       // length in sample frames
};

constexpr uint32_t kMinRate = 8000, kMaxRate = 96000;

// The length in ms of frames at rate, rounded down.
inline uint64_t frames_to_ms(uint64_t frames, uint32_t rate) { return rate ? frames * 1000 / rate : 0; }

// Each is false with a short reason on any fault; out is only written on success.
bool read_wav(Source& src, Format& out, const char** why);
bool read_ogg(Source& src, Format& out, const char** why);
// Picks the reader by magic ("RIFF" or "OggS").
bool read_sound(Source& src, Format& out, const char** why);

// The Ogg page checksum (polynomial 0x04C11DB7, no reflection, start 0),
// over a page whose checksum field is taken as zero.
uint32_t ogg_crc(const uint8_t* page, size_t n);

}  // namespace kiv::snd
