// kpack.exe packs a folder or a list, kmovie.exe writes a movie, and the
// engine reads what they wrote.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "engine_env.h"
#include "image_writer.h"

namespace {

std::string bin_dir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of('\\'));
}

int run(const std::string& cmdline) {
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::string cmd = cmdline;
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  DWORD code = 255;
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 254);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

std::string member(const char* name) {
  FileInfo info;
  HANDLE h = KivFileCreate(name, &info);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string s(info.size, '\0');
  DWORD got = 0;
  if (info.size) ReadFile(h, &s[0], info.size, &got, nullptr);
  CloseHandle(h);
  s.resize(got);
  return s;
}

TEST(Packer, FolderAndListArchivesAreReadByTheEngine) {
  std::string kpack = bin_dir() + "\\kpack.exe";
  if (GetFileAttributesA(kpack.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "kpack.exe not built";
  std::string src = kt::scratch() + "\\packsrc";
  kt::make_dirs(src + "\\sub");
  kt::write_text(src + "\\sub\\a.txt", "in a folder");
  kt::write_text(src + "\\b.txt", "top");
  ASSERT_EQ(run("\"" + kpack + "\" \"" + kt::data_root() + "\\packed.pac\" \"" + src + "\""), 0);
  std::string list = kt::scratch() + "\\pack.lst";
  kt::write_text(list, "# members\r\n" + src + "\\b.txt=renamed\\b.bin\r\n" + src + "\\sub\\a.txt\r\n");
  ASSERT_EQ(run("\"" + kpack + "\" \"" + kt::data_root() + "\\listed.pac\" -l \"" + list + "\""), 0);
  EXPECT_NE(run("\"" + kpack + "\" \"" + kt::data_root() + "\\none.pac\" \"" + src + "\\missing\""), 0);
  EXPECT_EQ(GetFileAttributesA((kt::data_root() + "\\none.pac").c_str()), INVALID_FILE_ATTRIBUTES)
      << "a failed run leaves no archive";

  KivSystemPathClear();
  KivSystemPathSet("packed");
  KivSystemPathSet("listed");
  EXPECT_EQ(member("SUB\\A.TXT"), "in a folder");
  EXPECT_EQ(member("b.txt"), "top");
  EXPECT_EQ(member("renamed/b.bin"), "top");
  EXPECT_EQ(member("a.txt"), "in a folder");
  KivSystemPathClear();
}

TEST(MovieTool, PicturesBecomeFramesTheEngineShows) {
  std::string kmovie = bin_dir() + "\\kmovie.exe";
  if (GetFileAttributesA(kmovie.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "kmovie.exe not built";
  std::string dir = kt::scratch() + "\\movie";
  kt::make_dirs(dir);
  std::vector<uint32_t> a(6 * 4, 0xFF112233u), b(6 * 4, 0x80445566u);
  ASSERT_TRUE(kt::write_bytes(dir + "\\a.bmp", kestrav::fixtures::bmp_encode(6, 4, a, 32)));
  ASSERT_TRUE(kt::write_bytes(dir + "\\b.tga", kestrav::fixtures::tga_encode(6, 4, b, 32)));
  ASSERT_TRUE(kt::write_bytes(dir + "\\small.tga", kestrav::fixtures::tga_encode(3, 4, b, 32)));
  std::string out = kt::data_root() + "\\made.mpg";
  ASSERT_EQ(
      run("\"" + kmovie + "\" \"" + out + "\" --fps 10 --lz4 \"" + dir + "\\a.bmp\" \"" + dir + "\\b.tga\""),
      0);
  EXPECT_NE(
      run("\"" + kmovie + "\" \"" + dir + "\\bad.mpg\" \"" + dir + "\\a.bmp\" \"" + dir + "\\small.tga\""),
      0);
  EXPECT_EQ(GetFileAttributesA((dir + "\\bad.mpg").c_str()), INVALID_FILE_ATTRIBUTES)
      << "a failed run leaves no movie";
  ASSERT_EQ(run("\"" + kmovie + "\" \"" + dir + "\\count.mpg\" --count 8 2 5 --fps 30000/1001"), 0);

  kt::Engine e;
  ASSERT_TRUE(e.ok);
  KivHandle s = KivMSpriteLoad(0, out.c_str(), 1);
  ASSERT_NE(s, 0u);
  KivTestMovie q{};
  ASSERT_TRUE(kt::api()->gfx_query(KIV_Q_MOVIE, s, &q, sizeof q));
  EXPECT_EQ(q.frames, 2u);
  EXPECT_EQ(q.width, 6u);
  int32_t pitch = 0, rows = 0;
  const uint32_t* px = KivSpriteLock(s, &pitch, &rows);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[0], 0xFF112233u);
  KivSpriteUnlock(s);
  KivMSpritePlay(s, 0);
  kt::api()->clock_advance(100);  // frame 1 at 10 frames a second
  kt::api()->run_frames(1);
  px = KivSpriteLock(s, &pitch, &rows);
  EXPECT_EQ(px[size_t(3) * pitch + 5], 0x80445566u);
  KivSpriteUnlock(s);
  KivHandle c = KivMSpriteLoad(0, (dir + "\\count.mpg").c_str(), 1);
  ASSERT_TRUE(kt::api()->gfx_query(KIV_Q_MOVIE, c, &q, sizeof q));
  EXPECT_EQ(q.frames, 5u);
}

}  // namespace
