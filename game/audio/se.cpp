// Sound effects: 16 channels in three groups, waits for a sound's end,
// stand-position pans, fixed volumes by name prefix, and their save block.
#include <string.h>

#include "audio/sound.h"
#include "kiv.h"
#include "util/log.h"

namespace {

constexpr uint32_t kSeLoop = 1;
constexpr uint32_t kSeWait = 2;
constexpr uint32_t kSeFadeIn = 4;
constexpr uint32_t kSeWhileSkipping = 8;
constexpr uint32_t kSePan = 32;
// Sits in the high half of the flags, out of reach of the low 16 bits that se_play replaces. It
// marks a channel filled by se_load: se_update leaves it loaded after its sound ends, and
// se_play_ex refuses it when it is named directly.
constexpr uint32_t kSeKept = 0x20000000u;
// Engine category per effect group: group 0 goes to 5, group 1 to 4, group 2 to 6. apply_settings
// in sound.cpp writes the same pairs out by hand, so the two must change together.
constexpr int kGroupCategory[kSeGroupCount] = {5, 4, 6};

SoundState* S(CommandContext* c) { return sound_state_of(c); }

// minus_one admits -1 for commands that read it as "all channels" or "pick one". Callers pop their
// arguments before this test, so a refused command has still consumed them.
bool channel_ok(int32_t channel, bool minus_one) {
    if ((channel >= 0 && channel < int32_t(kSeChannelCount)) || (minus_one && channel == -1)) return true;
    log_error("se ch entry error [%d]", channel);
    return false;
}

// The unsigned compare also turns away negative script values: -1 arrives as 0xFFFFFFFF and is far
// above the last group.
bool group_ok(uint32_t group) {
    if (group < kSeGroupCount) return true;
    log_error("se group entry error [%d]", int32_t(group));
    return false;
}

bool entry_ok(uint32_t index) {
    if (index < kSeExCount) return true;
    log_error("se info entry error [%d]", int32_t(index));
    return false;
}

bool is_register(uint32_t value) { return (value & 0xF0000000u) == kStringRegisterTag; }

// Moves the script back so that the waiting command is met again; se_wait_step at its head then
// takes over before anything is popped. During a scene skip the script runs straight on.
void step_back(CommandContext* c) {
    if (c->scene_skip == 0) c->machine.pc -= 12;
}

// Starts the input guard now with the largest 32-bit length, so it lasts until se_wait_step sets
// the length back to 0.
void guard_forever(CommandContext* c) {
    c->input_guard.start = KivtimeGetTime();
    c->input_guard.length = 0xFFFFFFFFu;
}

// Goes through all entries without stopping at a match, so when several prefixes fit, the highest
// index is applied last. A volume of 80 reaches the engine as 8000.
void ex_volume_apply(SoundState* s, uint32_t handle, const char* name) {
    for (const SeExEntry& e : s->se_ex)
        if (e.used && sound_prefix_match(e.prefix, name))
            KivSoundSetVolumeChannel(handle, sound_percent_volume(int32_t(e.volume)));
}

// The fade value counts only with kSeFadeIn; without that flag the sound starts at once, whatever
// the script passed.
void start(uint32_t handle, uint32_t flags, uint32_t fade) {
    int loop = (flags & kSeLoop) ? 1 : 0;
    if (flags & kSeFadeIn) {
        KivSoundPlayFade(handle, loop, fade);
    } else {
        KivSoundPlay(handle, loop);
    }
}

// One-shot sounds are dropped while one of the tested skip flags is set. A loop still starts,
// since it would be heard after the skip ends: flags 2 are dropped, flags 3 are not.
bool skipping_drops(uint32_t flags) { return !(flags & (kSeLoop | kSeWhileSkipping)) && (get_skip_flags() & 5); }

// audible is a factor of 1 or 0, so muting sends 0 to the engine while the stored volume survives:
// 5000 x 0 is 0, and unmuting gives 5000 again.
void apply_group_volume(SoundState* s, uint32_t group) {
    KivSoundSetVolume(s->volume[kGroupSe0 + group] * int32_t(s->audible[kGroupSe0 + group]), kGroupCategory[group]);
}

// True while the command must not go on (it returns 1 without popping).
bool se_wait_step(CommandContext* c) {
    SoundState* s = S(c);
    // No wait is pending: the command goes on to pop its arguments and do its own work.
    if (s->se_wait_channel == 0) return false;
    uint32_t index = s->se_wait_channel - 1;
    if (index < kSeChannelCount) {
        SeChannel& ch = s->se[index];
        if (KivSoundPlayIs(ch.handle)) {
            // The wait goes on only while no skip flag is set and none of the masked keys was
            // pushed. Otherwise the sound is faded out over 1000 and the script continues.
            if (get_skip_flags() == 0 && (KivInputGetKeyPush() & 0x800006u) == 0) {
                command_repeat(c);
                return true;
            }
            KivSoundStopFade(ch.handle, 1000);
        } else {
            KivSoundRelease(ch.handle);
            ch.handle = 0;
        }
    }
    // Reached however the wait ended. The guard and the wait channel are cleared together, so the
    // next sound command starts fresh; returning true keeps this one from playing its sound a
    // second time.
    c->input_guard.length = 0;
    s->se_wait_channel = 0;
    c->machine.yield = 1;
    return true;
}

}  // namespace

int cmd_se_load(CommandContext* c) {
    uint32_t name_value = value_stack_pop(c);
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t group = value_stack_pop(c);
    if (!channel_ok(channel, false) || !group_ok(group)) return 0;
    SoundState* s = S(c);
    SeChannel& ch = s->se[channel];
    // The old sound is released before the record is cleared, because the record holds the only
    // handle to it here.
    if (ch.handle) KivSoundRelease(ch.handle);
    memset(&ch, 0, sizeof ch);
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, name_value, 1);
    ch.name_value = name_value;
    ch.flags = kSeKept;
    ch.group = group;
    // A register's text can change after this command, so the name itself is stored for a later
    // restore. A File.dat index can be resolved again from name_value alone.
    if (is_register(name_value)) memcpy(ch.name, name, sizeof ch.name);
    ch.handle = sound_load(c, name, kGroupCategory[group], nullptr);
    ex_volume_apply(s, ch.handle, name);
    log_trace("se_load  %s, %d, %d", name, channel, group);
    return 1;
}

int cmd_se_play(CommandContext* c) {
    if (se_wait_step(c)) return 1;
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t flags = value_stack_pop(c);
    uint32_t fade = value_stack_pop(c);
    if (!channel_ok(channel, false)) return 0;
    SoundState* s = S(c);
    SeChannel& ch = s->se[channel];
    // The high half stays, so a loaded channel remains kept: 0x20000000 played with flags 3
    // becomes 0x20000003. This comes before the skip test, so even a dropped play replaces the old
    // play flags.
    ch.flags = (ch.flags & 0xFFFF0000u) | (flags & 0xFFFFu);
    if (skipping_drops(flags)) return 1;
    // The pan set by se_set_pan serves one sound: it is taken here and reset to 0, so the next
    // panned sound is centred unless the script sets it again.
    if (flags & kSePan) {
        ch.pan = s->se_pending_pan;
        s->se_pending_pan = 0;
        KivSoundSetPanChannel(ch.handle, ch.pan);
    }
    s->se_wait_channel = (flags & kSeWait) ? uint32_t(channel) + 1 : 0;
    start(ch.handle, flags, fade);
    if (flags & kSeWait) {
        step_back(c);
        guard_forever(c);
    }
    log_trace("se_play  %d, %d, %d", channel, flags, fade);
    return 1;
}

int cmd_se_play_ex(CommandContext* c) {
    if (se_wait_step(c)) return 1;
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t name_value = value_stack_pop(c);
    uint32_t flags = value_stack_pop(c);
    uint32_t fade = value_stack_pop(c);
    uint32_t group = value_stack_pop(c);
    if (!channel_ok(channel, true) || !group_ok(group)) return 0;
    SoundState* s = S(c);
    // With -1 the first channel without a handle is used. If all 16 hold one, channel 0 is
    // released and reused; the script learns the choice from the result.
    if (channel == -1) {
        channel = 0;
        bool found = false;
        for (uint32_t i = 0; i < kSeChannelCount && !found; ++i) {
            if (s->se[i].handle == 0) {
                channel = int32_t(i);
                found = true;
            }
        }
        if (!found) KivSoundRelease(s->se[0].handle);
    } else if (s->se[channel].handle) {
        // A channel filled by se_load is not overwritten. The script still gets the channel number
        // and goes on, and the loaded sound is untouched.
        if (s->se[channel].flags & kSeKept) {
            log_trace("[%d]ch 指定したチャンネルは現在使用不可です [se_play_ex]", channel);
            set_result(c, uint32_t(channel));
            return 1;
        }
        KivSoundRelease(s->se[channel].handle);
    }
    SeChannel& ch = s->se[channel];
    memset(&ch, 0, sizeof ch);
    ch.flags = flags;
    // The record was cleared just above, so a dropped sound leaves name_value 0 and se_restore
    // passes over the channel.
    if (skipping_drops(flags)) {
        set_result(c, uint32_t(channel));
        return 1;
    }
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, name_value, 1);
    ch.name_value = name_value;
    ch.group = group;
    if (is_register(name_value)) memcpy(ch.name, name, sizeof ch.name);
    ch.handle = sound_load(c, name, kGroupCategory[group], nullptr);
    if (flags & kSePan) {
        ch.pan = s->se_pending_pan;
        s->se_pending_pan = 0;
        KivSoundSetPanChannel(ch.handle, ch.pan);
    }
    // Pan and volume are set before the start, so the sound does not begin at a wrong level or
    // side.
    ex_volume_apply(s, ch.handle, name);
    start(ch.handle, flags, fade);
    // step_back does nothing during a scene skip, so no wait is set up then and any old one is
    // cleared.
    if ((flags & kSeWait) && c->scene_skip == 0) {
        s->se_wait_channel = uint32_t(channel) + 1;
        step_back(c);
        guard_forever(c);
    } else {
        s->se_wait_channel = 0;
    }
    // Set in the first pass; the passes that only wait leave at the top and do not touch the
    // result.
    set_result(c, uint32_t(channel));
    log_trace("se_play_ex [%d]ch  %s, %d, %d, %d", channel, name, flags, fade, group);
    return 1;
}

// -1 stops every channel. The loop flag is cleared even on a channel without a handle, ahead of
// the handle test.
int cmd_se_stop(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t fade = value_stack_pop(c);
    if (!channel_ok(channel, true)) return 0;
    for (int32_t i = 0; i < int32_t(kSeChannelCount); ++i) {
        if (channel != -1 && channel != i) continue;
        SeChannel& ch = S(c)->se[i];
        // A restore must not replay it.
        ch.flags &= ~kSeLoop;
        if (ch.handle == 0) continue;
        // A fading sound keeps its handle, and se_update frees the channel once it is silent,
        // unless it is kept. With no fade, or during a skip, an ordinary channel is freed at once
        // and a kept one only stopped, ready for another se_play.
        if (fade != 0 && get_skip_flags() == 0) {
            KivSoundStopFade(ch.handle, fade);
        } else if (!(ch.flags & kSeKept)) {
            KivSoundRelease(ch.handle);
            memset(&ch, 0, sizeof ch);
        } else {
            KivSoundStop(ch.handle);
        }
    }
    log_trace("se_stop  %d, %d", channel, fade);
    return 1;
}

int cmd_se_set_volume(CommandContext* c) {
    int32_t percent = int32_t(value_stack_pop(c));
    uint32_t group = value_stack_pop(c);
    if (!group_ok(group)) return 0;
    SoundState* s = S(c);
    // The volume is stored even while the group is muted; the engine then gets 0 until se_mute
    // lifts it.
    s->volume[kGroupSe0 + group] = sound_percent_volume(percent);
    apply_group_volume(s, group);
    log_trace("se_set_volume %d", s->volume[kGroupSe0 + group]);
    return 1;
}

int cmd_se_get_volume(CommandContext* c) {
    uint32_t group = value_stack_pop(c);
    if (!group_ok(group)) return 0;
    // Turns the stored form back into a percent, 5000 into 50, and cuts any fraction. A mute does
    // not show here.
    int32_t v = S(c)->volume[kGroupSe0 + group] * 100 / 10000;
    set_result(c, uint32_t(v));
    log_trace("[%d] se_get_volume", v);
    return 1;
}

// Unlike se_stop, this frees kept channels too, at once and without a fade.
int cmd_se_unload(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    if (!channel_ok(channel, true)) return 0;
    for (int32_t i = 0; i < int32_t(kSeChannelCount); ++i) {
        SeChannel& ch = S(c)->se[i];
        if ((channel != -1 && channel != i) || ch.handle == 0) continue;
        KivSoundRelease(ch.handle);
        memset(&ch, 0, sizeof ch);
    }
    log_trace("se_unload %d", channel);
    return 1;
}

int cmd_se_wait(CommandContext* c) {
    if (se_wait_step(c)) return 1;
    int32_t channel = int32_t(value_stack_pop(c));
    if (!channel_ok(channel, false)) return 0;
    // The sound itself is not looked at here; the next pass through se_wait_step does that. A
    // looping sound holds the script until it is stopped, skipped or ended by a key.
    if (c->scene_skip == 0) {
        S(c)->se_wait_channel = uint32_t(channel) + 1;
        step_back(c);
        guard_forever(c);
    }
    log_trace("se_wait  %d", channel);
    return 1;
}

int cmd_set_se_info(CommandContext* c) {
    uint32_t index = value_stack_pop(c);
    uint32_t name_value = value_stack_pop(c);
    uint32_t volume = value_stack_pop(c);
    uint32_t enabled = value_stack_pop(c);
    if (!entry_ok(index)) return 0;
    SeExEntry& e = S(c)->se_ex[index];
    // kValueNone switches the entry off. The prefix bytes stay, so a later set_se_ex_volume brings
    // the entry back with the same prefix.
    if (name_value == kValueNone) {
        e.used = e.enabled = e.volume = 0;
        log_trace("set_se_info  relase");
        return 1;
    }
    e.enabled = enabled;
    e.volume = volume;
    e.used = 1;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, name_value, 0);
    sound_prefix_store(e.prefix, name);
    // The precision of 16 bounds the print to the prefix field, which need not hold a terminator.
    log_trace("set_se_info  %d, %.16s, %d, %d", index, e.prefix, volume, enabled);
    return 1;
}

int cmd_get_se_ex_volume(CommandContext* c) {
    uint32_t index = value_stack_pop(c);
    if (!entry_ok(index)) return 0;
    const SeExEntry& e = S(c)->se_ex[index];
    if (!e.used) {
        log_error("initialize error : _se_enable [%d]", index);
        return 1;
    }
    set_result(c, e.volume);
    log_trace("[%d] get_se_ex_volume %d", e.volume, index);
    return 1;
}

// Changes the entry only. Sounds already loaded keep their volume, since the entries are applied
// in se_load, se_play_ex and se_restore. If the prefix is empty, the volume applies to every name
// loaded from then on.
int cmd_set_se_ex_volume(CommandContext* c) {
    uint32_t index = value_stack_pop(c);
    uint32_t volume = value_stack_pop(c);
    if (!entry_ok(index)) return 0;
    SeExEntry& e = S(c)->se_ex[index];
    e.used = 1;
    e.enabled = 1;
    e.volume = volume;
    log_trace("set_se_ex_volume %d, %d", index, volume);
    return 1;
}

int cmd_se_enable(CommandContext* c) {
    uint32_t index = value_stack_pop(c);
    uint32_t enabled = value_stack_pop(c);
    if (!entry_ok(index)) return 0;
    SeExEntry& e = S(c)->se_ex[index];
    if (!e.used) {
        log_error("initialize error : se_enable [%d]", index);
    } else {
        e.enabled = enabled;
    }
    log_trace("se_enable  %d, %d", index, enabled);
    return 1;
}

int cmd_is_se_enable(CommandContext* c) {
    uint32_t index = value_stack_pop(c);
    if (!entry_ok(index)) return 0;
    const SeExEntry& e = S(c)->se_ex[index];
    if (!e.used) {
        log_error("initialize error : se_enable [%d]", index);
        // All bits set tells the script that the entry was never set up, as distinct from 0 for
        // disabled.
        set_result(c, 0xFFFFFFFFu);
    } else {
        set_result(c, e.enabled);
    }
    return 1;
}

int cmd_se_set_pan(CommandContext* c) {
    int32_t position = int32_t(value_stack_pop(c));
    SoundState* s = S(c);
    // Only stored here; it reaches a channel with the next play that has kSePan, and se_save
    // carries it along if none has come yet.
    s->se_pending_pan = sound_stand_pan(s, position);
    log_trace("se_set_pan  %d", s->se_pending_pan);
    return 1;
}

int cmd_se_mute(CommandContext* c) {
    uint32_t mute = value_stack_pop(c);
    uint32_t group = value_stack_pop(c);
    if (!group_ok(group)) return 0;
    SoundState* s = S(c);
    // Stored as exactly 1 or 0, because the value is multiplied into the volume.
    s->audible[kGroupSe0 + group] = mute == 0;
    apply_group_volume(s, group);
    log_trace("se_mute %d, %d", mute, group);
    return 1;
}

// ---------------------------------------------------------------------------
// Frame, release, save

void se_update(CommandContext* c) {
    for (SeChannel& ch : S(c)->se) {
        // Frees one-shot and faded-out channels once the engine reports them silent. Clearing the
        // whole record also removes its name, so a later restore does not load it again.
        if (ch.handle == 0 || (ch.flags & kSeKept) || KivSoundPlayIs(ch.handle)) continue;
        KivSoundRelease(ch.handle);
        memset(&ch, 0, sizeof ch);
    }
}

void se_release_all(CommandContext* c) {
    SoundState* s = S(c);
    for (SeChannel& ch : s->se) {
        KivSoundRelease(ch.handle);
        memset(&ch, 0, sizeof ch);
    }
    // A wait left over would make the next play or wait command act on a channel that is now
    // empty.
    s->se_wait_channel = 0;
}

// The order of pan, prefix entries and channels must match se_restore. The two tables are raw
// memory, 4 x 28 = 112 and 16 x 64 = 1024 bytes, so a change to either record changes the save
// format. A pending wait is not saved.
void se_save(CommandContext* c, SaveOut& out) {
    SoundState* s = S(c);
    out.i32(s->se_pending_pan);
    out.put(s->se_ex, sizeof s->se_ex);
    out.put(s->se, sizeof s->se);
}

bool se_restore(CommandContext* c, SaveIn& in, bool apply) {
    int32_t pan = in.i32();
    const uint8_t* entries = in.take(sizeof(SoundState::se_ex));
    const uint8_t* channels = in.take(sizeof(SoundState::se));
    // Both tables are taken before this test and used only after it, so a short block changes
    // nothing. With apply false the call ends as a mere check of the length.
    if (!in.ok()) return false;
    if (!apply) return true;
    SoundState* s = S(c);
    s->se_pending_pan = pan;
    memcpy(s->se_ex, entries, sizeof s->se_ex);
    // Overwrites every handle, so sounds still loaded must be released beforehand or they can no
    // longer be reached.
    memcpy(s->se, channels, sizeof s->se);
    for (SeChannel& ch : s->se) {
        // A saved handle means nothing to the running engine. Only loops and kept channels are
        // loaded again; an interrupted one-shot stays silent.
        ch.handle = 0;
        if (ch.name_value == 0 || !(ch.flags & (kSeLoop | kSeKept))) continue;
        char name[kFileNameBytes] = "";
        // The group comes from the save file and indexes kGroupCategory below, so its range is
        // tested first.
        if (ch.group >= kSeGroupCount || !sound_name_value_valid(c, ch.name_value)) {
            // The record cannot say what to load; keep nothing of it.
            log_error("load error : %s", name);
            memset(&ch, 0, sizeof ch);
            continue;
        }
        sound_channel_name(c, ch.name_value, ch.name, name);
        ch.handle = sound_load(c, name, kGroupCategory[ch.group], nullptr);
        // The record stays when only the load failed, so the next save still names the sound.
        if (ch.handle == 0) {
            log_error("load error : %s", name);
            continue;
        }
        ex_volume_apply(s, ch.handle, name);
        // Loops fade back in over 2000. A kept channel without the loop flag is only loaded and
        // waits for se_play.
        if (ch.flags & kSeLoop) KivSoundPlayFade(ch.handle, 1, 2000);
        if (ch.flags & kSePan) KivSoundSetPanChannel(ch.handle, ch.pan);
    }
    return true;
}
