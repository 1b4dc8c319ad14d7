// KivMemoryAlloc blocks: 16-byte aligned, each behind a header that marks it
// as ours, so a foreign pointer handed to KivMemoryFree is detected and
// ignored. Live blocks are linked, counted for leak checks, and freed by
// KivUninit.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <new>
#include <malloc.h>

#include "core.h"
#include "engine_internal.h"

namespace kiv {
namespace {

constexpr uint32_t kMagic = 0x4B49564Du;  // live block
constexpr uint32_t kFreed = 0x4B495646u;  // freed block (double free detection)
// Keeps the size within the header's 32-bit field and the sum of header and size from wrapping in
// a 32-bit size_t.
constexpr uint64_t kMaxSize = 1ull << 30;

// Sits directly before the caller's block. The alignment pads it to 32 bytes with 4-byte pointers
// as well, so the address after it is again a multiple of 16.
struct alignas(16) Header {
  uint32_t magic;
  uint32_t size;
  uint32_t check;  // magic ^ size ^ address, so stray data rarely passes
  uint32_t pad;
  Header* prev;
  Header* next;
};
static_assert(sizeof(Header) % 16 == 0, "header keeps 16-byte alignment");

// Guards the links only; the counters below are atomics and are updated outside it.
std::mutex g_list_mu;
Header* g_head = nullptr;

void link(Header* h) {
  std::lock_guard<std::mutex> lock(g_list_mu);
  h->prev = nullptr;
  h->next = g_head;
  if (g_head) g_head->prev = h;
  g_head = h;
}

void unlink(Header* h) {
  std::lock_guard<std::mutex> lock(g_list_mu);
  if (h->prev) h->prev->next = h->next;
  else g_head = h->next;
  if (h->next) h->next->prev = h->prev;
}

std::atomic<uint32_t> g_blocks{0};
std::atomic<uint64_t> g_bytes{0};
std::atomic<uint32_t> g_alloc_count{0};
std::atomic<uint32_t> g_fail_nth{0};  // absolute allocation number that fails
std::atomic<uint32_t> g_fail_above{0};
std::atomic<bool> g_fail_loaded{false};

void* g_pool = nullptr;

// Constant-initialized, so operator new can read it even when another file's static constructors
// allocate first.
std::atomic<uint32_t> g_fail_new_above{0};
// Per thread: a pause while one thread reports an error leaves the forced failures on for the
// others.
thread_local bool t_new_paused = false;

uint32_t check_of(const Header* h) {
  // The address makes a copied header fail at its new place. For size 0x10 at address 0x00A01000
  // the result is 4B49564D ^ 00000010 ^ 00A01000 = 4BE9465D.
  return h->magic ^ h->size ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
}

void load_failure_settings() {
  // Runs its body once. The mem_fail_ setters for this allocator call it first, so a later
  // allocation can't overwrite their values with those from the settings.
  if (g_fail_loaded.exchange(true)) return;
  const Settings& s = settings();
  if (s.fail_alloc_nth) g_fail_nth = s.fail_alloc_nth;
  if (s.fail_alloc_above) g_fail_above = s.fail_alloc_above;
}

// Readable memory check for the header of a pointer we may not own.
bool readable(const void* p, size_t n) {
  MEMORY_BASIC_INFORMATION mbi;
  const char* c = static_cast<const char*>(p);
  // Walks region by region, since the range may begin in one region and end in the next with
  // another protection. Guard pages count as unreadable because touching one raises an exception.
  while (n > 0) {
    if (VirtualQuery(c, &mbi, sizeof(mbi)) == 0) return false;
    if (mbi.State != MEM_COMMIT || (mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD))) return false;
    const char* end = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
    size_t avail = static_cast<size_t>(end - c);
    if (avail >= n) return true;
    c += avail;
    n -= avail;
  }
  return true;
}

}  // namespace

void* mem_alloc(size_t size, bool clear) {
  load_failure_settings();
  // Refused requests are counted too, so the numbering doesn't depend on which ones succeed.
  uint32_t nth = ++g_alloc_count;
  uint32_t fail_nth = g_fail_nth.load();
  uint32_t fail_above = g_fail_above.load();
  if ((fail_nth && nth == fail_nth) || (fail_above && size > fail_above)) return nullptr;
  if (size > kMaxSize) return nullptr;
  // A size of 0 still yields a valid block of its own that must be freed.
  auto* h = static_cast<Header*>(_aligned_malloc(sizeof(Header) + size, 16));
  if (!h) return nullptr;
  h->magic = kMagic;
  h->size = static_cast<uint32_t>(size);
  // Must follow the magic and the size, which it is computed from.
  h->check = check_of(h);
  h->pad = 0;
  void* p = h + 1;
  if (clear) std::memset(p, 0, size);
  link(h);
  ++g_blocks;
  g_bytes += size;
  return p;
}

void mem_free(void* p) {
  if (!p) return;
  // Blocks are multiples of 16, so a misaligned pointer is turned away before any memory near it
  // is looked at.
  if ((reinterpret_cast<uintptr_t>(p) & 15) != 0) {
    log(0, "KivMemoryFree: %p is not a block of ours; ignored", p);
    return;
  }
  Header* h = static_cast<Header*>(p) - 1;
  // The order matters: the header is read only after the memory before the pointer is known to be
  // readable.
  if (!readable(h, sizeof(Header)) || h->magic != kMagic || h->check != check_of(h)) {
    if (readable(h, sizeof(Header)) && h->magic == kFreed)
      log(0, "KivMemoryFree: %p freed twice; ignored", p);
    else log(0, "KivMemoryFree: %p is not a block of ours; ignored", p);
    return;
  }
  unlink(h);
  --g_blocks;
  g_bytes -= h->size;
  // The mark stays in the freed memory so a second free can be told from a foreign pointer while
  // those bytes are unchanged.
  h->magic = kFreed;
  _aligned_free(h);
}

void mem_free_all() {
  uint32_t n = 0;
  uint64_t bytes = 0;
  for (;;) {
    Header* h;
    {
      std::lock_guard<std::mutex> lock(g_list_mu);
      h = g_head;
      if (!h) break;
      // Takes one block off per turn, so the lock isn't held during the free or the log call after
      // the loop.
      g_head = h->next;
      if (g_head) g_head->prev = nullptr;
    }
    ++n;
    bytes += h->size;
    --g_blocks;
    g_bytes -= h->size;
    h->magic = kFreed;
    _aligned_free(h);
  }
  if (n)
    log(10, "KivUninit: freed %u memory blocks (%llu bytes) still live", n,
        static_cast<unsigned long long>(bytes));
}

uint32_t mem_live_blocks() { return g_blocks.load(); }
uint64_t mem_live_bytes() { return g_bytes.load(); }
void mem_fail_nth(uint32_t n) {
  load_failure_settings();
  // Counts from now: after 40 allocations, n = 1 stores 41 and the very next one fails. 0 switches
  // it off.
  g_fail_nth = n ? g_alloc_count.load() + n : 0;
}
void mem_fail_above(uint32_t size) {
  load_failure_settings();
  g_fail_above = size;
}

void mem_fail_new_above(uint32_t size) { g_fail_new_above = size; }
void mem_new_failures_paused(bool paused) { t_new_paused = paused; }

void mem_pool_free() {
  // The pool is not in the block list, so mem_free_all doesn't cover it. Pointers to it go stale
  // here, and the next GetMemoryPool makes a new one.
  std::free(g_pool);
  g_pool = nullptr;
}

}  // namespace kiv

// The engine's own C++ allocations, so that a test can make them fail.
void* operator new(std::size_t n) {
  uint32_t above = kiv::g_fail_new_above.load(std::memory_order_relaxed);
  if (above && n > above && !kiv::t_new_paused) throw std::bad_alloc();
  for (;;) {
    // malloc may return null for 0 bytes, but new must not, hence the 1.
    if (void* p = std::malloc(n ? n : 1)) return p;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    // A handler that returns is taken to have released something, so the allocation is tried
    // again, as the standard asks.
    h();
  }
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" {

void* KIVAPI KivMemoryAlloc(uint32_t size, int clear) try { return kiv::mem_alloc(size, clear != 0); }
KIV_CATCH(nullptr)

void KIVAPI KivMemoryFree(void* block) try { kiv::mem_free(block); }
KIV_CATCH()

void* KIVAPI GetMemoryPool(uint32_t which) try {
  if (which != 0) return nullptr;
  // Made on first use with its contents uninitialized, then shared by later calls. A failure isn't
  // remembered, so the next call tries again.
  if (!kiv::g_pool) kiv::g_pool = std::malloc(KIV_MEMORY_POOL_SIZE);
  if (!kiv::g_pool) kiv::log(0, "GetMemoryPool: out of memory");
  return kiv::g_pool;
}
KIV_CATCH(nullptr)

}  // extern "C"
