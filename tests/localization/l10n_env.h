// Shared set-up of the module's in-process tests: a scratch folder, and one
// engine per process, headless on the virtual clock, whose data folder is
// scratch\engine (loose files there are the "archive's" files).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kiv.h"
#include "kiv_test.h"

namespace l10n_test {

std::string scratch_dir();
std::string engine_data_dir();
// Writes bytes to the path and returns it.
std::string write_to(const std::string& path, const std::vector<uint8_t>& bytes);
// Starts the engine on first use.
const KivTestApi* engine();
// The sprite's pixels, w x h from the top left.
std::vector<uint32_t> sprite_pixels(KivHandle sprite, int w, int h);

}  // namespace l10n_test
