/*
 * Checks the voice set parser against a table of encoded files. Each case either yields the
 * expected names in order or is refused with an exact message, and a refusal must leave the
 * output's count as it was.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "audio/mix_format.h"
#include "mix_writer.h"

namespace {

struct MixCase {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* refusal;  // null: accepted
    // Compared only when refusal is null.
    std::vector<std::string> names;
};

TEST(MixFormat, SetsAndRefusals) {
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back("V" + std::to_string(i));
    std::vector<uint8_t> partial = fixtures::mix_encode({"A001"});
    // One byte past a whole record.
    partial.push_back(0);
    std::vector<uint8_t> large(mix::kMaxFileBytes + 32, 0);
    const MixCase cases[] = {
        {"three voices", fixtures::mix_encode({"A001_1", "A001_2", "A001_3"}), nullptr, {"A001_1", "A001_2", "A001_3"}},
        {"only the first eight", fixtures::mix_encode(ten), nullptr, {ten.begin(), ten.begin() + 8}},
        {"empty file", {}, nullptr, {}},
        {"31 characters fit", fixtures::mix_encode({std::string(31, 'N')}), nullptr, {std::string(31, 'N')}},
        {"a name fills its record", fixtures::mix_encode({"A001", std::string(32, 'N')}), "unterminated name", {}},
        {"a partial record", partial, "partial record", {}},
        {"larger than any set", large, "file too large", {}},
    };
    for (const MixCase& t : cases) {
        SCOPED_TRACE(t.what);
        mix::VoiceSet set;
        // A known fill shows whether a refused parse wrote the count: untouched, it still reads
        // 0x5A5A5A5A.
        memset(&set, 0x5A, sizeof set);
        // For the empty file data() may be null, with size 0; the parse must succeed with count 0.
        const char* why = mix::parse(t.bytes.data(), t.bytes.size(), &set);
        if (t.refusal) {
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, t.refusal);
            EXPECT_EQ(set.count, 0x5A5A5A5Au);  // untouched
            continue;
        }
        ASSERT_EQ(why, nullptr);
        // Stops here on a mismatch, so the loop below never reads names past the count.
        ASSERT_EQ(set.count, t.names.size());
        for (size_t i = 0; i < t.names.size(); ++i) EXPECT_EQ(std::string(set.names[i]), t.names[i]);
    }
}

}  // namespace
