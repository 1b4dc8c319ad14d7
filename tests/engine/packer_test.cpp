// kpack.exe packs a folder or a list, and the engine reads what it wrote.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "engine_env.h"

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

}  // namespace
