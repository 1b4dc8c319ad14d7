// The media side of the frame loop: sound, movies and buttons.
#include <new>

#include "media.h"

namespace kiv {

void media_init() { audio::init(); }

void media_shutdown() {
  movies_shutdown();
  buttons_shutdown();
  audio::shutdown();  // the mixer stops before the sounds go
  sounds_shutdown();
}

void media_update(uint32_t t) {
  // Out of memory here costs a frame's update, never the loop.
  try {
    movies_update(t);
    audio::frame(t);
  } catch (const std::bad_alloc&) {
    log_once("media-memory", "sound and movie update: out of memory");
  }
  buttons_frame();
}

int media_query(uint32_t what, uint32_t handle, void* out, uint32_t out_size) {
  if (!out) return 0;
  switch (what) {
    case KIV_Q_SOUND:
      return out_size >= sizeof(KivTestSound) && sound_query(handle, static_cast<KivTestSound*>(out));
    case KIV_Q_BUTTON:
      return out_size >= sizeof(KivTestButton) && button_query(handle, static_cast<KivTestButton*>(out));
    case KIV_Q_MOVIE:
    case KIV_Q_VIDEO: return movie_query(what, handle, out, out_size);
    case KIV_Q_AUDIO_CAPTURE: return int(audio::capture_take(static_cast<int16_t*>(out), out_size / 4));
    default: return -1;
  }
}

}  // namespace kiv
