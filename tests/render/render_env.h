// Shared set-up of the drawing tests: one engine per process, started
// headless on the virtual clock with a 1280 x 720 screen.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"

namespace render_test {

constexpr int kScreenW = 1280, kScreenH = 720;

const KivTestApi* api();    // starts the engine on first use
std::string scratch_dir();  // Windows path, no trailing backslash
// Writes bytes to scratch\name and returns the full path.
std::string write_scratch(const std::string& name, const std::vector<uint8_t>& bytes);

// Composes one frame and returns its pixel at (x, y).
uint32_t frame_pixel(int x, int y);
// Composes one frame and returns a copy of it.
std::vector<uint32_t> compose();
inline uint32_t at(const std::vector<uint32_t>& f, int x, int y) { return f[size_t(y) * kScreenW + x]; }

// Releases the sprites it was given when it goes out of scope, so every test
// leaves an empty screen behind.
class Sprites {
 public:
  ~Sprites();
  KivHandle add(KivHandle h) {
    handles_.push_back(h);
    return h;
  }
  // A shown w x h sprite filled with argb at (x, y).
  KivHandle solid(int x, int y, int w, int h, uint32_t argb, int priority);
  // A shown sprite with the given pixels (w * h, top row first).
  KivHandle picture(int x, int y, int w, int h, const std::vector<uint32_t>& px, int priority);

 private:
  std::vector<KivHandle> handles_;
};

// Straight-alpha "over" of one channel, rounded.
inline uint32_t over(uint32_t s, uint32_t d, uint32_t a) { return (s * a + d * (255 - a) + 127) / 255; }
inline uint32_t over_px(uint32_t s, uint32_t d, uint32_t a) {
  return 0xFF000000u | over((s >> 16) & 255, (d >> 16) & 255, a) << 16 |
         over((s >> 8) & 255, (d >> 8) & 255, a) << 8 | over(s & 255, d & 255, a);
}

}  // namespace render_test
