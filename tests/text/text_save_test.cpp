// The text window's save block: what a save of a window with a page, a base
// and icons holds, that the reader checks first and changes nothing, takes
// back exactly what was written, refuses a short block and leaves a window
// of impossible sizes uninitialised.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "image_writer.h"
#include "save/save_block.h"
#include "stage/image.h"
#include "text/text_window.h"
#include "text_env.h"

namespace {

using fixtures::imm;
using fixtures::ScriptAssembler;

constexpr uint32_t kAaa = 0, kIcon = 1;  // File.dat order

// A window in page mode with a base, icon 0 from ICON and icon 1 from
// File.dat entry 0 (file value 0).
void build_window(TextGame& t) {
    std::vector<uint32_t> px(32 * 16, 0xFF2040C0u);
    ASSERT_TRUE(write_data("AAA.bmp", kestrav::fixtures::bmp_encode(32, 16, px)));
    ASSERT_TRUE(write_data("ICON.bmp", kestrav::fixtures::bmp_encode(32, 16, px)));
    t.files({"AAA", "ICON"});
    ScriptAssembler a;
    init_window(a);
    a.call(kTextInitVisualNovelMode, 0, {imm(40), imm(30), imm(1200), imm(660)});
    a.call(kSetTextMode, 0, {imm(1)});
    a.call(kTextSetBase, 0, {imm(kIcon), imm(5), imm(6), imm(0)});
    a.call(kTextSetIcon, 0, {imm(0), imm(kIcon), imm(10), imm(20)});
    a.call(kTextSetIcon, 0, {imm(1), imm(kAaa), imm(30), imm(40)});
    park(a);
    t.load(a);
    t.frame();
    const TextWindow& w = t.c()->text_window;
    ASSERT_TRUE(w.base_image && w.page_image && w.icons[0].image && w.icons[1].image);
}

std::vector<uint8_t> save(CommandContext* c) {
    std::vector<uint8_t> buffer(1 << 20);
    SaveOut out(buffer.data(), uint32_t(buffer.size()));
    text_window_save(c, out);
    EXPECT_FALSE(out.overflowed());
    buffer.resize(out.cursor());
    return buffer;
}

TEST(TextWindowSave, RoundTripOfAPageWindowWithBaseAndIcons) {
    TextGame t;
    build_window(t);
    std::vector<uint8_t> block = save(t.c());
    // 12 + 36 + 2084 + 3 x 92, the base (4 + 76 + 92), icon 0 (4 + 76 + 92
    // + 4); icon 1 came from file value 0 and is written as absent, as is
    // the missing icon 2.
    EXPECT_EQ(block.size(), 12u + 36 + 2084 + 276 + 172 + 176 + 4 + 4);

    // The check reads every byte and changes nothing.
    std::vector<uint8_t> before(sizeof(TextWindow));
    memcpy(before.data(), &t.c()->text_window, before.size());
    SaveIn check(block.data(), block.size());
    ASSERT_TRUE(text_window_restore(t.c(), check, false));
    EXPECT_EQ(check.offset(), block.size());
    EXPECT_EQ(memcmp(before.data(), &t.c()->text_window, before.size()), 0);

    text_window_reset(t.c());
    t.frame();
    SaveIn in(block.data(), block.size());
    ASSERT_TRUE(text_window_restore(t.c(), in, true));
    EXPECT_EQ(in.offset(), block.size());
    const TextWindow& w = t.c()->text_window;
    EXPECT_EQ(w.initialised, 1u);
    EXPECT_EQ(w.mode, 1u);
    EXPECT_EQ(w.font_size, kFont);
    EXPECT_EQ(w.text_width, kBoxW);
    EXPECT_EQ(w.page_x, 40);
    EXPECT_EQ(w.page_height, 660);
    EXPECT_EQ(w.bound_group, 0xFFFF);
    ASSERT_NE(w.text_image, nullptr);
    EXPECT_EQ(w.text_image->pos.x, kBoxX);
    EXPECT_NE(w.page_image, nullptr);
    ASSERT_NE(w.base_image, nullptr);
    EXPECT_EQ(w.base_image->file, kIcon);
    EXPECT_EQ(w.base_image->pos.x, 5);
    ASSERT_NE(w.icons[0].image, nullptr);
    EXPECT_EQ(w.icons[0].image->pos.y, 20);
    EXPECT_NE(w.icons[0].animation, 0u);
    EXPECT_EQ(w.icons[1].image, nullptr);
    // The window waits hidden for the resumed line.
    EXPECT_EQ(w.visible, 0u);
    // And saves the same block again.
    EXPECT_EQ(save(t.c()), block);
}

TEST(TextWindowSave, ShortBlocksAreRefusedBeforeAnythingChanges) {
    TextGame t;
    build_window(t);
    std::vector<uint8_t> block = save(t.c());
    for (size_t n = 0; n < block.size(); ++n) {
        SaveIn in(block.data(), n);
        EXPECT_FALSE(text_window_restore(t.c(), in, false)) << n;
    }
    // An uninitialised window is the one word 0.
    TextGame empty;
    std::vector<uint8_t> zero = save(empty.c());
    EXPECT_EQ(zero, std::vector<uint8_t>(4, 0));
}

TEST(TextWindowSave, ImpossibleSizesLeaveTheWindowUninitialised) {
    struct Case {
        size_t offset;  // of the i32 in the block
        int32_t value;
    };
    // font size, font size, text width, text height, mode
    const Case cases[] = {{12, 0}, {12, -5}, {28, 1 << 30}, {32, 0}, {4, 7}};
    for (const Case& k : cases) {
        TextGame t;
        build_window(t);
        std::vector<uint8_t> block = save(t.c());
        memcpy(block.data() + k.offset, &k.value, 4);
        text_window_reset(t.c());
        t.frame();
        // A writer in mode 7 writes no page image.
        if (k.offset == 4) block.erase(block.begin() + 2316, block.begin() + 2408);
        // Still read whole, so the blocks behind it stay in step.
        SaveIn in(block.data(), block.size());
        ASSERT_TRUE(text_window_restore(t.c(), in, true)) << k.offset;
        EXPECT_EQ(in.offset(), block.size()) << k.offset;
        EXPECT_EQ(t.c()->text_window.initialised, 0u) << k.offset;
        EXPECT_EQ(t.c()->text_window.text_image, nullptr);
        // Nothing divides by the font size of a window that is not there.
        t.c()->text_window.mode_word = kTextKindClick | kTextReveal;
        t.c()->text_window.visible = 1;
        t.frame();
        t.c()->text_window.mode_word = 0;
    }
}

}  // namespace
