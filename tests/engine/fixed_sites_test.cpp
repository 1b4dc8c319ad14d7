// The two fixed places of KIV.dll, and the hookable entries.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "engine_env.h"

namespace {

// The sites are offsets from where the DLL was loaded, so they hold wherever Windows places it.
uint8_t* base() { return reinterpret_cast<uint8_t*>(GetModuleHandleA("KIV.DLL")); }

void write_site(const uint8_t bytes[4]) {
  uint8_t* site = base() + 0x15B11;
  DWORD old = 0;
  // Code pages are normally not writable, so the protection is opened for the copy and then put
  // back. A failed ASSERT leaves only this helper, not the calling test.
  ASSERT_TRUE(VirtualProtect(site, 4, PAGE_EXECUTE_READWRITE, &old));
  std::memcpy(site, bytes, 4);
  DWORD ignored;
  VirtualProtect(site, 4, old, &ignored);
}

// The four bytes encode mov dx, imm16, and the patch changes only the operand, from 0x0080 to
// 0x0001. charset() has to follow each write at once. The built bytes are put back at the end
// because later tests use the same loaded module.
TEST(FixedSites, CharsetSitePatchedAsTheModuleDoes) {
  ASSERT_NE(base(), nullptr);
  const uint8_t built[4] = {0x66, 0xBA, 0x80, 0x00};
  const uint8_t patched[4] = {0x66, 0xBA, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(base() + 0x15B11, built, 4), 0);
  EXPECT_EQ(kt::api()->charset(), 0x80u);
  write_site(patched);
  EXPECT_EQ(kt::api()->charset(), 1u);
  write_site(built);
  EXPECT_EQ(kt::api()->charset(), 0x80u);
}

TEST(FixedSites, QuitPromptIsPassedByItsAddress) {
  kt::Engine e;
  ASSERT_TRUE(e.ok);
  uint32_t before = kt::api()->message_box_count();
  kt::api()->request_close();
  ASSERT_EQ(kt::api()->message_box_count(), before + 1);
  KivMessageBoxRecord r{};
  // Records are indexed from zero, so the count taken before the request is the index of the new
  // one.
  ASSERT_TRUE(kt::api()->message_box(before, &r));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(r.text), base() + 0xEC49C);
  EXPECT_STREQ(r.text, "ゲームを終了しますか？");
  EXPECT_EQ(r.style, static_cast<uint32_t>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_STREQ(r.caption, "KIV engine test");
  EXPECT_EQ(r.answer, IDYES);
  EXPECT_EQ(kt::api()->run_frames(1), 0u) << "yes ends the loop";
}

TEST(FixedSites, HeadlessNoKeepsRunning) {
  kt::set_setting("KIV_QUIT_ANSWER", "no");
  {
    // The inner scope ends the session before the answer is set back to yes.
    kt::Engine e;
    uint32_t before = kt::api()->message_box_count();
    kt::api()->request_close();
    KivMessageBoxRecord r{};
    ASSERT_TRUE(kt::api()->message_box(before, &r));
    EXPECT_EQ(r.answer, IDNO);
    EXPECT_EQ(kt::api()->run_frames(2), 2u);
  }
  kt::set_setting("KIV_QUIT_ANSWER", "yes");
}

TEST(FixedSites, HookableEntriesStartWithTheHotPatchPrologue) {
  // mov edi, edi; push ebp; mov ebp, esp: five bytes in whole instructions, room for a hook's
  // 5-byte jump.
  const uint8_t prologue[5] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC};
  for (const char* name : {"KivFileCreateEx", "KivFileSetFilePointer", "KivVideoPlay"}) {
    auto* p = reinterpret_cast<const uint8_t*>(GetProcAddress(GetModuleHandleA("KIV.DLL"), name));
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(std::memcmp(p, prologue, 5), 0) << name;
  }
}

}  // namespace

namespace {

TEST(FixedSites, AskShowsTheRealBoxAndAutocloseAnswersYes) {
  kt::set_setting("KIV_QUIT_ANSWER", "ask");
  // Closes the real box after 300 ms; without it the test would wait for someone to answer.
  kt::set_setting("KIV_QUIT_AUTOCLOSE_MS", "300");
  {
    kt::Engine e;
    uint32_t before = kt::api()->message_box_count();
    kt::api()->request_close();
    KivMessageBoxRecord r{};
    ASSERT_TRUE(kt::api()->message_box(before, &r));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r.text), base() + 0xEC49C);
    EXPECT_EQ(r.answer, IDYES);
  }
  kt::set_setting("KIV_QUIT_ANSWER", "yes");
  kt::set_setting("KIV_QUIT_AUTOCLOSE_MS", nullptr);
}

}  // namespace
