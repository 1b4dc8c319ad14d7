// Threads: requests run on the main (window) thread, the work-process pool,
// and the render lock. Renders live here too.
//
// The render lock is recursive and taken by the compositor only around
// composing and presenting. When the main thread waits (for the lock, for a
// job), it keeps sent messages and KivAttachProcess requests flowing: a
// worker holding the lock may call SetWindowTextA on the game window or wait
// for a request of its own.
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "core.h"
#include "engine_internal.h"
#include "gfx_hooks.h"

namespace kiv {
namespace {

// ---- requests for the main thread ----
struct AttachRequest {
  KivThreadFunc fn;
  void* arg;
  HANDLE done;
};
std::mutex g_attach_mu;
std::deque<AttachRequest> g_attach;
HANDLE g_attach_event = nullptr;  // auto-reset: a request is waiting
INIT_ONCE g_events_once = INIT_ONCE_STATIC_INIT;

// ---- render lock ----
std::mutex g_rl_mu;
std::atomic<DWORD> g_rl_owner{0};  // changed under g_rl_mu
uint32_t g_rl_depth = 0;
// Manual reset, set while the lock is free. The main thread's frame leaves
// it set when nobody waits (a waiter resets it), so an uncontended frame
// makes no system call for the lock; a worker still resets it on taking the
// lock, which also paces a worker that takes the lock in a tight loop.
HANDLE g_rl_free = nullptr;
bool g_rl_free_reset = false;  // under g_rl_mu
std::mutex g_cd_mu;
std::atomic<bool> g_compose_waiting{false};
HANDLE g_compose_done = nullptr;    // the same for a composition under way
bool g_compose_done_reset = false;  // under g_cd_mu
// The main thread wants the lock (to compose, or in the game's frame road):
// a worker that would take it again at once lets the main thread have it
// first. Counted before the main thread even tries, and read without a lock
// or a system call, so that a worker looping on the lock cannot crowd the
// main thread out of g_rl_mu or the event either.
std::atomic<uint32_t> g_main_asked{0};
std::atomic<uint32_t> g_main_got{0};

// ---- work pool ----
constexpr uint32_t kMaxWorkers = 8;
struct Job {
  KivThreadFunc fn;
  void* arg;
};
std::mutex g_pool_mu;
std::deque<Job> g_jobs;
std::vector<HANDLE> g_workers;
uint32_t g_idle = 0;
uint32_t g_busy = 0;
bool g_pool_stop = false;
bool g_pool_ready = false;
uint32_t g_pool_gen = 1;  // a thread abandoned by KivUninit belongs to an old one
HANDLE g_job_sem = nullptr;

// ---- renders ----
struct Render {
  KivHandle self;
};
HandleTable<Render> g_renders(KIV_HT_RENDER);
KivHandle g_default_render = 0;
std::atomic<KivHandle> g_active_render{0};

// Under g_rl_mu, once the lock is free.
void rl_freed_locked() {
  if (!g_rl_free_reset) return;
  SetEvent(g_rl_free);
  g_rl_free_reset = false;
}

BOOL CALLBACK make_events(PINIT_ONCE, PVOID, PVOID*) {
  g_attach_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g_rl_free = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  g_compose_done = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  return TRUE;
}
void ensure_events() { InitOnceExecuteOnce(&g_events_once, make_events, nullptr, nullptr); }

DWORD WINAPI worker_main(LPVOID param) {
  const uint32_t gen = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param));
  for (;;) {
    WaitForSingleObject(g_job_sem, INFINITE);
    Job job{};
    {
      std::lock_guard<std::mutex> lock(g_pool_mu);
      if (gen != g_pool_gen) {
        // abandoned earlier: hand the wake-up on to a current thread and leave
        ReleaseSemaphore(g_job_sem, 1, nullptr);
        return 0;
      }
      if (g_pool_stop && g_jobs.empty()) {
        --g_idle;
        return 0;
      }
      if (g_jobs.empty()) continue;
      job = g_jobs.front();
      g_jobs.pop_front();
      --g_idle;
      ++g_busy;
    }
    job.fn(job.arg);
    // a job that returns with the render lock held would block drawing forever
    {
      std::lock_guard<std::mutex> lock(g_rl_mu);
      if (g_rl_owner == GetCurrentThreadId()) {
        g_rl_owner = 0;
        g_rl_depth = 0;
        rl_freed_locked();
        log(0, "work process returned holding the render lock; released");
      }
    }
    std::lock_guard<std::mutex> lock(g_pool_mu);
    if (gen != g_pool_gen) return 0;
    --g_busy;
    ++g_idle;
  }
}

}  // namespace

bool main_wait(HANDLE h, DWORD ms) {
  ensure_events();
  DWORD start = GetTickCount();
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    if (ms != INFINITE && elapsed >= ms) return false;
    DWORD left = ms == INFINITE ? INFINITE : ms - elapsed;
    HANDLE hs[2] = {g_attach_event, h};
    DWORD n = h ? 2 : 1;
    DWORD r = MsgWaitForMultipleObjects(n, hs, FALSE, left, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0 + 1) return true;
    if (r == WAIT_OBJECT_0) {
      run_attach_queue();
      continue;
    }
    if (r == WAIT_OBJECT_0 + n) {
      // only sent messages are dispatched here: a peek with PM_QS_SENDMESSAGE runs them
      MSG m;
      PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      continue;
    }
    if (r == WAIT_TIMEOUT) return false;
    return false;
  }
}

void run_attach_queue() {
  if (!on_main_thread()) return;
  for (;;) {
    AttachRequest req;
    {
      std::lock_guard<std::mutex> lock(g_attach_mu);
      if (g_attach.empty()) return;
      req = g_attach.front();
      g_attach.pop_front();
    }
    req.fn(req.arg);
    SetEvent(req.done);
  }
}

bool render_lock_held_by_me() { return g_rl_owner.load() == GetCurrentThreadId(); }

void compose_begin_wait() {
  ensure_events();
  std::lock_guard<std::mutex> lock(g_cd_mu);
  g_compose_waiting = true;
}
void compose_end_wait() {
  std::lock_guard<std::mutex> lock(g_cd_mu);
  g_compose_waiting = false;
  if (g_compose_done_reset) {
    SetEvent(g_compose_done);
    g_compose_done_reset = false;
  }
}

void threads_init() {
  ensure_events();
  std::lock_guard<std::mutex> lock(g_pool_mu);
  if (!g_job_sem) g_job_sem = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
  g_pool_stop = false;
  g_pool_ready = true;
}

void threads_shutdown() {
  std::vector<HANDLE> workers;
  {
    std::lock_guard<std::mutex> lock(g_pool_mu);
    if (!g_pool_ready) return;
    g_pool_stop = true;
    g_pool_ready = false;
    workers.swap(g_workers);
    ReleaseSemaphore(g_job_sem, static_cast<LONG>(workers.size()) + 1, nullptr);
  }
  // Jobs get 3 s in all; one still running after that is abandoned, never killed.
  DWORD start = GetTickCount();
  for (HANDLE w : workers) {
    DWORD elapsed = GetTickCount() - start;
    DWORD left = elapsed >= 3000 ? 0 : 3000 - elapsed;
    if (!main_wait(w, left)) log(0, "KivUninit: a work process still runs after 3 s; abandoned");
    CloseHandle(w);
  }
  run_attach_queue();
  std::lock_guard<std::mutex> lock(g_pool_mu);
  g_jobs.clear();
  g_idle = 0;
  g_busy = 0;
  ++g_pool_gen;
}

uint32_t work_thread_count() {
  std::lock_guard<std::mutex> lock(g_pool_mu);
  return static_cast<uint32_t>(g_workers.size());
}
uint32_t work_pending_count() {
  std::lock_guard<std::mutex> lock(g_pool_mu);
  return static_cast<uint32_t>(g_jobs.size()) + g_busy;
}

// ---- renders ----
void renders_init() {
  StateGuard g;
  if (!g_default_render) g_default_render = g_renders.add(new Render{0});
  g_active_render = g_default_render;
}

void renders_shutdown() {
  std::vector<KivHandle> all;
  {
    StateGuard g;
    g_renders.for_each([&](KivHandle h, Render*) { all.push_back(h); });
  }
  for (KivHandle h : all) {
    kiv_gfx_render_released(h);
    StateGuard g;
    delete g_renders.remove(h);
  }
  g_default_render = 0;
  g_active_render = 0;
}

KivHandle default_render() { return g_default_render; }
KivHandle active_render() { return g_active_render.load(); }
bool render_valid(KivHandle render) {
  StateGuard g;
  return g_renders.get(render) != nullptr;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

void KIVAPI KivAttachProcess(KivThreadFunc fn, void* arg) try {
  if (!fn) return;
  if (!initialized() || on_main_thread() || !window()) {
    // Before KivInit, on the main thread, or after the window is gone: direct.
    fn(arg);
    return;
  }
  ensure_events();
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!done) {
    log(0, "KivAttachProcess: no event; call dropped");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_attach_mu);
    g_attach.push_back(AttachRequest{fn, arg, done});
  }
  SetEvent(g_attach_event);
  PostMessageA(window(), attach_message(), 0, 0);
  WaitForSingleObject(done, INFINITE);
  CloseHandle(done);
}
KIV_CATCH()

void KIVAPI KivAttachWorkProcess(KivThreadFunc fn, void* arg) try {
  if (!fn) return;
  if (!require_init("KivAttachWorkProcess")) return;
  std::lock_guard<std::mutex> lock(g_pool_mu);
  if (!g_pool_ready) {
    log(0, "KivAttachWorkProcess: the work process is stopped");
    return;
  }
  g_jobs.push_back(Job{fn, arg});
  // Every waiting job gets a thread of its own while the pool may grow.
  if (g_idle < g_jobs.size() && g_workers.size() < kMaxWorkers) {
    HANDLE t = CreateThread(nullptr, 0, worker_main,
                            reinterpret_cast<LPVOID>(static_cast<uintptr_t>(g_pool_gen)), 0, nullptr);
    if (t) {
      g_workers.push_back(t);
      ++g_idle;
    } else if (g_workers.empty()) {
      log(0, "KivAttachWorkProcess: cannot start a thread");
    }
  }
  ReleaseSemaphore(g_job_sem, 1, nullptr);
}
KIV_CATCH()

void KIVAPI KivRenderLock(void) try {
  ensure_events();
  DWORD me = GetCurrentThreadId();
  const bool main = on_main_thread() && g_rl_owner.load() != me;
  const uint32_t ask = main ? g_main_asked.fetch_add(1) + 1 : 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_rl_mu);
      if (g_rl_owner == 0 || g_rl_owner == me) {
        g_rl_owner = me;
        ++g_rl_depth;
        if (main) g_main_got = ask;
        if (!on_main_thread() && !g_rl_free_reset) {
          ResetEvent(g_rl_free);
          g_rl_free_reset = true;
        }
        return;
      }
      if (!g_rl_free_reset) {
        ResetEvent(g_rl_free);
        g_rl_free_reset = true;
      }
    }
    if (main) main_wait(g_rl_free, INFINITE);
    else WaitForSingleObject(g_rl_free, INFINITE);
  }
}
KIV_CATCH()

void KIVAPI KivRenderUnlock(void) try {
  std::lock_guard<std::mutex> lock(g_rl_mu);
  if (g_rl_owner != GetCurrentThreadId() || g_rl_depth == 0) return;
  if (--g_rl_depth == 0) {
    g_rl_owner = 0;
    rl_freed_locked();
  }
}
KIV_CATCH()

void KIVAPI KivRenderLockWait(void) try {
  ensure_events();
  if (render_lock_held_by_me() || on_main_thread()) return;
  DWORD ms = frame_interval_ms();
  if (ms < 16) ms = 16;
  // At most a frame each: the main thread may be slow to wake up.
  const DWORD start = GetTickCount();
  while (g_main_got.load() != g_main_asked.load() && GetTickCount() - start < ms) Sleep(0);
  if (!g_compose_waiting) return;
  {
    std::lock_guard<std::mutex> lock(g_cd_mu);
    if (!g_compose_waiting) return;
    if (!g_compose_done_reset) {
      ResetEvent(g_compose_done);
      g_compose_done_reset = true;
    }
  }
  WaitForSingleObject(g_compose_done, ms);
}
KIV_CATCH()

KivHandle KIVAPI KivRenderInit(void) try {
  if (!require_init("KivRenderInit")) return 0;
  StateGuard g;
  Render* r = new (std::nothrow) Render{0};
  if (!r) return 0;
  KivHandle h = g_renders.add(r);
  if (!h) {
    delete r;
    return 0;
  }
  r->self = h;
  return h;
}
KIV_CATCH(0)

void KIVAPI KivRenderUninit(KivHandle render) try {
  if (!render || !render_valid(render)) return;
  kiv_gfx_render_released(render);
  StateGuard g;
  // The default render stays: it is what the compositor falls back to.
  if (render == g_default_render) return;
  delete g_renders.remove(render);
  if (g_active_render == render) g_active_render = g_default_render;
}
KIV_CATCH()

void KIVAPI KivRenderSetActive(KivHandle render) try {
  if (!require_init("KivRenderSetActive")) return;
  if (!render_valid(render)) return;
  g_active_render = render;
}
KIV_CATCH()

KivHandle KIVAPI KivRenderGetActive(void) try {
  if (!require_init("KivRenderGetActive")) return 0;
  return g_active_render.load();
}
KIV_CATCH(0)

}  // extern "C"
