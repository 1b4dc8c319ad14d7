// Shared set-up of the engine tests: every test runs headless on the virtual
// clock, with the data folder in this executable's scratch folder.
#pragma once
#include <string>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"

namespace kt {

const KivTestApi* api();
std::string scratch();    // Windows path of the scratch folder
std::string data_root();  // KIV_DATA_PATH of these tests

// Sets (value null: removes) an engine setting and makes the engine read
// its settings again.
void set_setting(const char* key, const char* value);

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool write_text(const std::string& path, const std::string& text);
void make_dirs(const std::string& path);

// Log lines logged after seq, as text.
std::vector<std::string> log_since(uint32_t seq);

// One engine session: KivInit on construction, KivUninit on destruction.
struct Engine {
  explicit Engine(KivStartFunc start = nullptr, uint32_t screen_w = 1280, uint32_t screen_h = 720);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  EngineParameters params{};
  int ok = 0;
};

}  // namespace kt
