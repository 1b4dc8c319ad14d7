// The engine started once per test process as the in-process benches use it:
// headless, on the virtual clock (16 ms a frame), its data folder given.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "kiv.h"
#include "kiv_test.h"

namespace kestrav::testing {

inline int KIVAPI headless_no_task(void) { return 1; }

// Settings beyond the common ones are set first; null when KivInit fails.
inline const KivTestApi* start_headless_engine(const char* title, const std::string& data_dir,
                                               std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    SetEnvironmentVariableA("KIV_HEADLESS", "1");
    SetEnvironmentVariableA("KIV_CLOCK", "virtual");
    SetEnvironmentVariableA("KIV_CLOCK_STEP_MS", "16");
    for (const auto& setting : extra) SetEnvironmentVariableA(setting.first, setting.second);
    CreateDirectoryA(data_dir.c_str(), nullptr);
    SetEnvironmentVariableA("KIV_DATA_PATH", data_dir.c_str());
    static EngineParameters p;
    KivDefaultCreate(&p);
    p.instance = GetModuleHandleA(nullptr);
    p.title = title;
    p.class_name = title;
    p.start_func = headless_no_task;
    if (!KivInit(&p)) return nullptr;
    return KivTestGetInterface(KIV_TEST_API_VERSION);
}

}  // namespace kestrav::testing
