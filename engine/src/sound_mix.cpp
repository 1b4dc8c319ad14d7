/*
 * Turns source PCM into clipped 16-bit stereo. Samples are first widened to stereo, then each
 * voice is resampled and added into a float accumulator, which is converted back to integers once
 * at the end. The Resampler keeps its fraction, two neighbouring frames and read buffer between
 * mix calls, so consecutive blocks join; reset must precede a new stream or position.
 */
#include "sound_mix.h"

#include <cmath>

namespace kiv::snd {

void pan_gains(int pan, float* left, float* right) {
  if (pan < -10000) pan = -10000;
  if (pan > 10000) pan = 10000;
  // Maps pan to 0..pi/2, so the squared gains sum to 1; pan 0 gives pi/4.
  double theta = double(pan + 10000) / 20000.0 * 1.5707963267948966;
  *left = float(std::cos(theta));
  *right = float(std::sin(theta));
  if (pan == -10000) *right = 0.0f;
  if (pan == 10000) *left = 0.0f;
}

void pcm_to_stereo16(const uint8_t* in, uint32_t n, uint16_t bits, uint16_t channels, int16_t* out) {
  for (uint32_t i = 0; i < n; ++i) {
    int16_t l, r;
    if (bits == 8) {
      // Unsigned 8-bit is centred on 128: 0 becomes -32768, 255 becomes 32512.
      l = int16_t((int(in[0]) - 128) << 8);
      r = channels == 2 ? int16_t((int(in[1]) - 128) << 8) : l;
      in += channels;
    } else {
      l = int16_t(uint16_t(in[0] | in[1] << 8));
      r = channels == 2 ? int16_t(uint16_t(in[2] | in[3] << 8)) : l;
      in += 2 * channels;
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
}

void Resampler::reset(uint32_t src_rate) {
  // 16.16 step: 22050 Hz gives 32768, half a source frame per output frame.
  uint64_t step = (uint64_t(src_rate ? src_rate : kOutRate) << 16) / kOutRate;
  step_ = step ? uint32_t(step) : 1;
  frac_ = 0;
  primed_ = ended_ = next_valid_ = false;
  buf_pos_ = buf_len_ = 0;
}

bool Resampler::pull_one(FrameSource& src, int16_t* frame) {
  if (buf_pos_ == buf_len_) {
    if (buf_.size() < 2 * 1024) buf_.resize(2 * 1024);
    buf_len_ = src.pull(buf_.data(), 1024);
    buf_pos_ = 0;
    if (buf_len_ == 0) return false;
  }
  frame[0] = buf_[2 * buf_pos_];
  frame[1] = buf_[2 * buf_pos_ + 1];
  ++buf_pos_;
  return true;
}

bool Resampler::mix(FrameSource& src, float* acc, uint32_t n, float l0, float r0, float l1, float r1) {
  if (ended_) return false;
  if (!primed_) {
    primed_ = true;
    if (!pull_one(src, cur_)) {
      ended_ = true;
      return false;
    }
    next_valid_ = pull_one(src, next_);
    // Repeating the last frame lets it play out at a constant level.
    if (!next_valid_) next_[0] = cur_[0], next_[1] = cur_[1];
  }
  // The ramp stops one step short of l1 and r1, which the next block starts from.
  float dl = n ? (l1 - l0) / float(n) : 0.0f, dr = n ? (r1 - r0) / float(n) : 0.0f;
  const float k = 1.0f / 32768.0f;
  for (uint32_t i = 0; i < n; ++i) {
    float f = float(frac_) * (1.0f / 65536.0f);
    float sl = (float(cur_[0]) + (float(next_[0]) - float(cur_[0])) * f) * k;
    float sr = (float(cur_[1]) + (float(next_[1]) - float(cur_[1])) * f) * k;
    acc[2 * i] += sl * (l0 + dl * float(i));
    acc[2 * i + 1] += sr * (r0 + dr * float(i));
    frac_ += step_;
    // Sources above kOutRate can cross several frames per output frame.
    while (frac_ >= 65536) {
      frac_ -= 65536;
      if (!next_valid_) {  // the last frame has played
        ended_ = true;
        return false;
      }
      cur_[0] = next_[0];
      cur_[1] = next_[1];
      next_valid_ = pull_one(src, next_);
      if (!next_valid_) next_[0] = cur_[0], next_[1] = cur_[1];
    }
  }
  return true;
}

void clip_to_16(const float* acc, int16_t* out, uint32_t samples) {
  for (uint32_t i = 0; i < samples; ++i) {
    float v = acc[i] * 32768.0f;
    // Summed voices can exceed full scale, so clamp before narrowing.
    if (v > 32767.0f) v = 32767.0f;
    if (v < -32768.0f) v = -32768.0f;
    out[i] = int16_t(std::lrint(v));
  }
}

}  // namespace kiv::snd
