// Sound channels on the virtual clock: states, fades, pauses and loops as
// functions of the engine time, volumes and pan clamped, damaged files
// refused, bad handles harmless, and the mixer's output (captured) following
// the states, for WAVE and a real Ogg Vorbis file.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine_env.h"
#include "pac_writer.h"
#include "sound_writer.h"
#include "vorbis_encode.h"

namespace {

using namespace kestrav::fixtures;
using Bytes = std::vector<uint8_t>;

void advance(uint32_t ms) { kt::api()->clock_advance(ms); }

KivTestSound query(KivHandle s) {
  KivTestSound q{};
  EXPECT_TRUE(kt::api()->gfx_query(KIV_Q_SOUND, s, &q, sizeof q)) << std::hex << s;
  return q;
}

// 16-bit mono samples of a ramp: frame i holds (i * 7) % 20000.
int16_t ramp(size_t i) { return int16_t((i * 7) % 20000); }

class Sound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string d = kt::data_root() + "\\snd";
    kt::make_dirs(d);
    ASSERT_TRUE(kt::write_bytes(d + "\\one_second.wav", wav_ramp16(44100, 1, 1000)));
    OggSpec o;
    o.rate = 22050;
    o.last_granule = 22050 * 2;
    ASSERT_TRUE(kt::write_bytes(d + "\\two_seconds.ogg", ogg_encode(o)));
  }
  void SetUp() override {
    ASSERT_TRUE(e_.ok);
    KivSystemPathClear();
    KivSystemPathSet("snd");
  }
  void TearDown() override { KivSystemPathClear(); }
  kt::Engine e_;
};

enum Op { kNone, kPlay, kPlayLoop, kFadeIn, kFadeOut, kPause, kResume, kStop };

struct Step {
  Op op;
  uint32_t ms;     // the call's fade time
  uint32_t after;  // clock advance after the call, then the checks
  int state;
  int position_ms;  // -1: not checked
};

struct Scenario {
  const char* name;
  const char* file;
  std::vector<Step> steps;
};

TEST_F(Sound, StatesFollowTheEngineClock) {
  const Scenario scenarios[] = {
      {"a 1 s one-shot plays until 1 s",
       "one_second.wav",
       {{kNone, 0, 0, 0, -1}, {kPlay, 0, 0, 1, 0}, {kNone, 0, 999, 1, 999}, {kNone, 0, 1, 0, -1}}},
      {"a loop never ends",
       "one_second.wav",
       {{kPlayLoop, 0, 999, 1, 999}, {kNone, 0, 1, 1, 0}, {kNone, 0, 100250, 1, 250}}},
      {"a 500 ms fade-out plays until it ends",
       "one_second.wav",
       {{kPlayLoop, 0, 100, 1, 100},
        {kFadeOut, 500, 0, 3, 100},
        {kNone, 0, 499, 3, 599},
        {kNone, 0, 1, 0, -1}}},
      {"a one-shot ends during its fade-out",
       "one_second.wav",
       {{kPlay, 0, 800, 1, 800}, {kFadeOut, 500, 199, 3, 999}, {kNone, 0, 1, 0, -1}}},
      {"pause holds the position and resume goes on from it",
       "one_second.wav",
       {{kPlay, 0, 300, 1, 300},
        {kPause, 0, 5000, 2, 300},
        {kResume, 0, 200, 1, 500},
        {kNone, 0, 499, 1, 999},
        {kNone, 0, 1, 0, -1}}},
      {"a pause fades out before it holds",
       "one_second.wav",
       {{kPlay, 0, 100, 1, 100}, {kPause, 200, 100, 2, 200}, {kNone, 0, 1000, 2, 300}}},
      {"a fade-out of a paused sound stops it at once",
       "one_second.wav",
       {{kPlay, 0, 100, 1, 100}, {kPause, 0, 10, 2, 100}, {kFadeOut, 1000, 0, 0, -1}}},
      {"resume never starts a sound that was not paused",
       "one_second.wav",
       {{kResume, 100, 10, 0, -1}, {kPause, 100, 10, 0, -1}, {kFadeOut, 100, 10, 0, -1}}},
      {"playing again restarts",
       "one_second.wav",
       {{kPlay, 0, 600, 1, 600}, {kPlay, 0, 100, 1, 100}, {kStop, 0, 0, 0, -1}, {kPlay, 0, 900, 1, 900}}},
      {"an Ogg's length comes from its last page",
       "two_seconds.ogg",
       {{kFadeIn, 300, 1999, 1, 1999}, {kNone, 0, 1, 0, -1}}},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    KivHandle s = KivSoundLoad(sc.file, 3, nullptr);
    ASSERT_NE(s, 0u);
    int i = 0;
    for (const Step& st : sc.steps) {
      switch (st.op) {
        case kPlay: KivSoundPlay(s, 0); break;
        case kPlayLoop: KivSoundPlay(s, 1); break;
        case kFadeIn: KivSoundPlayFade(s, 0, st.ms); break;
        case kFadeOut: KivSoundStopFade(s, st.ms); break;
        case kPause: KivSoundPause(s, 1, st.ms); break;
        case kResume: KivSoundPause(s, 0, st.ms); break;
        case kStop: KivSoundStop(s); break;
        case kNone: break;
      }
      advance(st.after);
      EXPECT_EQ(KivSoundGetState(s), st.state) << "step " << i;
      EXPECT_EQ(KivSoundPlayIs(s) != 0, st.state != 0) << "step " << i;
      if (st.position_ms >= 0) {
        EXPECT_EQ(query(s).position_ms, uint32_t(st.position_ms)) << "step " << i;
      }
      ++i;
    }
    KivSoundRelease(s);
  }
}

TEST_F(Sound, LoopPointsInSamplesBoundTheRepeats) {
  SoundLoopInfo li{1, 11025, 33075, 0};  // 250 ms .. 750 ms
  KivHandle s = KivSoundLoad("one_second.wav", 3, &li);
  ASSERT_NE(s, 0u);
  EXPECT_EQ(query(s).loop_info.p2, 33075u);
  KivSoundPlay(s, 1);
  advance(700);
  EXPECT_EQ(query(s).position_ms, 700u);
  advance(50);
  EXPECT_EQ(query(s).position_ms, 250u);
  advance(500);
  EXPECT_EQ(query(s).position_ms, 250u);
  SoundLoopInfo huge{1, 0xFFFFFFFFu, 0xFFFFFFF0u, 0};  // clamped: the whole file
  KivHandle t = KivSoundLoad("one_second.wav", 3, &huge);
  KivSoundPlay(t, 1);
  advance(1500);
  EXPECT_EQ(query(t).position_ms, 500u);
  SoundLoopInfo absent{0, 11025, 33075, 0};  // not present: ignored
  KivHandle u = KivSoundLoad("one_second.wav", 3, &absent);
  KivSoundPlay(u, 1);
  advance(1250);
  EXPECT_EQ(query(u).position_ms, 250u);
}

TEST_F(Sound, VolumesAndPanClampAndMultiply) {
  KivSoundSetVolume(5000, 3);  // before the load: applies to later sounds too
  KivHandle s = KivSoundLoad("one_second.wav", 3, nullptr);
  ASSERT_NE(s, 0u);
  KivSoundPlay(s, 1);
  struct Case {
    int master, category, channel;
    float level;
  } cases[] = {
      {10000, 5000, 10000, 0.5f}, {250000, 250000, 250000, 1.0f}, {-5, 10000, 10000, 0.0f},
      {5000, 5000, 20000, 0.25f}, {10000, -1, 10000, 0.0f},       {10000, 10000, 2500, 0.25f},
  };
  for (const Case& c : cases) {
    KivSoundSetPrimaryVolume(c.master);
    KivSoundSetVolume(c.category, 3);
    KivSoundSetVolumeChannel(s, c.channel);
    KivTestSound q = query(s);
    EXPECT_FLOAT_EQ(q.level, c.level) << c.master << " " << c.category << " " << c.channel;
    EXPECT_GE(q.volume, 0);
    EXPECT_LE(q.volume, 10000);
  }
  KivSoundSetPrimaryVolume(10000);
  KivSoundSetVolume(10000, 3);
  KivSoundSetVolumeChannel(s, 10000);
  KivSoundSetVolume(0, 4);  // another category leaves it alone
  EXPECT_FLOAT_EQ(query(s).level, 1.0f);
  // The envelope multiplies in and never changes the channel volume.
  KivSoundPlayFade(s, 1, 1000);
  advance(250);
  EXPECT_FLOAT_EQ(query(s).level, 0.25f);
  EXPECT_EQ(query(s).volume, 10000);
  for (auto [in, out] : {std::pair<int, int>{20000, 10000}, {-99999, -10000}, {1234, 1234}, {0, 0}}) {
    KivSoundSetPanChannel(s, in);
    EXPECT_EQ(query(s).pan, out);
  }
}

TEST_F(Sound, ChannelCountAndReleaseByCategory) {
  KivHandle a = KivSoundLoad("one_second.wav", 3, nullptr);
  KivHandle b = KivSoundLoad("one_second.wav", 3, nullptr);
  KivHandle c = KivSoundLoad("one_second.wav", 3, nullptr);
  KivHandle se = KivSoundLoad("one_second.wav", 5, nullptr);
  EXPECT_EQ(KivSoundGetChannelCount(3), 0);  // loaded only
  KivSoundPlay(a, 1);
  KivSoundPlay(b, 0);
  KivSoundPlay(se, 1);
  EXPECT_EQ(KivSoundGetChannelCount(3), 2);
  KivSoundPause(a, 1, 0);    // paused counts
  KivSoundStopFade(b, 100);  // so does fading out
  EXPECT_EQ(KivSoundGetChannelCount(3), 2);
  advance(100);
  EXPECT_EQ(KivSoundGetChannelCount(3), 1);
  uint32_t live = kt::api()->live_handles(KIV_HT_SOUND);
  KivSoundReleaseEx(3);
  EXPECT_EQ(kt::api()->live_handles(KIV_HT_SOUND), live - 3);
  for (KivHandle h : {a, b, c}) EXPECT_EQ(KivSoundPlayIs(h), 0);
  EXPECT_EQ(KivSoundPlayIs(se), 1);
  EXPECT_EQ(KivSoundGetChannelCount(5), 1);
}

TEST_F(Sound, DamagedFilesGiveZeroAndMissesStayQuiet) {
  Bytes wav = wav_ramp16(8000, 1, 100);
  Bytes cut_wav(wav.begin(), wav.end() - 10);
  Bytes huge = wav;
  for (int i = 0; i < 4; ++i) huge[40 + i] = 0xFF;  // data larger than the file
  Bytes noise(300);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 97 + 13);
  OggSpec o;
  Bytes ogg = ogg_encode(o);
  Bytes cut_ogg(ogg.begin(), ogg.end() - 30);
  Bytes bad_crc = ogg;
  bad_crc[40] ^= 0x10;
  const std::pair<const char*, Bytes> files[] = {
      {"cut.wav", cut_wav},
      {"huge.wav", huge},
      {"noise.wav", noise},
      {"empty.ogg", {}},
      {"cut.ogg", cut_ogg},
      {"crc.ogg", bad_crc},
      {"riff.ogg", Bytes(wav.begin(), wav.begin() + 12)},
  };
  for (const auto& [name, bytes] : files) {
    ASSERT_TRUE(kt::write_bytes(kt::data_root() + "\\snd\\" + name, bytes));
    uint32_t seq = kt::api()->log_last_seq();
    EXPECT_EQ(KivSoundLoad(name, 1, nullptr), 0u) << name;
    EXPECT_NE(kt::api()->log_find(seq, (std::string("sound ") + name).c_str()), 0u) << name;
  }
  uint32_t seq = kt::api()->log_last_seq();
  EXPECT_EQ(KivSoundLoad("missing.ogg", 1, nullptr), 0u);
  EXPECT_EQ(KivSoundLoad(nullptr, 1, nullptr), 0u);
  EXPECT_EQ(KivSoundLoad("", 1, nullptr), 0u);
  EXPECT_EQ(kt::api()->log_last_seq(), seq);
  EXPECT_EQ(kt::api()->live_handles(KIV_HT_SOUND), 0u);
}

TEST_F(Sound, BadHandlesAreHarmlessEverywhere) {
  KivHandle stale = KivSoundLoad("one_second.wav", 3, nullptr);
  KivSoundRelease(stale);
  KivHandle sprite = KivSpriteCreate(0, 4, 4, 0);  // a live handle of another type
  for (KivHandle h : {0u, stale, sprite, 0xDEADBEEFu}) {
    KivSoundPlay(h, 1);
    KivSoundPlayFade(h, 0, 100);
    KivSoundPause(h, 1, 100);
    KivSoundPause(h, 0, 100);
    KivSoundStopFade(h, 100);
    KivSoundStop(h);
    KivSoundSetVolumeChannel(h, 5000);
    KivSoundSetPanChannel(h, 5000);
    EXPECT_EQ(KivSoundPlayIs(h), 0);
    EXPECT_EQ(KivSoundGetState(h), 0);
    KivTestSound q;
    EXPECT_EQ(kt::api()->gfx_query(KIV_Q_SOUND, h, &q, sizeof q), 0);
    KivSoundRelease(h);
  }
  KivSoundReleaseEx(12345);
  EXPECT_EQ(KivSoundGetChannelCount(-1), 0);
  SpriteInfo info;
  EXPECT_TRUE(KivSpriteGetInfo(sprite, &info));  // untouched
  KivSpriteRelease(0, sprite);
}

// ---- the mixer, captured ----------------------------------------------------

class Mixer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kt::set_setting("KIV_AUDIO_CAPTURE", "1"); }
  static void TearDownTestSuite() { kt::set_setting("KIV_AUDIO_CAPTURE", nullptr); }
  void SetUp() override {
    e_ = std::make_unique<kt::Engine>();
    ASSERT_TRUE(e_->ok);
    KivSystemPathClear();
    KivSystemPathSet("snd");
    kt::api()->run_frames(1);  // the capture clock starts
    take();
  }
  void TearDown() override {
    KivSystemPathClear();
    e_.reset();
  }
  // Everything captured so far, as stereo frames.
  std::vector<int16_t> take() {
    std::vector<int16_t> out, buf(2 * 4096);
    int n;
    while ((n = kt::api()->gfx_query(KIV_Q_AUDIO_CAPTURE, 0, buf.data(), uint32_t(buf.size() * 2))) > 0)
      out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
    return out;
  }
  std::unique_ptr<kt::Engine> e_;
};

TEST_F(Mixer, WaveSamplesComeOutAsTheStatesSay) {
  // From an archive member, so that the data offset counts.
  PacWriter w;
  w.add("pad.bin", Bytes(1000, 1));
  w.add("ramp.wav", wav_ramp16(44100, 1, 500));
  ASSERT_TRUE(kt::write_bytes(kt::data_root() + "\\mix.pac", w.build()));
  KivSystemPathSet("mix");
  KivHandle s = KivSoundLoad("ramp.wav", 4, nullptr);
  ASSERT_NE(s, 0u);
  KivSoundSetPanChannel(s, -10000);  // all left, at full level
  KivSoundPlay(s, 0);
  kt::api()->run_frames(2);  // 32 ms
  std::vector<int16_t> out = take();
  ASSERT_EQ(out.size(), size_t(2 * 1411));
  for (size_t i = 0; i < out.size() / 2; ++i) {
    ASSERT_EQ(out[2 * i], ramp(i)) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], 0) << "frame " << i;
  }
  // Half the master volume halves the samples; a pause silences them.
  KivSoundSetPrimaryVolume(5000);
  kt::api()->run_frames(1);
  out = take();
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(out[2 * 10], ramp(1411 + 10) / 2, 1);
  KivSoundPause(s, 1, 0);
  kt::api()->run_frames(3);
  out = take();
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  // Resume goes on from the held place; past its end the sound is silent.
  KivSoundSetPrimaryVolume(10000);
  int pos = int(query(s).position_ms);
  KivSoundPause(s, 0, 0);
  kt::api()->run_frames(1);
  out = take();
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(out[0], ramp(size_t(pos) * 441 / 10), 7 * 45);
  kt::api()->run_frames(40);
  EXPECT_EQ(KivSoundPlayIs(s), 0);
  out = take();
  for (size_t i = out.size() - 200; i < out.size(); ++i) ASSERT_EQ(out[i], 0);
}

TEST_F(Mixer, OggVorbisDecodesToItsTone) {
  // Half a second of a 1 kHz sine at 22050 Hz, stereo, right channel silent.
  const int rate = 22050, n = rate / 2;
  std::vector<int16_t> pcm(size_t(n) * 2);
  for (int i = 0; i < n; ++i)
    pcm[size_t(2 * i)] = int16_t(16000 * std::sin(2 * 3.14159265 * 1000 * i / rate));
  Bytes ogg = kt::vorbis_encode(pcm, 2, rate);
  ASSERT_GT(ogg.size(), 100u);
  ASSERT_TRUE(kt::write_bytes(kt::data_root() + "\\snd\\tone.ogg", ogg));
  KivHandle s = KivSoundLoad("tone.ogg", 3, nullptr);
  ASSERT_NE(s, 0u);
  EXPECT_EQ(query(s).length_ms, 500u);
  KivSoundSetPanChannel(s, -10000);
  KivSoundPlay(s, 0);
  kt::api()->run_frames(20);  // 320 ms
  std::vector<int16_t> out = take();
  ASSERT_GT(out.size(), size_t(2 * 10000));
  // Past the encoder's first block: the level and the pitch of the tone.
  double sum = 0, right = 0;
  int crossings = 0;
  size_t a = 2000, b = 2000 + 8820;  // 200 ms
  for (size_t i = a; i < b; ++i) {
    sum += double(out[2 * i]) * out[2 * i];
    right += std::abs(out[2 * i + 1]);
    if ((out[2 * i] >= 0) != (out[2 * i - 2] >= 0)) ++crossings;
  }
  double rms = std::sqrt(sum / double(b - a));
  EXPECT_NEAR(rms, 16000 / std::sqrt(2.0), 16000 * 0.15);
  EXPECT_NEAR(crossings, 400, 20);
  EXPECT_LT(right / double(b - a), 200.0);
  kt::api()->run_frames(20);
  EXPECT_EQ(KivSoundPlayIs(s), 0);
}

}  // namespace
