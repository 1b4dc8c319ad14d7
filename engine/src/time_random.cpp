// Engine time and the random generator.
// Time is sampled once per frame (and by KivUpdateTime). The virtual clock
// advances exactly one step per frame from a start near the 2^32 wrap.
// Random: PCG32 (XSH RR, multiplier 6364136223846793005, increment 1442695040888963407),
// returning the top 31 bits of each output, so values are 0..0x7FFFFFFF.
#include <atomic>
#include <mutex>

#include "core.h"
#include "engine_internal.h"

#include <mmsystem.h>

namespace kiv {
namespace {

std::atomic<uint32_t> g_now{0};
std::atomic<bool> g_started{false};
bool g_first_frame = true;  // the first frame after KivInit runs at the start value
std::mutex g_clock_mu;

std::mutex g_rand_mu;
uint64_t g_state = 0;
bool g_seeded = false;

constexpr uint64_t kMul = 6364136223846793005ull;
constexpr uint64_t kInc = 1442695040888963407ull;

void start_clock_locked() {
  if (g_started) return;
  const Settings& s = settings();
  g_now = s.virtual_clock ? s.clock_start : timeGetTime();
  g_started = true;
}

uint32_t pcg_next_locked() {
  uint64_t old = g_state;
  g_state = old * kMul + kInc;
  uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
  uint32_t rot = static_cast<uint32_t>(old >> 59u);
  return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
}

void seed_locked(uint32_t seed) {
  g_state = 0;
  pcg_next_locked();
  g_state += seed;
  pcg_next_locked();
  g_seeded = true;
}

}  // namespace

uint32_t now() {
  if (!g_started) {
    std::lock_guard<std::mutex> lock(g_clock_mu);
    start_clock_locked();
  }
  return g_now.load();
}

// Frame step 3. With the virtual clock, frame k after KivInit sees
// start + k * step, however often the time was read in between.
void clock_frame_step() {
  std::lock_guard<std::mutex> lock(g_clock_mu);
  start_clock_locked();
  const Settings& s = settings();
  bool first = g_first_frame;
  g_first_frame = false;
  if (s.virtual_clock) {
    if (!first) g_now += s.clock_step_ms;
  } else {
    g_now = timeGetTime();
  }
}

void clock_advance(uint32_t ms) {
  std::lock_guard<std::mutex> lock(g_clock_mu);
  start_clock_locked();
  if (settings().virtual_clock) g_now += ms;
}

void clock_set(uint32_t ms) {
  std::lock_guard<std::mutex> lock(g_clock_mu);
  start_clock_locked();
  if (settings().virtual_clock) g_now = ms;
}

void clock_reset() {
  std::lock_guard<std::mutex> lock(g_clock_mu);
  g_started = false;
  g_first_frame = true;
  start_clock_locked();
}

void random_seed(uint32_t seed) {
  std::lock_guard<std::mutex> lock(g_rand_mu);
  seed_locked(seed);
}

}  // namespace kiv

extern "C" {

uint32_t KIVAPI KivtimeGetTime(void) try { return kiv::now(); }
KIV_CATCH(0)

void KIVAPI KivUpdateTime(void) try {
  std::lock_guard<std::mutex> lock(kiv::g_clock_mu);
  kiv::start_clock_locked();
  if (!kiv::settings().virtual_clock) kiv::g_now = timeGetTime();
}
KIV_CATCH()

int KIVAPI KivRandomEx(void) try {
  std::lock_guard<std::mutex> lock(kiv::g_rand_mu);
  if (!kiv::g_seeded) {
    const kiv::Settings& s = kiv::settings();
    kiv::seed_locked(s.has_seed ? s.seed : GetTickCount() ^ GetCurrentProcessId());
  }
  return static_cast<int>(kiv::pcg_next_locked() >> 1);
}
KIV_CATCH(0)

int KIVAPI KivRandom(void) try { return KivRandomEx(); }
KIV_CATCH(0)

}  // extern "C"
