/*
 * Gives the in-process tests their files and one running engine. The engine starts on the first
 * request and is shared from then on, so its state carries over between tests. Its settings go
 * through environment variables, which must be set before KivInit.
 */
#include "l10n_env.h"

#include <gtest/gtest.h>

#include <string.h>

#include "game_folder.h"
#include "process_launch.h"

namespace l10n_test {
namespace {

int KIVAPI start_func(void) { return 1; }

}  // namespace

std::string scratch_dir() { return test_scratch_dir(); }

std::string engine_data_dir() {
    const std::string dir = scratch_dir() + "\\engine";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

std::string write_to(const std::string& path, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(kestrav::fixtures::write_file(path, bytes)) << path;
    return path;
}

const KivTestApi* engine() {
    // Stays null after a failure, so the next call tries the start again.
    static const KivTestApi* api = nullptr;
    if (api) return api;
    SetEnvironmentVariableA("KIV_HEADLESS", "1");
    SetEnvironmentVariableA("KIV_CLOCK", "virtual");
    SetEnvironmentVariableA("KIV_DATA_PATH", engine_data_dir().c_str());
    // Static, so the parameters outlive this call.
    static EngineParameters p;
    KivDefaultCreate(&p);
    p.start_func = start_func;
    if (!KivInit(&p)) {
        ADD_FAILURE() << "KivInit failed";
        return nullptr;
    }
    api = KivTestGetInterface(KIV_TEST_API_VERSION);
    if (!api) ADD_FAILURE() << "no test interface";
    return api;
}

// Empty when the lock fails, and shorter than w x h when the sprite has fewer rows. The pitch
// counts pixels; w must not exceed it.
std::vector<uint32_t> sprite_pixels(KivHandle sprite, int w, int h) {
    std::vector<uint32_t> out;
    int32_t pitch = 0, rows = 0;
    uint32_t* px = KivSpriteLock(sprite, &pitch, &rows);
    if (!px) return out;
    for (int y = 0; y < h && y < rows; ++y)
        for (int x = 0; x < w; ++x) out.push_back(px[size_t(y) * pitch + x]);
    KivSpriteUnlock(sprite);
    return out;
}

}  // namespace l10n_test
