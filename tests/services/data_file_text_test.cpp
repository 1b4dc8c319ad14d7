// The scripts' data files turned into their block: literal files, literal
// blocks. Platform-free: also built natively under the sanitizers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/data_file_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

DataFileBlock convert(const std::string& text) {
    Bytes file(text.begin(), text.end());
    DataFileBlock block;
    EXPECT_TRUE(data_file_convert(file.data(), file.size(), &block)) << text;
    return block;
}

std::vector<uint32_t> values_of(const DataFileBlock& b) {
    std::vector<uint32_t> v;
    for (uint32_t at = 0; at + 4 <= b.value_bytes; at += 4)
        v.push_back(b.bytes[at] | b.bytes[at + 1] << 8 | b.bytes[at + 2] << 16 | uint32_t(b.bytes[at + 3]) << 24);
    return v;
}

std::string string_of(const DataFileBlock& b, uint32_t value) {
    const uint8_t* text = nullptr;
    uint32_t n = 0;
    if (!data_file_string(b.bytes.data(), uint32_t(b.bytes.size()), b.value_bytes, value, &text, &n)) return "<none>";
    return std::string(reinterpret_cast<const char*>(text), n);
}

}  // namespace

TEST(DataFileText, NumbersAndAStringMakeTheBlock) {
    DataFileBlock b = convert(" 10 , -3,\t\"ab c\" , 7 \r\n");
    const Bytes expected = {10, 0, 0,   0,   0xFD, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 7, 0, 0, 0,  // values
                            4,  0, 'a', 'b', ' ',  'c'};                                         // one record
    EXPECT_EQ(b.bytes, expected);
    EXPECT_EQ(b.value_bytes, 16u);
}

TEST(DataFileText, StringsFollowEachOther) {
    DataFileBlock b = convert("\"abc\",\"\",\"x\"\n");
    EXPECT_EQ(values_of(b), (std::vector<uint32_t>{0x80000000u, 0x80000005u, 0x80000007u}));
    EXPECT_EQ(string_of(b, 0x80000000u), "abc");
    EXPECT_EQ(string_of(b, 0x80000005u), "");
    EXPECT_EQ(string_of(b, 7), "x");  // bit 31 is not needed to name a record
}

TEST(DataFileText, LinesCommentsAndTokens) {
    struct Case {
        const char* text;
        std::vector<uint32_t> values;
    };
    const Case cases[] = {
        // Empty lines and comment-only lines add nothing; a comment takes
        // its line end along, so the next line continues this one.
        {"1\r\n\r\n// note\r\n\n2\r\n", {1, 2}},
        {"1,2//x\r\n3", {1, 23}},
        {"1,2//x\r3\n4", {1, 23, 4}},
        {"\n\n5,6\n7", {5, 6, 7}},
        // A token without leading digits is 0; the rest of a token is ignored.
        {"x,,+5,-,12ab", {0, 0, 5, 0, 12}},
        {"1,2,", {1, 2}},
        {"", {}},
        {"// only a comment", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(values_of(convert(c.text)), c.values) << c.text;
}

TEST(DataFileText, QuotedTextStaysAsWritten) {
    // Blanks, "//", commas and line ends inside quotes belong to the string.
    DataFileBlock b = convert("\"a, b // c\"  ,\"x\ny\",9");
    ASSERT_EQ(values_of(b).size(), 3u);
    EXPECT_EQ(string_of(b, values_of(b)[0]), "a, b // c");
    EXPECT_EQ(string_of(b, values_of(b)[1]), "x\ny");
    EXPECT_EQ(values_of(b)[2], 9u);
    // An open quote runs to the end of the file.
    b = convert("1,\"open // to the end");
    EXPECT_EQ(string_of(b, values_of(b)[1]), "open // to the end");
    // A string keeps at most 511 bytes.
    b = convert("\"" + std::string(600, 'z') + "\"");
    EXPECT_EQ(string_of(b, 0x80000000u), std::string(511, 'z'));
}

TEST(DataFileText, StripLeavesOneSeparatorALine) {
    const std::string text = "a b\r\n\r\n  c\t//x\r\nd\n";
    std::vector<char> out(text.size() + 1, 'j');
    size_t n = data_file_strip(out.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(std::string(out.data(), n), "ab\ncd\n");
}

TEST(DataFileText, RecordsOutsideTheAreaAreRefused) {
    DataFileBlock b = convert("1,\"ab\"");
    const uint32_t total = uint32_t(b.bytes.size());  // 8 values bytes, 4 string bytes
    const uint8_t* text = nullptr;
    uint32_t n = 0;
    EXPECT_TRUE(data_file_string(b.bytes.data(), total, b.value_bytes, 0x80000000u, &text, &n));
    EXPECT_FALSE(data_file_string(b.bytes.data(), total, b.value_bytes, 0x80000003u, &text, &n));  // one byte left
    EXPECT_FALSE(data_file_string(b.bytes.data(), total, b.value_bytes, 0x80000001u, &text, &n));  // length runs out
    EXPECT_FALSE(data_file_string(b.bytes.data(), total, b.value_bytes, 0xFFFFFFFFu, &text, &n));
    EXPECT_FALSE(data_file_string(b.bytes.data(), total, total + 1, 0x80000000u, &text, &n));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(n, 0u);
}
