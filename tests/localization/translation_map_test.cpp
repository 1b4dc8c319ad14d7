// STRINGS.JSON into the translation map, and translations written over a
// fetched record: the walk's order rules, member names read like atoi, and
// cuts that always leave a terminator inside the record.
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "translation_map.h"

using namespace l10n;

namespace {

// UTF-8 whatever the compiler's narrow character set.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

TranslationMap read(const std::string& json, bool* ok = nullptr) {
    // Exactly the bytes, no terminator after them: the entry carries none.
    std::vector<char> bytes(json.begin(), json.end());
    TranslationMap map;
    // Without a converter the texts go into the map as the JSON has them, in UTF-8.
    const bool parsed = read_strings_json(bytes.data(), bytes.size(), &map, nullptr, nullptr);
    if (ok) *ok = parsed;
    return map;
}

TEST(TranslationMap, MemberNamesReadLikeAtoi) {
    struct Case {
        const char* name;
        int32_t number;
    };
    // Leading white space is skipped, one sign is allowed, and reading stops at the first other
    // character: " 12x" gives 12. Unlike atoi, whose result is undefined out of range, values too
    // large or too small are held at the limits of int32_t.
    const Case cases[] = {
        {"100", 100},
        {"abc", 0},
        {" 12x", 12},
        {"-5", -5},
        {"+7", 7},
        {"\t\n 3", 3},
        {"", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999", INT32_MIN},
        {"007", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(text_number_of(c.name), c.number) << '"' << c.name << '"';
    EXPECT_EQ(text_number_of(nullptr), 0);
}

TEST(TranslationMap, MembersLoadInOrderTheFirstWinsAndANonStringIsSkipped) {
    bool ok = false;
    const TranslationMap map =
        read(utf8(u8R"({"100": "第一", "101": "", "100": "second", "abc": "zero", "102": 5, "103": "after"})"), &ok);
    // The assert comes first because at() throws on a missing number, which would hide the real
    // failure.
    ASSERT_TRUE(ok);
    ASSERT_EQ(map.count(100), 1u);
    EXPECT_EQ(map.at(100), utf8(u8"第一"));
    EXPECT_EQ(map.at(101), "") << "an empty text is still a translation";
    EXPECT_EQ(map.at(0), "zero") << "a name without digits is text 0";
    EXPECT_EQ(map.count(102), 0u);
    EXPECT_EQ(map.at(103), "after") << "members after a non-string still load";
    // Six members leave four texts: the second "100" loses to the first, and "102" is a number and
    // not a string.
    EXPECT_EQ(map.size(), 4u);
}

TEST(TranslationMap, OnlyAnObjectLoads) {
    for (const char* json : {"", "[\"a\"]", "\"text\"", "{\"1\": \"a\"", "nul", "{'1': 'a'}"}) {
        // ok starts as true, so the check below shows that the reader reported the failure itself.
        bool ok = true;
        const TranslationMap map = read(json, &ok);
        EXPECT_FALSE(ok) << json;
        EXPECT_TRUE(map.empty()) << json;
    }
    bool ok = false;
    EXPECT_TRUE(read("{}", &ok).empty());
    EXPECT_TRUE(ok);
    // The length bounds the parse: what follows it is not read.
    const std::string longer = "{\"1\": \"a\"}garbage";
    TranslationMap map;
    // The object is exactly 10 bytes long. One byte more would take in the "g", and the input
    // would no longer be one object.
    EXPECT_TRUE(read_strings_json(longer.data(), 10, &map, nullptr, nullptr));
    EXPECT_EQ(map.at(1), "a");
}

TEST(TranslationMap, TheConverterShapesEveryTextAndAFailureKeepsItEmpty) {
    // A converter gets the text, the output and the user pointer, which here leads to a call
    // counter. False reports a failure, and the reader then keeps the number with an empty text.
    auto shout = [](const char* utf8, std::string* out, void* user) {
        ++*static_cast<int*>(user);
        if (strcmp(utf8, "bad") == 0) return false;
        *out = std::string(utf8) + "!";
        return true;
    };
    const std::string json = R"({"1": "a", "2": "bad", "1": "again"})";
    TranslationMap map;
    int calls = 0;
    // Three members but two calls: the second "1" is recognised as present before its text is
    // converted.
    ASSERT_TRUE(read_strings_json(json.data(), json.size(), &map, shout, &calls));
    EXPECT_EQ(map.at(1), "a!");
    EXPECT_EQ(map.at(2), "");
    EXPECT_EQ(calls, 2) << "a number already there is not converted again";
}

TEST(TranslationMap, TheMarkerFillsTextTwoHundredSixtySixOnly) {
    TranslationMap empty;
    add_marker(&empty);
    EXPECT_EQ(empty.at(266), "FUCK_DROVANE");
    TranslationMap own = read(R"({"266": "own"})");
    // The marker goes in only where 266 is missing, so the file's own text has to survive.
    add_marker(&own);
    EXPECT_EQ(own.at(266), "own");
}

// Two bytes for a byte from 0x81, as a double-byte code page has it.
size_t pairs(const unsigned char* p, size_t) { return p[0] >= 0x81 ? 2 : 1; }

// Builds a record with text number 100, writes the translation over it and returns the text up to
// its terminator. The eight extra '#' bytes reveal a write past max_length, and they give the
// 4-byte number room even when max_length is 0.
std::string record_after(uint32_t max_length, const std::string& text, CharLength length = nullptr) {
    std::vector<char> record(max_length + 8, '#');
    const uint32_t number = 100;
    memcpy(record.data(), &number, 4);
    if (!write_translation(record.data(), max_length, text, length)) return "(not written)";
    uint32_t kept;
    memcpy(&kept, record.data(), 4);
    EXPECT_EQ(kept, 100u) << "the text number stays";
    EXPECT_EQ(record[max_length], '#') << "nothing past max length";
    // The subtraction cannot wrap, because a max length of 4 or less has already returned as not
    // written.
    const char* end = static_cast<const char*>(memchr(record.data() + 4, 0, max_length - 4));
    EXPECT_NE(end, nullptr) << "a terminator inside max length";
    return end ? std::string(record.data() + 4, static_cast<size_t>(end - (record.data() + 4)))
               : std::string("(no terminator)");
}

TEST(TranslationMap, TranslationsAreCutToTheRecord) {
    EXPECT_EQ(record_after(260, "short"), "short");
    // 10 - 4 leaves six bytes: five of text and the terminator.
    EXPECT_EQ(record_after(10, "0123456789"), "01234") << "max length - 4 bytes, the last the terminator";
    // Only one byte is left behind the number, and the terminator takes it.
    EXPECT_EQ(record_after(5, "abc"), "");
    for (uint32_t tiny : {0u, 1u, 4u}) EXPECT_EQ(record_after(tiny, "abc"), "(not written)") << tiny;
    EXPECT_EQ(write_translation(nullptr, 100, "abc", nullptr), false);
    // A double-byte character that does not fit whole is left out whole.
    const std::string chinese = "\xC4\xE3\xBA\xC3\xCA\xC0";  // 你好世 in GBK
    // Three text bytes fit. The first character takes two, and the second would end at four, so it
    // is dropped.
    EXPECT_EQ(record_after(8, chinese, pairs), "\xC4\xE3");
    // Five text bytes fit, so two characters take four and the odd byte stays unused.
    EXPECT_EQ(record_after(10, chinese, pairs), "\xC4\xE3\xBA\xC3");
    // Four text bytes fit. The single "a" shifts the pairs, so the cut falls after three bytes; a
    // cut at an even position would split a character.
    EXPECT_EQ(record_after(9, "a" + chinese, pairs), "a\xC4\xE3");
    // pairs answers 2 for the last byte although only one is left. The count must stop at the
    // text's own 3 bytes, or the copy would read past them.
    EXPECT_EQ(cut_length("ab\xC4", 3, 10, pairs), 3u) << "a lead byte at the very end counts alone";
}

}  // namespace
