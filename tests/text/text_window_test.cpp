// The text window in the engine's frame loop, checked on the composed
// picture: a line revealed over its time, completed by a click and ended by
// the next, skipping, the read-text bits, the refusals, speaker colours and
// the pair rule of the localized game.
#include <gtest/gtest.h>

#include <string.h>

#include "shell/seams.h"
#include "shell/system_data.h"
#include "stage/image.h"
#include "stage/sprite_queue.h"
#include "text/text_window.h"
#include "one_hook.h"
#include "text_env.h"

namespace {

using fixtures::imm;
using fixtures::reg;
using fixtures::ScriptAssembler;

// あいうえおかきくけこ: ten 24-pixel glyphs.
const char kTenGlyphs[] = "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8\x82\xA9\x82\xAB\x82\xAD\x82\xAF\x82\xB1";
const char kAoi[] = "\x83\x41\x83\x49\x83\x43";  // アオイ

// Lit pixels of glyph i on the first line of the window.
int glyph_lit(const TextGame& t, int i) { return t.lit(kBoxX + 24 * i, kBoxY, kBoxX + 24 * i + 24, kBoxY + 24); }

// Builds one four-operand call: kNone first, then the name, the text and the time in milliseconds.
// Name and text are operands made by TextGame::operand, or kNone where the line has none, and are
// cast because imm takes a signed word.
void line(ScriptAssembler& a, uint32_t command, uint32_t name, uint32_t text, int32_t time) {
    a.call(command, 0, {imm(int32_t(kNone)), imm(int32_t(name)), imm(int32_t(text)), imm(time)});
}

// Follows one line through its whole life: empty at its first frame, partly revealed, completed by
// the first click and ended by the second. reg(1) is set by the script behind the line, so it
// tells at each stage whether the machine is still held.
TEST(TextWindow, RevealRunsLeftToRightAndTwoClicksCompleteAndEndTheLine) {
    TextGame t;
    t.texts({{1, kAoi}, {2, kTenGlyphs}});
    ScriptAssembler a;
    init_window(a);
    line(a, kText, t.operand(1), t.operand(2), 1000);
    a.mov(reg(1), imm(1));
    park(a);
    t.load(a);

    t.frame();
    EXPECT_EQ(t.c()->text_window.visible, 1u);
    EXPECT_EQ(t.lit(kBoxX, kBoxY, kBoxX + kBoxW, kBoxY + kBoxH), 0);
    // The name is not revealed: all three glyphs show at once.
    EXPECT_GT(t.lit(kNameX, kNameY, kNameX + 72, kNameY + 24), 3 * 400);

    // 496 of 1000 ms: position 182 of 368.
    t.frames(31);
    // A whole glyph of the test font lights 22 x 22 = 484 pixels of its 24 x 24 cell, so equality
    // means fully shown. Glyphs 4 to 6 are left unchecked because the moving edge of the reveal is
    // near them.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(glyph_lit(t, i), 22 * 22) << i;
    for (int i = 7; i < 10; ++i) EXPECT_EQ(glyph_lit(t, i), 0) << i;
    EXPECT_EQ(t.reg(1), 0u);

    // A click shows the whole line; the machine still waits.
    t.frame(KIV_MOUSE_LEFT);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(glyph_lit(t, i), 22 * 22) << i;
    // Twenty frames without input show that completing the line is not the same as ending it: the
    // mode word keeps its click kind and stays in the click wait.
    t.frames(20);
    EXPECT_EQ(t.reg(1), 0u);
    EXPECT_EQ(t.c()->text_window.mode_word, uint32_t(kTextKindClick | kTextClickWait));

    // The next click ends the line; the script goes on in the next frame.
    t.frame(KIV_MOUSE_LEFT);
    t.frame();
    EXPECT_EQ(t.reg(1), 1u);
    EXPECT_EQ(t.c()->text_window.mode_word, 0u);
    // A finished line leaves no script point on the machine; one left behind for each line would
    // pile up over a long script.
    EXPECT_EQ(t.c()->machine.script_point_depth, 0u);
}

// Texts 2 and 3 have the same bytes but different numbers, and only number 2 is marked as read.
// The different treatment of the two lines therefore shows that the read bits go by text number
// and not by content.
TEST(TextWindow, SkipModePassesReadLinesAndStopsAtAnUnreadOne) {
    TextGame t;
    t.texts({{1, kAoi}, {2, kTenGlyphs}, {3, kTenGlyphs}});
    ScriptAssembler a;
    init_window(a);
    line(a, kText, t.operand(1), t.operand(2), 0);
    a.mov(reg(1), imm(1));
    line(a, kText, t.operand(1), t.operand(3), 0);
    a.mov(reg(2), imm(1));
    park(a);
    t.load(a);
    // The bit has to be set before the first frame runs, because the script reaches text 2 in its
    // first frames and the skip decides by the bit.
    text_read_set(t.record(), 2);
    t.c()->skip_mode = 1;

    t.frames(4);
    EXPECT_EQ(t.reg(1), 1u);
    // Text 3 was unread: it is marked now, the script hears of it, and the
    // line waits for the player.
    EXPECT_TRUE(text_read_test(t.record(), 3));
    EXPECT_EQ(t.c()->message.slot[1].posted, 1u);
    // A hundred frames are 1,600 ms. Skip mode is no timer that gets past an unread line in the
    // end.
    t.frames(100);
    EXPECT_EQ(t.reg(2), 0u);
    // With the skip key held it is skipped anyway.
    KivInputFrame held{};
    // The control key is reported as down, not as a fresh press, which is what separates a held
    // skip key from the skip mode set above. The record is fed for the current frame number, and
    // three frames leave time for the line to end and the script to run on.
    held.on = KIV_KEY_CTRL;
    held.mouse_x = KIV_INPUT_HOLD;
    held.active = -1;
    kiv_test()->feed(kiv_test()->frame_number(), &held);
    kiv_test()->run_frames(3);
    EXPECT_EQ(t.reg(2), 1u);
}

// Checks both the computed wait and the moment it ends. The division is a whole-number one: 784 /
// 24 gives 32, then 32 x 50 = 1,600, and 500 more make 2,100. A frame is 16 ms, so 131 frames stop
// 4 ms short and two more pass the limit.
TEST(TextWindow, AutoModeWaitsForTheLineLengthAfterItShows) {
    // 30 glyphs at size 24: (784 / 24) x 50 + 500 = 2,100 ms.
    std::string thirty;
    for (int i = 0; i < 3; ++i) thirty += kTenGlyphs;
    TextGame t;
    t.texts({{2, thirty}});
    // With text speed 0 the reveal adds no time of its own, so the duration checked below is the
    // wait of auto mode alone.
    t.record()->settings.text_speed = 0;
    ScriptAssembler a;
    init_window(a);
    line(a, kText, kNone, t.operand(2), 0);
    a.mov(reg(1), imm(1));
    park(a);
    t.load(a);
    t.c()->auto_mode = 1;
    t.frame();
    EXPECT_EQ(t.c()->text_window.duration, 2100u);
    t.frames(131);  // 2,096 ms
    EXPECT_EQ(t.reg(1), 0u);
    t.frames(2);
    EXPECT_EQ(t.reg(1), 1u);
}

// There is no init_window here, so both commands meet a window that was not set up. A refused
// command must still pop its operands: the script runs on behind it, and leftovers would be taken
// as the operands of later commands. The text was not shown either, so its read bit stays clear.
TEST(TextWindow, CommandsBeforeTextInitAreRefusedAndConsumeTheirArguments) {
    TextGame t;
    t.texts({{2, kTenGlyphs}});
    ScriptAssembler a;
    line(a, kText, kNone, t.operand(2), 0);
    a.call(kTextShow, 0, {imm(0)});
    a.mov(reg(1), imm(1));
    park(a);
    t.load(a);
    // The log position is taken before the frame, so that logged() looks at messages of this run
    // and not at those of earlier tests.
    uint32_t since = kiv_test()->log_last_seq();
    t.frame();
    EXPECT_TRUE(logged(since, "text initialize error : text"));
    EXPECT_TRUE(logged(since, "text initialize error : _text_show"));
    EXPECT_EQ(t.reg(1), 1u);
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
    EXPECT_FALSE(text_read_test(t.record(), 2));
}

// Each case gets a game of its own, so a window set up by the accepted case cannot make a refused
// one look initialised.
TEST(TextWindow, TextInitValidatesAndSizesTheSprites) {
    struct Case {
        int32_t font, width, height, ruby;
        bool ok;
    };
    // The first row is the accepted one. The others start from font 24, width 480, height 100 and
    // ruby 0 and spoil one value each, so a failure names the check that is missing: zero,
    // negative or too large.
    const Case cases[] = {
        {24, 1001, 150, 10, true},   {0, 480, 100, 0, false},   {-3, 480, 100, 0, false},
        {24, 0, 100, 0, false},      {24, 480, 0, 0, false},    {24, 100000, 100, 0, false},
        {24, 480, 100000, 0, false}, {24, 480, 100, -1, false}, {1000, 480, 100, 0, false},
    };
    for (const Case& k : cases) {
        TextGame t;
        ScriptAssembler a;
        a.call(kTextInit, 0,
               {imm(k.font), imm(100), imm(500), imm(k.width), imm(k.height), imm(100), imm(460), imm(k.ruby)});
        park(a);
        t.load(a);
        uint32_t since = kiv_test()->log_last_seq();
        t.frame();
        TextWindow& w = t.c()->text_window;
        EXPECT_EQ(w.initialised, k.ok ? 1u : 0u) << k.font << " " << k.width << " " << k.height;
        EXPECT_EQ(logged(since, "text initialize error : text_init"), !k.ok);
        // A refused text_init leaves no sprites to query, and the lines below go through the image
        // pointers.
        if (!k.ok) continue;
        // The width asked for was 1001; it comes back as 1004, the next multiple of four. The
        // surfaces checked after it have power-of-two sides large enough for the sprite, such as
        // 256 for a height of 150.
        EXPECT_EQ(w.text_width, 1004);
        KivTestSprite s{};
        ASSERT_TRUE(kiv_test()->gfx_query(KIV_Q_SPRITE, w.text_image->sprite, &s, sizeof s));
        EXPECT_EQ(s.surface_w, 2048u);
        EXPECT_EQ(s.surface_h, 256u);
        ASSERT_TRUE(kiv_test()->gfx_query(KIV_Q_SPRITE, w.name_image->sprite, &s, sizeof s));
        EXPECT_EQ(s.surface_w, 1024u);
        EXPECT_EQ(s.surface_h, 64u);
    }
}

// text_set_color stores slot 3 in the record's settings with the name's bytes. The line then finds
// the slot through its own name operand, and both the name and the text are drawn in that colour.
// The script gives 0xFF0000 without alpha; the picture has it opaque.
TEST(TextWindow, SpeakerColourColoursTheNameAndItsLine) {
    TextGame t;
    t.texts({{1, kAoi}, {2, kTenGlyphs}, {3, "\x83\x41\x83\x49"}});
    t.record()->settings.text_speed = 0;
    ScriptAssembler a;
    init_window(a);
    a.call(kTextSetColor, 0, {imm(3), imm(int32_t(t.operand(1))), imm(0xFF0000), imm(0)});
    line(a, kTextA, t.operand(1), t.operand(2), 0);
    park(a);
    t.load(a);
    t.frame();
    EXPECT_EQ(t.pixel(kNameX + 10, kNameY + 10), 0xFFFF0000u);
    EXPECT_EQ(t.pixel(kBoxX + 10, kBoxY + 10), 0xFFFF0000u);
    // Three double-byte characters are 6 bytes, so the stored length leaves out the terminator.
    EXPECT_EQ(t.record()->settings.speaker[3].name_length, 6u);

    // Only the exact name takes the colour.
    TextGame u;
    // Text 3 is the first two characters of text 1. A comparison that stopped at the end of the
    // shorter name would colour it too, so the name has to come out white.
    u.texts({{1, kAoi}, {2, kTenGlyphs}, {3, "\x83\x41\x83\x49"}});
    u.record()->settings.text_speed = 0;
    ScriptAssembler b;
    init_window(b);
    b.call(kTextSetColor, 0, {imm(3), imm(int32_t(u.operand(1))), imm(0xFF0000), imm(0)});
    b.call(kTextA, 0, {imm(int32_t(kNone)), imm(int32_t(u.operand(3))), imm(int32_t(u.operand(2)))});
    park(b);
    u.load(b);
    u.frame();
    EXPECT_EQ(u.pixel(kNameX + 10, kNameY + 10), 0xFFFFFFFFu);
}

// Slots run from 0 to 15, so 16 and -1 are the nearest values outside, one on each side. The third
// call has a valid slot but a name of 32 bytes, which the slot does not accept. No text_init is
// needed, since the colours live in the settings and not in the window.
TEST(TextWindow, SpeakerSlotsAndNamesAreBounded) {
    TextGame t;
    std::string long_name(32, 'n');
    t.texts({{1, kAoi}, {2, long_name}});
    ScriptAssembler a;
    a.call(kTextSetColor, 0, {imm(16), imm(int32_t(t.operand(1))), imm(1), imm(1)});
    a.call(kTextSetColor, 0, {imm(-1), imm(int32_t(t.operand(1))), imm(1), imm(1)});
    a.call(kTextSetColor, 0, {imm(0), imm(int32_t(t.operand(2))), imm(1), imm(1)});
    park(a);
    t.load(a);
    uint32_t since = kiv_test()->log_last_seq();
    t.frame();
    EXPECT_TRUE(logged(since, "over : text_set_color 16"));
    EXPECT_TRUE(logged(since, "over : text_set_color -1"));
    for (const SpeakerColour& s : t.record()->settings.speaker) EXPECT_EQ(s.used, 0u);
}

// The same bytes are drawn under both rules. In Shift-JIS 0xD6, 0xD0, 0xCE and 0xC4 are
// single-byte half-width katakana, so the first two bytes give two 12-pixel boxes with a gap
// between them. Under the pair rule they are one 24-pixel glyph, and columns 11 and 12 lie inside
// its box.
TEST(TextWindow, AllPairsDrawsEveryPairAsOneGlyph) {
    // GBK 中文 and a lone last byte: pairs of 24 pixels, then 12.
    struct Case {
        uint32_t rule;
        bool gap_at_12;  // a box edge at sprite column 11/12
    };
    for (Case k : {Case{DoubleByteRule_ShiftJis, true}, Case{DoubleByteRule_AllPairs, false}}) {
        // The rule is a global, so it is set before the game is built and put back right after the
        // frame is drawn; later tests would otherwise measure their text under the wrong rule.
        g_double_byte_rule = k.rule;
        TextGame t;
        // The literal is split before the A because a hex escape takes in every hex digit that
        // follows, and A is one.
        t.texts({{2,
                  "\xD6\xD0\xCE\xC4"
                  "A"}});
        t.record()->settings.text_speed = 0;
        ScriptAssembler a;
        init_window(a);
        a.call(kTextA, 0, {imm(int32_t(kNone)), imm(int32_t(kNone)), imm(int32_t(t.operand(2)))});
        park(a);
        t.load(a);
        t.frame();
        g_double_byte_rule = DoubleByteRule_ShiftJis;
        EXPECT_EQ(t.lit(kBoxX + 11, kBoxY + 5, kBoxX + 13, kBoxY + 6) == 0, k.gap_at_12) << k.rule;
    }
}

// Reading must stop at the end of the table and copying at the end of the window's buffer. The 400
// characters are 800 bytes; the length that arrives must be even, or the last character would have
// been cut in half.
TEST(TextWindow, ARecordWithoutTerminatorIsCutInsideTheWindow) {
    // The last record runs to the end of Text.dat without a NUL.
    TextGame t;
    std::string body;
    for (int i = 0; i < 400; ++i) body += "\x82\xA0";
    t.texts({{2, body}});
    // The copy keeps the layout of the table, so the operand for text 2 still leads to its record.
    // The assertion makes sure that the byte removed is the terminator and not part of the text.
    std::vector<uint8_t> table(t.c()->data.text, t.c()->data.text + t.c()->data.text_size);
    ASSERT_EQ(table.back(), 0);
    table.pop_back();
    t.c()->data.text = table.data();
    t.c()->data.text_size = uint32_t(table.size());
    ScriptAssembler a;
    init_window(a);
    line(a, kText, kNone, t.operand(2), 0);
    park(a);
    t.load(a);
    t.frame();
    const TextWindow& w = t.c()->text_window;
    size_t n = strnlen(w.text, sizeof w.text);
    EXPECT_LT(n, sizeof w.text);
    EXPECT_EQ(n % 2, 0u);
    EXPECT_GT(n, 400u);
    // The vector is destroyed before the game, being declared after it, so the pointer is cleared
    // first and the game's own teardown does not see freed memory.
    t.c()->data.text = nullptr;
}

// Unlike skip mode, a scene skip gets past a read line within the very frame that reaches it, so a
// single frame is enough for reg(1). The stack depth of 0 shows that the line passed over still
// popped its operands.
TEST(TextWindow, SceneSkipPassesReadLinesAndEndsAtAnUnreadOne) {
    TextGame t;
    t.texts({{2, kTenGlyphs}, {3, kTenGlyphs}});
    ScriptAssembler a;
    init_window(a);
    line(a, kText, kNone, t.operand(2), 0);
    a.mov(reg(1), imm(1));
    line(a, kText, kNone, t.operand(3), 0);
    a.mov(reg(2), imm(1));
    park(a);
    t.load(a);
    text_read_set(t.record(), 2);
    t.c()->scene_skip = 1;
    t.c()->scene_skip_mode = 0;
    uint32_t since = kiv_test()->log_last_seq();
    t.frame();
    // The read line passed without drawing; the unread one ended the skip
    // and is shown, holding the machine.
    EXPECT_EQ(t.reg(1), 1u);
    EXPECT_EQ(t.reg(2), 0u);
    EXPECT_EQ(t.c()->scene_skip, 0u);
    EXPECT_TRUE(logged(since, "cancel scene skip text"));
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
    // Sixty frames are 960 ms: with the skip over, the line is an ordinary one that gets drawn and
    // holds the script until it is clicked.
    t.frames(60);
    EXPECT_EQ(t.reg(2), 0u);
    EXPECT_GT(glyph_lit(t, 9), 0);
}

TEST(TextWindow, TimedTextRunsAsItsOwnTaskAndIsFreedWhenReplaced) {
    // Counts the timed-text tasks by their task name. A task already being freed may still be
    // listed, so it is left out of the count.
    auto timed_tasks = [] {
        int n = 0;
        for (uint32_t i = 0; i < kiv_test()->task_count(); ++i) {
            KivTaskRecord r{};
            if (kiv_test()->task(i, &r) && strcmp(r.name, "AdvTextTimeCheckTask") == 0 && !r.freeing) ++n;
        }
        return n;
    };
    // Taken before the game exists and compared after the inner block has destroyed it, so a
    // sprite kept by any of the steps in between shows up as a difference.
    const uint32_t sprites = kiv_test()->live_handles(KIV_HT_SPRITE);
    {
        TextGame t;
        t.texts({{2, kTenGlyphs}});
        t.record()->settings.text_speed = 0;
        ScriptAssembler a;
        // Both shows run in the same frame with different y positions, 100 and 200. The second has
        // to take the place of the first, so one task is left and the upper area stays empty.
        a.call(kTextSpriteShow, 0, {imm(int32_t(t.operand(2))), imm(100), imm(100), imm(300), imm(40)});
        a.call(kTextSpriteShow, 0, {imm(int32_t(t.operand(2))), imm(100), imm(200), imm(300), imm(40)});
        park(a);
        t.load(a);
        t.frame();
        EXPECT_EQ(timed_tasks(), 1);
        // Text speed 0: after its first frame the text stands, where the
        // second show put it.
        t.frames(2);
        EXPECT_GT(t.lit(100, 200, 400, 240), 10 * 400);
        EXPECT_EQ(t.lit(100, 100, 400, 140), 0);

        cmd_text_sprite_release(t.c());
        t.frame();
        EXPECT_EQ(timed_tasks(), 0);
        EXPECT_EQ(t.lit(0, 0, 1280, 720), 0);

        // Shown and released before its first frame: nothing is left behind.
        for (int32_t v : {40, 300, 300, 100}) value_stack_push(t.c(), uint32_t(v));
        value_stack_push(t.c(), t.operand(2));
        cmd_text_sprite_show(t.c());
        EXPECT_NE(t.c()->text_window.timed_task, 0u);
        cmd_text_sprite_release(t.c());
        t.frame();
        EXPECT_EQ(t.lit(0, 0, 1280, 720), 0);
    }
    EXPECT_EQ(kiv_test()->live_handles(KIV_HT_SPRITE), sprites);
}

// Stands in for KivFontGetFontSize while attached, so it needs the same calling convention and
// signature.
int KIVAPI no_font_size() { return 0; }

// set_font_size(0) is taken by the engine as its smallest size; an engine
// that gives 0 back anyway must not stop the timed text: it is done at once.
TEST(TextWindow, ATimedTextAtFontSizeZeroNeverDividesByIt) {
    TextGame t;
    t.texts({{2, kTenGlyphs}});
    t.record()->settings.text_speed = 100;
    // Loads a fresh script into the same game and runs three frames. It is used twice, first with
    // the engine's own font size and then with the replacement attached, so the two runs differ in
    // nothing else.
    auto show = [&] {
        ScriptAssembler a;
        a.call(cmd_id(9, 27), 0, {imm(0)});  // set_font_size
        a.call(kTextSpriteShow, 0, {imm(int32_t(t.operand(2))), imm(100), imm(100), imm(300), imm(40)});
        park(a);
        t.load(a);
        t.frames(3);
    };
    show();
    EXPECT_EQ(KivFontGetFontSize(), 4);
    // With text speed 100 the reveal is still under way after three frames, so fewer pixels are
    // lit than 120 frames later. This shows that the text is really timed when the size is not 0.
    const int early = t.lit(100, 100, 400, 140);
    t.frames(120);
    const int whole = t.lit(100, 100, 400, 140);
    EXPECT_LT(early, whole);
    EXPECT_GT(whole, 0);
    cmd_text_sprite_release(t.c());
    t.frame();

    // The same variable is handed to attach and to detach. The replacement holds for the whole
    // process, so it comes off before the results are compared and before any later test asks for
    // the font size.
    void* real = reinterpret_cast<void*>(&KivFontGetFontSize);
    ASSERT_EQ(attach_one(&real, reinterpret_cast<void*>(&no_font_size)), NO_ERROR);
    show();
    EXPECT_EQ(KivFontGetFontSize(), 0);
    const int at_once = t.lit(100, 100, 400, 140);
    t.frames(60);
    ASSERT_EQ(detach_one(&real, reinterpret_cast<void*>(&no_font_size)), NO_ERROR);
    EXPECT_GT(at_once, 0);
    // The count is the same after 60 more frames: the text was complete from the start and was not
    // revealed bit by bit.
    EXPECT_EQ(t.lit(100, 100, 400, 140), at_once);
    cmd_text_sprite_release(t.c());
    t.frame();
}
}  // namespace

namespace {

using fixtures::imm;
using fixtures::reg;
using fixtures::ScriptAssembler;

// Joined, the two halves are the ten glyphs of kTenGlyphs, five cells each, which lets text_cat be
// checked cell by cell.
const char kFive[] = "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8";   // あいうえお
const char kFive2[] = "\x82\xA9\x82\xAB\x82\xAD\x82\xAF\x82\xB1";  // かきくけこ

int glyph_at(const TextGame& t, int i) { return t.lit(kBoxX + 24 * i, kBoxY, kBoxX + 24 * i + 24, kBoxY + 24); }

// First waits up to 60 frames without input and notes the frame in which the script went on, then
// gives the clicks. For text_n, 500 ms are passed at frame 32 (512 ms) and the script runs one
// frame later, hence 33.
TEST(TextWindowLines, EachKindHoldsTheMachineAsItSays) {
    struct Case {
        const char* name;
        uint32_t command;
        bool pops_time;
        int32_t time;
        int clicks;           // clicks the script needs to go on
        int frames_to_go_on;  // without input: -1 = never
    };
    const Case cases[] = {
        {"text", kText, true, 500, 2, -1},
        {"text_w", kTextW, true, 1000, 0, 1},  // the machine goes on while it reveals
        {"text_a", kTextA, false, 0, 1, -1},   // shown at once, then the click wait
        {"text_n", kTextN, true, 500, 0, 33},  // goes on when the reveal ends
    };
    for (const Case& k : cases) {
        TextGame t;
        t.texts({{2, kFive}});
        ScriptAssembler a;
        init_window(a);
        if (k.pops_time)
            a.call(k.command, 0, {imm(int32_t(kNone)), imm(int32_t(kNone)), imm(int32_t(t.operand(2))), imm(k.time)});
        else a.call(k.command, 0, {imm(int32_t(kNone)), imm(int32_t(kNone)), imm(int32_t(t.operand(2)))});
        a.mov(reg(1), imm(1));
        park(a);
        t.load(a);
        t.frame();
        if (k.command == kTextA) {
            EXPECT_EQ(glyph_at(t, 4), 22 * 22) << k.name;
        }
        int went_on = -1;
        for (int f = 1; f <= 60 && went_on < 0; ++f) {
            t.frame();
            if (t.reg(1)) went_on = f;
        }
        EXPECT_EQ(went_on, k.frames_to_go_on) << k.name;
        // The click count is an upper limit, since the loop stops as soon as the script has gone
        // on. A second frame follows each click because the script resumes in the frame after it.
        for (int i = 0; i < k.clicks && t.reg(1) == 0; ++i) {
            t.frame(KIV_MOUSE_LEFT);
            t.frame();
        }
        EXPECT_EQ(t.reg(1), 1u) << k.name;
    }
}

// The click comes early in a reveal of 1,000 ms; had it completed the line, glyph 4 would be lit
// at once. The 64 frames in all reach 1,008 ms, and the mode word then clears without a click.
TEST(TextWindowLines, ClicksDoNotShortenTextW) {
    TextGame t;
    t.texts({{2, kFive}});
    ScriptAssembler a;
    init_window(a);
    a.call(kTextW, 0, {imm(int32_t(kNone)), imm(int32_t(kNone)), imm(int32_t(t.operand(2))), imm(1000)});
    park(a);
    t.load(a);
    t.frames(3);
    t.frame(KIV_MOUSE_LEFT);
    EXPECT_EQ(glyph_at(t, 4), 0);
    t.frames(60);
    EXPECT_EQ(glyph_at(t, 4), 22 * 22);
    EXPECT_EQ(t.c()->text_window.mode_word, 0u);
}

TEST(TextWindowLines, TextCatContinuesTheLineWithoutRevealingItAgain) {
    TextGame t;
    t.texts({{2, kFive}, {3, kFive2}});
    ScriptAssembler a;
    init_window(a);
    a.call(kText, 0, {imm(int32_t(kNone)), imm(int32_t(kNone)), imm(int32_t(t.operand(2))), imm(0)});
    a.call(kTextCat, 0, {imm(int32_t(kNone)), imm(int32_t(kNone)), imm(int32_t(t.operand(3))), imm(1000)});
    a.mov(reg(1), imm(1));
    park(a);
    t.load(a);
    t.frame(KIV_MOUSE_LEFT);
    t.frame(KIV_MOUSE_LEFT);
    t.frame();  // text_cat
    // The first half stands from the first frame of text_cat, so the new reveal begins where the
    // old text ended. Glyphs 4 and 5 lie at the seam and are not checked.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(glyph_at(t, i), 22 * 22) << i;
    for (int i = 6; i < 10; ++i) EXPECT_EQ(glyph_at(t, i), 0) << i;
    t.frames(70);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(glyph_at(t, i), 22 * 22) << i;
    EXPECT_EQ(std::string(t.c()->text_window.text), std::string(kFive) + kFive2);
    EXPECT_EQ(t.reg(1), 0u);
}

// The clicks given while the window is hidden must neither end the line nor be remembered. After
// the window is shown again it takes one more click before the script goes on.
TEST(TextWindowLines, AHiddenWindowFreezesTheLine) {
    TextGame t;
    t.texts({{2, kFive}});
    ScriptAssembler a;
    init_window(a);
    a.call(kText, 0, {imm(int32_t(kNone)), imm(int32_t(kNone)), imm(int32_t(t.operand(2))), imm(0)});
    a.mov(reg(1), imm(1));
    park(a);
    t.load(a);
    t.frame(KIV_MOUSE_LEFT);
    text_window_set_visible(&t.c()->text_window, 0);
    t.frame(KIV_MOUSE_LEFT);
    t.frame(KIV_MOUSE_LEFT);
    EXPECT_EQ(t.reg(1), 0u);
    EXPECT_EQ(t.lit(0, 0, 1280, 720), 0);
    text_window_set_visible(&t.c()->text_window, 1);
    t.frame(KIV_MOUSE_LEFT);
    t.frame();
    EXPECT_EQ(t.reg(1), 1u);
}

}  // namespace

namespace {

using fixtures::imm;
using fixtures::ScriptAssembler;

constexpr uint32_t kTextSetBtn = cmd_id(2, 5);
constexpr uint32_t kTextUninit = cmd_id(2, 6);
constexpr uint32_t kTextSetIconMode = cmd_id(2, 32);
constexpr uint32_t kTextVnBr = cmd_id(2, 33);

// Entry 0 is a listed file, so the icon calls can fail only by their slot: 3 and -1 lie just
// outside the three icons. Mode and placement must keep their starting value 0 after the refusals.
TEST(TextWindowSetUp, RefusesWhatTheWindowCannotHold) {
    TextGame t;
    t.files({"ICON"});
    ScriptAssembler a;
    init_window(a);
    a.call(kTextSetIcon, 0, {imm(3), imm(0), imm(0), imm(0)});
    a.call(kTextSetIcon, 0, {imm(-1), imm(0), imm(0), imm(0)});
    a.call(kSetTextMode, 0, {imm(2)});
    a.call(kTextSetIconMode, 0, {imm(5)});
    park(a);
    t.load(a);
    uint32_t since = kiv_test()->log_last_seq();
    t.frame();
    const TextWindow& w = t.c()->text_window;
    EXPECT_TRUE(logged(since, "text_set_icon : invalid icon 3"));
    EXPECT_TRUE(logged(since, "text_set_icon : invalid icon -1"));
    EXPECT_TRUE(logged(since, "set_text_mode : invalid mode 2"));
    EXPECT_TRUE(logged(since, "text_set_icon_mode : invalid mode 5"));
    EXPECT_EQ(w.mode, 0u);
    EXPECT_EQ(w.icon_placement, 0u);
    for (const TextIcon& icon : w.icons) EXPECT_EQ(icon.image, nullptr);
}

TEST(TextWindowSetUp, BoundGroupsOutsideTheEightAreNone) {
    TextGame t;
    ScriptAssembler a;
    init_window(a);
    park(a);
    t.load(a);
    t.frame();
    // The group is taken from the low 16 bits: 0x10002 becomes 2 and is valid, while 8 is one past
    // the last group and reads back as 0xFFFF, the value for no group.
    for (auto [group, bound] : {std::pair{3u, 3u}, {7u, 7u}, {8u, 0xFFFFu}, {0xFFFFu, 0xFFFFu}, {0x10002u, 2u}}) {
        value_stack_push(t.c(), group);
        ASSERT_EQ(cmd_text_set_btn(t.c()), 1);
        EXPECT_EQ(text_window_bound_group(t.c()), bound) << group;
    }
}

// A tag is added whole or not at all. 511 tags take 2,044 bytes and leave room for the terminator;
// a 512th would fill all 2,048 bytes and leave none.
TEST(TextWindowSetUp, PageTextAndReInitStayInsideTheirBuffers) {
    TextGame t;
    ScriptAssembler a;
    init_window(a);
    for (int i = 0; i < 600; ++i) a.call(kTextVnBr, 0);
    park(a);
    t.load(a);
    t.frame();
    const TextWindow& w = t.c()->text_window;
    // 511 whole "<br>" tags fit the 2,048-byte page; the rest is left out.
    EXPECT_EQ(strlen(w.page_text), 2044u);
    EXPECT_EQ(std::string(w.page_text + 2040), "<br>");

    // A second text_init replaces the reveal buffers rather than leaking
    // them (the old sprites go when the queue runs).
    const uint32_t blocks = kiv_test()->live_blocks();
    for (int i = 0; i < 3; ++i) {
        // Pushed in reverse, so the font size is on top and is popped first. The sprite queue runs
        // after each text_init because the replaced sprites are released there and would otherwise
        // still count as live blocks.
        for (int32_t v : {0, kNameY, kNameX, kBoxH, kBoxW, kBoxY, kBoxX, kFont}) value_stack_push(t.c(), uint32_t(v));
        ASSERT_EQ(cmd_text_init(t.c()), 1);
        sprite_queue_run(t.c());
    }
    EXPECT_EQ(kiv_test()->live_blocks(), blocks);
}

TEST(TextWindowSetUp, UninitFreesTheTimedTextToo) {
    TextGame t;
    t.texts({{2, "\x82\xA0\x82\xA2"}});
    ScriptAssembler a;
    init_window(a);
    a.call(kTextSpriteShow, 0, {imm(int32_t(t.operand(2))), imm(100), imm(100), imm(300), imm(40)});
    // Lets the timed text live through a frame before text_uninit, so its task and sprite are
    // really in use when they have to go.
    a.call(kWaitFrame, 0);
    a.call(kTextUninit, 0);
    park(a);
    t.load(a);
    // Counted before the script has run, when neither the window nor the timed text has a sprite
    // yet; the final count must return to this.
    const uint32_t sprites = kiv_test()->live_handles(KIV_HT_SPRITE);
    t.frames(4);
    sprite_queue_run(t.c());
    t.frame();
    EXPECT_EQ(t.c()->text_window.initialised, 0u);
    EXPECT_EQ(t.c()->text_window.timed_task, 0u);
    EXPECT_EQ(t.lit(0, 0, 1280, 720), 0);
    EXPECT_EQ(kiv_test()->live_handles(KIV_HT_SPRITE), sprites);
}

}  // namespace
