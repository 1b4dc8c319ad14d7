// The byte-string helpers beside util/text.h: their results on small cases,
// the count bound and the terminator, and results that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/text_extra.h"

TEST(TextExtra, PathPieces) {
    // Arrays rather than literals, because both arguments are lower-cased in place; in the path
    // this touches the extension alone, and Movie keeps its capital.
    char path[] = "C:\\Game\\Data.Dir\\Movie.MPG", ext[] = "mpg";
    EXPECT_EQ(extension_equals(path, ext), 1);
    EXPECT_STREQ(path, "C:\\Game\\Data.Dir\\Movie.mpg") << "lower-cased in place";
    char other[] = "a.bmp", tga[] = "TGA", none[] = "README", empty[] = "";
    EXPECT_EQ(extension_equals(other, tga), 0);
    EXPECT_STREQ(tga, "tga");
    EXPECT_EQ(extension_equals(none, empty), 0) << "no dot";

    char name[16] = "junk";
    EXPECT_EQ(file_name_part(name, sizeof name, "C:\\Game\\save001.dat"), 1);
    EXPECT_STREQ(name, "save001.dat");
    // A drive colon ends the folder part just as a backslash does.
    EXPECT_EQ(file_name_part(name, sizeof name, "d:name.txt"), 1);
    EXPECT_STREQ(name, "name.txt");
    // The name takes 11 characters and a terminator, 12 bytes for a buffer of 8; the failure also
    // empties the old contents.
    EXPECT_EQ(file_name_part(name, 8, "C:\\save001.dat"), 0) << "does not fit";
    EXPECT_STREQ(name, "");

    EXPECT_STREQ(find_extension("a.b.ogg"), "ogg");
    EXPECT_EQ(find_extension("abc"), nullptr);
}

TEST(TextExtra, CharactersAndStrings) {
    const char text[] = "a/b/c";
    // The slashes are at 1 and 3. A bound of 3 covers indices 0 to 2 and so finds the first; a
    // bound of 100 is harmless because the search ends at the terminator.
    EXPECT_EQ(find_last_char(text, '/', 5), text + 3);
    EXPECT_EQ(find_last_char(text, '/', 3), text + 1) << "within the first 3 bytes";
    EXPECT_EQ(find_last_char(text, 'x', 100), nullptr);
    EXPECT_EQ(find_last_char(text, '\0', 100), nullptr) << "never the terminator";
    const char words[] = "abcabcab";
    EXPECT_EQ(find_last_string(words, "abc", 8), words + 3);
    // The later match would take bytes 3 to 5, and a bound of 5 ends at index 4, so the one at 0
    // is the last that lies wholly inside.
    EXPECT_EQ(find_last_string(words, "abc", 5), words);
    EXPECT_EQ(find_last_string(words, "", 8), nullptr);

    char swap[] = "a-b-c";
    EXPECT_EQ(replace_char(swap, '-', '_'), 2);
    EXPECT_STREQ(swap, "a_b_c");
    char mixed[] = "AbC\x82\x60Z";
    EXPECT_EQ(ascii_lower(mixed), 1);
    EXPECT_STREQ(mixed, "abc\x82\x60z") << "a trail byte is not a letter here";
    EXPECT_EQ(ascii_lower(nullptr), 0);

    char buffer[16] = "a<br>b<br>";
    // The result is the new length of the text, not the number of replacements.
    EXPECT_EQ(replace_all(buffer, sizeof buffer, "<br>", "\n"), 4);
    EXPECT_STREQ(buffer, "a\nb\n");
    EXPECT_EQ(replace_all(buffer, sizeof buffer, "\n", "<br><br>"), -1) << "18 bytes in 16";
    EXPECT_STREQ(buffer, "a\nb\n") << "unchanged";
    // "axxbxx" has six characters and would need seven bytes.
    EXPECT_EQ(replace_all(buffer, 6, "\n", "xx"), -1) << "six bytes: no room for the terminator";

    char bits[34];
    EXPECT_EQ(binary_text(bits, sizeof bits, 0x80000005u), 32);
    EXPECT_STREQ(bits, "10000000000000000000000000000101");
    // 32 digits and the terminator need 33 bytes.
    EXPECT_EQ(binary_text(bits, 32, 1), -1);

    char digits[32];
    // Each formatted character becomes two bytes, so "-12" gives 6. The width in "%3d" adds two
    // blanks, which turn into four spaces.
    EXPECT_EQ(fullwidth_number(digits, sizeof digits, "%d", -12), 6);
    EXPECT_STREQ(digits, "\x81\x7C\x82\x50\x82\x51");  // －１２
    EXPECT_EQ(fullwidth_number(digits, sizeof digits, "%3d", 7), 6);
    EXPECT_STREQ(digits, "    \x82\x56") << "other characters become two spaces";
    EXPECT_EQ(fullwidth_number(digits, 6, "%d", 100), -1) << "6 bytes and the terminator in 6";
}

TEST(TextExtra, CopiesAndSets) {
    char out[8];
    // The count covers source bytes used, the pair included: 2 copied and 2 skipped.
    EXPECT_EQ(copy_until_pair(out, sizeof out, "ab\r\ncd", '\r', '\n', 100), 4);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(copy_until_pair(out, sizeof out, "abcdef", '\r', '\n', 3), 3) << "the maximum, no pair";
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(copy_until_pair(out, sizeof out, "abc\r", '\r', '\n', 100), 4) << "a lone first byte is copied";
    EXPECT_EQ(copy_until_pair(out, 4, "abcdefgh", '\r', '\n', 100), -1);

    EXPECT_EQ(copy_without_set(out, sizeof out, " a b\tc", 100, " \t"), 3);
    EXPECT_STREQ(out, "abc");
    // The bound counts source bytes, not copied ones: the first three are space, a, space, which
    // leaves one.
    EXPECT_EQ(copy_without_set(out, sizeof out, " a b\tc", 3, " \t"), 1);
    EXPECT_EQ(copy_without_char(out, sizeof out, "a,b,c", 100, ','), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(copy_without_char(out, 3, "a,b,c", 100, ','), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(copy_until_set(out, sizeof out, "name=value", "=:", 100), 4);
    EXPECT_STREQ(out, "name");
    // Without a stop byte within the bound, the copy ends at the bound and reports its length.
    EXPECT_EQ(copy_until_set(out, sizeof out, "name=value", "=:", 2), 2);

    EXPECT_EQ(count_chars_in_set("a1b22c", 100, "0123456789"), 3);
    EXPECT_EQ(count_chars_in_set("a1b22c", 3, "0123456789"), 1);
    EXPECT_EQ(span_to_set("abc=d", "=", 100), 4);
    // Unlike copy_until_set, a search that meets no byte of the set returns 0 and not the bound.
    EXPECT_EQ(span_to_set("abc=d", "=", 3), 0);
    EXPECT_EQ(span_to_set("abc", "", 100), 0);
}

TEST(TextExtra, FieldsWithQuotedSpans) {
    const char line[] = "a,\"b,c\",(d,e),f";
    // Counts separators outside the quoted spans, so four fields give 3. The two sets pair up by
    // position, quote with quote and round bracket with round bracket, and so must have the same
    // length.
    EXPECT_EQ(count_fields_quoted(line, sizeof line, ',', "\"(", "\")"), 3);
    EXPECT_EQ(count_fields_quoted(line, 6, ',', "\"(", "\")"), -1) << "the quote does not close within 6 bytes";
    EXPECT_EQ(count_fields_quoted(line, sizeof line, ',', "\"(", "\""), -1) << "sets of other lengths";
    EXPECT_EQ(count_fields_quoted("a,\"b", 100, ',', "\"", "\""), -1);

    // The result is the field's length with its terminator: "(d,e)" is 5 + 1 = 6. That leaves 0
    // free to mean no such field, in which case the old contents are emptied.
    struct Case {
        int n;
        const char* field;
        int result;
    } cases[] = {{0, "a", 2}, {1, "\"b,c\"", 6}, {2, "(d,e)", 6}, {3, "f", 2}, {4, "", 0}};
    for (const Case& c : cases) {
        char out[16] = "junk";
        EXPECT_EQ(get_field_quoted(out, sizeof out, line, c.n, ',', "\"(", "\")"), c.result) << c.n;
        EXPECT_STREQ(out, c.field) << c.n;
    }
    char small[4];
    EXPECT_EQ(get_field_quoted(small, sizeof small, line, 1, ',', "\"(", "\")"), -1);
    EXPECT_EQ(get_field_quoted(small, sizeof small, "a,\"b", 1, ',', "\"", "\""), -1);
}

TEST(TextExtra, Brackets) {
    // The result is the index just after the matching bracket: the outer one closes at 7, so 8.
    EXPECT_EQ(match_bracket("f(a(b)c)d", 100, '(', ')'), 8);
    EXPECT_EQ(match_bracket("f(a(b)c", 100, '(', ')'), -1);
    EXPECT_EQ(match_bracket(")(x)", 100, '(', ')'), 4) << "a closing bracket before the first opening one";
    // Six bytes end at the inner closing bracket, with the outer one still open.
    EXPECT_EQ(match_bracket("f(a(b)c)d", 6, '(', ')'), -1) << "within 6 bytes";
    char out[8] = "junk";
    EXPECT_EQ(between_brackets(out, sizeof out, "x[ab]c]y", 100, '[', ']'), 6);
    EXPECT_STREQ(out, "ab]c") << "from the first opening to the last closing byte";
    // The closing byte comes before the opening one, so there is nothing between them.
    EXPECT_EQ(between_brackets(out, sizeof out, "x]ab[", 100, '[', ']'), 0);
    EXPECT_EQ(between_brackets(out, sizeof out, "[abc]", 4, '[', ']'), 0) << "the closing byte past n";
    // "abc" and its terminator need 4 bytes; too small a buffer gives -1, apart from the 0 for no
    // brackets found.
    EXPECT_EQ(between_brackets(out, 3, "[abc]", 100, '[', ']'), -1);
}
