// What the save screens read from a slot file's head: each field from the
// file's own offsets, and every cut or damaged field refused with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "save/slot_head.h"
#include "save_image.h"

namespace {

// Writes the low byte first, as the file stores its words; at + 4 must not pass the end of b.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> sample() {
    fixtures::SaveImage m;
    m.title = 0x1234;
    m.save_text = "本文";
    m.width = 3;
    m.height = 2;
    m.user_memory = {7, 8, 9};
    // Fills up all 1024 words so that the last one, index 1023, can carry a value of its own.
    m.user_memory.resize(1024, 0);
    m.user_memory[1023] = 0xCAFE;
    return fixtures::save_image(m);
}

}  // namespace

TEST(SlotHead, FieldsComeFromTheFilesOwnOffsets) {
    const std::vector<uint8_t> b = sample();
    // One reader serves all the calls below: each goes to its field's own offset, not on from
    // where the last one stopped.
    kestrav::ByteReader in(b.data(), b.size());
    uint32_t title = 0;
    ASSERT_TRUE(savefmt::read_title(in, &title));
    EXPECT_EQ(title, 0x1234u);
    char text[512];
    ASSERT_TRUE(savefmt::read_save_text(in, text));
    EXPECT_STREQ(text, "本文");
    savefmt::Thumbnail t;
    ASSERT_TRUE(savefmt::read_thumbnail(in, &t));
    EXPECT_EQ(t.width, 3u);
    EXPECT_EQ(t.height, 2u);
    EXPECT_EQ(t.bytes, 24u);
    EXPECT_EQ(t.pixels, b.data() + 548);
    uint32_t word = 0;
    ASSERT_TRUE(savefmt::read_user_word(in, 2, &word));
    // The pixels end at 548 + 24 = 572, so word 2 is read at 580. A reader that ignored the
    // thumbnail would look at 556, inside the pixels.
    EXPECT_EQ(word, 9u) << "behind a 24-byte thumbnail";
    ASSERT_TRUE(savefmt::read_user_word(in, 1023, &word));
    EXPECT_EQ(word, 0xCAFEu);

    // A save text that fills its field is cut before the last byte.
    std::vector<uint8_t> full = b;
    // The 512 bytes fill the field from 8 to 519 and leave no terminator in the file; the reader
    // has to make room for one.
    std::memset(full.data() + 8, 'a', 512);
    kestrav::ByteReader f(full.data(), full.size());
    ASSERT_TRUE(savefmt::read_save_text(f, text));
    EXPECT_EQ(std::strlen(text), 511u);
}

// The cuts fall just short of what a field needs: the title ends at 8, the text at 520, the pixels
// at 572 and word 2 at 584. A damaged thumbnail also takes the word down, because the word's place
// depends on the thumbnail's size.
TEST(SlotHead, CutAndDamagedFieldsAreRefused) {
    const std::vector<uint8_t> good = sample();
    const size_t T = 548 + 24;
    struct Case {
        const char* what;
        size_t size;  // the file cut to this
        size_t at;    // and a word written here (0: none)
        uint32_t value;
        bool title, text, thumbnail, word;  // what still reads
        const char* reason;                 // of the first refusal among thumbnail and word
    } cases[] = {
        {"empty", 0, 0, 0, false, false, false, false, "no title"},
        {"cut in the title", 7, 0, 0, false, false, false, false, "no thumbnail"},
        {"cut in the save text", 519, 0, 0, true, false, false, false, "no thumbnail"},
        {"cut in the thumbnail size", 540, 0, 0, true, true, false, false, "truncated"},
        {"cut in the pixels", 548 + 23, 0, 0, true, true, false, false, "thumbnail pixels cut short"},
        {"cut before the word", T + 8, 0, 0, true, true, true, false, "truncated"},
        {"byte count disagrees", good.size(), 540, 28, true, true, false, false, "disagrees"},
        {"zero height", good.size(), 536, 0, true, true, false, false, "empty thumbnail"},
        {"a byte count that wraps in 32 bits", good.size(), 0, 0, true, true, false, false, "disagrees"},
        {"larger than a save holds", good.size(), 0, 1, true, true, false, false, "larger than a save"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> b(good.begin(), good.begin() + std::min(k.size, good.size()));
        if (k.at) put_u32(b, k.at, k.value);
        // These two rows have at = 0 and get their edits through a word in their label, so
        // rewording the label would drop the damage. Here 0x10000 * 0x4000 * 4 is exactly 2^32,
        // which is 0 in 32 bits and would agree with the stored 0.
        if (std::strstr(k.what, "wraps")) {
            put_u32(b, 532, 0x10000);
            put_u32(b, 536, 0x4000);
            put_u32(b, 540, 0);
        }
        if (std::strstr(k.what, "larger")) {
            put_u32(b, 532, 512);
            put_u32(b, 536, 512);
            // The count agrees with the size this time, 1048576 bytes, so only the upper limit can
            // refuse it.
            put_u32(b, 540, 512 * 512 * 4);
        }
        uint32_t title = 0, word = 0;
        char text[512];
        savefmt::Thumbnail t;
        // Each field gets its own reader, so an error left by one read cannot be taken for
        // another's.
        kestrav::ByteReader a(b.data(), b.size()), c(b.data(), b.size()), d(b.data(), b.size()), e(b.data(), b.size());
        EXPECT_EQ(savefmt::read_title(a, &title), k.title);
        EXPECT_EQ(savefmt::read_save_text(c, text), k.text);
        EXPECT_EQ(savefmt::read_thumbnail(d, &t), k.thumbnail);
        EXPECT_EQ(savefmt::read_user_word(e, 2, &word), k.word);
        const char* why = !k.thumbnail ? d.error() : e.error();
        if (k.size == 0) why = a.error();
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::string(why).find(k.reason), std::string::npos) << why;
    }
    kestrav::ByteReader r(good.data(), good.size());
    uint32_t word = 0;
    // The file goes on behind word 1023, so only a check of the index can refuse this one.
    EXPECT_FALSE(savefmt::read_user_word(r, 1024, &word));
}
