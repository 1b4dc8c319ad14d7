// The engine's own settings: KIV_* environment variables, over the keys of
// section [test] of KIV.ini beside the DLL. Read at the first call that needs
// them (never from DllMain, where the loader lock is held).
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core.h"
#include "engine_internal.h"

namespace kiv {
namespace {

std::mutex g_mu;
Settings* g_settings = nullptr;
std::map<std::string, std::string*>* g_raw = nullptr;  // leaked on purpose: pointers handed out

// KIV.ini beside the DLL, or the file KIV_INI names (tests).
std::string ini_path() {
  char path[MAX_PATH];
  DWORD e = GetEnvironmentVariableA("KIV_INI", path, MAX_PATH);
  if (e > 0 && e < MAX_PATH) return path;
  DWORD n = GetModuleFileNameA(core_module(), path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  char* slash = std::strrchr(path, '\\');
  if (!slash) return {};
  std::strcpy(slash + 1, "KIV.ini");
  return path;
}

// Returns true and the value when set in the environment or the ini.
bool lookup(const char* key, std::string& out) {
  char buf[2048];
  DWORD n = GetEnvironmentVariableA(key, buf, sizeof(buf));
  if (n > 0 && n < sizeof(buf)) {
    out.assign(buf, n);
    return true;
  }
  const std::string ini = ini_path();
  if (ini.empty() || GetFileAttributesA(ini.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  // ini keys may be written with or without the KIV_ prefix
  const char* names[2] = {key, std::strncmp(key, "KIV_", 4) == 0 ? key + 4 : key};
  for (const char* name : names) {
    n = GetPrivateProfileStringA("test", name, "\x01", buf, sizeof(buf), ini.c_str());
    if (!(n == 1 && buf[0] == '\x01')) {
      out.assign(buf, n);
      return true;
    }
  }
  return false;
}

bool truthy(const std::string& v) {
  return !(v.empty() || v == "0" || _stricmp(v.c_str(), "no") == 0 || _stricmp(v.c_str(), "off") == 0 ||
           _stricmp(v.c_str(), "false") == 0);
}

uint32_t number(const std::string& v, uint32_t fallback) {
  if (v.empty()) return fallback;
  char* end = nullptr;
  unsigned long long x = std::strtoull(v.c_str(), &end, 0);
  if (end == v.c_str()) return fallback;
  return static_cast<uint32_t>(x);
}

Settings* load() {
  auto* s = new Settings();
  std::string v;
  if (lookup("KIV_HEADLESS", v)) s->headless = truthy(v);
  if (lookup("KIV_CLOCK", v)) s->virtual_clock = _stricmp(v.c_str(), "virtual") == 0;
  if (lookup("KIV_CLOCK_STEP_MS", v)) s->clock_step_ms = number(v, 16);
  if (lookup("KIV_CLOCK_START", v)) s->clock_start = number(v, 0xFFFF0000u);
  if (lookup("KIV_MAX_FRAMES", v)) s->max_frames = number(v, 0);
  if (lookup("KIV_INPUT", v)) s->input_file = v;
  if (lookup("KIV_SEED", v) && !v.empty()) {
    s->has_seed = true;
    s->seed = number(v, 0);
  }
  if (lookup("KIV_LOG", v)) s->log_file = v;
  if (lookup("KIV_LOG_LEVELS", v)) {
    const char* p = v.c_str();
    while (*p) {
      char* end = nullptr;
      long x = std::strtol(p, &end, 0);
      if (end == p) {
        if (*p == 'E' || *p == 'e') s->log_levels.push_back('E');
        ++p;
        continue;
      }
      s->log_levels.push_back(static_cast<int>(x));
      p = end;
    }
  }
  if (lookup("KIV_TRACE", v)) s->trace_file = v;
  if (lookup("KIV_QUIT_ANSWER", v)) {
    if (_stricmp(v.c_str(), "no") == 0) s->quit_answer = 1;
    else if (_stricmp(v.c_str(), "ask") == 0) s->quit_answer = 2;
    else s->quit_answer = 0;
  }
  if (lookup("KIV_QUIT_AUTOCLOSE_MS", v)) s->quit_autoclose_ms = number(v, 0);
  if (lookup("KIV_DATA_PATH", v)) {
    while (!v.empty() && (v.back() == '\\' || v.back() == '/')) v.pop_back();
    s->data_path = v;
  }
  if (lookup("KIV_DEBUG", v)) s->debug = truthy(v);
  if (lookup("KIV_FORCE_ACTIVE", v) && !v.empty()) s->force_active = truthy(v) ? 1 : 0;
  if (lookup("KIV_FAIL_ALLOC", v) && !v.empty()) {
    if (v[0] == '>') s->fail_alloc_above = number(v.substr(1), 0);
    else s->fail_alloc_nth = number(v, 0);
  }
  if (lookup("KIV_FAIL_OPEN", v)) s->fail_open = v;
  return s;
}

}  // namespace

const Settings& settings() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_settings) g_settings = load();
  return *g_settings;
}

const char* setting(const char* key) {
  if (!key) return nullptr;
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_raw) g_raw = new std::map<std::string, std::string*>();
  auto it = g_raw->find(key);
  if (it != g_raw->end()) return it->second ? it->second->c_str() : nullptr;
  std::string v;
  std::string* value = lookup(key, v) ? new std::string(v) : nullptr;
  (*g_raw)[key] = value;
  return value ? value->c_str() : nullptr;
}

void settings_reload() {
  std::lock_guard<std::mutex> lock(g_mu);
  // Old records stay allocated: callers may still hold references.
  g_settings = load();
  if (g_raw) g_raw->clear();
}

}  // namespace kiv
