// The sprite table is shared with the work process: sprite calls from
// another thread while frames are composed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "render_env.h"
#include "vzt_writer.h"

using namespace render_test;

namespace {

TEST(Threads, SpriteCallsFromAWorkerWhileFramesCompose) {
  kestrav::fixtures::VztPicture pic;
  pic.width = 8;
  pic.height = 8;
  pic.pixels.assign(64, 0x80FFFFFF);
  std::string path = write_scratch("worker.vzt", kestrav::fixtures::vzt_encode(pic, true));
  uint32_t base = api()->live_handles(KIV_HT_SPRITE);
  std::atomic<bool> stop{false};
  std::atomic<int> loops{0};
  std::thread worker([&] {
    while (!stop) {
      KivRenderLock();  // as the script machine does around an instruction
      KivHandle a = KivSpriteLoad(0, path.c_str(), 100);
      KivHandle b = KivSpriteCreate(0, 16, 16, 50);
      KivRenderUnlock();
      KivSpritePaint(b, nullptr, 0xFF00FF00);
      KivSpriteSetPos(a, float(loops % 100), 10, 0);
      KivSpriteViewCtrl(a, 1);
      KivSpriteViewCtrl(b, 1);
      KivSpriteSetScale(b, 1.5f);
      SpriteInfo info;
      KivSpriteGetInfo(a, &info);
      KivMixSpriteToSprite(b, 0, 0, 8, 8, a, 0, 0);
      KivSpriteGetForeground(5, 5, 0);
      KivSpriteRelease(0, a);
      KivSpriteRelease(0, b);
      ++loops;
    }
  });
  for (int i = 0; i < 60 && loops < 200; ++i) compose();
  while (loops < 20) compose();
  stop = true;
  worker.join();
  EXPECT_EQ(api()->live_handles(KIV_HT_SPRITE), base);
}

}  // namespace
