// Loads through an interception in front of KivFileCreateEx that hands back
// handles of its own: only the intercepted ReadFile, KivFileSetFilePointer
// and CloseHandle know them, so any other call on one fails the load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image_writer.h"
#include "one_hook.h"
#include "render_env.h"
#include "vzt_writer.h"

using namespace render_test;
using namespace kestrav::fixtures;

namespace {

// One open of a virtual file. bytes points at a value in g_files, which stays put when other names
// are added to the map. closes is a count, not a flag, so that a double close shows up.
struct OpenFile {
  const std::vector<uint8_t>* bytes;
  uint64_t pos = 0;
  int closes = 0;
};

// Handles far from anything the system gives out.
constexpr uintptr_t kFirstFake = 0x7FF00000u;

std::map<std::string, std::vector<uint8_t>> g_files;
// Entries stay after a close and go only in TearDown, so no handle value is used twice within a
// test. The third open, for example, is kFirstFake + 8 and index 2.
std::vector<OpenFile> g_open;  // index = (handle - kFirstFake) / 4
int g_foreign_calls = 0;       // a fake handle reached a real function
void (*g_on_close)(HANDLE) = nullptr;

// Returns null for a handle that is not one of ours, which sends the hooks on to the real
// function. The lower bound is tested first because the subtraction would wrap below it. The
// pointer is good only until the next open, since push_back may move the entries.
OpenFile* fake(HANDLE h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kFirstFake || (v - kFirstFake) % 4 || (v - kFirstFake) / 4 >= g_open.size()) return nullptr;
  return &g_open[(v - kFirstFake) / 4];
}

// Each holds the real function's address until DetourAttach changes it to the trampoline. The
// hooks must call through these, as a call by name would come back to the hook.
void* g_create_real;
void* g_seek_real;
void* g_read_real;
void* g_close_real;

HANDLE KIVAPI fake_create(const char* name, uint32_t flags, uint32_t set, uint32_t r1, uint32_t r2,
                          FileInfo* info) {
  // A null name goes to the real function, since a std::string key cannot be built from it. Other
  // names must match a key of g_files exactly.
  auto it = name ? g_files.find(name) : g_files.end();
  if (it == g_files.end())
    return reinterpret_cast<decltype(&KivFileCreateEx)>(g_create_real)(name, flags, set, r1, r2, info);
  g_open.push_back(OpenFile{&it->second});
  info->offset = 0;
  info->stored_size = info->size = uint32_t(it->second.size());
  return reinterpret_cast<HANDLE>(kFirstFake + 4 * (g_open.size() - 1));
}

BOOL KIVAPI fake_seek(HANDLE h, LONG low, LONG high, LARGE_INTEGER* out, DWORD method) {
  OpenFile* f = fake(h);
  if (!f) return reinterpret_cast<decltype(&KivFileSetFilePointer)>(g_seek_real)(h, low, high, out, method);
  // Use after close is counted here and reported by TearDown, so the load sees an ordinary
  // failure.
  if (f->closes) {
    ++g_foreign_calls;
    return FALSE;
  }
  // low passes through uint32_t so that its sign does not spread into the upper half: high 0 with
  // low 0x80000000 is 2147483648, and high -1 with low -4 is -4.
  int64_t d = int64_t(uint64_t(uint32_t(high)) << 32 | uint32_t(low));
  int64_t base = method == FILE_BEGIN     ? 0
                 : method == FILE_CURRENT ? int64_t(f->pos)
                                          : int64_t(f->bytes->size());
  // A seek before the start fails and leaves pos as it was. One past the end is allowed, and
  // fake_read then gives 0 bytes.
  if (base + d < 0) return FALSE;
  f->pos = uint64_t(base + d);
  if (out) out->QuadPart = int64_t(f->pos);
  return TRUE;
}

BOOL WINAPI fake_read(HANDLE h, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED ov) {
  OpenFile* f = fake(h);
  if (!f) return reinterpret_cast<decltype(&ReadFile)>(g_read_real)(h, buffer, count, got, ov);
  if (f->closes || ov) {
    ++g_foreign_calls;
    return FALSE;
  }
  // The comparison keeps the unsigned subtraction from wrapping when pos is past the end. Reading
  // there succeeds with a count of 0, as ReadFile does at the end of a file.
  uint64_t left = f->pos < f->bytes->size() ? f->bytes->size() - f->pos : 0;
  DWORD n = DWORD(std::min<uint64_t>(left, count));
  if (n) std::memcpy(buffer, f->bytes->data() + f->pos, n);
  f->pos += n;
  if (got) *got = n;
  return TRUE;
}

BOOL WINAPI fake_close(HANDLE h) {
  OpenFile* f = fake(h);
  if (!f) return reinterpret_cast<decltype(&CloseHandle)>(g_close_real)(h);
  // Counted before the callback runs: the callback may open more files, which can move g_open and
  // leave f dangling.
  ++f->closes;
  if (g_on_close) g_on_close(h);
  return TRUE;
}

// Puts the four hooks in place around each test, then checks that every fake handle was closed
// exactly once.
class VirtualFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    api();
    HMODULE kiv = GetModuleHandleA("KIV.DLL");
    HMODULE k32 = GetModuleHandleA("kernel32.dll");
    g_create_real = reinterpret_cast<void*>(GetProcAddress(kiv, "KivFileCreateEx"));
    g_seek_real = reinterpret_cast<void*>(GetProcAddress(kiv, "KivFileSetFilePointer"));
    g_read_real = reinterpret_cast<void*>(GetProcAddress(k32, "ReadFile"));
    g_close_real = reinterpret_cast<void*>(GetProcAddress(k32, "CloseHandle"));
    // One transaction attaches all four hooks together. If a step asserted here fails, hooked_
    // stays false and TearDown detaches nothing.
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    DetourAttach(&g_create_real, reinterpret_cast<void*>(&fake_create));
    DetourAttach(&g_seek_real, reinterpret_cast<void*>(&fake_seek));
    DetourAttach(&g_read_real, reinterpret_cast<void*>(&fake_read));
    DetourAttach(&g_close_real, reinterpret_cast<void*>(&fake_close));
    ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
    hooked_ = true;
  }
  void TearDown() override {
    if (hooked_) {
      EXPECT_EQ(DetourTransactionBegin(), NO_ERROR);
      DetourDetach(&g_create_real, reinterpret_cast<void*>(&fake_create));
      DetourDetach(&g_seek_real, reinterpret_cast<void*>(&fake_seek));
      DetourDetach(&g_read_real, reinterpret_cast<void*>(&fake_read));
      DetourDetach(&g_close_real, reinterpret_cast<void*>(&fake_close));
      EXPECT_EQ(DetourTransactionCommit(), NO_ERROR);
    }
    // 0 here means a leaked handle and 2 a double close.
    for (size_t i = 0; i < g_open.size(); ++i) EXPECT_EQ(g_open[i].closes, 1) << "fake handle " << i;
    EXPECT_EQ(g_foreign_calls, 0);
    g_open.clear();
    g_files.clear();
    g_foreign_calls = 0;
    g_on_close = nullptr;
  }
  bool hooked_ = false;
};

// Copies the pixels without the row padding, so the result compares directly with kPic. A failed
// lock gives an empty vector, which then fails that comparison.
std::vector<uint32_t> read_sprite(KivHandle s, int w, int h) {
  std::vector<uint32_t> out;
  int32_t pitch = 0, rows = 0;
  uint32_t* px = KivSpriteLock(s, &pitch, &rows);
  if (!px) return out;
  for (int y = 0; y < h && y < rows; ++y)
    for (int x = 0; x < w; ++x) out.push_back(px[size_t(y) * pitch + x]);
  KivSpriteUnlock(s);
  return out;
}

// A 3 x 2 picture with mixed alpha. The third pixel has alpha 0 but a colour, so a loader that
// clears the colour of transparent pixels is noticed.
const std::vector<uint32_t> kPic = {0xFF102030, 0x80405060, 0x00708090, 0xFFA0B0C0, 0x40D0E0F0, 0xFF010203};

TEST_F(VirtualFiles, ImagesLoadAndLoadAgainFromTheCache) {
  VztPicture vz;
  vz.width = 3;
  vz.height = 2;
  vz.cell_width = 1;
  vz.pixels = kPic;
  g_files["vfs/pic.vzt"] = vzt_encode(vz, true);
  g_files["vfs/pic.tga"] = tga_encode(3, 2, kPic, 32, true);
  g_files["vfs/pic.bmp"] = bmp_encode(3, 2, kPic, 32);
  Sprites sp;
  for (const char* name : {"vfs/pic.vzt", "vfs/pic.tga", "vfs/pic.bmp"}) {
    SCOPED_TRACE(name);
    // Marks the log's present end, so the search below ignores errors from earlier loads.
    uint32_t errors_from = api()->log_last_seq();
    for (int round = 0; round < 2; ++round) {  // the second from the cache
      KivHandle s = sp.add(KivSpriteLoad(0, name, 1));
      ASSERT_NE(s, 0u) << "round " << round;
      EXPECT_EQ(read_sprite(s, 3, 2), kPic);
    }
    KivHandle info = sp.add(KivSpriteInfoCreate(name, 0, 0, 1));
    ASSERT_NE(info, 0u);
    SpriteInfo ii;
    KivSpriteGetInfo(info, &ii);
    EXPECT_EQ(ii.surface_w, 3u);
    EXPECT_EQ(ii.surface_h, 2u);
    EXPECT_EQ(api()->log_find(errors_from, "image load error"), 0u);
  }
  // Three names with two sprite loads and one info load each make 9, so a load served from the
  // cache opens its file as well.
  EXPECT_EQ(g_open.size(), 9u) << "every load opened its file once";
}

TEST_F(VirtualFiles, ExtraFontLoadsThroughTheInterception) {
  std::vector<uint32_t> strip(size_t(20) * 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 20; ++x) strip[size_t(y) * 20 + x] = 0xFF000000u | uint32_t(x / 2);
  g_files["vfs/digits.tga"] = tga_encode(20, 2, strip, 32);
  KivExFontLoad("vfs/digits.tga");
  KivFontSetFontSize(4);
  std::vector<uint32_t> px(16, 0);
  // Digit 3 is the cell at x 6 and 7 of the strip. At font size 4 it covers the whole 4 x 4
  // target, so both corner pixels have its colour.
  KivFontDrawText(px.data(), "%3", 0, 0, 4, 4);
  KivExFontUnload();
  EXPECT_EQ(px[0], 0xFF000003u);
  EXPECT_EQ(px[15], 0xFF000003u);
  EXPECT_EQ(g_open.size(), 1u);
}

// Loads enough other pictures, the first time the watched handle is closed,
// to push every older picture out of the cache.
HANDLE g_watched;
void evict_on_close(HANDLE h) {
  if (h != g_watched) return;
  // Cleared first, so the closes made by the five loads below run no callback. The test also reads
  // the null as proof that this part ran.
  g_on_close = nullptr;
  for (int i = 0; i < 5; ++i) {
    KivHandle s = KivSpriteLoad(0, ("vfs/big" + std::to_string(i) + ".vzt").c_str(), 1);
    EXPECT_NE(s, 0u);
    KivSpriteRelease(0, s);
  }
}

TEST_F(VirtualFiles, APictureEvictedBetweenOpenAndDecodeStillLoads) {
  VztPicture small;
  small.width = 3;
  small.height = 2;
  small.pixels = kPic;
  g_files["vfs/small.vzt"] = vzt_encode(small);
  VztPicture big;
  big.width = big.height = 2048;  // 16 MiB decoded: five of them fill the cache
  big.pixels.assign(size_t(2048) * 2048, 0xFF336699);
  std::vector<uint8_t> big_file = vzt_encode(big, true);
  // The five names share the same bytes and come to 5 * 16 = 80 MiB decoded.
  for (int i = 0; i < 5; ++i) g_files["vfs/big" + std::to_string(i) + ".vzt"] = big_file;

  Sprites sp;
  ASSERT_NE(sp.add(KivSpriteLoad(0, "vfs/small.vzt", 1)), 0u);
  // The second load finds the picture cached; it is evicted while the load
  // closes its file.
  g_watched = reinterpret_cast<HANDLE>(kFirstFake + 4 * g_open.size());
  // Set only after the first load, whose close must not start the eviction. g_watched is worked
  // out ahead from the index the next open will get.
  g_on_close = evict_on_close;
  uint32_t errors_from = api()->log_last_seq();
  KivHandle again = sp.add(KivSpriteLoad(0, "vfs/small.vzt", 1));
  EXPECT_EQ(g_on_close, nullptr) << "the eviction ran";
  ASSERT_NE(again, 0u);
  EXPECT_EQ(read_sprite(again, 3, 2), kPic);
  EXPECT_EQ(api()->log_find(errors_from, "image load error"), 0u);
}

}  // namespace
