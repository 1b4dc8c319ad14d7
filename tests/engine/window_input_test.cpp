// The real window's messages as input (the feed off), mouse mapping through
// the aspect modes, and the window calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "engine_env.h"

namespace {

// PostMessageA queues the message and returns without waiting for it, so a test must run a frame
// before it looks at the result.
void post(UINT msg, WPARAM wp, LPARAM lp) { PostMessageA(KivGetWindowHandle(), msg, wp, lp); }
LPARAM xy(int x, int y) { return MAKELPARAM(x, y); }

struct Latched {
  uint32_t push, on, pull, keyex;
  int wheel, mx, my;
};
// The messages are queued first and one frame then takes them in together, so the values read back
// describe a single frame's input. A plain function pointer is taken, so the lambdas passed here
// cannot capture.
Latched latch_after(void (*posts)()) {
  posts();
  kt::api()->run_frames(1);
  return Latched{KivInputGetKeyPush(), KivInputGetKeyOn(),  KivInputGetKeyPull(), KivInputGetKeyEx(),
                 KivInputGetWheel(),   KivInputGetMouseX(), KivInputGetMouseY()};
}

TEST(WindowInput, KeysAndMouseFromWindowMessages) {
  kt::Engine e;
  ASSERT_TRUE(e.ok);
  Latched a = latch_after([] {
    post(WM_KEYDOWN, VK_RETURN, 1);
    post(WM_KEYDOWN, VK_CONTROL, 1);
    post(WM_KEYUP, VK_RETURN, 1 | (1u << 30) | (1u << 31));
    post(WM_MOUSEMOVE, 0, xy(100, 50));
    post(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), xy(100, 50));
  });
  // Enter went down and up within the same frame: it is in both push and pull but no longer in on.
  // Ctrl has no release yet, so it is in push and on.
  EXPECT_EQ(a.push, KIV_KEY_ENTER | KIV_KEY_CTRL);
  EXPECT_EQ(a.pull, KIV_KEY_ENTER);
  EXPECT_EQ(a.on, KIV_KEY_CTRL);
  EXPECT_EQ(a.wheel, 120);
  EXPECT_EQ(a.mx, 100);
  EXPECT_EQ(a.my, 50);

  Latched b = latch_after([] {
    post(WM_KEYDOWN, VK_CONTROL, 1 | (1u << 30));  // the system's repeat: no new push
    post(WM_LBUTTONDOWN, MK_LBUTTON, xy(10, 20));
    post(WM_SYSKEYDOWN, VK_RETURN, 1 | (1u << 29));  // Alt+Enter
  });
  // Alt+Enter counts twice, as a push of Enter and as the window mode request in keyex. The wheel
  // is back at 0 because its movement belongs to the frame that received it.
  EXPECT_EQ(b.push, KIV_MOUSE_LEFT | KIV_KEY_ENTER);
  EXPECT_EQ(b.on & KIV_KEY_CTRL, KIV_KEY_CTRL);
  EXPECT_EQ(b.keyex, KIV_KEYEX_WINDOW_MODE);
  EXPECT_EQ(b.wheel, 0);

  KivWindowChangeEnable(0);
  EXPECT_EQ(KivWindowChangeEnableIs(), 0);
  Latched c = latch_after([] { post(WM_SYSKEYDOWN, VK_RETURN, 1 | (1u << 29)); });
  EXPECT_EQ(c.keyex, 0u) << "forbidden by KivWindowChangeEnable";
  KivWindowChangeEnable(1);

  Latched d = latch_after([] {
    post(WM_LBUTTONUP, 0, xy(10, 20));
    post(WM_MOUSELEAVE, 0, 0);
  });
  // Once the mouse has left the window the position reads -1, -1, not the last place seen.
  EXPECT_EQ(d.pull, KIV_MOUSE_LEFT);
  EXPECT_EQ(d.mx, -1);
  EXPECT_EQ(d.my, -1);
}

TEST(WindowInput, MouseMapsThroughTheAspectMode) {
  kt::Engine e;
  KivChangeWindowSize(640, 480);  // a 4:3 client for a 16:9 picture
  int w = 0, h = 0;
  KivGetWindowSize(&w, &h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  struct Case {
    int mode, cx, cy, gx, gy;
  };
  // The picture is 1280x720 in a 640x480 client. Letterbox halves it, so client (320, 240) gives
  // (320 * 2, (240 - 60) * 2) = (640, 360). Stretch scales each axis by itself: 639 * 2 = 1278 and
  // 479 * 1.5 = 718.5, cut to 718. At 1:1 the client's corner lies (1280 - 640) / 2 = 320 and (720
  // - 480) / 2 = 120 into the picture.
  const Case cases[] = {
      {0, 320, 240, 640, 360},                           // letterbox: picture 640x360 at y 60
      {0, 320, 50, -1, -1},                              // on the bar
      {0, 0, 60, 0, 0},        {1, 320, 240, 640, 360},  // stretch
      {1, 0, 0, 0, 0},         {1, 639, 479, 1278, 718},
      {3, 0, 0, 320, 120},      // 1:1, centred: the client shows the middle of the picture
      {2, 320, 240, 640, 360},  // integer scale below 1 falls back to letterbox
      {7, 320, 240, 640, 360},  // unknown: as letterbox
  };
  for (const Case& c : cases) {
    // The mode is kept as given, even the unknown 7, and the last case leaves it set for the check
    // of the system parameters below.
    KivChangeAspectMode(c.mode);
    EXPECT_EQ(KivCheckAspectMode(), c.mode);
    post(WM_MOUSEMOVE, 0, xy(c.cx, c.cy));
    kt::api()->run_frames(1);
    EXPECT_EQ(KivInputGetMouseX(), c.gx) << "mode " << c.mode << " at " << c.cx << "," << c.cy;
    EXPECT_EQ(KivInputGetMouseY(), c.gy) << "mode " << c.mode << " at " << c.cx << "," << c.cy;
  }
  EngineParameters p;
  KivGetSystemParameters(&p);
  EXPECT_EQ(p.aspect_mode, 7u);
  EXPECT_EQ(p.window_w, 640u);
  EXPECT_EQ(p.window_h, 480u);
}

TEST(WindowInput, WindowCallsBeforeInitAndCursor) {
  // Starting from -1 makes the checks below fail if the call leaves the point unwritten.
  POINT c{-1, -1};
  KivWindowGetPosCenter(&c, 300, 150);
  EXPECT_GE(c.x, 0);
  EXPECT_GE(c.y, 0);
  EXPECT_EQ(KivGetWindowHandle(), nullptr);
  EXPECT_EQ(KivCheckWindowMode(), 0);
  // The engine is created here and not at the top, because the calls above have to run while there
  // is no window.
  kt::Engine e;
  // a 2x2 32-bit TGA, top-left origin
  std::vector<uint8_t> tga(18 + 16, 0xFF);
  // The 18 header bytes are cleared and then filled in: uncompressed true colour, 2 wide, 2 high,
  // 32 bits a pixel. The 16 bytes after them are the 2 * 2 * 4 bytes of pixels, left at 0xFF.
  for (int i = 0; i < 18; ++i) tga[i] = 0;
  tga[2] = 2;
  tga[12] = 2;
  tga[14] = 2;
  tga[16] = 32;
  tga[17] = 0x28;
  ASSERT_TRUE(kt::write_bytes(kt::data_root() + "\\cursor.tga", tga));
  uint32_t seq = kt::api()->log_last_seq();
  KivSetCursor("cursor.tga", 0, 9, 9);  // hot spot clamped to the image
  // Here the first argument is a number cast to a pointer and not the address of a name, so it
  // must not be read as a string.
  KivSetCursor(reinterpret_cast<const char*>(static_cast<uintptr_t>(0x7F00)), 1, 0, 0);
  EXPECT_EQ(kt::api()->log_find(seq, "KivSetCursor"), 0u);
  KivSetCursor("missing.tga", 0, 0, 0);
  EXPECT_NE(kt::api()->log_find(seq, "KivSetCursor"), 0u);
  KivCursorSetAutoHideTime(100);
  kt::api()->run_frames(10);
  KivCursorSetAutoHideTime(0);
  EXPECT_EQ(IsActive(), 0) << "a hidden window is not the foreground window";
  kt::api()->force(KIV_FORCE_ISACTIVE, 1);
  EXPECT_EQ(IsActive(), 1);
  kt::api()->force(KIV_FORCE_ISACTIVE, -1);
}

TEST(WindowInput, DebugWindowsAreRecordedInADebugRun) {
  kt::Engine e;
  KivDebugWindowCreate(10, "commands", 1);
  EXPECT_EQ(kt::api()->debug_window_count(), 0u) << "not a debug run";
  kt::api()->force(KIV_FORCE_DEBUGIS, 1);
  // Of these five calls three leave a record: 10, 16 and 12. The second call for 10 adds none and
  // 9 is refused, which puts window 12 at index 2.
  KivDebugWindowCreate(10, "commands", 1);
  KivDebugWindowCreate(10, "again", 1);
  KivDebugWindowCreate(16, "script", 1);
  KivDebugWindowCreate(9, "out of range", 1);
  KivDebugWindowCreate(12, "words", 3);
  // The engine keeps the address of slot, not the words themselves, so both are static and stay
  // valid through the frames run below.
  static uint32_t words[4] = {1, 2, 3, 4};
  static void* slot = words;
  KivDebugSetData(12, &slot, 4);
  ASSERT_EQ(kt::api()->debug_window_count(), 3u);
  KivDebugWindowRecord r{};
  ASSERT_TRUE(kt::api()->debug_window(2, &r));
  EXPECT_EQ(r.id, 12);
  EXPECT_EQ(r.kind, 3);
  EXPECT_STREQ(r.title, "words");
  EXPECT_EQ(r.slot, &slot);
  EXPECT_EQ(r.words, 4);
  KivDebugWindowSetState(1);
  EXPECT_EQ(KivDebugWindowGetState(), 1);
  KivDebugPrintf(16, 0, "shown in window 16");
  kt::api()->run_frames(20);
  kt::api()->force(KIV_FORCE_DEBUGIS, -1);
}

// The name box is a child EDIT of the game window; the feed types into it.
TEST(WindowInput, FedTextIsTypedIntoTheGameWindowsBox) {
  kt::Engine e;
  ASSERT_TRUE(e.ok);
  const uint32_t since = kt::api()->log_last_seq();
  uint32_t frame = kt::api()->frame_number();
  // Text is accepted for a frame even when there is no box; the lack of one shows up in the log
  // when that frame runs.
  ASSERT_EQ(kt::api()->feed_text(frame, "ab"), 1);
  kt::api()->run_frames(1);
  bool none_logged = false;
  for (const std::string& l : kt::log_since(since))
    none_logged |= l.find("no text box to type into") != std::string::npos;
  EXPECT_TRUE(none_logged) << "no box yet";

  // This box is made first and never shown, so a search that took the first EDIT child would type
  // into the wrong one. IsWindowVisible could not tell the two apart, since it also asks the
  // hidden parent.
  HWND hidden = CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 100, 20, KivGetWindowHandle(), nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  HWND box = CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 40, 100, 20, KivGetWindowHandle(), nullptr,
                             GetModuleHandleA(nullptr), nullptr);
  ASSERT_TRUE(box && hidden);
  ShowWindow(box, SW_SHOW);  // the parent stays hidden in a headless run
  SetWindowTextA(box, "XY");
  // The cases build on each other's text. The first replaces XY with two letters of two bytes
  // each; the second removes the last letter, both bytes of it, and adds z, a space and a
  // backslash; the third empties the box.
  struct Case {
    const char* fed;
    const char* shown;
  } cases[] = {
      {"\\a\\x82\\xa0\\x82\\xa2", "\x82\xa0\x82\xa2"},  // select all, then two full-width letters
      {"\\bz\\s\\\\", "\x82\xa0z \\"},                  // backspace deletes the whole character
      {"\\a\\b", ""},
  };
  for (const Case& c : cases) {
    frame = kt::api()->frame_number();
    ASSERT_EQ(kt::api()->feed_text(frame, c.fed), 1) << c.fed;
    kt::api()->run_frames(1);
    char text[64] = {};
    GetWindowTextA(box, text, sizeof text);
    EXPECT_STREQ(text, c.shown) << c.fed;
  }
  char untouched[8] = {};
  GetWindowTextA(hidden, untouched, sizeof untouched);
  EXPECT_STREQ(untouched, "") << "only the shown box";
  // Refused when fed, before any frame runs: an unknown escape, a hex escape with one digit, a
  // control character written as an escape, and a raw tab.
  for (const char* bad : {"\\q", "\\x1", "\\x07", "a\tb"}) EXPECT_EQ(kt::api()->feed_text(0, bad), 0) << bad;
  DestroyWindow(box);
  DestroyWindow(hidden);
  kt::api()->feed_clear();
}

}  // namespace
