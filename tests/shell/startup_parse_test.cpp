// The pure parts of start-up: command line, config.dat records, CompanyName
// and archive.dat sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_info.h"
#include "shell/engine_setup.h"
#include "shell/startup_data.h"

namespace {
// The starting words for the parsers: flags 0x9 and vsync 1, with the rest zero. A case therefore
// shows a change in either direction.
struct Words {
    uint32_t w[kParamWordCount] = {};
    Words() {
        w[kParamFlags] = 0x9;
        w[kParamVsync] = 1;
    }
};
}  // namespace

// The rows show what each switch does: /DIB clears bit 0x8, /DX sets it again, /NA clears bit 0x1
// and /VS sets vsync to 0. They are applied from left to right, so the later of /DIB and /DX wins.
TEST(CommandLine, Switches) {
    struct Case {
        const char* line;
        uint32_t flags;
        uint32_t vsync;
    };
    const Case cases[] = {
        {"", 0x9, 1},
        {"/DIB", 0x1, 1},
        {"/DIB /DX", 0x9, 1},
        {"/DX /DIB", 0x1, 1},
        {"/dib /na /vs", 0x9, 1},  // lower case changes nothing
        {"/NA", 0x8, 1},
        {"/VS", 0x9, 0},
        {"C:\\games\\x/NAME\\save", 0x8, 1},  // /NA inside a path counts too
        {"/DIBDX", 0x1, 1},                   // the search goes on behind DIB, not behind '/'
        {"//DIB", 0x1, 1},
        {"/D/DIB", 0x1, 1},
        {"/", 0x9, 1},
    };
    for (const Case& c : cases) {
        // New words for each row, as the switches change them in place.
        Words words;
        command_line_parse(c.line, words.w);
        EXPECT_EQ(words.w[kParamFlags], c.flags) << c.line;
        EXPECT_EQ(words.w[kParamVsync], c.vsync) << c.line;
    }
}

TEST(ConfigRecord, SizesAndMinimumWindow) {
    // Ten words, so that the 40-byte case has real memory to read. The tenth, 0xDEAD, must have no
    // effect.
    const uint32_t stored[10] = {11, 22, 1024, 576, 0x1, 2, 3, 0, 1, 0xDEAD};
    struct Case {
        size_t size;
        bool applied;
    };
    // 36 bytes is the least that is accepted. Longer records count as valid and their tail is
    // ignored, while shorter ones leave the words untouched.
    for (Case c : {Case{35, false}, Case{0, false}, Case{36, true}, Case{37, true}, Case{40, true}}) {
        Words words;
        words.w[kParamScreenWidth] = 1280;
        words.w[kParamScreenHeight] = 720;
        EXPECT_EQ(config_record_apply(stored, c.size, words.w, 100, 27), c.applied) << c.size;
        if (!c.applied) {
            EXPECT_EQ(words.w[kParamWindowWidth], 0u);
            continue;
        }
        uint32_t back[9];
        // Applying a record and building one from the result must give the same nine words, so no
        // field is lost or swapped on the way.
        config_record_from(words.w, back);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(back[i], stored[i]) << c.size << " word " << i;
    }

    // Too small, or negative when read signed: 1280 x 720, whatever the screen.
    struct Small {
        int32_t width, height;
        bool svga;
        uint32_t want_w, want_h;
    };
    const Small small[] = {
        {100, 720, false, 1280, 720},
        {1280, 20, false, 1280, 720},
        {-5, -5, false, 1280, 720},
        // An SVGA build, with the words as WinMain sets them: still 1280 x 720.
        {100, 20, true, 1280, 720},
        {112, 27, false, 112, 27},  // at the minimum: kept
        {640, 480, true, 640, 480},
    };
    for (const Small& s : small) {
        // The cast turns -5 into 0xFFFFFFFB. Compared unsigned with the minimum of 112 that would
        // pass as a huge width, so this row needs a signed comparison to be caught.
        uint32_t record[9] = {0, 0, static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height), 0, 0, 0, 0, 1};
        Words words;
        const uint32_t w = s.svga ? 800 : 1280, h = s.svga ? 600 : 720;
        words.w[kParamWindowWidth] = words.w[kParamScreenWidth] = w;
        words.w[kParamWindowHeight] = words.w[kParamScreenHeight] = h;
        // A global that config_record_apply may consult. It is reset right after the call so that
        // it does not reach later rows or tests.
        g_svga_mode = s.svga ? 1 : 0;
        ASSERT_TRUE(config_record_apply(record, sizeof record, words.w, 112, 27));
        g_svga_mode = 0;
        EXPECT_EQ(words.w[kParamWindowWidth], s.want_w) << s.width << (s.svga ? " SVGA" : "");
        EXPECT_EQ(words.w[kParamWindowHeight], s.want_h) << s.height << (s.svga ? " SVGA" : "");
        // Only the window size is corrected. The screen words keep 1280 or 800, whichever was set
        // above.
        EXPECT_EQ(words.w[kParamScreenWidth], w) << "the game screen stays";
    }
}

// The part before the first slash is the name and the part up to the second is the sub name. "A
// b/C d/E" gives Ab and Cd, and E is dropped. Spaces and tabs go wherever they stand, also inside
// a word.
TEST(CompanyName, SplitsAtSlashesAndDropsBlanks) {
    struct Case {
        const char* company;
        const char* name;
        const char* sub;
    };
    const Case cases[] = {
        {"A b/C d/E", "Ab", "Cd"},         {"A b", "Ab", ""}, {" A\tb /", "Ab", ""}, {"/Sub", "", "Sub"},
        {"Maker/ S u b ", "Maker", "Sub"}, {"", "", ""},
    };
    for (const Case& c : cases) {
        char name[kPathSize], sub[kPathSize];
        split_company_name(c.company, name, sub);
        EXPECT_STREQ(name, c.name) << c.company;
        EXPECT_STREQ(sub, c.sub) << c.company;
    }
}

// An empty set still counts as found: "a,,b" has nothing between its commas at n = 1, yet the call
// succeeds with no names. Only a number past the last comma fails, as n = 2 does for "a|b,c". A
// name is refused for leaving the folder, which takes a whole ".." component, so "..x" is
// accepted.
TEST(ArchiveSets, NamesOfASet) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* text;
        int n;
        bool found;
        Names names;
        Names refused;
    };
    const Case cases[] = {
        {"a|b,c", 0, true, {"a", "b"}, {}},
        {"a|b,c", 1, true, {"c"}, {}},
        {"a|b,c", 2, false, {}, {}},
        {"a||b|", 0, true, {"a", "b"}, {}},
        {"a   |\r\n b", 0, true, {"a", "b"}, {}},
        {"base|\r\nvoice\r\n,\r\nextra\r\n", 1, true, {"extra"}, {}},
        {"", 0, true, {}, {}},
        {"a,,b", 1, true, {}, {}},
        {"..|sub\\..\\..\\x|C:\\windows|\\\\server\\s|/abs|ok\\sub|..x|a:b",
         0,
         true,
         {"ok\\sub", "..x"},
         {"..", "sub\\..\\..\\x", "C:\\windows", "\\\\server\\s", "/abs", "a:b"}},
    };
    for (const Case& c : cases) {
        Names names, refused;
        // Refused names go to a list of their own and do not make the call fail.
        EXPECT_EQ(archive_set_names(c.text, c.n, &names, &refused), c.found) << c.text << " n=" << c.n;
        EXPECT_EQ(names, c.names) << c.text << " n=" << c.n;
        EXPECT_EQ(refused, c.refused) << c.text << " n=" << c.n;
    }
}

TEST(ArchiveSets, LongSetsAndNames) {
    // A set far over 259 characters is read whole; a name over 255 is refused.
    std::string set;
    // The spaces around each bar must be trimmed. These hundred entries alone make 790 characters.
    for (int i = 0; i < 100; ++i) set += "arc" + std::to_string(i) + " | ";
    // One character over the limit, followed in the set by a name of exactly 255, so both sides of
    // the limit are tested.
    std::string too_long(256, 'n');
    set += too_long + "|" + std::string(255, 'm');
    std::vector<std::string> names, refused;
    ASSERT_TRUE(archive_set_names(set.c_str(), 0, &names, &refused));
    // The hundred short names and the one of 255 characters. The refused name leaves no gap, so
    // the long one follows at index 100.
    ASSERT_EQ(names.size(), 101u);
    EXPECT_EQ(names[99], "arc99");
    EXPECT_EQ(names[100], std::string(255, 'm'));
    EXPECT_EQ(refused, std::vector<std::string>{too_long});
}

// The match covers the whole name and ignores case. A numbered save needs exactly three digits, so
// save00.dat and save1000.dat both fail.
TEST(SaveData, OnlyTheGamesOwnFileNames) {
    for (const char* name : {"system.dat", "config.dat", "access.dat", "continue.dat", "save_tmp.dat", "save000.dat",
                             "save999.dat", "SAVE012.DAT", "System.dat"}) {
        EXPECT_TRUE(is_save_data_name(name)) << name;
    }
    for (const char* name : {"other.dat", "save1.dat", "save1000.dat", "saveabc.dat", "save000.dat.bak", "system.dat2",
                             "config.dat.tmp", "save00.dat", "player.dat", "system"}) {
        EXPECT_FALSE(is_save_data_name(name)) << name;
    }
}
