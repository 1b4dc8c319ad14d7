/*
 * Sets up a game whose sound commands can be tested headless. The constructor writes the sound
 * files, registers their names for lookup by file(), and only then applies the sound defaults and
 * starts the voices. Tests then issue commands through call(), advance frames with run_ms() and
 * read the outcome through sound().
 */
#include "audio_env.h"

#include <gtest/gtest.h>

#include "audio/sound.h"
#include "mix_writer.h"
#include "shell/system_data.h"
#include "sound_writer.h"
#include "tables.h"
#include "vm/machine.h"

const std::vector<SoundFile> kSoundFiles = {
    {"A001", 500},   {"A002", 1500},  {"A012", 300},  {"ABCDEFGHIJKLMNOP01", 400},
    {"BGM01", 3000}, {"BGM02", 3000}, {"B001", 2000}, {"SE01", 300},
    {"SE02", 2000},  {"V_1", 800},    {"V_2", 800},   {"V_3", 800},
};

namespace {

// The files are written once per process and shared by later fixtures. ASSERT_TRUE returns from
// this function only, so the constructor carries on after a failed write.
void write_sounds() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const SoundFile& f : kSoundFiles)
        ASSERT_TRUE(write_data(std::string(f.name) + ".wav", kestrav::fixtures::wav_ramp16(8000, 1, f.ms)));
    ASSERT_TRUE(write_data("VSET.mix", fixtures::mix_encode({"V_1", "V_2", "V_3"})));
    // The 32-character name fills its record and leaves no room for a terminator.
    ASSERT_TRUE(write_data("VBAD.mix", fixtures::mix_encode({"V_1", std::string(32, 'V')})));
    ASSERT_TRUE(write_data("VNONE.mix", {}));
}

std::vector<std::string> file_names() {
    // a0, MISSING and ABCDEFGHIJKLMNOP get no data file here; they serve only as name operands.
    std::vector<std::string> names = {"VSET", "VBAD", "VNONE", "a0", "MISSING", "ABCDEFGHIJKLMNOP"};
    for (const SoundFile& f : kSoundFiles) names.push_back(f.name);
    return names;
}

}  // namespace

AudioGame::AudioGame() {
    write_sounds();
    std::vector<std::string> names = file_names();
    files(names);
    table_ = fixtures::file_table(names, false);
    sysdata_sound_defaults(c());
    voice_init(c());
}

AudioGame::~AudioGame() {
    // Runs before the base class destructor, while the context still exists.
    bgm_uninit(c());
    se_release_all(c());
    voice_reset(c());
}

uint32_t AudioGame::file(const std::string& name) const {
    int i = fixtures::file_index(table_, name);
    EXPECT_GE(i, 0) << name;
    return uint32_t(i);
}

uint32_t AudioGame::call(uint32_t id, std::initializer_list<uint32_t> args, int* ok) {
    CommandContext* ctx = c();
    // Pushed last to first, so the first argument ends on top of the stack.
    for (auto it = args.end(); it != args.begin();) value_stack_push(ctx, *--it);
    ctx->memory.result_index = 1;
    ctx->memory.registers[1] = 0xDEADBEEF;
    CommandHandler handler = command_handler(id);
    EXPECT_NE(handler, nullptr) << std::hex << id;
    int r = handler ? handler(ctx) : 0;
    if (ok) {
        *ok = r;
    } else {
        // Without ok, any return but 1 fails the test, a missing handler's 0 included.
        EXPECT_EQ(r, 1) << std::hex << id;
    }
    return ctx->memory.registers[1];
}

KivTestSound AudioGame::sound(uint32_t handle) const {
    KivTestSound out{};
    if (!kiv_test()->gfx_query(KIV_Q_SOUND, handle, &out, sizeof out)) out.state = -1;
    return out;
}

void run_ms(AudioGame& t, uint32_t ms) {
    // Rounds up to whole frames; 0 runs none.
    for (uint32_t done = 0; done < ms; done += kFrameMs) t.frame();
}
