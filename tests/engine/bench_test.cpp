// Benchmarks, not tests: run by hand with
//   engine_tests.exe --gtest_also_run_disabled_tests --gtest_filter=*DISABLED_Bench*
// They print figures and check nothing about speed.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_env.h"
#include "pac_writer.h"

namespace {

// Only differences between two calls mean anything. The arithmetic is done in double, so fractions
// of a millisecond survive: 25000 counts at 10 MHz give 2.5 ms.
double now_ms() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// Returns void because ASSERT_TRUE requires it. Member names run from member0.dat upwards, so
// member5.dat exists in any archive of at least six members.
void make_archive(const std::string& base, int members) {
  kestrav::fixtures::PacWriter w;
  for (int i = 0; i < members; ++i) w.add("bench\\member" + std::to_string(i) + ".dat", std::string(64, 'x'));
  ASSERT_TRUE(kt::write_bytes(kt::data_root() + "\\" + base + ".pac", w.build()));
}

// Gives the mean time of one open and close in microseconds: 40 ms over 2000 rounds is 20. The
// first failed open ends it with -1, and rounds must not be 0.
double open_cost_us(const char* name, int rounds) {
  double t0 = now_ms();
  for (int i = 0; i < rounds; ++i) {
    FileInfo info;
    HANDLE h = KivFileCreate(name, &info);
    if (h == INVALID_HANDLE_VALUE) return -1;
    CloseHandle(h);
  }
  return (now_ms() - t0) * 1000.0 / rounds;
}

TEST(DISABLED_Bench, OpenSmallAndLargeArchiveMembers) {
  make_archive("bench10", 10);
  make_archive("bench20k", 20000);
  const int rounds = 2000;
  // twice over, so that the second round runs warm
  for (const char* base : {"bench10", "bench20k", "bench10", "bench20k"}) {
    // The path is cleared and set again for each archive, so only that archive is searched and the
    // next open is timed with its directory read.
    KivSystemPathClear();
    KivSystemPathSet(base);
    double t0 = now_ms();
    FileInfo info;
    HANDLE h = KivFileCreate("bench\\member5.dat", &info);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    double first = now_ms() - t0;
    // Slash and case differ from the stored name, so the figure includes the cost of matching such
    // a spelling.
    double hit = open_cost_us("BENCH/MEMBER5.DAT", rounds);
    // The name does not exist, so this returns -1 after one try. The value is overwritten below;
    // only the warming counts.
    double miss = open_cost_us("bench\\missing.dat", 1);  // warm
    t0 = now_ms();
    // A separate loop, because open_cost_us gives up at the first failed open, and here every open
    // has to fail.
    for (int i = 0; i < rounds; ++i) {
      HANDLE m = KivFileCreate("bench\\missing.dat", &info);
      ASSERT_EQ(m, INVALID_HANDLE_VALUE);
    }
    miss = (now_ms() - t0) * 1000.0 / rounds;
    std::printf("[bench] %-9s first open (directory read) %.2f ms; open+close %.1f us; miss %.1f us\n", base,
                first, hit, miss);
  }
  // Leaves no benchmark archive on the search path for tests that run later in the same process.
  KivSystemPathClear();
}

TEST(DISABLED_Bench, ReadOneMegabyteMemberVersusPlainFile) {
  std::vector<uint8_t> mb(1 << 20);
  // 31 is odd, so the bytes pass through all 256 values before repeating, and misplaced data shows
  // up in the comparison.
  for (size_t i = 0; i < mb.size(); ++i) mb[i] = static_cast<uint8_t>(i * 31);
  kestrav::fixtures::PacWriter w;
  w.add("small.txt", "x");
  w.add("big.bin", mb);
  ASSERT_TRUE(kt::write_bytes(kt::data_root() + "\\benchbig.pac", w.build()));
  std::string plain = kt::data_root() + "\\plain.bin";
  ASSERT_TRUE(kt::write_bytes(plain, mb));
  KivSystemPathClear();
  KivSystemPathSet("benchbig");
  std::vector<uint8_t> buf(mb.size());
  const int rounds = 200;
  // Reads from the handle's current position and succeeds only if the whole megabyte arrives; a
  // short read counts as a failure.
  auto read_all = [&](HANDLE h) {
    DWORD got = 0;
    return ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got == buf.size();
  };
  double t0 = now_ms();
  for (int i = 0; i < rounds; ++i) {
    FileInfo info;
    HANDLE h = KivFileCreate("big.bin", &info);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(read_all(h));
    CloseHandle(h);
  }
  double member_ms = (now_ms() - t0) / rounds;
  // Checked once, outside the timed loop, on what the last round read. No seek came before it, so
  // the handle must arrive already placed at the member's data.
  ASSERT_EQ(buf, mb);
  t0 = now_ms();
  for (int i = 0; i < rounds; ++i) {
    HANDLE h = CreateFileA(plain.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(read_all(h));
    CloseHandle(h);
  }
  double plain_ms = (now_ms() - t0) / rounds;
  // reads alone, on one open handle: seek to the data and read it all
  FileInfo info;
  HANDLE m = KivFileCreate("big.bin", &info);
  HANDLE p = CreateFileA(plain.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(m, INVALID_HANDLE_VALUE);
  ASSERT_NE(p, INVALID_HANDLE_VALUE);
  t0 = now_ms();
  for (int i = 0; i < rounds; ++i) {
    // Each read leaves the position behind the data, so every round seeks back. For the member
    // that is its offset inside the archive, not 0.
    ASSERT_TRUE(KivFileSetFilePointer(m, static_cast<LONG>(info.offset), 0, nullptr, FILE_BEGIN));
    ASSERT_TRUE(read_all(m));
  }
  double member_read = (now_ms() - t0) / rounds;
  t0 = now_ms();
  for (int i = 0; i < rounds; ++i) {
    // The plain file goes through the same seek function, which keeps the two loops comparable.
    ASSERT_TRUE(KivFileSetFilePointer(p, 0, 0, nullptr, FILE_BEGIN));
    ASSERT_TRUE(read_all(p));
  }
  double plain_read = (now_ms() - t0) / rounds;
  CloseHandle(m);
  CloseHandle(p);
  // One MiB is 1.048576 MB, so dividing by milliseconds and multiplying by 1000 gives MB/s: 0.5 ms
  // is about 2097 MB/s.
  std::printf(
      "[bench] 1 MiB read alone: archive member %.3f ms (%.0f MB/s); plain file %.3f ms (%.0f MB/s)\n",
      member_read, 1.048576 / member_read * 1000.0, plain_read, 1.048576 / plain_read * 1000.0);
  std::printf(
      "[bench] 1 MiB: archive member open+read %.3f ms (%.0f MB/s); plain file open+read %.3f ms (%.0f "
      "MB/s)\n",
      member_ms, 1.048576 / member_ms * 1000.0, plain_ms, 1.048576 / plain_ms * 1000.0);
  KivSystemPathClear();
}

}  // namespace
