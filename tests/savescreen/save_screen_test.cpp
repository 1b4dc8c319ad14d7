// The save screens on the game task: a slot file's text, title, date, time
// and thumbnail drawn into layers and seen in the composed frame, its
// UserMemory and date read into variables, what the next save carries, and
// damaged or missing slot files that leave everything as it was.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "save_image.h"
#include "shell/app_info.h"
#include "stage/image.h"
#include "ui_env.h"

using namespace fixtures;
using namespace uitest;

namespace {

// The pair forms one word with the first number in the high half: cmd(10, 16) is 0x000A0010.
constexpr uint32_t kSave = cmd(10, 0), kSaveSetTitle = cmd(10, 2), kGetSaveTimeVars = cmd(10, 3),
                   kSaveSetThumbnailSize = cmd(10, 4), kThumbnailSet = cmd(10, 5), kSaveGetTitle = cmd(10, 6),
                   kSaveSetFontSize = cmd(10, 7), kGetSaveDateVars = cmd(10, 8), kSaveGetUsermemory = cmd(10, 10),
                   kSavePoint = cmd(10, 11), kMosaicSet = cmd(10, 12), kGetSaveTime = cmd(10, 13),
                   kGetSaveDate = cmd(10, 14), kSaveSetTextRect = cmd(10, 15), kGetSaveText = cmd(10, 16),
                   kSaveSetText = cmd(10, 21), kThumbnailRenew = cmd(10, 22), kSaveSetFontType = cmd(10, 23),
                   kSaveSetFontEffect = cmd(10, 26), kSaveSetFontColor = cmd(10, 27), kLoadThumbnail = cmd(10, 31),
                   kPlayerNameSetDirect = cmd(18, 27);

// A negative slot means continue.dat, and others are padded to three digits, so 3 gives
// save003.dat. The folder is read from g_app_info at each call.
std::string slot_path(int slot) {
    char path[MAX_PATH];
    if (slot < 0) {
        snprintf(path, sizeof path, "%s\\continue.dat", g_app_info.save_folder);
    } else {
        snprintf(path, sizeof path, "%s\\save%03d.dat", g_app_info.save_folder, slot);
    }
    return path;
}

// Replaces the whole file, and an empty vector leaves an empty file. fclose stands first in the
// return so that the file is closed even after a short write, and its own failure counts because
// buffered bytes may reach the disk only then.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// A file that can't be opened gives an empty vector, just like an empty file. Readers go through
// u32_at, which copes with both.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// Past the end it gives 0xDEADBEEF instead of reading outside the vector, so a short or missing
// file fails a comparison with a clear value.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return at + 4 <= b.size()
               ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
               : 0xDEADBEEFu;
}
// Writes low byte first and does not grow the vector, so at + 4 must not pass its end. 1024
// becomes 00 04 00 00 in hex.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The file's last write at a local time.
bool set_written(const std::string& path, WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME t = {};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    // Files keep their times in UTC, so the local time is converted first. The conversion uses the
    // offset in force now, not the one on the given date.
    FILETIME local, utc;
    if (!SystemTimeToFileTime(&t, &local) || !LocalFileTimeToFileTime(&local, &utc)) return false;
    // Only the right to change attributes is asked for, which is enough for SetFileTime.
    // OPEN_EXISTING makes a missing file fail here instead of being created.
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = SetFileTime(h, nullptr, nullptr, &utc);
    CloseHandle(h);
    return ok;
}

// An opaque pattern that tells every pixel apart.
uint32_t pattern(uint32_t x, uint32_t y) { return 0xFF000000u | (x * 30) << 16 | (y * 40) << 8 | 0x80; }

// A slot file with an 8 x 6 thumbnail of the pattern.
std::vector<uint8_t> slot_image(const std::string& text, uint32_t title, std::vector<uint32_t> user = {}) {
    // The thumbnail takes 8 x 6 x 4 = 192 bytes from offset 548, so UserMemory starts at 740. The
    // tests that cut or patch the file count from these offsets.
    SaveImage m;
    m.save_text = text;
    m.title = title;
    m.width = 8;
    m.height = 6;
    m.user_memory = std::move(user);
    std::vector<uint8_t> b = save_image(m);
    // Pixel (3, 1) lies at 548 + 11 * 4 = 592. The largest channels, 7 * 30 = 210 and 5 * 40 =
    // 200, stay within a byte, so no two of the 48 pixels are equal.
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 8; ++x) put_u32(b, 548 + (y * 8 + x) * 4, pattern(x, y));
    return b;
}

uint32_t file_no(const GameData& d, const std::string& name) {
    // The table is built from the same names the game gets, so the index is the one its commands
    // understand.
    return uint32_t(file_index(file_table(d.names()), name));
}
uint32_t text_at(const GameData& d, uint32_t number) {
    std::vector<uint32_t> offsets;
    // Commands take a text's offset in the table, not its number. The offsets come back in the
    // order of d.texts, so one index serves both lists; an unknown number gives kNone.
    text_table(d.texts, false, &offsets);
    for (size_t i = 0; i < d.texts.size(); ++i)
        if (d.texts[i].number == number) return offsets[i];
    return kNone;
}

const char kSaveText[] = "あいうえおかきくけこ";  // ten full-width glyphs
const char kTitle[] = "最初の章";

struct Screen {
    GameData data;
    ScriptAssembler script;
    Screen() {
        // Text 7 is the title, 8 a save text with a name and a variable to fill in, and 9 the name
        // that goes into it.
        data.texts = {{7, kTitle}, {8, "/nの記録&m[5]"}, {9, "表題"}};
        idle(script);
    }
};

// The game started, with slot 3 written on Sunday 2024-03-10 at 09:05:07.
struct Started {
    // The order of these members matters: they are built in this order, and game takes its data
    // and script from s.
    Screen s;
    Game game{s.data, s.script};
    uint32_t title = 0;
    Started() {
        game.frames(1);
        title = text_at(s.data, 7);
        // A constructor can't use ASSERT, which returns from its function, so failures are
        // reported with EXPECT. Word 5 of UserMemory is the only one that isn't zero.
        EXPECT_TRUE(write_bytes(slot_path(3), slot_image(kSaveText, title, {0, 0, 0, 0, 0, 0xA5A5})));
        // This must follow the write, which would otherwise stamp the file with the current time.
        EXPECT_TRUE(set_written(slot_path(3), 2024, 3, 10, 9, 5, 7));
    }
    std::string text_of(uint32_t layer) {
        KivTestSprite sp;
        ImageObject* image = game.c->layers.layer[layer].image;
        // An empty layer and a sprite the query doesn't find both give this text, so a comparison
        // fails readably instead of following a null image.
        if (image == nullptr || !game.query(image->sprite, &sp)) return "(no sprite)";
        return sp.text;
    }
    bool empty(uint32_t layer) { return game.c->layers.layer[layer].image == nullptr; }
};

}  // namespace

TEST(SaveScreen, ASlotsTextTitleDateTimeAndThumbnailShowInTheFrame) {
    Started t;
    Game& g = t.game;
    // The engine's font differs from the save-screen font in colour and size, so a command that
    // failed to put it back would be noticed below.
    KivFontSetColor(0x0000FF, 0);
    KivFontSetFontSize(30);
    g.call(kSaveSetFontSize, {20});
    g.call(kSaveSetFontColor, {0xFFFF00, 0});
    g.call(kSaveSetFontType, {0});
    g.call(kSaveSetFontEffect, {0});
    // A width of 100 holds five glyphs of 20 pixels, which breaks the ten-glyph text into two
    // lines.
    g.call(kSaveSetTextRect, {100, 70});
    g.mark();
    g.call(kGetSaveText, {1, 3, 100, 50});
    g.call(kGetSaveDate, {2, 3, 300, 50, 1});
    g.call(kGetSaveTime, {3, 3, 300, 100, 0});
    g.call(kSaveGetTitle, {4, 3, 300, 150});
    // On an empty layer the last two numbers place the layer, and the pixels go to its corner. On
    // a filled one, as further down, they are an offset inside the existing sprite.
    g.call(kThumbnailSet, {5, 3, 600, 100});
    EXPECT_TRUE(g.logged("get_save_text  1, 3, 100, 50"));
    EXPECT_TRUE(g.logged("save_get_title  4, 3, 300, 150"));
    EXPECT_TRUE(g.logged("thumbnail_set  5, 3, 0, 0")) << "a new layer: drawn at its corner";
    // The engine's font is back after every command.
    uint32_t colour = 0, edge = 0;
    KivFontGetColor(&colour, &edge);
    EXPECT_EQ(colour, 0x0000FFu);
    EXPECT_EQ(KivFontGetFontSize(), 30);

    EXPECT_EQ(t.text_of(1), "あいうえお\nかきくけこ\n") << "wrapped in the 100 x 70 rect";
    EXPECT_EQ(t.text_of(2), "2024/03/10 (日)");
    EXPECT_EQ(t.text_of(3), "09:05:07");
    EXPECT_EQ(t.text_of(4), kTitle);
    g.frame();
    // Nothing is drawn in the far corner, so its colour stands for the background.
    const uint32_t bg = g.pixel(1279, 719);
    EXPECT_EQ(g.pixel(102, 52), bg) << "nothing shows before run";
    g.call(kRunNoWait);
    g.frame();

    // Text: two lines of five 20-pixel glyphs in the save-screen colour.
    EXPECT_EQ(g.pixel(101, 51), 0xFFFFFF00u);
    // Column 98 of the text lies in the fifth glyph, which covers 80 to 99; the next check is just
    // past it.
    EXPECT_EQ(g.pixel(198, 51), 0xFFFFFF00u);
    EXPECT_EQ(g.pixel(201, 51), bg);
    EXPECT_EQ(g.pixel(101, 73), 0xFFFFFF00u) << "the second line";
    // Date: 13 one-byte glyphs of 10 pixels and one of 20.
    EXPECT_EQ(g.pixel(301, 51), 0xFFFFFF00u);
    // Ten characters of date, a space and a bracket take 12 * 10 = 120 pixels. The weekday covers
    // 120 to 139 and the closing bracket 140 to 149.
    EXPECT_EQ(g.pixel(300 + 120 + 18, 51), 0xFFFFFF00u) << "日";
    EXPECT_EQ(g.pixel(300 + 140 + 5, 51), 0xFFFFFF00u) << ")";
    EXPECT_EQ(g.pixel(300 + 150 + 1, 51), bg);
    // Title: the save-screen size in the engine's own colour.
    EXPECT_EQ(g.pixel(301, 151), 0xFF0000FFu);
    EXPECT_EQ(g.pixel(301, 169), bg) << "20 pixels high, not 30";
    // Thumbnail: the file's pixels, one to one.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(g.pixel(600 + x, 100 + y), pattern(x, y)) << x << "," << y;
    EXPECT_EQ(g.pixel(608, 100), bg);

    // Again into the same layers: the text is replaced and moves.
    g.call(kGetSaveTime, {3, 3, 700, 300, 2});
    // The offset (2, 1) puts file pixel (5, 4) at (607, 105). File columns 6 and 7 fall off the
    // right edge; if they wrapped, pixel (6, 0) would land at (600, 102), which is checked below.
    g.call(kThumbnailSet, {5, 3, 2, 1});
    EXPECT_TRUE(g.logged("thumbnail_set  5, 3, 2, 1"));
    g.call(kRunNoWait);
    g.frame();
    EXPECT_EQ(t.text_of(3), "09:05");
    EXPECT_EQ(g.pixel(701, 301), 0xFFFFFF00u);
    EXPECT_EQ(g.pixel(301, 101), bg) << "gone from the old place";
    EXPECT_EQ(g.pixel(602, 101), pattern(0, 0)) << "blitted into the layer's sprite at (2, 1)";
    EXPECT_EQ(g.pixel(607, 105), pattern(5, 4));
    EXPECT_EQ(g.pixel(600, 102), pattern(0, 2)) << "cut at the sprite's right edge, not wrapped into the next row";

    // Cut on the left and at the bottom; wholly outside draws nothing.
    g.call(kThumbnailSet, {5, 3, uint32_t(-3), 4});
    g.call(kThumbnailSet, {5, 3, 100000, 0});
    g.call(kThumbnailSet, {5, 3, 0, uint32_t(-100000)});
    g.call(kRunNoWait);
    g.frame();
    // With the offset (-3, 4), screen column 600 shows file column 3, and the last file column, 7,
    // lands at 604.
    EXPECT_EQ(g.pixel(600, 104), pattern(3, 0));
    EXPECT_EQ(g.pixel(604, 105), pattern(7, 1));
    // Column 605 is past the cut thumbnail, so it keeps the pixel of the blit at (2, 1): 5 - 2 = 3
    // and 4 - 1 = 3.
    EXPECT_EQ(g.pixel(605, 104), pattern(3, 3)) << "right of the cut thumbnail: as before";
    EXPECT_EQ(g.pixel(600, 100), pattern(0, 0));
}

TEST(SaveScreen, TimeAndDateFormats) {
    Started t;
    Game& g = t.game;
    ASSERT_TRUE(set_written(slot_path(3), 2023, 12, 31, 23, 59, 8));  // a Sunday
    struct Case {
        uint32_t id, format;
        const char* shown;  // null: nothing drawn
    } cases[] = {
        {kGetSaveTime, 0, "23:59:08"},        {kGetSaveTime, 1, "23時59分08秒"}, {kGetSaveTime, 2, "23:59"},
        {kGetSaveTime, 3, "23時59分"},        {kGetSaveTime, 4, nullptr},        {kGetSaveDate, 0, "2023/12/31"},
        {kGetSaveDate, 1, "2023/12/31 (日)"}, {kGetSaveDate, 2, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        g.mark();
        g.call(k.id, {9, 3, 0, 0, k.format});
        // Time format 4 and date format 2 are the first ones refused. Layer 9 still holds the text
        // of an earlier case then, so the log is checked instead of the layer.
        if (k.shown) {
            EXPECT_EQ(t.text_of(9), k.shown);
        } else {
            EXPECT_TRUE(g.logged(k.id == kGetSaveTime ? "get_save_time : format" : "get_save_date : format"));
        }
    }
    ASSERT_TRUE(set_written(slot_path(3), 2024, 2, 29, 7, 0, 0));  // a Thursday
    g.call(kGetSaveDate, {9, 3, 0, 0, 1});
    EXPECT_EQ(t.text_of(9), "2024/02/29 (木)");
    // After the slot come the TempMemory indices for year, month, day and weekday. Weekdays count
    // from Sunday as 0, so Thursday is 4.
    g.call(kGetSaveDateVars, {3, 10, 11, 12, 13});
    g.call(kGetSaveTimeVars, {3, 20, 21, 22});
    const uint32_t* temp = g.c->memory.temp_memory;
    EXPECT_EQ((std::vector<uint32_t>{temp[10], temp[11], temp[12], temp[13]}), (std::vector<uint32_t>{2024, 2, 29, 4}));
    EXPECT_EQ((std::vector<uint32_t>{temp[20], temp[21], temp[22]}), (std::vector<uint32_t>{7, 0, 0}));
}

TEST(SaveScreen, ContinueDataMissingSlotsAndIndicesOutsideTheirRange) {
    Started t;
    Game& g = t.game;
    ASSERT_TRUE(write_bytes(slot_path(-1), slot_image("続き", t.title, {0, 0, 0, 0, 0, 42})));
    ASSERT_TRUE(set_written(slot_path(-1), 2020, 1, 2, 3, 4, 5));
    g.call(kGetSaveDate, {1, uint32_t(-1), 0, 0, 0});
    EXPECT_EQ(t.text_of(1), "2020/01/02") << "slot -1 is continue.dat";
    g.call(kSaveSetTextRect, {200, 50});
    g.call(kGetSaveText, {2, uint32_t(-1), 0, 0});
    EXPECT_EQ(t.text_of(2), "続き");
    // The word comes back as the command's result, not through TempMemory.
    EXPECT_EQ(g.call(kSaveGetUsermemory, {uint32_t(-1), 5}), 42u);

    uint32_t* temp = g.c->memory.temp_memory;
    // Each word gets its own value, so a stray write to any of the eight, even of a zero, shows at
    // the end.
    for (uint32_t i = 0; i < 8; ++i) temp[i] = 1000 + i;
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<uint32_t> args;
        const char* line;
    } cases[] = {
        {"missing slot", kGetSaveDateVars, {4, 0, 1, 2, 3}, "open error SaveFileNo(4)"},
        {"slot past 999", kGetSaveTimeVars, {1000, 0, 1, 2}, "open error SaveFileNo(1000)"},
        {"TempMemory index 4096", kGetSaveDateVars, {3, 0, 1, 2, 4096}, "TempMemory index out of range [4096]"},
        {"TempMemory index -1", kGetSaveTimeVars, {3, 0, 0xFFFFFFFF, 2}, "TempMemory index out of range [-1]"},
        {"missing slot", kSaveGetUsermemory, {4, 0}, "open error SaveFileNo(4)"},
        {"UserMemory index 1024", kSaveGetUsermemory, {3, 1024}, "UserMemory index out of range [1024]"},
        {"missing slot", kGetSaveText, {5, 4, 0, 0}, "open error SaveFileNo(4)"},
        {"missing slot", kThumbnailSet, {5, 4, 0, 0}, "open error SaveFileNo(4)"},
        {"layer 128", kGetSaveTime, {128, 3, 0, 0, 0}, "no = 128"},
        {"layer 128", kThumbnailSet, {128, 3, 0, 0}, "no = 128"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g.mark();
        uint32_t result = 0;
        // The arguments are passed as a braced list, whose length is fixed in the source, so each
        // count used in the table needs its own call.
        switch (k.args.size()) {
        case 2: result = g.call(k.id, {k.args[0], k.args[1]}); break;
        case 4: result = g.call(k.id, {k.args[0], k.args[1], k.args[2], k.args[3]}); break;
        default: result = g.call(k.id, {k.args[0], k.args[1], k.args[2], k.args[3], k.args[4]}); break;
        }
        EXPECT_TRUE(g.logged(k.line));
        // Slot 1000 is outside the slot range and is left out of this check; a missing slot within
        // the range has to log the second line too.
        if (strstr(k.line, "open error") && k.args[0] != 1000) {
            EXPECT_TRUE(g.logged("No SaveData. Therefore disregards"));
        }
        EXPECT_EQ(result, 0xDEADBEEFu) << "no result written";
    }
    // The bad index comes last in one case and in the middle of another, yet the good ones before
    // it stay unwritten. So every index has to be checked before the first value is stored.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(temp[i], 1000 + i) << "TempMemory untouched";
    EXPECT_TRUE(t.empty(5));
}

// The UserMemory word lies behind the file's own thumbnail, whatever the
// thumbnail size is now.
TEST(SaveScreen, UserMemoryIsReadBehindTheFilesOwnThumbnail) {
    Started t;
    Game& g = t.game;
    // The size now in force is 36,864 bytes, while the file's thumbnail has 192. Word 5 is
    // therefore at 740 + 20 = 760; counting with the current size would look at 37,432.
    ASSERT_EQ(g.c->save_controller.thumb_bytes, 128u * 72 * 4);
    EXPECT_EQ(g.call(kSaveGetUsermemory, {3, 5}), 0xA5A5u) << "an 8 x 6 thumbnail in the file";
    // 1023 is the last valid index, and words the file was not given a value for read as 0.
    EXPECT_EQ(g.call(kSaveGetUsermemory, {3, 1023}), 0u);
    EXPECT_TRUE(g.logged("[0] save_get_usermemory"));
}

TEST(SaveScreen, DamagedSlotFilesShowNothingAndSetNothing) {
    Started t;
    Game& g = t.game;
    const std::vector<uint8_t> good = read_bytes(slot_path(3));
    // T is where UserMemory starts in the file, right behind the pixels.
    const uint32_t T = 548 + 8 * 6 * 4;
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    // Both helpers return an edit that keeps its own copies of the numbers, so it can run long
    // after the helper has returned.
    auto cut = [](size_t n) -> Edit { return [=](std::vector<uint8_t>& b) { b.resize(n); }; };
    auto word = [](size_t at, uint32_t v) -> Edit { return [=](std::vector<uint8_t>& b) { put_u32(b, at, v); }; };
    struct Case {
        const char* what;
        Edit edit;
        bool text_reads;   // the save text is still whole
        bool thumb_reads;  // the thumbnail is
    } cases[] = {
        {"empty", cut(0), false, false},
        {"cut inside the title", cut(6), false, false},
        {"cut inside the save text", cut(300), false, false},
        {"cut before the thumbnail size", cut(534), true, false},
        {"cut inside the pixels", cut(548 + 100), true, false},
        {"cut inside UserMemory", cut(T + 16), true, true},
        {"byte count disagrees", word(540, 8 * 6 * 4 + 4), true, false},
        {"no width", word(532, 0), true, false},
        {"a size whose byte count wraps to 0",
         [](std::vector<uint8_t>& b) {
             // 0x8000 * 0x8000 * 4 is 2 to the power of 32, which is 0 in 32 bits. The stored
             // count of 0 would agree with a product taken in 32 bits.
             put_u32(b, 532, 0x8000);
             put_u32(b, 536, 0x8000);
             put_u32(b, 540, 0);
         },
         true, false},
        {"larger than a save holds",
         [](std::vector<uint8_t>& b) {
             // Here the three numbers agree with each other, but 4 MiB is more than the save
             // buffer holds, so only a limit on the size can refuse it.
             put_u32(b, 532, 1024);
             put_u32(b, 536, 1024);
             put_u32(b, 540, 1024 * 1024 * 4);
         },
         true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bad = good;
        k.edit(bad);
        ASSERT_TRUE(write_bytes(slot_path(3), bad));
        g.mark();
        g.call(kThumbnailSet, {5, 3, 0, 0});
        EXPECT_EQ(t.empty(5), !k.thumb_reads);
        // No case leaves this word readable. Even the cut at T + 16, which keeps the whole
        // thumbnail, ends before word 5 at T + 20.
        EXPECT_EQ(g.call(kSaveGetUsermemory, {3, 5}), 0xDEADBEEFu);
        g.call(kGetSaveText, {6, 3, 0, 0});
        g.call(kSaveGetTitle, {7, 3, 0, 0});
        EXPECT_EQ(t.empty(6), !k.text_reads);
        // The title is the word at offset 4, so it can be read as soon as the file has 8 bytes,
        // whatever is wrong behind it.
        EXPECT_EQ(t.empty(7), bad.size() < 8);
        EXPECT_TRUE(g.logged("save data error SaveFileNo(3)"));
        // The three layers are emptied again, or a picture from this case would pass for one drawn
        // by the next.
        for (uint32_t no : {5, 6, 7}) g.call(kSpSet, {uint32_t(kNone), no, 0, 0});
    }
    // A save text without its terminator is cut to 511 bytes.
    std::vector<uint8_t> full = good;
    // The save text field is the 512 bytes from offset 8, so this overwrites its terminator too.
    memset(full.data() + 8, 'a', 512);
    ASSERT_TRUE(write_bytes(slot_path(3), full));
    // The rect is made very wide because wrapping puts line breaks into the text, which would
    // spoil the count of 511.
    g.call(kSaveSetTextRect, {100000, 100});
    g.call(kGetSaveText, {6, 3, 0, 0});
    EXPECT_EQ(t.text_of(6).size(), 511u);
}

TEST(SaveScreen, ThumbnailSizeCaptureImagesAndMosaicGoIntoTheNextSave) {
    Screen s;
    s.data.pictures["RED"] = solid(1280, 720, 0xFFFF0000);
    s.data.pictures["BLUE"] = solid(64, 36, 0xFF0000FF);
    Game g(s.data, s.script);
    g.frames(1);
    // Each save takes a new save point first, since that is what brings the current thumbnail,
    // texts and settings into the save buffer.
    auto saved = [&](int slot) {
        g.call(kSavePoint, {0});
        g.call(kSave, {uint32_t(slot), 0});
        return read_bytes(slot_path(slot));
    };
    g.mark();
    g.call(kSaveSetThumbnailSize, {160, 90});
    EXPECT_TRUE(g.logged("save_set_thumbnail_size  160, 90"));
    // Two sizes have an empty side, one needs 4 MiB, and the last has a byte count that wraps to 0
    // in 32 bits. None may replace the 160 x 90 set before, as the file's header shows later.
    for (std::vector<uint32_t> bad : {std::vector<uint32_t>{0, 90}, {160, 0}, {1024, 1024}, {0x8000, 0x8000}}) {
        g.mark();
        g.call(kSaveSetThumbnailSize, {bad[0], bad[1]});
        EXPECT_TRUE(g.logged("does not fit a save")) << bad[0] << " x " << bad[1];
    }
    g.call(kSpSet, {file_no(s.data, "RED"), 0, 10, 0});
    g.call(kRunNoWait);
    // The scene has to be on the screen before the save point, which captures it.
    g.frames(2);
    std::vector<uint8_t> file = saved(1);
    EXPECT_EQ(u32_at(file, 532), 160u);
    EXPECT_EQ(u32_at(file, 536), 90u);
    EXPECT_EQ(u32_at(file, 540), 57600u);
    EXPECT_EQ(u32_at(file, 548), 0xFFFF0000u) << "the screen captured";

    g.mark();
    g.call(kLoadThumbnail, {file_no(s.data, "BLUE")});
    EXPECT_TRUE(g.logged("load_thumbnail BLUE"));
    // While an image serves as the thumbnail, a renew must not replace it with the screen; the
    // blue pixels in the next file confirm that.
    g.call(kThumbnailRenew);
    EXPECT_FALSE(g.logged("thumbnail_renew")) << "an image thumbnail is in force";
    file = saved(2);
    EXPECT_EQ(u32_at(file, 548), 0xFF0000FFu) << "the image, scaled";
    // The last pixel is checked as well, so the 64 x 36 image must have been scaled to the full
    // 160 x 90.
    EXPECT_EQ(u32_at(file, 548 + 57600 - 4), 0xFF0000FFu);
    EXPECT_EQ(u32_at(file, 544), 0u) << "capture off";

    // AAA_NONE clears the picture to zeros, while kNone, given further down, ends the use of an
    // image so that the screen can be captured again.
    g.call(kLoadThumbnail, {file_no(s.data, "AAA_NONE")});
    file = saved(3);
    EXPECT_EQ(u32_at(file, 548), 0u) << "no image: cleared";
    g.call(kLoadThumbnail, {uint32_t(kNone)});
    g.call(kMosaicSet, {1});
    g.mark();
    g.call(kThumbnailRenew);
    EXPECT_TRUE(g.logged("thumbnail_renew"));
    file = saved(4);
    EXPECT_EQ(u32_at(file, 544), 1u) << "capture on again";
    EXPECT_EQ(u32_at(file, 520), 1u) << "mosaic";
    EXPECT_EQ(u32_at(file, 548), 0xFFFF0000u);

    // The save text with the name and a variable in it, and the title's value.
    g.call(kPlayerNameSetDirect, {text_at(s.data, 9)});
    // The variable named in text 8, which appears in the saved text as the full-width digits ３７.
    g.c->memory.user_memory[5] = 37;
    g.call(kSaveSetText, {text_at(s.data, 8)});
    g.call(kSaveSetTitle, {text_at(s.data, 7)});
    file = saved(5);
    EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 8), "表題の記録３７");
    // The file keeps the title as an offset into the text table, not as characters; save_get_title
    // turns that offset back into text.
    EXPECT_EQ(u32_at(file, 4), text_at(s.data, 7));
}
