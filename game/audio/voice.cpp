// Voices and background voices: a voice per text line or per command, voice
// sets (.mix), per-character volumes, pans that follow a character, hooks
// that run a script label when a voice starts or ends, waits, and the
// background voices' save block.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "audio/mix_format.h"
#include "audio/sound.h"
#include "kiv.h"
#include "stage/image.h"
#include "util/log.h"
#include "vm/machine.h"

namespace {

constexpr uint32_t kVoiceLoop = 1;
constexpr uint32_t kVoiceWait = 2;
constexpr uint32_t kVoiceFadeIn = 4;
// Not tested in voice_play_file: cmd_voice_play turns it into skip_check 0, so the voice is loaded
// and played even while skip flags are set.
constexpr uint32_t kVoiceNoSkipCheck = 8;
constexpr uint32_t kVoiceNoInfo = 0x40;
constexpr uint32_t kVoiceNoAutopan = 0x80;
// Leaves out the bgm_apply_auto_volume call, so the music is not touched when the voice starts.
constexpr uint32_t kVoiceNoDuck = 0x100;
constexpr uint32_t kBgvLoop = 1;
constexpr uint32_t kBgvFadeIn = 4;
constexpr uint32_t kExtraChannel = 8;
// One bit per voice channel, bit i for channel i; nine channels, for example, would give 0x1FF.
constexpr uint32_t kWaitBits = (1u << kVoiceChannelCount) - 1;

// The optional voice set: its voices are skipped while its probe file is missing.
const char kOptionalPrefix[] = "VO_QUENTAROSK";
const size_t kOptionalPrefixLength = sizeof kOptionalPrefix - 1;
// Set once by the probe in voice_init and read by voice_set_missing, so a voice file added while
// the game runs is not noticed before the next init.
bool g_optional_present = false;

SoundState* S(CommandContext* c) { return sound_state_of(c); }

// With minus_one the number -1 passes as well, and its meaning is up to the command: the first
// free channel when playing, the plain channels when stopping or waiting. A refused number is
// logged here, and the commands then return 0.
bool voice_channel_ok(int32_t channel, bool minus_one) {
    if ((channel >= 0 && channel < int32_t(kVoiceChannelCount)) || (minus_one && channel == -1)) return true;
    log_error("voice ch entry error [%d]", channel);
    return false;
}

bool bgv_channel_ok(int32_t channel, bool minus_one) {
    if ((channel >= 0 && channel < int32_t(kBgvChannelCount)) || (minus_one && channel == -1)) return true;
    log_error("bgv ch entry error [%d]", channel);
    return false;
}

// Index -1 is the default record.
VoiceInfo* voice_info_at(SoundState* s, int32_t index) {
    if (index == -1) return &s->voice_info_default;
    if (index >= 0 && index < int32_t(kVoiceInfoCount)) return &s->voice_info[index];
    // A null result is already logged, so the callers just return 0.
    log_error("voice info entry error [%d]", index);
    return nullptr;
}

// Decides only whether a voice that can't be loaded is logged; the load fails in the same way
// without it.
bool voice_check(CommandContext* c) { return game_state_of(c)->voice_check != 0; }

// Starts the input guard now with the largest 32-bit length. It is voice_wait_step that ends it,
// by writing length 0 when the last awaited channel is done.
void guard_forever(CommandContext* c) {
    c->input_guard.start = KivtimeGetTime();
    c->input_guard.length = 0xFFFFFFFFu;
}

// The fade time counts only with kVoiceFadeIn; without that flag the voice starts at once and the
// value is ignored.
void start(uint32_t handle, uint32_t flags, uint32_t fade) {
    int loop = (flags & kVoiceLoop) ? 1 : 0;
    if (flags & kVoiceFadeIn) {
        KivSoundPlayFade(handle, loop, fade);
    } else {
        KivSoundPlay(handle, loop);
    }
}

// Sets the volume of one voice, on top of the volume of the voice category. The first used record
// whose prefix matches wins, so if records 0 and 1 both match, record 0 is taken; with no match
// the default record applies. A disabled record gives volume 0: the voice still plays, silently,
// and so still holds waits and hooks.
void apply_info_volume(SoundState* s, uint32_t handle, const char* name) {
    if (!s->voice_info_enabled) {
        // 10000 is 100 percent, as the get commands show with their v * 100 / 10000.
        KivSoundSetVolumeChannel(handle, 10000);
        return;
    }
    const VoiceInfo* use = &s->voice_info_default;
    for (const VoiceInfo& v : s->voice_info) {
        if (v.used && sound_prefix_match(v.prefix, name)) {
            use = &v;
            break;
        }
    }
    KivSoundSetVolumeChannel(handle, use->enabled ? sound_percent_volume(int32_t(use->volume)) : 0);
}

// Works out the pan from where the target is now. A mode other than 0 hands the target to
// sound_stand_pan; mode 0 takes it as an image slot and pans to the middle of the sprite, so x 100
// with cell_w 64 gives 132. If the image or its sprite is gone, the voice keeps the last pan it
// had.
void autopan_compute(SoundState* s, VoiceChannel& ch) {
    int32_t pan;
    if (ch.target_mode != 0) {
        pan = sound_stand_pan(s, ch.target);
    } else {
        // The slot may come from a save file: image_at refuses one outside the pool.
        ImageObject* image = image_at(ch.target);
        if (image == nullptr || image->sprite == 0) return;
        SpriteInfo info{};
        if (!KivSpriteGetInfo(image->sprite, &info)) return;
        pan = sound_screen_pan(s, int32_t(info.x) + int32_t(info.cell_w / 2));
    }
    // ch.pan holds the last pan sent, so a target that stands still costs no sound call per frame.
    // A fresh voice starts from 0 here, and one whose pan comes out as 0 gets no call either.
    if (pan != ch.pan) {
        ch.pan = pan;
        KivSoundSetPanChannel(ch.handle, pan);
    }
}

// Ties a new voice to the first autopan entry whose prefix matches its name. pan_mode 2 marks the
// tie, and voice_update recomputes the pan only for channels with that mark. Cleared entries have
// an empty prefix and are passed over.
void autopan_start(SoundState* s, VoiceChannel& ch, const char* name) {
    ch.target = 0;
    ch.target_mode = 0;
    ch.pan = 0;
    ch.pan_mode = 0;
    for (const AutopanEntry& e : s->autopan) {
        if (e.prefix[0] != 0 && sound_prefix_match(e.prefix, name)) {
            ch.target = e.target;
            ch.target_mode = e.mode;
            ch.pan_mode = 2;
            autopan_compute(s, ch);
            return;
        }
    }
}

// What a new voice gets before it starts.
void voice_dress(SoundState* s, VoiceChannel& ch, const char* name, uint32_t flags) {
    // Both calls work on ch.handle, so the handle must be stored in the channel before this runs.
    if (!(flags & kVoiceNoInfo)) apply_info_volume(s, ch.handle, name);
    if (!(flags & kVoiceNoAutopan) && s->autopan_enabled) autopan_start(s, ch, name);
}

// Reads a voice set file: 1 a set (out filled), 0 no set file, -1 a file
// that is not a usable set (logged).
int read_voice_set(const char* path, mix::VoiceSet* out) {
    FileInfo info{};
    HANDLE file = KivFileCreate(path, &info);
    if (file == INVALID_HANDLE_VALUE) return 0;
    const char* why = nullptr;
    // One static buffer serves all calls, so two reads must not overlap. The size test below has
    // to come before ReadFile, because info.size decides how many bytes are written into it.
    static uint8_t bytes[mix::kMaxFileBytes];
    if (info.size > sizeof bytes) {
        why = "file too large";
    } else {
        DWORD got = 0;
        // The file's data starts at info.offset of the opened handle, so the pointer is moved
        // there first. A short read counts as an error too; a size of 0 skips the read and leaves
        // the verdict to mix::parse.
        if (!KivFileSetFilePointer(file, LONG(info.offset), 0, nullptr, FILE_BEGIN) ||
            (info.size && (!ReadFile(file, bytes, info.size, &got, nullptr) || got != info.size)))
            why = "truncated";
        else why = mix::parse(bytes, info.size, out);
    }
    // Closed before the result is looked at, so the error return does not leak the handle.
    CloseHandle(file);
    if (why) {
        log_error("voice set error [%s] : %s", path, why);
        return -1;
    }
    return 1;
}

// Looks up the hook by the voice name the text window holds at this moment, not by the name given
// to a play command. Case is ignored, the first match wins, and -1 means no hook or no voice name.
int find_hook(CommandContext* c) {
    const char* voice = c->text_window.voice_name;
    if (voice[0] == 0) return -1;
    for (uint32_t i = 0; i < kVoiceHookCount; ++i) {
        const VoiceCallHook& h = S(c)->hooks[i];
        if (h.prefix[0] != 0 && sound_prefix_match_nocase(h.prefix, voice)) return int(i);
    }
    return -1;
}

// Jumps into a hook routine and runs it at once, inside the caller. The
// running command's result register is kept: the routine's commands set
// their own.
void run_hook(CommandContext* c, uint32_t label_offset) {
    ScriptMachine* m = &c->machine;
    // Added in 64 bits so that a huge offset can't wrap round to a small address: 0x100 +
    // 0xFFFFFFFF stays 0x1000000FF and is refused.
    uint64_t target = uint64_t(m->code_base) + label_offset;
    if (target > m->size) {
        log_error("[%d]範囲外のジャンプ先 code = [0x%08X] target = [%u]", m->pc, m->word, uint32_t(target));
        return;
    }
    // Must be read before vm_jump moves pc, since this is where the script goes on after the
    // routine.
    uint32_t return_pc = m->pc;
    if (!vm_jump(c, uint32_t(target))) return;
    // Pushed after the jump is known to be good; a failed push is logged
    // and the routine still runs.
    data_entry_push(c, kTagDataEntry, return_pc, kEntryInterrupt);
    // The nested vm_run works on the same machine, so these two values of the command in progress
    // are put back afterwards. pc is not: a routine that has not finished leaves it inside itself,
    // which cmd_voice_play checks for.
    uint32_t result_index = c->memory.result_index;
    uint32_t word = m->word;
    vm_run(c);
    c->memory.result_index = result_index;
    m->word = word;
}

// Looks at the plain channels only. A voice on a channel past them neither holds back an end hook
// nor makes voice_is_playing return 1.
bool any_voice_plays(SoundState* s) {
    for (uint32_t i = 0; i < kVoicePlainChannels; ++i)
        if (s->voice[i].handle && KivSoundPlayIs(s->voice[i].handle)) return true;
    return false;
}

// Zeroes just the first kBgvPlayWords 32-bit words and keeps the fields behind them, so the order
// of the fields in BgvChannel matters. bgv_release_channel, in contrast, wipes the whole record.
void clear_bgv_play(BgvChannel& b) { memset(&b, 0, kBgvPlayWords * 4); }

// True while the command must not go on (it returns 1 without popping).
bool voice_wait_step(CommandContext* c) {
    SoundState* s = S(c);
    // Bits past the last channel are dropped first: the loop below does not reach them, so the
    // mask could not get to 0.
    s->voice_wait_mask &= kWaitBits;
    if (s->voice_wait_mask == 0) return false;
    // Any skip flag, or a fresh push of one of these keys, ends the wait for voices that still
    // sound.
    bool go_on = get_skip_flags() != 0 || (KivInputGetKeyPush() & 0x800006u) != 0;
    for (uint32_t i = 0; i < kVoiceChannelCount; ++i) {
        if (!(s->voice_wait_mask & (1u << i))) continue;
        VoiceChannel& ch = s->voice[i];
        if (KivSoundPlayIs(ch.handle)) {
            if (!go_on) continue;
            // The bit goes at once while the voice fades out over 1000, so the script does not
            // wait for the fade. The handle stays in the channel until voice_update finds the
            // voice ended and releases it.
            s->voice_wait_mask &= ~(1u << i);
            KivSoundStopFade(ch.handle, 1000);
        } else {
            s->voice_wait_mask &= ~(1u << i);
            KivSoundRelease(ch.handle);
            memset(&ch, 0, sizeof ch);
            // The frame step will not see this voice end: resume here.
            bgv_pause_for_voice(c, nullptr);
        }
    }
    // With bits left, pc moves back so that the same command runs again and comes here first. When
    // the mask reaches 0, pc stays, and the script goes on behind the command. Both cases yield
    // and return true, because the arguments were popped by the first pass and must not be popped
    // again.
    if (s->voice_wait_mask == 0) {
        c->input_guard.length = 0;
    } else if (c->scene_skip == 0) {
        c->machine.pc -= 12;
    }
    c->machine.yield = 1;
    return true;
}

// audible is 1 or 0 after a mute command, so muting sends volume 0 while volume[] keeps the level.
// With 8000 stored, mute sends 0 and unmuting sends 8000 again.
void apply_voice_volume(SoundState* s) {
    KivSoundSetVolume(s->volume[kGroupVoice] * int32_t(s->audible[kGroupVoice]), kCategoryVoice);
}

void apply_bgv_volume(SoundState* s) {
    KivSoundSetVolume(s->volume[kGroupBgv] * int32_t(s->audible[kGroupBgv]), kCategoryBgv);
}

// Reaches voices that are already loaded, where apply_info_volume only serves new ones. A disabled
// record silences them without stopping them.
void apply_channel_volumes(SoundState* s, const VoiceInfo& v) {
    for (uint32_t i = 0; i < kVoicePlainChannels; ++i)
        if (s->voice[i].handle)
            KivSoundSetVolumeChannel(s->voice[i].handle, v.enabled ? sound_percent_volume(int32_t(v.volume)) : 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// For the text window and the backlog

bool voice_set_missing(CommandContext* c, const char* name) {
    (void)c;
    // The comparison is case-sensitive, unlike the one for hooks.
    return !g_optional_present && strncmp(name, kOptionalPrefix, kOptionalPrefixLength) == 0;
}

// Returns 2 when something was started, 1 when the voice was left out because of skipping, and 0
// when nothing could be played. The name is first tried as a voice set, then as a single sound
// file. Waits of earlier voices are dropped in each case, even if nothing plays.
int voice_play_file(CommandContext* c, int channel, const char* name, uint32_t flags, uint32_t fade, int skip_check) {
    SoundState* s = S(c);
    s->voice_wait_mask = 0;
    if (name == nullptr || name[0] == 0) return 0;
    // Leaves before any load, so skipping through text costs no file access. A voice of the
    // missing optional set reports 0 here, as it would have if it had been tried.
    if (skip_check && (get_skip_flags() & 0x15)) return voice_set_missing(c, name) ? 0 : 1;

    char path[260];
    // snprintf returns the length the full path needs, so a result of 260 or more means it was cut
    // off; such a name is not looked up as a set.
    int n = snprintf(path, sizeof path, "%s.mix", name);
    mix::VoiceSet set{};
    int found = n > 0 && size_t(n) < sizeof path ? read_voice_set(path, &set) : 0;
    // A broken set ends the call here; only a set file that does not exist leads on to the single
    // file.
    if (found < 0) return 0;
    if (found > 0) {
        // A set ignores the channel argument and takes over the plain channels: name i goes to
        // channel i. A file that fails leaves a gap, so if the second of three is bad, channels 0
        // and 2 play.
        voice_release_channel(c, -1);
        for (uint32_t i = 0; i < set.count; ++i) {
            VoiceChannel& ch = s->voice[i];
            ch.handle = sound_load(c, set.names[i], kCategoryVoice, nullptr);
            if (ch.handle == 0) {
                if (voice_check(c)) log_error("voice file read : %s", set.names[i]);
                continue;
            }
            voice_dress(s, ch, set.names[i], flags);
            if (flags & kVoiceWait) s->voice_wait_mask |= 1u << i;
        }
        if (!(flags & kVoiceNoDuck)) bgm_apply_auto_volume(c);
        bool any = false;
        // Starting is a loop of its own, after every file is loaded and its volume and pan are
        // set. Started one by one in the loop above, the voices would be apart by the load times.
        for (uint32_t i = 0; i < kVoicePlainChannels; ++i) {
            if (s->voice[i].handle == 0) continue;
            start(s->voice[i].handle, flags, fade);
            any = true;
        }
        // An empty set or one whose files all failed plays nothing.
        return any ? 2 : 0;
    }

    // From here on a real channel is needed; -1 is refused, and cmd_voice_play has already turned
    // it into a number.
    if (channel < 0 || channel >= int(kVoiceChannelCount)) return 0;
    VoiceChannel& ch = s->voice[channel];
    uint32_t handle = sound_load(c, name, kCategoryVoice, nullptr);
    if (handle == 0) {
        if (voice_check(c)) log_error("voice file read : %s", name);
        return 0;
    }
    // This overwrites the record without releasing an old handle, so the caller must have released
    // the channel, as cmd_voice_play does. It comes after the load, so a failed load leaves the
    // channel as it was.
    memset(&ch, 0, sizeof ch);
    ch.handle = handle;
    voice_dress(s, ch, name, flags);
    // A voice on the extra channel leaves the music volume alone even without kVoiceNoDuck.
    if (!(flags & kVoiceNoDuck) && uint32_t(channel) != kExtraChannel) bgm_apply_auto_volume(c);
    bgv_pause_for_voice(c, name);
    if (flags & kVoiceWait) s->voice_wait_mask |= 1u << channel;
    start(handle, flags, fade);
    return 2;
}

// Frees one channel, or all plain ones for -1; a channel past those has to be named by number. The
// end hook gets its chance first and may run script that changes the channels, so the handles are
// read only after it.
void voice_release_channel(CommandContext* c, int channel) {
    voice_call_fire_end(c);
    SoundState* s = S(c);
    for (uint32_t i = 0; i < kVoiceChannelCount; ++i) {
        bool named = channel == -1 ? i < kVoicePlainChannels : int(i) == channel;
        if (!named || s->voice[i].handle == 0) continue;
        KivSoundRelease(s->voice[i].handle);
        memset(&s->voice[i], 0, sizeof s->voice[i]);
    }
    bgv_pause_for_voice(c, nullptr);
}

// The whole record goes, including the prefix and auto_pause, so these have to be set again for
// the next sound. Channels without a handle are left alone.
void bgv_release_channel(CommandContext* c, int channel) {
    for (uint32_t i = 0; i < kBgvChannelCount; ++i) {
        BgvChannel& b = S(c)->bgv[i];
        if ((channel != -1 && int(i) != channel) || b.handle == 0) continue;
        KivSoundRelease(b.handle);
        memset(&b, 0, sizeof b);
    }
}

int voice_is_playing(CommandContext* c) { return any_voice_plays(S(c)) ? 1 : 0; }

// With a name, pauses the background voices whose prefix matches the voice about to start; with
// null, resumes them. Only channels with auto_pause take part. One that the script paused itself
// is skipped both ways, so the end of a voice does not wake it. The paused field is not changed
// here: it records the script's wish alone.
void bgv_pause_for_voice(CommandContext* c, const char* name) {
    for (BgvChannel& b : S(c)->bgv) {
        if (b.handle == 0 || !b.auto_pause || b.paused) continue;
        if (name == nullptr) {
            KivSoundPause(b.handle, 0, 1000);
        } else if (sound_prefix_match(b.prefix, name)) {
            KivSoundPause(b.handle, 1, 100);
        }
    }
}

void voice_call_fire_start(CommandContext* c) {
    int i = find_hook(c);
    if (i < 0) return;
    VoiceCallHook& h = S(c)->hooks[i];
    // Arming needs a start label, and voice_call_fire_end runs only armed hooks, so an end label
    // fires only after its start label was due.
    h.armed = 0;
    if (h.start_label == 0) return;
    h.armed = 1;
    run_hook(c, h.start_label);
}

// Does nothing while a plain channel still plays, so with several voices the end label runs after
// the last one.
void voice_call_fire_end(CommandContext* c) {
    if (any_voice_plays(S(c))) return;
    int i = find_hook(c);
    if (i < 0) return;
    VoiceCallHook& h = S(c)->hooks[i];
    if (!h.armed) return;
    // Disarmed before the routine runs: its commands may release voices and come back here, and
    // the end label must not run a second time.
    h.armed = 0;
    if (h.end_label) run_hook(c, h.end_label);
}

// ---------------------------------------------------------------------------
// Life and frame

bool voice_init(CommandContext* c) {
    g_optional_present = false;
    // Either form of file 0001 is enough to count the set as present.
    for (const char* ext : {".ogg", ".wav"}) {
        char path[64];
        snprintf(path, sizeof path, "%s0001%s", kOptionalPrefix, ext);
        FileInfo info{};
        HANDLE file = KivFileCreate(path, &info);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            g_optional_present = true;
            break;
        }
    }
    for (BgvChannel& b : S(c)->bgv) {
        // Only clears; voice_reset is the one that releases handles as well.
        memset(&b, 0, sizeof b);
        b.enabled = 1;
    }
    return true;
}

void voice_reset(CommandContext* c) {
    SoundState* s = S(c);
    for (BgvChannel& b : s->bgv) {
        KivSoundRelease(b.handle);
        memset(&b, 0, sizeof b);
        b.enabled = 1;
    }
    for (VoiceChannel& v : s->voice) {
        KivSoundRelease(v.handle);
        memset(&v, 0, sizeof v);
    }
    // A leftover bit would send the next voice_play or voice_wait into the wait step, which
    // returns without popping that command's arguments.
    s->voice_wait_mask = 0;
    memset(s->autopan, 0, sizeof s->autopan);
    // The game reset clears the hooks too; at the game's end that is harmless.
    memset(s->hooks, 0, sizeof s->hooks);
}

// The frame step: pans follow their targets, voices that ended are released, and the music and the
// background voices come back. A channel stays taken after its voice ends until this or the wait
// step has run.
void voice_update(CommandContext* c) {
    SoundState* s = S(c);
    bool playing = false;
    for (VoiceChannel& ch : s->voice) {
        if (ch.handle == 0) continue;
        if (KivSoundPlayIs(ch.handle)) {
            playing = true;
            if (s->autopan_enabled && ch.pan_mode == 2) autopan_compute(s, ch);
        } else {
            bgv_pause_for_voice(c, nullptr);
            KivSoundRelease(ch.handle);
            ch.handle = 0;
        }
    }
    // Here every voice channel counts, the extra one too, unlike in any_voice_plays.
    if (!playing && s->duck_enabled) bgm_restore_volume(c);
    for (BgvChannel& b : s->bgv) {
        // Not playing is no proof of being over: a looping, paused or auto-paused background voice
        // keeps its channel. cmd_bgv_stop therefore drops the loop bit and auto_pause before a
        // fade, so that the voice is released here when the fade is done.
        if (b.handle == 0 || KivSoundPlayIs(b.handle) || b.auto_pause || (b.flags & kBgvLoop) || b.paused) continue;
        KivSoundRelease(b.handle);
        clear_bgv_play(b);
    }
}

// The records are written as raw bytes, so the layout of AutopanEntry and BgvChannel is the save
// format: changing a field changes what old saves mean. The order, autopan first, must match
// voice_restore.
void voice_save(CommandContext* c, SaveOut& out) {
    SoundState* s = S(c);
    out.put(s->autopan, sizeof s->autopan);
    for (const BgvChannel& b : s->bgv) out.put(&b, sizeof b);
}

// Both blocks are taken before any state is touched, so a false return changes nothing, and
// without apply the data is only checked. On apply the current records are overwritten without a
// release, so their sounds must have been released before.
bool voice_restore(CommandContext* c, SaveIn& in, bool apply) {
    const uint8_t* autopan = in.take(sizeof(SoundState::autopan));
    const uint8_t* bgv = in.take(sizeof(SoundState::bgv));
    if (!in.ok()) return false;
    if (!apply) return true;
    SoundState* s = S(c);
    memcpy(s->autopan, autopan, sizeof s->autopan);
    memcpy(s->bgv, bgv, sizeof s->bgv);
    for (BgvChannel& b : s->bgv) {
        // A saved handle means nothing in this run; the sound is loaded again from its name value.
        // Only looping ones come back, as a one-shot would start over from the beginning.
        b.handle = 0;
        if (b.name_value == 0 || !(b.flags & kBgvLoop)) continue;
        char name[kFileNameBytes] = "";
        // The name value comes from the save file and is checked before it is resolved. A bad one
        // leaves the name empty, and the channel stays without a sound.
        if (sound_name_value_valid(c, b.name_value)) resolve_file_value(name, &c->data, b.name_value, 1);
        b.handle = name[0] ? sound_load(c, name, kCategoryBgv, nullptr) : 0;
        if (b.handle == 0) {
            if (voice_check(c)) log_error("voice file read : %s", name);
            continue;
        }
        KivSoundPlayFade(b.handle, 1, 2000);
        // Saved paused, it comes back paused: its record says so.
        if (b.paused) KivSoundPause(b.handle, 1, 0);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Commands

int cmd_voice_play(CommandContext* c) {
    // True on the repeated passes of a waiting voice_play, whose arguments are already off the
    // stack.
    if (voice_wait_step(c)) return 1;
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t name_value = value_stack_pop(c);
    uint32_t flags = value_stack_pop(c);
    uint32_t fade = value_stack_pop(c);
    if (!voice_channel_ok(channel, true)) return 0;
    SoundState* s = S(c);
    // Takes the first free plain channel: with 0 and 1 in use it is 2. With all in use it falls
    // back to 0, whose voice is released just below.
    if (channel == -1) {
        channel = 0;
        for (uint32_t i = 0; i < kVoicePlainChannels; ++i) {
            if (s->voice[i].handle == 0) {
                channel = int32_t(i);
                break;
            }
        }
    }
    // Read before the release, because an end hook run there can move pc.
    uint32_t after_call = c->machine.pc;
    voice_release_channel(c, channel);
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, name_value, 1);
    int r = voice_play_file(c, channel, name, flags, fade, (flags & kVoiceNoSkipCheck) ? 0 : 1);
    // The channel number is returned to the script even if nothing was played, and a missing file
    // does not stop the script. The old voice of the channel is gone in that case too.
    if (r != 2) {
        log_trace("skip : voice_play  %d, %s, %d, %d", channel, name, flags, fade);
        set_result(c, uint32_t(channel));
        return 1;
    }
    // Moving pc back makes this command run again, and then voice_wait_step takes over until the
    // voices are done. During a scene skip the wait is dropped instead.
    if (flags & kVoiceWait) {
        if (c->scene_skip) {
            s->voice_wait_mask = 0;
        } else if (c->machine.pc == after_call) {
            // Not when an end hook left the machine inside its routine.
            c->machine.pc -= 12;
        }
    }
    log_trace("voice_play  %d, %s, %d, %d", channel, name, flags, fade);
    set_result(c, uint32_t(channel));
    return 1;
}

int cmd_voice_stop(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t fade = value_stack_pop(c);
    if (!voice_channel_ok(channel, true)) return 0;
    SoundState* s = S(c);
    for (uint32_t i = 0; i < kVoiceChannelCount; ++i) {
        bool named = channel == -1 ? i < kVoicePlainChannels : int32_t(i) == channel;
        if (!named) continue;
        // Only stopped here, not released: voice_update frees the handle once the voice no longer
        // plays.
        uint32_t h = s->voice[i].handle;
        if (KivSoundPlayIs(h)) {
            if (fade) {
                KivSoundStopFade(h, fade);
            } else {
                KivSoundStop(h);
            }
        }
        // Cleared for a fading voice as well, so a script waiting for this channel goes on without
        // the fade.
        s->voice_wait_mask &= ~(1u << i);
    }
    log_trace("voice_stop  %d, %d", channel, fade);
    return 1;
}

int cmd_voice_set_volume(CommandContext* c) {
    int32_t percent = int32_t(value_stack_pop(c));
    SoundState* s = S(c);
    s->volume[kGroupVoice] = sound_percent_volume(percent);
    apply_voice_volume(s);
    log_trace("voice_set_volume %d", s->volume[kGroupVoice]);
    return 1;
}

int cmd_voice_get_volume(CommandContext* c) {
    // The division cuts off: 7500 gives 75, and 7550 gives 75 too.
    int32_t v = S(c)->volume[kGroupVoice] * 100 / 10000;
    set_result(c, uint32_t(v));
    log_trace("[%d] voice_get_volume", v);
    return 1;
}

// Fills a record for voices loaded from now on; those already playing keep their volume. The
// volume is stored as the percent the script gave and is converted when it is applied.
int cmd_set_voice_info(CommandContext* c) {
    int32_t index = int32_t(value_stack_pop(c));
    uint32_t name_value = value_stack_pop(c);
    uint32_t volume = value_stack_pop(c);
    uint32_t enabled = value_stack_pop(c);
    VoiceInfo* v = voice_info_at(S(c), index);
    if (v == nullptr) return 0;
    v->volume = volume;
    v->used = 1;
    v->enabled = enabled;
    // This value means no new name: the record keeps the prefix it has while volume and enabled
    // change.
    if (name_value != 0xFFFFFFFFu) {
        char name[kFileNameBytes];
        resolve_file_value(name, &c->data, name_value, 1);
        sound_prefix_store(v->prefix, name);
    }
    log_trace("set_voice_info  %d, %.16s, %d, %d", index, v->prefix, volume, enabled);
    return 1;
}

int cmd_voice_enable(CommandContext* c) {
    int32_t index = int32_t(value_stack_pop(c));
    uint32_t enabled = value_stack_pop(c);
    uint32_t apply = value_stack_pop(c);
    SoundState* s = S(c);
    VoiceInfo* v = voice_info_at(s, index);
    if (v == nullptr) return 0;
    // A record counts only after set_voice_info has filled it, the default one included. An
    // unfilled one is logged but returns 1 so the script goes on, whereas an index out of range
    // returns 0.
    if (!v->used) {
        log_error("voice_enable not init : %d", index);
    } else {
        v->enabled = enabled;
        if (apply) apply_channel_volumes(s, *v);
    }
    log_trace("voice_enable  %d, %d, %d", index, enabled, apply);
    return 1;
}

int cmd_is_voice_enable(CommandContext* c) {
    int32_t index = int32_t(value_stack_pop(c));
    VoiceInfo* v = voice_info_at(S(c), index);
    if (v == nullptr) return 0;
    set_result(c, v->enabled);
    log_trace("[%d] is_voice_enable  %d", v->enabled, index);
    return 1;
}

int cmd_voice_info_enable(CommandContext* c) {
    // Takes effect with the next voice; while it is 0, new voices get the full 10000 whatever
    // their record says.
    S(c)->voice_info_enabled = value_stack_pop(c);
    return 1;
}

int cmd_bgv_play(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t name_value = value_stack_pop(c);
    uint32_t flags = value_stack_pop(c);
    uint32_t fade = value_stack_pop(c);
    if (!bgv_channel_ok(channel, true)) return 0;
    SoundState* s = S(c);
    if (channel == -1) {
        channel = 0;
        for (uint32_t i = 0; i < kBgvChannelCount; ++i) {
            if (s->bgv[i].handle == 0) {
                channel = int32_t(i);
                break;
            }
        }
    }
    BgvChannel& b = s->bgv[channel];
    // Releasing wipes the prefix and auto_pause too, so on a channel in use set_bgv_auto_volume
    // has to come after bgv_play.
    if (b.handle) bgv_release_channel(c, channel);
    // Name value and flags are kept in the record because voice_restore needs them to load the
    // sound again.
    b.name_value = name_value;
    b.flags = flags;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, name_value, 1);
    b.handle = sound_load(c, name, kCategoryBgv, nullptr);
    if (b.handle) {
        // While skipping, the sound starts at full level without the fade.
        if ((flags & kBgvFadeIn) && (get_skip_flags() & 0x15) == 0) {
            KivSoundPlayFade(b.handle, flags & kBgvLoop, fade);
        } else {
            KivSoundPlay(b.handle, flags & kBgvLoop);
        }
    }
    set_result(c, uint32_t(channel));
    log_trace("bgv_play %d, %s, %d, %d", channel, name, flags, fade);
    return 1;
}

int cmd_bgv_stop(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t fade = value_stack_pop(c);
    for (uint32_t i = 0; i < kBgvChannelCount; ++i) {
        if (channel != -1 && int32_t(i) != channel) continue;
        BgvChannel& b = S(c)->bgv[i];
        if (b.handle == 0) {
            clear_bgv_play(b);
            continue;
        }
        // Without the loop bit voice_update can release the channel when the fade ends, and a save
        // made during the fade does not bring the sound back.
        b.flags &= ~kBgvLoop;
        // While skipping, the fade is left out and the sound is released at once.
        if (fade && get_skip_flags() == 0) {
            b.auto_pause = 0;
            KivSoundStopFade(b.handle, fade);
        } else {
            KivSoundRelease(b.handle);
            clear_bgv_play(b);
        }
    }
    log_trace("bgv_stop  %d, %d", channel, fade);
    return 1;
}

int cmd_bgv_enable(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t enabled = value_stack_pop(c);
    if (!bgv_channel_ok(channel, true)) return 0;
    for (uint32_t i = 0; i < kBgvChannelCount; ++i)
        if (channel == -1 || int32_t(i) == channel) S(c)->bgv[i].enabled = enabled;
    log_trace("bgv_enable %d, %d", channel, enabled);
    return 1;
}

int cmd_get_voice_ex_volume(CommandContext* c) {
    int32_t index = int32_t(value_stack_pop(c));
    VoiceInfo* v = voice_info_at(S(c), index);
    if (v == nullptr) return 0;
    set_result(c, v->volume);
    log_trace("[%d] get_voice_ex_volume %d", v->volume, index);
    return 1;
}

int cmd_set_voice_ex_volume(CommandContext* c) {
    int32_t index = int32_t(value_stack_pop(c));
    uint32_t volume = value_stack_pop(c);
    uint32_t apply = value_stack_pop(c);
    SoundState* s = S(c);
    VoiceInfo* v = voice_info_at(s, index);
    if (v == nullptr) return 0;
    if (!v->used) {
        log_error("set_voice_ex_volume not init : %d", index);
    } else {
        v->volume = volume;
        if (apply) apply_channel_volumes(s, *v);
    }
    log_trace("set_voice_ex_volume %d, %d, %d", index, volume, apply);
    return 1;
}

int cmd_voice_check_enable(CommandContext* c) {
    uint32_t flag = value_stack_pop(c);
    game_state_of(c)->voice_check = flag;
    log_trace("voice_check_enable  %d", flag);
    return 1;
}

int cmd_voice_autopan_initialize(CommandContext* c) {
    int32_t percent = int32_t(value_stack_pop(c));
    S(c)->autopan_range = sound_percent_volume(percent);
    log_trace("voice_autopan_initialize %d", percent);
    return 1;
}

int cmd_voice_autopan_enable(CommandContext* c) {
    uint32_t flag = value_stack_pop(c);
    // Switching it off stops the updates, but voices already playing keep their last pan.
    S(c)->autopan_enabled = flag;
    log_trace("voice_autopan_enable %d", flag);
    return 1;
}

int cmd_set_voice_autopan(CommandContext* c) {
    uint32_t index = value_stack_pop(c);
    int32_t target = int32_t(value_stack_pop(c));
    uint32_t name_value = value_stack_pop(c);
    uint32_t mode = value_stack_pop(c);
    if (index >= kAutopanCount) {
        log_error("voice autopan entry error [%d]", int32_t(index));
        return 0;
    }
    AutopanEntry& e = S(c)->autopan[index];
    // Target -1 in mode 0 clears the entry; the empty prefix keeps autopan_start from matching it,
    // and the name is not resolved.
    if (target == -1 && mode == 0) {
        memset(&e, 0, sizeof e);
        e.target = -1;
        log_trace("set_voice_autopan  %d, %d, %s, %d", index, target, "", mode);
        return 1;
    }
    e.mode = mode;
    // In mode 0 the script's image number is turned into a slot now, and autopan_compute later
    // uses the slot; other modes store the target as given.
    e.target = mode == 0 ? image_slot_from_number(uint32_t(target)) : target;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, name_value, 0);
    size_t length = strlen(name);
    if (length > kSoundPrefixBytes) {
        log_error("set_voice_autopan : size over[%s]", name);
        return 0;
    }
    // Sixteen characters fill the field without a terminator; every reader
    // of a prefix stops at sixteen.
    memset(e.prefix, 0, sizeof e.prefix);
    memcpy(e.prefix, name, length);
    log_trace("set_voice_autopan  %d, %d, %.16s, %d", index, e.target, e.prefix, mode);
    return 1;
}

int cmd_is_voice_autopan_enable(CommandContext* c) {
    uint32_t v = S(c)->autopan_enabled;
    set_result(c, v);
    log_trace("[%d] is_voice_autopan_enable", v);
    return 1;
}

int cmd_voice_wait(CommandContext* c) {
    if (voice_wait_step(c)) return 1;
    int32_t channel = int32_t(value_stack_pop(c));
    // A bit the wait step never looks at would hold the script for ever.
    if (!voice_channel_ok(channel, true)) return 0;
    // The first pass sets the bits and repeats the command, and the later passes end in
    // voice_wait_step. Channel 3 sets 0x08; when its voice ends, the mask is 0 and the guard is
    // lifted. A scene skip does not wait at all.
    if (c->scene_skip == 0) {
        S(c)->voice_wait_mask |= channel == -1 ? 0xFFu : 1u << channel;
        c->machine.pc -= 12;
        guard_forever(c);
    }
    log_trace("voice_wait %d", channel);
    return 1;
}

int cmd_bgv_pause(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t pause = value_stack_pop(c);
    uint32_t fade = value_stack_pop(c);
    if (!bgv_channel_ok(channel, true)) return 0;
    for (uint32_t i = 0; i < kBgvChannelCount; ++i) {
        BgvChannel& b = S(c)->bgv[i];
        // A channel already in the wanted state is skipped, so a repeated pause starts no second
        // fade. The state is kept in the record, which takes it into the save block.
        if ((channel != -1 && int32_t(i) != channel) || b.handle == 0 || b.paused == pause) continue;
        b.paused = pause;
        KivSoundPause(b.handle, pause ? 1 : 0, fade);
    }
    log_trace("bgv_pause %d, %d, %d", channel, pause, fade);
    return 1;
}

int cmd_bgv_mute(CommandContext* c) {
    uint32_t mute = value_stack_pop(c);
    SoundState* s = S(c);
    s->audible[kGroupBgv] = mute == 0;
    apply_bgv_volume(s);
    log_trace("bgv_mute %d", mute);
    return 1;
}

int cmd_set_bgv_volume(CommandContext* c) {
    int32_t percent = int32_t(value_stack_pop(c));
    SoundState* s = S(c);
    // Stored even while muted: the product with audible stays 0, and the new level is heard after
    // unmuting.
    s->volume[kGroupBgv] = sound_percent_volume(percent);
    apply_bgv_volume(s);
    log_trace("set_bgv_volume %d", s->volume[kGroupBgv]);
    return 1;
}

int cmd_get_bgv_volume(CommandContext* c) {
    int32_t v = S(c)->volume[kGroupBgv] * 100 / 10000;
    set_result(c, uint32_t(v));
    log_trace("[%d] get_bgv_volume", v);
    return 1;
}

int cmd_set_bgv_auto_volume(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t name_value = value_stack_pop(c);
    // Needs a real channel; -1 is not accepted here.
    if (channel < 0 || channel >= int32_t(kBgvChannelCount)) {
        log_error("set_bgv_auto_volume error : failed ch %d", channel);
        return 0;
    }
    BgvChannel& b = S(c)->bgv[channel];
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, name_value, 0);
    sound_prefix_store(b.prefix, name);
    // Counts from the next voice that starts; one already playing does not pause this channel.
    b.auto_pause = 1;
    log_trace("set_bgv_auto_volume %d, %.16s", channel, b.prefix);
    return 1;
}

int cmd_voice_mute(CommandContext* c) {
    uint32_t mute = value_stack_pop(c);
    SoundState* s = S(c);
    s->audible[kGroupVoice] = mute == 0;
    apply_voice_volume(s);
    log_trace("voice_mute %d", mute);
    return 1;
}

int cmd_voice_call(CommandContext* c) {
    int32_t slot = int32_t(value_stack_pop(c));
    uint32_t name_value = value_stack_pop(c);
    uint32_t start_label = value_stack_pop(c);
    uint32_t end_label = value_stack_pop(c);
    SoundState* s = S(c);
    char name[kFileNameBytes];
    // A slot out of range is logged, but the script goes on.
    if (slot >= int32_t(kVoiceHookCount) || slot < -1) {
        resolve_file_value(name, &c->data, name_value, 0);
        log_script("over voice_call %d, %s", slot, name);
        return 1;
    }
    if (slot == -1) {
        // The first hook nobody has taken, else the first.
        slot = 0;
        for (uint32_t i = 0; i < kVoiceHookCount; ++i) {
            if (!s->hooks[i].armed && s->hooks[i].prefix[0] == 0) {
                slot = int32_t(i);
                break;
            }
        }
    }
    VoiceCallHook& h = s->hooks[slot];
    // The hook stores offsets, to which run_hook adds the code base; 0 stands for no label.
    h.start_label = label_offset(c, start_label);
    h.end_label = label_offset(c, end_label);
    resolve_file_value(name, &c->data, name_value, 1);
    sound_prefix_store(h.prefix, name);
    // A reused hook starts disarmed, so its new end label can't fire for a voice that began under
    // the old one.
    h.armed = 0;
    log_trace("voice_call %d, %.16s, %d, %d", slot, h.prefix, start_label, end_label);
    return 1;
}

int cmd_voice_call_clear(CommandContext* c) {
    int32_t slot = int32_t(value_stack_pop(c));
    for (uint32_t i = 0; i < kVoiceHookCount; ++i) {
        if (slot != -1 && int32_t(i) != slot) continue;
        VoiceCallHook& h = S(c)->hooks[i];
        // With both labels 0 and the hook disarmed, a match runs nothing.
        h.armed = h.start_label = h.end_label = 0;
    }
    log_trace("voice_call_clear");
    return 1;
}
