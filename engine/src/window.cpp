// The game window: one top-level window owned by the main thread, window
// and full-screen modes, the quit question on close, cursor handling.
#include <windowsx.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core.h"
#include "engine_internal.h"
#include "gfx_hooks.h"

namespace kiv {
namespace {

// Runs one window on the main thread: wndproc turns its messages into input calls, repaints and
// the quit question, and the window switches between a framed form and a borderless full-screen
// one. window_create registers the class and makes the window, pump_messages then has to run
// regularly because queued messages reach wndproc through it, and window_destroy takes both down
// again. The mode, size and cursor globals have no lock, so a mode change asked for on another
// thread goes through KivAttachProcess; the message box log has its own mutex. view_rect fits the
// picture into the client area, and the full-screen position and size queries rely on it.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kPopupStyle = WS_POPUP;
// WM_APP starts the range Windows leaves to applications, so the number cannot clash with a system
// message. attach_message() hands it out and wndproc answers it with run_attach_queue().
constexpr UINT kAttachMessage = WM_APP + 0x4B1;

HWND g_hwnd = nullptr;
HINSTANCE g_class_inst = nullptr;
std::string g_class_name;
bool g_fullscreen = false;
RECT g_windowed{};  // outer rect of the last windowed placement
// Client size for window mode, kept through full screen, because the way back computes the outer
// rectangle from it.
int g_client_w = 1280, g_client_h = 720;
bool g_change_enable = true;
// True while the quit question is open: the box runs its own message loop, so a second WM_CLOSE
// can arrive before the first is answered.
bool g_in_close = false;
bool g_mouse_tracking = false;

// Either a shared system cursor or the same handle as g_owned_cursor; only the owned one may be
// destroyed.
HCURSOR g_cursor = nullptr;
HCURSOR g_owned_cursor = nullptr;  // made from a file; destroyed when replaced
uint32_t g_autohide_ms = 0;
uint32_t g_last_move = 0;
bool g_cursor_hidden = false;

std::mutex g_box_mu;
std::vector<KivMessageBoxRecord> g_boxes;
std::deque<std::string> g_box_captions;  // stable storage for the records

bool rect_on_a_monitor(const RECT& r) { return MonitorFromRect(&r, MONITOR_DEFAULTTONULL) != nullptr; }

// Grows a client size by the frame and caption of the style. Left and top come out zero or
// negative, so callers take right - left and bottom - top, not right and bottom alone.
RECT outer_for_client(int cw, int ch, DWORD style) {
  RECT r{0, 0, cw, ch};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  return r;
}

void apply_fullscreen(bool on) {
  // A repeated switch to full screen must stop here, or the full-screen rectangle would be saved
  // as the windowed one.
  if (!g_hwnd || on == g_fullscreen) return;
  // SetWindowLongA replaces the whole style, so WS_VISIBLE is carried over by hand and a hidden
  // window stays hidden.
  bool visible = (GetWindowLongA(g_hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
  // SWP_FRAMECHANGED makes Windows apply the new style to the frame; without it the old border can
  // remain.
  UINT show = SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_NOOWNERZORDER;
  if (on) {
    GetWindowRect(g_hwnd, &g_windowed);
    SetWindowLongA(g_hwnd, GWL_STYLE, kPopupStyle | (visible ? WS_VISIBLE : 0));
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    HMONITOR mon = MonitorFromWindow(g_hwnd, MONITOR_DEFAULTTONEAREST);
    RECT m{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (mon && GetMonitorInfoA(mon, &mi)) m = mi.rcMonitor;
    SetWindowPos(g_hwnd, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top, show);
  } else {
    SetWindowLongA(g_hwnd, GWL_STYLE, kWindowStyle | (visible ? WS_VISIBLE : 0));
    // The size comes from the client size and not from g_windowed, so a KivChangeWindowSize made
    // during full screen takes effect here.
    RECT o = outer_for_client(g_client_w, g_client_h, kWindowStyle);
    SetWindowPos(g_hwnd, HWND_NOTOPMOST, g_windowed.left, g_windowed.top, o.right - o.left, o.bottom - o.top,
                 show);
  }
  g_fullscreen = on;
  InvalidateRect(g_hwnd, nullptr, FALSE);
  trace("window mode %s", on ? "fullscreen" : "window");
}

BOOL CALLBACK answer_yes(HWND w, LPARAM) {
  char cls[16];
  // #32770 is the system's dialog class, which message boxes use. A longer class name is cut to 15
  // characters and cannot match.
  if (GetClassNameA(w, cls, sizeof(cls)) && std::strcmp(cls, "#32770") == 0)
    PostMessageA(w, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
  return TRUE;
}

void CALLBACK autoclose_timer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  // The message box runs its modal loop on this thread: find it and say yes.
  EnumThreadWindows(GetCurrentThreadId(), answer_yes, 0);
}

void quit_question() {
  if (g_in_close) return;
  g_in_close = true;
  const Settings& s = settings();
  char caption[256] = {};
  GetWindowTextA(g_hwnd, caption, sizeof(caption));
  // The prompt is passed by its fixed address, never as a copy.
  const char* text = kiv_quit_prompt;
  const UINT style = MB_YESNO | MB_ICONQUESTION;
  int answer;
  // quit_answer 2 shows the real box even in a headless run; otherwise headless takes 1 as no and
  // any other value as yes.
  if (s.headless && s.quit_answer != 2) {
    answer = s.quit_answer == 1 ? IDNO : IDYES;
  } else {
    UINT_PTR timer = 0;
    // The timer has no window: its callback runs when the message box's own loop dispatches
    // WM_TIMER. The KillTimer below covers a box answered before the time is up.
    if (s.quit_autoclose_ms) timer = SetTimer(nullptr, 0, s.quit_autoclose_ms, autoclose_timer);
    answer = MessageBoxA(g_hwnd, text, caption, style);
    if (timer) KillTimer(nullptr, timer);
  }
  {
    // Locked only after the box has closed, so other threads can read the log while the question
    // is open.
    std::lock_guard<std::mutex> lock(g_box_mu);
    g_box_captions.emplace_back(caption);
    g_boxes.push_back(
        KivMessageBoxRecord{text, g_box_captions.back().c_str(), style, answer, frame_number()});
  }
  trace("message box text=%p caption=\"%s\" style=0x%X answer=%d%s", static_cast<const void*>(text), caption,
        style, answer, s.headless && s.quit_answer != 2 ? " (headless)" : "");
  if (answer == IDYES) request_end();
  g_in_close = false;
}

LRESULT CALLBACK wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) try {
  switch (msg) {
    // Returning 0 keeps DefWindowProcA from destroying the window. A yes only calls request_end,
    // and the window lives on until window_destroy.
    case WM_CLOSE: quit_question(); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // This pair runs in headless mode too: it validates the update region, and without it
      // WM_PAINT would come again and again.
      BeginPaint(hwnd, &ps);
      if (!settings().headless) kiv_gfx_present(hwnd);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Reports the background as erased, so the black class brush does not flash between frames.
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: InvalidateRect(hwnd, nullptr, FALSE); break;
    case WM_KEYDOWN:
    // Bit 30 of lp is the previous key state; on a key-down it marks an auto-repeat.
    case WM_KEYUP: input_key(static_cast<UINT>(wp), msg == WM_KEYDOWN, (lp & (1 << 30)) != 0); return 0;
    case WM_SYSKEYDOWN:
      if (wp == VK_F4 && (lp & (1 << 29))) break;  // Alt+F4 closes through SC_CLOSE
      // Bit 29 means Alt is held. Bit 30 must be clear, so holding Alt+Enter asks for one switch
      // and not one per repeat.
      if (wp == VK_RETURN && (lp & (1 << 29)) && !(lp & (1 << 30)) && g_change_enable)
        input_keyex(KIV_KEYEX_WINDOW_MODE);
      input_key(static_cast<UINT>(wp), true, (lp & (1 << 30)) != 0);
      return 0;  // Alt and F10 never open the window menu's modal loop
    case WM_SYSKEYUP: input_key(static_cast<UINT>(wp), false, false); return 0;
    case WM_SYSCHAR: return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of wp itself, so they are masked off before the comparison.
      if ((wp & 0xFFF0) == SC_KEYMENU) return 0;
      break;
    case WM_MOUSEMOVE:
      // TrackMouseEvent reports one leave and then stops, so the flag is cleared on WM_MOUSELEAVE
      // and the next move asks again. A failed call leaves it false and is retried in the same
      // way.
      if (!g_mouse_tracking) {
        TRACKMOUSEEVENT t{};
        t.cbSize = sizeof(t);
        t.dwFlags = TME_LEAVE;
        t.hwndTrack = hwnd;
        g_mouse_tracking = TrackMouseEvent(&t) != 0;
      }
      input_mouse_move(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      g_last_move = now();
      if (g_cursor_hidden) {
        g_cursor_hidden = false;
        SetCursor(g_cursor);
      }
      return 0;
    case WM_MOUSELEAVE:
      g_mouse_tracking = false;
      input_mouse_leave();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: {
      uint32_t bit = (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK)   ? KIV_MOUSE_LEFT
                     : (msg == WM_RBUTTONDOWN || msg == WM_RBUTTONDBLCLK) ? KIV_MOUSE_RIGHT
                                                                          : KIV_MOUSE_MIDDLE;
      // The position goes in before the press, so the press belongs to the place of the click. The
      // macros keep the sign, which matters for points left of or above the client area.
      input_mouse_move(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      input_press(bit, true);
      // With the capture, the button-up arrives here even when the button is released outside the
      // window.
      SetCapture(hwnd);
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      uint32_t bit = msg == WM_LBUTTONUP   ? KIV_MOUSE_LEFT
                     : msg == WM_RBUTTONUP ? KIV_MOUSE_RIGHT
                                           : KIV_MOUSE_MIDDLE;
      input_press(bit, false);
      // wp lists the buttons still down: releasing left while right is held keeps the capture for
      // the right button.
      if (!(wp & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) ReleaseCapture();
      return 0;
    }
    case WM_MOUSEWHEEL: input_wheel(GET_WHEEL_DELTA_WPARAM(wp)); return 0;
    case WM_ACTIVATEAPP:
      if (!wp) input_focus_lost();
      break;
    case WM_KILLFOCUS: input_focus_lost(); break;
    case WM_SETCURSOR:
      if (LOWORD(lp) == HTCLIENT) {
        // Returning TRUE ends the handling; DefWindowProcA would put the class cursor, the arrow,
        // back.
        SetCursor(g_cursor_hidden ? nullptr : g_cursor);
        return TRUE;
      }
      break;
    case kAttachMessage: run_attach_queue(); return 0;
    default: break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
} catch (...) {
  report_exception("window procedure");  // never through user32's frames
  return 0;
}

}  // namespace

HWND window() { return g_hwnd; }
bool window_fullscreen() { return g_fullscreen; }
bool window_change_enabled() { return g_change_enable; }
UINT attach_message() { return kAttachMessage; }

bool window_create(const EngineParameters& p, const std::string& title, const std::string& class_name) {
  g_class_inst = p.instance ? p.instance : GetModuleHandleA(nullptr);
  g_class_name = class_name;
  g_cursor = LoadCursorA(nullptr, IDC_ARROW);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = wndproc;
  wc.hInstance = g_class_inst;
  wc.hCursor = g_cursor;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = g_class_name.c_str();
  wc.hIcon = LoadIconA(g_class_inst, MAKEINTRESOURCEA(1));
  if (!wc.hIcon) wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    log(0, "KivInit: RegisterClassEx failed (%lu)", GetLastError());
    return false;
  }
  // A size out of range is replaced, not clamped: a width of 100 becomes screen_w(), not 160.
  // Height is tested on its own.
  g_client_w = p.window_w >= 160 && p.window_w <= 16384 ? static_cast<int>(p.window_w) : screen_w();
  g_client_h = p.window_h >= 90 && p.window_h <= 16384 ? static_cast<int>(p.window_h) : screen_h();
  RECT o = outer_for_client(g_client_w, g_client_h, kWindowStyle);
  int ow = o.right - o.left, oh = o.bottom - o.top;
  RECT want{p.window_x, p.window_y, p.window_x + ow, p.window_y + oh};
  // A stored position may lie on a monitor that is no longer there. One that touches some monitor
  // is kept, even if partly outside.
  if (!rect_on_a_monitor(want)) {
    POINT c;
    KivWindowGetPosCenter(&c, ow, oh);
    want = RECT{c.x, c.y, c.x + ow, c.y + oh};
  }
  g_windowed = want;
  g_fullscreen = false;
  // Windows calls wndproc during this call, while g_hwnd is still null, so code reached from there
  // must use its own hwnd or test g_hwnd.
  g_hwnd = CreateWindowExA(0, g_class_name.c_str(), title.c_str(), kWindowStyle, want.left, want.top, ow, oh,
                           nullptr, nullptr, g_class_inst, nullptr);
  if (!g_hwnd) {
    log(0, "KivInit: CreateWindowEx failed (%lu)", GetLastError());
    UnregisterClassA(g_class_name.c_str(), g_class_inst);
    return false;
  }
  // Done before ShowWindow, so the window first appears in its final mode.
  if (p.fullscreen) apply_fullscreen(true);
  if (!settings().headless) {
    ShowWindow(g_hwnd, SW_SHOW);
    UpdateWindow(g_hwnd);
  }
  return true;
}

void window_destroy() {
  if (g_hwnd) {
    DestroyWindow(g_hwnd);
    g_hwnd = nullptr;
    // drain what the destruction queued
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  // Comes after DestroyWindow, since a class cannot be unregistered while a window of it exists.
  if (!g_class_name.empty()) UnregisterClassA(g_class_name.c_str(), g_class_inst);
  g_class_name.clear();
  if (g_owned_cursor) DestroyCursor(g_owned_cursor);
  g_owned_cursor = nullptr;
  g_fullscreen = false;
  g_autohide_ms = 0;
  g_cursor_hidden = false;
  g_mouse_tracking = false;
}

// Gives the outer corner but the client size, the same pairing window_create takes, so the four
// values can be stored and passed back.
void window_placement(int32_t* x, int32_t* y, uint32_t* w, uint32_t* h) {
  RECT r = g_windowed;
  // Minimised or full screen, GetWindowRect would not give the windowed placement, so the last
  // known one is returned.
  if (g_hwnd && !g_fullscreen && !IsIconic(g_hwnd)) {
    GetWindowRect(g_hwnd, &r);
    g_windowed = r;
  }
  *x = r.left;
  *y = r.top;
  *w = static_cast<uint32_t>(g_client_w);
  *h = static_cast<uint32_t>(g_client_h);
}

void window_request_close() {
  // Sent and not posted: the call returns after the quit question has been answered.
  if (g_hwnd) SendMessageA(g_hwnd, WM_CLOSE, 0, 0);
}

uint32_t message_box_count() {
  std::lock_guard<std::mutex> lock(g_box_mu);
  return static_cast<uint32_t>(g_boxes.size());
}

int message_box_record(uint32_t i, KivMessageBoxRecord* out) {
  std::lock_guard<std::mutex> lock(g_box_mu);
  if (i >= g_boxes.size() || !out) return 0;
  *out = g_boxes[i];
  return 1;
}

void window_frame_update(uint32_t t) {
  if (!g_hwnd || !g_autohide_ms || g_cursor_hidden) return;
  // Unsigned subtraction survives the clock's wrap: last move 0xFFFFFF00 and t 0x100 give 512. t
  // must come from the same clock as now().
  if (t - g_last_move >= g_autohide_ms) {
    g_cursor_hidden = true;
    POINT pt;
    // Over another window the cursor is left alone; the flag still makes the next WM_SETCURSOR
    // here show none.
    if (GetCursorPos(&pt) && WindowFromPoint(pt) == g_hwnd) SetCursor(nullptr);
  }
}

void pump_messages() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      request_end();
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

void view_rect(RECT* out) {
  if (!out) return;
  int sw = screen_w(), sh = screen_h();
  RECT c{0, 0, sw, sh};
  if (g_hwnd) GetClientRect(g_hwnd, &c);
  int cw = c.right - c.left, ch = c.bottom - c.top;
  // A minimised window has an empty client area; leaving here also keeps the divisions below from
  // dividing by zero.
  if (cw <= 0 || ch <= 0 || sw <= 0 || sh <= 0) {
    SetRect(out, 0, 0, 0, 0);
    return;
  }
  int w = cw, h = ch;
  switch (aspect_mode()) {
    case 1: break;
    case 3:
      w = sw;
      h = sh;
      break;
    case 2: {
      // Largest whole factor that fits both ways: a 1280x720 picture in 2560x1600 gets k = 2. When
      // the client is smaller than the picture k is 0, and the default case scales it down.
      int k = cw / sw < ch / sh ? cw / sw : ch / sh;
      if (k >= 1) {
        w = sw * k;
        h = sh * k;
        break;
      }
    }
      [[fallthrough]];
    default:
      // Compares the aspect ratios by cross-multiplying, in 64 bits against overflow. 1280x720 in
      // 1920x1200: 1382400 is not above 1536000, so the width fills and h = 1080, with bars of 60
      // above and below.
      if (static_cast<int64_t>(cw) * sh > static_cast<int64_t>(ch) * sw) {
        h = ch;
        w = static_cast<int>(static_cast<int64_t>(ch) * sw / sh);
      } else {
        w = cw;
        h = static_cast<int>(static_cast<int64_t>(cw) * sh / sw);
      }
      break;
  }
  // In mode 3 the picture may exceed the client area, and the offset turns negative: 1280 in 1000
  // gives -140.
  out->left = (cw - w) / 2;
  out->top = (ch - h) / 2;
  out->right = out->left + w;
  out->bottom = out->top + h;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

HWND KIVAPI KivGetWindowHandle(void) try { return g_hwnd; }
KIV_CATCH(nullptr)

void KIVAPI KivWindowGetPosCenter(POINT* out, int w, int h) try {
  if (!out) return;
  // The primary screen's size stands in if the work area cannot be read.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  out->x = work.left + ((work.right - work.left) - w) / 2;
  out->y = work.top + ((work.bottom - work.top) - h) / 2;
}
KIV_CATCH()

void KIVAPI KivWindowGetPos(int* x, int* y) try {
  // Client origin in window mode, the picture's corner in full screen; ClientToScreen then turns
  // either into screen coordinates.
  POINT p{0, 0};
  if (require_init("KivWindowGetPos") && g_hwnd) {
    if (g_fullscreen) {
      RECT v;
      view_rect(&v);
      p.x = v.left;
      p.y = v.top;
    }
    ClientToScreen(g_hwnd, &p);
  }
  if (x) *x = p.x;
  if (y) *y = p.y;
}
KIV_CATCH()

void KIVAPI KivGetWindowSize(int* w, int* h) try {
  int rw = 0, rh = 0;
  if (require_init("KivGetWindowSize") && g_hwnd) {
    if (g_fullscreen) {
      RECT v;
      view_rect(&v);
      rw = v.right - v.left;
      rh = v.bottom - v.top;
    } else {
      RECT c;
      GetClientRect(g_hwnd, &c);
      rw = c.right;
      rh = c.bottom;
    }
  }
  if (w) *w = rw;
  if (h) *h = rh;
}
KIV_CATCH()

int KIVAPI KivCheckWindowMode(void) try {
  if (!require_init("KivCheckWindowMode")) return 0;
  return g_fullscreen ? 1 : 0;
}
KIV_CATCH(0)

void KIVAPI KivWindowChangeMode(int mode) try {
  if (!require_init("KivWindowChangeMode")) return;
  if (!on_main_thread()) {
    // The mode travels inside the pointer value itself, so nothing has to be allocated or outlive
    // this call.
    KivAttachProcess([](void* m) { apply_fullscreen(reinterpret_cast<intptr_t>(m) != 0); },
                     reinterpret_cast<void*>(static_cast<intptr_t>(mode != 0)));
    return;
  }
  apply_fullscreen(mode != 0);
}
KIV_CATCH()

void KIVAPI KivWindowChangeEnable(int on) try { g_change_enable = on != 0; }
KIV_CATCH()
int KIVAPI KivWindowChangeEnableIs(void) try { return g_change_enable ? 1 : 0; }
KIV_CATCH(0)

void KIVAPI KivChangeWindowSize(int a, int b) try {
  if (!require_init("KivChangeWindowSize")) return;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  int maxw = work.right - work.left, maxh = work.bottom - work.top;
  // Keeps the upper limit from falling below the lower one. With a work area 1920 wide, 100
  // becomes 320 and 5000 becomes 1920.
  if (maxw < 320) maxw = 320;
  if (maxh < 180) maxh = 180;
  g_client_w = a < 320 ? 320 : a > maxw ? maxw : a;
  g_client_h = b < 180 ? 180 : b > maxh ? maxh : b;
  if (g_fullscreen || !g_hwnd) return;  // applied at the next switch to window mode
  struct Size {
    int w, h;
  };
  static Size s;
  s = Size{g_client_w, g_client_h};
  KivAttachProcess(
      [](void*) {
        RECT o = outer_for_client(s.w, s.h, kWindowStyle);
        SetWindowPos(g_hwnd, nullptr, 0, 0, o.right - o.left, o.bottom - o.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      },
      nullptr);
}
KIV_CATCH()

void KIVAPI KivChangeAspectMode(int mode) try {
  if (!require_init("KivChangeAspectMode")) return;
  params().aspect_mode = static_cast<uint32_t>(mode);
  if (g_hwnd) InvalidateRect(g_hwnd, nullptr, FALSE);
}
KIV_CATCH()

int KIVAPI KivCheckAspectMode(void) try {
  if (!require_init("KivCheckAspectMode")) return 0;
  return static_cast<int>(params().aspect_mode);
}
KIV_CATCH(0)

int KIVAPI IsActive(void) try {
  // The first source with an answer wins, and a negative value means none; the real foreground
  // window is asked last.
  int f = forced(KIV_FORCE_ISACTIVE);
  if (f >= 0) return f;
  if (settings().force_active >= 0) return settings().force_active;
  int fed = input_active_override();
  if (fed >= 0) return fed;
  return g_hwnd && GetForegroundWindow() == g_hwnd ? 1 : 0;
}
KIV_CATCH(0)

void KIVAPI KivSetCursor(const char* nameOrId, int isSystem, int x, int y) try {
  if (!require_init("KivSetCursor")) return;
  if (isSystem) {
    // For a system cursor the pointer argument carries a numeric ID, not text, which is why the
    // log prints it as a number.
    HCURSOR c = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(nameOrId));
    if (!c) {
      log(0, "KivSetCursor: no system cursor %u",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(nameOrId)));
      return;
    }
    g_cursor = c;
    if (g_owned_cursor) DestroyCursor(g_owned_cursor);
    g_owned_cursor = nullptr;
  } else {
    // The new cursor is made before the old one is destroyed, so a failed load leaves the present
    // cursor in use.
    HCURSOR c = cursor_from_file(nameOrId, x, y);
    if (!c) {
      log(0, "KivSetCursor: cannot make a cursor of \"%s\"", nameOrId ? nameOrId : "(null)");
      return;
    }
    if (g_owned_cursor) DestroyCursor(g_owned_cursor);
    g_owned_cursor = c;
    g_cursor = c;
  }
  POINT pt;
  if (g_hwnd && GetCursorPos(&pt) && WindowFromPoint(pt) == g_hwnd && !g_cursor_hidden) SetCursor(g_cursor);
}
KIV_CATCH()

void KIVAPI KivCursorSetAutoHideTime(uint32_t ms) try {
  g_autohide_ms = ms;
  // Restarts the idle time, so a new limit counts from this call and not from an older mouse move.
  g_last_move = now();
  if (!ms && g_cursor_hidden) {
    g_cursor_hidden = false;
    SetCursor(g_cursor);
  }
}
KIV_CATCH()

}  // extern "C"
