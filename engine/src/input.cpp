// Input: latched once per frame from the window's messages, or from the
// scripted feed (KIV_INPUT file or the test API), which then replaces real
// input. Push = pressed this frame, on = held, pull = released this frame.
//
// Feed file lines:  <frame>: push=0x800000 on=0x8 pull=0 wheel=120 mouse=640,360 keyex=0x8 active=1
// Frames count from 0 (the first frame of KivRun). push, pull, wheel and
// keyex apply to their frame only; on, mouse and active hold until changed.
// mouse=-1 puts the mouse outside. '#' starts a comment.
//
// text=... types into the game window's text box at the start of its frame
// (the focused child window, else the top visible one), as a player would:
// the bytes go in at the caret, replacing the selection. Escapes: \xHH a
// byte (Shift-JIS is written this way), \s a space, \b backspace, \a select
// all, \\ a backslash.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core.h"
#include "engine_internal.h"

namespace kiv {
namespace {

constexpr uint32_t kRepeatDelay = 400;
constexpr uint32_t kRepeatRate = 50;

// One frame's worth of feed input. The has_ flags tell "not given" from a real 0, so that held
// values carry over from earlier frames.
struct FeedEntry {
  KivInputFrame f{};
  bool has_on = false, has_mouse = false, has_active = false;
  std::string text;  // decoded: kTypeBackspace and kTypeSelectAll stand for their keys
};

constexpr char kTypeBackspace = '\b';
constexpr char kTypeSelectAll = '\x01';

// Guards the mutable state below. It is not recursive: a function that holds it must not call one
// that locks it again, nor send a window message whose handler might.
std::mutex g_mu;
// raw state from messages (main thread)
uint32_t g_raw_on = 0, g_raw_push = 0, g_raw_pull = 0, g_raw_keyex = 0;
// Sum of the wheel movement since the last latch that took real input.
int g_raw_wheel = 0;
// The raw position is kept in client pixels and mapped at latch time, so it follows the view
// rectangle in force then.
bool g_raw_mouse_in = false;
int g_raw_cx = 0, g_raw_cy = 0;
// latched state for this frame
uint32_t g_push = 0, g_on = 0, g_pull = 0, g_onex = 0, g_keyex = 0;
int g_wheel = 0;
// The pair -1, -1 means the mouse is outside the picture.
int g_mx = -1, g_my = -1;
// Key bits hidden from the game. The mask outlives the frame and changes only through
// KivInputKeyCancel and input_reset.
uint32_t g_cancel = 0;
// For each key bit, the time its next repeat pulse is due. A push rewrites the entry.
uint32_t g_repeat_next[32];
// feed
bool g_feed_on = false;
std::map<uint32_t, FeedEntry> g_feed;
// The values that hold between feed entries: keys, mouse and active.
uint32_t g_feed_on_bits = 0;
int g_feed_mx = -1, g_feed_my = -1;
// -1 leaves the active state to the real window; 0 or 1 overrides it.
int g_feed_active = -1;
uint32_t g_feed_prev_on = 0;
// Counts latches for the life of the process; input_reset leaves it alone.
uint32_t g_latches = 0;

// Left, right and neutral forms of a modifier share one bit. A key the engine does not report
// gives 0, which input_key drops.
uint32_t key_bit(UINT vk) {
  // clang-format off
  switch (vk) {
    case VK_ESCAPE: return KIV_KEY_ESCAPE;
    case VK_RETURN: return KIV_KEY_ENTER;
    case VK_SPACE: return KIV_KEY_SPACE;
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: return KIV_KEY_CTRL;
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: return KIV_KEY_SHIFT;
    case VK_MENU: case VK_LMENU: case VK_RMENU: return KIV_KEY_ALT;
    case VK_TAB: return KIV_KEY_TAB;
    case VK_UP: return KIV_KEY_UP;
    case VK_DOWN: return KIV_KEY_DOWN;
    case VK_LEFT: return KIV_KEY_LEFT;
    case VK_RIGHT: return KIV_KEY_RIGHT;
    case VK_PRIOR: return KIV_KEY_PAGEUP;
    case VK_NEXT: return KIV_KEY_PAGEDOWN;
    case VK_BACK: return KIV_KEY_BACKSPACE;
    default:
      // Relies on the twelve F-key bits being consecutive: VK_F3 gives KIV_KEY_F1 << 2.
      if (vk >= VK_F1 && vk <= VK_F12) return KIV_KEY_F1 << (vk - VK_F1);
      return 0;
  }
  // clang-format on
}

// Maps client pixels to game pixels. With a view 960 wide starting at 160 and a game screen 1280
// wide, cx 400 gives (400 - 160) * 1280 / 960 = 320. Right and bottom edges are exclusive, so the
// result stays below the screen size. The product is 64-bit to avoid overflow.
void map_mouse(int cx, int cy, int* gx, int* gy) {
  RECT v;
  view_rect(&v);
  int vw = v.right - v.left, vh = v.bottom - v.top;
  if (vw <= 0 || vh <= 0 || cx < v.left || cy < v.top || cx >= v.right || cy >= v.bottom) {
    *gx = *gy = -1;
    return;
  }
  *gx = static_cast<int>(static_cast<int64_t>(cx - v.left) * screen_w() / vw);
  *gy = static_cast<int>(static_cast<int64_t>(cy - v.top) * screen_h() / vh);
}

bool parse_hex_or_dec(const char* s, long long* out) {
  char* end = nullptr;
  // Base 0 accepts 0x for hex and also reads a leading 0 as octal, so 010 is 8. Parsing stops at
  // the first foreign character, which is how the x of "640,360" is read up to its comma.
  long long v = std::strtoll(s, &end, 0);
  if (end == s) return false;
  *out = v;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escapes of text=; false for one it does not know (nothing is typed then).
bool decode_typed(const char* s, std::string* out) {
  // Decoded into a local and appended only on success, so a bad escape leaves *out unchanged.
  std::string t;
  for (; *s; ++s) {
    if (*s != '\\') {
      // Control bytes are the keys' stand-ins: typed ones would be taken for them.
      if (static_cast<uint8_t>(*s) < 0x20) return false;
      t += *s;
      continue;
    }
    // A lone backslash at the end lands on the terminator and takes the default branch, so the
    // loop never steps past the string.
    switch (*++s) {
      case '\\': t += '\\'; break;
      case 's': t += ' '; break;
      case 'b': t += kTypeBackspace; break;
      case 'a': t += kTypeSelectAll; break;
      case 'x': {
        // The second digit is looked at only if the first is valid, which keeps a cut-off escape
        // such as \x8 from reading beyond the terminator.
        int hi = s[1] ? hex_digit(s[1]) : -1, lo = hi >= 0 && s[2] ? hex_digit(s[2]) : -1;
        // \x82 gives 8 << 4 | 2 = 0x82. Values below 0x20 are refused here too, or \x08 would act
        // as a backspace.
        if (lo < 0 || (hi << 4 | lo) < 0x20) return false;
        t += static_cast<char>(hi << 4 | lo);
        // Skips the first digit and lands on the second; the loop's own ++s moves past it.
        s += 2;
        break;
      }
      default: return false;
    }
  }
  *out += t;
  return true;
}

// The box the player would type into.
HWND typing_target() {
  HWND top = window();
  if (!top) return nullptr;
  // GetFocus sees only windows of the calling thread's queue, so this has to run on the window's
  // thread.
  HWND focus = GetFocus();
  if (focus && IsChild(top, focus)) return focus;
  // Walks the direct children from the top of the z-order. The style bit is the child's own, so a
  // child counts even while its parent is hidden.
  for (HWND w = GetWindow(top, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
    if (GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE) return w;
  return nullptr;
}

void type_text(uint32_t frame, const std::string& text) {
  HWND box = typing_target();
  if (!box) {
    log(0, "input feed: frame %u: no text box to type into", frame);
    return;
  }
  std::string run;
  auto flush = [&] {
    if (!run.empty()) SendMessageA(box, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(run.c_str()));
    run.clear();
  };
  for (char c : text) {
    if (c == kTypeBackspace) {
      flush();
      SendMessageA(box, WM_CHAR, VK_BACK, 0);
    } else if (c == kTypeSelectAll) {
      flush();
      // Selects the whole text, so the next run replaces it and a backspace deletes it.
      SendMessageA(box, EM_SETSEL, 0, -1);
    } else {
      run += c;
    }
  }
  flush();
}

// Runs with g_mu held by input_init. If the file can't be opened, the feed stays off and real
// input is used.
void load_feed_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    log(0, "input feed %s cannot be read", path.c_str());
    return;
  }
  // A feed line has to fit in 1023 bytes with its newline; fgets hands out a longer one in pieces.
  char line[1024];
  int lineno = 0;
  while (std::fgets(line, sizeof(line), f)) {
    ++lineno;
    // Cuts at the first # even inside text=, so a typed # has to be written as \x23.
    if (char* hash = std::strchr(line, '#')) *hash = 0;
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p || *p == '\r' || *p == '\n') continue;
    char* end = nullptr;
    unsigned long frame = std::strtoul(p, &end, 0);
    // The colon must follow the number directly; a space before it makes the line invalid.
    if (end == p || *end != ':') {
      log(0, "input feed %s:%d: no frame number", path.c_str(), lineno);
      continue;
    }
    // Lines with the same frame number share one entry: a later push replaces the earlier one,
    // while text is appended.
    FeedEntry& e = g_feed[static_cast<uint32_t>(frame)];
    e.f.active = -1;
    p = end + 1;
    // Splits at blanks, which is why a space in text= needs its \s escape.
    for (char* tok = std::strtok(p, " \t\r\n"); tok; tok = std::strtok(nullptr, " \t\r\n")) {
      char* eq = std::strchr(tok, '=');
      if (!eq) continue;
      *eq = 0;
      const char* key = tok;
      const char* val = eq + 1;
      long long v = 0;
      // Handled before the numeric parse below, which would drop most text as not a number.
      if (std::strcmp(key, "text") == 0) {
        if (!decode_typed(val, &e.text))
          log(0, "input feed %s:%d: text with an unknown escape", path.c_str(), lineno);
        continue;
      }
      if (std::strcmp(key, "mouse") == 0) {
        long long x = 0, y = 0;
        const char* comma = std::strchr(val, ',');
        // A negative x alone means outside. Otherwise both coordinates must parse, or the mouse
        // keeps its last position.
        if (parse_hex_or_dec(val, &x) && x < 0) {
          e.f.mouse_x = e.f.mouse_y = -1;
          e.has_mouse = true;
        } else if (comma && parse_hex_or_dec(val, &x) && parse_hex_or_dec(comma + 1, &y)) {
          e.f.mouse_x = static_cast<int32_t>(x);
          e.f.mouse_y = static_cast<int32_t>(y);
          e.has_mouse = true;
        }
        continue;
      }
      if (!parse_hex_or_dec(val, &v)) continue;
      if (std::strcmp(key, "push") == 0) e.f.push = static_cast<uint32_t>(v);
      else if (std::strcmp(key, "on") == 0) {
        e.f.on = static_cast<uint32_t>(v);
        e.has_on = true;
      } else if (std::strcmp(key, "pull") == 0) e.f.pull = static_cast<uint32_t>(v);
      else if (std::strcmp(key, "wheel") == 0) e.f.wheel = static_cast<int32_t>(v);
      else if (std::strcmp(key, "keyex") == 0) e.f.keyex = static_cast<uint32_t>(v);
      else if (std::strcmp(key, "active") == 0) {
        e.f.active = v ? 1 : 0;
        e.has_active = true;
      }
    }
  }
  std::fclose(f);
  // Set even when the file held no usable line; real input is then replaced by silence.
  g_feed_on = true;
}

// Rebuilds the pulse set for this frame. A key pushed at 1000 and held pulses at once, again from
// 1400, then about every 50. The next time counts from the frame that pulsed, so a slow frame
// gives one pulse and no burst to catch up.
void update_repeat(uint32_t pushed, uint32_t held, uint32_t t) {
  g_onex = 0;
  for (int b = 0; b < 32; ++b) {
    uint32_t bit = 1u << b;
    if (pushed & bit) {
      g_onex |= bit;
      g_repeat_next[b] = t + kRepeatDelay;
    } else if (held & bit) {
      // The signed difference survives the clock's wrap: due at 0xFFFFFFF0 and now 0x10 gives +32,
      // so the pulse is due.
      if (static_cast<int32_t>(t - g_repeat_next[b]) >= 0) {
        g_onex |= bit;
        g_repeat_next[b] = t + kRepeatRate;
      }
    }
  }
}

}  // namespace

void input_init() {
  std::lock_guard<std::mutex> lock(g_mu);
  const std::string& file = settings().input_file;
  if (!file.empty()) load_feed_file(file);
}

// Drops the feed along with the raw and latched state. A script from settings comes back only
// through input_init.
void input_reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_raw_on = g_raw_push = g_raw_pull = g_raw_keyex = 0;
  g_raw_wheel = 0;
  g_raw_mouse_in = false;
  g_push = g_on = g_pull = g_onex = g_keyex = 0;
  g_wheel = 0;
  g_mx = g_my = -1;
  g_cancel = 0;
  g_feed_on = false;
  g_feed.clear();
  g_feed_on_bits = 0;
  g_feed_mx = g_feed_my = -1;
  g_feed_active = -1;
  g_feed_prev_on = 0;
}

// Under g_mu; the text of the frame, to be typed once the lock is free.
static void latch_locked(uint32_t frame, std::string* typed) {
  ++g_latches;
  uint32_t push, on, pull, keyex;
  int wheel, mx, my;
  if (g_feed_on) {
    push = pull = keyex = 0;
    wheel = 0;
    // Looks for this exact frame number; an entry whose frame is never latched has no effect.
    auto it = g_feed.find(frame);
    if (it != g_feed.end()) {
      const FeedEntry& e = it->second;
      push = e.f.push;
      pull = e.f.pull;
      wheel = e.f.wheel;
      keyex = e.f.keyex;
      if (e.has_on) g_feed_on_bits = e.f.on;
      if (e.has_mouse) {
        g_feed_mx = e.f.mouse_x;
        g_feed_my = e.f.mouse_y;
      }
      if (e.has_active) g_feed_active = e.f.active;
      *typed = e.text;
    }
    on = g_feed_on_bits;
    mx = g_feed_mx;
    my = g_feed_my;
    // A position off the screen on either axis counts as outside on both.
    if (mx < 0 || my < 0 || mx >= screen_w() || my >= screen_h()) mx = my = -1;
    g_feed_prev_on = on;
  } else {
    push = g_raw_push;
    pull = g_raw_pull;
    on = g_raw_on;
    keyex = g_raw_keyex;
    wheel = g_raw_wheel;
    // Edges and wheel are used up by the latch while held keys stay. A tap that begins and ends
    // between two latches still shows as both push and pull, with on clear.
    g_raw_push = g_raw_pull = g_raw_keyex = 0;
    g_raw_wheel = 0;
    if (g_raw_mouse_in) map_mouse(g_raw_cx, g_raw_cy, &mx, &my);
    else mx = my = -1;
  }
  // Cancelled keys are filtered from every new latch; keyex and the wheel are not subject to the
  // mask.
  g_push = push & ~g_cancel;
  g_on = on & ~g_cancel;
  g_pull = pull & ~g_cancel;
  g_keyex = keyex;
  g_wheel = wheel > 32767 ? 32767 : wheel < -32767 ? -32767 : wheel;
  g_mx = mx;
  g_my = my;
}

void input_latch(uint32_t frame) {
  std::string typed;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    latch_locked(frame, &typed);
  }
  // Outside the lock: the box's notifications reach the window procedure.
  if (!typed.empty()) type_text(frame, typed);
}

uint32_t input_latches() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_latches;
}

// After the frame's time is sampled: the auto-repeat pulses of this frame.
void input_repeat_step() {
  // Uses the push and on bits already latched and filtered, so it belongs after input_latch in the
  // frame.
  uint32_t t = now();
  std::lock_guard<std::mutex> lock(g_mu);
  update_repeat(g_push, g_on, t);
}

void input_feed(uint32_t frame, const KivInputFrame* in) {
  if (!in) return;
  std::lock_guard<std::mutex> lock(g_mu);
  FeedEntry& e = g_feed[frame];
  // Replaces the frame's earlier values but keeps text already queued for it. The on bits always
  // apply, while KIV_INPUT_HOLD for mouse_x or a negative active keeps the held value.
  e.f = *in;
  e.has_on = true;
  e.has_mouse = in->mouse_x != KIV_INPUT_HOLD;
  e.has_active = in->active >= 0;
  g_feed_on = true;
}

bool input_feed_text(uint32_t frame, const char* text) {
  if (!text) return false;
  std::lock_guard<std::mutex> lock(g_mu);
  std::string decoded;
  // Decoding comes before the map is touched, so a bad string neither adds an entry nor turns the
  // feed on.
  if (!decode_typed(text, &decoded)) return false;
  g_feed[frame].text += decoded;
  g_feed_on = true;
  return true;
}

// Returns to real input at the next latch; what the current frame has latched stays readable until
// then.
void input_feed_clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_feed.clear();
  g_feed_on = false;
  g_feed_on_bits = 0;
  g_feed_mx = g_feed_my = -1;
  g_feed_active = -1;
}

void input_state(KivInputFrame* out) {
  if (!out) return;
  std::lock_guard<std::mutex> lock(g_mu);
  out->push = g_push;
  out->on = g_on;
  out->pull = g_pull;
  out->wheel = g_wheel;
  out->mouse_x = g_mx;
  out->mouse_y = g_my;
  out->keyex = g_keyex;
  out->active = g_feed_active;
}

int input_active_override() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_feed_on ? g_feed_active : -1;
}

void input_press(uint32_t bit, bool down) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (down) {
    // the system's auto-repeat of a held key is no new push
    if (!(g_raw_on & bit)) g_raw_push |= bit;
    g_raw_on |= bit;
  } else {
    // A release counts only for a key recorded as held, so the real key-up after input_focus_lost
    // makes no second pull.
    if (g_raw_on & bit) g_raw_pull |= bit;
    g_raw_on &= ~bit;
  }
}

void input_key(UINT vk, bool down, bool repeat_flag) {
  if (uint32_t bit = key_bit(vk)) input_press(bit, down);
}

void input_mouse_move(int cx, int cy) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_raw_mouse_in = true;
  g_raw_cx = cx;
  g_raw_cy = cy;
}

void input_mouse_leave() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_raw_mouse_in = false;
}

void input_wheel(int delta) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Summed in 64 bits and then clamped, so a large delta can't overflow the int.
  long long w = static_cast<long long>(g_raw_wheel) + delta;
  g_raw_wheel = w > 32767 ? 32767 : w < -32767 ? -32767 : static_cast<int>(w);
}

void input_keyex(uint32_t bits) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_raw_keyex |= bits;
}

void input_focus_lost() {
  // Keys released while another window had the focus would stay held.
  std::lock_guard<std::mutex> lock(g_mu);
  // Held keys are reported as released, so the game sees a pull for each and not just a vanished
  // on bit.
  g_raw_pull |= g_raw_on;
  g_raw_on = 0;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

uint32_t KIVAPI KivInputGetKeyPush(void) try {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_push;
}
KIV_CATCH(0)
uint32_t KIVAPI KivInputGetKeyOn(void) try {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_on;
}
KIV_CATCH(0)
uint32_t KIVAPI KivInputGetKeyPull(void) try {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_pull;
}
KIV_CATCH(0)
uint32_t KIVAPI KivInputGetKeyOnEx(void) try {
  std::lock_guard<std::mutex> lock(g_mu);
  // The mask is applied again because KivInputKeyCancel does not strip pulses already computed for
  // this frame.
  return g_onex & ~g_cancel;
}
KIV_CATCH(0)
uint32_t KIVAPI KivInputGetKeyEx(void) try {
  std::lock_guard<std::mutex> lock(g_mu);
  // The bits are hidden at read time, so a change of the window setting counts at once within the
  // frame.
  return window_change_enabled() ? g_keyex : 0;
}
KIV_CATCH(0)
int KIVAPI KivInputGetWheel(void) try {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_wheel;
}
KIV_CATCH(0)
int KIVAPI KivInputGetMouseX(void) try {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_mx;
}
KIV_CATCH(0)
int KIVAPI KivInputGetMouseY(void) try {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_my;
}
KIV_CATCH(0)

void KIVAPI KivInputKeyCancel(uint32_t mask, uint32_t value) try {
  std::lock_guard<std::mutex> lock(g_mu);
  // Takes effect on the current frame as well as later ones. Lifting a cancel restores nothing in
  // this frame; a key still held shows up again at the next latch.
  if (value) g_cancel |= mask;
  else g_cancel &= ~mask;
  g_push &= ~g_cancel;
  g_on &= ~g_cancel;
  g_pull &= ~g_cancel;
}
KIV_CATCH()

void KIVAPI KivInputClear(void) try {
  std::lock_guard<std::mutex> lock(g_mu);
  // Held keys and the mouse position stay. Raw input that came in after the latch is untouched and
  // appears next frame.
  g_push = g_pull = g_onex = g_keyex = 0;
  g_wheel = 0;
}
KIV_CATCH()

void KIVAPI KivInputKeyRepeatClear(void) try {
  uint32_t t = now();
  std::lock_guard<std::mutex> lock(g_mu);
  // A key still held now waits the full 400 before its next pulse.
  for (auto& n : g_repeat_next) n = t + kRepeatDelay;
}
KIV_CATCH()

void KIVAPI KivCursorSetPos(int x, int y) try {
  if (!require_init("KivCursorSetPos")) return;
  int sw = screen_w(), sh = screen_h();
  bool inside = x >= 0 && y >= 0 && x < sw && y < sh;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_feed_on) {
      // Stored unclipped, since latch_locked does its own range check. Without this the next latch
      // would put the mouse back where the script last had it.
      g_feed_mx = x;
      g_feed_my = y;
    }
    g_mx = inside ? x : -1;
    g_my = inside ? y : -1;
  }
  bool fed;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    fed = g_feed_on;
  }
  HWND hwnd = window();
  // With a feed or in headless mode the real cursor is left alone.
  if (fed || !hwnd || settings().headless) return;
  RECT v;
  view_rect(&v);
  int vw = v.right - v.left, vh = v.bottom - v.top;
  if (vw <= 0 || vh <= 0) return;
  // The inverse of map_mouse: with a 1280 screen and a 960 wide view, x 320 lands 240 pixels into
  // the view.
  POINT p{v.left + static_cast<LONG>(static_cast<int64_t>(x) * vw / sw),
          v.top + static_cast<LONG>(static_cast<int64_t>(y) * vh / sh)};
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Stored while p is still in client pixels, before ClientToScreen, so the next latch sees the
    // move even if no mouse message has arrived.
    g_raw_mouse_in = true;
    g_raw_cx = p.x;
    g_raw_cy = p.y;
  }
  ClientToScreen(hwnd, &p);
  SetCursorPos(p.x, p.y);
}
KIV_CATCH()

}  // extern "C"
