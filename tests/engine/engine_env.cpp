/*
 * Prepares the process environment that the engine tests rely on, and wraps the engine's test
 * interface and session calls. A static object sets the scratch folder, data root, virtual clock
 * with its 16 ms step and quit answer during static initialization. The path helpers read those
 * values back from the environment, so no copy is kept here. Later changes go through set_setting,
 * which also has the engine reload its settings, while Engine pairs KivInit with KivUninit for one
 * session.
 */
#include "engine_env.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace kt {
namespace {

// A value that does not fit the buffer gives an empty string, like a missing one:
// GetEnvironmentVariableA then returns the size it needs, which is not below sizeof(buf).
std::string env(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
  return n > 0 && n < sizeof(buf) ? std::string(buf, n) : std::string();
}

// Runs before main, so the engine reads these at its first call.
struct Setup {
  Setup() {
    std::string s = env("KESTRAV_TEST_SCRATCH");
    if (s.empty()) {
      char tmp[MAX_PATH];
      GetTempPathA(MAX_PATH, tmp);
      s = std::string(tmp) + "kiv_engine_tests";
      CreateDirectoryA(s.c_str(), nullptr);
      SetEnvironmentVariableA("KESTRAV_TEST_SCRATCH", s.c_str());
    }
    std::string root = s + "\\data_root";
    CreateDirectoryA(root.c_str(), nullptr);
    SetEnvironmentVariableA("KIV_DATA_PATH", root.c_str());
    // KIV_HEADLESS=0 from outside runs them with a visible window (by hand)
    if (env("KIV_HEADLESS").empty()) SetEnvironmentVariableA("KIV_HEADLESS", "1");
    SetEnvironmentVariableA("KIV_CLOCK", "virtual");
    SetEnvironmentVariableA("KIV_CLOCK_STEP_MS", "16");
    SetEnvironmentVariableA("KIV_QUIT_ANSWER", "yes");
  }
} g_setup;

}  // namespace

const KivTestApi* api() {
  static const KivTestApi* a = KivTestGetInterface(KIV_TEST_API_VERSION);
  return a;
}

std::string scratch() { return env("KESTRAV_TEST_SCRATCH"); }
std::string data_root() { return env("KIV_DATA_PATH"); }

void set_setting(const char* key, const char* value) {
  SetEnvironmentVariableA(key, value);
  api()->reload_settings();
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write, and buffered data that
  // fails to flush counts as a failure.
  return std::fclose(f) == 0 && ok;
}

bool write_text(const std::string& path, const std::string& text) {
  return write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void make_dirs(const std::string& path) {
  // Starting at 3 passes over a drive prefix: C:\a\b creates C:\a, then C:\a\b. A folder that
  // already exists only makes its own call fail, which is ignored.
  for (size_t i = 3; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}

std::vector<std::string> log_since(uint32_t seq) {
  std::vector<std::string> out;
  api()->log_lines(
      seq,
      [](const KivLogLine* l, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(l->text); },
      &out);
  return out;
}

Engine::Engine(KivStartFunc start, uint32_t screen_w, uint32_t screen_h) {
  KivDefaultCreate(&params);
  params.instance = GetModuleHandleA(nullptr);
  params.title = "KIV engine test";
  params.class_name = "KIVEngineTest";
  params.start_func = start;
  params.screen_w = params.window_w = screen_w;
  params.screen_h = params.window_h = screen_h;
  ok = KivInit(&params);
}

Engine::~Engine() { KivUninit(); }

}  // namespace kt
