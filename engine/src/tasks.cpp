// Engine tasks: each runs its current procedure once per frame with its
// data, in ascending priority and then creation order. A task created
// during a pass waits for the next frame. Destroy procedures run exactly
// once; the data is freed after them. No lock is held around a procedure.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core.h"
#include "engine_internal.h"

namespace kiv {
namespace {

constexpr int kMaxImmediateChain = 16;

struct Task {
  KivHandle self = 0;
  KivTaskProc proc = nullptr;
  KivTaskProc destroy = nullptr;
  void* data = nullptr;
  int priority = 0;
  uint64_t seq = 0;  // creation order
  uint64_t created_pass = 0;
  bool free_pending = false;  // freed while its procedure runs
  bool dying = false;         // destroy running or done
  bool imm = false;           // ChangeNextImm during this call
  uint32_t runs = 0;
  char name[64] = {};
};

HandleTable<Task> g_tasks(KIV_HT_TASK);
std::vector<Task*> g_order;  // by (priority, seq)
uint64_t g_seq = 0;
uint64_t g_pass = 0;
bool g_in_pass = false;
std::atomic<KivHandle> g_current{0};  // task whose procedure is running (main thread)
std::atomic<void*> g_task_data{nullptr};

bool before(const Task* a, const Task* b) {
  return a->priority != b->priority ? a->priority < b->priority : a->seq < b->seq;
}

// Runs the destroy procedure (once) and frees the task. Called without locks.
void finish(KivHandle h) {
  Task* t;
  KivTaskProc destroy;
  void* data;
  {
    StateGuard g;
    t = g_tasks.get(h);
    if (!t || t->dying) return;
    t->dying = true;
    destroy = t->destroy;
    data = t->data;
  }
  trace("task free \"%s\" %08X", t->name, h);
  if (destroy) destroy(data);
  StateGuard g;
  g_tasks.remove(h);
  g_order.erase(std::remove(g_order.begin(), g_order.end(), t), g_order.end());
  if (g_task_data.load() == data) g_task_data = nullptr;
  mem_free(t->data);
  delete t;
}

// Frees asked for from other threads wait for the main thread, so a
// destroy procedure never runs beside the task's own procedure.
void finish_pending() {
  std::vector<KivHandle> pending;
  {
    StateGuard g;
    for (Task* t : g_order)
      if (t->free_pending && !t->dying) pending.push_back(t->self);
  }
  for (KivHandle h : pending) finish(h);
}

}  // namespace

void task_pass() {
  finish_pending();
  std::vector<KivHandle> order;
  {
    StateGuard g;
    ++g_pass;
    for (Task* t : g_order)
      if (t->created_pass < g_pass && !t->dying) order.push_back(t->self);
  }
  g_in_pass = true;
  for (KivHandle h : order) {
    if (end_requested()) break;
    for (int chain = 0;; ++chain) {
      KivTaskProc proc;
      void* data;
      {
        StateGuard g;
        Task* t = g_tasks.get(h);
        if (!t || t->dying || t->free_pending) break;
        t->imm = false;
        proc = t->proc;
        data = t->data;
      }
      if (!proc) break;
      g_current = h;
      proc(data);
      g_current = 0;
      bool again = false, free_now = false;
      {
        StateGuard g;
        Task* t = g_tasks.get(h);
        if (!t) break;
        ++t->runs;
        free_now = t->free_pending && !t->dying;
        again = t->imm && chain + 1 < kMaxImmediateChain;
        t->imm = false;
      }
      if (free_now) {
        finish(h);
        break;
      }
      if (!again || end_requested()) break;
    }
  }
  g_in_pass = false;
  finish_pending();
}

void tasks_destroy_all() {
  std::vector<std::pair<uint64_t, KivHandle>> all;
  {
    StateGuard g;
    g_tasks.for_each([&](KivHandle h, Task* t) { all.emplace_back(t->seq, h); });
  }
  std::sort(all.begin(), all.end());
  for (auto& e : all) finish(e.second);  // a task already freed by another's destroy is skipped
}

uint32_t task_count() {
  StateGuard g;
  return static_cast<uint32_t>(g_order.size());
}

int task_record(uint32_t i, KivTaskRecord* out) {
  StateGuard g;
  if (i >= g_order.size() || !out) return 0;
  const Task* t = g_order[i];
  out->handle = t->self;
  out->priority = t->priority;
  out->runs = t->runs;
  out->freeing = t->free_pending ? 1 : 0;
  std::memcpy(out->name, t->name, sizeof(out->name));
  return 1;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KivHandle KIVAPI KivTaskCreate(KivTaskProc first, KivTaskProc destroy, uint32_t size, void** outData,
                               int priority, uint32_t, const char* name) try {
  if (outData) *outData = nullptr;
  if (!require_init("KivTaskCreate")) return 0;
  Task* t = new (std::nothrow) Task();
  if (!t) return 0;
  t->data = mem_alloc(size, true);
  if (!t->data) {
    log(0, "KivTaskCreate: cannot allocate %u bytes for \"%s\"", size, name ? name : "");
    delete t;
    return 0;
  }
  t->proc = first;
  t->destroy = destroy;
  t->priority = priority;
  if (name) {
    std::strncpy(t->name, name, 63);
    t->name[63] = 0;
  }
  {
    StateGuard g;
    t->self = g_tasks.add(t);
    if (!t->self) {
      mem_free(t->data);
      delete t;
      return 0;
    }
    t->seq = ++g_seq;
    // runs from the next pass: one made during a pass waits for the next frame
    t->created_pass = g_pass;
    g_order.insert(std::upper_bound(g_order.begin(), g_order.end(), t, before), t);
  }
  if (outData) *outData = t->data;
  trace("task create \"%s\" %08X priority=%d size=%u", t->name, t->self, priority, size);
  return t->self;
}
KIV_CATCH(0)

void KIVAPI KivTaskSetTaskData(KivHandle task) try {
  StateGuard g;
  Task* t = g_tasks.get(task);
  if (t) g_task_data = t->data;
}
KIV_CATCH()

void* KIVAPI KivTaskGetTaskData(KivHandle task) try {
  if (task == 0) return g_task_data.load();
  StateGuard g;
  Task* t = g_tasks.get(task);
  return t ? t->data : nullptr;
}
KIV_CATCH(nullptr)

void KIVAPI KivTaskChangeNext(KivTaskProc proc) try {
  if (!on_main_thread() || !g_current) {
    log_once("KivTaskChangeNext-outside", "KivTaskChangeNext: not inside a task procedure; ignored");
    return;
  }
  StateGuard g;
  if (Task* t = g_tasks.get(g_current)) {
    t->proc = proc;
    t->imm = false;
  }
}
KIV_CATCH()

void KIVAPI KivTaskChangeNextImm(KivTaskProc proc) try {
  if (!on_main_thread() || !g_current) {
    log_once("KivTaskChangeNextImm-outside", "KivTaskChangeNextImm: not inside a task procedure; ignored");
    return;
  }
  StateGuard g;
  if (Task* t = g_tasks.get(g_current)) {
    t->proc = proc;
    t->imm = true;
  }
}
KIV_CATCH()

void KIVAPI KivTaskFree(KivHandle task) try {
  if (!task) return;
  {
    StateGuard g;
    Task* t = g_tasks.get(task);
    if (!t || t->dying) return;
    if ((task == g_current && on_main_thread()) || (initialized() && !on_main_thread())) {
      // the running task: destroy runs right after its procedure returns;
      // from another thread: at the main thread's next pass
      t->free_pending = true;
      return;
    }
  }
  finish(task);
}
KIV_CATCH()

void KIVAPI KivTaskReProcess(KivHandle task) try {
  if (initialized() && !on_main_thread()) return;  // the main thread completes it
  {
    StateGuard g;
    Task* t = g_tasks.get(task);
    if (!t || !t->free_pending || t->dying) return;
  }
  finish(task);
}
KIV_CATCH()

}  // extern "C"
