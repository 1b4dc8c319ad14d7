// The mixer's arithmetic: PCM conversion, the pan law, resampling to the
// output rate and clipping. Platform-free; the device and the decoders are
// in sound_out.cpp.
#pragma once
#include <cstdint>
#include <vector>

namespace kiv::snd {

constexpr uint32_t kOutRate = 44100;  // the mixer's output: 16-bit stereo

// Equal-power pan: -10000 all left, +10000 all right, 0 = 0.707 each.
void pan_gains(int pan, float* left, float* right);

// n frames of 8-bit (unsigned) or 16-bit PCM, 1 or 2 channels, to
// interleaved 16-bit stereo.
void pcm_to_stereo16(const uint8_t* in, uint32_t n, uint16_t bits, uint16_t channels, int16_t* out);

// Where a voice's samples come from: interleaved 16-bit stereo frames,
// already following the loop; fewer than n (0 at the end) once it ends.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual uint32_t pull(int16_t* stereo, uint32_t n) = 0;
};

// Linear interpolation from the source rate to kOutRate.
class Resampler {
 public:
  // Starts afresh (after a seek): the next frame pulled is the first heard.
  void reset(uint32_t src_rate);
  // Adds n output frames into acc (interleaved stereo), the gains moving
  // linearly from (l0, r0) to (l1, r1) over the block. False once the
  // source has ended; the rest of the block stays as it was.
  bool mix(FrameSource& src, float* acc, uint32_t n, float l0, float r0, float l1, float r1);
  bool ended() const { return ended_; }

 private:
  bool pull_one(FrameSource& src, int16_t* frame);
  uint32_t step_ = 1u << 16;  // source frames per output frame, 16.16
  uint32_t frac_ = 0;
  int16_t cur_[2] = {}, next_[2] = {};  // frames p and p + 1 (p again at the end)
  bool primed_ = false, ended_ = false, next_valid_ = false;
  std::vector<int16_t> buf_;
  uint32_t buf_pos_ = 0, buf_len_ = 0;
};

// Interleaved float samples to 16 bits, clipped.
void clip_to_16(const float* acc, int16_t* out, uint32_t samples);

}  // namespace kiv::snd
