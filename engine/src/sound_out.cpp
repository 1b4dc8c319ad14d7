// Real sound output: decoders (PCM and Ogg Vorbis) and a mixer over
// waveOut, 44.1 kHz 16-bit stereo. The mixer follows the play states of
// sound.cpp and never changes them; without a device, or in a headless
// run, none of this starts and sounds close their files after the load.
//
// The mixer takes the state lock only to copy what it needs of each sound;
// decoding and file reads happen outside it, on the mixer's thread alone.
// KIV_AUDIO_CAPTURE=1 (tests) swaps the device for a memory sink that the
// frame loop fills up to the engine time, so captured samples line up with
// the virtual clock exactly.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "media.h"
#include "sound_mix.h"

#include <mmsystem.h>
#define OV_EXCLUDE_STATIC_CALLBACKS  // we bring our own
#include <vorbis/vorbisfile.h>

namespace kiv::audio {

class Stream {
 public:
  Stream(HANDLE h, const FileInfo& info, uint64_t base, uint64_t size, const snd::Format& fmt)
      : fmt_(fmt), h_(h), info_(info), base_(base), size_(size) {}
  ~Stream() {
    if (vf_open_) ov_clear(&vf_);
    CloseHandle(h_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const snd::Format& format() const { return fmt_; }

  // Moves the decoder to a file position in frames.
  bool seek(uint64_t frame) {
    if (frame > fmt_.frames) frame = fmt_.frames;
    pos_ = frame;
    if (fmt_.codec == snd::Codec::pcm) return true;
    if (!open_vorbis()) return false;
    return ov_pcm_seek(&vf_, ogg_int64_t(frame)) == 0;
  }

  // Up to n frames of interleaved 16-bit stereo from the position; 0 at the
  // end or on a read or decode fault.
  uint32_t read(int16_t* out, uint32_t n) {
    if (failed_ || pos_ >= fmt_.frames) return 0;
    n = uint32_t(std::min<uint64_t>(n, fmt_.frames - pos_));
    uint32_t got = fmt_.codec == snd::Codec::pcm ? read_pcm(out, n) : read_vorbis(out, n);
    pos_ += got;
    return got;
  }

 private:
  bool read_bytes(uint64_t off, void* out, uint32_t n) {
    return off <= size_ && n <= size_ - off && read_at(h_, info_, base_ + off, out, n);
  }

  uint32_t read_pcm(int16_t* out, uint32_t n) {
    uint32_t align = fmt_.block_align;
    raw_.resize(size_t(n) * align);
    if (!read_bytes(fmt_.data_offset + pos_ * align, raw_.data(), n * align)) {
      failed_ = true;
      return 0;
    }
    snd::pcm_to_stereo16(raw_.data(), n, fmt_.bits, fmt_.channels, out);
    return n;
  }

  static size_t cb_read(void* ptr, size_t size, size_t nmemb, void* ds) {
    auto* s = static_cast<Stream*>(ds);
    uint64_t want = uint64_t(size) * nmemb;
    uint64_t left = s->size_ - std::min(s->io_, s->size_);
    uint32_t n = uint32_t(std::min<uint64_t>({want, left, 1u << 20}));
    if (n == 0 || !s->read_bytes(s->io_, ptr, n)) return 0;
    s->io_ += n;
    return size ? n / size : 0;
  }
  static int cb_seek(void* ds, ogg_int64_t off, int whence) {
    auto* s = static_cast<Stream*>(ds);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(s->io_) : int64_t(s->size_);
    int64_t to = base + off;
    if (to < 0 || uint64_t(to) > s->size_) return -1;
    s->io_ = uint64_t(to);
    return 0;
  }
  static long cb_tell(void* ds) { return long(static_cast<Stream*>(ds)->io_); }

  bool open_vorbis() {
    if (vf_open_) return true;
    if (failed_) return false;
    ov_callbacks cb{cb_read, cb_seek, nullptr, cb_tell};
    io_ = 0;
    if (ov_open_callbacks(this, &vf_, nullptr, 0, cb) != 0) {
      failed_ = true;
      return false;
    }
    vf_open_ = true;
    vorbis_info* vi = ov_info(&vf_, -1);
    channels_ = vi && vi->channels == 1 ? 1 : 2;
    return true;
  }

  uint32_t read_vorbis(int16_t* out, uint32_t n) {
    if (!open_vorbis()) return 0;
    uint32_t got = 0;
    int16_t tmp[4096];
    while (got < n) {
      uint32_t want = std::min<uint32_t>(n - got, 4096 / channels_);
      int section = 0;
      long bytes = ov_read(&vf_, reinterpret_cast<char*>(tmp), int(want * channels_ * 2), 0, 2, 1, &section);
      if (bytes == OV_HOLE) continue;  // a gap in the data: go on after it
      if (bytes <= 0) {
        if (bytes < 0) failed_ = true;
        break;
      }
      uint32_t frames = uint32_t(bytes) / (2u * channels_);
      for (uint32_t i = 0; i < frames; ++i) {
        out[2 * (got + i)] = tmp[i * channels_];
        out[2 * (got + i) + 1] = tmp[i * channels_ + channels_ - 1];
      }
      got += frames;
    }
    return got;
  }

  snd::Format fmt_;
  HANDLE h_;
  FileInfo info_;
  uint64_t base_, size_;
  uint64_t pos_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> raw_;
  OggVorbis_File vf_{};
  bool vf_open_ = false;
  uint64_t io_ = 0;
  uint32_t channels_ = 2;
};

namespace {

// What the mixer copies of a sound under the state lock.
struct Snap {
  KivHandle handle;
  std::shared_ptr<Stream> stream;
  uint32_t gen;
  bool loop, held;
  uint64_t loop_start, loop_end, frames, pos;
  float g0, g1;
  int pan;
};

// A sound being heard: its own cursor in the file, following the loop.
struct Voice : snd::FrameSource {
  std::shared_ptr<Stream> stream;
  uint32_t gen = 0;
  bool loop = false;
  uint64_t loop_start = 0, loop_end = 0, frames = 0, pos = 0;
  snd::Resampler rs;

  uint32_t pull(int16_t* out, uint32_t n) override {
    uint32_t got = 0;
    bool jumped = false;
    while (got < n) {
      uint64_t limit = loop ? loop_end : frames;
      if (pos >= limit) {
        if (!loop || loop_end <= loop_start || jumped) break;
        stream->seek(loop_start);
        pos = loop_start;
        jumped = true;  // one jump per pull: a loop that yields nothing ends
        continue;
      }
      uint32_t want = uint32_t(std::min<uint64_t>(n - got, limit - pos));
      uint32_t r = stream->read(out + 2 * got, want);
      if (r == 0) {
        if (!loop) break;
        pos = limit;  // a short file loops from where it ran dry
        continue;
      }
      jumped = false;
      got += r;
      pos += r;
    }
    return got;
  }
};

struct Mixer {
  std::map<KivHandle, Voice> voices;  // mixer thread (or the main thread when capturing)
  std::vector<Snap> snaps;
  std::vector<float> acc;

  void mix(int16_t* out, uint32_t n, uint32_t t);
};

void take_snap(Sound& s, void* ctx) {
  auto* c = static_cast<std::pair<Mixer*, uint32_t*>*>(ctx);
  Mixer& m = *c->first;
  uint32_t t = c->second[0], t1 = c->second[1];
  if (!s.stream) return;
  snd::State st = s.ps.state(t);
  if (st == snd::kStopped) return;
  Snap sn;
  sn.handle = s.handle;
  sn.stream = s.stream;
  sn.gen = s.ps.generation();
  sn.loop = s.ps.looping();
  sn.loop_start = s.ps.loop_start();
  sn.loop_end = s.ps.loop_end();
  sn.frames = s.ps.frames();
  // A play heard for the first time starts where it began, not a block late.
  uint64_t seq = s.ps.sequence(t);
  if (seq - s.ps.start_sequence() < s.ps.rate() / 5) seq = s.ps.start_sequence();
  sn.pos = s.ps.file_position(seq);
  sn.held = st == snd::kPaused && s.ps.envelope(t) == 0.0f;
  sn.g0 = sound_gain(s, t);
  sn.g1 = sound_gain(s, t1);
  sn.pan = s.pan;
  m.snaps.push_back(std::move(sn));
}

void Mixer::mix(int16_t* out, uint32_t n, uint32_t t) {
  uint32_t times[2] = {t, t + uint32_t(uint64_t(n) * 1000 / snd::kOutRate)};
  snaps.clear();
  {
    StateGuard g;
    std::pair<Mixer*, uint32_t*> ctx{this, times};
    for_each_sound(take_snap, &ctx);
  }
  acc.assign(size_t(n) * 2, 0.0f);
  for (Snap& sn : snaps) {
    Voice& v = voices[sn.handle];
    if (v.stream != sn.stream || v.gen != sn.gen) {
      v.stream = sn.stream;
      v.gen = sn.gen;
      v.loop = sn.loop;
      v.loop_start = sn.loop_start;
      v.loop_end = sn.loop_end;
      v.frames = sn.frames;
      v.stream->seek(sn.pos);
      v.pos = sn.pos;
      v.rs.reset(v.stream->format().rate);
    }
    if (sn.held) continue;  // paused: the cursor waits
    float pl, pr;
    snd::pan_gains(sn.pan, &pl, &pr);
    v.rs.mix(v, acc.data(), n, sn.g0 * pl, sn.g0 * pr, sn.g1 * pl, sn.g1 * pr);
  }
  for (auto it = voices.begin(); it != voices.end();) {
    bool live = std::any_of(snaps.begin(), snaps.end(), [&](const Snap& s) { return s.handle == it->first; });
    it = live ? std::next(it) : voices.erase(it);
  }
  snaps.clear();  // streams of released sounds close here, outside the lock
  snd::clip_to_16(acc.data(), out, n * 2);
}

constexpr uint32_t kBlockFrames = 2048;  // 46 ms
constexpr int kBlocks = 4;

std::atomic<bool> g_active{false};
bool g_capture = false;
Mixer* g_mixer = nullptr;

// Device output.
HWAVEOUT g_wo = nullptr;
HANDLE g_event = nullptr;
std::thread g_thread;
std::atomic<bool> g_quit{false};
WAVEHDR g_hdr[kBlocks];
std::vector<int16_t> g_buf[kBlocks];

// Capture.
std::mutex g_cap_mu;
std::deque<int16_t> g_cap;
uint32_t g_cap_last = 0;
uint64_t g_cap_rem = 0;  // ms x rate carried between frames
bool g_cap_started = false;

uint32_t live_now() { return settings().virtual_clock ? now() : timeGetTime(); }

void device_thread() {
  while (!g_quit) {
    WaitForSingleObject(g_event, 100);
    for (int i = 0; i < kBlocks && !g_quit; ++i) {
      WAVEHDR& h = g_hdr[i];
      if ((h.dwFlags & WHDR_INQUEUE) && !(h.dwFlags & WHDR_DONE)) continue;
      try {
        g_mixer->mix(g_buf[i].data(), kBlockFrames, live_now());
      } catch (const std::bad_alloc&) {
        std::fill(g_buf[i].begin(), g_buf[i].end(), int16_t(0));  // a block of silence
      }
      h.dwFlags &= ~WHDR_DONE;
      if (waveOutWrite(g_wo, &h, sizeof h) != MMSYSERR_NOERROR) h.dwFlags |= WHDR_DONE;
    }
  }
}

bool open_device() {
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 2;
  wf.nSamplesPerSec = snd::kOutRate;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = 4;
  wf.nAvgBytesPerSec = snd::kOutRate * 4;
  g_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!g_event) return false;
  MMRESULT r = waveOutOpen(&g_wo, WAVE_MAPPER, &wf, DWORD_PTR(g_event), 0, CALLBACK_EVENT);
  if (r != MMSYSERR_NOERROR) {
    log(10, "no sound output (waveOutOpen %u): sounds keep their state without it", unsigned(r));
    CloseHandle(g_event);
    g_event = nullptr;
    g_wo = nullptr;
    return false;
  }
  for (int i = 0; i < kBlocks; ++i) {
    g_buf[i].assign(size_t(kBlockFrames) * 2, 0);
    g_hdr[i] = WAVEHDR{};
    g_hdr[i].lpData = reinterpret_cast<LPSTR>(g_buf[i].data());
    g_hdr[i].dwBufferLength = kBlockFrames * 4;
    waveOutPrepareHeader(g_wo, &g_hdr[i], sizeof g_hdr[i]);
    g_hdr[i].dwFlags |= WHDR_DONE;  // free to fill
  }
  g_quit = false;
  g_thread = std::thread(device_thread);
  return true;
}

void close_device() {
  if (!g_wo) return;
  g_quit = true;
  SetEvent(g_event);
  if (g_thread.joinable()) g_thread.join();
  waveOutReset(g_wo);
  for (int i = 0; i < kBlocks; ++i) waveOutUnprepareHeader(g_wo, &g_hdr[i], sizeof g_hdr[i]);
  waveOutClose(g_wo);
  g_wo = nullptr;
  CloseHandle(g_event);
  g_event = nullptr;
}

}  // namespace

bool active() { return g_active.load(); }

std::shared_ptr<Stream> open_stream(HANDLE h, const FileInfo& info, uint64_t base, uint64_t size,
                                    const snd::Format& fmt) {
  return std::make_shared<Stream>(h, info, base, size, fmt);
}

void init() {
  const char* cap = setting("KIV_AUDIO_CAPTURE");
  g_capture = cap && *cap && std::strcmp(cap, "0") != 0;
  try {
    g_mixer = new Mixer;
  } catch (const std::bad_alloc&) {
    return;
  }
  if (g_capture) {
    std::lock_guard<std::mutex> lock(g_cap_mu);
    g_cap.clear();
    g_cap_started = false;
    g_cap_rem = 0;
    g_active = true;
    return;
  }
  if (!audio_enabled()) return;  // /NA, or headless
  if (waveOutGetNumDevs() == 0) {
    log(10, "no sound device: sounds keep their state without output");
  } else if (open_device()) {
    g_active = true;
  }
}

void shutdown() {
  g_active = false;
  close_device();
  delete g_mixer;
  g_mixer = nullptr;
  std::lock_guard<std::mutex> lock(g_cap_mu);
  g_cap.clear();
  g_capture = false;
}

void frame(uint32_t t) {
  if (!g_capture || !g_mixer) return;
  if (!g_cap_started) {
    g_cap_started = true;
    g_cap_last = t;
    return;
  }
  uint32_t ms = snd::since(t, g_cap_last);
  uint64_t total = uint64_t(ms) * snd::kOutRate + g_cap_rem;
  uint32_t frames = uint32_t(total / 1000);
  g_cap_rem = total % 1000;
  std::vector<int16_t> block;
  uint32_t done = 0;
  while (done < frames) {
    uint32_t n = std::min<uint32_t>(frames - done, 4096);
    block.resize(size_t(n) * 2);
    uint32_t at = g_cap_last + uint32_t(uint64_t(done) * 1000 / snd::kOutRate);
    g_mixer->mix(block.data(), n, at);
    std::lock_guard<std::mutex> lock(g_cap_mu);
    g_cap.insert(g_cap.end(), block.begin(), block.end());
    // Ten seconds are kept; older samples go.
    size_t cap = size_t(snd::kOutRate) * 2 * 10;
    if (g_cap.size() > cap) g_cap.erase(g_cap.begin(), g_cap.begin() + ptrdiff_t(g_cap.size() - cap));
    done += n;
  }
  g_cap_last = t;
}

uint32_t capture_take(int16_t* out, uint32_t max_frames) {
  std::lock_guard<std::mutex> lock(g_cap_mu);
  uint32_t n = uint32_t(std::min<size_t>(max_frames, g_cap.size() / 2));
  if (out) std::copy(g_cap.begin(), g_cap.begin() + ptrdiff_t(n) * 2, out);
  g_cap.erase(g_cap.begin(), g_cap.begin() + ptrdiff_t(n) * 2);
  return n;
}

}  // namespace kiv::audio
