// Internals of KIV.dll shared by the core and the drawing half.
// Lock order: render lock (KivRenderLock), then the state lock; never the
// reverse. No internal lock is held while a game procedure runs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"

// The patchable charset site (fixed_sites.S): 0x80 as built, 1 when patched.
// Call it every time a font is made or a string is split; never cache it.
extern "C" unsigned kiv_font_charset(void);
// The quit prompt at its fixed address; pass this pointer itself to MessageBoxA.
extern "C" const char kiv_quit_prompt[];

namespace kiv {

// ---- locks ----
void state_lock();
void state_unlock();
struct StateGuard {
  StateGuard() { state_lock(); }
  ~StateGuard() { state_unlock(); }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
};
// The render lock is the exported KivRenderLock / KivRenderUnlock.
bool render_lock_held_by_me();
bool on_main_thread();

// ---- engine settings (env KIV_* over KIV.ini [test] beside the DLL) ----
struct Settings {
  bool headless = false;
  bool virtual_clock = false;
  uint32_t clock_step_ms = 16;
  uint32_t clock_start = 0xFFFF0000u;
  uint32_t max_frames = 0;  // 0 = no limit
  std::string input_file;
  bool has_seed = false;
  uint32_t seed = 0;
  std::string log_file;
  std::vector<int> log_levels;  // empty = every level
  std::string trace_file;
  int quit_answer = 0;  // 0 yes, 1 no, 2 ask
  uint32_t quit_autoclose_ms = 0;
  std::string data_path;
  bool debug = false;
  int force_active = -1;  // -1 = not forced
  uint32_t fail_alloc_nth = 0;
  uint32_t fail_alloc_above = 0;
  std::string fail_open;  // file opens whose name contains it fail
};
// Read at the first call (never in DllMain); stable afterwards.
const Settings& settings();
// Any KIV_* key, raw: "KIV_FONT", "KIV_DUMP_FRAMES", ... 0 when unset.
// The returned string lives until the process ends.
const char* setting(const char* key);

// ---- exceptions ----
// No exception may leave the engine: every module has its own unwinder, so
// one that reaches the caller ends the process. Every export is a function
// try-block ending in KIV_CATCH(failure value), and the window procedure
// catches on its own. report_exception logs the current exception at level 0
// as "<where>: ...".
void report_exception(const char* where) noexcept;
#define KIV_CATCH(...)               \
  catch (...) {                      \
    kiv::report_exception(__func__); \
    return __VA_ARGS__;              \
  }

// ---- logs and trace ----
void log(int level, const char* fmt, ...) __attribute__((format(gnu_printf, 2, 3)));
void vlog(int level, bool error_log, const char* fmt, va_list ap);
// Logs "<name>: not implemented" once per name at level 0.
void not_implemented(const char* name);
// Logs once per key at level 0.
void log_once(const char* key, const char* fmt, ...) __attribute__((format(gnu_printf, 2, 3)));
bool trace_on();
void trace(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

// ---- engine state ----
bool initialized();  // between KivInit and KivUninit
// For exports that need KivInit: true when running; otherwise logs once
// ("<name>: called before KivInit") and returns false.
bool require_init(const char* name);
bool headless();
HWND window();
int screen_w();
int screen_h();
uint32_t now();  // KivtimeGetTime
uint32_t frame_number();
int end_update_value();      // last KivEndUpdate argument, 0 before any
uint32_t param_word(int i);  // live start-parameter word
uint32_t aspect_mode();      // 0..3 (others drawn as 0)
bool smooth_scaling();       // word 23 bit 3
bool audio_enabled();        // word 23 bit 0, never in headless mode
// Where the game picture goes in the window's client area, after the
// aspect mode; mouse mapping and presentation both use it.
void view_rect(RECT* out);
// A forced state (KivForce), -1 when not forced.
int forced(uint32_t which);

// ---- renders (owned by the core; sprites live in the drawing half) ----
KivHandle default_render();
KivHandle active_render();
bool render_valid(KivHandle render);
// The drawing half calls this when a sprite goes away, so buttons,
// animations and movie state drop it.
void sprite_released(KivHandle sprite);

// ---- memory (counted, with failure injection) ----
void* mem_alloc(size_t size, bool clear);
void mem_free(void* p);

// ---- files ----
// Opens through the exported KivFileCreateEx (so a hook sees it).
HANDLE open_file(const char* name, FileInfo* info);
// Reads size bytes at data offset off of an opened file (info.offset + off),
// with KivFileSetFilePointer and ReadFile only.
bool read_at(HANDLE h, const FileInfo& info, uint64_t off, void* buf, uint32_t size);
// Opens, reads up to max_bytes (the whole file when smaller) and closes.
// False when missing (quietly) or on a read error.
bool read_file(const char* name, std::vector<uint8_t>& out, FileInfo* info_out = nullptr,
               size_t max_bytes = SIZE_MAX);

// ---- handle table ----
// Handles are (type << 28) | (generation << 18) | (slot + 1): never 0,
// stale handles never resolve. Not locked: callers hold the state lock.
void count_handle(uint32_t type, int delta);
uint32_t live_handles(uint32_t type);

template <class T>
class HandleTable {
 public:
  explicit HandleTable(uint32_t type) : type_(type) {}
  ~HandleTable() = default;

  KivHandle add(T* obj) {
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= kMaxSlots) return 0;
      slot = static_cast<uint32_t>(slots_.size());
      slots_.push_back(Slot{});
    }
    Slot& s = slots_[slot];
    s.obj = obj;
    ++count_;
    count_handle(type_, 1);
    return (type_ << 28) | ((s.gen & 0x3FFu) << 18) | (slot + 1);
  }
  T* get(KivHandle h) const {
    uint32_t slot;
    if (!decode(h, &slot)) return nullptr;
    return slots_[slot].obj;
  }
  // Removes the entry and hands the object back to the caller.
  T* remove(KivHandle h) {
    uint32_t slot;
    if (!decode(h, &slot)) return nullptr;
    Slot& s = slots_[slot];
    T* obj = s.obj;
    s.obj = nullptr;
    s.gen = (s.gen + 1) & 0x3FFu;
    free_.push_back(slot);
    --count_;
    count_handle(type_, -1);
    return obj;
  }
  template <class F>
  void for_each(F&& f) const {
    for (uint32_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].obj) f(handle_of(i), slots_[i].obj);
  }
  size_t size() const { return count_; }
  uint32_t type() const { return type_; }

 private:
  static constexpr uint32_t kMaxSlots = (1u << 18) - 1;
  struct Slot {
    T* obj = nullptr;
    uint32_t gen = 1;
  };
  KivHandle handle_of(uint32_t slot) const {
    return (type_ << 28) | ((slots_[slot].gen & 0x3FFu) << 18) | (slot + 1);
  }
  bool decode(KivHandle h, uint32_t* slot) const {
    if ((h >> 28) != type_) return false;
    uint32_t idx = h & 0x3FFFFu;
    if (idx == 0 || idx > slots_.size()) return false;
    const Slot& s = slots_[idx - 1];
    if (!s.obj || ((h >> 18) & 0x3FFu) != (s.gen & 0x3FFu)) return false;
    *slot = idx - 1;
    return true;
  }
  uint32_t type_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  size_t count_ = 0;
};

}  // namespace kiv
