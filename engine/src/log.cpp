// Log lines: KivDebugPrintf / KivErrorLogPrintf and the engine's own lines.
// Each goes to a ring read by tests, to the KIV_LOG file, to
// OutputDebugStringA in a debug run, and level 16 to debug window 16.
// Formatting never blocks on a window; the ring has its own lock.
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "core.h"
#include "engine_internal.h"

namespace kiv {
namespace {

constexpr size_t kLineBytes = 4096;
constexpr size_t kRingLines = 8192;

struct Line {
  uint32_t seq;
  uint32_t frame;
  int level;
  std::string text;
};

// Guards the ring, the sequence counter, the log file and the once-set. It is not recursive, so
// nothing that logs may run while it is held.
std::mutex g_mu;
std::deque<Line>* g_ring = nullptr;
// Incremented before use, so the first line gets 1 and log_find can return 0 for no match.
uint32_t g_seq = 0;
HANDLE g_file = INVALID_HANDLE_VALUE;
// Set before the open, so a path that fails is tried once and not again for each line, until
// log_close_files clears the flag.
bool g_file_tried = false;
std::set<std::string>* g_once = nullptr;

std::mutex g_trace_mu;
HANDLE g_trace = INVALID_HANDLE_VALUE;
bool g_trace_tried = false;

bool sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Length of the longest prefix of s (length n) that ends on a glyph boundary.
size_t glyph_prefix(const char* s, size_t n) {
  bool sjis = kiv_font_charset() == 0x80;
  // The scan has to start at the front: a trail byte can have the value of a lead byte, so looking
  // at the last byte alone proves nothing. With Shift-JIS bytes 41 82 A0 and n = 2, the 41 is
  // taken, the 82 needs two bytes where one is left, and the result is 1.
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool lead = sjis ? sjis_lead(c) : IsDBCSLeadByteEx(CP_ACP, c) != 0;
    size_t len = lead ? 2 : 1;
    if (i + len > n) break;
    i += len;
  }
  return i;
}

HANDLE open_append(const std::string& path) {
  // Append access makes the system put each write at the current end of the file, and the share
  // flags let others read or write it while it is open.
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h;
}

void write_all(HANDLE h, const char* p, size_t n) {
  while (n > 0) {
    DWORD done = 0;
    // Stopping on zero bytes written keeps a full or failing device from looping here; the rest of
    // the line is dropped quietly.
    if (!WriteFile(h, p, static_cast<DWORD>(n), &done, nullptr) || done == 0) return;
    p += done;
    n -= done;
  }
}

bool level_wanted(const Settings& s, int level) {
  if (s.log_levels.empty()) return true;
  for (int l : s.log_levels)
    if (l == level) return true;
  return false;
}

void emit(int level, const char* text, size_t len) {
  const Settings& s = settings();
  uint32_t frame = frame_number();
  {
    // Held across the file write too, so lines reach the file in sequence order when several
    // threads log.
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_ring) g_ring = new std::deque<Line>();
    g_ring->push_back(Line{++g_seq, frame, level, std::string(text, len)});
    // The oldest line goes first: after 10000 lines the ring holds 1809 to 10000.
    if (g_ring->size() > kRingLines) g_ring->pop_front();
    if (!g_file_tried && !s.log_file.empty()) {
      g_file_tried = true;
      g_file = open_append(s.log_file);
    }
    if (g_file != INVALID_HANDLE_VALUE && level_wanted(s, level)) {
      char head[16];
      int hn = level == KIV_LOG_ERROR ? std::snprintf(head, sizeof(head), "E\t")
                                      : std::snprintf(head, sizeof(head), "%d\t", level);
      // The longest prefix is a negative ten-digit level plus the tab, 12 characters, so hn is the
      // true length and not a truncated one.
      std::string out(head, static_cast<size_t>(hn));
      out.append(text, len);
      out.push_back('\n');
      write_all(g_file, out.data(), out.size());
    }
  }
  if (s.debug || forced(KIV_FORCE_DEBUGIS) > 0) {
    std::string out(text, len);
    out.push_back('\n');
    OutputDebugStringA(out.c_str());
  }
  debug_window_log(level, text, len);
}

}  // namespace

void vlog(int level, bool error_log, const char* fmt, va_list ap) {
  char buf[kLineBytes];
  if (!fmt) fmt = "(null)";
  int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n);
  // vsnprintf returns the length the full text would have had. An overlong line is cut to at most
  // 4095 bytes, and earlier if that would split a two-byte character.
  if (len >= sizeof(buf)) len = glyph_prefix(buf, sizeof(buf) - 1);
  emit(error_log ? KIV_LOG_ERROR : level, buf, len);
}

void log(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(level, false, fmt, ap);
  va_end(ap);
}

void log_once(const char* key, const char* fmt, ...) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!g_once) g_once = new std::set<std::string>();
    // The key is recorded before the line is formatted, and the lock is dropped before vlog,
    // because emit takes the same mutex. A null key counts as the empty one.
    if (!g_once->insert(key ? key : "").second) return;
  }
  va_list ap;
  va_start(ap, fmt);
  vlog(0, false, fmt, ap);
  va_end(ap);
}

void not_implemented(const char* name) { log_once(name, "%s: not implemented", name); }

uint32_t log_visit(uint32_t since, KivLogVisitor visit, void* ctx) {
  // Copy first: the visitor may log.
  std::deque<Line> copy;
  uint32_t last;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Taken under the same lock as the copy, so passing the result as the next since neither
    // repeats nor skips a line still in the ring.
    last = g_seq;
    if (g_ring)
      for (const Line& l : *g_ring)
        if (l.seq > since) copy.push_back(l);
  }
  if (visit)
    for (const Line& l : copy) {
      KivLogLine out{l.seq, l.frame, l.level, l.text.c_str()};
      visit(&out, ctx);
    }
  return last;
}

uint32_t log_find(uint32_t since, const char* needle) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_ring || !needle) return 0;
  for (const Line& l : *g_ring)
    if (l.seq > since && l.text.find(needle) != std::string::npos) return l.seq;
  return 0;
}

uint32_t log_last_seq() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_seq;
}

bool trace_on() { return !settings().trace_file.empty(); }

void trace(const char* fmt, ...) {
  const Settings& s = settings();
  if (s.trace_file.empty()) return;
  char buf[kLineBytes];
  va_list ap;
  va_start(ap, fmt);
  // One byte less than the buffer is offered: at most 4094 characters plus the newline added below
  // then fit without a check.
  int n = std::vsnprintf(buf, sizeof(buf) - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n);
  if (len > sizeof(buf) - 2) len = glyph_prefix(buf, sizeof(buf) - 2);
  buf[len++] = '\n';
  std::lock_guard<std::mutex> lock(g_trace_mu);
  if (!g_trace_tried) {
    g_trace_tried = true;
    g_trace = open_append(s.trace_file);
  }
  if (g_trace != INVALID_HANDLE_VALUE) write_all(g_trace, buf, len);
}

void log_close_files() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_file != INVALID_HANDLE_VALUE) CloseHandle(g_file);
    g_file = INVALID_HANDLE_VALUE;
    // Clearing the flag lets the next line open the file again.
    g_file_tried = false;
  }
  std::lock_guard<std::mutex> lock(g_trace_mu);
  if (g_trace != INVALID_HANDLE_VALUE) CloseHandle(g_trace);
  g_trace = INVALID_HANDLE_VALUE;
  g_trace_tried = false;
}

void report_exception(const char* where) noexcept {
  mem_new_failures_paused(true);  // the line itself must get through
  try {
    try {
      // Rethrows the exception being handled to sort it by type, so this may be called only from
      // inside a catch block. The outer catch swallows whatever logging itself throws.
      throw;
    } catch (const std::bad_alloc&) {
      log(0, "%s: out of memory; the call failed", where);
    } catch (const std::exception& e) {
      log(0, "%s: internal error (%s); the call failed", where, e.what());
    } catch (...) {
      log(0, "%s: internal error; the call failed", where);
    }
  } catch (...) {}
  mem_new_failures_paused(false);
}

}  // namespace kiv

extern "C" {

void KIVAPI KivDebugPrintf(int level, int channel, const char* fmt, ...) try {
  va_list ap;
  va_start(ap, fmt);
  kiv::vlog(level, false, fmt, ap);
  va_end(ap);
}
KIV_CATCH()

void KIVAPI KivErrorLogPrintf(const char* fmt, ...) try {
  va_list ap;
  va_start(ap, fmt);
  kiv::vlog(0, true, fmt, ap);
  va_end(ap);
}
KIV_CATCH()

}  // extern "C"
