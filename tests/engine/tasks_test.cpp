// Tasks and the frame loop: per-frame runs, procedure switches, order,
// KivEnd, destroy procedures and frees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_env.h"

namespace {

std::vector<std::string> g_events;
int g_runs_a = 0, g_runs_b = 0;

struct Data {
  const char* name;
  int runs;
  int end_at;            // KivEnd at this run (0 = never)
  KivHandle free_other;  // freed by this task's destroy
};

int KIVAPI proc_b(void*) {
  ++g_runs_b;
  g_events.push_back("b");
  return 0;
}

int KIVAPI proc_a(void* d) {
  ++g_runs_a;
  g_events.push_back("a@" + std::to_string(kt::api()->frame_number()));
  if (g_runs_a == 3) KivTaskChangeNext(proc_b);
  (void)d;
  return 0;
}

int KIVAPI proc_named(void* d) {
  auto* data = static_cast<Data*>(d);
  ++data->runs;
  g_events.push_back(std::string(data->name) + std::to_string(data->runs));
  if (data->end_at && data->runs == data->end_at) KivEnd();
  return 0;
}

int KIVAPI destroy_named(void* d) {
  auto* data = static_cast<Data*>(d);
  g_events.push_back(std::string("~") + data->name);
  if (data->free_other) KivTaskFree(data->free_other);
  return 0;
}

KivHandle make(const char* name, int priority, Data** out, KivTaskProc proc = proc_named) {
  void* p = nullptr;
  KivHandle t = KivTaskCreate(proc, destroy_named, sizeof(Data) + 64, &p, priority, 0, name);
  auto* d = static_cast<Data*>(p);
  if (d) d->name = name;
  if (out) *out = d;
  return t;
}

class Tasks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_runs_a = g_runs_b = 0;
  }
};

TEST_F(Tasks, RunsOncePerFrameWithZeroedDataAndSwitchesProcedure) {
  kt::Engine e;
  ASSERT_TRUE(e.ok);
  void* data = nullptr;
  KivHandle t = KivTaskCreate(proc_a, nullptr, 4096, &data, 1, 0, "A");
  ASSERT_NE(t, 0u);
  ASSERT_NE(data, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(data);
  bool zero = true;
  for (int i = 0; i < 4096; ++i) zero = zero && bytes[i] == 0;
  EXPECT_TRUE(zero);
  EXPECT_EQ(KivTaskGetTaskData(t), data);
  EXPECT_EQ(kt::api()->run_frames(5), 5u);
  EXPECT_EQ(g_runs_a, 3);
  EXPECT_EQ(g_runs_b, 2);
  std::vector<std::string> want = {"a@0", "a@1", "a@2", "b", "b"};
  EXPECT_EQ(g_events, want);
}

int g_imm_runs = 0;
int KIVAPI proc_imm_loop(void*) {
  ++g_imm_runs;
  KivTaskChangeNextImm(proc_imm_loop);
  return 0;
}
int KIVAPI proc_imm_first(void*) {
  g_events.push_back("first");
  KivTaskChangeNextImm(proc_b);
  return 0;
}

TEST_F(Tasks, ChangeNextImmRunsInTheSamePassUpToSixteenTimes) {
  kt::Engine e;
  void* d;
  KivTaskCreate(proc_imm_first, nullptr, 8, &d, 1, 0, "imm");
  g_imm_runs = 0;
  KivTaskCreate(proc_imm_loop, nullptr, 8, &d, 2, 0, "loop");
  EXPECT_EQ(kt::api()->run_frames(1), 1u);
  std::vector<std::string> want = {"first", "b"};
  EXPECT_EQ(g_events, want);
  EXPECT_EQ(g_imm_runs, 16);
  kt::api()->run_frames(1);
  EXPECT_EQ(g_imm_runs, 32);
}

TEST_F(Tasks, OrderIsPriorityThenCreation) {
  kt::Engine e;
  make("p2-", 2, nullptr);
  make("p1x", 1, nullptr);
  make("p1y", 1, nullptr);
  make("p0-", 0, nullptr);
  kt::api()->run_frames(1);
  std::vector<std::string> want = {"p0-1", "p1x1", "p1y1", "p2-1"};
  EXPECT_EQ(g_events, want);
}

int KIVAPI proc_spawner(void* d) {
  auto* data = static_cast<Data*>(d);
  if (data->runs++ == 0) make("late", 0, nullptr);  // lower priority value: would run first
  g_events.push_back("spawner");
  return 0;
}

TEST_F(Tasks, TaskCreatedDuringAPassWaitsForTheNextFrame) {
  kt::Engine e;
  Data* d;
  make("spawner", 1, &d, proc_spawner);
  kt::api()->run_frames(2);
  std::vector<std::string> want = {"spawner", "late1", "spawner"};
  EXPECT_EQ(g_events, want);
}

Data* g_d1;
Data* g_d2;
Data* g_d3;
int KIVAPI start_three(void) {
  make("T1", 1, &g_d1);
  g_d1->end_at = 3;
  make("T2", 2, &g_d2);
  make("T0", 0, &g_d3);
  return 1;
}

TEST_F(Tasks, KivEndStopsThePassAndRunsEveryDestroyOnceInCreationOrder) {
  uint32_t blocks = kt::api()->live_blocks();
  {
    kt::Engine e(start_three);
    ASSERT_TRUE(e.ok);
    KivRun();  // returns after T1's third run
    std::vector<std::string> want = {"T01", "T11", "T21", "T02", "T12", "T22",
                                     "T03", "T13", "~T1", "~T2", "~T0"};
    EXPECT_EQ(g_events, want);
    EXPECT_EQ(kt::api()->task_count(), 0u);
    EXPECT_EQ(kt::api()->live_handles(KIV_HT_TASK), 0u);
  }
  EXPECT_EQ(kt::api()->live_blocks(), blocks) << "task data not freed";
}

int KIVAPI start_refuses(void) {
  g_events.push_back("start");
  return 0;
}

TEST_F(Tasks, StartFunctionReturningZeroEndsAtOnce) {
  kt::Engine e(start_refuses);
  uint32_t composed = kt::api()->compose_count();
  KivRun();
  EXPECT_EQ(g_events, std::vector<std::string>{"start"});
  EXPECT_EQ(kt::api()->compose_count(), composed);
}

TEST_F(Tasks, DestroyFreeingAnotherTaskDestroysItOnce) {
  kt::Engine e;
  Data *a, *b;
  make("A", 1, &a);
  KivHandle tb = make("B", 1, &b);
  a->free_other = tb;
  kt::api()->run_frames(1);
  KivEnd();
  EXPECT_EQ(kt::api()->run_frames(1), 0u);  // the loop ends, destroys run
  std::vector<std::string> want = {"A1", "B1", "~A", "~B"};
  EXPECT_EQ(g_events, want);
}

KivHandle g_victim;
int KIVAPI proc_free_self(void* d) {
  auto* data = static_cast<Data*>(d);
  ++data->runs;
  g_events.push_back("self");
  KivTaskFree(g_victim);  // g_victim = this task: deferred until we return
  g_events.push_back("still-running");
  return 0;
}
int KIVAPI proc_free_other(void* d) {
  g_events.push_back("freer");
  KivTaskFree(g_victim);  // another task: destroyed now
  KivTaskFree(g_victim);  // twice: nothing
  (void)d;
  return 0;
}

TEST_F(Tasks, FreeOfTheRunningTaskIsDeferredFreeOfAnotherIsImmediate) {
  kt::Engine e;
  g_victim = make("S", 1, nullptr, proc_free_self);
  make("N", 2, nullptr);
  kt::api()->run_frames(2);
  std::vector<std::string> want = {"self", "still-running", "~S", "N1", "N2"};
  EXPECT_EQ(g_events, want);

  g_events.clear();
  make("F", 0, nullptr, proc_free_other);
  Data* v;
  g_victim = make("V", 1, &v);
  kt::api()->run_frames(2);
  std::vector<std::string> want2 = {"freer", "~V", "N3", "freer", "N4"};
  EXPECT_EQ(g_events, want2);
  KivTaskFree(0);
  KivTaskFree(0x30012345);  // invented handle
  KivTaskReProcess(g_victim);
}

TEST_F(Tasks, MaxFramesSettingEndsTheLoop) {
  kt::set_setting("KIV_MAX_FRAMES", "4");
  {
    kt::Engine e(+[]() -> int {
      make("M", 1, nullptr);
      return 1;
    });
    KivRun();
    EXPECT_EQ(kt::api()->frame_number(), 4u);
    std::vector<std::string> want = {"M1", "M2", "M3", "M4", "~M"};
    EXPECT_EQ(g_events, want);
  }
  kt::set_setting("KIV_MAX_FRAMES", nullptr);
}

TEST_F(Tasks, CallsBeforeInitFailQuietly) {
  void* d = reinterpret_cast<void*>(1);
  EXPECT_EQ(KivTaskCreate(proc_a, nullptr, 8, &d, 1, 0, "x"), 0u);
  EXPECT_EQ(d, nullptr);
  KivRun();
  KivUninit();
  KivUninit();
  EXPECT_EQ(KivInit(nullptr), 0);
  EngineParameters p;
  KivDefaultCreate(&p);
  p.screen_w = 100;
  EXPECT_EQ(KivInit(&p), 0);
  kt::Engine e;
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(KivInit(&e.params), 0) << "second KivInit";
}

TEST_F(Tasks, DefaultAndSystemParameters) {
  EngineParameters p;
  KivDefaultCreate(&p);
  EXPECT_EQ(p.frame_rate, 60u);
  EXPECT_EQ(p.window_w, 1280u);
  EXPECT_EQ(p.window_h, 720u);
  EXPECT_EQ(p.screen_w, 1280u);
  EXPECT_EQ(p.screen_h, 720u);
  EXPECT_EQ(p.flags, 0x9u);
  EXPECT_EQ(p.vsync, 1u);
  EXPECT_EQ(p.word26, 1u);
  EXPECT_EQ(p.word[2], 0u);
  kt::Engine e;
  e.params.word[5] = 100;  // reserved words come back as given
  KivUninit();
  e.params.word[5] = 100;
  e.params.word[16] = e.params.word[17] = 0x5FF;
  e.params.word25 = 77;
  ASSERT_TRUE(KivInit(&e.params));
  EngineParameters out;
  KivGetSystemParameters(&out);
  EXPECT_EQ(out.word[5], 100u);
  EXPECT_EQ(out.word[16], 0x5FFu);
  EXPECT_EQ(out.word25, 77u);
  EXPECT_EQ(out.window_w, 1280u);
  EXPECT_NE(KivGetWindowHandle(), nullptr);
  EXPECT_EQ(KivCheckWindowMode(), 0);
  KivWindowChangeMode(1);
  EXPECT_EQ(KivCheckWindowMode(), 1);
  KivGetSystemParameters(&out);
  EXPECT_EQ(out.window_w, 1280u) << "full screen reports the last window placement";
  KivWindowChangeMode(0);
  EXPECT_EQ(KivCheckWindowMode(), 0);
  EXPECT_STRNE(KivGetFilePath(), "");
}

}  // namespace
