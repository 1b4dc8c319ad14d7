// The engine calls of the script machine, on the host (see stand_in.h), and
// the machine's platform part: data files from memory, and the pause.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "kiv.h"
#include "kiv_test.h"
#include "stand_in.h"
#include "vm/platform.h"

namespace {

std::mutex g_mu;  // everything below but the render lock

// ---------------------------------------------------------------------------
// Memory

constexpr uint64_t kMaxBlock = 1ull << 30;  // as the engine's
// Largest block size KivMemoryAlloc still grants, set through the test interface; 0 switches the
// limit off.
uint32_t g_fail_above = 0;

// ---------------------------------------------------------------------------
// Lists

struct Entry {
  void* item;
  uint32_t tag;
};
// Front to back is the search order of the pops and lookups. The map owns the entries but not the
// items they point to.
std::map<KivHandle, std::deque<Entry>> g_lists;
// Counts up from 1 and does not take back the number of a released list, so a stale handle finds
// no list instead of a newer one.
KivHandle g_next_list = 1;

// Call with g_mu held, and use the result only under that same lock: a release erases the deque it
// points to.
std::deque<Entry>* list_of(KivHandle list) {
  auto it = g_lists.find(list);
  return it == g_lists.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Log

// Fixed lines in a ring: a machine run may log thousands, and the fuzz
// targets should not pay an allocation for each.
struct Line {
  // Kept beside the text so that a search can return the line's number and compare it with its
  // starting point.
  uint32_t seq;
  char text[500];
};
constexpr size_t kRingLines = 2048;
Line g_ring[kRingLines];
// Number of the newest line. The first line gets 1, which leaves 0 free to mean "not found" in
// test_log_find.
uint32_t g_seq = 0;
stand_in::LogTap g_tap = nullptr;
void* g_tap_context = nullptr;

// The text is formatted into a local buffer before the lock is taken, so other threads do not wait
// for the formatting. Lines longer than 499 characters are cut there.
void vlog(int level, const char* fmt, va_list ap) {
  char text[sizeof(Line::text)];
  vsnprintf(text, sizeof text, fmt, ap);
  stand_in::LogTap tap;
  void* context;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    Line& line = g_ring[++g_seq % kRingLines];
    line.seq = g_seq;
    memcpy(line.text, text, sizeof text);
    // Tap and context are copied under the lock so that they belong together even if log_tap runs
    // at the same time.
    tap = g_tap;
    context = g_tap_context;
  }
  // Called after g_mu is released: the mutex is not recursive, and a tap that logs or reads a
  // counter would otherwise deadlock.
  if (tap) tap(level, text, context);
}

// ---------------------------------------------------------------------------
// Render lock: one owner at a time, taken again by its owner.

std::mutex g_lock_mu;
std::condition_variable g_lock_free;
// Meaningful only while g_lock_depth is above 0; the last unlock leaves the old id in place.
std::thread::id g_lock_owner;
uint32_t g_lock_depth = 0;

// ---------------------------------------------------------------------------
// Counted calls and data files

uint32_t g_end_calls = 0;
uint32_t g_work_requests = 0;
int g_end_update = 0;
std::map<std::string, std::vector<uint8_t>> g_files;

// ---------------------------------------------------------------------------
// Test interface: the log ring, the allocation limit and the last end-update
// value.

uint32_t KIVAPI test_log_find(uint32_t since, const char* needle) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!needle) return 0;
  // Oldest first.
  for (uint32_t seq = g_seq > kRingLines ? g_seq - kRingLines + 1 : 1; seq <= g_seq; ++seq) {
    const Line& l = g_ring[seq % kRingLines];
    // The bound is exclusive: passing an earlier test_log_last_seq result finds only lines written
    // after it.
    if (l.seq > since && strstr(l.text, needle) != nullptr) return l.seq;
  }
  return 0;
}

uint32_t KIVAPI test_log_last_seq(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_seq;
}

void KIVAPI test_fail_alloc_above(uint32_t size) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_fail_above = size;
}

int KIVAPI test_end_update_value(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_end_update;
}

KivTestApi make_test_api() {
  KivTestApi api = {};
  api.version = KIV_TEST_API_VERSION;
  api.size = sizeof(KivTestApi);
  api.log_find = test_log_find;
  api.log_last_seq = test_log_last_seq;
  api.fail_alloc_above = test_fail_alloc_above;
  api.end_update_value = test_end_update_value;
  return api;
}
const KivTestApi g_test_api = make_test_api();

}  // namespace

extern "C" {

void* KIVAPI KivMemoryAlloc(uint32_t size, int clear) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The limit itself still passes: with 1000 set, a request for 1000 bytes goes on and one for
    // 1001 returns null.
    if (g_fail_above && size > g_fail_above) return nullptr;
  }
  if (size > kMaxBlock) return nullptr;
  void* p = nullptr;
  // The exact size, so that ASan reports the first byte past the block.
  if (posix_memalign(&p, 16, size) != 0 || (p == nullptr && posix_memalign(&p, 16, 1) != 0)) return nullptr;
  if (clear && p) memset(p, 0, size);
  return p;
}

void KIVAPI KivMemoryFree(void* block) { free(block); }

KivHandle KIVAPI KivListCreate(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  KivHandle h = g_next_list++;
  // Indexing creates the empty deque; without it the pushes would not know the handle.
  g_lists[h];
  return h;
}

void KIVAPI KivListRelease(KivHandle list) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lists.erase(list);
}

int KIVAPI KivListPush(KivHandle list, void* item, uint32_t tag) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::deque<Entry>* l = list_of(list);
  if (!l) return 0;
  // Pushing at the front makes KivListPopFirst return the newest item first; KivListPushLast gives
  // arrival order instead.
  l->push_front({item, tag});
  return 1;
}

int KIVAPI KivListPushLast(KivHandle list, void* item, uint32_t tag) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::deque<Entry>* l = list_of(list);
  if (!l) return 0;
  l->push_back({item, tag});
  return 1;
}

void* KIVAPI KivListPop(KivHandle list, uint32_t tag) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::deque<Entry>* l = list_of(list);
  if (!l) return nullptr;
  for (auto it = l->begin(); it != l->end(); ++it)
    if (it->tag == tag) {
      // The item is read before the erase, which destroys the entry and invalidates the iterator.
      void* item = it->item;
      l->erase(it);
      return item;
    }
  return nullptr;
}

void* KIVAPI KivListPopFirst(KivHandle list) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::deque<Entry>* l = list_of(list);
  if (!l || l->empty()) return nullptr;
  void* item = l->front().item;
  l->pop_front();
  return item;
}

// The list form only: item index of those with the tag.
void* KIVAPI KivListGetData(KivHandle list, uint32_t tag, uint32_t index) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::deque<Entry>* l = list_of(list);
  if (!l) return nullptr;
  for (const Entry& e : *l)
    if (e.tag == tag && index-- == 0) return e.item;
  return nullptr;
}

int KIVAPI KivListGetDataCount(KivHandle list, uint32_t tag) {
  std::lock_guard<std::mutex> lock(g_mu);
  std::deque<Entry>* l = list_of(list);
  if (!l) return 0;
  int count = 0;
  for (const Entry& e : *l) count += e.tag == tag;
  return count;
}

void KIVAPI KivDebugPrintf(int level, int, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(level, fmt, ap);
  va_end(ap);
}

void KIVAPI KivErrorLogPrintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(KIV_LOG_ERROR, fmt, ap);
  va_end(ap);
}

void KIVAPI KivRenderLock(void) {
  std::unique_lock<std::mutex> lock(g_lock_mu);
  const std::thread::id me = std::this_thread::get_id();
  // g_lock_mu is held only for this bookkeeping, not while the render lock is owned. The wait
  // releases it, so the owner can get in to unlock.
  g_lock_free.wait(lock, [&] { return g_lock_depth == 0 || g_lock_owner == me; });
  g_lock_owner = me;
  ++g_lock_depth;
}

void KIVAPI KivRenderUnlock(void) {
  std::lock_guard<std::mutex> lock(g_lock_mu);
  // An unlock without a lock, or from a thread that is not the owner, changes nothing.
  if (g_lock_depth == 0 || g_lock_owner != std::this_thread::get_id()) return;
  // Waiters are woken only when the outermost lock is undone; after two locks, the first unlock
  // leaves the depth at 1.
  if (--g_lock_depth == 0) g_lock_free.notify_all();
}

// No frame is composed here to wait for.
void KIVAPI KivRenderLockWait(void) {}

void KIVAPI KivAttachWorkProcess(KivThreadFunc, void*) {
  std::lock_guard<std::mutex> lock(g_mu);
  // The request is only counted; the function passed in is not called.
  ++g_work_requests;
}

void KIVAPI KivEnd(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  ++g_end_calls;
}

void KIVAPI KivEndUpdate(int value) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_end_update = value;
}
void* KIVAPI KivTaskGetTaskData(KivHandle) { return nullptr; }
KivHandle KIVAPI KivRenderGetActive(void) { return 0; }
void KIVAPI KivSpriteRelease(KivHandle, KivHandle) {}
uint32_t KIVAPI KivInputGetKeyOn(void) { return 0; }
uint32_t KIVAPI KivInputGetKeyPush(void) { return 0; }
int KIVAPI KivInputGetWheel(void) { return 0; }

const KivTestApi* KIVAPI KivTestGetInterface(uint32_t version) {
  return version == KIV_TEST_API_VERSION ? &g_test_api : nullptr;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The machine's platform part

bool data_file_open(const char* name, DataFile* file) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_files.find(name);
  if (it == g_files.end()) {
    *file = {nullptr, 0};
    return false;
  }
  // A copy: the file stays as it was opened.
  auto* bytes = new std::vector<uint8_t>(it->second);
  *file = {bytes, static_cast<uint32_t>(bytes->size())};
  return true;
}

// Copies the whole file in one go, so the buffer needs room for the size data_file_open reported.
// An empty or unopened file gives 0 and leaves the buffer untouched.
uint32_t data_file_read(DataFile* file, uint8_t* bytes) {
  auto* data = static_cast<std::vector<uint8_t>*>(file->handle);
  if (!data || data->empty()) return 0;
  memcpy(bytes, data->data(), data->size());
  return static_cast<uint32_t>(data->size());
}

void data_file_close(DataFile* file) {
  // Deleting null does nothing, so closing after a failed open or closing twice is harmless.
  delete static_cast<std::vector<uint8_t>*>(file->handle);
  file->handle = nullptr;
}

void vm_sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t vm_ticks_ms() {
  using namespace std::chrono;
  // The cut to 32 bits wraps about every 49.7 days; an unsigned difference of two readings stays
  // right across one wrap.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---------------------------------------------------------------------------
// Controls

namespace stand_in {

void file_put(const std::string& name, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_files[name] = std::move(bytes);
}

void file_remove(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_files.erase(name);
}

void files_clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_files.clear();
}

void log_tap(LogTap tap, void* context) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_tap = tap;
  g_tap_context = context;
}

uint32_t end_calls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_end_calls;
}

uint32_t work_process_requests() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_work_requests;
}

// Resets the two call counts only; the last KivEndUpdate value and the log numbering stay.
void counters_clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_end_calls = 0;
  g_work_requests = 0;
}

}  // namespace stand_in
