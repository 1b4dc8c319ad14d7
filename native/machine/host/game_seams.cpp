// The rest of the game as the script machine sees it, in the host build:
// command tables whose slots are all empty (tests and fuzz targets put their
// commands in with command_handler_replace), no modules and no frame-road
// calls, and an access list that keeps nothing.
#include "shell/system_data.h"
#include "vm/machine.h"
#include "vm/modules.h"

namespace {

// Enough slots for the tests' borrowed ones (module 9, 52 to 54).
constexpr uint32_t kSlots = 64;
CommandRow g_rows[kCommandModuleCount][kSlots];

}  // namespace

#define KN_MODULE(n) \
  { nullptr, g_rows[n], kSlots }
CommandModule kCommandModules[kCommandModuleCount] = {
    {nullptr, nullptr, 0}, {nullptr, nullptr, 0}, KN_MODULE(2),  KN_MODULE(3),  KN_MODULE(4),  KN_MODULE(5),
    KN_MODULE(6),          KN_MODULE(7),          KN_MODULE(8),  KN_MODULE(9),  KN_MODULE(10), KN_MODULE(11),
    KN_MODULE(12),         KN_MODULE(13),         KN_MODULE(14), KN_MODULE(15), KN_MODULE(16), KN_MODULE(17),
    KN_MODULE(18),         KN_MODULE(19),         KN_MODULE(20), KN_MODULE(21), KN_MODULE(22), KN_MODULE(23),
};
#undef KN_MODULE

const ModuleEntry kModules[1] = {};
const uint32_t kModuleCount = 0;
const FrameRoad kFrameRoad = {};

AccessEntry* access_list_find(GameState*, const char*) { return nullptr; }
bool access_list_add(GameState*, const char*, uint8_t) { return true; }
void access_mark(GameState*, uint32_t) {}
