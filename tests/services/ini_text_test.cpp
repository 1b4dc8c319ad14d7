// The scripts' ini reader on literal files, and the check on script file
// names. Platform-free: also built natively under the sanitizers, where each
// text sits in a block of exactly its size.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "services/ini_text.h"
#include "services/script_names.h"

namespace {

struct Read {
    bool ok;
    std::string value;  // "<untouched>" when the destination was not written
};

Read read(const std::string& text, const char* section, const char* key, size_t capacity = 64) {
    // No terminator behind the bytes, as in a file read whole.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    std::vector<char> out(capacity < 16 ? 16 : capacity, '\0');
    strcpy(out.data(), "<untouched>");
    bool ok = ini_read_text(section, key, bytes.data(), bytes.size(), out.data(), capacity);
    return {ok, out.data()};
}

}  // namespace

TEST(IniText, FindsValuesAsTheGameReadsThem) {
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        bool ok;
        const char* value;
    };
    const Case cases[] = {
        {"[A]\r\nk=v w \r\n", "A", "k", true, "v w \r\n"},
        {"[A]\r\nk=\t \"q\"\r\n", "A", "k", true, "\"q\"\r\n"},
        {"[A]\nk=7", "A", "k", true, "7"},           // no line end at the end of the file
        {"[A]\rk=1\rj=2\r", "A", "k", true, "1\r"},  // lone CR line ends
        // The header must match exactly; a '[' anywhere in a line counts.
        {"[a]\r\nk=1\r\n", "A", "k", false, "<untouched>"},
        {"x=[A]\r\nk=3\r\n", "A", "k", true, "3\r\n"},
        {"; [A]\r\n[B]\r\nk=1\r\n", "A", "k", false, "<untouched>"},
        // A key line without '=' runs on: its value is the next line.
        {"[S]\r\nk\r\nx=5\r\n", "S", "k", true, "x=5\r\n"},
        // The key matches inside a token, and the first such line wins.
        {"[S]\r\nxabcy=1\r\nabc=2\r\n", "S", "abc", true, "1\r\n"},
        {"[S]\r\n;k=1\r\nk=2\r\n", "S", "k", true, "2\r\n"},
        // A key that stands only after the next section is not found.
        {"[S]\r\nother=1\r\n[T]\r\nk=2\r\n", "S", "k", false, "<untouched>"},
        // Empty values leave the destination alone.
        {"[S]\r\nk=  \r\nj=1\r\n", "S", "k", true, "<untouched>"},
        {"[S]\r\nk= ", "S", "k", true, "<untouched>"},
        {"[S]\r\nj=1\r\n", "S", "k", true, "<untouched>"},  // the text ends inside the section
        {"", "S", "k", false, "<untouched>"},
        {"[S]", "S", "k", false, "<untouched>"},
    };
    for (const Case& c : cases) {
        Read r = read(c.text, c.section, c.key);
        EXPECT_EQ(r.ok, c.ok) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
}

TEST(IniText, LongValuesAreCutWithoutSplittingAPair) {
    EXPECT_EQ(read("[S]\nk=abcdef\n", "S", "k", 4).value, "abc");
    // Cut after 'a': the lead byte 0x82 must not stay without its trail byte.
    EXPECT_EQ(read("[S]\nk=a\x82\xA0"
                   "b\n",
                   "S", "k", 3)
                  .value,
              "a");
    EXPECT_EQ(read("[S]\nk=a\x82\xA0"
                   "b\n",
                   "S", "k", 4)
                  .value,
              "a\x82\xA0");
}

TEST(IniText, OffsetsOfSectionAndKey) {
    const std::string text = "[S]\r\n;c\r\nkey=1\r\n[T]\r\n";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    EXPECT_EQ(ini_find_section("S", p, text.size()), 5u);
    EXPECT_EQ(ini_find_section("T", p, text.size()), text.size());
    EXPECT_EQ(ini_find_section("X", p, text.size()), text.size());
    EXPECT_EQ(ini_find_key("key", p, text.size(), 5), 13);
    EXPECT_EQ(ini_find_key("nope", p, text.size(), 5), -1);
    EXPECT_EQ(ini_find_key("nope", p, 16, 5), 16);  // the text ends before the next section
}

TEST(IniText, TrimAndUnquote) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"\"a b \" \r\n", "a b "},
        {"x \t\r\n", "x"},
        {"\"\"", ""},
        {"\"", "\""},
        {"\"a", "\"a"},
        {"a\"", "a\""},
        {"", ""},
        {"\"a\"b\"", "a\"b"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        strcpy(buffer, c.in);
        ini_trim_right(buffer);
        ini_unquote(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

TEST(ScriptNames, OnlyNamesThatStayInTheirFolderPass) {
    const char* inside[] = {"A.INI", "SUB\\A.INI", "sub/a.ini", "A..B", ".HIDDEN", "X\\.\\Y"};
    const char* outside[] = {"",          "\\A.INI",   "/a.ini",    "C:\\A.INI", "A.INI:STREAM", "..",
                             "..\\A.INI", "A\\..\\..", "a/../../b", "A\\...",    "A\\.. \\B",    "\\\\HOST\\S"};
    for (const char* name : inside) EXPECT_TRUE(script_name_stays_inside(name)) << name;
    for (const char* name : outside) EXPECT_FALSE(script_name_stays_inside(name)) << name;

    EXPECT_TRUE(script_name_is_web_address("http://example.com/"));
    EXPECT_TRUE(script_name_is_web_address("https://example.com/"));
    EXPECT_FALSE(script_name_is_web_address("HTTP://EXAMPLE.COM/"));
    EXPECT_FALSE(script_name_is_web_address("httpdocs\\a.htm"));
}
