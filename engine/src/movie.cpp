// Movie sprites (sprites whose surface shows a movie's current frame) and
// the full-screen movie of KivVideoPlay, both in our container
// (movie_format.cpp), opened through KivFileCreateEx and read with
// KivFileSetFilePointer and ReadFile only.
//
// Both run on the engine clock: what shows is a function of the time since
// the play, and the frame step decodes a frame only when it changes. A play
// runs a first pass from frame 0 to the loop end, then `loop` more passes
// over [loop start, loop end] (0xFFFFFFFF: endless); once it runs out the
// last frame stays. File reads never happen under the state lock: the
// sprite-release hook only moves a movie's file to a list that the next
// frame step closes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core.h"
#include "gfx_hooks.h"
#include "media.h"
#include "movie_format.h"

namespace kiv {
namespace {

constexpr uint32_t kEndless = 0xFFFFFFFFu;
constexpr uint32_t kSkipKeys = 0x800006u | KIV_KEY_ESCAPE;

// An open movie shared by pointer. The handle closes with the last reference, so a decode in
// progress keeps the file open even when its sprite is released.
struct MovieFile {
  HANDLE h = INVALID_HANDLE_VALUE;
  FileInfo info{};
  movie::Header hdr;
  std::vector<movie::FrameRef> table;
  std::vector<uint8_t> packed;
  ~MovieFile() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool read_frame(uint32_t i, uint32_t* out, const char** why) {
    // A movie opened for its header alone has an empty table, so any index ends here.
    if (i >= table.size()) return *why = "no such frame", false;
    const movie::FrameRef& f = table[i];
    // Encoding 0 is stored as raw pixels and read straight into out, which the caller must have
    // sized by frame_bytes.
    if (hdr.encoding == 0) {
      if (!read_at(h, info, f.offset, out, f.size)) return *why = "frame unreadable", false;
      return true;
    }
    // Scratch space kept between frames to spare allocations; two threads must therefore not read
    // frames from one MovieFile at once.
    packed.resize(f.size);
    if (!read_at(h, info, f.offset, packed.data(), f.size)) return *why = "frame unreadable", false;
    return movie::decode_frame(packed.data(), packed.size(), hdr, out, why);
  }
};

enum class Open { ok, missing, bad };

// Opens a movie and reads its header and table. A miss is quiet.
Open open_movie(const char* path, std::shared_ptr<MovieFile>& out, bool header_only = false) {
  if (!path || !*path) return Open::missing;
  // The object owns the handle from here on, so every early return closes the file.
  auto m = std::make_shared<MovieFile>();
  m->h = open_file(path, &m->info);
  if (m->h == INVALID_HANDLE_VALUE) return Open::missing;
  uint8_t head[movie::kHeaderSize];
  // Stands for the size check and the read; read_header can replace it with its own reason.
  const char* why = "truncated header";
  bool ok = m->info.size >= movie::kHeaderSize && read_at(m->h, m->info, 0, head, sizeof head) &&
            movie::read_header(head, sizeof head, m->info.size, m->hdr, &why);
  if (ok && !header_only) {
    // The table follows the header with 8 bytes per frame, so 100 frames take 800 bytes.
    std::vector<uint8_t> t(size_t(m->hdr.frames) * 8);
    ok = read_at(m->h, m->info, movie::kHeaderSize, t.data(), uint32_t(t.size()));
    if (!ok) why = "frame table unreadable";
    ok = ok && movie::read_table(t.data(), t.size(), m->hdr, m->info.size, m->table, &why);
  }
  if (!ok) {
    log(0, "movie %s: %s", path, why);
    return Open::bad;
  }
  // Reached only on success; on a failure the caller's pointer is left as it was.
  out = std::move(m);
  return Open::ok;
}

// State of a movie sprite. The position isn't stored but worked out from movie time: mt_base plus
// the time since t_base while running. To freeze or resume, the elapsed part is folded into
// mt_base and t_base is moved, which keeps the position without a jump.
struct MSprite {
  KivHandle sprite = 0;
  std::shared_ptr<MovieFile> file;  // null for a pixel-less one
  movie::Header hdr;
  // Starts at 0 because KivMSpriteLoad has already put frame 0 in the surface.
  uint32_t shown = 0;  // the frame in the surface
  bool playing = false, locked = false;
  uint32_t loop_start = 0, loop_end = 0;  // as set; end 0 = the last frame
  // Copied from the loop points at play, so changing those doesn't disturb a play under way.
  uint32_t pass_start = 0, pass_end = 0;  // in force for this play
  // Passes count from 0, so a play with loop = 2 runs passes 0, 1 and 2.
  uint32_t last_pass = 0;
  bool endless = false;
  uint64_t mt_base = 0;  // movie time (ms) at t_base
  uint32_t t_base = 0;

  bool running() const { return playing && !locked; }
  // Locked at 500 ms and unlocked when the clock is at 9000, a sprite has mt_base 500 and t_base
  // 9000; at 9100 its movie time is 600.
  uint64_t movie_time(uint32_t now) const { return mt_base + (running() ? snd::since(now, t_base) : 0); }

  // The pass and frame of the play at now; ran_out once it is over.
  void where(uint32_t now, uint32_t* pass, uint32_t* frame, bool* ran_out) const {
    // k counts frames since the play began, across passes. With pass_start 2 and pass_end 5 the
    // first pass has 6 frames and a repeat 4, so k = 13 gives pass 1 + 7 / 4 = 2 and frame 2 + 7 %
    // 4 = 5.
    uint64_t k = movie::frame_at(hdr, movie_time(now));
    // Widened before the addition, so the sums can't wrap at 32 bits.
    uint64_t first = uint64_t(pass_end) + 1, rep = uint64_t(pass_end) - pass_start + 1;
    uint64_t p, f;
    if (k < first) {
      p = 0, f = k;
    } else {
      p = 1 + (k - first) / rep;
      f = pass_start + (k - first) % rep;
    }
    *ran_out = !endless && p > last_pass;
    // A finished play is pinned to its last frame, however much time has gone by.
    if (*ran_out) p = last_pass, f = pass_end;
    *pass = uint32_t(std::min<uint64_t>(p, 0xFFFFFFFEu));
    *frame = uint32_t(f);
  }

  // Settles a play that has run out: it stops on its last frame.
  void settle(uint32_t now) {
    // Nothing fires at the moment a play ends. The frame step and the calls that depend on the
    // play state settle it first, so they agree between frames.
    if (!playing) return;
    uint32_t p, f;
    bool out;
    where(now, &p, &f, &out);
    if (out) {
      playing = false;
      held_frame = f;
      trace("movie sprite %08X ran out", sprite);
    }
  }

  // Changes nothing, unlike settle; for a play that has run out but isn't settled yet it still
  // gives the right last frame, through where.
  uint32_t frame_now(uint32_t now) const {
    if (!playing) return held_frame;
    uint32_t p, f;
    bool out;
    where(now, &p, &f, &out);
    return f;
  }
  uint32_t held_frame = 0;  // what a stopped sprite shows
};

struct Video {
  std::shared_ptr<MovieFile> file;
  uint32_t t0 = 0;
  uint32_t latch = 0;  // the input of the play's own frame never skips it
  bool skippable = false;
  bool over = false;
  // Matches no frame number, so without a first frame in place the next step would decode one.
  uint32_t shown = 0xFFFFFFFFu;
  KivHandle audio = 0;
};

// Allocated once and not destroyed at exit, so no file is closed by static destructors. Touch it
// with the state lock held.
std::unordered_map<KivHandle, std::unique_ptr<MSprite>>& msprites() {
  static auto* m = new std::unordered_map<KivHandle, std::unique_ptr<MSprite>>;
  return *m;
}
std::vector<std::shared_ptr<MovieFile>>& doomed_files() {
  static auto* v = new std::vector<std::shared_ptr<MovieFile>>;
  return *v;
}
std::unique_ptr<Video> g_video;  // state lock

// The pointer is good only while the caller holds the state lock, since a release erases the
// entry.
MSprite* ms_get(KivHandle sprite) {
  if (!sprite) return nullptr;
  auto it = msprites().find(sprite);
  return it == msprites().end() ? nullptr : it->second.get();
}

// Files of gone movies close here, outside the state lock.
void close_doomed() {
  // Declared outside the locked scope so that its destructor, which may close the files, runs
  // after the lock is released.
  std::vector<std::shared_ptr<MovieFile>> v;
  {
    StateGuard g;
    v.swap(doomed_files());
  }
}

// Copies a decoded frame into a movie sprite's surface, if it is still one.
void put_frame(KivHandle sprite, const std::vector<uint32_t>& px, uint32_t w, uint32_t h) {
  int32_t pitch = 0, rows = 0;
  uint32_t* d = KivSpriteLock(sprite, &pitch, &rows);
  // Pitch counts pixels, not bytes, as it is added to a uint32_t pointer. A surface smaller than
  // the frame is left untouched.
  if (d && uint32_t(rows) >= h && uint32_t(pitch) >= w)
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(d + size_t(y) * pitch, px.data() + size_t(y) * w, size_t(w) * 4);
  KivSpriteUnlock(sprite);
}

// Called with the state lock held. The video is handed out rather than destroyed, so its sound and
// file are let go by finish_video after the lock is released.
void stop_video_locked(std::unique_ptr<Video>& out) {
  out = std::move(g_video);
  kiv_gfx_set_overlay(nullptr, 0, 0);
}

void finish_video(std::unique_ptr<Video> v) {
  if (!v) return;
  if (v->audio) sound_free(v->audio);
  trace("video end");
}

void update_msprites(uint32_t t) {
  struct Job {
    KivHandle sprite;
    std::shared_ptr<MovieFile> file;
    uint32_t frame;
  };
  // Work goes in three steps: the lock is taken to list the frames due, dropped for reading and
  // decoding, and taken again to store each result.
  std::vector<Job> jobs;
  {
    StateGuard g;
    for (auto& [h, m] : msprites()) {
      m->settle(t);
      uint32_t f = m->frame_now(t);
      // Sprites made by KivMSpriteInfoCreate have no file and so nothing to decode.
      if (m->file && f != m->shown) jobs.push_back({h, m->file, f});
    }
  }
  std::vector<uint32_t> px;
  for (Job& j : jobs) {
    const char* why = "";
    px.resize(size_t(movie::frame_bytes(j.file->hdr) / 4));
    if (!j.file->read_frame(j.frame, px.data(), &why)) {
      // The shown frame isn't updated, so the read is tried again at the next step; logging once
      // keeps that from flooding the log.
      log_once("movie-frame", "movie frame %u: %s", j.frame, why);
      continue;
    }
    StateGuard g;
    MSprite* m = ms_get(j.sprite);
    // Comparing the file as well catches a handle that meanwhile belongs to another movie.
    if (!m || m->file != j.file) continue;  // released meanwhile
    put_frame(j.sprite, px, j.file->hdr.width, j.file->hdr.height);
    m->shown = j.frame;
  }
}

void update_video(uint32_t t) {
  std::shared_ptr<MovieFile> file;
  uint32_t want = 0;
  std::unique_ptr<Video> ended;
  {
    StateGuard g;
    Video* v = g_video.get();
    if (!v) return;
    uint64_t mt = snd::since(t, v->t0);
    // The latch comparison waits for input newer than the play, so the key press that started the
    // video can't skip it as well. Any one key of the mask is enough.
    if (v->skippable && input_latches() != v->latch && (KivInputGetKeyPush() & kSkipKeys)) {
      v->over = true;
      trace("video skipped");
    }
    if (v->over || mt >= movie::duration_ms(v->file->hdr)) {
      stop_video_locked(ended);
    } else {
      want = uint32_t(movie::frame_at(v->file->hdr, mt));
      // If the wanted frame is already up, file stays null and the step ends below without a read.
      if (want != v->shown) file = v->file;
    }
  }
  if (ended) {
    finish_video(std::move(ended));
    return;
  }
  if (!file) return;
  std::vector<uint32_t> px(size_t(movie::frame_bytes(file->hdr) / 4));
  const char* why = "";
  if (!file->read_frame(want, px.data(), &why)) {
    log_once("video-frame", "movie frame %u: %s", want, why);
    return;
  }
  StateGuard g;
  // The lock was free during the decode, so KivVideoPlay may have put another video in place; this
  // frame then belongs to nobody and is dropped.
  if (!g_video || g_video->file != file) return;
  kiv_gfx_set_overlay(px.data(), int(file->hdr.width), int(file->hdr.height));
  g_video->shown = want;
}

KivHandle new_msprite(KivHandle sprite, std::shared_ptr<MovieFile> file, const movie::Header& hdr) {
  auto m = std::make_unique<MSprite>();
  m->sprite = sprite;
  m->file = std::move(file);
  m->hdr = hdr;
  StateGuard g;
  msprites()[sprite] = std::move(m);
  return sprite;
}

}  // namespace

void movies_sprite_gone(KivHandle sprite) {
  auto it = msprites().find(sprite);
  if (it == msprites().end()) return;
  if (it->second->file) {
    try {
      // If the list can't grow, push_back throws before it moves anything, so the entry still
      // holds its file for the handler.
      doomed_files().push_back(std::move(it->second->file));
    } catch (const std::bad_alloc&) {
      // Closing now beats leaking the handle.
      it->second->file.reset();
    }
  }
  msprites().erase(it);
}

void movies_update(uint32_t t) {
  // Comes first, so files of sprites released since the last step close before new reads begin.
  close_doomed();
  update_msprites(t);
  update_video(t);
}

void movies_shutdown() {
  std::unique_ptr<Video> v;
  {
    StateGuard g;
    // The lock covers only the detaching; the sound is freed and the files on the list are closed
    // after it is released.
    stop_video_locked(v);
    for (auto& [h, m] : msprites()) {
      if (!m->file) continue;
      try {
        doomed_files().push_back(std::move(m->file));
      } catch (const std::bad_alloc&) {
        m->file.reset();
      }
    }
    msprites().clear();
  }
  finish_video(std::move(v));
  close_doomed();
}

int movie_query(uint32_t what, uint32_t handle, void* out, uint32_t size) {
  StateGuard g;
  uint32_t t = now();
  if (what == KIV_Q_MOVIE) {
    MSprite* m = ms_get(handle);
    if (!m || size < sizeof(KivTestMovie)) return 0;
    KivTestMovie r{};
    r.frames = m->hdr.frames;
    r.width = m->hdr.width;
    r.height = m->hdr.height;
    r.frame = m->frame_now(t);
    r.shown = m->shown;
    // Takes the state lock again, which works because it is re-entrant. It also settles the play,
    // so the playing test below sees a finished one as stopped.
    r.state = KivMSpriteGetState(handle);
    uint32_t p = 0, f = 0;
    bool o = false;
    if (m->playing) m->where(t, &p, &f, &o);
    r.pass = p;
    r.loop_start = m->pass_start;
    r.loop_end = m->pass_end;
    std::memcpy(out, &r, sizeof r);
    return 1;
  }
  if (what == KIV_Q_VIDEO) {
    if (!g_video || size < sizeof(KivTestVideo)) return 0;
    KivTestVideo r{};
    r.frames = g_video->file->hdr.frames;
    r.frame = uint32_t(movie::frame_at(g_video->file->hdr, snd::since(t, g_video->t0)));
    r.shown = g_video->shown;
    r.duration_ms = uint32_t(movie::duration_ms(g_video->file->hdr));
    r.skippable = g_video->skippable;
    r.audio = g_video->audio;
    std::memcpy(out, &r, sizeof r);
    return 1;
  }
  return 0;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KivHandle KIVAPI KivMSpriteLoad(KivHandle render, const char* path, int priority) try {
  if (!require_init("KivMSpriteLoad")) return 0;
  try {
    std::shared_ptr<MovieFile> file;
    if (open_movie(path, file) != Open::ok) return 0;
    // A copy, because file is moved away below while the size is still needed for the trace.
    const movie::Header hdr = file->hdr;
    std::vector<uint32_t> px(size_t(movie::frame_bytes(hdr) / 4));
    const char* why = "";
    // Decoded before the sprite is created, so a broken first frame leaves no sprite behind.
    if (!file->read_frame(0, px.data(), &why)) {
      log(0, "movie %s: %s", path, why);
      return 0;
    }
    KivHandle s = KivSpriteCreate(render, int(hdr.width), int(hdr.height), priority);
    if (!s) return 0;
    put_frame(s, px, hdr.width, hdr.height);
    kiv_gfx_sprite_set_kind(s, 3);
    new_msprite(s, std::move(file), hdr);
    trace("movie sprite load \"%s\" handle=%08X %ux%u %u frames", path, s, hdr.width, hdr.height, hdr.frames);
    return s;
  } catch (const std::bad_alloc&) {
    log(0, "movie %s: out of memory", path);
    return 0;
  }
}
KIV_CATCH(0)

KivHandle KIVAPI KivMSpriteInfoCreate(const char* path, int, int, int priority) try {
  if (!require_init("KivMSpriteInfoCreate")) return 0;
  try {
    std::shared_ptr<MovieFile> file;
    if (open_movie(path, file, true) != Open::ok) return 0;
    movie::Header hdr = file->hdr;
    // Only the header was needed, so the file closes now and the sprite keeps no handle open. The
    // size arguments are ignored in favour of the header's.
    file.reset();
    KivHandle s = KivSpriteInfoCreate(nullptr, int(hdr.width), int(hdr.height), priority);
    if (!s) return 0;
    new_msprite(s, nullptr, hdr);
    return s;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
KIV_CATCH(0)

int KIVAPI KivMSpriteCheck(KivHandle sprite) try {
  StateGuard g;
  return ms_get(sprite) ? 1 : 0;
}
KIV_CATCH(0)

void KIVAPI KivMSpritePlay(KivHandle sprite, uint32_t loop) try {
  StateGuard g;
  MSprite* m = ms_get(sprite);
  if (!m) return;
  uint32_t last = m->hdr.frames - 1;
  // An end of 0 stands for the last frame. With 100 frames and points 10 and 0, the play loops
  // over 10 to 99.
  m->pass_end = m->loop_end == 0 || m->loop_end > last ? last : m->loop_end;
  m->pass_start = std::min(m->loop_start, m->pass_end);
  m->last_pass = loop;
  m->endless = loop == kEndless;
  m->playing = true;
  // Restarts from frame 0 even in mid-play. A lock stays in force: the sprite then waits at frame
  // 0 until KivMSpriteUnlock sets the clock going.
  m->mt_base = 0;
  m->t_base = now();
  trace("movie sprite %08X play loop=%u frames %u..%u", sprite, loop, m->pass_start, m->pass_end);
}
KIV_CATCH()

void KIVAPI KivMSpriteStop(KivHandle sprite) try {
  StateGuard g;
  MSprite* m = ms_get(sprite);
  if (!m) return;
  uint32_t t = now();
  m->settle(t);
  // Has to be read before playing is cleared, since frame_now returns the old held_frame for a
  // stopped sprite.
  m->held_frame = m->frame_now(t);
  m->mt_base = m->movie_time(t);
  m->playing = false;
  trace("movie sprite %08X stop at frame %u", sprite, m->held_frame);
}
KIV_CATCH()

void KIVAPI KivMSpriteLock(KivHandle sprite) try {
  StateGuard g;
  MSprite* m = ms_get(sprite);
  // Locks don't nest: a second one does nothing, and a single unlock ends it.
  if (!m || m->locked) return;
  uint32_t t = now();
  // Must come before locked is set, after which movie_time no longer adds the elapsed time.
  m->mt_base = m->movie_time(t);
  m->t_base = t;
  m->locked = true;
}
KIV_CATCH()

void KIVAPI KivMSpriteUnlock(KivHandle sprite) try {
  StateGuard g;
  MSprite* m = ms_get(sprite);
  if (!m || !m->locked) return;
  // Starts counting from now, so the time spent locked is left out.
  m->t_base = now();
  m->locked = false;
}
KIV_CATCH()

void KIVAPI KivMSpriteSetLoop(KivHandle sprite, uint32_t loop) try {
  StateGuard g;
  MSprite* m = ms_get(sprite);
  if (!m) return;
  uint32_t t = now();
  // Settling first means that a play already over stays over and isn't revived by a higher pass
  // count.
  m->settle(t);
  uint32_t pass = 0, f;
  bool out = false;
  if (m->playing) m->where(t, &pass, &f, &out);
  m->endless = loop == kEndless;
  // The count starts at the current pass: in pass 3, loop = 2 makes pass 5 the last. The cap stops
  // the sum from wrapping.
  m->last_pass = m->endless ? 0 : uint32_t(std::min<uint64_t>(uint64_t(pass) + loop, 0xFFFFFFFEu));
}
KIV_CATCH()

void KIVAPI KivMSpriteSetLoopPoint(KivHandle sprite, uint32_t start, uint32_t end) try {
  StateGuard g;
  MSprite* m = ms_get(sprite);
  if (!m) return;
  uint32_t last = m->hdr.frames - 1;
  // Takes effect at the next play. An end of 0 is kept as it is, so with 100 frames, start 150 and
  // end 0 store 99 and 0.
  m->loop_end = std::min(end, last);
  m->loop_start = std::min(start, m->loop_end == 0 ? last : m->loop_end);
}
KIV_CATCH()

uint32_t KIVAPI KivMSpriteGetState(KivHandle sprite) try {
  StateGuard g;
  MSprite* m = ms_get(sprite);
  if (!m) return KIV_MSPRITE_NOT_PLAYING;
  m->settle(now());
  uint32_t st = m->playing ? KIV_MSPRITE_PLAYING : KIV_MSPRITE_NOT_PLAYING;
  if (m->locked) st |= KIV_MSPRITE_LOCKED;
  return st;
}
KIV_CATCH(0)

// Hookable: the localization module swaps the opening movie's name here.
__attribute__((noipa, ms_hook_prologue)) int KIVAPI KivVideoPlay(const char* path, uint32_t flag) try {
  trace("video play \"%s\" flag=0x%X", path ? path : "(null)", flag);
  if (!require_init("KivVideoPlay")) return 0;
  try {
    std::shared_ptr<MovieFile> file;
    // Opening and decoding come before the running video is touched, so a failure here leaves that
    // one playing.
    if (open_movie(path, file) != Open::ok) return 0;
    std::vector<uint32_t> px(size_t(movie::frame_bytes(file->hdr) / 4));
    const char* why = "";
    if (!file->read_frame(0, px.data(), &why)) {
      log(0, "movie %s: %s", path, why);
      return 0;
    }
    KivHandle audio = 0;
    if (file->hdr.audio_size) {
      audio = sound_load_range(path, 0, nullptr, file->hdr.audio_offset, file->hdr.audio_size, true);
      // A sound that can't be loaded isn't an error; the movie then plays silent.
      if (audio) KivSoundPlay(audio, 0);
    }
    auto v = std::make_unique<Video>();
    v->file = file;
    // Read after loading and decoding, so a slow disk doesn't eat into the movie's time.
    v->t0 = now();
    v->latch = input_latches();
    v->skippable = flag & 1;
    v->shown = 0;
    v->audio = audio;
    std::unique_ptr<Video> old;
    {
      // The old video goes and the new one arrives under one lock, so the frame step can't run in
      // between and find none.
      StateGuard g;
      stop_video_locked(old);
      g_video = std::move(v);
      kiv_gfx_set_overlay(px.data(), int(file->hdr.width), int(file->hdr.height));
    }
    finish_video(std::move(old));
    return 1;
  } catch (const std::bad_alloc&) {
    log(0, "movie %s: out of memory", path ? path : "");
    return 0;
  }
}
KIV_CATCH(0)

int KIVAPI IsMovie(void) try {
  int f = forced(KIV_FORCE_ISMOVIE);
  // A forced value of 0 or more replaces the real answer.
  if (f >= 0) return f;
  StateGuard g;
  Video* v = g_video.get();
  // Checks the time itself, so the answer turns to 0 as soon as the duration is over, even if the
  // frame step hasn't removed the video yet.
  return v && !v->over && snd::since(now(), v->t0) < movie::duration_ms(v->file->hdr) ? 1 : 0;
}
KIV_CATCH(0)

}  // extern "C"
