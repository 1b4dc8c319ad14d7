// Threads: the work process runs elsewhere and returns at once, the render
// lock keeps composition out while a worker holds it, and a worker holding
// the lock can still have the main thread run a request for it.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "engine_env.h"

namespace {

struct Shared {
  HANDLE go = nullptr;    // set by the test
  HANDLE held = nullptr;  // set by the worker once it holds the lock
  HANDLE done = nullptr;  // set by the worker at its end
  std::atomic<DWORD> worker_tid{0};
  std::atomic<DWORD> attach_tid{0};
  std::atomic<uint32_t> composed_while_held{0};
  std::atomic<uint32_t> composed_before{0};
  void* task_data_seen = nullptr;
  Shared() {
    go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~Shared() {
    CloseHandle(go);
    CloseHandle(held);
    CloseHandle(done);
  }
};

void KIVAPI job_waits_for_go(void* p) {
  auto* s = static_cast<Shared*>(p);
  s->worker_tid = GetCurrentThreadId();
  s->task_data_seen = KivTaskGetTaskData(0);
  WaitForSingleObject(s->go, 10000);
  SetEvent(s->done);
}

TEST(Threads, WorkProcessRunsOnAnotherThreadAndReturnsAtOnce) {
  kt::Engine e;
  Shared s;
  void* data;
  KivHandle t = KivTaskCreate(nullptr, nullptr, 16, &data, 1, 0, "holder");
  KivTaskSetTaskData(t);
  KivAttachWorkProcess(job_waits_for_go, &s);  // returns although the job waits
  SetEvent(s.go);
  ASSERT_EQ(WaitForSingleObject(s.done, 10000), WAIT_OBJECT_0);
  EXPECT_NE(s.worker_tid.load(), 0u);
  EXPECT_NE(s.worker_tid.load(), GetCurrentThreadId());
  EXPECT_EQ(s.task_data_seen, data) << "KivTaskGetTaskData(0) from a worker";
}

TEST(Threads, PoolGrowsSoABlockedJobDoesNotStallTheNext) {
  kt::Engine e;
  Shared blocked, second;
  KivAttachWorkProcess(job_waits_for_go, &blocked);
  SetEvent(second.go);
  KivAttachWorkProcess(job_waits_for_go, &second);
  EXPECT_EQ(WaitForSingleObject(second.done, 10000), WAIT_OBJECT_0);
  EXPECT_GE(kt::api()->work_threads(), 2u);
  SetEvent(blocked.go);
  EXPECT_EQ(WaitForSingleObject(blocked.done, 10000), WAIT_OBJECT_0);
}

void KIVAPI note_thread(void* p) { static_cast<Shared*>(p)->attach_tid = GetCurrentThreadId(); }

void KIVAPI job_holds_render_lock(void* p) {
  auto* s = static_cast<Shared*>(p);
  KivRenderLockWait();
  KivRenderLock();
  KivRenderLock();  // recursive
  s->composed_before = kt::api()->compose_count();
  SetEvent(s->held);
  Sleep(300);  // the main thread now waits to compose
  // the main thread runs this even while it waits for our lock
  KivAttachProcess(note_thread, s);
  // and answers messages sent to the game window (the name box, the title)
  SetWindowTextA(KivGetWindowHandle(), "retitled by the worker");
  s->composed_while_held = kt::api()->compose_count();
  KivRenderUnlock();
  KivRenderUnlock();
  KivRenderUnlock();  // one too many: nothing
  SetEvent(s->done);
}

TEST(Threads, RenderLockExcludesCompositionWhileAWorkerHoldsIt) {
  kt::Engine e;
  kt::api()->run_frames(1);
  Shared s;
  KivAttachWorkProcess(job_holds_render_lock, &s);
  ASSERT_EQ(WaitForSingleObject(s.held, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(kt::api()->run_frames(1), 1u);  // composes only after the worker lets go
  ASSERT_EQ(WaitForSingleObject(s.done, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(s.composed_while_held.load(), s.composed_before.load()) << "composed under a worker's lock";
  EXPECT_EQ(kt::api()->compose_count(), s.composed_before.load() + 1);
  EXPECT_EQ(s.attach_tid.load(), GetCurrentThreadId()) << "KivAttachProcess runs on the main thread";
  char title[64] = {};
  GetWindowTextA(KivGetWindowHandle(), title, sizeof(title));
  EXPECT_STREQ(title, "retitled by the worker");
  // the main thread can take and release it too, recursively
  KivRenderLock();
  KivRenderLock();
  KivRenderUnlock();
  KivRenderUnlock();
  EXPECT_EQ(kt::api()->run_frames(1), 1u);
}

// The script machine's worker: the lock around every instruction, taken
// again at once. It stops by itself after 10 s, so that a main thread that
// never gets in fails the test instead of hanging it.
struct Looper {
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> loops{0};
  std::atomic<bool> timed_out{false};
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ~Looper() { CloseHandle(done); }
};

void KIVAPI job_loops_on_the_lock(void* p) {
  auto* s = static_cast<Looper*>(p);
  DWORD start = GetTickCount();
  while (!s->stop) {
    if (GetTickCount() - start > 10000) {
      s->timed_out = true;
      break;
    }
    KivRenderLockWait();
    KivRenderLock();
    ++s->loops;
    KivRenderUnlock();
  }
  SetEvent(s->done);
}

TEST(Threads, AWorkerTakingTheLockAgainAndAgainLetsTheMainThreadIn) {
  kt::Engine e;
  Looper s;
  KivAttachWorkProcess(job_loops_on_the_lock, &s);
  for (int i = 0; i < 5000 && s.loops < 100; ++i) Sleep(1);
  ASSERT_GE(s.loops.load(), 100u) << "the worker runs";
  // As the game's frame road does in worker mode, many frames in a row. The
  // worker lets the main thread in before it takes the lock again: past the
  // round it was in when the main thread asked, and one more that had
  // already passed its wait, it waits. (A busy host may delay the main
  // thread past that wait now and then: a few late entries are allowed.)
  int late_entries = 0;
  for (int i = 0; i < 30; ++i) {
    uint32_t asked = s.loops;
    KivRenderLock();
    uint32_t inside = s.loops;
    if (inside - asked > 2) ++late_entries;
    Sleep(1);
    EXPECT_EQ(s.loops.load(), inside) << "the worker ran inside the main thread's lock";
    KivRenderUnlock();
    Sleep(1);
  }
  EXPECT_LE(late_entries, 5) << "the worker kept taking the lock before the main thread";
  EXPECT_FALSE(s.timed_out.load()) << "the main thread waited until the worker gave up";
  uint32_t after = s.loops;
  for (int i = 0; i < 5000 && s.loops == after && !s.timed_out; ++i) Sleep(1);
  EXPECT_GT(s.loops.load(), after) << "the worker goes on";
  s.stop = true;
  ASSERT_EQ(WaitForSingleObject(s.done, 15000), WAIT_OBJECT_0);
}

TEST(Threads, AttachProcessOnTheMainThreadIsADirectCall) {
  kt::Engine e;
  Shared s;
  KivAttachProcess(note_thread, &s);
  EXPECT_EQ(s.attach_tid.load(), GetCurrentThreadId());
}

void KIVAPI job_sleeps(void* p) {
  SetEvent(static_cast<Shared*>(p)->held);
  WaitForSingleObject(static_cast<Shared*>(p)->go, 5000);
}

TEST(Threads, UninitAbandonsAJobThatDoesNotFinish) {
  Shared s;
  uint32_t seq = kt::api()->log_last_seq();
  {
    kt::Engine e;
    KivAttachWorkProcess(job_sleeps, &s);
    ASSERT_EQ(WaitForSingleObject(s.held, 10000), WAIT_OBJECT_0);
  }  // KivUninit waits 3 s, then goes on
  EXPECT_NE(kt::api()->log_find(seq, "abandoned"), 0u);
  SetEvent(s.go);
  Sleep(100);
}

}  // namespace

namespace {

std::atomic<DWORD> g_destroy_tid{0};
std::atomic<int> g_freed_runs{0};
KivHandle g_freed_task = 0;
int KIVAPI counted(void*) {
  ++g_freed_runs;
  return 0;
}
int KIVAPI destroy_notes_thread(void*) {
  g_destroy_tid = GetCurrentThreadId();
  return 0;
}
void KIVAPI job_frees_task(void* p) {
  KivTaskFree(g_freed_task);
  SetEvent(static_cast<Shared*>(p)->done);
}

TEST(Threads, TaskFreedFromAWorkerIsDestroyedOnTheMainThread) {
  kt::Engine e;
  void* d;
  g_freed_task = KivTaskCreate(counted, destroy_notes_thread, 8, &d, 1, 0, "freed");
  kt::api()->run_frames(1);
  Shared s;
  KivAttachWorkProcess(job_frees_task, &s);
  ASSERT_EQ(WaitForSingleObject(s.done, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(g_destroy_tid.load(), 0u) << "not beside the main thread";
  kt::api()->run_frames(2);
  EXPECT_EQ(g_destroy_tid.load(), GetCurrentThreadId());
  EXPECT_EQ(g_freed_runs.load(), 1) << "no procedure after the free";
  EXPECT_EQ(kt::api()->task_count(), 0u);
}

}  // namespace
