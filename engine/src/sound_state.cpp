/*
 * Derives a sound's state, position and envelope from timestamps instead of advancing them.
 * Control methods store a start time, a start frame and a ramp; the const queries work out the
 * rest from the time passed in. Sequence counts frames played without wrapping, and file_position
 * folds it into the loop.
 */
#include "sound_state.h"

namespace kiv::snd {

void PlayState::set_length(uint64_t frames, uint32_t rate) {
  frames_ = frames;
  rate_ = rate ? rate : 44100;
  set_loop_range(req_start_, req_end_);
}

void PlayState::set_loop_range(uint64_t start, uint64_t end) {
  req_start_ = start;
  req_end_ = end;
  // An end of 0 means the full length; an empty or inverted range falls back to the whole sound.
  uint64_t e = end == 0 || end > frames_ ? frames_ : end;
  uint64_t s = start > frames_ ? frames_ : start;
  if (s >= e) s = 0, e = frames_;
  loop_start_ = s;
  loop_end_ = e;
}

void PlayState::play(uint32_t now, bool loop, uint32_t fade_ms) {
  mode_ = kPlaying;
  loop_ = loop;
  t0_ = now;
  s0_ = 0;
  holds_ = false;
  env_ = fade_ms ? Ramp{now, fade_ms, 0.0f, 1.0f} : Ramp{};
  ++gen_;
}

void PlayState::stop_fade(uint32_t now, uint32_t ms) {
  State st = state(now);
  if (st == kStopped) {
    mode_ = kStopped;
    return;
  }
  if (ms == 0 || st == kPaused) {
    mode_ = kStopped;
    ++gen_;
    return;
  }
  // Starting from the current level avoids a jump when a fade-in is cut short.
  env_ = Ramp{now, ms, env_.at(now), 0.0f};
  mode_ = kStopping;
}

void PlayState::pause(uint32_t now, uint32_t ms) {
  if (state(now) != kPlaying) return;
  env_ = Ramp{now, ms, env_.at(now), 0.0f};
  holds_ = true;
  // The position runs on through the fade, then freezes here.
  hold_ = now + ms;
  mode_ = kPaused;
  ++gen_;
}

void PlayState::resume(uint32_t now, uint32_t ms) {
  if (state(now) != kPaused) return;
  // Read both before t0_, holds_ and env_ are overwritten, as they depend on them.
  uint64_t s = sequence(now);
  float from = env_.at(now);
  t0_ = now;
  s0_ = s;
  holds_ = false;
  env_ = ms ? Ramp{now, ms, from, 1.0f} : Ramp{};
  mode_ = kPlaying;
  ++gen_;
}

uint64_t PlayState::sequence(uint32_t now) const {
  if (mode_ == kStopped) return 0;
  uint32_t e = since(now, t0_);
  if (holds_) {
    uint32_t h = since(hold_, t0_);
    if (e > h) e = h;
  }
  return s0_ + frames_in(e);
}

uint64_t PlayState::file_position(uint64_t s) const {
  if (!loop_) return s < frames_ ? s : frames_;
  if (s < loop_end_) return s;
  uint64_t len = loop_end_ - loop_start_;
  // With loop 100..400, s = 950 gives 100 + 550 % 300 = 350.
  return len ? loop_start_ + (s - loop_end_) % len : loop_start_;
}

bool PlayState::ran_out(uint32_t now) const { return !loop_ && sequence(now) >= frames_; }

State PlayState::state(uint32_t now) const {
  // Running out leaves mode_ unchanged, so the end must be tested here.
  if (mode_ == kStopped || ran_out(now)) return kStopped;
  if (mode_ == kStopping && env_.done(now)) return kStopped;
  return mode_;
}

float PlayState::envelope(uint32_t now) const { return state(now) == kStopped ? 0.0f : env_.at(now); }

uint64_t PlayState::position(uint32_t now) const {
  if (mode_ == kStopped) return 0;
  return file_position(sequence(now));
}

}  // namespace kiv::snd
