// The sound modules on the text window's bench: the engine headless on its
// virtual clock, WAV files in the data folder, File.dat naming them, and the
// commands called as the run loop calls them.
#pragma once
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "text_env.h"

// Module 4.
constexpr uint32_t kBgmPlay = cmd_id(4, 0), kBgmStop = cmd_id(4, 1), kBgmSetVolume = cmd_id(4, 2);
constexpr uint32_t kBgmSetVolumeUsers = cmd_id(4, 5), kBgmSetAutoVolume = cmd_id(4, 6), kBgmPause = cmd_id(4, 7);
constexpr uint32_t kGetBgmFilename = cmd_id(4, 8), kBgmLoad = cmd_id(4, 9), kMuteBgmAutoVolume = cmd_id(4, 15);
// Module 5.
constexpr uint32_t kSeLoad = cmd_id(5, 0), kSePlay = cmd_id(5, 1), kSePlayEx = cmd_id(5, 2), kSeStop = cmd_id(5, 3);
constexpr uint32_t kSeSetVolume = cmd_id(5, 4), kSeGetVolume = cmd_id(5, 5), kSeWait = cmd_id(5, 7);
constexpr uint32_t kSetSeInfo = cmd_id(5, 8), kGetSeExVolume = cmd_id(5, 9), kSeSetPan = cmd_id(5, 13);
constexpr uint32_t kSeMute = cmd_id(5, 14);
// Module 13.
constexpr uint32_t kVoicePlay = cmd_id(13, 0), kVoiceStop = cmd_id(13, 1), kSetVoiceInfo = cmd_id(13, 4);
constexpr uint32_t kVoiceEnable = cmd_id(13, 5), kIsVoiceEnable = cmd_id(13, 6), kVoiceInfoEnable = cmd_id(13, 7);
constexpr uint32_t kBgvPlay = cmd_id(13, 8), kBgvEnable = cmd_id(13, 10), kGetVoiceExVolume = cmd_id(13, 11);
constexpr uint32_t kSetVoiceExVolume = cmd_id(13, 12), kVoiceAutopanInitialize = cmd_id(13, 14);
constexpr uint32_t kVoiceAutopanEnable = cmd_id(13, 15), kSetVoiceAutopan = cmd_id(13, 16);
constexpr uint32_t kVoiceWait = cmd_id(13, 18), kBgvPause = cmd_id(13, 19), kSetBgvAutoVolume = cmd_id(13, 23);
constexpr uint32_t kVoiceMute = cmd_id(13, 24), kVoiceCall = cmd_id(13, 25);

constexpr uint32_t kMinus1 = 0xFFFFFFFFu;

// The fixture's sounds and their lengths in ms.
struct SoundFile {
    const char* name;
    uint32_t ms;
};
extern const std::vector<SoundFile> kSoundFiles;

class AudioGame : public TextGame {
public:
    AudioGame();
    ~AudioGame();
    // File.dat operand of a fixture name.
    uint32_t file(const std::string& name) const;
    // The command as the run loop calls it; returns its result register
    // (0xDEADBEEF when it wrote none) and its return value in *ok.
    uint32_t call(uint32_t id, std::initializer_list<uint32_t> args, int* ok = nullptr);
    // The engine's view of a sound; state -1 when the handle is not live.
    KivTestSound sound(uint32_t handle) const;
    SoundState& s() { return c()->sound; }

private:
    std::vector<uint8_t> table_;
};

// Runs frames until the time passes ms from now.
void run_ms(AudioGame& t, uint32_t ms);
