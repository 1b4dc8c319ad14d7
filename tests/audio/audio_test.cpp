// Music, sound effects, voices and background voices in the engine's frame
// loop on the virtual clock, checked on what the engine plays: levels, pans,
// play states, and the script's progress.
#include <gtest/gtest.h>

#include <string.h>

#include "audio/sound.h"
#include "audio_env.h"
#include "save/save.h"
#include "shell/app_info.h"
#include "shell/system_data.h"
#include "text/history.h"
#include "vm/machine.h"

namespace {

using fixtures::imm;
using fixtures::reg;
using fixtures::ScriptAssembler;

// The defaults: master 50 % and every category 50 %.
constexpr float kFull = 0.25f;

TEST(Music, FadesInDucksUnderAVoiceAndCrossfadesToTheNextPiece) {
    AudioGame t;
    // Fade-in flag with 250 ms: the engine fades over four times that.
    t.call(kBgmPlay, {0, t.file("BGM01"), 1 | 4, 250, 0, 0, 0});
    uint32_t first = t.s().bgm[0].handle;
    ASSERT_NE(first, 0u);
    run_ms(t, 496);
    EXPECT_NEAR(t.sound(first).level, kFull * 0.5f, 0.02f);
    run_ms(t, 600);
    EXPECT_FLOAT_EQ(t.sound(first).level, kFull);

    // Ducking at 50 % stays silent while its own audible flag is off.
    t.call(kBgmSetAutoVolume, {1, 50});
    t.call(kVoicePlay, {0, t.file("A001"), 0, 0});
    EXPECT_EQ(t.sound(first).level, 0.0f);
    t.call(kMuteBgmAutoVolume, {0});
    t.call(kVoicePlay, {0, t.file("A002"), 0, 0});
    // 50 x 0.01 x 5000 in single precision: 2499 of 5000.
    EXPECT_NEAR(t.sound(first).level, kFull * 0.5f, 0.001f);
    run_ms(t, 1000);
    EXPECT_NEAR(t.sound(first).level, kFull * 0.5f, 0.001f);
    run_ms(t, 600);  // the voice has ended
    EXPECT_FLOAT_EQ(t.sound(first).level, kFull);

    // The next piece: the playing one moves to channel 1 and fades out there
    // while the new one fades in on channel 0.
    t.call(kBgmPlay, {kMinus1, t.file("BGM02"), 1 | 4, 250, 0, 0, 0});
    EXPECT_EQ(t.s().bgm[1].handle, first);
    uint32_t second = t.s().bgm[0].handle;
    ASSERT_NE(second, 0u);
    ASSERT_NE(second, first);
    t.call(kBgmSetVolumeUsers, {1, 0, 1000});
    run_ms(t, 496);
    EXPECT_NEAR(t.sound(first).level, kFull * 0.5f, 0.02f);
    EXPECT_NEAR(t.sound(second).level, kFull * 0.5f, 0.02f);
    run_ms(t, 600);
    EXPECT_EQ(t.sound(first).level, 0.0f);
    EXPECT_FLOAT_EQ(t.sound(second).level, kFull);
}

TEST(Music, APlayOverAPlayingChannelReleasesTheSoundItReplaces) {
    AudioGame t;
    t.call(kBgmPlay, {0, t.file("BGM01"), 1, 0, 0, 0, 0});
    uint32_t first = t.s().bgm[0].handle;
    t.call(kBgmPlay, {0, t.file("BGM02"), 1, 0, 0, 0, 0});
    EXPECT_EQ(t.sound(first).state, -1);
    // Two pieces playing, then a third on -1: channel 0's old piece goes.
    t.call(kBgmPlay, {1, t.file("BGM01"), 1, 0, 0, 0, 0});
    uint32_t on0 = t.s().bgm[0].handle, on1 = t.s().bgm[1].handle;
    t.call(kBgmPlay, {kMinus1, t.file("B001"), 1, 0, 0, 0, 0});
    EXPECT_EQ(t.sound(on0).state, -1);
    EXPECT_EQ(t.sound(on1).state, 1);
    // A pause of -1 drops channel 1 whole: nothing of it is saved.
    t.call(kBgmPause, {kMinus1, 1, 0});
    EXPECT_EQ(t.sound(on1).state, -1);
    EXPECT_EQ(t.s().bgm[1].name_value, 0u);
    EXPECT_EQ(t.sound(t.s().bgm[0].handle).state, 2);
}

TEST(SoundEffects, AWaitHoldsTheScriptUntilTheSoundEndsOrADecideKey) {
    AudioGame t;
    ScriptAssembler a;
    a.call(kSePlayEx, 2, {imm(-1), imm(int32_t(t.file("SE01"))), imm(2), imm(0), imm(0)});
    a.mov(reg(1), imm(1));
    a.call(kSePlayEx, 0, {imm(-1), imm(int32_t(t.file("SE02"))), imm(2), imm(0), imm(1)});
    a.mov(reg(3), imm(1));
    park(a);
    t.load(a);
    t.frame();
    EXPECT_EQ(t.reg(2), 0u);
    EXPECT_EQ(t.c()->input_guard.length, 0xFFFFFFFFu);
    run_ms(t, 240);
    EXPECT_EQ(t.reg(1), 0u);
    run_ms(t, 96);  // 300 ms have passed
    EXPECT_EQ(t.reg(1), 1u);
    // The second one is cut short by a click and fades out over a second.
    uint32_t second = t.s().se[0].handle;
    ASSERT_NE(second, 0u);
    run_ms(t, 160);
    EXPECT_EQ(t.reg(3), 0u);
    t.frame(KIV_MOUSE_LEFT);
    t.frame();
    EXPECT_EQ(t.reg(3), 1u);
    EXPECT_EQ(t.c()->input_guard.length, 0u);
    EXPECT_EQ(t.sound(second).state, 3);
}

TEST(SoundEffects, PansFromStandPositionsAndPrefixVolumes) {
    AudioGame t;
    t.call(kVoiceAutopanInitialize, {30});
    t.call(kSeSetPan, {21});
    EXPECT_EQ(t.s().se_pending_pan, 3000);
    t.call(kSetSeInfo, {0, t.file("SE01"), 40, 1});
    t.call(kSetSeInfo, {1, t.file("SE02"), 70, 1});
    uint32_t ch = t.call(kSePlayEx, {kMinus1, t.file("SE02"), 32, 0, 2});
    KivTestSound s = t.sound(t.s().se[ch].handle);
    EXPECT_EQ(s.pan, 3000);
    EXPECT_EQ(s.volume, 7000);
    EXPECT_EQ(s.category, 6);
    EXPECT_EQ(t.s().se_pending_pan, 0);
    t.call(kSeSetPan, {uint32_t(-1)});
    EXPECT_EQ(t.s().se_pending_pan, -3000);
    // A name longer than the prefix field is cut to it, terminated.
    t.call(kSetSeInfo, {2, t.file("ABCDEFGHIJKLMNOP01"), 10, 1});
    EXPECT_STREQ(t.s().se_ex[2].prefix, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(t.s().se_ex[3].used, 0u);
}

// Every script number outside its table is refused with its line, changes
// nothing and leaves the machine's internal-error line to the run loop.
TEST(Sound, OutOfRangeNumbersAreRefused) {
    AudioGame t;
    struct Case {
        uint32_t id;
        std::vector<uint32_t> args;
        const char* line;
    };
    const Case cases[] = {
        {kBgmStop, {2, 0}, "sound ch entry error [2]"},
        {kBgmPause, {5, 1, 0}, "sound ch entry error [5]"},
        {kBgmSetVolumeUsers, {kMinus1, 50, 0}, "sound ch entry error [-1]"},
        {kGetBgmFilename, {2}, "sound ch entry error [2]"},
        {kBgmPlay, {3, 0, 0, 0, 0, 0, 0}, "sound ch entry error [3]"},
        {kBgmLoad, {kMinus1, 0, 0, 0, 0}, "sound ch entry error [-1]"},
        {kSePlay, {16, 0, 0}, "se ch entry error [16]"},
        {kSeLoad, {0, 1, 3}, "se group entry error [3]"},
        {kSeSetVolume, {50, 3}, "se group entry error [3]"},
        {kSeGetVolume, {kMinus1}, "se group entry error [-1]"},
        {kSeMute, {1, 7}, "se group entry error [7]"},
        {kSeWait, {kMinus1}, "se ch entry error [-1]"},
        {kSetSeInfo, {4, 0, 50, 1}, "se info entry error [4]"},
        {kGetSeExVolume, {kMinus1}, "se info entry error [-1]"},
        {kVoicePlay, {9, 0, 0, 0}, "voice ch entry error [9]"},
        {kVoiceStop, {uint32_t(-2), 0}, "voice ch entry error [-2]"},
        {kVoiceWait, {9}, "voice ch entry error [9]"},
        {kBgvPlay, {8, 0, 0, 0}, "bgv ch entry error [8]"},
        {kBgvPause, {8, 1, 0}, "bgv ch entry error [8]"},
        {kBgvEnable, {9, 1}, "bgv ch entry error [9]"},
        {kSetVoiceInfo, {32, 0, 50, 1}, "voice info entry error [32]"},
        {kVoiceEnable, {uint32_t(-2), 1, 1}, "voice info entry error [-2]"},
        {kIsVoiceEnable, {32}, "voice info entry error [32]"},
        {kGetVoiceExVolume, {40}, "voice info entry error [40]"},
        {kSetVoiceExVolume, {32, 50, 0}, "voice info entry error [32]"},
        {kSetVoiceAutopan, {16, 5, 0, 1}, "voice autopan entry error [16]"},
        {kSetBgvAutoVolume, {8, 0}, "set_bgv_auto_volume error : failed ch 8"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        SoundState before = t.s();
        uint32_t mark = kiv_test()->log_last_seq();
        for (auto it = k.args.rbegin(); it != k.args.rend(); ++it) value_stack_push(t.c(), *it);
        EXPECT_EQ(command_handler(k.id)(t.c()), 0);
        EXPECT_TRUE(logged(mark, k.line));
        EXPECT_EQ(memcmp(&before, &t.s(), sizeof before), 0);
        EXPECT_EQ(t.c()->memory.stack_depth, 0u);
    }
    // voice_call's slot is refused by its own rule, and writes nothing either.
    SoundState before = t.s();
    uint32_t mark = kiv_test()->log_last_seq();
    t.call(kVoiceCall, {8, t.file("a0"), 1, 0});
    EXPECT_TRUE(logged(mark, "over voice_call 8, a0"));
    EXPECT_EQ(memcmp(&before, &t.s(), sizeof before), 0);
}

TEST(Voice, ALineStartsItsVoiceAndAutoModeWaitsForItsEnd) {
    AudioGame t;
    t.texts({{1, "\x82\xA0"}});
    t.record()->settings.text_speed = 0;
    ScriptAssembler a;
    init_window(a);
    a.call(kText, 0, {imm(int32_t(t.file("A002"))), imm(int32_t(kNone)), imm(int32_t(t.operand(1))), imm(0)});
    a.mov(reg(1), imm(1));
    park(a);
    t.load(a);
    t.c()->auto_mode = 1;
    t.frame();
    uint32_t voice = t.s().voice[0].handle;
    ASSERT_NE(voice, 0u);
    EXPECT_EQ(t.sound(voice).state, 1);
    EXPECT_STREQ(t.c()->backlog.records[0].voice, "A002");
    // The line alone would end after 0.65 s of auto time; the voice runs 1.5 s.
    run_ms(t, 1200);
    EXPECT_EQ(t.reg(1), 0u);
    run_ms(t, 900);
    EXPECT_EQ(t.reg(1), 1u);
}

TEST(Voice, AHookRunsItsStartLabelWithTheVoiceAndItsEndLabelOnceAfterIt) {
    AudioGame t;
    t.texts({{1, "\x82\xA0"}});
    ScriptAssembler a;
    fixtures::Label start = a.label(), end = a.label(), main = a.label();
    a.jmp(main);
    a.bind(start);
    a.mov(reg(5), imm(7));
    a.ret();
    a.bind(end);
    a.add(reg(6), imm(1));
    a.ret();
    a.bind(main);
    init_window(a);
    // The hook's prefix "a0" takes the voice A012: case is ignored.
    a.call(kVoiceCall, 0, {imm(0), imm(int32_t(t.file("a0"))), imm(int32_t(start.number)), imm(int32_t(end.number))});
    a.call(kText, 0, {imm(int32_t(t.file("A012"))), imm(int32_t(kNone)), imm(int32_t(t.operand(1))), imm(0)});
    a.mov(reg(1), imm(1));
    park(a);
    t.load(a);
    t.frame();
    // Ran inside the text command, in the same frame.
    EXPECT_EQ(t.reg(5), 7u);
    EXPECT_EQ(t.reg(6), 0u);
    EXPECT_EQ(t.reg(1), 0u);
    run_ms(t, 400);  // the voice has ended
    t.frame(KIV_MOUSE_LEFT);
    t.frames(2);
    t.frame(KIV_MOUSE_LEFT);
    t.frames(4);
    EXPECT_EQ(t.reg(1), 1u);
    EXPECT_EQ(t.reg(6), 1u);
    EXPECT_EQ(t.reg(5), 7u);
}

TEST(Voice, ASetPlaysItsFilesTogetherAndABadSetPlaysNothing) {
    AudioGame t;
    uint32_t mark = kiv_test()->log_last_seq();
    t.call(kVoicePlay, {0, t.file("VSET"), 0, 0});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.sound(t.s().voice[i].handle).state, 1) << i;
    EXPECT_EQ(t.call(kVoicePlay, {kMinus1, t.file("A001"), 0, 0}), 3u);
    EXPECT_TRUE(logged(mark, "voice_play  0, VSET, 0, 0"));

    // A name that fills its record, and an empty set: nothing plays, and the
    // voices already playing are left alone.
    mark = kiv_test()->log_last_seq();
    t.call(kVoicePlay, {4, t.file("VBAD"), 0, 0});
    EXPECT_TRUE(logged(mark, "voice set error [VBAD.mix] : unterminated name"));
    EXPECT_TRUE(logged(mark, "skip : voice_play  4, VBAD"));
    EXPECT_EQ(t.sound(t.s().voice[1].handle).state, 1);
    mark = kiv_test()->log_last_seq();
    t.call(kVoicePlay, {4, t.file("VNONE"), 0, 0});
    EXPECT_TRUE(logged(mark, "skip : voice_play  4, VNONE"));
}

TEST(Voice, AutopanAndVoiceInfoReadAFullSixteenCharacterPrefix) {
    AudioGame t;
    t.call(kVoiceAutopanInitialize, {50});
    t.call(kVoiceAutopanEnable, {1});
    // Sixteen characters fill entry 0's field; entry 1's target ('Z') follows it.
    t.call(kSetVoiceAutopan, {0, 5, t.file("ABCDEFGHIJKLMNOP"), 1});
    t.call(kSetVoiceAutopan, {1, 'Z', t.file("a0"), 1});
    EXPECT_EQ(memcmp(t.s().autopan[0].prefix, "ABCDEFGHIJKLMNOP", 16), 0);
    // A voice-info record as a system.dat may hold it: record 1's used word follows.
    t.call(kVoiceInfoEnable, {1});
    t.call(kSetVoiceInfo, {0, t.file("A001"), 50, 1});
    memcpy(t.s().voice_info[0].prefix, "ABCDEFGHIJKLMNOP", 16);
    t.call(kSetVoiceInfo, {1, t.file("a0"), 20, 1});
    t.call(kSetVoiceInfo, {kMinus1, kMinus1, 90, 1});
    t.call(kVoicePlay, {0, t.file("ABCDEFGHIJKLMNOP01"), 0, 0});
    KivTestSound v = t.sound(t.s().voice[0].handle);
    EXPECT_EQ(v.pan, -2500);  // position 5 of 20 in a range of 5000
    EXPECT_EQ(v.volume, 5000);
    // A001 matches no record (prefixes are case-sensitive here): the default
    // decides. Its autopan entry names an image slot past the pool, as a
    // damaged save could: the pan is left alone.
    t.s().autopan[2] = AutopanEntry{5000, 0, "A00"};
    t.call(kVoicePlay, {0, t.file("A001"), 0, 0});
    EXPECT_EQ(t.sound(t.s().voice[0].handle).volume, 9000);
    EXPECT_EQ(t.sound(t.s().voice[0].handle).pan, 0);
    EXPECT_EQ(t.s().voice[0].pan_mode, 2u);
}

TEST(Voice, WaitHoldsTheScriptAndBackgroundVoicesPauseForAMatchingVoice) {
    AudioGame t;
    t.call(kBgvPlay, {0, t.file("B001"), 1, 0});
    t.call(kSetBgvAutoVolume, {0, t.file("A001")});
    uint32_t bgv = t.s().bgv[0].handle;
    ScriptAssembler a;
    a.call(kVoicePlay, 0, {imm(-1), imm(int32_t(t.file("A001"))), imm(2), imm(0)});
    a.mov(reg(2), imm(1));
    park(a);
    t.load(a);
    t.frame();
    EXPECT_EQ(t.sound(bgv).state, 2);
    run_ms(t, 400);
    EXPECT_EQ(t.reg(2), 0u);
    run_ms(t, 160);
    EXPECT_EQ(t.reg(2), 1u);
    EXPECT_EQ(t.c()->input_guard.length, 0u);
    EXPECT_EQ(t.sound(bgv).state, 1);
}

// A save taken while sounds play, loaded into a fresh game: the music comes
// back at its volume, paused where it was paused, looping; a looping sound
// effect and a paused background voice come back too.
TEST(Sound, ASaveBringsTheSoundsBackInAFreshGame) {
    ScriptAssembler a;
    park(a);
    std::vector<uint8_t> snapshot;
    {
        AudioGame t;
        t.load(a);
        ASSERT_TRUE(saveload_init(t.c()));
        t.call(kBgmPlay, {0, t.file("BGM01"), 0, 0, 0, 0, 0});
        t.call(kBgmPlay, {1, t.file("BGM02"), 1, 0, 0, 0, 0});
        t.call(kBgmSetVolumeUsers, {1, 40, 1000});
        run_ms(t, 496);
        t.call(kBgmPause, {0, 1, 0});
        t.call(kSePlayEx, {5, t.file("SE01"), 1, 0, 1});
        t.call(kBgvPlay, {2, t.file("B001"), 1, 0});
        t.call(kBgvPause, {2, 1, 0});
        save_point_at(t.c(), t.c()->machine.pc);
        SaveController& s = t.c()->save_controller;
        snapshot.assign(s.save_buffer, s.save_buffer + s.cursor);
        saveload_release(t.c());
    }
    AudioGame t;
    t.load(a);
    ASSERT_TRUE(saveload_init(t.c()));
    ASSERT_TRUE(save_state_deserialize(t.c(), snapshot.data(), uint32_t(snapshot.size())));
    KivTestSound paused = t.sound(t.s().bgm[0].handle);
    KivTestSound faded = t.sound(t.s().bgm[1].handle);
    EXPECT_EQ(paused.state, 2);
    EXPECT_EQ(paused.loop, 1);  // played without the loop flag, it loops now
    EXPECT_EQ(faded.state, 1);
    EXPECT_EQ(faded.volume, 4000);
    EXPECT_EQ(t.s().bgm[1].volume, 40);
    EXPECT_EQ(t.sound(t.s().se[5].handle).state, 1);
    EXPECT_EQ(t.sound(t.s().se[5].handle).category, 4);
    EXPECT_EQ(t.sound(t.s().bgv[2].handle).state, 2);
    // Still marked paused, and a resume is taken.
    t.call(kBgmPause, {0, 0, 0});
    EXPECT_EQ(t.sound(t.s().bgm[0].handle).state, 1);
    t.call(kBgvPause, {2, 0, 0});
    EXPECT_EQ(t.sound(t.s().bgv[2].handle).state, 1);
    saveload_release(t.c());
}

TEST(Sound, ARestoreTakesNothingFromAChannelItCannotName) {
    AudioGame t;
    // A save whose music names a File.dat entry that is not there, and a
    // sound effect in group 9.
    BgmChannel bgm[2] = {};
    bgm[0].name_value = 5000;
    bgm[0].flags = 1;
    SeChannel se[16] = {};
    se[3].name_value = t.file("SE01");
    se[3].flags = 1;
    se[3].group = 9;
    std::vector<uint8_t> bytes(sizeof bgm + 4 + sizeof(SoundState::se_ex) + sizeof se);
    memcpy(bytes.data(), bgm, sizeof bgm);
    memcpy(bytes.data() + sizeof bgm + 4 + sizeof(SoundState::se_ex), se, sizeof se);
    SaveIn in(bytes.data(), bytes.size());
    uint32_t mark = kiv_test()->log_last_seq();
    ASSERT_TRUE(bgm_restore(t.c(), in, true));
    ASSERT_TRUE(se_restore(t.c(), in, true));
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_TRUE(logged(mark, "bgm load error []"));
    EXPECT_TRUE(logged(mark, "load error : "));
    EXPECT_EQ(t.s().bgm[0].name_value, 0u);
    EXPECT_EQ(t.s().se[3].name_value, 0u);
    // A block cut short is refused before anything changes.
    SaveIn short_in(bytes.data(), sizeof bgm - 1);
    EXPECT_FALSE(bgm_restore(t.c(), short_in, false));
}

TEST(SoundSettings, AFreshBlockHoldsTheDefaultsAndARestartKeepsTheSettings) {
    uint8_t block[kSysdataSoundBytes];
    {
        AudioGame t;
        memset(block, 0xEE, sizeof block);
        sysdata_sound_write(t.c(), block);
        const uint32_t volumes[7] = {5000, 5000, 0, 5000, 5000, 5000, 5000};  // bgv before voice
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(kestrav::load_u32(block + 4 * i), volumes[i]) << i;
            EXPECT_EQ(kestrav::load_u32(block + 28 + 4 * i), 1u) << i;
        }
        EXPECT_EQ(kestrav::load_u32(block + 56), 0u);
        EXPECT_EQ(kestrav::load_u32(block + 60), 5000u);
        EXPECT_EQ(kestrav::load_u32(block + 64), 0u);
        for (size_t i = 68; i < sizeof block; ++i) ASSERT_EQ(block[i], 0) << i;

        t.call(kBgmSetVolume, {70});
        t.call(kVoiceMute, {1});
        t.call(cmd_id(13, 21), {30});  // set_bgv_volume
        t.call(kSetVoiceInfo, {3, t.file("A002"), 80, 1});
        t.call(kVoiceAutopanInitialize, {25});
        sysdata_sound_write(t.c(), block);
        EXPECT_EQ(kestrav::load_u32(block + 8), 3000u);
        EXPECT_EQ(kestrav::load_u32(block + 12), 5000u);
        EXPECT_EQ(kestrav::load_u32(block + 40), 0u);
        // Through system.dat itself, as the game's end and next start do.
        strcpy(g_app_info.save_folder, scratch_dir().c_str());
        t.record()->context.access.access_size = 8;
        t.record()->context.access.access_bits = static_cast<uint8_t*>(KivMemoryAlloc(8, 1));
        ASSERT_TRUE(system_data_save(t.record()));
    }
    AudioGame t;
    memset(&t.s(), 0, sizeof t.s());
    ASSERT_TRUE(system_data_load(t.record()));
    EXPECT_EQ(t.s().volume[kGroupBgm], 7000);
    EXPECT_EQ(t.s().volume[kGroupBgv], 3000);
    EXPECT_EQ(t.s().audible[kGroupVoice], 0u);
    EXPECT_STREQ(t.s().voice_info[3].prefix, "A002");
    EXPECT_EQ(t.s().voice_info[3].volume, 80u);
    EXPECT_EQ(t.s().autopan_range, 2500);
    // Applied: the music plays at 50 % x 70 %, voices are muted.
    t.call(kBgmPlay, {0, t.file("BGM01"), 0, 0, 0, 0, 0});
    EXPECT_FLOAT_EQ(t.sound(t.s().bgm[0].handle).level, 0.5f * 0.7f);
    t.call(kVoicePlay, {0, t.file("A001"), 0, 0});
    EXPECT_EQ(t.sound(t.s().voice[0].handle).level, 0.0f);
}

}  // namespace
