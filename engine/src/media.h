// Sound, buttons, movie sprites and full-screen movies: what the core's
// frame loop and the drawing half call. All on the main thread unless noted.
#pragma once
#include <cstdint>
#include <memory>

#include "engine_internal.h"
#include "sound_format.h"
#include "sound_state.h"

namespace kiv {

// KivInit (after the threads) and KivUninit (before the sprites go).
void media_init();
void media_shutdown();
// Frame step 5: sounds, movie sprites and the full-screen movie, at now.
void media_update(uint32_t now);
// Button rows after the task pass (input and sprites as they stand).
void buttons_frame();
// A sprite is being destroyed; called with the state lock held, so it must
// not wait on anything (no file or device calls).
void buttons_sprite_gone(KivHandle sprite);
void movies_sprite_gone(KivHandle sprite);
void buttons_shutdown();
void sounds_shutdown();
void movies_shutdown();
void movies_update(uint32_t now);
int sound_query(uint32_t handle, KivTestSound* out);
int movie_query(uint32_t what, uint32_t handle, void* out, uint32_t out_size);
int button_query(uint32_t handle, KivTestButton* out);

// Test queries (KIV_Q_SOUND, KIV_Q_BUTTON, KIV_Q_MOVIE, ...); 0 when unknown.
int media_query(uint32_t what, uint32_t handle, void* out, uint32_t out_size);

// ---- sounds ----
namespace audio {
class Stream;
}

// A sound of the table (state lock held while touched).
struct Sound {
  KivHandle handle = 0;
  int category = 0;
  snd::Format fmt;
  snd::PlayState ps;
  SoundLoopInfo loop_info{};
  int volume = 10000;  // per sound
  int pan = 0;
  KivHandle owner = 0;                    // the button group that frees it, or 0
  bool internal = false;                  // a movie's own audio: never counted for the game
  std::shared_ptr<audio::Stream> stream;  // the open file while there is output
};

// Loads a sound from [offset, offset + size) of a file's data (a whole file
// when size is 0). 0 when missing or refused. Any thread.
KivHandle sound_load_range(const char* path, int category, const SoundLoopInfo* loop, uint64_t offset,
                           uint64_t size, bool internal);
// Frees a sound whatever owns it.
void sound_free(KivHandle sound);
// Marks a sound as freed by a group only (KivSoundRelease leaves it).
void sound_set_owner(KivHandle sound, KivHandle group);
// The group that owns a sound, 0 when none (or no such sound).
KivHandle sound_owner(KivHandle sound);
// Effective linear gain of a sound at now, 0..1 (state lock held).
float sound_gain(const Sound& s, uint32_t now);
// Visits every live sound (state lock held).
void for_each_sound(void (*fn)(Sound& s, void* ctx), void* ctx);

namespace audio {
// Opened by media_init when the parameters ask for audio and the run is not
// headless, or for tests with KIV_AUDIO_CAPTURE=1 (a memory sink driven by
// the engine clock). Sounds keep their file open only while this is true.
bool active();
void init();
void shutdown();
// Capture mode: mixes up to now.
void frame(uint32_t now);
// Takes up to max_frames captured stereo frames; returns how many.
uint32_t capture_take(int16_t* out, uint32_t max_frames);
// An open sound file: its decoder runs on the mixer's thread only.
std::shared_ptr<Stream> open_stream(HANDLE h, const FileInfo& info, uint64_t base, uint64_t size,
                                    const snd::Format& fmt);
}  // namespace audio

}  // namespace kiv
