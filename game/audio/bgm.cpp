// Background music: two channels (0 the current music, 1 the previous one
// fading out), volume fades stepped each frame, ducking under voices, the
// master volume, and the music's save block.
#include <string.h>

#include "audio/sound.h"
#include "kiv.h"
#include "util/log.h"

namespace {

// Carries out the script's music commands on two channel records and keeps the sounds behind them
// in step. Each command pops its arguments from the value stack, changes a BgmChannel or a group
// volume in the shared SoundState, and passes the result to the Kiv sound calls. bgm_update has to
// run each frame: it moves the volume fades on and releases channels whose sound has ended.
// bgm_save and bgm_restore write and read the records as raw blocks, so the layout of BgmChannel
// is part of the save format.
constexpr uint32_t kBgmLoop = 1;
constexpr uint32_t kBgmFadeIn = 4;
constexpr uint32_t kBgmLoopParams = 16;
constexpr uint32_t kBgmPaused = 0x10000000u;
// Marks a channel that is loaded but not started; without it bgm_update would find it not playing
// and release it.
constexpr uint32_t kBgmLoadedOnly = 0x20000000u;
constexpr uint32_t kBgmFading = 0x40000000u | 0x00020000u;  // set and cleared together

SoundState* S(CommandContext* c) { return sound_state_of(c); }

bool channel_ok(int32_t channel, bool minus_one) {
    if (channel == 0 || channel == 1 || (minus_one && channel == -1)) return true;
    log_error("sound ch entry error [%d]", channel);
    return false;
}

// While skipping, a fade runs at a sixteenth of its length: 1000 becomes 62, and anything below 16
// becomes 0, which stop_rule treats as a plain stop.
uint32_t skip_shortened(uint32_t fade) { return get_skip_flags() ? fade >> 4 : fade; }

bool is_register(uint32_t value) { return (value & 0xF0000000u) == kStringRegisterTag; }

// The name of a play or a load; a string register's name goes into the record.
void take_name(CommandContext* c, BgmChannel* ch, uint32_t value, char* name) {
    resolve_file_value(name, &c->data, value, 1);
    // Copies the full size of the record's field, so the caller's buffer must be at least that
    // large. The text is kept because the register may hold something else by the time the record
    // is restored.
    if (is_register(value)) memcpy(ch->name, name, sizeof ch->name);
}

// During a fade ch->volume stays at the starting value and only the computed value moves. From 100
// with a delta of -60, a quarter of the way gives 85; at the end volume itself becomes 40.
void fade_step(BgmChannel* ch) {
    uint32_t elapsed = KivtimeGetTime() - ch->fade_start;
    int32_t value;
    // A fade time of 0 ends here at once, so the division below never sees a zero.
    if (elapsed >= ch->fade_time) {
        ch->flags &= ~kBgmFading;
        ch->volume += ch->fade_delta;
        value = ch->volume;
    } else {
        value = ch->volume + int32_t(float(elapsed) / float(ch->fade_time) * float(ch->fade_delta));
    }
    KivSoundSetVolumeChannel(ch->handle, sound_percent_volume(value));
}

void stop_rule(uint32_t handle, uint32_t fade) {
    if (KivSoundGetState(handle) == 2 && fade != 0) return;  // a paused sound waits for a plain stop
    KivSoundStopFade(handle, fade);
}

void apply_bgm_volume(CommandContext* c) {
    // audible is a factor of 0 or 1: muting silences the group but keeps the stored volume for
    // later.
    KivSoundSetVolume(S(c)->volume[kGroupBgm] * int32_t(S(c)->audible[kGroupBgm]), kCategoryBgm);
}

}  // namespace

void bgm_apply_auto_volume(CommandContext* c) {
    SoundState* s = S(c);
    if (!s->duck_enabled) return;
    // A volume of 8000 ducked to 50 percent gives 4000. With duck_audible at 0 the result is 0, so
    // ducked music falls silent.
    float v = float(int32_t(s->duck_audible) * s->duck_percent) * 0.01f * float(s->volume[kGroupBgm]);
    // A damaged system.dat could push this past an int; the engine clamps anyway.
    if (!(v < 2147483520.0f)) v = 2147483520.0f;
    if (!(v > -2147483520.0f)) v = -2147483520.0f;
    KivSoundSetVolume(int32_t(v) * int32_t(s->audible[kGroupBgm]), kCategoryBgm);
}

void bgm_restore_volume(CommandContext* c) { apply_bgm_volume(c); }

// ---------------------------------------------------------------------------
// Commands

int cmd_bgm_play(CommandContext* c) {
    // All arguments are popped before the channel is checked, so a refused command leaves the
    // stack as a successful one does.
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t name_value = value_stack_pop(c);
    uint32_t flags = value_stack_pop(c);
    uint32_t fade = value_stack_pop(c);
    uint32_t p1 = value_stack_pop(c), p2 = value_stack_pop(c), p3 = value_stack_pop(c);
    if (!channel_ok(channel, true)) return 0;
    SoundState* s = S(c);
    uint32_t moved = 0;  // the handle that now lives on channel 1
    // -1 starts new music on channel 0 while the current one moves to channel 1. That happens with
    // exactly one music sound present; with more, channel 1 stays as it is and the sound on
    // channel 0 is replaced.
    if (channel == -1) {
        int count = KivSoundGetChannelCount(kCategoryBgm);
        if (count == 0) {
            KivSoundReleaseEx(kCategoryBgm);
            memset(&s->bgm[0], 0, sizeof s->bgm[0]);
            s->bgm[1] = s->bgm[0];
        } else if (count == 1) {
            // Whatever channel 1 still held would play on out of reach.
            if (s->bgm[1].handle && s->bgm[1].handle != s->bgm[0].handle) KivSoundRelease(s->bgm[1].handle);
            s->bgm[1] = s->bgm[0];
            moved = s->bgm[0].handle;
        }
        channel = 0;
    }
    BgmChannel* ch = &s->bgm[channel];
    // After a move both records hold the same handle, and releasing it here would cut off the
    // music now on channel 1.
    if (ch->handle && ch->handle != moved) KivSoundRelease(ch->handle);
    memset(ch, 0, sizeof *ch);
    ch->name_value = name_value;
    ch->loop.present = flags & kBgmLoopParams;
    ch->loop.p1 = p1;
    ch->loop.p2 = p2;
    ch->loop.p3 = p3;
    ch->flags = flags;
    ch->volume = 100;
    char name[kFileNameBytes];
    take_name(c, ch, name_value, name);
    ch->handle = sound_load(c, name, kCategoryBgm, &ch->loop);
    fade = skip_shortened(fade);
    // kBgmFadeIn is 4 and is used as a factor, so with the flag a fade of 500 is passed on as
    // 2000, and without it as 0.
    KivSoundPlayFade(ch->handle, flags & kBgmLoop, (flags & kBgmFadeIn) * fade);
    log_trace("bgm_play  %d, %s, %d, %d, %d, %d, %d", channel, name, flags, fade, p1, p2, p3);
    return 1;
}

int cmd_bgm_stop(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t fade = value_stack_pop(c);
    if (!channel_ok(channel, true)) return 0;
    SoundState* s = S(c);
    fade = skip_shortened(fade);
    int target = channel;
    if (channel == -1) {
        BgmChannel& old = s->bgm[1];
        if (KivSoundPlayIs(old.handle)) stop_rule(old.handle, fade);
        // Clearing the name makes bgm_save write an empty record, so stopped music does not return
        // after a load. The handle stays, so that bgm_update can release the sound once it has
        // ended.
        old.name_value = 0;
        target = 0;
    }
    BgmChannel& ch = s->bgm[target];
    if (ch.handle) stop_rule(ch.handle, fade);
    ch.name_value = 0;
    log_trace("bgm_stop  %d, %d", channel, fade);
    return 1;
}

int cmd_bgm_set_volume(CommandContext* c) {
    int32_t percent = int32_t(value_stack_pop(c));
    SoundState* s = S(c);
    s->volume[kGroupBgm] = sound_percent_volume(percent);
    apply_bgm_volume(c);
    log_trace("bgm_set_volume  %d", s->volume[kGroupBgm]);
    return 1;
}

int cmd_bgm_get_volume(CommandContext* c) {
    // The stored scale has 10000 as full volume; the division drops fractions, so 7550 reads back
    // as 75.
    int32_t v = S(c)->volume[kGroupBgm] * 100 / 10000;
    set_result(c, uint32_t(v));
    log_trace("[%d] bgm_get_volume", v);
    return 1;
}

int cmd_bgm_get_auto_volume(CommandContext* c) {
    int32_t v = S(c)->duck_percent;
    set_result(c, uint32_t(v));
    log_trace("[%d] bgm_get_auto_volume", v);
    return 1;
}

int cmd_bgm_set_volume_users(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    int32_t target = int32_t(value_stack_pop(c));
    uint32_t time = value_stack_pop(c);
    if (!channel_ok(channel, false)) return 0;
    BgmChannel* ch = &S(c)->bgm[channel];
    uint32_t now = KivtimeGetTime();
    // A new fade starts from the volume reached so far, so there is no jump. Halfway from 100 to 0
    // the base becomes 50, and a new target of 80 gives a delta of 30.
    if (ch->flags & kBgmFading) {
        uint32_t elapsed = now - ch->fade_start;
        if (elapsed >= ch->fade_time) {
            ch->volume += ch->fade_delta;
        } else {
            ch->volume += int32_t(float(elapsed) / float(ch->fade_time) * float(ch->fade_delta));
        }
    }
    ch->fade_delta = target - ch->volume;
    ch->flags |= kBgmFading;
    ch->fade_time = get_skip_flags() ? 0 : time;
    ch->fade_start = now;
    // Stepped at once, so a time of 0, which skipping also forces, sets the target volume without
    // waiting for bgm_update.
    fade_step(ch);
    log_trace("bgm_set_volume_users  %d, %d, %d", channel, target, time);
    return 1;
}

int cmd_bgm_set_auto_volume(CommandContext* c) {
    uint32_t enabled = value_stack_pop(c);
    int32_t percent = int32_t(value_stack_pop(c));
    SoundState* s = S(c);
    s->duck_enabled = enabled;
    s->duck_percent = percent;
    // Switching ducking off restores the plain volume here, because bgm_apply_auto_volume does
    // nothing from then on. Switching it on only stores the values until that function is next
    // called.
    if (enabled == 0) apply_bgm_volume(c);
    log_trace("bgm_set_auto_volume %d, %d", enabled, percent);
    return 1;
}

int cmd_bgm_pause(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t pause = value_stack_pop(c);
    uint32_t fade = value_stack_pop(c);
    if (!channel_ok(channel, true)) return 0;
    SoundState* s = S(c);
    int target = channel;
    if (channel == -1) {
        BgmChannel& old = s->bgm[1];
        // Music still playing on channel 1 is dropped and not paused, for a pause as well as a
        // resume with -1.
        if (KivSoundPlayIs(old.handle)) {
            KivSoundRelease(old.handle);
            // The whole record: a name left behind would come back after a load.
            memset(&old, 0, sizeof old);
        }
        target = 0;
    }
    BgmChannel& ch = s->bgm[target];
    // The sound is touched only when the state changes, so a repeated pause or resume has no
    // effect.
    if ((ch.flags & kBgmPaused) && pause == 0) {
        ch.flags &= ~kBgmPaused;
        KivSoundPause(ch.handle, 0, fade);
    } else if (!(ch.flags & kBgmPaused) && pause != 0) {
        ch.flags |= kBgmPaused;
        KivSoundPause(ch.handle, 1, fade);
    }
    log_trace("bgm_pause %d, %d, %d", channel, pause, fade);
    return 1;
}

int cmd_get_bgm_filename(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    if (!channel_ok(channel, false)) return 0;
    uint32_t v = S(c)->bgm[channel].name_value;
    set_result(c, v);
    log_trace("[%d]get_bgm_filename %d", v, channel);
    return 1;
}

int cmd_bgm_load(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t name_value = value_stack_pop(c);
    uint32_t p1 = value_stack_pop(c), p2 = value_stack_pop(c), p3 = value_stack_pop(c);
    if (!channel_ok(channel, false)) return 0;
    BgmChannel* ch = &S(c)->bgm[channel];
    KivSoundRelease(ch->handle);
    memset(ch, 0, sizeof *ch);
    ch->name_value = name_value;
    ch->flags = kBgmLoadedOnly;
    ch->volume = 100;
    ch->loop.p1 = p1;
    ch->loop.p2 = p2;
    ch->loop.p3 = p3;
    // Here the loop values count as present when at least one is nonzero; cmd_bgm_play goes by a
    // flag instead.
    ch->loop.present = (p1 | p2 | p3) != 0 ? 1 : 0;
    char name[kFileNameBytes];
    take_name(c, ch, name_value, name);
    ch->handle = sound_load(c, name, kCategoryBgm, &ch->loop);
    log_trace("bgm_load %d, %s, %d, %d, %d", channel, name, p1, p2, p3);
    return 1;
}

int cmd_bgm_play2(CommandContext* c) {
    int32_t channel = int32_t(value_stack_pop(c));
    uint32_t flags = value_stack_pop(c);
    uint32_t fade = value_stack_pop(c);
    if (!channel_ok(channel, false)) return 0;
    BgmChannel* ch = &S(c)->bgm[channel];
    // Replacing the flags clears kBgmLoadedOnly, unless the script passes that bit, and bgm_update
    // starts watching the channel. Name, volume and loop values stay from the load.
    ch->flags = flags;
    fade = skip_shortened(fade);
    KivSoundPlayFade(ch->handle, flags & kBgmLoop, (flags & kBgmFadeIn) * fade);
    log_trace("bgm_play2  %d, %d, %d", channel, flags, fade);
    return 1;
}

int cmd_set_master_volume(CommandContext* c) {
    int32_t percent = int32_t(value_stack_pop(c));
    SoundState* s = S(c);
    s->volume[kGroupMaster] = sound_percent_volume(percent);
    KivSoundSetPrimaryVolume(int32_t(s->audible[kGroupMaster]) * s->volume[kGroupMaster]);
    log_trace("set_master_volume %d", s->volume[kGroupMaster]);
    return 1;
}

int cmd_get_master_volume(CommandContext* c) {
    int32_t v = S(c)->volume[kGroupMaster] * 100 / 10000;
    set_result(c, uint32_t(v));
    log_trace("[%d] get_master_volume", v);
    return 1;
}

int cmd_mute_master_volume(CommandContext* c) {
    uint32_t mute = value_stack_pop(c);
    SoundState* s = S(c);
    s->audible[kGroupMaster] = mute == 0;
    KivSoundSetPrimaryVolume(s->volume[kGroupMaster] * int32_t(s->audible[kGroupMaster]));
    log_trace("mute_master_volume %d", mute);
    return 1;
}

int cmd_bgm_mute(CommandContext* c) {
    uint32_t mute = value_stack_pop(c);
    S(c)->audible[kGroupBgm] = mute == 0;
    apply_bgm_volume(c);
    log_trace("bgm_mute %d", mute);
    return 1;
}

int cmd_mute_bgm_auto_volume(CommandContext* c) {
    uint32_t mute = value_stack_pop(c);
    // Only stored; it is heard the next time bgm_apply_auto_volume runs.
    S(c)->duck_audible = mute == 0;
    log_trace("mute_bgm_auto_volume %d", mute);
    return 1;
}

// ---------------------------------------------------------------------------
// Frame, release, save

void bgm_update(CommandContext* c) {
    for (BgmChannel& ch : S(c)->bgm) {
        if (ch.handle == 0 || (ch.flags & kBgmLoadedOnly)) continue;
        if (!KivSoundPlayIs(ch.handle)) {
            KivSoundRelease(ch.handle);
            // Clears the name too, so music that has run out is not saved.
            memset(&ch, 0, sizeof ch);
        } else if (ch.flags & kBgmFading) {
            fade_step(&ch);
        }
    }
}

void bgm_uninit(CommandContext* c) {
    for (BgmChannel& ch : S(c)->bgm) {
        KivSoundRelease(ch.handle);
        memset(&ch, 0, sizeof ch);
    }
    // Takes back any ducking, so the next music starts at the plain group volume.
    apply_bgm_volume(c);
}

void bgm_save(CommandContext* c, SaveOut& out) {
    for (const BgmChannel& ch : S(c)->bgm) {
        // An unused channel is still written, as zeros, because bgm_restore reads a fixed number
        // of records.
        BgmChannel copy{};
        if (ch.name_value != 0) {
            copy = ch;
            // A fade in progress is kept as finished.
            if (copy.flags & kBgmFading) {
                copy.flags &= ~kBgmFading;
                // The volume is saved at its target: 100 with a delta of -60 is stored as 40.
                copy.volume += copy.fade_delta;
            }
        }
        out.put(&copy, sizeof copy);
    }
}

bool bgm_restore(CommandContext* c, SaveIn& in, bool apply) {
    const uint8_t* block = in.take(kBgmChannelCount * sizeof(BgmChannel));
    if (block == nullptr) return false;
    // With apply false the block is only consumed and checked for length; the reader moves on and
    // the sound state is untouched.
    if (!apply) return true;
    SoundState* s = S(c);
    apply_bgm_volume(c);
    // Overwrites the live handles without releasing them, so bgm_uninit has to run before this.
    memcpy(s->bgm, block, sizeof s->bgm);
    for (BgmChannel& ch : s->bgm) {
        // A saved handle means nothing in this run; 0 marks the channel as having no sound until
        // sound_load gives a new one.
        ch.handle = 0;
        if (ch.name_value == 0) continue;
        char name[kFileNameBytes];
        if (!sound_name_value_valid(c, ch.name_value)) {
            log_error("bgm load error [%s]", "");
            memset(&ch, 0, sizeof ch);
            continue;
        }
        sound_channel_name(c, ch.name_value, ch.name, name);
        ch.handle = sound_load(c, name, kCategoryBgm, &ch.loop);
        // The record keeps its name after a failed load. With handle 0 bgm_update passes it over,
        // and a later save still writes it.
        if (ch.handle == 0) {
            log_error("bgm load error [%s]", name);
            continue;
        }
        KivSoundSetVolumeChannel(ch.handle, sound_percent_volume(ch.volume));
    }
    for (BgmChannel& ch : s->bgm) {
        if ((ch.flags & kBgmLoadedOnly) || ch.handle == 0) continue;
        // Restored music always loops and fades in over 2000, whatever its saved flags say.
        KivSoundPlayFade(ch.handle, 1, 2000);
        // Music saved paused comes back paused, as its record says.
        if (ch.flags & kBgmPaused) KivSoundPause(ch.handle, 1, 0);
    }
    return true;
}
