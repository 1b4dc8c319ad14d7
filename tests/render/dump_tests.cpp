// Frame read-back: the test call and the dumps of chosen frames.
#include <gtest/gtest.h>

#include <cstring>

#include "render_env.h"
#include "vzt_writer.h"

using namespace render_test;

namespace {

std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> out;
  // A file that cannot be opened gives an empty vector, the same as an empty file; the check for
  // the frame that was not chosen relies on this.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return out;
  DWORD size = GetFileSize(f, nullptr), n = 0;
  out.resize(size);
  if (size) ReadFile(f, out.data(), size, &n, nullptr);
  CloseHandle(f);
  return out;
}

TEST(FrameDump, ChosenFramesAreWrittenAsTopDown32BitBmps) {
  // A picture and a line of text, as the demo game shows them.
  std::vector<uint32_t> grad(size_t(320) * 180);
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x)
      grad[size_t(y) * 320 + x] = 0xFF000000u | uint32_t(x * 255 / 319) << 16 | uint32_t(y * 255 / 179);
  Sprites sp;
  sp.picture(100, 100, 320, 180, grad, 10);
  // The font calls take no sprite handle, so they are made before the text is created, and the
  // effect is set back to 0 afterwards.
  KivFontSetFontSize(32);
  KivFontSetEffect(1);
  KivFontSetColor(0xFFFFFF, 0x203040);
  KivHandle text = sp.add(KivSpriteCreateText(0, "こんにちは、世界。", 5, -1));
  KivSpriteSetPos(text, 120, 320, 0);
  KivSpriteViewCtrl(text, 1);
  KivFontSetEffect(0);

  std::string dir = scratch_dir() + "\\dumps";
  CreateDirectoryA(dir.c_str(), nullptr);
  // With 41 as the last frame number, next is 42 and the dump is asked for at 43, so the first
  // compose() below must leave no file.
  uint32_t next = api()->frame_number() + 1;
  std::string when = std::to_string(next + 1);
  SetEnvironmentVariableA("KIV_DUMP_FRAMES", dir.c_str());
  SetEnvironmentVariableA("KIV_DUMP_AT", when.c_str());
  // The variables are set before this reload and cleared before the second one, so the dump
  // request covers just the two frames between.
  api()->reload_settings();
  uint32_t seq = api()->log_last_seq();
  compose();  // frame `next`: not chosen
  auto f = compose();
  SetEnvironmentVariableA("KIV_DUMP_FRAMES", nullptr);
  SetEnvironmentVariableA("KIV_DUMP_AT", nullptr);
  api()->reload_settings();

  char name[64];
  std::snprintf(name, sizeof name, "\\frame_%06u.bmp", next);
  EXPECT_TRUE(read_all(dir + name).empty());
  std::snprintf(name, sizeof name, "\\frame_%06u.bmp", next + 1);
  std::vector<uint8_t> bmp = read_all(dir + name);
  // A BMP has a 14-byte file header and a 40-byte info header, 54 in all, followed here by 4 bytes
  // a pixel without padding.
  ASSERT_EQ(bmp.size(), 54u + size_t(kScreenW) * kScreenH * 4);
  int32_t w, h;
  uint16_t bits;
  std::memcpy(&w, bmp.data() + 18, 4);
  std::memcpy(&h, bmp.data() + 22, 4);
  std::memcpy(&bits, bmp.data() + 28, 2);
  EXPECT_EQ(w, kScreenW);
  // A negative height marks rows stored from the top down, which lets the pixel bytes be compared
  // with the frame without flipping.
  EXPECT_EQ(h, -kScreenH);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(std::memcmp(bmp.data() + 54, f.data(), f.size() * 4), 0) << "the composed frame itself";
  EXPECT_NE(api()->log_find(seq, "hash"), 0u);
  // The picture and the text are both in it.
  EXPECT_EQ(at(f, 100, 100), 0xFF000000u);
  // The last pixel of the gradient, 100 + 319 and 100 + 179, where red and blue both reach 255.
  EXPECT_EQ(at(f, 419, 279), 0xFFFF00FFu);
  int lit = 0;
  for (int y = 320; y < 360; ++y)
    for (int x = 120; x < 420; ++x) lit += at(f, x, y) == 0xFFFFFFFFu;
  // The picture ends at row 279, so pure white in this area comes from the text.
  EXPECT_GT(lit, 100);
}

}  // namespace
