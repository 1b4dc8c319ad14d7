// The family name from a TrueType name table: which record is taken, and
// every structure on the way checked against the bytes before it is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ttf_name.h"
#include "ttf_writer.h"

using kestrav::fixtures::ttf_with_names;
using kestrav::fixtures::TtfLayout;
using kestrav::fixtures::TtfNameRecord;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the parser over the whole vector and returns the name. ok and why are optional, and the
// reason starts as an empty string in case none is set.
std::u16string name_of(const Bytes& font, bool* ok = nullptr, std::string* why = nullptr) {
    std::u16string out;
    const char* reason = "";
    const bool found = fonts::ttf_family_name(font.data(), font.size(), &out, &reason);
    if (ok) *ok = found;
    if (why) *why = reason;
    return out;
}

// TrueType stores its numbers with the high byte first, the opposite of the pack format. The bytes
// must exist already; nothing is checked here.
void put16be(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
// High half first, each half written high byte first.
void put32be(Bytes& b, size_t at, uint32_t v) {
    put16be(b, at, static_cast<uint16_t>(v >> 16));
    put16be(b, at + 2, static_cast<uint16_t>(v));
}

TEST(TtfName, TheFirstFamilyOrFullNameForWindowsOrUnicodeIsTaken) {
    struct Case {
        const char* what;
        std::vector<TtfNameRecord> records;
        std::u16string name;
    };
    // A record is given as platform, encoding, language, name ID and text. Platform 3 is Windows,
    // 0 is Unicode and 1 is Macintosh; name ID 1 is the family and 4 the full name.
    const Case cases[] = {
        {"Windows family", {{3, 1, 0x409, 1, u"Kestrav Hei"}}, u"Kestrav Hei"},
        {"a Macintosh record is skipped for the next Windows one",
         {{1, 0, 0, 1, u"Mac Name"}, {3, 1, 0x409, 1, u"Win Name"}},
         u"Win Name"},
        {"Unicode platform", {{0, 3, 0, 4, u"Uni Full"}}, u"Uni Full"},
        {"other name IDs and empty strings are skipped",
         {{3, 1, 0x409, 2, u"Regular"}, {3, 1, 0x409, 1, u""}, {3, 1, 0x804, 4, u"黑体 Full"}},
         u"黑体 Full"},
        {"table order, no preference for a language or for the family",
         {{3, 1, 0x804, 4, u"全名"}, {3, 1, 0x409, 1, u"Family"}},
         u"全名"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(name_of(ttf_with_names(c.records), &ok), c.name) << c.what;
        EXPECT_TRUE(ok) << c.what;
    }
    // The name table need not be the first table.
    bool ok = false;
    EXPECT_EQ(name_of(ttf_with_names({{3, 1, 0x409, 1, u"Later"}}, TtfLayout{3, 2}), &ok), u"Later");
    EXPECT_TRUE(ok);
}

TEST(TtfName, FilesWithoutAUsableRecordGiveNothing) {
    // ok is set to true so that the first check can only pass if the parser reported a failure.
    // The second call starts from false and shows less by itself.
    bool ok = true;
    name_of(ttf_with_names({{1, 0, 0, 1, u"Mac only"}, {3, 1, 0x409, 2, u"Bold"}}), &ok);
    EXPECT_FALSE(ok);
    name_of(ttf_with_names({}), &ok);
    EXPECT_FALSE(ok);
    Bytes no_name = ttf_with_names({{3, 1, 0x409, 1, u"X"}});
    // Bytes 12 to 15 are the tag of the first directory record, right behind the 12-byte offset
    // table. Changing "name" to "namx" hides the table while all offsets and lengths stay valid.
    no_name[12] = 'n';
    no_name[13] = 'a';
    no_name[14] = 'm';
    no_name[15] = 'x';
    std::string why;
    name_of(no_name, &ok, &why);
    EXPECT_FALSE(ok);
    EXPECT_EQ(why, "no name table");
}

TEST(TtfName, DamagedStructuresAreRefusedBeforeTheyAreRead) {
    const Bytes good = ttf_with_names({{3, 1, 0x409, 1, u"Family"}});
    const size_t table = 12 + 16;  // the name table follows its one record
    struct Case {
        const char* what;
        void (*damage)(Bytes&, size_t table);
        const char* why;
    };
    // The directory record at 12 keeps its table's offset at + 8 and its length at + 12. In the
    // name table, + 2 is the record count, + 4 the start of the string storage and + 6 the first
    // record, whose string length and offset are at + 8 and + 10.
    const Case cases[] = {
        {"11 bytes", [](Bytes& b, size_t) { b.resize(11); }, "shorter than the offset table"},
        {"table count past the end", [](Bytes& b, size_t) { put16be(b, 4, 0xFFFF); }, "table directory past the end"},
        {"name table past the end", [](Bytes& b, size_t) { put32be(b, 12 + 12, 0x10000); }, "name table past the end"},
        {"offset + length wraps in 32 bits",
         [](Bytes& b, size_t) {
             // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which looks like an end inside the file. The
             // check has to add in a wider type or compare without adding.
             put32be(b, 12 + 8, 0xFFFFFFF0u);
             put32be(b, 12 + 12, 0x20);
         },
         "name table past the end"},
        {"name header cut short", [](Bytes& b, size_t) { put32be(b, 12 + 12, 4); }, "name records past the table"},
        {"record count past the table", [](Bytes& b, size_t t) { put16be(b, t + 2, 500); },
         "name records past the table"},
        {"string offset past the table", [](Bytes& b, size_t t) { put16be(b, t + 6 + 10, 0xFFF0); },
         "name string past the table"},
        {"string storage past the table", [](Bytes& b, size_t t) { put16be(b, t + 4, 0xFFFF); },
         "name string past the table"},
        {"string length past the table", [](Bytes& b, size_t t) { put16be(b, t + 6 + 8, 200); },
         "name string past the table"},
    };
    for (const Case& c : cases) {
        // Each case works on a fresh copy, so exactly one structure is damaged at a time.
        Bytes font = good;
        c.damage(font, table);
        bool ok = true;
        std::string why;
        name_of(font, &ok, &why);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
    }
    bool ok = false;
    // The undamaged font still gives its name, so the refusals above come from the damage and not
    // from the font they started with.
    EXPECT_EQ(name_of(good, &ok), u"Family");
}

}  // namespace
