/*
 * Checks what the helpers of util/text.h return and write, mostly through tables of cases run in a
 * loop. A failing row prints its input, so it can be found without a debugger. Several helpers
 * return a length and also write to a buffer or a count, and both outputs are compared. Many rows
 * sit on an edge: empty input, a missing field, or text that just fits its buffer or just does
 * not.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

TEST(GetField, Cases) {
    struct Case {
        const char* source;
        int n;
        char sep;
        const char* field;
        // Field length plus one, so an empty field differs from a missing one: field 1 of "a,,c"
        // gives 1, field 3 of "a,b,c" gives 0.
        int result;
    };
    const Case cases[] = {
        {"a,b,c", 1, ',', "b", 2}, {"a,b,c", 0, ',', "a", 2}, {"a,b,c", 2, ',', "c", 2}, {"a,b,c", 3, ',', "", 0},
        {"a,,c", 1, ',', "", 1},   {"", 0, ',', "", 1},       {"", 1, ',', "", 0},       {"a|b,", 1, ',', "", 1},
    };
    for (const Case& c : cases) {
        // Starts as junk, so a missing field passes only if the helper writes an empty string.
        char out[16] = "junk";
        EXPECT_EQ(get_field(out, sizeof out, c.source, c.n, c.sep), c.result) << c.source << " n=" << c.n;
        EXPECT_STREQ(out, c.field) << c.source << " n=" << c.n;
    }
}

// The size includes the terminator: "abc" fills the four bytes exactly, while "abcd" needs five,
// so it gives -1 and an empty string instead of a cut field.
TEST(GetField, FieldLongerThanDestinationIsRefused) {
    char out[4];
    EXPECT_EQ(get_field(out, sizeof out, "abc,abcd", 0, ','), 4);
    EXPECT_EQ(get_field(out, sizeof out, "abc,abcd", 1, ','), -1);
    EXPECT_STREQ(out, "");
}

TEST(RemoveChars, RemovesEveryByteOfTheSetAtAnyLength) {
    char text[kPathSize] = " a |\r\n b\t|c ";
    EXPECT_EQ(remove_chars(text, "\r\n \t"), 5);
    EXPECT_STREQ(text, "a|b|c");
    // The std::string still has size 1001 afterwards; only the terminator moved, so the text is
    // compared through c_str().
    std::string longer(1000, ' ');
    longer += "x";
    EXPECT_EQ(remove_chars(longer.data(), " "), 1);
    EXPECT_STREQ(longer.c_str(), "x");
}

TEST(ParseNumbers, Cases) {
    struct Hex {
        const char* text;
        uint32_t value;
        // Characters consumed, including the 0x prefix: "0x1F" gives 4, and "1F2G" stops at the G
        // with 3.
        int count;
    };
    const Hex hex[] = {
        {"0x1F", 31, 4},
        {"ff", 255, 2},
        {"1F2G", 0x1F2, 3},
        {"zz", 0, 0},
        {"", 0, 0},
        {"0xFFFFFFFF", 0xFFFFFFFFu, 10},
        {"123456789", 0x23456789u, 9},  // only the low 8 digits count
        {"0x1234567890abcdef", 0x90abcdefu, 18},
    };
    for (const Hex& c : hex) {
        // Starts at -1, so a count left unwritten for "zz" or "" cannot pass as 0.
        int count = -1;
        EXPECT_EQ(parse_hex(c.text, &count), c.value) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
    EXPECT_EQ(parse_hex("a0", nullptr), 0xA0u);

    struct Dec {
        const char* text;
        int32_t value;
        // Digits only, without the sign: "-12x" gives 2. "4294967297" is 2^32 + 1, which leaves 1
        // in 32 bits.
        int count;
    };
    const Dec dec[] = {
        {"-12x", -12, 2},
        {"+7", 7, 1},
        {"abc", 0, 0},
        {"-", 0, 0},
        {"2147483647", 2147483647, 10},
        {"-2147483648", INT32_MIN, 10},
        {"4294967297", 1, 10},  // wraps like the stored word
    };
    for (const Dec& c : dec) {
        int count = -1;
        EXPECT_EQ(parse_decimal(c.text, &count), c.value) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
}

TEST(SmallHelpers, Cases) {
    // The length includes the line end, and CR LF counts as one end of two characters.
    EXPECT_EQ(line_length("ab\r\ncd"), 4);
    EXPECT_EQ(line_length("ab\rcd"), 3);
    EXPECT_EQ(line_length("ab\ncd"), 3);
    EXPECT_EQ(line_length("abc"), 3);
    EXPECT_EQ(line_length(""), 0);

    EXPECT_EQ(find_char("", 'a'), nullptr);
    const char* s = "xyz";
    EXPECT_EQ(find_char(s, 'y'), s + 1);

    char quoted[kQuotedSize];
    EXPECT_EQ(get_quoted_string(quoted, "key = \"abc\" rest"), 3);
    EXPECT_STREQ(quoted, "abc");
    EXPECT_EQ(get_quoted_string(quoted, "\"\""), 0);
    EXPECT_EQ(get_quoted_string(quoted, "no quote"), 0);
    std::string unclosed = "\"" + std::string(2000, 'q');
    EXPECT_EQ(get_quoted_string(quoted, unclosed.c_str()), 511);  // source positions 1..511

    // Only a-z change, also where the byte trails a Shift-JIS lead byte.
    char upper[] =
        "ab\x82"
        "a"
        "Z1";
    // The literals are split because a hex escape would take the following "a" as another digit.
    // The result is a success flag and no count: three letters change here, yet it is 1.
    EXPECT_EQ(ascii_upper(upper), 1);
    EXPECT_STREQ(upper,
                 "AB\x82"
                 "A"
                 "Z1");
    EXPECT_EQ(ascii_upper(nullptr), 0);
}

TEST(ParentFolder, Cases) {
    struct Case {
        const char* path;
        int result;
        const char* folder;
    };
    const Case cases[] = {
        {"C:\\games\\kestrav\\kestrav.exe", 1, "C:\\games\\kestrav"},
        {"C:\\kestrav.exe", 1, "C:"},
        {"\\\\server\\share\\k.exe", 1, "\\\\server\\share"},
        {"kestrav.exe", 0, ""},
    };
    for (const Case& c : cases) {
        char out[kPathSize];
        EXPECT_EQ(parent_folder(out, c.path), c.result) << c.path;
        EXPECT_STREQ(out, c.folder) << c.path;
    }
    // The path has 309 characters; it is refused rather than cut to some other folder.
    std::string deep = "C:\\" + std::string(300, 'd') + "\\k.exe";
    char out[kPathSize];
    EXPECT_EQ(parent_folder(out, deep.c_str()), 0);
}

TEST(CopyBoundedSjis, NeverSplitsAPair) {
    char out[5];
    EXPECT_TRUE(copy_bounded_sjis(out, sizeof out, "abcd"));
    EXPECT_STREQ(out, "abcd");
    EXPECT_FALSE(copy_bounded_sjis(out, sizeof out, "abcde"));
    EXPECT_STREQ(out, "abcd");
    // "abc" then a two-byte character that would need bytes 3 and 4.
    EXPECT_FALSE(copy_bounded_sjis(out, sizeof out, "abc\x82\xA0"));
    EXPECT_STREQ(out, "abc");
}
