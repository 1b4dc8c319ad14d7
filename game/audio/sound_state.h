// The sound area of the command context: every channel of music, sound
// effects, voices and background voices, the volume groups, ducking, and the
// voice tables. Several records are also save-file or system.dat forms, so
// their sizes are held below. Kept apart from sound.h because context.h
// places the record.
#pragma once
#include <stdint.h>

constexpr uint32_t kSeChannelCount = 16;
constexpr uint32_t kSeGroupCount = 3;
constexpr uint32_t kSeExCount = 4;
constexpr uint32_t kBgmChannelCount = 2;
constexpr uint32_t kVoiceChannelCount = 9;  // 0..7 voices, 8 the extra channel
constexpr uint32_t kVoicePlainChannels = 8;
constexpr uint32_t kBgvChannelCount = 8;
constexpr uint32_t kAutopanCount = 16;
constexpr uint32_t kVoiceInfoCount = 32;
constexpr uint32_t kVoiceHookCount = 8;
constexpr uint32_t kSoundPrefixBytes = 16;  // a full prefix has no terminator
constexpr uint32_t kSoundNameBytes = 32;

// Volume groups, in the state's order.
enum SoundGroup : uint32_t {
    kGroupMaster = 0,
    kGroupBgm,
    kGroupVoice,
    kGroupBgv,
    kGroupSe0,
    kGroupSe1,
    kGroupSe2,
    kGroupCount
};

// Engine categories.
enum SoundCategory : int {
    kCategoryVoice = 1,
    kCategoryBgv = 2,
    kCategoryBgm = 3,
};

// The loop parameters as the engine takes them (SoundLoopInfo).
struct SoundLoop {
    uint32_t present;
    uint32_t p1, p2, p3;
};

struct SeChannel {
    uint32_t handle;
    uint32_t name_value;
    uint32_t flags;  // low half: play flags; kSeKept
    uint32_t group;
    uint32_t reserved[3];
    int32_t pan;
    char name[kSoundNameBytes];  // only for a string-register name
};
static_assert(sizeof(SeChannel) == 64);

struct SeExEntry {
    uint32_t used;
    uint32_t enabled;
    uint32_t volume;  // percent
    char prefix[kSoundPrefixBytes];
};
static_assert(sizeof(SeExEntry) == 28);

struct BgmChannel {
    uint32_t handle;
    uint32_t name_value;  // 0 = unused
    uint32_t flags;
    int32_t volume;  // percent; the start value of a running fade
    uint32_t reserved[4];
    char name[kSoundNameBytes];
    SoundLoop loop;
    int32_t fade_delta;
    uint32_t fade_time;
    uint32_t fade_start;
};
static_assert(sizeof(BgmChannel) == 92);

struct VoiceChannel {
    uint32_t handle;
    int32_t target;        // image-object slot or stand position
    uint32_t target_mode;  // 0 image, else stand position
    int32_t pan;
    uint32_t pan_mode;  // 2 while the autopan follows this voice
};
static_assert(sizeof(VoiceChannel) == 20);

struct BgvChannel {
    uint32_t handle;
    uint32_t name_value;
    uint32_t flags;  // 1 loop, 4 fade in
    uint32_t reserved[9];
    uint32_t enabled;
    uint32_t paused;
    uint32_t auto_pause;
    char prefix[kSoundPrefixBytes];
};
static_assert(sizeof(BgvChannel) == 76);
constexpr uint32_t kBgvPlayWords = 12;  // handle to the reserved words

struct AutopanEntry {
    int32_t target;
    uint32_t mode;
    char prefix[kSoundPrefixBytes];
};
static_assert(sizeof(AutopanEntry) == 24);

struct VoiceInfo {
    uint32_t used;
    uint32_t enabled;
    uint32_t volume;  // percent
    char prefix[kSoundPrefixBytes];
};
static_assert(sizeof(VoiceInfo) == 28);

struct VoiceCallHook {
    uint32_t armed;
    uint32_t start_label;  // code offsets, 0 = none
    uint32_t end_label;
    char prefix[kSoundPrefixBytes];
};
static_assert(sizeof(VoiceCallHook) == 28);

struct SoundState {
    uint32_t voice_wait_mask;  // bit n: the script waits for voice channel n
    uint32_t se_wait_channel;  // channel + 1, 0 = none
    int32_t se_pending_pan;
    SeChannel se[kSeChannelCount];
    BgmChannel bgm[kBgmChannelCount];
    VoiceChannel voice[kVoiceChannelCount];
    BgvChannel bgv[kBgvChannelCount];
    AutopanEntry autopan[kAutopanCount];
    // Kept in system.dat from here (hooks excepted).
    int32_t volume[kGroupCount];    // percent x 100
    uint32_t audible[kGroupCount];  // 1 audible, 0 muted
    VoiceCallHook hooks[kVoiceHookCount];
    uint32_t duck_enabled;
    int32_t duck_percent;
    uint32_t duck_audible;
    uint32_t voice_cut;
    uint32_t voice_info_enabled;
    VoiceInfo voice_info[kVoiceInfoCount];
    VoiceInfo voice_info_default;
    uint32_t autopan_enabled;
    int32_t autopan_range;
    SeExEntry se_ex[kSeExCount];
};
static_assert(sizeof(SoundState) == 3736);
