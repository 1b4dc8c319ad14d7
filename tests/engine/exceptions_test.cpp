// The engine's own failures stay inside it: with its allocations failing,
// exports give their failure values and log why, and the process goes on.
// Run in a child process, since before this held the process ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_env.h"

namespace {

int KIVAPI idle(void*) { return 0; }

// 0 when every call failed cleanly, else the number of the first that did not.
int calls_with_the_engine_out_of_memory() {
  kt::Engine e;
  if (!e.ok) return 100;
  KivHandle sprite = KivSpriteCreate(0, 8, 8, 1);
  KivHandle list = KivListCreate();
  if (!sprite || !list) return 101;
  uint32_t seq = kt::api()->log_last_seq();
  kt::api()->fail_new_above(8);
  void* data = reinterpret_cast<void*>(1);
  int32_t rect[4] = {0, 0, 4, 4};
  int first_bad = 0;
  auto check = [&](int n, bool ok) {
    if (!ok && !first_bad) first_bad = n;
  };
  check(1, KivSpriteCreate(0, 16, 16, 1) == 0);
  check(2, KivSpriteCreateText(0, "text", 1, -1) == 0);
  check(3, KivSpriteCopy(0, sprite, rect, rect, 1) == 0);
  check(4, KivSpriteLoad(0, "no_such_picture_with_a_long_name.vzt", 1) == 0);
  check(5, KivSystemPathSet("a_folder_with_a_long_enough_name") == 0);
  check(6, KivTaskCreate(idle, nullptr, 16, &data, 1, 0, "oom") == 0 && data == nullptr);
  check(7, KivAnimation(sprite, 1, 100) == 0);
  KivDebugPrintf(0, 0, "%s", std::string(500, 'x').c_str());
  kt::api()->fail_new_above(0);
  check(8, kt::api()->log_find(seq, "KivSpriteCreate: out of memory; the call failed") != 0);
  check(9, kt::api()->log_find(seq, "KivSystemPathSet: out of memory") != 0);
  // And the engine works on afterwards.
  check(10, KivSpriteCreate(0, 16, 16, 1) != 0);
  check(11, KivListPush(list, &data, 1) != 0);
  check(12, kt::api()->run_frames(2) == 2);
  if (first_bad) std::fprintf(stderr, "call %d did not fail cleanly\n", first_bad);
  return first_bad;
}

TEST(ExportsDeathTest, TheEngineOutOfMemoryFailsTheCallNotTheProcess) {
  EXPECT_EXIT(std::exit(calls_with_the_engine_out_of_memory()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
