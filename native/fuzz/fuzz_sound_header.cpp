// The engine's sound header readers (RIFF WAVE and Ogg Vorbis) on any
// bytes. What they accept must describe samples that lie inside the file,
// and the PCM of an accepted WAVE converts without reading past it.
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "sound_format.h"
#include "sound_mix.h"
#include "sound_state.h"

using namespace kiv::snd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource src(data, size);
  Format f;
  const char* why = nullptr;
  if (!read_sound(src, f, &why)) {
    FUZZ_CHECK(why != nullptr);
    return 0;
  }
  FUZZ_CHECK(f.channels == 1 || f.channels == 2);
  FUZZ_CHECK(f.rate >= kMinRate && f.rate <= kMaxRate);
  FUZZ_CHECK(frames_to_ms(f.frames, f.rate) <= 7ull * 24 * 3600 * 1000);
  if (f.codec == Codec::pcm) {
    FUZZ_CHECK(f.bits == 8 || f.bits == 16);
    FUZZ_CHECK(f.block_align == f.channels * f.bits / 8u);
    FUZZ_CHECK(f.data_offset <= size && f.frames * f.block_align <= size - f.data_offset);
    uint32_t n = f.frames < 4096 ? uint32_t(f.frames) : 4096;
    std::vector<uint8_t> raw(size_t(n) * f.block_align);
    FUZZ_CHECK(src.read(f.data_offset, raw.data(), uint32_t(raw.size())));
    std::vector<int16_t> out(size_t(n) * 2);
    pcm_to_stereo16(raw.data(), n, f.bits, f.channels, out.data());
  }
  // The play state takes any length the readers let through.
  PlayState ps;
  ps.set_length(f.frames, f.rate);
  ps.set_loop_range(f.frames / 3, f.frames / 2);
  ps.play(0xFFFFFF00u, true, 100);
  FUZZ_CHECK(ps.position(0x7FFFFFFFu) <= f.frames);
  FUZZ_CHECK(ps.state(0x7FFFFFFFu) == kPlaying);
  return 0;
}
