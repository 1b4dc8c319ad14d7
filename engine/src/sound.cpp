// Sound channels. Each sound's state is a function of the engine clock
// (sound_state.h), so it is exact on the virtual clock and the same with or
// without an audio device; the mixer (sound_out.cpp) only follows it.
//
// Volumes multiply: master x category x sound x envelope, each /10000.
// Every volume is clamped to 0..10000 and every pan to -10000..10000.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "byte_reader.h"
#include "media.h"

namespace kiv {
namespace {

HandleTable<Sound>& sounds() {
  // Made at the first call and never deleted, so no destructor tears the table down at process
  // exit.
  static auto* t = new HandleTable<Sound>(KIV_HT_SOUND);
  return *t;
}

int g_master = 10000;
std::unordered_map<int, int>& category_volumes() {
  static auto* m = new std::unordered_map<int, int>;
  return *m;
}

int clamp_volume(int v) { return std::clamp(v, 0, 10000); }

// Hold StateGuard across the call and for as long as the result is used, since sound_free on
// another thread could otherwise delete the Sound.
Sound* get(KivHandle h) { return h ? sounds().get(h) : nullptr; }

int category_volume(int category) {
  auto& m = category_volumes();
  auto it = m.find(category);
  // A category that was never set plays at full volume. Using find rather than [] keeps a mere
  // query from inserting an entry.
  return it == m.end() ? 10000 : it->second;
}

// A file's data range as the readers see it.
class FileSource : public snd::Source {
 public:
  FileSource(HANDLE h, const FileInfo& info, uint64_t base, uint64_t n) : h_(h), info_(info), base_(base) {
    size = n;
  }
  bool read(uint64_t off, void* out, uint32_t n) override {
    // Offsets are relative to base_, and the check against size comes first, so a reader cannot
    // stray into whatever lies beside the range in the same file.
    return kestrav::span_fits(off, n, size) && read_at(h_, info_, base_ + off, out, n);
  }

 private:
  HANDLE h_;
  FileInfo info_;
  uint64_t base_;
};

}  // namespace

// With master 5000, category 10000 and sound 5000 the product is 0.25, which the envelope at time
// t then scales. Takes no lock itself; sound_query calls it with StateGuard held.
float sound_gain(const Sound& s, uint32_t t) {
  float g =
      float(g_master) / 10000.0f * float(category_volume(s.category)) / 10000.0f * float(s.volume) / 10000.0f;
  return g * s.ps.envelope(t);
}

// Takes no lock either, so the caller must hold StateGuard to keep sounds from being freed during
// the walk.
void for_each_sound(void (*fn)(Sound& s, void* ctx), void* ctx) {
  sounds().for_each([&](KivHandle, Sound* s) { fn(*s, ctx); });
}

// A size of 0 means from offset to the end of the file. Parsing and opening the stream happen
// without StateGuard, which is taken only to enter the finished Sound in the table. Each failure
// returns 0.
KivHandle sound_load_range(const char* path, int category, const SoundLoopInfo* loop, uint64_t offset,
                           uint64_t size, bool internal) {
  if (!require_init("KivSoundLoad") || !path || !*path) return 0;
  SoundLoopInfo li{};
  if (loop) std::memcpy(&li, loop, sizeof li);
  FileInfo info;
  HANDLE h = open_file(path, &info);
  if (h == INVALID_HANDLE_VALUE) return 0;  // a miss: the game probes extensions
  // Comparing size with what is left after offset avoids a sum that could overflow. In a file of
  // 1000 bytes, offset 900 with size 200 is refused because only 100 remain.
  if (offset > info.size || (size && size > info.size - offset)) {
    CloseHandle(h);
    log(0, "sound %s: range outside the file", path);
    return 0;
  }
  uint64_t n = size ? size : info.size - offset;
  snd::Format fmt;
  const char* why = "unreadable";
  FileSource src(h, info, offset, n);
  std::unique_ptr<Sound> s;
  try {
    if (!snd::read_sound(src, fmt, &why)) {
      CloseHandle(h);
      log(0, "sound %s: %s", path, why);
      return 0;
    }
    s = std::make_unique<Sound>();
    s->category = category;
    s->internal = internal;
    s->fmt = fmt;
    s->ps.set_length(fmt.frames, fmt.rate);
    if (li.present) {
      s->loop_info = li;
      s->ps.set_loop_range(li.p1, li.p2);
    }
    // With audio inactive the sound has no stream and its file is closed below, but it still gets
    // a handle and keeps its state by the clock.
    if (audio::active()) s->stream = audio::open_stream(h, info, offset, n, fmt);
  } catch (const std::bad_alloc&) {
    log(0, "sound %s: out of memory", path);
    s.reset();
  }
  if (!s || !s->stream) CloseHandle(h);  // the stream owns the handle once made
  if (!s) return 0;
  KivHandle handle = 0;
  {
    StateGuard g;
    try {
      // The table gets a bare pointer while s still owns the Sound; ownership passes at release(),
      // only once a handle exists, so a failed add leaks nothing.
      handle = sounds().add(s.get());
    } catch (const std::bad_alloc&) {}
    if (handle) {
      s->handle = handle;
      s.release();
    }
  }
  if (!handle) return 0;  // s goes here, outside the lock
  // Reads the local fmt rather than the Sound, which another thread may already have freed now
  // that the lock is gone.
  trace("sound load \"%s\" category=%d handle=%08X %s %u Hz %u ch %llu frames", path, category, handle,
        fmt.codec == snd::Codec::vorbis ? "vorbis" : "pcm", fmt.rate, fmt.channels,
        (unsigned long long)fmt.frames);
  return handle;
}

void sound_free(KivHandle sound) {
  // Declared outside the locked block, so the Sound is destroyed after the lock is released.
  std::unique_ptr<Sound> doomed;
  {
    StateGuard g;
    if (!get(sound)) return;
    doomed.reset(sounds().remove(sound));
  }
}

void sound_set_owner(KivHandle sound, KivHandle group) {
  StateGuard g;
  // A nonzero owner makes KivSoundRelease and KivSoundReleaseEx pass the sound over.
  if (Sound* s = get(sound)) s->owner = group;
}

KivHandle sound_owner(KivHandle sound) {
  StateGuard g;
  Sound* s = get(sound);
  return s ? s->owner : 0;
}

void sounds_shutdown() {
  std::vector<std::unique_ptr<Sound>> doomed;
  {
    StateGuard g;
    // Handles are gathered first so that the table is not changed while it is being walked.
    std::vector<KivHandle> all;
    sounds().for_each([&](KivHandle h, Sound*) { all.push_back(h); });
    for (KivHandle h : all) doomed.emplace_back(sounds().remove(h));
    g_master = 10000;
    category_volumes().clear();
  }
  // doomed goes here, outside the lock: a stream closes its file.
}

int sound_query(uint32_t handle, KivTestSound* out) {
  StateGuard g;
  Sound* s = get(handle);
  if (!s) return 0;
  // One reading of the clock serves state, level and position, so they describe the same moment.
  uint32_t t = now();
  KivTestSound r{};
  r.category = s->category;
  r.state = s->ps.state(t);
  r.loop = s->ps.looping() ? 1 : 0;
  r.loop_info = s->loop_info;
  r.volume = s->volume;
  r.pan = s->pan;
  r.level = sound_gain(*s, t);
  // Rounded: a position in frames floors the ms it came from.
  r.position_ms = uint32_t((s->ps.position(t) * 1000 + s->fmt.rate / 2) / s->fmt.rate);
  r.length_ms = uint32_t(snd::frames_to_ms(s->fmt.frames, s->fmt.rate));
  *out = r;
  return 1;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KivHandle KIVAPI KivSoundLoad(const char* path, int category, const SoundLoopInfo* loop) try {
  // Zero offset and size select the whole file. Not being internal, the sound is seen by
  // KivSoundReleaseEx and KivSoundGetChannelCount.
  return sound_load_range(path, category, loop, 0, 0, false);
}
KIV_CATCH(0)

void KIVAPI KivSoundPlay(KivHandle sound, int loop) try {
  StateGuard g;
  if (Sound* s = get(sound)) s->ps.play(now(), loop != 0, 0);
}
KIV_CATCH()

void KIVAPI KivSoundPlayFade(KivHandle sound, int loop, uint32_t ms) try {
  StateGuard g;
  if (Sound* s = get(sound)) s->ps.play(now(), loop != 0, ms);
}
KIV_CATCH()

void KIVAPI KivSoundStop(KivHandle sound) try {
  StateGuard g;
  if (Sound* s = get(sound)) s->ps.stop();
}
KIV_CATCH()

void KIVAPI KivSoundStopFade(KivHandle sound, uint32_t ms) try {
  StateGuard g;
  if (Sound* s = get(sound)) s->ps.stop_fade(now(), ms);
}
KIV_CATCH()

void KIVAPI KivSoundPause(KivHandle sound, int pause, uint32_t ms) try {
  StateGuard g;
  Sound* s = get(sound);
  if (!s) return;
  if (pause) s->ps.pause(now(), ms);
  else s->ps.resume(now(), ms);
}
KIV_CATCH()

int KIVAPI KivSoundPlayIs(KivHandle sound) try { return KivSoundGetState(sound) != snd::kStopped ? 1 : 0; }
KIV_CATCH(0)

int KIVAPI KivSoundGetState(KivHandle sound) try {
  StateGuard g;
  Sound* s = get(sound);
  return s ? s->ps.state(now()) : 0;
}
KIV_CATCH(0)

void KIVAPI KivSoundRelease(KivHandle sound) try {
  {
    // The lock covers only this check, because sound_free takes its own and must destroy the Sound
    // outside it.
    StateGuard g;
    Sound* s = get(sound);
    if (!s || s->owner) return;  // a group's sound goes with its group
  }
  sound_free(sound);
}
KIV_CATCH()

void KIVAPI KivSoundReleaseEx(int category) try {
  std::vector<std::unique_ptr<Sound>> doomed;  // freed after the lock: a stream closes its file
  // Declared after doomed: locals are destroyed in reverse order, so the lock is released before
  // the sounds go.
  StateGuard g;
  try {
    std::vector<KivHandle> hit;
    sounds().for_each([&](KivHandle h, Sound* s) {
      if (s->category == category && !s->owner && !s->internal) hit.push_back(h);
    });
    // Reserved up front so that emplace_back cannot run out of memory after remove has already
    // taken a sound from the table, which would leak it.
    doomed.reserve(hit.size());
    for (KivHandle h : hit) doomed.emplace_back(sounds().remove(h));
  } catch (const std::bad_alloc&) {}
}
KIV_CATCH()

int KIVAPI KivSoundGetChannelCount(int category) try {
  StateGuard g;
  uint32_t t = now();
  int n = 0;
  sounds().for_each([&](KivHandle, Sound* s) {
    if (s->category == category && !s->internal && s->ps.state(t) != snd::kStopped) ++n;
  });
  return n;
}
KIV_CATCH(0)

void KIVAPI KivSoundSetVolume(int volume, int category) try {
  StateGuard g;
  try {
    // The first volume for a category inserts an entry and may run out of memory; the category
    // then stays at its default. sound_gain looks the value up afresh, so sounds already loaded
    // follow the change.
    category_volumes()[category] = clamp_volume(volume);
  } catch (const std::bad_alloc&) {}
}
KIV_CATCH()

void KIVAPI KivSoundSetPrimaryVolume(int volume) try {
  StateGuard g;
  g_master = clamp_volume(volume);
}
KIV_CATCH()

void KIVAPI KivSoundSetVolumeChannel(KivHandle sound, int volume) try {
  StateGuard g;
  if (Sound* s = get(sound)) s->volume = clamp_volume(volume);
}
KIV_CATCH()

void KIVAPI KivSoundSetPanChannel(KivHandle sound, int pan) try {
  StateGuard g;
  if (Sound* s = get(sound)) s->pan = std::clamp(pan, -10000, 10000);
}
KIV_CATCH()

}  // extern "C"
