// What the three sound modules share: the loader, volumes, prefixes, pans,
// and the sound block of system.dat.
#include "audio/sound.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "byte_reader.h"
#include "kiv.h"
#include "shell/system_data.h"
#include "util/log.h"
#include "vm/scramble.h"

// sound_load passes a SoundLoop to the engine through a cast, which needs both records to have the
// same layout; this holds their sizes together.
static_assert(sizeof(SoundLoop) == sizeof(SoundLoopInfo));

namespace {

// Tried in this order, so an .ogg wins over a .wav of the same name. The null ends the loop in
// sound_load.
const char* const kSoundExtensions[] = {".ogg", ".wav", nullptr};

// Offsets of the system.dat block. Background voice comes before voice in
// the two groups there.
constexpr size_t kSysVolumes = 0;
// Seven volumes of 4 bytes come first, so the mute words start at 28 and the ducking words at 56.
constexpr size_t kSysAudible = 28;
constexpr size_t kSysDucking = 56;
constexpr size_t kSysVoiceCut = 68;
constexpr size_t kSysVoiceInfoEnabled = 72;
constexpr size_t kSysVoiceInfo = 76;
constexpr size_t kSysAutopan = 1000;
// Maps a place in the block to a group in memory: place 2, at byte 8, holds the background voice
// volume, although kGroupBgv is 3 in the state.
constexpr SoundGroup kSysGroupOrder[kGroupCount] = {kGroupMaster, kGroupBgm, kGroupBgv, kGroupVoice,
                                                    kGroupSe0,    kGroupSe1, kGroupSe2};
// 32 entries and the default make 33 x 28 = 924 bytes, and 76 + 924 = 1000. Adding an entry moves
// the autopan words and breaks existing system.dat files.
static_assert(kSysVoiceInfo + (kVoiceInfoCount + 1) * sizeof(VoiceInfo) == kSysAutopan);
static_assert(kSysAutopan + 8 == kSysdataSoundBytes);

// Reads the fields in the order write_voice_info lays them out. A short read is not reported here;
// sysdata_sound_read tests the reader once at the end.
void read_voice_info(kestrav::ByteReader& r, VoiceInfo* v) {
    v->used = r.u32();
    v->enabled = r.u32();
    v->volume = r.u32();
    r.bytes(v->prefix, sizeof v->prefix);
}

void write_voice_info(uint8_t* p, const VoiceInfo& v) {
    kestrav::store_u32(p, v.used);
    kestrav::store_u32(p + 4, v.enabled);
    kestrav::store_u32(p + 8, v.volume);
    memcpy(p + 12, v.prefix, sizeof v.prefix);
}

// Sends each stored volume times its 1-or-0 audible word, so a saved mute takes hold at once. The
// master goes to the primary volume, not to a category.
void apply_settings(CommandContext* c) {
    SoundState* s = sound_state_of(c);
    KivSoundSetPrimaryVolume(s->volume[kGroupMaster] * int32_t(s->audible[kGroupMaster]));
    KivSoundSetVolume(s->volume[kGroupBgm] * int32_t(s->audible[kGroupBgm]), kCategoryBgm);
    KivSoundSetVolume(s->volume[kGroupVoice] * int32_t(s->audible[kGroupVoice]), kCategoryVoice);
    KivSoundSetVolume(s->volume[kGroupSe1] * int32_t(s->audible[kGroupSe1]), 4);
    KivSoundSetVolume(s->volume[kGroupSe2] * int32_t(s->audible[kGroupSe2]), 6);
    KivSoundSetVolume(s->volume[kGroupSe0] * int32_t(s->audible[kGroupSe0]), 5);
}

}  // namespace

SoundState* sound_state_of(CommandContext* context) { return &context->sound; }

uint32_t sound_load(CommandContext* context, const char* name, int category, const SoundLoop* loop) {
    (void)context;
    // The skip returns before the loop and the log, so callers must take 0 as "no sound" and not
    // only as a missing file.
    if (get_skip_flags() & kSkipSceneBit) return 0;
    char path[260];
    for (const char* const* ext = kSoundExtensions; *ext; ++ext) {
        // snprintf returns the length it needed, not what it wrote, so a result of 260 or more
        // means the path was cut.
        int n = snprintf(path, sizeof path, "%s%s", name, *ext);
        if (n < 0 || size_t(n) >= sizeof path) continue;  // too long for a path: a miss
        uint32_t handle = KivSoundLoad(path, category, reinterpret_cast<const SoundLoopInfo*>(loop));
        if (handle) return handle;
    }
    if (category != kCategoryVoice) log_error("sound load error [%s]", name);
    return 0;
}

// The product is taken in 64 bits: 300000 percent gives 3000000000 on the way, too much for 32
// bits, while the result of 30000000 fits.
int32_t sound_percent_volume(int32_t percent) { return int32_t(int64_t(percent) * 10000 / 100); }

bool sound_prefix_match(const char* prefix, const char* name) {
    // A full prefix has no terminator, so its length is bounded by the field. A name shorter than
    // the prefix does not match.
    size_t n = strnlen(prefix, kSoundPrefixBytes);
    return strncmp(prefix, name, n) == 0;
}

bool sound_prefix_match_nocase(const char* prefix, const char* name) {
    size_t n = strnlen(prefix, kSoundPrefixBytes);
    for (size_t i = 0; i < n; ++i) {
        // If name ends early, its terminator differs from the prefix character, which is never 0
        // within n, so the loop returns before reading past the end. Only ASCII letters are
        // folded.
        char a = prefix[i], b = name[i];
        if (a >= 'a' && a <= 'z') a = char(a - 32);
        if (b >= 'a' && b <= 'z') b = char(b - 32);
        if (a != b) return false;
    }
    return true;
}

bool sound_prefix_store(char* prefix, const char* name) {
    size_t n = strlen(name);
    bool whole = n < kSoundPrefixBytes;
    // Keeps 15 characters so that a zero always follows: a name of 20 is cut to 15 and the result
    // is false. Clearing the field first removes the rest of a longer old prefix.
    if (!whole) n = kSoundPrefixBytes - 1;
    memset(prefix, 0, kSoundPrefixBytes);
    memcpy(prefix, name, n);
    return whole;
}

bool sound_name_value_valid(const CommandContext* context, uint32_t value) {
    // The top four bits tell a register from a file index; for a register the low 28 bits are its
    // number and must lie inside the register table.
    if ((value & 0xF0000000u) == kStringRegisterTag) return (value & 0x0FFFFFFFu) < kStringRegisterCount;
    const ScriptData& d = context->data;
    // Names take 32 bytes each after the header, so 3200 bytes give indices 0 to 99. The size test
    // keeps the unsigned subtraction from wrapping; without a file the count is 0 and every index
    // is refused.
    uint32_t names = d.file && d.file_size >= kTableHeaderBytes ? (d.file_size - kTableHeaderBytes) / 32 : 0;
    return value < names;
}

void sound_channel_name(CommandContext* context, uint32_t value, const char* stored, char* out) {
    if ((value & 0xF0000000u) == kStringRegisterTag) {
        memset(out, 0, kFileNameBytes);
        // The stored name may fill all 32 bytes without a terminator, so the copy is bounded and
        // the zeros written before it end the string.
        memcpy(out, stored, strnlen(stored, kSoundNameBytes));
        return;
    }
    resolve_file_value(out, &context->data, value, 1);
}

// Maps x from 0..1280 linearly onto -range..range and holds values outside at the ends. With range
// 1000, x 320 gives -500, 640 gives 0 and 1280 gives 1000.
static int32_t range_pan(int32_t range, int32_t x) {
    if (x < 0) return -range;
    if (x > 1280) return range;
    return int32_t(float(x) / 1280.0f * float(2 * range) - float(range));
}

int32_t sound_stand_pan(const SoundState* s, int32_t position) {
    // Positions lie 64 pixels apart: 0 is the left edge, 10 the centre at 640, 20 the right edge
    // at 1280. Others get an x just off screen, which range_pan turns into the full pan of that
    // side.
    int32_t x = position < 0 ? -64 : position <= 20 ? position * 64 : 1344;
    return range_pan(s->autopan_range, x);
}

int32_t sound_screen_pan(const SoundState* s, int32_t x) { return range_pan(s->autopan_range, x); }

// ---------------------------------------------------------------------------
// system.dat

void sysdata_sound_read(CommandContext* context, const uint8_t* block) {
    SoundState* s = sound_state_of(context);
    // A null block becomes a reader of length 0, so its reads fail and the defaults are set below.
    kestrav::ByteReader r(block, block ? kSysdataSoundBytes : 0);
    // Read everything first: a short block leaves the defaults, never half a block.
    int32_t volume[kGroupCount];
    uint32_t audible[kGroupCount];
    // The reads carry no offsets, so their order alone must agree with the kSys constants that
    // sysdata_sound_write uses.
    for (SoundGroup g : kSysGroupOrder) volume[g] = r.i32();
    for (SoundGroup g : kSysGroupOrder) audible[g] = r.u32();
    uint32_t duck_enabled = r.u32();
    int32_t duck_percent = r.i32();
    uint32_t duck_audible = r.u32();
    uint32_t voice_cut = r.u32();
    uint32_t info_enabled = r.u32();
    VoiceInfo info[kVoiceInfoCount + 1];
    for (VoiceInfo& v : info) read_voice_info(r, &v);
    uint32_t autopan_enabled = r.u32();
    int32_t autopan_range = r.i32();
    if (!r.ok()) {
        sysdata_sound_defaults(context);
        return;
    }
    memcpy(s->volume, volume, sizeof volume);
    memcpy(s->audible, audible, sizeof audible);
    s->duck_enabled = duck_enabled;
    s->duck_percent = duck_percent;
    s->duck_audible = duck_audible;
    s->voice_cut = voice_cut;
    s->voice_info_enabled = info_enabled;
    // Copies the first 32 entries; the 33rd is the default, which the state keeps in a field of
    // its own.
    memcpy(s->voice_info, info, sizeof s->voice_info);
    s->voice_info_default = info[kVoiceInfoCount];
    s->autopan_enabled = autopan_enabled;
    s->autopan_range = autopan_range;
    // Background voices reach the engine only through their own commands.
    apply_settings(context);
}

// The caller's block must hold kSysdataSoundBytes, 1008 bytes; the last word here ends exactly
// there. Volumes are stored as they are even when muted, with the mute in its own word.
void sysdata_sound_write(const CommandContext* context, uint8_t* block) {
    const SoundState* s = &context->sound;
    for (uint32_t i = 0; i < kGroupCount; ++i) {
        kestrav::store_u32(block + kSysVolumes + 4 * i, uint32_t(s->volume[kSysGroupOrder[i]]));
        kestrav::store_u32(block + kSysAudible + 4 * i, s->audible[kSysGroupOrder[i]]);
    }
    kestrav::store_u32(block + kSysDucking, s->duck_enabled);
    kestrav::store_u32(block + kSysDucking + 4, uint32_t(s->duck_percent));
    kestrav::store_u32(block + kSysDucking + 8, s->duck_audible);
    kestrav::store_u32(block + kSysVoiceCut, s->voice_cut);
    kestrav::store_u32(block + kSysVoiceInfoEnabled, s->voice_info_enabled);
    for (uint32_t i = 0; i < kVoiceInfoCount; ++i)
        write_voice_info(block + kSysVoiceInfo + i * sizeof(VoiceInfo), s->voice_info[i]);
    write_voice_info(block + kSysVoiceInfo + kVoiceInfoCount * sizeof(VoiceInfo), s->voice_info_default);
    kestrav::store_u32(block + kSysAutopan, s->autopan_enabled);
    kestrav::store_u32(block + kSysAutopan + 4, uint32_t(s->autopan_range));
}

void sysdata_sound_defaults(CommandContext* context) {
    SoundState* s = sound_state_of(context);
    memset(s->volume, 0, sizeof s->volume);
    // The background voice group is not in this list and keeps the 0 from the memset, though its
    // audible word is set to 1 like the others.
    for (SoundGroup g : {kGroupMaster, kGroupBgm, kGroupVoice, kGroupSe0, kGroupSe1, kGroupSe2}) s->volume[g] = 5000;
    for (uint32_t& a : s->audible) a = 1;
    // 5000 as stored, although ducking reads it as a percent.
    s->duck_enabled = 0;
    s->duck_percent = 5000;
    s->duck_audible = 0;
    s->voice_cut = 0;
    s->voice_info_enabled = 0;
    memset(s->voice_info, 0, sizeof s->voice_info);
    memset(&s->voice_info_default, 0, sizeof s->voice_info_default);
    s->autopan_enabled = 0;
    // With a range of 0 every pan computed from a position or a screen x comes out as 0.
    s->autopan_range = 0;
    // Volumes and audible words were just set to 5000 and 1, so these calls match the state and
    // the engine keeps no older level or mute.
    KivSoundSetPrimaryVolume(5000);
    KivSoundSetVolume(5000, kCategoryVoice);
    KivSoundSetVolume(5000, kCategoryBgm);
    KivSoundSetVolume(5000, 5);
    KivSoundSetVolume(5000, 4);
    KivSoundSetVolume(5000, 6);
}
