// The buttons' and the choice's save blocks through a real snapshot: what
// comes back after the state is rebuilt from it.
#include <gtest/gtest.h>

#include "save/save.h"
#include "stage/image.h"
#include "ui_env.h"

using namespace fixtures;
using namespace uitest;

namespace {

constexpr uint32_t kSavePoint = cmd(10, 11);

}  // namespace

TEST(UiSave, ButtonGroupsZeroToThreeComeBackWithTheirEntriesAndTheChoiceWithItsSettings) {
    GameData d;
    // File.dat index 0 is a picture here: the empty marker of the block.
    d.pictures["AAA_FIRST"] = solid(40, 40, 0xFF00FF00, 600, 600);
    d.pictures["SV_BTN_A"] = solid(100, 50, 0xFFC04040, 20, 20);
    d.pictures["SV_BTN_B"] = solid(100, 50, 0xFF4040C0, 200, 20);
    ScriptAssembler a;
    Label click = a.label(), hover = a.label(), leave = a.label(), decide = a.label();
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    a.call(kBtnSet, 0, {imm(0), imm(0), d.file("SV_BTN_A"), imm(int32_t(click.number)), imm(0), imm(0), imm(0)});
    a.call(kBtnSet, 0, {imm(0), imm(1), imm(0), imm(int32_t(click.number)), imm(0), imm(0), imm(0)});
    // Entry 2 from a string register (0x10000000, slot 0).
    a.mov(reg(5), imm(0x08000000));
    a.add(reg(5), reg(5));
    a.call(kBtnSet, 0, {imm(0), imm(2), reg(5), imm(int32_t(click.number)), imm(0), imm(0), imm(0)});
    a.call(kBtnSetPos, 0, {imm(0), imm(0), imm(300), imm(400)});
    a.call(kBtnExpansion, 0, {imm(0), imm(2), imm(3)});
    a.call(kBtnInit, 0, {imm(5), imm(kNone), imm(kNone)});
    a.call(kBtnSet, 0, {imm(5), imm(0), d.file("SV_BTN_A"), imm(0), imm(0), imm(0), imm(0)});
    a.call(kSelectInit, 0, {d.file("SV_BTN_B"), imm(0x112233), imm(0x445566), imm(0x778899)});
    a.call(kSelectSetProcess, 0, {imm(int32_t(hover.number)), imm(int32_t(leave.number)), imm(int32_t(decide.number))});
    a.call(kRunNoWait, 0);
    a.call(kSavePoint, 0, {imm(0)});
    idle(a);
    a.bind(click);
    count(a, 0);
    a.ret();
    a.bind(hover);
    a.bind(leave);
    a.bind(decide);
    a.ret();
    Game g(d, a);
    g.frame();  // the start: system.dat made afresh clears the record
    strcpy(g.c->memory.string_registers[0], "SV_BTN_B");
    g.frames(2);
    EXPECT_TRUE(g.logged("btn_save : btn[0][1] has file value 0 and is saved empty"));
    const SelectState before = g.c->select;
    g.mark();
    save_state_restore(g.c);
    EXPECT_FALSE(g.logged("load error"));
    const ButtonGroup& g0 = g.c->button_groups.group[0];
    ASSERT_EQ(g0.in_use, 1u);
    EXPECT_EQ(g0.entries[1].image, nullptr) << "written as an empty entry";
    ASSERT_NE(g0.entries[0].image, nullptr);
    ASSERT_NE(g0.entries[2].image, nullptr) << "the entry after it read in line";
    EXPECT_EQ(g0.entries[0].image->pos.x, 300);
    EXPECT_EQ(g0.entries[0].image->pos.y, 400);
    EXPECT_EQ(g0.entries[2].image->file, 0x10000000u);
    EXPECT_STREQ(g0.entries[2].image->name, "SV_BTN_B");
    EXPECT_EQ(g0.roles[1], 2);
    EXPECT_EQ(g0.roles[0], -1);
    EXPECT_EQ(g.c->button_groups.group[5].in_use, 0u) << "groups 4 to 7 are not kept";
    EXPECT_EQ(g.c->button_groups.group[5].entries[0].image, nullptr);
    const SelectState& s = g.c->select;
    EXPECT_EQ(s.image, before.image);
    EXPECT_EQ(s.normal_colour, 0xFF112233u);
    EXPECT_EQ(s.third_colour, 0xFF778899u);
    EXPECT_EQ(s.hover_label, before.hover_label);
    EXPECT_EQ(s.decide_label, before.decide_label);
    EXPECT_NE(s.decide_label, 0u);

    // What the player sees: both pictures where they were, and the click still works.
    g.frames(2);
    EXPECT_EQ(g.pixel(320, 420), 0xFFC04040u);
    EXPECT_EQ(g.pixel(220, 40), 0xFF4040C0u);
    EXPECT_EQ(g.pixel(610, 610), 0xFF000000u) << "the File.dat-0 picture is gone";
    g.mouse(320, 420);
    g.frames(6);  // past the load's input guard
    g.frame(kClick);
    g.frame();
    EXPECT_EQ(g.user(0), 1u);
}
