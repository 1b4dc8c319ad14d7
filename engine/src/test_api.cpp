// KivTestGetInterface: the test-control table (kiv_test.h).
#include <cstring>

#include "core.h"
#include "engine_internal.h"
#include "gfx_hooks.h"
#include "media.h"

namespace kiv {
namespace {

// Gives test code a table of plain function pointers for driving the engine and inspecting its
// state. A caller asks KivTestGetInterface for a version, gets a pointer to the one constant table
// and calls through its entries. Nearly all of them forward straight to an engine function, so the
// work and the locking happen there; only the frame hash and the graphics query add logic. Nothing
// here keeps mutable state.
void KIVAPI t_clock_advance(uint32_t ms) { clock_advance(ms); }
// Ignored unless the clock is virtual. A later frame adds its step first: set to 1000 with a 16 ms
// step, it sees 1016, but the first frame after a clock reset sees 1000 itself.
void KIVAPI t_clock_set(uint32_t ms) { clock_set(ms); }
int KIVAPI t_clock_is_virtual(void) { return settings().virtual_clock ? 1 : 0; }
uint32_t KIVAPI t_run_frames(uint32_t n) { return run_frames(n); }
uint32_t KIVAPI t_frame_number(void) { return frame_number(); }
void KIVAPI t_feed(uint32_t frame, const KivInputFrame* in) { input_feed(frame, in); }
void KIVAPI t_feed_clear(void) { input_feed_clear(); }
// Restarts the generator, so the same seed replays the same values, and keeps the first draw from
// picking a seed itself.
void KIVAPI t_seed(uint32_t seed) { random_seed(seed); }
uint32_t KIVAPI t_log_lines(uint32_t since, KivLogVisitor visit, void* ctx) {
  return log_visit(since, visit, ctx);
}
uint32_t KIVAPI t_log_find(uint32_t since, const char* needle) { return log_find(since, needle); }
uint32_t KIVAPI t_log_last_seq(void) { return log_last_seq(); }
uint32_t KIVAPI t_charset(void) { return kiv_font_charset(); }
uint32_t KIVAPI t_live_handles(uint32_t type) { return live_handles(type); }
uint32_t KIVAPI t_live_blocks(void) { return mem_live_blocks(); }
uint64_t KIVAPI t_live_bytes(void) { return mem_live_bytes(); }
uint32_t KIVAPI t_registration_count(void) { return registration_count(); }
const char* KIVAPI t_registration(uint32_t i) { return registration_name(i); }
int KIVAPI t_frame(const uint32_t** px, int* w, int* h) { return kiv_gfx_frame(px, w, h); }
// Returns 0 when there is no frame. Only pixel bytes are hashed, not the width or height.
uint64_t KIVAPI t_frame_hash(void) {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!kiv_gfx_frame(&px, &w, &h) || !px) return 0;
  uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a 64 over the pixel bytes
  const auto* b = reinterpret_cast<const uint8_t*>(px);
  // Widened before multiplying so the product is not computed in int; 640 x 480 gives 1228800
  // bytes.
  size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  for (size_t i = 0; i < n; ++i) {
    hash ^= b[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}
uint32_t KIVAPI t_message_box_count(void) { return message_box_count(); }
int KIVAPI t_message_box(uint32_t i, KivMessageBoxRecord* out) { return message_box_record(i, out); }
void KIVAPI t_request_close(void) { window_request_close(); }
void KIVAPI t_force(uint32_t which, int32_t value) { set_forced(which, value); }
void KIVAPI t_fail_alloc_nth(uint32_t n) { mem_fail_nth(n); }
void KIVAPI t_fail_alloc_above(uint32_t size) { mem_fail_above(size); }
void KIVAPI t_fail_open(const char* pattern) { fail_open_pattern(pattern); }
uint32_t KIVAPI t_task_count(void) { return task_count(); }
// The index follows run order, so it can shift as tasks come and go; 0 means past the end or a
// null out.
int KIVAPI t_task(uint32_t i, KivTaskRecord* out) { return task_record(i, out); }
uint32_t KIVAPI t_debug_window_count(void) { return debug_window_count(); }
int KIVAPI t_debug_window(uint32_t i, KivDebugWindowRecord* out) { return debug_window_record(i, out); }
int KIVAPI t_gfx_query(uint32_t what, uint32_t handle, void* out, uint32_t size) {
  // A negative result passes the query on to the graphics side; 0 already counts as an answer.
  int r = media_query(what, handle, out, size);
  return r >= 0 ? r : kiv_gfx_query(what, handle, out, size);
}
void KIVAPI t_input_state(KivInputFrame* out) { input_state(out); }
uint32_t KIVAPI t_work_threads(void) { return work_thread_count(); }
// Counts queued jobs plus those still running.
uint32_t KIVAPI t_work_pending(void) { return work_pending_count(); }
const char* KIVAPI t_setting(const char* key) { return setting(key); }
void KIVAPI t_reload_settings(void) { settings_reload(); }
uint32_t KIVAPI t_compose_count(void) { return compose_count(); }
int KIVAPI t_end_update_value(void) { return end_update_value(); }
void KIVAPI t_fail_new_above(uint32_t size) { mem_fail_new_above(size); }
int KIVAPI t_feed_text(uint32_t frame, const char* text) { return input_feed_text(frame, text) ? 1 : 0; }

// Filled by position, so the order must match the fields of KivTestApi; swapping two entries of
// the same signature would still compile.
const KivTestApi g_api = {
    KIV_TEST_API_VERSION,
    sizeof(KivTestApi),
    t_clock_advance,
    t_clock_set,
    t_clock_is_virtual,
    t_run_frames,
    t_frame_number,
    t_feed,
    t_feed_clear,
    t_seed,
    t_log_lines,
    t_log_find,
    t_log_last_seq,
    t_charset,
    t_live_handles,
    t_live_blocks,
    t_live_bytes,
    t_registration_count,
    t_registration,
    t_frame,
    t_frame_hash,
    t_message_box_count,
    t_message_box,
    t_request_close,
    t_force,
    t_fail_alloc_nth,
    t_fail_alloc_above,
    t_fail_open,
    t_task_count,
    t_task,
    t_debug_window_count,
    t_debug_window,
    t_gfx_query,
    t_input_state,
    t_work_threads,
    t_work_pending,
    t_setting,
    t_reload_settings,
    t_compose_count,
    t_end_update_value,
    t_fail_new_above,
    t_feed_text,
};

}  // namespace
}  // namespace kiv

extern "C" const KivTestApi* KIVAPI KivTestGetInterface(uint32_t version) try {
  // Older versions get this same table, so existing entries must keep their places.
  if (version == 0 || version > KIV_TEST_API_VERSION) return nullptr;
  return &kiv::g_api;
}
KIV_CATCH(nullptr)
