// Test controls of KIV.dll: not part of the game's interface.
// KivTestGetInterface(KIV_TEST_API_VERSION) returns a function table; a test
// asks for the version it was built with and gets 0 when the engine is older.
// New entries are only ever appended.
#pragma once

#include "kiv.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KIV_TEST_API_VERSION 1

// One frame of scripted input. push, pull, wheel and keyex apply to that
// frame only; on, mouse and active hold until the feed changes them.
// Through feed(), on is always taken; mouse_x = KIV_INPUT_HOLD keeps the
// mouse where it is, active = -1 keeps the active state. Frames count from
// 0, the first frame of the loop.
typedef struct KivInputFrame {
  uint32_t push;
  uint32_t on;
  uint32_t pull;
  int32_t wheel;
  int32_t mouse_x;  // -1 = outside the picture
  int32_t mouse_y;
  uint32_t keyex;
  int32_t active;  // -1 = leave as is
} KivInputFrame;
#define KIV_INPUT_HOLD ((int32_t)0x80000000)

typedef struct KivLogLine {
  uint32_t seq;      // 1, 2, ... in order of logging
  uint32_t frame;    // frame number when logged
  int32_t level;     // 0, 10, 16, ...; KIV_LOG_ERROR for KivErrorLogPrintf
  const char* text;  // bytes as given (Shift-JIS); valid during the callback
} KivLogLine;
#define KIV_LOG_ERROR 'E'

typedef void(KIVAPI* KivLogVisitor)(const KivLogLine* line, void* ctx);

// Handle types, for live-handle counts.
enum KivHandleType {
  KIV_HT_NONE = 0,
  KIV_HT_RENDER = 1,
  KIV_HT_SPRITE = 2,
  KIV_HT_TASK = 3,
  KIV_HT_LIST = 4,
  KIV_HT_NODE = 5,
  KIV_HT_SOUND = 6,
  KIV_HT_BUTTON = 7,
  KIV_HT_TRANSITION = 8,
  KIV_HT_ANIMATION = 9,
  KIV_HT_COUNT = 16
};

// A message box the engine showed or answered (headless).
typedef struct KivMessageBoxRecord {
  const char* text;  // the pointer passed as lpText
  const char* caption;
  uint32_t style;
  int32_t answer;  // IDYES / IDNO
  uint32_t frame;
} KivMessageBoxRecord;

typedef struct KivDebugWindowRecord {
  int32_t id;
  int32_t kind;
  char title[64];
  void** slot;
  int32_t words;
} KivDebugWindowRecord;

typedef struct KivTaskRecord {
  KivHandle handle;
  int32_t priority;
  uint32_t runs;    // procedure calls so far
  int32_t freeing;  // free pending
  char name[64];
} KivTaskRecord;

// Forced states: -1 = not forced.
enum KivForce {
  KIV_FORCE_ISMOVIE = 0,
  KIV_FORCE_EFFECTIS = 1,
  KIV_FORCE_ISACTIVE = 2,
  KIV_FORCE_DEBUGIS = 3,
  KIV_FORCE_EFFECTENABLE = 4,
  KIV_FORCE_COUNT = 8
};

// Drawing-side queries through gfx_query(what, handle, out, out_size).
// Each returns non-zero and fills out when the handle is live.
enum KivGfxQuery {
  KIV_Q_SPRITE = 1,         // KivTestSprite
  KIV_Q_TRANSITION = 2,     // KivTestTransition (handle = transition handle)
  KIV_Q_SCREEN_EFFECT = 3,  // KivTestScreenEffect (handle ignored)
  KIV_Q_FX = 4,             // KivTestFx (handle = index 0..n-1 of live fx)
  KIV_Q_FONT = 5,           // KivTestFontRecord (handle = index of created fonts, 0 = last)
  KIV_Q_SPRITE_LIST = 6,    // KivTestSpriteList: live sprites of a render (0 = active) in drawing order
  KIV_Q_SOUND = 7,          // KivTestSound
  KIV_Q_BUTTON = 8,         // KivTestButton
  KIV_Q_ANIMATION = 9,      // KivTestAnimation
  KIV_Q_MOVIE = 10,         // KivTestMovie (handle = movie sprite)
  KIV_Q_VIDEO = 11,         // KivTestVideo (handle ignored): the KivVideoPlay movie
  // With KIV_AUDIO_CAPTURE=1: takes the mixer's output so far, up to
  // out_size / 4 stereo frames of int16 (handle ignored); returns the
  // frames taken. Each frame loop mixes up to the engine time.
  KIV_Q_AUDIO_CAPTURE = 12,
  KIV_Q_USER = 0x100  // first id free for later queries
};

typedef struct KivTestSprite {
  uint32_t kind;  // 0 image, 1 text, 2 pixel-less, 3 movie
  int32_t visible;
  uint32_t priority;
  KivHandle render;
  float x, y, z;
  int32_t offset_x, offset_y;
  float scale, rot_x, rot_y, rot_z;
  uint32_t color;
  int32_t rect[4];
  uint32_t surface_w, surface_h, cell_w, cell_h;
  int32_t center_x, center_y;
  uint32_t render_mode;
  uint32_t option_count;
  uint32_t options[16];
  int32_t has_fx;
  uint32_t lock_count;
  uint64_t pixel_hash;  // FNV-1a 64 over the surface pixels
  char text[512];       // text sprites: their text
} KivTestSprite;

typedef struct KivTestTransition {
  int32_t state;  // 0 idle, 1 running, 2 finished
  KivHandle new_sprite, old_sprite;
  uint32_t mode, start, duration;
} KivTestTransition;

typedef struct KivTestScreenEffect {
  int32_t running;
  uint32_t type, time, param, start;
  int32_t enabled;
  int32_t last_end_update;  // last KivEndUpdate argument
} KivTestScreenEffect;

typedef struct KivTestFx {
  uint32_t kind, target, op;
  float a, b;
  float level;
  int32_t stopping;
} KivTestFx;

typedef struct KivTestFontRecord {
  char face[64];
  int32_t height, width, weight;
  uint32_t charset;
  uint32_t created;  // fonts created so far
} KivTestFontRecord;

typedef struct KivTestSpriteList {
  uint32_t count;          // total live sprites on that render
  KivHandle sprites[256];  // the first 256, back to front
} KivTestSpriteList;

typedef struct KivTestSound {
  int32_t category, state, loop;
  SoundLoopInfo loop_info;
  int32_t volume, pan;
  float level;  // effective level 0..1
  uint32_t position_ms, length_ms;
} KivTestSound;

typedef struct KivTestButton {
  uint32_t entry_count;
  KivHandle entries[64];
  int32_t enabled[64];
  int32_t rows[64];
  int32_t hit_modes[64];
  KivHandle last_clicked, last_hover;
  int32_t last_cancel;
  uint32_t set_reaction_calls;
} KivTestButton;

typedef struct KivTestMovie {
  uint32_t frames, width, height;
  uint32_t frame;                 // the frame due now
  uint32_t shown;                 // the frame in the surface
  uint32_t state;                 // as KivMSpriteGetState
  uint32_t pass;                  // 0 = the first pass
  uint32_t loop_start, loop_end;  // in force for the current play
} KivTestMovie;

typedef struct KivTestVideo {
  uint32_t frames, frame, shown;
  uint32_t duration_ms;
  int32_t skippable;
  KivHandle audio;  // its sound, 0 = none
} KivTestVideo;

typedef struct KivTestAnimation {
  KivHandle sprite;
  int32_t mode;
  uint32_t ms, start, cell;
} KivTestAnimation;

typedef struct KivTestApi {
  uint32_t version;
  uint32_t size;  // sizeof(KivTestApi) of the engine

  // clock (virtual clock only; real clock: no effect)
  void(KIVAPI* clock_advance)(uint32_t ms);
  void(KIVAPI* clock_set)(uint32_t ms);
  int(KIVAPI* clock_is_virtual)(void);

  // Runs n frames of the loop from a test (after KivInit; the start function
  // is called before the first one, as KivRun would). Returns frames run;
  // fewer when KivEnd ended the loop (destroy procedures have then run).
  uint32_t(KIVAPI* run_frames)(uint32_t n);
  uint32_t(KIVAPI* frame_number)(void);

  // scripted input: switches to the feed (real input is then ignored)
  void(KIVAPI* feed)(uint32_t frame, const KivInputFrame* in);
  void(KIVAPI* feed_clear)(void);

  void(KIVAPI* seed)(uint32_t seed);

  // logs: lines with seq > since; returns the last seq
  uint32_t(KIVAPI* log_lines)(uint32_t since, KivLogVisitor visit, void* ctx);
  // seq of the first line after since whose text contains needle, 0 = none
  uint32_t(KIVAPI* log_find)(uint32_t since, const char* needle);
  uint32_t(KIVAPI* log_last_seq)(void);

  // value of the patchable charset site (0x80 as built)
  uint32_t(KIVAPI* charset)(void);

  // leak checks
  uint32_t(KIVAPI* live_handles)(uint32_t type);
  uint32_t(KIVAPI* live_blocks)(void);
  uint64_t(KIVAPI* live_bytes)(void);

  // KivSystemPathSet registrations: count, and the i-th name (0 past the end)
  uint32_t(KIVAPI* registration_count)(void);
  const char*(KIVAPI* registration)(uint32_t i);

  // last composed frame, game-screen size, ARGB; 0 before the first frame
  int(KIVAPI* frame)(const uint32_t** pixels, int* w, int* h);
  uint64_t(KIVAPI* frame_hash)(void);

  // message boxes shown or answered by the engine
  uint32_t(KIVAPI* message_box_count)(void);
  int(KIVAPI* message_box)(uint32_t i, KivMessageBoxRecord* out);
  // posts WM_CLOSE to the game window and handles it now (the quit question)
  void(KIVAPI* request_close)(void);

  // forced states (KivForce), value -1 = release
  void(KIVAPI* force)(uint32_t which, int32_t value);

  // allocation failures: the nth allocation from now (0 = off) / all above size (0 = off)
  void(KIVAPI* fail_alloc_nth)(uint32_t n);
  void(KIVAPI* fail_alloc_above)(uint32_t size);
  // file opens whose name contains the pattern fail (null = off)
  void(KIVAPI* fail_open)(const char* pattern);

  // tasks, in pass order
  uint32_t(KIVAPI* task_count)(void);
  int(KIVAPI* task)(uint32_t i, KivTaskRecord* out);

  uint32_t(KIVAPI* debug_window_count)(void);
  int(KIVAPI* debug_window)(uint32_t i, KivDebugWindowRecord* out);

  // drawing-side state queries (KivGfxQuery)
  int(KIVAPI* gfx_query)(uint32_t what, uint32_t handle, void* out, uint32_t out_size);

  // the current input snapshot as the getters see it
  void(KIVAPI* input_state)(KivInputFrame* out);

  // worker pool: threads alive, jobs waiting or running
  uint32_t(KIVAPI* work_threads)(void);
  uint32_t(KIVAPI* work_pending)(void);
  // a setting as the engine reads it (env var over KIV.ini [test]), 0 = unset
  const char*(KIVAPI* setting)(const char* key);
  // drops cached settings so that changed env vars are read again
  void(KIVAPI* reload_settings)(void);
  // frames composed so far (each under the render lock)
  uint32_t(KIVAPI* compose_count)(void);
  // last KivEndUpdate argument (0 before any)
  int(KIVAPI* end_update_value)(void);
  // the engine's own C++ allocations above size fail, as when memory runs
  // out (0 = off); KivMemoryAlloc keeps its own control above
  void(KIVAPI* fail_new_above)(uint32_t size);
  // types into the game window's text box (the name box) at the start of
  // that frame, as the feed file's text= does, with its escapes; 0 for an
  // unknown escape (nothing is typed then). Switches to the feed.
  int(KIVAPI* feed_text)(uint32_t frame, const char* text);
} KivTestApi;

KIV_IMPORT const KivTestApi* KIVAPI KivTestGetInterface(uint32_t version);

#ifdef __cplusplus
}
#endif
