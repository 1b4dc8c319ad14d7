// The save file's frame: header, machine state and call list, read back
// field by field, and each kind of damage refused with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "save/save_format.h"
#include "save_image.h"

using fixtures::SaveImage;

namespace {

// The bounds are inclusive: 12 is the first accepted pc and 4012 the last, which leaves room for
// 1001 four-byte instructions.
constexpr savefmt::CodeBounds kCode{12, 4012};

uint32_t get_u32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is cast before the shift because a promoted int would run into its sign bit for
    // values from 0x80 up.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Gives nearly every field its own value, so that a read from a wrong offset shows. The counts
// agree with each other: 512 memory stack words are two levels of 256 for depth 2, and the return
// pc 4012 sits on the upper code bound.
SaveImage sample() {
    SaveImage m;
    m.title = 0x40;
    m.save_text = "セーブの本文";
    m.resume_pc = 400;
    m.after_load = 100;
    m.width = 3;
    m.height = 2;
    m.user_memory = {5, 6, 7};
    m.memory_stack_depth = 2;
    m.memory_stack = std::vector<uint32_t>(512, 9);
    m.string_next = 3;
    m.strings = {"a", "bc", "def"};
    m.priority_base = -7;
    m.key_cancel = 0x20;
    m.value_stack = {11, 12};
    m.ebp = 4;
    m.esp = 6;
    m.local_stack = {1, 2, 3, 4, 5, 6};
    m.module_blocks = {0xAB, 0xCD};
    m.returns = {16, 4012};
    return m;
}

// Reads a whole image the way a load does; the module blocks are two bytes.
bool read_all(const std::vector<uint8_t>& bytes, savefmt::Frame* f, savefmt::Tail* t, std::string* why,
              size_t module_bytes = 2) {
    kestrav::ByteReader in(bytes.data(), bytes.size());
    // The parts must be read in file order, since the reader moves on with each one. && stops at
    // the first refusal, so the error reported belongs to the part that failed. The frame and tail
    // keep pointers into bytes, which must outlive them.
    bool ok = savefmt::read_frame(in, kCode, f) && in.skip(module_bytes) && savefmt::read_tail(in, kCode, t);
    *why = in.error() ? in.error() : "";
    return ok;
}

}  // namespace

TEST(SaveFormat, ReadsEveryFieldAtItsPlace) {
    std::vector<uint8_t> bytes = fixtures::save_image(sample());
    // S is the thumbnail, 3 by 2 pixels of four bytes, 24 in all. T is where the machine state
    // starts, 548 + 24 = 572; offsets behind the thumbnail are counted from it.
    const uint32_t S = 3 * 2 * 4, T = 548 + S;
    // The machine state takes 41236 bytes, then come two module bytes, the four-byte return count
    // and two return pcs of four bytes.
    ASSERT_EQ(bytes.size(), T + 41236 + 2 + 4 + 8);
    savefmt::Frame f;
    savefmt::Tail t;
    std::string why;
    ASSERT_TRUE(read_all(bytes, &f, &t, &why)) << why;
    EXPECT_EQ(f.title, 0x40u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.save_text)), "セーブの本文");
    EXPECT_EQ(f.resume_pc, 400u);
    EXPECT_EQ(f.after_load, 100u);
    EXPECT_EQ(f.thumb_bytes, S);
    EXPECT_EQ(f.pixels, bytes.data() + 548);
    EXPECT_EQ(f.user_memory, bytes.data() + T);
    EXPECT_EQ(get_u32(bytes, T + 8), 7u);
    EXPECT_EQ(f.memory_stack_depth, 2u);
    EXPECT_EQ(f.string_next, 3u);
    EXPECT_EQ(f.string_registers, bytes.data() + T + 36872);
    // String registers lie 255 bytes apart without padding, so the third starts 510 bytes in.
    EXPECT_STREQ(reinterpret_cast<const char*>(f.string_registers + 255 * 2), "def");
    EXPECT_EQ(f.priority_base, -7);
    EXPECT_EQ(f.key_cancel, 0x20u);
    EXPECT_EQ(f.stack_depth, 2u);
    EXPECT_EQ(f.value_stack, bytes.data() + T + 38924);
    EXPECT_EQ(f.ebp, 4u);
    EXPECT_EQ(f.esp, 6u);
    EXPECT_EQ(f.local_stack, bytes.data() + T + 39188);
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(get_u32(bytes, t.pcs - bytes.data() + 4), 4012u);
}

// Each case edits a fresh copy of one good image in a single place and expects the exact reason,
// so a refusal by some other check fails the test too. Offsets behind T hold only for the 24-byte
// thumbnail of sample().
TEST(SaveFormat, DamagedImagesAreRefusedWithTheirReason) {
    const std::vector<uint8_t> good = fixtures::save_image(sample());
    const size_t T = 548 + 24;
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    // Both helpers capture their arguments by value, because the returned edit runs after the
    // helper's parameters are gone.
    auto word_at = [](size_t at, uint32_t v) -> Edit { return [=](std::vector<uint8_t>& b) { put_u32(b, at, v); }; };
    auto cut_to = [](size_t n) -> Edit { return [=](std::vector<uint8_t>& b) { b.resize(n); }; };
    struct Case {
        const char* what;
        Edit edit;
        const char* reason;
    } cases[] = {
        {"empty", cut_to(0), "truncated"},
        {"inside the header", cut_to(300), "truncated"},
        {"inside the pixels", cut_to(560), "truncated"},
        {"inside the machine state", cut_to(T + 20000), "truncated"},
        {"before the return count", cut_to(T + 41236 + 2), "truncated"},
        {"inside the return pcs", cut_to(good.size() - 1), "more return entries than bytes"},
        {"one word too many", [](std::vector<uint8_t>& b) { b.insert(b.end(), 4, 0); }, "bytes after the call list"},
        {"thumbnail bytes disagree", word_at(540, 28), "thumbnail byte count disagrees with its size"},
        {"thumbnail of 4 GiB", word_at(532, 0x40000000), "thumbnail byte count disagrees with its size"},
        {"resume pc past the code", word_at(524, 4016), "resume pc outside the code"},
        {"resume pc before the code", word_at(524, 8), "resume pc outside the code"},
        {"resume pc off a word", word_at(524, 402), "resume pc outside the code"},
        {"after-load label past the code", word_at(528, 4004), "after-load label outside the code"},
        {"after-load label wrapping", word_at(528, 0xFFFFFFF8), "after-load label outside the code"},
        {"memory stack depth 33", word_at(T + 4096, 33), "memory stack depth over 32"},
        {"string register 8", word_at(T + 36868, 8), "string register number over 7"},
        {"value stack depth 65", word_at(T + 38920, 65), "value stack depth over 64"},
        {"EBP 513", word_at(T + 39180, 513), "EBP past the local stack"},
        {"ESP 513", word_at(T + 39184, 513), "ESP past the local stack"},
        {"return count huge", word_at(T + 41238, 0x40000001), "more return entries than bytes"},
        {"return pc past the code", word_at(T + 41242, 5000), "return pc outside the code"},
    };
    // Some values aim at 32-bit wrapping. A return count of 0x40000001 times four bytes is 4 in 32
    // bits, which would fit the eight bytes left. The label 0xFFFFFFF8 plus the code base 12 wraps
    // to 4. Label 4004 is below 4012 but lands on 4016 once the base is added.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        savefmt::Frame f{};
        savefmt::Tail t{};
        std::string why;
        EXPECT_FALSE(read_all(bytes, &f, &t, &why));
        EXPECT_EQ(why, c.reason);
    }
}

// The counterpart of the damaged cases: 33, 8, 65 and 513 are refused there, and 32, 7, 64 and 512
// must pass here. A check written with >= instead of > would fail this test.
TEST(SaveFormat, LimitsThemselvesAreAccepted) {
    SaveImage m = sample();
    m.memory_stack_depth = 32;
    m.string_next = 7;
    m.value_stack.assign(64, 1);
    m.ebp = 512;
    m.esp = 512;
    m.resume_pc = kCode.size;  // a save point as the last instruction
    m.width = 0;               // an empty thumbnail
    m.returns.clear();
    std::vector<uint8_t> bytes = fixtures::save_image(m);
    savefmt::Frame f;
    savefmt::Tail t;
    std::string why;
    EXPECT_TRUE(read_all(bytes, &f, &t, &why)) << why;
    EXPECT_EQ(t.count, 0u);
    // Width 0 by height 2 needs no pixel bytes, so the machine state follows at 548 directly.
    EXPECT_EQ(f.thumb_bytes, 0u);
}
