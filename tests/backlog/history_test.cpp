// The backlog on the text window's bench: lines recorded by the text
// commands, pages stacked from the bottom of the view, the voice of a hovered
// line replayed, fields cut to their records, and the save block.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "audio/sound.h"
#include "shell/system_data.h"
#include "sound_writer.h"
#include "text/history.h"
#include "text_env.h"
#include "vm/machine.h"

namespace {

using fixtures::imm;
using fixtures::Label;
using fixtures::ScriptAssembler;

constexpr uint32_t kHistoryInit = cmd_id(14, 0), kHistoryBegin = cmd_id(14, 1), kHistoryEnd = cmd_id(14, 2);
constexpr uint32_t kHistorySetPos = cmd_id(14, 4), kHistoryCheck = cmd_id(14, 6);
constexpr uint32_t kHistorySetRect = cmd_id(14, 10);
constexpr uint32_t kNormal = 0xFFC0C0C0u, kHover = 0xFFFF4040u;

const char kAoi[] = "\x83\x41\x83\x49\x83\x43";  // アオイ

// Line i of the fixture: i glyphs of あ (1..10).
std::string glyphs(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\x82\xA0";
    return s;
}

HistoryState& H(TextGame& t) { return t.c()->backlog; }

// text_init and history_init, then the lines (voice, text number) as
// set_history records them, newest last, then the view and a loop of
// history_check.
void backlog_script(TextGame& t, ScriptAssembler& a, const std::vector<std::pair<uint32_t, uint32_t>>& lines,
                    int32_t view_bottom) {
    init_window(a);
    // name at the row origin, text 30 below it, 8 pixels between rows.
    a.call(kHistoryInit, 0,
           {imm(0), imm(0), imm(0), imm(30), imm(0), imm(0), imm(8), imm(int32_t(kNormal)), imm(int32_t(kHover))});
    for (const auto& l : lines)
        a.call(kSetHistory, 0,
               {imm(int32_t(l.first)), imm(int32_t(t.operand(100))), imm(int32_t(t.operand(l.second)))});
    a.call(kHistorySetRect, 0, {imm(100), imm(0), imm(1180), imm(view_bottom)});
    a.call(kHistoryBegin, 0);
    Label loop = a.label();
    a.bind(loop);
    a.call(kHistoryCheck, 0);
    a.call(kWaitFrame, 0);
    a.jmp(loop);
}

float sprite_y(uint32_t sprite) {
    SpriteInfo info{};
    KivSpriteGetInfo(sprite, &info);
    return info.y;
}

uint32_t sprite_colour(uint32_t sprite) {
    KivTestSprite s{};
    kiv_test()->gfx_query(KIV_Q_SPRITE, sprite, &s, sizeof s);
    return s.color;
}

TEST(Backlog, TenLinesArePagedNewestAtTheBottom) {
    TextGame t;
    std::vector<fixtures::TextEntry> texts = {{100, kAoi}};
    std::vector<std::pair<uint32_t, uint32_t>> lines;
    for (uint32_t i = 1; i <= 10; ++i) {
        texts.push_back({i, glyphs(int(i))});
        lines.push_back({kNone, i});
    }
    t.texts(texts);
    ScriptAssembler a;
    backlog_script(t, a, lines, 300);
    t.load(a);
    t.frame();
    HistoryState& h = H(t);
    ASSERT_EQ(h.record_count, 10);
    EXPECT_EQ(std::string(h.records[0].text), glyphs(10));
    EXPECT_EQ(std::string(h.records[9].text), glyphs(1));
    EXPECT_STREQ(h.records[9].name, kAoi);

    // The first page: the newest lines, each row above the newer one.
    int rows = h.row_count;
    ASSERT_GT(rows, 1);
    ASSERT_LT(rows, 10);
    EXPECT_GT(h.fit_index, 0);
    for (int i = 0; i < rows; ++i) {
        EXPECT_EQ(h.row_voice[i], h.records[i].voice) << i;
        if (i > 0) {
            EXPECT_LT(sprite_y(h.row_text[i]), sprite_y(h.row_text[i - 1])) << i;
        }
    }
    EXPECT_GE(sprite_y(h.row_name[rows - 1]), 0.0f);
    // What the player sees: the newest line's glyphs near the view's bottom.
    const int y0 = int(sprite_y(h.row_text[0]));
    EXPECT_GT(t.lit(100, y0, 100 + 240, y0 + 24), 10 * 100);

    // The last page ends with the oldest line.
    value_stack_push(t.c(), uint32_t(h.fit_index));
    command_handler(kHistorySetPos)(t.c());
    EXPECT_EQ(h.position, h.fit_index);
    EXPECT_EQ(h.row_voice[h.row_count - 1], h.records[9].voice);
    EXPECT_EQ(h.fit_index + h.row_count, 10);
    // A position past the records empties the page; a negative one is refused.
    value_stack_push(t.c(), 10);
    command_handler(kHistorySetPos)(t.c());
    EXPECT_EQ(h.row_text[0], 0u);
    uint32_t mark = kiv_test()->log_last_seq();
    value_stack_push(t.c(), uint32_t(-3));
    command_handler(kHistorySetPos)(t.c());
    EXPECT_TRUE(logged(mark, "history_set_pos error : -3"));
    EXPECT_EQ(h.position, 10);
    command_handler(kHistoryEnd)(t.c());
    EXPECT_EQ(h.highlight, 0u);
    for (uint32_t s : h.row_text) ASSERT_EQ(s, 0u);
}

TEST(Backlog, FieldsAreCutToTheirRecordsOnAGlyphBoundary) {
    TextGame t;
    CommandContext* c = t.c();
    // One byte, then two-byte glyphs: 253 bytes fit, the next glyph would not.
    std::string longer = "A" + glyphs(150);
    history_write(c, nullptr, 4);
    history_write(c, longer.c_str(), 1);
    history_write(c, longer.c_str(), 2);
    history_write(c, std::string(40, 'V').c_str(), 3);
    history_write(c, nullptr, 5);
    const HistoryRecord& r = H(t).records[0];
    EXPECT_EQ(strlen(r.name), 253u);
    EXPECT_EQ(strlen(r.text), 253u);
    EXPECT_EQ(std::string(r.name), longer.substr(0, 253));
    EXPECT_EQ(r.name[254], 0);
    EXPECT_EQ(strlen(r.voice), 31u);
    static const HistoryRecord zero{};
    EXPECT_EQ(memcmp(&H(t).records[1], &zero, sizeof zero), 0);

    // A line without a speaker has the marker; nothing moves while suspended.
    history_write(c, nullptr, 4);
    history_write(c, nullptr, 1);
    EXPECT_EQ(uint8_t(H(t).records[0].name[1]), 0x81);
    H(t).suspend = 1;
    history_write(c, nullptr, 4);
    history_write(c, "x", 2);
    H(t).suspend = 0;
    EXPECT_EQ(H(t).records[1].text[0], 'A');
    for (int i = 0; i < 140; ++i) history_write(c, nullptr, 5);
    EXPECT_EQ(H(t).record_count, 128);
}

TEST(Backlog, TheDecideKeyOnAHoveredLineReplaysItsVoiceAlone) {
    ASSERT_TRUE(write_data("R001.wav", kestrav::fixtures::wav_ramp16(8000, 1, 1000)));
    TextGame t;
    t.files({"R001"});
    t.texts({{100, kAoi}, {1, glyphs(4)}, {2, glyphs(5)}});
    sysdata_sound_defaults(t.c());
    ScriptAssembler a;
    // The newer line has a voice, the older one none.
    backlog_script(t, a, {{kNone, 1}, {0, 2}}, 400);
    t.load(a);
    t.frame();
    HistoryState& h = H(t);
    ASSERT_EQ(h.row_count, 2);
    EXPECT_STREQ(h.records[0].voice, "R001");
    voice_play_file(t.c(), 3, "R001", 0, 0, 0);
    ASSERT_NE(t.c()->sound.voice[3].handle, 0u);

    auto hover = [&](int row, uint32_t push) {
        SpriteInfo info{};
        KivSpriteGetInfo(h.row_text[row], &info);
        KivInputFrame in{};
        in.push = push;
        in.mouse_x = int32_t(info.x) + 30;
        in.mouse_y = int32_t(info.y) + 12;
        in.active = -1;
        kiv_test()->feed(kiv_test()->frame_number(), &in);
        kiv_test()->run_frames(1);
    };
    // The line without a voice never takes the hover colour.
    hover(1, KIV_MOUSE_LEFT);
    EXPECT_EQ(sprite_colour(h.row_text[1]), kNormal);
    EXPECT_NE(t.c()->sound.voice[3].handle, 0u);
    hover(0, 0);
    EXPECT_EQ(sprite_colour(h.row_text[0]), kHover);
    EXPECT_EQ(sprite_colour(h.row_text[1]), kNormal);
    hover(0, KIV_MOUSE_LEFT);
    EXPECT_EQ(t.c()->sound.voice[3].handle, 0u);
    KivTestSound s{};
    ASSERT_TRUE(kiv_test()->gfx_query(KIV_Q_SOUND, t.c()->sound.voice[0].handle, &s, sizeof s));
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.category, 1);
    voice_reset(t.c());
}

TEST(Backlog, TheSaveBlockComesBackWithItsCountHeldToTheRecords) {
    TextGame t;
    history_write(t.c(), nullptr, 4);
    history_write(t.c(), kAoi, 1);
    history_write(t.c(), glyphs(3).c_str(), 2);
    history_write(t.c(), "A001", 3);
    history_write(t.c(), nullptr, 5);
    std::vector<uint8_t> buffer(80000);
    SaveOut out(buffer.data(), uint32_t(buffer.size()));
    history_save(t.c(), out);
    ASSERT_EQ(out.cursor(), 4u + 128 * 542);

    history_reset(t.c());
    SaveIn check(buffer.data(), out.cursor());
    ASSERT_TRUE(history_restore(t.c(), check, false));
    EXPECT_EQ(H(t).record_count, 0);
    SaveIn in(buffer.data(), out.cursor());
    ASSERT_TRUE(history_restore(t.c(), in, true));
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(H(t).record_count, 1);
    EXPECT_STREQ(H(t).records[0].voice, "A001");

    // A damaged block: a count past the records, fields without terminators.
    kestrav::store_u32(buffer.data(), 500);
    memset(buffer.data() + 4, 'N', 542);
    SaveIn bad(buffer.data(), out.cursor());
    ASSERT_TRUE(history_restore(t.c(), bad, true));
    EXPECT_EQ(H(t).record_count, 128);
    EXPECT_EQ(strlen(H(t).records[0].name), 254u);
    EXPECT_EQ(strlen(H(t).records[0].text), 254u);
    EXPECT_EQ(strlen(H(t).records[0].voice), 31u);
    SaveIn cut(buffer.data(), out.cursor() - 1);
    EXPECT_FALSE(history_restore(t.c(), cut, false));
}

}  // namespace
