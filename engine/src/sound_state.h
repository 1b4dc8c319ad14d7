// A sound's play state as a pure function of the engine clock: whatever the
// audio device does, playing, fading, pausing, looping and running out
// follow from the times of the calls alone. Platform-free.
//
// Positions count sample frames. A play's sequence position s starts at 0
// and grows with the clock; a looping sound maps it onto the file as one
// pass from 0 to the loop end, then repeats of [loop start, loop end).
#pragma once
#include <cstdint>

namespace kiv::snd {

// Time since start on the wrapping clock; a start still ahead counts as 0.
inline uint32_t since(uint32_t now, uint32_t start) {
  int32_t d = int32_t(now - start);
  return d < 0 ? 0u : uint32_t(d);
}

// A linear ramp of the level from `from` to `to` over ms, from start.
struct Ramp {
  uint32_t start = 0, ms = 0;
  float from = 1.0f, to = 1.0f;
  float at(uint32_t now) const {
    uint32_t e = since(now, start);
    if (ms == 0 || e >= ms) return to;
    return from + (to - from) * (float(e) / float(ms));
  }
  bool done(uint32_t now) const { return ms == 0 || since(now, start) >= ms; }
};

enum State : int { kStopped = 0, kPlaying = 1, kPaused = 2, kStopping = 3 };

class PlayState {
 public:
  // Length and loop range in frames; loop_end 0 = the end. The range is
  // clamped to the length; an empty range loops the whole file.
  void set_length(uint64_t frames, uint32_t rate);
  void set_loop_range(uint64_t start, uint64_t end);

  void play(uint32_t now, bool loop, uint32_t fade_ms);
  void stop() { mode_ = kStopped; }
  void stop_fade(uint32_t now, uint32_t ms);
  void pause(uint32_t now, uint32_t ms);
  void resume(uint32_t now, uint32_t ms);

  // The state at now (0 once a one-shot has run out or a fade-out ended).
  State state(uint32_t now) const;
  // The fade or pause envelope, 0..1 (0 when stopped).
  float envelope(uint32_t now) const;
  // The file position at now, in frames.
  uint64_t position(uint32_t now) const;
  // The sequence position at now: frames played since the play began.
  uint64_t sequence(uint32_t now) const;
  // File position of a sequence position.
  uint64_t file_position(uint64_t seq) const;

  bool looping() const { return loop_; }
  uint64_t frames() const { return frames_; }
  uint32_t rate() const { return rate_; }
  uint64_t loop_start() const { return loop_start_; }
  uint64_t loop_end() const { return loop_end_; }
  // Changes on every play, stop, pause and resume: a player that follows
  // the state re-reads the position when it changes.
  uint32_t generation() const { return gen_; }
  // The sequence position the current play or resume started from.
  uint64_t start_sequence() const { return s0_; }

 private:
  bool ran_out(uint32_t now) const;
  uint64_t frames_in(uint32_t ms) const { return uint64_t(ms) * rate_ / 1000; }

  uint64_t frames_ = 0;
  uint32_t rate_ = 44100;
  uint64_t loop_start_ = 0, loop_end_ = 0;  // effective range, end exclusive
  uint64_t req_start_ = 0, req_end_ = 0;    // as asked
  State mode_ = kStopped;
  bool loop_ = false;
  uint32_t t0_ = 0;  // clock at sequence position s0_
  uint64_t s0_ = 0;
  bool holds_ = false;  // paused: the position stops at hold_
  uint32_t hold_ = 0;
  Ramp env_;
  uint32_t gen_ = 0;
};

}  // namespace kiv::snd
