// Debug windows: simple tool windows in a debug run (never headless, where
// they are only recorded). Kind 1 shows log lines (id 10: level 10, id 16:
// level 16); kind 3 shows the words of a slot set with KivDebugSetData,
// read at each refresh (5 per second) only where the memory is readable.
// Logging never touches a window: lines wait in a buffer for the refresh.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core.h"
#include "engine_internal.h"

namespace kiv {
namespace {

// Keeps a list of debug windows, at most one per id, and feeds them text at a limited rate.
// KivDebugWindowCreate adds entries through KivAttachProcess, debug_window_log() only buffers
// lines, and debug_refresh() moves those lines, or a dump of watched memory, into the edit
// controls. One mutex guards the list and the shared show state.
constexpr int kFirstId = 10, kLastId = 18;
constexpr size_t kMaxText = 60000;

// When headless, or when creation failed, both handles stay null and rec alone describes the
// entry.
struct DebugWindow {
  KivDebugWindowRecord rec{};
  HWND hwnd = nullptr;
  HWND edit = nullptr;
  std::string pending;  // log text not yet shown
};

// Not recursive: find(), create_real() and append() run with it held and must not lock it.
std::mutex g_mu;
std::vector<DebugWindow> g_windows;
// Kept outside the windows so that one created later starts with the last state set.
int g_state = 0;
uint32_t g_last_refresh = 0;
bool g_class_done = false;

// True only when all n bytes lie in one committed region. A range that crosses into the next
// region is refused even if that one is readable too.
bool readable(const void* p, size_t n) {
  MEMORY_BASIC_INFORMATION mbi;
  if (!p || VirtualQuery(p, &mbi, sizeof(mbi)) == 0) return false;
  // Reading a guard page would raise an exception and use up its guard, so such pages count as
  // unreadable.
  if (mbi.State != MEM_COMMIT || (mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD))) return false;
  const char* end = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
  return static_cast<const char*>(p) + n <= end;
}

// The pointer is good only while g_mu is held, since a push_back may move the entries.
DebugWindow* find(int id) {
  for (auto& w : g_windows)
    if (w.rec.id == id) return &w;
  return nullptr;
}

void create_real(DebugWindow& w) {
  HINSTANCE inst = core_module();
  if (!g_class_done) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "KIVDebugWindow";
    RegisterClassA(&wc);
    g_class_done = true;
  }
  // Cascades by id, for x and y alike: id 10 opens at 40, id 16 at 184.
  int x = 40 + (w.rec.id - kFirstId) * 24;
  w.hwnd = CreateWindowExA(WS_EX_TOOLWINDOW, "KIVDebugWindow", w.rec.title,
                           WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME, x, x, 480, 320, nullptr, nullptr, inst,
                           nullptr);
  if (!w.hwnd) return;
  w.edit = CreateWindowExA(0, "EDIT", "",
                           WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                           0, 0, 464, 282, w.hwnd, nullptr, inst, nullptr);
  if (g_state) ShowWindow(w.hwnd, SW_SHOWNOACTIVATE);
}

void append(HWND edit, const std::string& text) {
  int len = GetWindowTextLengthA(edit);
  // Old text is dropped whole, not trimmed: 50000 shown plus 12000 new exceeds the limit, so only
  // the new 12000 remain.
  if (static_cast<size_t>(len) + text.size() > kMaxText) {
    SetWindowTextA(edit, "");
    len = 0;
  }
  // An empty selection at the end turns the replacement into an append.
  SendMessageA(edit, EM_SETSEL, len, len);
  SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace

void debug_window_log(int level, const char* text, size_t len) {
  // The level doubles as the window id in the lookup below.
  if (level != 10 && level != 16) return;
  std::lock_guard<std::mutex> lock(g_mu);
  DebugWindow* w = find(level);
  if (!w || w->rec.kind != 1) return;
  // Tested before appending, so the last line may run past the limit; later lines are lost until a
  // refresh empties the buffer.
  if (w->pending.size() < kMaxText) {
    w->pending.append(text, len);
    w->pending.append("\r\n");
  }
}

void debug_refresh(uint32_t t) {
  // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0xC0 is 208 ms, so the
  // refresh runs.
  if (t - g_last_refresh < 200) return;
  g_last_refresh = t;
  std::lock_guard<std::mutex> lock(g_mu);
  for (auto& w : g_windows) {
    if (!w.edit) {
      // Without an edit control nothing shows the text, so it is discarded to stop the buffer
      // filling up.
      w.pending.clear();
      continue;
    }
    if (w.rec.kind == 1) {
      if (!w.pending.empty()) append(w.edit, w.pending);
      w.pending.clear();
    } else if (w.rec.kind == 3 && w.rec.slot && w.rec.words > 0) {
      std::string s;
      int n = w.rec.words > 256 ? 256 : w.rec.words;
      // The slot holds a pointer that is fetched anew each time, so the dump follows data that
      // moves.
      void* base = readable(w.rec.slot, sizeof(void*)) ? *w.rec.slot : nullptr;
      for (int i = 0; i < n; ++i) {
        char line[48];
        const uint32_t* p = static_cast<const uint32_t*>(base) + i;
        // Checked word by word, so a block that runs into unreadable memory still shows the values
        // before it.
        if (base && readable(p, 4)) std::snprintf(line, sizeof(line), "%3d: %08X\r\n", i, *p);
        else std::snprintf(line, sizeof(line), "%3d: ?\r\n", i);
        s += line;
      }
      SetWindowTextA(w.edit, s.c_str());
    }
  }
}

// Call on the thread that created the windows, as DestroyWindow works only there. They go before
// the class, which cannot be unregistered while one exists.
void debug_shutdown() {
  std::lock_guard<std::mutex> lock(g_mu);
  for (auto& w : g_windows)
    if (w.hwnd) DestroyWindow(w.hwnd);
  g_windows.clear();
  if (g_class_done) UnregisterClassA("KIVDebugWindow", core_module());
  g_class_done = false;
  g_state = 0;
}

uint32_t debug_window_count() {
  std::lock_guard<std::mutex> lock(g_mu);
  return static_cast<uint32_t>(g_windows.size());
}

int debug_window_record(uint32_t i, KivDebugWindowRecord* out) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (i >= g_windows.size() || !out) return 0;
  *out = g_windows[i].rec;
  return 1;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

void KIVAPI KivDebugWindowCreate(int id, const char* title, int kind) try {
  if (!require_init("KivDebugWindowCreate") || !KivDebugIs()) return;
  if (id < kFirstId || id > kLastId) return;
  struct Args {
    int id, kind;
    const char* title;
  } args{id, kind, title};
  // The lambda reads args from this stack frame, so this relies on the call returning only after
  // the lambda has run.
  KivAttachProcess(
      [](void* p) {
        auto* a = static_cast<Args*>(p);
        std::lock_guard<std::mutex> lock(g_mu);
        // A second create for the same id keeps the first window, title and kind.
        if (find(a->id)) return;
        DebugWindow w;
        w.rec.id = a->id;
        w.rec.kind = a->kind;
        std::snprintf(w.rec.title, sizeof(w.rec.title), "%s", a->title ? a->title : "");
        if (!settings().headless) create_real(w);
        g_windows.push_back(w);
      },
      &args);
}
KIV_CATCH()

void KIVAPI KivDebugSetData(int id, void** slot, int words) try {
  std::lock_guard<std::mutex> lock(g_mu);
  // An id with no entry is ignored, so the window has to be created first.
  if (DebugWindow* w = find(id)) {
    w->rec.slot = slot;
    w->rec.words = words;
  }
}
KIV_CATCH()

void KIVAPI KivDebugWindowSetState(int state) try {
  std::lock_guard<std::mutex> lock(g_mu);
  g_state = state;
  for (auto& w : g_windows)
    if (w.hwnd) ShowWindow(w.hwnd, state ? SW_SHOWNOACTIVATE : SW_HIDE);
}
KIV_CATCH()

int KIVAPI KivDebugWindowGetState(void) try {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_state;
}
KIV_CATCH(0)

}  // extern "C"
