// The virtual clock and the scripted input feed: every run gives the same
// frames. Also the push/on/pull rules, repeat, clear and cancel.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_env.h"

namespace {

struct Seen {
  uint32_t time, push, on, pull, onex, keyex;
  int wheel, mx, my;
  bool operator==(const Seen& o) const {
    return time == o.time && push == o.push && on == o.on && pull == o.pull && onex == o.onex &&
           keyex == o.keyex && wheel == o.wheel && mx == o.mx && my == o.my;
  }
};
std::vector<Seen> g_seen;

int KIVAPI record(void*) {
  g_seen.push_back(Seen{KivtimeGetTime(), KivInputGetKeyPush(), KivInputGetKeyOn(), KivInputGetKeyPull(),
                        KivInputGetKeyOnEx(), KivInputGetKeyEx(), KivInputGetWheel(), KivInputGetMouseX(),
                        KivInputGetMouseY()});
  return 0;
}

KivInputFrame frame_of(uint32_t push, uint32_t on, uint32_t pull, int mx, int my, int wheel = 0) {
  KivInputFrame f{};
  f.push = push;
  f.on = on;
  f.pull = pull;
  f.mouse_x = mx;
  f.mouse_y = my;
  f.wheel = wheel;
  f.active = -1;
  return f;
}

void feed(uint32_t frame, const KivInputFrame& f) { kt::api()->feed(frame, &f); }

// The same input as a KIV_INPUT file.
std::vector<Seen> run_file_session() {
  g_seen.clear();
  std::string path = kt::scratch() + "\\feed.txt";
  kt::write_text(path,
                 "# a tap of Enter, a held Ctrl, the mouse\n"
                 "1: push=0x2 pull=0x2 mouse=640,360\n"
                 "2: push=0x8 on=0x8 wheel=120\n"
                 "4: pull=0x8 on=0 mouse=-1\n"
                 "5: push=0x800000 on=0x800000 mouse=10,20 keyex=0x8\n");
  kt::set_setting("KIV_INPUT", path.c_str());
  {
    kt::Engine e;
    void* d;
    KivTaskCreate(record, nullptr, 4, &d, 1, 0, "record");
    kt::api()->run_frames(7);
  }
  kt::set_setting("KIV_INPUT", nullptr);
  return g_seen;
}

}  // namespace

TEST(ClockAndInput, FeedGivesTheSameFramesOnEveryRunAndFromAFile) {
  // The API feed and the file describe the same input.
  auto run_api = [] {
    g_seen.clear();
    kt::Engine e;
    feed(1, frame_of(0x2, 0, 0x2, 640, 360));
    feed(2, frame_of(0x8, 0x8, 0, KIV_INPUT_HOLD, 0, 120));
    feed(4, frame_of(0, 0, 0x8, -1, -1));
    KivInputFrame f5 = frame_of(0x800000, 0x800000, 0, 10, 20);
    f5.keyex = 0x8;
    feed(5, f5);
    void* d;
    KivTaskCreate(record, nullptr, 4, &d, 1, 0, "record");
    kt::api()->run_frames(7);
    return g_seen;
  };
  std::vector<Seen> a = run_api();
  std::vector<Seen> b = run_api();
  std::vector<Seen> c = run_file_session();
  ASSERT_EQ(a.size(), 7u);
  EXPECT_TRUE(a == b) << "two runs differ";
  EXPECT_TRUE(a == c) << "file feed differs from the API feed";

  const uint32_t start = 0xFFFF0000u;
  for (uint32_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].time, start + 16 * i) << "frame " << i;
  EXPECT_EQ(a[0].mx, -1);  // before the feed moved it
  // frame 1: a tap reports push and pull, and is not held
  EXPECT_EQ(a[1].push, 0x2u);
  EXPECT_EQ(a[1].pull, 0x2u);
  EXPECT_EQ(a[1].on, 0u);
  EXPECT_EQ(a[1].mx, 640);
  EXPECT_EQ(a[1].my, 360);
  // frame 2: Ctrl pushed and held, wheel for this frame only
  EXPECT_EQ(a[2].push, 0x8u);
  EXPECT_EQ(a[2].on, 0x8u);
  EXPECT_EQ(a[2].wheel, 120);
  EXPECT_EQ(a[2].mx, 640) << "mouse holds";
  // frame 3: held, nothing pushed
  EXPECT_EQ(a[3].push, 0u);
  EXPECT_EQ(a[3].on, 0x8u);
  EXPECT_EQ(a[3].wheel, 0);
  // frame 4: released, mouse outside
  EXPECT_EQ(a[4].pull, 0x8u);
  EXPECT_EQ(a[4].on, 0u);
  EXPECT_EQ(a[4].mx, -1);
  EXPECT_EQ(a[4].my, -1);
  // frame 5: click with the window-mode key
  EXPECT_EQ(a[5].push, 0x800000u);
  EXPECT_EQ(a[5].keyex, 0x8u);
  EXPECT_EQ(a[5].mx, 10);
  EXPECT_EQ(a[6].keyex, 0u);
  EXPECT_EQ(a[6].on, 0x800000u);
}

TEST(ClockAndInput, AutoRepeatClearAndCancel) {
  g_seen.clear();
  kt::Engine e;
  feed(0, frame_of(0x4, 0x4 | 0x8, 0, KIV_INPUT_HOLD, 0));
  void* d;
  KivTaskCreate(record, nullptr, 4, &d, 1, 0, "record");
  kt::api()->run_frames(32);
  std::vector<uint32_t> pulses;
  for (uint32_t i = 0; i < g_seen.size(); ++i)
    if (g_seen[i].onex & 0x4) pulses.push_back(i);
  // push frame, then every 50 ms after a 400 ms delay (16 ms frames)
  std::vector<uint32_t> want = {0, 25, 29};
  ASSERT_GE(pulses.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(pulses.begin(), pulses.begin() + 3), want);

  KivInputKeyCancel(0x8, 1);
  EXPECT_EQ(KivInputGetKeyOn() & 0x8, 0u) << "cancelled at once";
  kt::api()->run_frames(1);
  EXPECT_EQ(g_seen.back().on & 0x8, 0u);
  KivInputKeyCancel(0x8, 0);
  kt::api()->run_frames(1);
  EXPECT_EQ(g_seen.back().on & 0x8, 0x8u) << "restored";
}

int g_after_clear_push = -1, g_after_clear_on = -1, g_before_clear = -1;
int KIVAPI clear_reader(void*) {
  if (KivInputGetKeyPush()) {
    g_before_clear = static_cast<int>(KivInputGetKeyPush());
    KivInputClear();
    g_after_clear_push = static_cast<int>(KivInputGetKeyPush() | KivInputGetWheel() | KivInputGetKeyPull());
    g_after_clear_on = static_cast<int>(KivInputGetKeyOn());
  }
  return 0;
}

TEST(ClockAndInput, InputClearDropsThisFramesPushesButKeepsHeldKeys) {
  kt::Engine e;
  feed(1, frame_of(0x800000, 0x800000, 0x2, 5, 5, 240));
  void* d;
  KivTaskCreate(clear_reader, nullptr, 4, &d, 1, 0, "clear");
  kt::api()->run_frames(3);
  EXPECT_EQ(g_before_clear, 0x800000);
  EXPECT_EQ(g_after_clear_push, 0);
  EXPECT_EQ(g_after_clear_on, 0x800000);
}

TEST(ClockAndInput, VirtualClockControls) {
  kt::Engine e;
  EXPECT_TRUE(kt::api()->clock_is_virtual());
  EXPECT_EQ(KivtimeGetTime(), 0xFFFF0000u);
  kt::api()->run_frames(2);
  EXPECT_EQ(KivtimeGetTime(), 0xFFFF0010u);
  KivUpdateTime();
  EXPECT_EQ(KivtimeGetTime(), 0xFFFF0010u) << "re-sampling changes nothing on the virtual clock";
  kt::api()->clock_advance(0x10000);  // across the wrap
  EXPECT_EQ(KivtimeGetTime(), 0x10u);
  kt::api()->clock_set(1000);
  kt::api()->run_frames(1);
  EXPECT_EQ(KivtimeGetTime(), 1016u);
  KivCursorSetPos(100, 200);
  EXPECT_EQ(KivInputGetMouseX(), 100) << "the same frame sees the new point";
  EXPECT_EQ(KivInputGetMouseY(), 200);
}

TEST(ClockAndInput, RandomIsSeededAndInRange) {
  kt::api()->seed(42);
  std::vector<int> a, b;
  for (int i = 0; i < 1000; ++i) a.push_back(KivRandomEx());
  kt::api()->seed(42);
  for (int i = 0; i < 1000; ++i) b.push_back(KivRandom());
  EXPECT_EQ(a, b);
  for (int v : a) ASSERT_GE(v, 0);
  kt::api()->seed(43);
  EXPECT_NE(KivRandomEx(), a[0]);
}

// Sets the rate every frame, as the game does, and works for most of a frame:
// the more work, the further apart a kept rate and a restarted one lie. The
// work is timed, since a busy host stretches the sleep.
double g_work_ms = 0;
double now_ms() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}
int KIVAPI busy_frame(void*) {
  KivFrameRateSet(60);
  const double t = now_ms();
  Sleep(12);
  g_work_ms += now_ms() - t;
  return 0;
}

TEST(ClockAndInput, RealClockFramesKeepTheRateWhileItIsSetEveryFrame) {
  kt::set_setting("KIV_CLOCK", "real");
  double ms = 0;
  {
    kt::Engine e;
    ASSERT_TRUE(e.ok);
    ASSERT_FALSE(kt::api()->clock_is_virtual());
    void* d;
    KivTaskCreate(busy_frame, nullptr, 4, &d, 1, 0, "busy");
    kt::api()->run_frames(2);  // the first frame starts the phase
    g_work_ms = 0;
    const double a = now_ms();
    EXPECT_EQ(kt::api()->run_frames(60), 60u);
    ms = now_ms() - a;
  }
  kt::set_setting("KIV_CLOCK", "virtual");
  // 60 frames at 60 fps are one second. A kept rate waits out only what the
  // work left of each interval; a restarted one waits a whole interval after
  // the work, about 1000 ms beyond it in all, however long the work took.
  EXPECT_GT(ms, 900.0);
  EXPECT_LT(ms - g_work_ms, 600.0) << "frames " << ms << " ms, work " << g_work_ms << " ms";
}
