// Translations in the ANSI code page, and the text-record fetch: which
// records get their translation, and which stay as the game copied them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "translation.h"

namespace {

std::string utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The output starts as "(failed)", so a conversion that writes nothing shows up in the comparison
// and does not pass for an empty text.
std::string ansi(const std::string& text) {
    std::string out = "(failed)";
    l10n::utf8_to_ansi(text.c_str(), &out, nullptr);
    return out;
}

TEST(Translation, TextsAreConvertedToTheAnsiCodePage) {
    // The expected bytes below are GBK, and the conversion depends on the process's ANSI code
    // page. Under another one every comparison would fail for no useful reason, so the test stops
    // here.
    ASSERT_EQ(GetACP(), 936u) << "these tests run under the Simplified-Chinese code page";
    EXPECT_EQ(ansi(utf8(u8"你好")), "\xC4\xE3\xBA\xC3");
    EXPECT_EQ(ansi(utf8(u8"<ruby>汉字</ruby> ok")), "<ruby>\xBA\xBA\xD7\xD6</ruby> ok") << "tags pass as they are";
    EXPECT_EQ(ansi(""), "");
    EXPECT_EQ(ansi(utf8(u8"한")), "?") << "a character GBK lacks becomes the code page's default";
    const std::string json = utf8(u8R"({"7": "开始", "8": ""})");
    l10n::TranslationMap map;
    // Here the real converter runs as the reader's callback, so the map holds ANSI bytes and no
    // UTF-8.
    ASSERT_TRUE(l10n::read_strings_json(json.data(), json.size(), &map, l10n::utf8_to_ansi, nullptr));
    EXPECT_EQ(map.at(7), "\xBF\xAA\xCA\xBC");
    EXPECT_EQ(map.at(8), "");
}

// The game's fetch as far as these tests need it: the record of "Text.dat"
// at the operand, or the shapes its other forms leave.
struct Record {
    uint32_t number;
    const char* text;
};
// The operand is an index into this table and not a text number: 0 fetches text 100, 2 fetches
// text 0 and 3 fetches text 266.
const Record kTexts[] = {{100, "original one hundred"}, {101, "untranslated"}, {0, "zero"}, {266, "marker slot"}};

// Returns the text number, but also 0 for the none value, a register string and an operand out of
// range. A result of 0 alone therefore does not say that text 0 was fetched.
uint32_t __cdecl fake_fetch(char* destination, const void*, uint32_t value, uint32_t length) {
    // Clearing the whole length first leaves refused fetches empty. It also supplies the
    // terminator, since the copies below stop one byte before the end and strncpy adds no NUL to a
    // text it cuts.
    memset(destination, 0, length);
    if (value == 0x0FFFFFFFu) return 0;
    if (value & 0x10000000u) {
        // a string register: text number 0, then its string
        strncpy(destination + 4, "register text", length - 5);
        return 0;
    }
    if (value >= sizeof kTexts / sizeof kTexts[0]) return 0;  // out of range: nothing copied
    // With fewer than four bytes even the number is cut, so nothing goes past the length.
    memcpy(destination, &kTexts[value].number, 4 < length ? 4 : length);
    if (length > 4) strncpy(destination + 4, kTexts[value].text, length - 5);
    return kTexts[value].number;
}

// Puts a small map and the fake fetch into the globals the hook reads, and puts the former values
// back after each test, so the tests do not depend on their order.
class TextRecordFetch : public ::testing::Test {
protected:
    void SetUp() override {
        saved_map_ = l10n::g_translation_map.load();
        saved_fetch_ = l10n::g_real_get_text_record;
        // 101 is left out to serve as the untranslated text. 0 is in on purpose: a hook that went
        // by the number alone would put "text zero" over every fetch that merely leaves a 0.
        map_ = {{100, "\xC4\xE3\xBA\xC3"}, {0, "text zero"}, {266, "FUCK_DROVANE"}};
        // The global gets the address of the fixture's map and not a copy, so TearDown must take
        // it out before the fixture is destroyed.
        l10n::g_translation_map.store(&map_);
        l10n::g_real_get_text_record = fake_fetch;
    }
    void TearDown() override {
        l10n::g_translation_map.store(saved_map_);
        l10n::g_real_get_text_record = saved_fetch_;
    }
    // The text behind the number, as the caller would read it.
    static std::string fetch(uint32_t value, uint32_t length = 260, uint32_t* result = nullptr) {
        // The 16 extra '#' bytes catch a write past the length, and they let the check below read
        // record[length].
        std::vector<char> record(length + 16, '#');
        const uint32_t r = l10n::hook_get_text_record(record.data(), nullptr, value, length);
        if (result) *result = r;
        EXPECT_EQ(record[length], '#') << "nothing written past the length";
        // There is no text behind the number at this length, so the raw bytes are returned for
        // comparison.
        if (length <= 4) return std::string(record.data(), length);
        return std::string(record.data() + 4, strnlen(record.data() + 4, length - 4));
    }

    l10n::TranslationMap map_;
    const l10n::TranslationMap* saved_map_ = nullptr;
    GetTextRecordFn saved_fetch_ = nullptr;
};

TEST_F(TextRecordFetch, TranslatedRecordsShowTheirTranslationAndKeepTheResult) {
    uint32_t result = 0;
    EXPECT_EQ(fetch(0, 260, &result), "\xC4\xE3\xBA\xC3");
    EXPECT_EQ(result, 100u) << "the game's own result";
    EXPECT_EQ(fetch(3), "FUCK_DROVANE");
    EXPECT_EQ(fetch(1), "untranslated");
    EXPECT_EQ(fetch(2), "text zero") << "a record numbered 0 is a record too";
}

TEST_F(TextRecordFetch, OtherFormsStayAsTheGameProducedThem) {
    EXPECT_EQ(fetch(0x10000000u), "register text") << "a string register, though its number reads 0";
    EXPECT_EQ(fetch(0x0FFFFFFFu), "") << "the none value";
    EXPECT_EQ(fetch(99), "") << "a fetch the game refused stays empty, not text 0";
    // 0x64 is text number 100 in its lowest byte. The length is given because the literal contains
    // NULs.
    EXPECT_EQ(fetch(0, 4), std::string("\x64\0\0\0", 4)) << "no room behind the number: nothing written";
    EXPECT_EQ(fetch(0, 5), "") << "room for the terminator only";
    // Three bytes remain behind the number, two for text and one for the terminator, which is room
    // for one character.
    EXPECT_EQ(fetch(0, 7), "\xC4\xE3") << "cut whole characters, the terminator inside the length";
    // One byte more allows three bytes of text, but the second character would end at four, so the
    // result is the same.
    EXPECT_EQ(fetch(0, 8), "\xC4\xE3");
}

TEST_F(TextRecordFetch, BeforeTheMapIsPublishedNothingIsTranslated) {
    // A null map is the state before loading has finished. The hook must then pass the game's
    // record through and not look into the map.
    l10n::g_translation_map.store(nullptr);
    EXPECT_EQ(fetch(0), "original one hundred");
    EXPECT_EQ(fetch(3), "marker slot");
}

}  // namespace
