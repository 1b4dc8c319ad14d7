/*
 * Starts the engine for the drawing tests and gives them scratch files, composed frames and
 * sprites that are released at scope end. api() sets the environment, then initialises the engine
 * and keeps the test interface in g_api, which later calls return at once. compose() goes through
 * api(), runs one frame and copies its pixels out; frame_pixel() composes anew on each call.
 */
#include "render_env.h"
#include "process_launch.h"

#include <gtest/gtest.h>

#include <cstring>

namespace render_test {
namespace {

int KIVAPI start_func(void) { return 1; }

const KivTestApi* g_api = nullptr;

}  // namespace

const KivTestApi* api() {
  if (g_api) return g_api;
  // RENDER_TEST_WINDOW=1 shows the window and presents every frame (a
  // look at the real presentation path by hand).
  char show[8];
  // The call returns 0 when the variable is absent, so RENDER_TEST_WINDOW=0 shows the window too.
  if (!GetEnvironmentVariableA("RENDER_TEST_WINDOW", show, sizeof show))
    SetEnvironmentVariableA("KIV_HEADLESS", "1");
  SetEnvironmentVariableA("KIV_CLOCK", "virtual");
  SetEnvironmentVariableA("KIV_DATA_PATH", scratch_dir().c_str());  // archives go there
  SetEnvironmentVariableA("KIV_CLOCK_STEP_MS", "16");
  static EngineParameters p;
  KivDefaultCreate(&p);
  p.start_func = start_func;
  p.screen_w = kScreenW;
  p.screen_h = kScreenH;
  // g_api stays null on failure, so the next api() call runs the whole start again.
  if (!KivInit(&p)) {
    ADD_FAILURE() << "KivInit failed";
    return nullptr;
  }
  g_api = KivTestGetInterface(KIV_TEST_API_VERSION);
  if (!g_api) ADD_FAILURE() << "no test interface";
  return g_api;
}

std::string scratch_dir() { return test_scratch_dir(); }

std::string write_scratch(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = scratch_dir() + "\\" + name;
  HANDLE f =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(f, INVALID_HANDLE_VALUE) << path;
  DWORD n = 0;
  if (!bytes.empty()) WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
  CloseHandle(f);
  return path;
}

std::vector<uint32_t> compose() {
  const KivTestApi* a = api();
  // The stand-by frame is full size and all zero, so at() stays in range for callers that go on
  // after a failure.
  if (!a) return std::vector<uint32_t>(size_t(kScreenW) * kScreenH, 0);
  a->run_frames(1);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!a->frame(&px, &w, &h) || w != kScreenW || h != kScreenH) {
    ADD_FAILURE() << "no frame";
    return std::vector<uint32_t>(size_t(kScreenW) * kScreenH, 0);
  }
  return std::vector<uint32_t>(px, px + size_t(w) * h);
}

uint32_t frame_pixel(int x, int y) { return at(compose(), x, y); }

Sprites::~Sprites() {
  for (KivHandle h : handles_) KivSpriteRelease(0, h);
}

KivHandle Sprites::solid(int x, int y, int w, int h, uint32_t argb, int priority) {
  api();
  KivHandle s = add(KivSpriteCreate(0, w, h, priority));
  KivSpritePaint(s, nullptr, argb);
  KivSpriteSetPos(s, float(x), float(y), 0.0f);
  KivSpriteViewCtrl(s, 1);
  return s;
}

KivHandle Sprites::picture(int x, int y, int w, int h, const std::vector<uint32_t>& px, int priority) {
  api();
  KivHandle s = add(KivSpriteCreate(0, w, h, priority));
  int32_t pitch = 0, rows = 0;
  uint32_t* d = KivSpriteLock(s, &pitch, &rows);
  // pitch counts pixels, not bytes, since it is added to a uint32_t pointer. px has no row padding
  // and must hold w * h values.
  if (d)
    for (int y = 0; y < h; ++y) std::memcpy(d + size_t(y) * pitch, px.data() + size_t(y) * w, size_t(w) * 4);
  KivSpriteUnlock(s);
  KivSpriteSetPos(s, float(x), float(y), 0.0f);
  KivSpriteViewCtrl(s, 1);
  return s;
}

}  // namespace render_test
