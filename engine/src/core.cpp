// Engine lifecycle, start parameters and the frame loop.
//
// One frame of KivRun, on the main thread:
//  1. pump window messages and run KivAttachProcess requests;
//  2. latch input (window messages or the scripted feed);
//  3. sample the engine time (real, or the virtual clock plus one step);
//  4. the task pass;
//  5. engine updates (drawing half, sound, movies, button rows, cursor,
//     debug windows);
//  6. compose under the render lock, and present unless headless;
//  7. pace, count the frame, end after KIV_MAX_FRAMES.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core.h"
#include "engine_internal.h"
#include "gfx_hooks.h"
#include "media.h"

#include <mmsystem.h>

namespace kiv {
namespace {

HMODULE g_module = nullptr;
CRITICAL_SECTION g_state_cs;
// Built on the first state_lock call by whichever thread gets there first, because DllMain sets up
// nothing but the module handle.
INIT_ONCE g_state_once = INIT_ONCE_STATIC_INIT;
volatile LONG g_live[KIV_HT_COUNT];

std::atomic<bool> g_inited{false};
// True from the moment KivInit starts changing state until it succeeds or abandon_start runs. It
// refuses a nested KivInit and tells the exception path whether there is a partial start to take
// back.
bool g_initializing = false;
DWORD g_main_tid = 0;
// After KivInit, title and class_name in here point into g_title and g_class, so changing either
// string means setting its pointer again.
EngineParameters g_params;
std::string g_title, g_class;
int g_screen_w = 1280, g_screen_h = 720;

std::atomic<bool> g_end{false};
std::atomic<uint32_t> g_frame{0};
bool g_started = false;    // start function called
bool g_loop_done = false;  // destroy procedures ran
int g_fps = 60;            // < 0 = unlimited
// 0 means no schedule yet: the next pace call starts from the current time.
double g_next_due = 0;     // pacing accumulator, ms (QPC)
std::atomic<uint32_t> g_composes{0};
std::atomic<int> g_end_update{0};
// -1 is "not forced", while 0 is a real forced value, so zero-filled storage would not do as the
// initial state; g_forced_init sets the -1s at load.
std::atomic<int> g_forced[KIV_FORCE_COUNT];

BOOL CALLBACK init_cs(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_state_cs);
  return TRUE;
}

double qpc_ms() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart);
}

void reset_forced() {
  for (auto& f : g_forced) f = -1;
}
struct ForcedInit {
  ForcedInit() { reset_forced(); }
} g_forced_init;

// Keeps a running due time instead of sleeping a fixed span, so small oversleeps do not add up. At
// 60 fps with a start at 1000 ms, frames fall due at 1016.7, 1033.3 and so on, even if one wakes
// late. A lag of up to 100 ms is caught up by frames that do not wait; beyond that the schedule
// restarts from now.
void pace() {
  if (settings().virtual_clock || g_fps < 0) return;
  double interval = 1000.0 / (g_fps > 0 ? g_fps : 60);
  double t = qpc_ms();
  if (g_next_due == 0 || t - g_next_due > 100.0) g_next_due = t;  // start, or fell far behind
  g_next_due += interval;
  for (;;) {
    // The time left is measured again after each wait, so an early return from main_wait does no
    // harm. With 16.67 ms left it asks for 15, then goes in 1 ms steps until at most half a
    // millisecond remains.
    double left = g_next_due - qpc_ms();
    if (left <= 0.5) break;
    main_wait(nullptr, static_cast<DWORD>(left >= 2 ? left - 1 : 1));
  }
}

void compose_and_present() {
  // Released on the way out of a throw too: a worker waits for the lock.
  struct Held {
    // The destructor undoes these two steps in reverse order. The object lives to the end of the
    // function, so presenting happens under the render lock as well.
    Held() {
      compose_begin_wait();
      KivRenderLock();
    }
    ~Held() {
      KivRenderUnlock();
      compose_end_wait();
    }
  } held;
  kiv_gfx_compose();
  ++g_composes;
  if (!settings().headless && window()) kiv_gfx_present(window());
}

// Returns false when the loop has ended.
bool one_frame() {
  pump_messages();
  run_attach_queue();
  // Leaving here or after the task pass skips the increment of g_frame, so the cut-off frame is
  // not counted and nothing is composed for it.
  if (g_end) return false;
  input_latch(g_frame.load());
  // The clock moves before the task pass, so tasks already run at this frame's time.
  clock_frame_step();
  input_repeat_step();
  task_pass();
  if (g_end) return false;
  // Sampled once, so the four updates below work with the same time.
  uint32_t t = now();
  kiv_gfx_update(t);
  media_update(t);
  window_frame_update(t);
  debug_refresh(t);
  compose_and_present();
  pace();
  // Counted after the work: with a limit of 3, frames 0, 1 and 2 run in full, and the end is
  // requested when the count reaches 3.
  uint32_t done = ++g_frame;
  uint32_t max = settings().max_frames;
  if (max && done >= max) request_end();
  return !g_end;
}

void finish_loop() {
  if (g_loop_done) return;
  // Set before the destroy procedures run, so a nested or later call returns at once and they are
  // not started twice.
  g_loop_done = true;
  tasks_destroy_all();
}

// A start-up that failed part-way is taken back: the game exits without
// KivUninit then.
void abandon_start() {
  // Cleared first, so exports guarded by require_init refuse calls while the parts below come
  // down.
  g_inited = false;
  threads_shutdown();
  renders_shutdown();
  kiv_gfx_shutdown();
  window_destroy();
  timeEndPeriod(1);
  g_main_tid = 0;
  g_initializing = false;
}

// Calls the start function once; false when it refused (the loop ends).
bool ensure_started() {
  if (g_started) return true;
  // Set before the call, so a start function that itself runs frames is not called a second time.
  g_started = true;
  KivStartFunc start = g_params.start_func;
  // A missing start function counts as success; one that returns 0 ends the loop before its first
  // frame.
  if (start && start() == 0) {
    request_end();
    return false;
  }
  return true;
}

}  // namespace

HMODULE core_module() { return g_module; }

// A critical section can be entered again by the thread that holds it, but each state_lock still
// needs its own state_unlock.
void state_lock() {
  InitOnceExecuteOnce(&g_state_once, init_cs, nullptr, nullptr);
  EnterCriticalSection(&g_state_cs);
}
void state_unlock() { LeaveCriticalSection(&g_state_cs); }

bool on_main_thread() { return g_main_tid != 0 && GetCurrentThreadId() == g_main_tid; }
bool initialized() { return g_inited.load(); }
bool require_init(const char* name) {
  if (g_inited) return true;
  log_once(name, "%s: called before KivInit", name);
  return false;
}
bool headless() { return settings().headless; }
int screen_w() { return g_screen_w; }
int screen_h() { return g_screen_h; }
uint32_t frame_number() { return g_frame.load(); }

EngineParameters& params() { return g_params; }

// Goes through KivGetSystemParameters instead of g_params to get the window's present placement.
// Before KivInit, and for an index out of range, the result is 0.
uint32_t param_word(int i) {
  if (i < 0 || i >= KIV_PARAM_WORDS) return 0;
  EngineParameters p;
  KivGetSystemParameters(&p);
  return p.word[i];
}
uint32_t aspect_mode() {
  uint32_t m = g_params.aspect_mode;
  return m <= 3 ? m : 0;
}
bool smooth_scaling() { return (g_params.flags & KIV_FLAG_SMOOTH) != 0; }
bool audio_enabled() { return !settings().headless && (g_params.flags & KIV_FLAG_AUDIO) != 0; }

// An unknown id reads as -1, the same as "not forced".
int forced(uint32_t which) { return which < KIV_FORCE_COUNT ? g_forced[which].load() : -1; }
void set_forced(uint32_t which, int value) {
  if (which < KIV_FORCE_COUNT) g_forced[which] = value < 0 ? -1 : value;
}

void count_handle(uint32_t type, int delta) {
  if (type < KIV_HT_COUNT) InterlockedExchangeAdd(&g_live[type], delta);
}
uint32_t live_handles(uint32_t type) { return type < KIV_HT_COUNT ? static_cast<uint32_t>(g_live[type]) : 0; }

// Sets a flag and returns; one_frame looks at it after the message pump, after the task pass and
// at its end.
void request_end() { g_end = true; }
bool end_requested() { return g_end.load(); }
uint32_t frame_interval_ms() {
  if (settings().virtual_clock) return settings().clock_step_ms ? settings().clock_step_ms : 16;
  // Rounds up to whole milliseconds: 60 fps gives 1059 / 60 = 17, and 30 fps gives 34. An
  // unlimited rate reports 16.
  return g_fps > 0 ? (1000 + g_fps - 1) / g_fps : 16;
}
uint32_t compose_count() { return g_composes.load(); }
int end_update_value() { return g_end_update.load(); }

uint32_t run_frames(uint32_t n) {
  if (!g_inited || !on_main_thread() || g_loop_done) return 0;
  if (!ensure_started()) {
    finish_loop();
    return 0;
  }
  uint32_t ran = 0;
  while (ran < n) {
    uint32_t before = g_frame.load();
    bool more = one_frame();
    // one_frame returns false both for a frame cut short and for a complete last one, so the frame
    // counter decides. With a limit of 3 and n = 10 the result is 3; if a task calls KivEnd during
    // the third frame it is 2.
    if (g_frame.load() != before) ++ran;  // the frame ran to its end
    if (!more) {
      finish_loop();
      break;
    }
  }
  return ran;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID) {
  // Nothing else here: settings, threads and windows wait for the first call.
  if (reason == DLL_PROCESS_ATTACH) g_module = inst;
  return TRUE;
}

void KIVAPI KivDefaultCreate(EngineParameters* p) try {
  if (!p) return;
  // Fields not set below stay zero. KivInit accepts that for the names: a null title becomes an
  // empty one and a null class name becomes "KIVWindow".
  std::memset(p, 0, sizeof(*p));
  p->frame_rate = 60;
  POINT c;
  KivWindowGetPosCenter(&c, 1280, 720);
  p->window_x = c.x;
  p->window_y = c.y;
  p->window_w = 1280;
  p->window_h = 720;
  p->screen_w = 1280;
  p->screen_h = 720;
  p->flags = 0x9;
  p->vsync = 1;
  p->word26 = 1;
}
KIV_CATCH()

int KIVAPI KivInit(EngineParameters* p) try {
  if (!p) return 0;
  if (g_inited || g_initializing) {
    log(0, "KivInit: already started");
    return 0;
  }
  // Both limits are inclusive. The checks up to here come before any state changes, so a refused
  // call has nothing to take back.
  if (p->screen_w < 320 || p->screen_w > 4096 || p->screen_h < 320 || p->screen_h > 4096) {
    log(0, "KivInit: game screen %ux%u out of range", p->screen_w, p->screen_h);
    return 0;
  }
  g_initializing = true;
  timeBeginPeriod(1);
  const Settings& s = settings();
  g_main_tid = GetCurrentThreadId();
  g_params = *p;
  g_title = p->title ? p->title : "";
  g_class = p->class_name && *p->class_name ? p->class_name : "KIVWindow";
  // The struct copy above brought the caller's pointers along; these now point to the engine's own
  // copies, so the caller may free its strings after KivInit.
  g_params.title = g_title.c_str();
  g_params.class_name = g_class.c_str();
  g_screen_w = static_cast<int>(p->screen_w);
  g_screen_h = static_cast<int>(p->screen_h);
  // A rate of 0 or above 1000 falls back to 60.
  g_fps = p->frame_rate > 0 && p->frame_rate <= 1000 ? static_cast<int>(p->frame_rate) : 60;
  // Loop state is reset here so that KivInit can be called again after KivUninit.
  g_end = false;
  g_frame = 0;
  g_started = false;
  g_loop_done = false;
  g_next_due = 0;
  if (s.has_seed) random_seed(s.seed);
  clock_reset();

  bool ok = window_create(g_params, g_title, g_class);
  if (ok) {
    renders_init();
    input_init();
    threads_init();
    g_inited = true;  // the drawing half may call exports that need it
    ok = kiv_gfx_init(g_screen_w, g_screen_h);
    if (ok) media_init();
  }
  if (!ok) {
    log(0, "KivInit: start-up failed");
    abandon_start();
    return 0;
  }
  g_initializing = false;
  trace("init %dx%d window %ux%u fullscreen=%u headless=%d clock=%s", g_screen_w, g_screen_h, p->window_w,
        p->window_h, p->fullscreen, s.headless ? 1 : 0, s.virtual_clock ? "virtual" : "real");
  return 1;
} catch (...) {
  report_exception(__func__);
  // The clean-up may throw too, and that must not leave this exported function.
  try {
    if (g_initializing) abandon_start();
  } catch (...) {}
  return 0;
}

void KIVAPI KivRun(void) try {
  if (!require_init("KivRun")) return;
  if (!on_main_thread()) {
    log(0, "KivRun: not on the thread that called KivInit");
    return;
  }
  // The loop may already have ended through run_frames; it does not restart without a new KivInit.
  if (g_loop_done) return;
  if (ensure_started()) {
    while (one_frame()) {}
  }
  finish_loop();
}
KIV_CATCH()

void KIVAPI KivEnd(void) try { request_end(); }
KIV_CATCH()

void KIVAPI KivUninit(void) try {
  if (!g_inited) return;
  if (!on_main_thread()) {
    log(0, "KivUninit: not on the thread that called KivInit");
    return;
  }
  // The destroy procedures run while the other parts of the engine still exist; this does nothing
  // if the loop has already finished.
  finish_loop();
  threads_shutdown();
  debug_shutdown();
  media_shutdown();
  kiv_gfx_shutdown();
  renders_shutdown();
  window_destroy();
  lists_release_all();
  files_shutdown();
  mem_pool_free();
  mem_free_all();
  input_reset();
  timeEndPeriod(1);
  // Cleared late, unlike in abandon_start, so guarded exports still work during the steps above.
  g_inited = false;
  g_main_tid = 0;
  log_close_files();
}
KIV_CATCH()

void KIVAPI KivGetSystemParameters(EngineParameters* out) try {
  if (!out) return;
  if (!g_inited) {
    std::memset(out, 0, sizeof(*out));
    log_once("KivGetSystemParameters", "KivGetSystemParameters: called before KivInit");
    return;
  }
  *out = g_params;
  window_placement(&out->window_x, &out->window_y, &out->window_w, &out->window_h);
}
KIV_CATCH()

const char* KIVAPI KivGetFilePath(void) try {
  // The path is settled by the first call and stays the same for the life of the process.
  static std::once_flag once;
  static char path[MAX_PATH];
  std::call_once(once, [] {
    const std::string& dp = settings().data_path;
    if (!dp.empty() && dp.size() < MAX_PATH) {
      std::strcpy(path, dp.c_str());
      return;
    }
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result equal to the buffer size means the path was cut off, so the current directory is
    // used instead.
    if (n == 0 || n >= MAX_PATH) {
      path[0] = '.';
      path[1] = 0;
      return;
    }
    char* slash = std::strrchr(path, '\\');
    // Cuts off the program's file name and the separator: C:\game\a.exe becomes C:\game.
    if (slash) *slash = 0;
  });
  return path;
}
KIV_CATCH(".")

HINSTANCE KIVAPI KivGetInstanceHandle(int which) try {
  if (which == 1) return g_module;
  if (!require_init("KivGetInstanceHandle")) return nullptr;
  return g_params.instance ? g_params.instance : GetModuleHandleA(nullptr);
}
KIV_CATCH(nullptr)

int KIVAPI KivDebugIs(void) try {
  int f = forced(KIV_FORCE_DEBUGIS);
  if (f >= 0) return f;
  return settings().debug ? 1 : 0;
}
KIV_CATCH(0)

void KIVAPI KivFrameRateSet(int fps) try {
  int rate;
  if (fps < 0) rate = -1;
  else if (fps == 0) rate = g_params.frame_rate > 0 && g_params.frame_rate <= 1000 ? g_params.frame_rate : 60;
  else rate = fps > 1000 ? 1000 : fps;
  // The game sets its rate every frame: only a change may restart the phase.
  if (rate == g_fps) return;
  g_fps = rate;
  // Drops the due time worked out from the old rate, so the new interval counts from the next pace
  // call.
  g_next_due = 0;
}
KIV_CATCH()

void KIVAPI KivEndUpdate(int n) try {
  g_end_update = n;
  // Time spent before this call is not caught up: pacing starts afresh.
  g_next_due = 0;
  kiv_gfx_invalidate();
  trace("end update %d", n);
}
KIV_CATCH()

}  // extern "C"

namespace kiv {
// Under the state lock, from the drawing half's sprite_destroy.
void sprite_released(KivHandle sprite) {
  // buttons_sprite_gone takes no lock of its own and relies on the one held here while it edits
  // the groups.
  buttons_sprite_gone(sprite);
  movies_sprite_gone(sprite);
}
}  // namespace kiv
