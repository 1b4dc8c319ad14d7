// The text drawer, the expansion, the line breaker and the reveal, against a
// recording engine: where each glyph lands, what the box and the tags do to
// it, and what hostile text cannot do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "recording_engine.h"
#include "shell/system_data.h"
#include "text/text_layout.h"

namespace {

using layout::Box;
using layout::PairRule;

// Shift-JIS glyphs used below.
#define A_ "\x82\xA0"     // あ
#define I_ "\x82\xA2"     // い
#define U_ "\x82\xA4"     // う
#define E_ "\x82\xA6"     // え
#define O_ "\x82\xA8"     // お
#define KA "\x82\xA9"     // か
#define N_ "\x82\xF1"     // ん
#define KAN "\x8A\xBF"    // 漢
#define JI "\x8E\x9A"     // 字
#define MARU "\x81\x42"   // 。
#define SPACE "\x81\x40"  // ideographic space

const uint32_t kPair[2] = {0x00FFFFFF, 0x00000000};

struct Drawn {
    uint32_t length;
    int32_t x, y;
};

Drawn draw(RecordingEngine& e, uint32_t sprite, const char* text, Box box, layout::RevealState* reveal = nullptr,
           PairRule rule = PairRule::ShiftJis, int32_t x = 0, int32_t y = 0) {
    e.set_size(box.font_size);
    Drawn d{0, x, y};
    d.length = layout::draw(e, sprite, text, &d.x, &d.y, box, kPair, reveal, rule);
    return d;
}

std::vector<std::pair<int, int>> positions(const RecordingEngine& e) {
    std::vector<std::pair<int, int>> out;
    for (const DrawnGlyph& g : e.glyphs) out.push_back({g.x, g.y});
    return out;
}

TEST(TextLayout, RubyColourAndBreakLandWhereTheTagsPutThem) {
    RecordingEngine e;
    uint32_t s = e.sprite(512, 128);
    // Ruby かん over 漢字, あ in red, a forced break, い.
    Drawn d = draw(e, s, "<r" KA N_ ">" KAN JI "</r><c#FF0000>" A_ "</c><br>" I_, {240, 100, 24, 10});

    ASSERT_EQ(e.glyphs.size(), 5u);
    // Line height 24 + 3 + 10; glyphs sit below the ruby line (offset 11).
    EXPECT_EQ(e.glyphs[0].text, KA N_);
    EXPECT_EQ(e.glyphs[0].x, 14);  // (24 * 2 - 2 * 10) / 2 over the two base glyphs
    EXPECT_EQ(e.glyphs[0].y, 0);
    EXPECT_EQ(e.glyphs[0].size, 10);
    EXPECT_EQ(e.glyphs[0].type, 0);
    EXPECT_EQ(positions(e), (std::vector<std::pair<int, int>>{{14, 0}, {0, 11}, {24, 11}, {48, 11}, {0, 48}}));
    EXPECT_EQ(e.glyphs[3].colour, 0xFF0000u);
    EXPECT_EQ(e.glyphs[3].edge, 0u);  // the caller's edge
    EXPECT_EQ(e.glyphs[4].colour, kPair[0]);
    // Advances 4 x 24, the break adds 240 - 37, plus 64.
    EXPECT_EQ(d.length, 96u + 203u + 64u);
    EXPECT_EQ(d.x, 24);
    EXPECT_EQ(d.y, 37);
    EXPECT_EQ(e.rects[s], (std::vector<int32_t>{0, 0, 240 + 24 + 2, 37 + 37 + 2}));
    // The font is left as the caller had it, with no bracket open.
    EXPECT_EQ(e.size_, 24);
    EXPECT_EQ(e.type_, 1);
    EXPECT_EQ(e.colour_, kPair[0]);
    EXPECT_EQ(e.depth, 0);
}

TEST(TextLayout, WrapHangAndDropFollowTheRightEdge) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::pair<int, int>> at;
    };
    const Case cases[] = {
        // The fifth glyph starts at the edge and wraps.
        {"wraps", A_ I_ U_ E_ O_, {{0, 0}, {24, 0}, {48, 0}, {72, 0}, {0, 26}}},
        // 。 may hang past the edge: 96 - 2 + 24 <= 96 + 24.
        {"hangs", A_ I_ U_ E_ MARU, {{0, 0}, {24, 0}, {48, 0}, {72, 0}, {96, 0}}},
        // A space that would open a line is dropped.
        {"drops", A_ I_ U_ E_ MARU SPACE KA, {{0, 0}, {24, 0}, {48, 0}, {72, 0}, {96, 0}, {0, 26}}},
        // One inside a line is drawn.
        {"keeps", A_ SPACE I_, {{0, 0}, {24, 0}, {48, 0}}},
        // A glyph that starts left of the edge is drawn whole.
        {"starts", "abcdefgh" A_, {{0, 0}, {12, 0}, {24, 0}, {36, 0}, {48, 0}, {60, 0}, {72, 0}, {84, 0}, {0, 26}}},
        // The third line would end below the box: drawing stops there.
        {"box",
         A_ I_ U_ E_ O_ KA N_ KAN JI A_ I_ U_,
         {{0, 0}, {24, 0}, {48, 0}, {72, 0}, {0, 26}, {24, 26}, {48, 26}, {72, 26}}},
    };
    for (const Case& c : cases) {
        RecordingEngine e;
        draw(e, e.sprite(256, 64), c.text, {96, 52, 24, 0});
        EXPECT_EQ(positions(e), c.at) << c.name;
    }
}

TEST(TextLayout, SizeTagsChangeTheOffsetAndOnlyResetLowersTheLine) {
    RecordingEngine e;
    layout::RevealState reveal{};
    reveal.line_height = 26;
    draw(e, e.sprite(512, 256), "<s20>a<s16>b</s><s32>" A_ "</s><br>" I_ "<reset><br>" U_, {400, 256, 24, 0}, &reveal);
    ASSERT_EQ(e.glyphs.size(), 5u);
    // Offsets are relative to the size in force: 24 -> 20 is 4, 20 -> 16 is 4 again.
    EXPECT_EQ(e.glyphs[0].y, 4);
    EXPECT_EQ(e.glyphs[0].size, 20);
    EXPECT_EQ(e.glyphs[1].y, 4);
    EXPECT_EQ(e.glyphs[1].size, 16);
    // The 32-pixel size raises the line by 8; "</s>" keeps it raised.
    EXPECT_EQ(e.glyphs[2].size, 32);
    EXPECT_EQ(e.glyphs[3].y, 34);
    EXPECT_EQ(e.glyphs[3].size, 24);
    EXPECT_EQ(e.glyphs[4].y, 34 + 26);
    EXPECT_EQ(reveal.line_height, 26 + 8);
}

TEST(TextLayout, ColourTags) {
    struct Case {
        const char* text;
        uint32_t colour, edge;
    };
    const Case cases[] = {
        {"<c#FF0000>a", 0xFF0000, 0},
        {"<c#FF0000#0000FF>a", 0xFF0000, 0x0000FF},
        {"<c#12>a", 0x12, 0},           // reading stops at the first non-digit
        {"<c#1234567>a", 0x123456, 0},  // at most six digits
        {"<c#FF0000>b</c>a", kPair[0], kPair[1]},
        {"<c#FF0000>b<reset>a", kPair[0], kPair[1]},
    };
    for (const Case& c : cases) {
        RecordingEngine e;
        draw(e, e.sprite(256, 64), c.text, {200, 64, 24, 0});
        ASSERT_FALSE(e.glyphs.empty()) << c.text;
        EXPECT_EQ(e.glyphs.back().colour, c.colour) << c.text;
        EXPECT_EQ(e.glyphs.back().edge, c.edge) << c.text;
    }
    // Without a '#' the rest of the tag is drawn as text.
    RecordingEngine e;
    draw(e, e.sprite(256, 64), "<cred>", {200, 64, 24, 0});
    std::string drawn;
    for (const DrawnGlyph& g : e.glyphs) drawn += g.text;
    EXPECT_EQ(drawn, "red>");
}

TEST(TextLayout, CenterPlacesTheLineAndMayStartLeftOfTheBox) {
    RecordingEngine e;
    layout::RevealState reveal{};
    Drawn d = draw(e, e.sprite(256, 128), "<center>" A_ I_, {200, 100, 24, 0}, &reveal);
    ASSERT_EQ(e.glyphs.size(), 2u);
    EXPECT_EQ(e.glyphs[0].x, (200 - 48) / 2);
    EXPECT_EQ(e.glyphs[0].y, (100 - 24) / 2);
    EXPECT_EQ(d.length, uint32_t(76 + 48 + 64));
    EXPECT_EQ(reveal.line_height, 100);

    RecordingEngine wide;
    draw(wide, wide.sprite(256, 128), "<center>" A_ I_ U_ E_ O_ KA, {96, 100, 24, 0});
    ASSERT_FALSE(wide.glyphs.empty());
    EXPECT_LT(wide.glyphs[0].x, 0);
}

TEST(TextLayout, EmptyTextSetsTheRectAndReturns64) {
    RecordingEngine e;
    uint32_t s = e.sprite(64, 64);
    EXPECT_EQ(draw(e, s, "", {100, 50, 24, 0}).length, 64u);
    EXPECT_EQ(e.rects[s], (std::vector<int32_t>{0, 0, 126, 28}));
    EXPECT_TRUE(e.glyphs.empty());
}

TEST(TextLayout, WithoutSpriteOrPixelsTheLayoutRunsTheSame) {
    RecordingEngine e;
    Drawn laid = draw(e, 0, A_ I_ U_ E_ O_ "<br>" KA, {96, 200, 24, 0});
    EXPECT_TRUE(e.glyphs.empty());
    EXPECT_TRUE(e.rects.empty());
    e.fail_lock = true;
    uint32_t s = e.sprite(64, 64);
    Drawn locked = draw(e, s, A_ I_ U_ E_ O_ "<br>" KA, {96, 200, 24, 0});
    EXPECT_TRUE(e.glyphs.empty());
    EXPECT_EQ(laid.length, locked.length);
    EXPECT_EQ(laid.y, locked.y);
    EXPECT_EQ(e.rects.count(s), 1u);
}

TEST(TextLayout, RubyWithoutCloseIsLoggedAndItsBaseStillDrawn) {
    RecordingEngine e;
    draw(e, e.sprite(256, 64), "<r" KA ">" KAN, {200, 64, 24, 10});
    ASSERT_EQ(e.errors.size(), 1u);
    EXPECT_EQ(e.errors[0], "ruby error : not </r>");
    ASSERT_EQ(e.glyphs.size(), 1u);
    EXPECT_EQ(e.glyphs[0].text, KAN);
}

TEST(TextLayout, LongRubyIsCutOnAGlyphBoundary) {
    std::string ruby = "<r";
    for (int i = 0; i < 300; ++i) ruby += A_;
    ruby += ">" KAN "</r>";
    RecordingEngine e;
    draw(e, e.sprite(256, 64), ruby.c_str(), {200, 64, 24, 10});
    ASSERT_EQ(e.glyphs.size(), 2u);
    EXPECT_EQ(e.glyphs[0].text.size(), 510u);
    EXPECT_EQ(e.glyphs[1].text, KAN);
}

TEST(TextLayout, AllPairsDrawsPairsAndStopsAtTheTerminator) {
    struct Case {
        const char* text;
        std::vector<std::string> glyphs;
    };
    // GBK: 中文 (D6D0 CEC4) and a last lone byte.
    const Case cases[] = {
        {"AB", {"AB"}},
        {"ABC", {"AB", "C"}},
        {"\xD6\xD0\xCE\xC4", {"\xD6\xD0", "\xCE\xC4"}},
        {"\xD6\xD0\xCE", {"\xD6\xD0", "\xCE"}},
    };
    for (const Case& c : cases) {
        // The text in a block of exactly its size, so a read past the
        // terminator is a sanitizer report.
        size_t n = strlen(c.text) + 1;
        std::unique_ptr<char[]> exact(new char[n]);
        memcpy(exact.get(), c.text, n);
        RecordingEngine e;
        draw(e, e.sprite(256, 64), exact.get(), {200, 64, 24, 0}, nullptr, PairRule::AllPairs);
        std::vector<std::string> got;
        for (const DrawnGlyph& g : e.glyphs) got.push_back(g.text);
        EXPECT_EQ(got, c.glyphs) << c.text;
    }
    // A pair takes the full size; the lone byte its measured advance.
    RecordingEngine e;
    Drawn d = draw(e, e.sprite(256, 64), "ABC", {200, 64, 24, 0}, nullptr, PairRule::AllPairs);
    EXPECT_EQ(d.x, 24 + 12);
    // Shift-JIS rules would have drawn three one-byte glyphs.
    RecordingEngine sjis;
    draw(sjis, sjis.sprite(256, 64), "\xD6\xD0", {200, 64, 24, 0});
    EXPECT_EQ(sjis.glyphs.size(), 2u);
}

TEST(TextLayout, HostileTextEndsCleanly) {
    const char* texts[] = {
        "<s24", "<r" A_, "<c#FF", "<center", "abc<", "<s99999999999999999999>a", "<s0>" A_ "<br>" A_, "<r>" A_ "</r>",
        "<c>",  "<s>",   "\x82",  "%",       "%5",   "<center><s4096>" A_,
    };
    for (const char* t : texts) {
        for (PairRule rule : {PairRule::ShiftJis, PairRule::AllPairs}) {
            size_t n = strlen(t) + 1;
            std::unique_ptr<char[]> exact(new char[n]);
            memcpy(exact.get(), t, n);
            RecordingEngine e;
            layout::RevealState reveal{};
            draw(e, e.sprite(128, 64), exact.get(), {96, 64, 24, 10}, &reveal, rule);
            EXPECT_EQ(e.depth, 0) << t;
            EXPECT_EQ(e.size_, 24) << t;
        }
    }
    // Text after a tag without '>' is not drawn.
    RecordingEngine e;
    draw(e, e.sprite(128, 64), "a<s24b", {96, 64, 24, 0});
    EXPECT_EQ(e.glyphs.size(), 1u);
}

TEST(TextLayout, KinsokuListHas35Glyphs) {
    int count = 0;
    for (uint32_t code = 0; code < 0x10000; ++code) count += layout::kinsoku_hang(code);
    EXPECT_EQ(count, 35);
    EXPECT_EQ(layout::kinsoku_hang(0x8142), 1);
    EXPECT_EQ(layout::kinsoku_hang(0x8396), 1);
    EXPECT_EQ(layout::kinsoku_hang(0x82A0), 0);
}

// --- expansion ----------------------------------------------------------------

struct Vars {
    uint32_t user[1024] = {};
    uint32_t temp[4096] = {};
    uint32_t sys[512] = {};
    std::string name = "\x83\x8A\x83\x93\x83\x53";  // リンゴ, 6 bytes
    layout::ExpandSource source() const {
        return {name.c_str(), uint32_t(name.size()), user, 1024, temp, 4096, sys, 512};
    }
};

std::string expand(const char* text, const Vars& v, size_t capacity = layout::kTextBytes) {
    std::vector<char> out(capacity, 'X');
    size_t n = layout::expand(out.data(), capacity, text, v.source());
    EXPECT_EQ(strlen(out.data()), n);
    return std::string(out.data(), n);
}

TEST(TextExpand, NamesVariablesAndTags) {
    Vars v;
    v.user[3] = uint32_t(-42);
    v.temp[7] = 0;
    v.sys[511] = 1905;
    v.user[1023] = 0x80000000u;
    struct Case {
        const char* source;
        std::string expected;
    };
    const Case cases[] = {
        {"&m[3]", "\x81\x7C\x82\x53\x82\x51"},  // －４２
        {"&t[7]", "\x82\x4F"},                  // ０
        {"&f[511]", "\x82\x50\x82\x58\x82\x4F\x82\x54"},
        {"&m[1023]", "\x81\x7C\x82\x51\x82\x50\x82\x53\x82\x56\x82\x53\x82\x57\x82\x52\x82\x55\x82\x53\x82\x57"},
        {"/n" A_, v.name + A_},
        {"<s24>" A_ "</s>", "<s24>" A_ "</s>"},
        {"a&m[3", "a\x81\x7C\x82\x53\x82\x51"},  // without ']' the escape takes the rest
        {"<s24" A_, "<s24" A_},                  // a '<' without '>' and the rest are copied
        // Indices outside their memory and unknown letters write nothing.
        {"a&m[1024]b", "ab"},
        {"a&t[-1]b", "ab"},
        {"a&f[512]b", "ab"},
        {"a&x[1]b", "ab"},
        {"a&m]b", "ab"},
        {"a&", "a"},
        {"%1" A_, "%1" A_},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.source, v), c.expected) << c.source;
}

TEST(TextExpand, OutputIsCutBeforeTheFirstPieceThatDoesNotFit) {
    Vars v;
    // 255 two-byte glyphs and one byte: the 512-byte buffer takes 510 + 1.
    std::string source;
    for (int i = 0; i < 300; ++i) source += A_;
    std::string out = expand(source.c_str(), v);
    EXPECT_EQ(out.size(), 510u);
    EXPECT_EQ(out.substr(508), A_);

    // Names grow 2 bytes into 6: the cut stays on a glyph boundary.
    std::string names;
    for (int i = 0; i < 100; ++i) names += "/n";
    out = expand(names.c_str(), v);
    EXPECT_EQ(out.size(), 510u);
    // Numbers are written whole or not at all.
    v.user[0] = 1234567890;
    std::string numbers;
    for (int i = 0; i < 40; ++i) numbers += "&m[0]";
    out = expand(numbers.c_str(), v);
    EXPECT_EQ(out.size() % 20, 0u);
    EXPECT_LE(out.size(), 511u);
    // A tag is not cut either.
    out = expand((std::string(509, 'a') + "<br>").c_str(), v);
    EXPECT_EQ(out, std::string(509, 'a'));
    // A one-byte capacity still terminates.
    EXPECT_EQ(expand(A_, v, 1), "");
}

// --- line breaking ------------------------------------------------------------

// engine_size sets the one-byte advance (half of it).
std::string wrap(const char* text, int32_t w, int32_t h, int32_t size = 24, int engine_size = 0) {
    RecordingEngine e;
    e.set_size(engine_size ? engine_size : size);
    char out[layout::kTextBytes + 8];
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(layout::wrap_lines(e, out, text, w, h, size), 1);
    EXPECT_EQ(std::string(out + layout::kTextBytes, 8), std::string(8, 'Z'));
    return out;
}

TEST(TextWrap, BreaksAheadAndEndsWithTheEllipsis) {
    // Room for four 24-pixel glyphs: the break comes when a fifth would not fit.
    EXPECT_EQ(wrap(A_ I_ U_ E_ O_ KA, 100, 200), A_ I_ U_ E_ "\n" O_ KA);
    EXPECT_EQ(wrap("<c#FF0000>" A_ "</c>" I_, 100, 200), A_ I_);
    // Two lines fit in 52 pixels; the third turns the last glyph into the ellipsis.
    EXPECT_EQ(wrap(A_ I_ U_ E_ O_ KA N_ KAN JI JI, 100, 52), A_ I_ U_ E_ "\n" O_ KA N_ "\x81\x63");
    // After a one-byte glyph the ellipsis takes its place, not half of the glyph before.
    EXPECT_EQ(wrap(A_ "b", 50, 26, 24, 40), A_ "\x81\x63");
    // The first line already passes the box.
    EXPECT_EQ(wrap(A_ I_, 24, 10), "\x81\x63");
    // A '<' without '>' ends the text.
    EXPECT_EQ(wrap(A_ "<br" I_, 200, 200), A_);
}

TEST(TextWrap, StaysInsideTheBufferOnAGlyphBoundary) {
    std::string text(600, 'a');
    std::string out = wrap(text.c_str(), 1 << 30, 1 << 30);
    EXPECT_LE(out.size(), 511u);
    EXPECT_EQ(out.substr(out.size() - 2), "\x81\x63");
    std::string pairs;
    for (int i = 0; i < 300; ++i) pairs += A_;
    out = wrap(pairs.c_str(), 1 << 30, 1 << 30);
    EXPECT_EQ(out.size(), 510u);
    EXPECT_EQ(out.substr(out.size() - 2), "\x81\x63");
}

// --- reveal -------------------------------------------------------------------

TEST(TextReveal, CaptureHidesAndTheFullPositionShowsEveryDrawnPixel) {
    RecordingEngine e;
    uint32_t s = e.sprite(128, 52);
    layout::RevealState r{};
    ASSERT_TRUE(layout::reveal_init(e, 125, 52, 24, 0, &r));
    EXPECT_EQ(r.width, 128);
    EXPECT_EQ(r.line_height, 26);
    Drawn d = draw(e, s, A_ I_ U_ E_ O_, {96, 52, 24, 0}, &r);
    layout::reveal_capture(e, s, &r);
    EXPECT_EQ(r.active, 1u);
    EXPECT_EQ(e.alpha(s, 5, 5), 0u);

    // Up to 64 index steps behind the position glyphs fade in.
    ASSERT_TRUE(layout::reveal_draw(e, s, &r, 40));
    EXPECT_EQ(e.alpha(s, 0, 5), 255u);  // index 0 at full strength
    EXPECT_EQ(e.alpha(s, 20, 5), uint32_t(((0 - 20 + 64) * 255 * 4) >> 8));
    EXPECT_EQ(e.alpha(s, 40, 5), 0u);

    // Second line (index 128 + c) and everything below the length show at the end.
    ASSERT_TRUE(layout::reveal_draw(e, s, &r, int32_t(d.length) + 64));
    for (int x : {0, 30, 60, 90}) EXPECT_EQ(e.alpha(s, x, 5), 255u) << x;
    EXPECT_EQ(e.alpha(s, 5, 30), 255u);

    e.fail_lock = true;
    EXPECT_FALSE(layout::reveal_draw(e, s, &r, 10));
    layout::reveal_free(e, &r);
    EXPECT_EQ(e.live_blocks, 0);
}

TEST(TextReveal, IndexDoesNotWrapOnWideManyLineSprites) {
    RecordingEngine e;
    uint32_t s = e.sprite(1280, 300);
    layout::RevealState r{};
    // 4-pixel lines: line 60 starts at index 60 x 1280 = 76,800, past 16 bits.
    ASSERT_TRUE(layout::reveal_init(e, 1280, 300, 2, 0, &r));
    e.surfaces[s].px.assign(e.surfaces[s].px.size(), 0xFF000000u);
    layout::reveal_capture(e, s, &r);
    layout::reveal_draw(e, s, &r, 12000);
    EXPECT_EQ(e.alpha(s, 0, 0), 255u);
    EXPECT_EQ(e.alpha(s, 0, 4 * 60), 0u);
    layout::reveal_free(e, &r);
}

TEST(TextReveal, WalksOnlyWhatTheLockGives) {
    RecordingEngine e;
    uint32_t small = e.sprite(16, 4);
    e.surfaces[small].px.assign(64, 0xFF000000u);
    layout::RevealState r{};
    ASSERT_TRUE(layout::reveal_init(e, 64, 32, 24, 0, &r));
    layout::reveal_capture(e, small, &r);
    layout::reveal_draw(e, small, &r, 1000);
    EXPECT_EQ(e.alpha(small, 15, 3), 255u);
    layout::reveal_free(e, &r);

    // Refused sizes leave an empty record that does nothing.
    EXPECT_FALSE(layout::reveal_init(e, 0, 10, 24, 0, &r));
    EXPECT_FALSE(layout::reveal_init(e, 1 << 20, 1 << 20, 24, 0, &r));
    e.fail_alloc = true;
    EXPECT_FALSE(layout::reveal_init(e, 64, 64, 24, 0, &r));
    layout::reveal_capture(e, small, &r);
    EXPECT_EQ(r.active, 0u);
    EXPECT_EQ(e.live_blocks, 0);
}

TEST(SpeakerColour, FirstUsedEntryWithTheExactName) {
    SpeakerColour table[3] = {};
    table[0] = {0, 1, 1, 4, "Aoi"};
    table[1] = {1, 0xFF0000, 0, 3, "Aoi"};
    table[2] = {1, 0x00FF00, 0, 2, "Ao"};
    EXPECT_EQ(layout::speaker_find(table, 3, "Aoi"), 1);
    EXPECT_EQ(layout::speaker_find(table, 3, "Ao"), 2);
    EXPECT_EQ(layout::speaker_find(table, 3, "A"), -1);
    EXPECT_EQ(layout::speaker_find(table, 3, "Aoi "), -1);
}

}  // namespace
