// Sound headers, play states on the clock and the mixer's arithmetic, on
// the host under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sound_format.h"
#include "sound_mix.h"
#include "sound_state.h"
#include "sound_writer.h"

using namespace kiv::snd;
using namespace kestrav::fixtures;
using Bytes = std::vector<uint8_t>;

namespace {

// Reads from an exact-size heap copy: a read past the end is a sanitizer report.
bool probe(const Bytes& b, size_t n, Format& f, const char** why) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(exact.get(), b.data(), n);
  MemorySource src(exact.get(), n);
  return read_sound(src, f, why);
}

void set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// An Ogg page's checksum, written again after a change.
void reseal(Bytes& b, size_t page) {
  uint8_t nseg = b[page + 26];
  size_t len = 27 + nseg;
  for (int i = 0; i < nseg; ++i) len += b[page + 27 + size_t(i)];
  set32(b, page + 22, 0);
  set32(b, page + 22, ogg_crc(&b[page], len));
}

struct Good {
  const char* name;
  Bytes bytes;
  Codec codec;
  uint32_t rate;
  uint16_t channels;
  uint64_t frames;
  size_t pad = 0;  // trailing bytes it may lose and stay whole (a chunk's pad byte)
};

std::vector<Good> good_files() {
  WavSpec chunks;
  chunks.rate = 22050;
  chunks.channels = 2;
  chunks.bits = 8;
  chunks.samples = Bytes(2 * 2205 + 1, 0x80);  // 100 ms and half a frame
  chunks.before = {{"JUNK", Bytes(3, 1)}};     // odd: a pad byte follows
  chunks.between = {{"LIST", Bytes(10, 2)}};
  WavSpec ext;
  ext.extensible = true;
  ext.rate = 48000;
  ext.channels = 2;
  ext.samples = Bytes(48 * 4 * 10, 0);
  OggSpec ogg;
  ogg.rate = 32000;
  ogg.channels = 1;
  ogg.last_granule = 32000 * 3 / 2;
  return {
      {"mono 16-bit", wav_ramp16(44100, 1, 50), Codec::pcm, 44100, 1, 2205},
      {"chunks around fmt", wav_encode(chunks), Codec::pcm, 22050, 2, 2205, 1},
      {"extensible PCM", wav_encode(ext), Codec::pcm, 48000, 2, 480},
      {"ogg", ogg_encode(ogg), Codec::vorbis, 32000, 1, 48000},
  };
}

TEST(SoundHeaders, GoodFilesGiveTheirFormatAndExactLength) {
  for (const Good& g : good_files()) {
    Format f;
    const char* why = nullptr;
    ASSERT_TRUE(probe(g.bytes, g.bytes.size(), f, &why)) << g.name << ": " << why;
    EXPECT_EQ(f.codec, g.codec) << g.name;
    EXPECT_EQ(f.rate, g.rate) << g.name;
    EXPECT_EQ(f.channels, g.channels) << g.name;
    EXPECT_EQ(f.frames, g.frames) << g.name;
  }
  Format f;
  const char* why;
  Bytes one_second = wav_ramp16(44100, 1, 1000);
  ASSERT_TRUE(probe(one_second, one_second.size(), f, &why));
  EXPECT_EQ(frames_to_ms(f.frames, f.rate), 1000u);
  EXPECT_EQ(f.data_offset, 44u);
}

TEST(SoundHeaders, EveryTruncationIsRefused) {
  for (const Good& g : good_files()) {
    for (size_t n = 0; n < g.bytes.size() - g.pad; ++n) {
      Format f;
      const char* why = nullptr;
      EXPECT_FALSE(probe(g.bytes, n, f, &why)) << g.name << " cut to " << n;
      EXPECT_NE(why, nullptr);
    }
  }
}

TEST(SoundHeaders, HostileFieldsAreRefused) {
  Bytes wav = wav_ramp16(8000, 1, 10);  // fmt at 12, data chunk header at 36
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    int width;
  } wav_cases[] = {
      {"zero channels", 22, 0, 2},
      {"three channels", 22, 3, 2},
      {"rate too low", 24, 4000, 4},
      {"rate too high", 24, 200000, 4},
      {"24-bit samples", 34, 24, 2},
      {"block align lies", 32, 4, 2},
      {"not PCM", 20, 3, 2},
      {"data larger than the file", 40, 0xFFFFFFF0u, 4},
      {"fmt larger than the file", 16, 0x7FFFFFFF, 4},
      {"not WAVE", 8, 0x45564157u ^ 1, 4},
  };
  for (const Case& c : wav_cases) {
    Bytes b = wav;
    for (int i = 0; i < c.width; ++i) b[c.at + size_t(i)] = uint8_t(c.value >> (8 * i));
    Format f;
    const char* why = nullptr;
    EXPECT_FALSE(probe(b, b.size(), f, &why)) << c.name;
  }
  {
    Bytes b = wav;
    std::memcpy(&b[36], "dat4", 4);  // no data chunk at all
    Format f;
    const char* why = nullptr;
    EXPECT_FALSE(probe(b, b.size(), f, &why));
    EXPECT_STREQ(why, "no data chunk");
  }
  WavSpec ext;
  ext.extensible = true;
  ext.samples = Bytes(8, 0);
  Bytes e = wav_encode(ext);
  e[44] = 3;  // float sub-format
  Format f;
  const char* why = nullptr;
  EXPECT_FALSE(probe(e, e.size(), f, &why));

  OggSpec spec;
  spec.middle_pages = 1;
  spec.page_body = 200;
  Bytes ogg = ogg_encode(spec);
  size_t last = ogg.size() - (27 + 1 + 100);
  struct OggCase {
    const char* name;
    size_t page, at;
    uint8_t value;
  } ogg_cases[] = {
      {"first page does not open a stream", 0, 5, 0},
      {"Vorbis version 1", 0, 28 + 7, 1},
      {"zero channels", 0, 28 + 11, 0},
      {"block sizes out of order", 0, 28 + 28, 0x8B},
      {"framing bit clear", 0, 28 + 29, 0},
      {"last page does not end the stream", last, 5, 0},
      {"length near 2^64", last, 13, 0x7F},
      {"page version 1", last, 4, 1},
  };
  for (const OggCase& c : ogg_cases) {
    Bytes b = ogg;
    b[c.page + c.at] = c.value;
    reseal(b, c.page);
    EXPECT_FALSE(probe(b, b.size(), f, &why)) << c.name;
  }
  Bytes bad_crc = ogg;
  bad_crc[30] ^= 1;
  EXPECT_FALSE(probe(bad_crc, bad_crc.size(), f, &why));
  // Damage to the last page: the earlier pages do not stand in for it.
  Bytes bad_last = ogg;
  bad_last[ogg.size() - 1] ^= 1;
  EXPECT_FALSE(probe(bad_last, bad_last.size(), f, &why));
  // Bytes after a closed stream are ignored.
  Bytes trailing = ogg;
  trailing.insert(trailing.end(), 5000, 0x4F);
  ASSERT_TRUE(probe(trailing, trailing.size(), f, &why)) << why;
  EXPECT_EQ(f.frames, spec.last_granule);
}

// ---- play states ----------------------------------------------------------

constexpr uint32_t T = 0xFFFFFF00u;  // 256 ms before the clock wraps

PlayState one_second() {
  PlayState ps;
  ps.set_length(44100, 44100);
  return ps;
}

TEST(PlayState, OneShotPlaysItsLengthThenStops) {
  PlayState ps = one_second();
  EXPECT_EQ(ps.state(T), kStopped);  // loaded, never played
  ps.play(T, false, 0);
  struct Case {
    uint32_t at;
    State want;
    uint64_t pos;
  } cases[] = {{0, kPlaying, 0},
               {500, kPlaying, 22050},
               {999, kPlaying, 44055},
               {1000, kStopped, 0},
               {5000, kStopped, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ps.state(T + c.at), c.want) << c.at;
    if (c.want != kStopped) EXPECT_EQ(ps.position(T + c.at), c.pos) << c.at;
  }
  ps.play(T + 2000, false, 0);  // plays again from the start
  EXPECT_EQ(ps.state(T + 2999), kPlaying);
  EXPECT_EQ(ps.position(T + 2000), 0u);
}

TEST(PlayState, LoopsRunBetweenTheirPointsAndNeverEnd) {
  PlayState ps = one_second();
  ps.set_loop_range(11025, 33075);  // 250 ms .. 750 ms
  ps.play(T, true, 0);
  struct Case {
    uint32_t at;
    uint64_t pos;
  } cases[] = {{700, 30870},
               {750, 11025},
               {1000, 22050},
               {1250, 11025},
               {1000000, 11025 + (44100000ull - 33075) % 22050}};
  for (const Case& c : cases) {
    EXPECT_EQ(ps.state(T + c.at), kPlaying) << c.at;
    EXPECT_EQ(ps.position(T + c.at), c.pos) << c.at;
  }
  // Empty or reversed ranges loop the whole file; an end of 0 is the end.
  for (auto [s, e] : {std::pair<uint64_t, uint64_t>{30000, 20000}, {50000, 0}, {0, 0}}) {
    PlayState p = one_second();
    p.set_loop_range(s, e);
    p.play(T, true, 0);
    EXPECT_EQ(p.position(T + 1500), 22050u) << s << ".." << e;
  }
  // A one-shot ignores the loop points.
  ps.play(T, false, 0);
  EXPECT_EQ(ps.position(T + 800), 35280u);
  EXPECT_EQ(ps.state(T + 1000), kStopped);
  // Zero frames: a loop never ends, a one-shot ends at once.
  PlayState empty;
  empty.set_length(0, 8000);
  empty.play(T, true, 0);
  EXPECT_EQ(empty.state(T + 100000), kPlaying);
  empty.play(T, false, 0);
  EXPECT_EQ(empty.state(T), kStopped);
}

TEST(PlayState, FadesMoveTheEnvelopeAndAFadeOutEndsThePlay) {
  PlayState ps = one_second();
  ps.play(T, true, 400);
  EXPECT_FLOAT_EQ(ps.envelope(T), 0.0f);
  EXPECT_FLOAT_EQ(ps.envelope(T + 100), 0.25f);
  EXPECT_FLOAT_EQ(ps.envelope(T + 400), 1.0f);
  ps.stop_fade(T + 1000, 500);
  struct Case {
    uint32_t at;
    State want;
    float env;
  } cases[] = {
      {1000, kStopping, 1.0f}, {1250, kStopping, 0.5f}, {1499, kStopping, 0.002f}, {1500, kStopped, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(ps.state(T + c.at), c.want) << c.at;
    EXPECT_NEAR(ps.envelope(T + c.at), c.env, 0.001f) << c.at;
  }
  // A fade-out from half way down starts from where the level is.
  ps.play(T, false, 200);
  ps.stop_fade(T + 100, 100);
  EXPECT_NEAR(ps.envelope(T + 150), 0.25f, 1e-6f);
  // A one-shot that runs out during its fade-out has stopped.
  ps.play(T, false, 0);
  ps.stop_fade(T + 900, 500);
  EXPECT_EQ(ps.state(T + 999), kStopping);
  EXPECT_EQ(ps.state(T + 1000), kStopped);
  // On a stopped sound a fade does nothing.
  ps.stop();
  ps.stop_fade(T, 500);
  EXPECT_EQ(ps.state(T + 1), kStopped);
}

TEST(PlayState, PauseHoldsThePositionAndResumeGoesOnFromIt) {
  PlayState ps = one_second();
  ps.play(T, false, 0);
  ps.pause(T + 300, 200);  // fades out, then holds
  EXPECT_EQ(ps.state(T + 300), kPaused);
  EXPECT_NEAR(ps.envelope(T + 400), 0.5f, 1e-6f);
  EXPECT_EQ(ps.position(T + 500), 22050u);
  EXPECT_EQ(ps.position(T + 100000), 22050u);
  EXPECT_EQ(ps.state(T + 100000), kPaused);
  ps.pause(T + 100000, 0);  // already paused: nothing
  ps.resume(T + 100000, 100);
  EXPECT_EQ(ps.state(T + 100000), kPlaying);
  EXPECT_NEAR(ps.envelope(T + 100050), 0.5f, 1e-6f);
  EXPECT_EQ(ps.position(T + 100200), 22050u + 8820u);
  EXPECT_EQ(ps.state(T + 100499), kPlaying);
  EXPECT_EQ(ps.state(T + 100500), kStopped);  // the rest of the second has played
  // Resume never starts a sound that is not paused.
  PlayState fresh = one_second();
  fresh.resume(T, 0);
  EXPECT_EQ(fresh.state(T), kStopped);
  fresh.play(T, false, 0);
  uint32_t gen = fresh.generation();
  fresh.resume(T + 10, 0);
  EXPECT_EQ(fresh.generation(), gen);
  // A fade-out on a paused sound stops it at once; pausing a stopped one does nothing.
  ps.play(T, true, 0);
  ps.pause(T, 0);
  ps.stop_fade(T + 10, 1000);
  EXPECT_EQ(ps.state(T + 10), kStopped);
  ps.pause(T + 20, 0);
  EXPECT_EQ(ps.state(T + 20), kStopped);
}

// ---- mixer ----------------------------------------------------------------

class Frames : public FrameSource {
 public:
  explicit Frames(std::vector<int16_t> s) : s_(std::move(s)) {}
  uint32_t pull(int16_t* out, uint32_t n) override {
    uint32_t left = uint32_t(s_.size() / 2 - pos_), k = n < left ? n : left;
    std::memcpy(out, s_.data() + 2 * pos_, size_t(k) * 4);
    pos_ += k;
    return k;
  }

 private:
  std::vector<int16_t> s_;
  size_t pos_ = 0;
};

TEST(Mixer, PanLawAndPcmConversion) {
  float l, r;
  pan_gains(-10000, &l, &r);
  EXPECT_EQ(l, 1.0f);
  EXPECT_EQ(r, 0.0f);
  pan_gains(99999, &l, &r);  // clamped
  EXPECT_EQ(l, 0.0f);
  EXPECT_EQ(r, 1.0f);
  pan_gains(0, &l, &r);
  EXPECT_NEAR(l, 0.70710678f, 1e-6f);
  EXPECT_NEAR(l * l + r * r, 1.0f, 1e-6f);
  uint8_t u8[] = {0, 128, 255};
  int16_t out[6];
  pcm_to_stereo16(u8, 3, 8, 1, out);
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[4], 32512);
  uint8_t s16[] = {0x34, 0x12, 0x00, 0x80};  // one stereo frame
  pcm_to_stereo16(s16, 1, 16, 2, out);
  EXPECT_EQ(out[0], 0x1234);
  EXPECT_EQ(out[1], -32768);
}

TEST(Mixer, ResamplingKeepsEqualRatesExactAndInterpolatesOthers) {
  std::vector<int16_t> s;
  for (int i = 0; i < 8; ++i) s.push_back(int16_t(i * 1000)), s.push_back(int16_t(-i * 1000));
  Frames same(s);
  Resampler rs;
  rs.reset(kOutRate);
  std::vector<float> acc(20, 0.0f);
  EXPECT_FALSE(rs.mix(same, acc.data(), 10, 1, 1, 1, 1));  // 8 frames, then it ends
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(acc[size_t(2 * i)] * 32768.0f, float(i * 1000)) << i;
    EXPECT_FLOAT_EQ(acc[size_t(2 * i + 1)] * 32768.0f, float(-i * 1000)) << i;
  }
  EXPECT_EQ(acc[16], 0.0f);
  // Half the rate: every other output lies half way.
  Frames half(s);
  rs.reset(kOutRate / 2);
  std::fill(acc.begin(), acc.end(), 0.0f);
  EXPECT_TRUE(rs.mix(half, acc.data(), 10, 0.5f, 0.5f, 0.5f, 0.5f));
  EXPECT_NEAR(acc[2] * 65536.0f, 500.0f, 0.5f);
  EXPECT_NEAR(acc[4] * 65536.0f, 1000.0f, 0.5f);
  // Gains ramp over the block.
  Frames flat(std::vector<int16_t>(200, 16384));
  rs.reset(kOutRate);
  std::vector<float> r(200, 0.0f);
  rs.mix(flat, r.data(), 100, 0.0f, 1.0f, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(r[0], 0.0f);
  EXPECT_NEAR(r[100], 0.25f, 0.01f);
  EXPECT_FLOAT_EQ(r[1], 0.5f);
  int16_t clipped[2];
  float loud[2] = {3.0f, -3.0f};
  clip_to_16(loud, clipped, 2);
  EXPECT_EQ(clipped[0], 32767);
  EXPECT_EQ(clipped[1], -32768);
}

}  // namespace
