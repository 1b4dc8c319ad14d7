// Memory blocks, the scratch pool and allocation failure injection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine_env.h"

namespace {

TEST(Memory, BlocksAreAlignedClearedCountedAndCheckedOnFree) {
  uint32_t blocks = kt::api()->live_blocks();
  auto* a = static_cast<uint8_t*>(KivMemoryAlloc(1000, 1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  bool zero = true;
  for (int i = 0; i < 1000; ++i) zero = zero && a[i] == 0;
  EXPECT_TRUE(zero);
  void* z1 = KivMemoryAlloc(0, 0);
  void* z2 = KivMemoryAlloc(0, 0);
  EXPECT_NE(z1, nullptr);
  EXPECT_NE(z1, z2) << "size 0 gives unique blocks";
  EXPECT_EQ(KivMemoryAlloc(0x40000001u, 0), nullptr) << "over 1 GiB";
  EXPECT_EQ(kt::api()->live_blocks(), blocks + 3);

  uint32_t seq = kt::api()->log_last_seq();
  alignas(16) static uint8_t foreign[64] = {};
  KivMemoryFree(foreign + 16);
  KivMemoryFree(a + 1);
  EXPECT_NE(kt::api()->log_find(seq, "not a block of ours"), 0u);
  KivMemoryFree(nullptr);
  KivMemoryFree(a);
  KivMemoryFree(z1);
  KivMemoryFree(z2);
  EXPECT_EQ(kt::api()->live_blocks(), blocks);
}

TEST(Memory, UninitFreesBlocksStillLive) {
  {
    kt::Engine e;
    ASSERT_NE(KivMemoryAlloc(64, 0), nullptr);
    ASSERT_NE(KivMemoryAlloc(0, 0), nullptr);
    EXPECT_GE(kt::api()->live_blocks(), 2u);
  }
  EXPECT_EQ(kt::api()->live_blocks(), 0u);
  EXPECT_EQ(kt::api()->live_bytes(), 0u);
}

TEST(Memory, FailureInjection) {
  kt::api()->fail_alloc_nth(2);
  void* first = KivMemoryAlloc(8, 0);
  void* second = KivMemoryAlloc(8, 0);
  void* third = KivMemoryAlloc(8, 0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  kt::api()->fail_alloc_nth(0);
  kt::api()->fail_alloc_above(100);
  EXPECT_EQ(KivMemoryAlloc(101, 0), nullptr);
  void* small = KivMemoryAlloc(100, 0);
  EXPECT_NE(small, nullptr);
  kt::api()->fail_alloc_above(0);
  KivMemoryFree(first);
  KivMemoryFree(third);
  KivMemoryFree(small);
}

TEST(Memory, ScratchPool) {
  auto* p = static_cast<uint8_t*>(GetMemoryPool(0));
  ASSERT_NE(p, nullptr);
  p[KIV_MEMORY_POOL_SIZE - 1] = 1;  // the whole documented size is usable
  EXPECT_EQ(GetMemoryPool(0), p);
  EXPECT_EQ(GetMemoryPool(1), nullptr);
}

TEST(Memory, LogLinesKeepTheirBytesAndAreCutAtAGlyph) {
  uint32_t seq = kt::api()->log_last_seq();
  KivDebugPrintf(16, 0, "%s %d", "\x83\x51\x81\x5B\x83\x80", 7);
  KivErrorLogPrintf("error %s", "line");
  std::string huge(5000, '\x82');  // all lead bytes of two-byte glyphs
  for (size_t i = 1; i < huge.size(); i += 2) huge[i] = '\xA0';
  KivDebugPrintf(0, 0, "x%s", huge.c_str());
  std::vector<std::string> lines = kt::log_since(seq);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\x83\x51\x81\x5B\x83\x80 7");
  EXPECT_EQ(lines[1], "error line");
  EXPECT_LT(lines[2].size(), 4096u);
  EXPECT_EQ((lines[2].size() - 1) % 2, 0u) << "cut inside a glyph";
}

}  // namespace

namespace {

std::string slurp(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

TEST(Logs, LogAndTraceFiles) {
  std::string log = kt::scratch() + "\\engine.log";
  std::string trace = kt::scratch() + "\\engine.trace";
  kt::set_setting("KIV_LOG", log.c_str());
  kt::set_setting("KIV_LOG_LEVELS", "0,E");
  kt::set_setting("KIV_TRACE", trace.c_str());
  {
    kt::Engine e;
    KivDebugPrintf(0, 0, "an error %d", 1);
    KivDebugPrintf(16, 0, "script output");
    KivErrorLogPrintf("error log");
    FileInfo info;
    KivFileCreate("nothing-here.txt", &info);
    KivSystemPathSet("traced");
    KivSystemPathClear();
  }  // KivUninit closes both files
  kt::set_setting("KIV_LOG", nullptr);
  kt::set_setting("KIV_LOG_LEVELS", nullptr);
  kt::set_setting("KIV_TRACE", nullptr);
  std::string l = slurp(log);
  EXPECT_NE(l.find("0\tan error 1\n"), std::string::npos) << l;
  EXPECT_NE(l.find("E\terror log\n"), std::string::npos) << l;
  EXPECT_EQ(l.find("script output"), std::string::npos) << "level 16 filtered out";
  std::string t = slurp(trace);
  EXPECT_NE(t.find("open \"nothing-here.txt\""), std::string::npos) << t;
  EXPECT_NE(t.find("path set \"traced\""), std::string::npos) << t;
  EXPECT_NE(t.find("init 1280x720"), std::string::npos) << t;
}

}  // namespace

namespace {

TEST(Settings, IniKeysUnderEnvironmentVariables) {
  std::string ini = kt::scratch() + "\\KIV.ini";
  kt::write_text(ini, "[test]\r\nMAX_FRAMES=3\r\nKIV_TRACE_UNUSED=x\r\nKIV_SEED=77\r\n");
  SetEnvironmentVariableA("KIV_SEED", "5");
  kt::set_setting("KIV_INI", ini.c_str());
  EXPECT_STREQ(kt::api()->setting("KIV_MAX_FRAMES"), "3") << "key without the prefix";
  EXPECT_STREQ(kt::api()->setting("KIV_TRACE_UNUSED"), "x") << "key with the prefix";
  EXPECT_STREQ(kt::api()->setting("KIV_SEED"), "5") << "the environment wins";
  EXPECT_EQ(kt::api()->setting("KIV_NOT_SET"), nullptr);
  SetEnvironmentVariableA("KIV_SEED", nullptr);
  kt::set_setting("KIV_INI", nullptr);
  EXPECT_EQ(kt::api()->setting("KIV_MAX_FRAMES"), nullptr);
}

}  // namespace
