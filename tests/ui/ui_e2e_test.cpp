// Choices, the scene skip and buttons in the real kestrav.exe, headless on
// the virtual clock with fed input: what the dumped frames show and what the
// script leaves in system.dat.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "e2e_game.h"
#include "vzt_writer.h"
#include "dumped_frame.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;

namespace {

// Each value is the module in the high half and the index in the low: 0x00090033 is module 9,
// index 51.
constexpr uint32_t kTextInit = 0x00020000u, kTextA = 0x00020010u, kSelectInit = 0x00060000u, kBeginSelect = 0x00060001u,
                   kSelect = 0x00060002u, kEndSelect = 0x00060003u, kBtnInit = 0x00080000u, kBtnSet = 0x00080003u,
                   kSceneSkip = 0x00090033u, kSave = 0x000A0000u, kLoad = 0x000A0001u, kRunNoWait = 0x00160001u,
                   kCreateMessage = 0x00170000u, kGetMessage = 0x00170001u;
constexpr int32_t kNone = 0x0FFFFFFF;
constexpr int32_t kItemX = 400, kItemW = 300, kItemH = 50;
// The items are 50 high and start 100 apart, which leaves a gap of 50 between neighbours, so a
// point belongs to one item at most.
constexpr int32_t kItemY[3] = {150, 250, 350};

// Stacks rows of w x h cells from top to bottom. Rows 0, 3 and so on take the normal colour and
// the others the hover colour; a picture of one row therefore uses only normal.
std::vector<uint8_t> picture(uint32_t w, uint32_t rows, uint32_t h, uint32_t normal, uint32_t hover, int32_t x = 0,
                             int32_t y = 0) {
    kestrav::fixtures::VztPicture pic;
    pic.width = w;
    pic.height = rows * h;
    pic.cell_width = w;
    pic.cell_height = h;
    pic.x = x;
    pic.y = y;
    // resize fills just the pixels it adds, so earlier rows keep their colour. For a 300 x 50 item
    // with 3 rows the size goes 15000, 30000, 45000: one grey row, then two white ones.
    for (uint32_t r = 0; r < rows; ++r) pic.pixels.resize(size_t(w) * h * (r + 1), r % 3 == 0 ? normal : hover);
    return kestrav::fixtures::vzt_encode(pic, true);
}

struct Frame : kestrav::testing::DumpedFrame {
    // Pixels whose blue channel is above 0x80 in a rectangle.
    int blue(int x0, int y0, int x1, int y1) const {
        // The comparison is strict on purpose of the item checks: a tinted item face has a blue of
        // exactly 0x80 and is not counted, so what remains above it is text.
        return count(x0, y0, x1, y1, [](uint32_t p) { return (p & 0xFF) > 0x80; });
    }
};

// The braces initialise the DumpedFrame base directly, which relies on Frame declaring no
// constructor of its own.
Frame read_frame(const std::string& path) { return {kestrav::testing::read_dumped_frame(path)}; }

// Gives a point 30 right and 20 down inside the item: item 1 becomes "mouse=430,270".
std::string mouse_on(int item) {
    return "mouse=" + std::to_string(kItemX + 30) + "," + std::to_string(kItemY[item] + 20);
}

// SystemMemory[index] += 1 (register 200 holds the index).
void bump(ScriptAssembler& a, uint16_t index) {
    a.mov(reg(200), imm(index));
    a.add(sys(200), imm(1));
}

// One folder serves all runs of a test, so system.dat and saves from one run are there for the
// next. Members initialise in declaration order, and dumps needs folder to exist first. Call
// write() before run(), and run() before frame().
struct Game {
    GameFolder folder;
    std::string dumps;
    explicit Game(const char* name) : folder(e2e::folder_for(name)), dumps(folder.root() + "\\frames") {
        CreateDirectoryA(dumps.c_str(), nullptr);
    }
    // The chain stops at the first file that fails, and the caller prints folder.error() for it.
    // UI_BTN carries its own position, (900, 100), while the items get theirs from the select
    // call.
    bool write(const ScriptAssembler& a, const std::vector<TextEntry>& texts) {
        return folder.ok() && folder.write_data_file("Script.src", a.script()) &&
               folder.write_data_file("Text.dat", fixtures::text_table(texts, true)) &&
               folder.write_data_file("File.dat", fixtures::file_table(names, true)) &&
               folder.write_data_file("Mem.dat", fixtures::mem_table({0}, true)) &&
               folder.write_data_file("Point.dat", a.points(true)) &&
               folder.write_data_file("UI_ITEM.vzt", picture(kItemW, 3, kItemH, 0xFF808080, 0xFFFFFFFF)) &&
               folder.write_data_file("UI_BTN.vzt", picture(200, 1, 80, 0xFF40A040, 0xFF40A040, 900, 100));
    }
    // Each input line is a frame number and what is fed in that frame; at lists the frames to
    // dump, separated by commas. The run has a limit of 80 frames unless the caller gives another.
    e2e::GameRun run(const std::string& input, const std::string& at, unsigned frames = 80) {
        e2e::GameRunOptions o;
        o.max_frames = frames;
        o.input = input;
        o.env = {{"KIV_FONT", "fixed"}, {"KIV_DUMP_FRAMES", dumps}, {"KIV_DUMP_AT", at}};
        // The in-process engine's data folder would be the game's too.
        char kept[MAX_PATH] = {};
        const bool had = GetEnvironmentVariableA("KIV_DATA_PATH", kept, sizeof kept) > 0;
        // A null value removes the variable instead of setting it to an empty string. The old
        // value goes back after the run, since later tests in this process may rely on it.
        SetEnvironmentVariableA("KIV_DATA_PATH", nullptr);
        e2e::GameRun result = e2e::run_game(folder, o);
        if (had) SetEnvironmentVariableA("KIV_DATA_PATH", kept);
        return result;
    }
    // The number is padded to six digits, so frame 6 is read from "\\frame_000006.bmp". It has to
    // be one of the frames listed for a run.
    Frame frame(int n) const {
        char name[32];
        snprintf(name, sizeof name, "\\frame_%06d.bmp", n);
        return read_frame(dumps + name);
    }
    std::vector<std::string> names = {"AAA_NONE", "UI_BTN", "UI_ITEM"};
    // The index is looked up in a table built from the same names that write() stores as File.dat,
    // so a name added to the list keeps both in step.
    Operand file(const std::string& name) const { return imm(fixtures::file_index(fixtures::file_table(names), name)); }
};

// A choice of three items whose labels store 1, 2 or 3 in SystemMemory[1]
// and end the game.
void three_items(ScriptAssembler& a, const Game& g, const std::vector<uint32_t>& ops, uint32_t first_text) {
    // The labels must exist before the select calls, which take their numbers as operands; the
    // code they point to is bound further down.
    Label item[3] = {a.label(), a.label(), a.label()};
    a.call(kSelectInit, 0, {g.file("UI_ITEM"), imm(0x0000FF), imm(0xFF0000), imm(0)});
    a.call(kBeginSelect, 0, {imm(1)});
    for (int i = 0; i < 3; ++i)
        a.call(kSelect, 0,
               {imm(int32_t(ops[first_text + i])), imm(int32_t(item[i].number)), imm(kItemX), imm(kItemY[i]), imm(3),
                imm(0)});
    a.call(kEndSelect, 0);
    for (int i = 0; i < 3; ++i) {
        a.bind(item[i]);
        e2e::store(a, 1, imm(i + 1));
        // Ending here keeps one item's code from running on into the next, which would overwrite
        // SystemMemory[1] with a higher number.
        a.end();
    }
}

// The items' buttons in a frame: each shows its normal row tinted blue.
void expect_three_items(const Frame& f, const char* which) {
    // A failed ASSERT in a helper leaves only the helper, so the calling test goes on. Here it
    // guards the pixel reads below against a frame of the wrong size.
    ASSERT_EQ(f.width, 1280) << which;
    // The grey 0x808080 of the normal row tinted with 0x0000FF leaves 0x000080.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.at(kItemX + 5, kItemY[i] + 5), 0xFF000080u) << which << " item " << i;
}

}  // namespace

// Both runs use the same script and folder. SystemMemory[0], kept in system.dat, sends the first
// run to the choice and the second to the load.
TEST(UiE2E, AChoiceOfThreeDecidedByAClickAndASaveAtTheChoiceResumingThereInAFreshRun) {
    const std::vector<TextEntry> texts = {{1, "北へ行く"}, {2, "南へ行く"}, {3, "ここに残る"}};
    std::vector<uint32_t> ops;
    // Fills ops with the operand of each text, in list order. The arguments match those in
    // write(), so the operands fit the Text.dat on disk.
    fixtures::text_table(texts, true, &ops);
    Game g("choice_save");
    // SystemMemory: [0] first run done, [1] the item decided, [8] the load failed.
    // The window-mode key runs the handler, which saves to slot 0.
    ScriptAssembler a;
    Label first = a.label(), handler = a.label(), do_save = a.label();
    a.call(kCreateMessage, 0, {imm(int32_t(handler.number))});
    a.mov(reg(200), imm(0));
    a.mov(reg(5), sys(200));
    // SystemMemory[0] is 0 in a fresh folder, so the first run jumps; the second reads 1 and falls
    // through to the load.
    a.jz(first, reg(5));
    // A load that succeeds continues at the saved choice and does not come back here, so the store
    // and the end below are reached only when it fails.
    a.call(kLoad, 0, {imm(0)});
    e2e::store(a, 8, imm(1));
    a.end();
    a.bind(first);
    // This must come before the choice, since each item's code ends the game.
    e2e::store(a, 0, imm(1));
    three_items(a, g, ops, 0);
    a.bind(handler);
    // The result lands in register 210, which the jump then tests: 0 leads to the save, and other
    // messages just return.
    a.call(kGetMessage, 210);
    a.jz(do_save, reg(210));
    a.ret();
    a.bind(do_save);
    a.call(kSave, 0, {imm(0), imm(1)});
    a.ret();
    ASSERT_TRUE(g.write(a, texts)) << g.folder.error();

    // First run: the choice shows, the key saves at it, the second item is clicked.
    e2e::GameRun one = g.run("0: mouse=-1\n8: keyex=0x8\n12: " + mouse_on(1) + "\n14: push=0x800000\n", "6,13");
    ASSERT_TRUE(one.clean()) << e2e::describe(one);
    // This local hides the operand function sys() for the rest of the test, so script code that
    // needs it has to come earlier.
    auto sys = e2e::read_system_dat(g.folder.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[1], 2u) << "the second item's label";
    ASSERT_TRUE(kestrav::fixtures::file_exists(g.folder.save_dir() + "\\save000.dat"));
    const Frame shown = g.frame(6), hovered = g.frame(13);
    expect_three_items(shown, "first run");
    EXPECT_GT(shown.blue(kItemX + 100, kItemY[1] + 10, kItemX + 200, kItemY[1] + 40), 0) << "its text";
    // The hover row is white, so the tint 0xFF0000 comes out unchanged.
    EXPECT_EQ(hovered.at(kItemX + 5, kItemY[1] + 5), 0xFFFF0000u) << "the hovered item";

    // Second run: the load resumes at the choice, built anew; the third item is clicked.
    e2e::GameRun two = g.run("0: mouse=-1\n14: " + mouse_on(2) + "\n16: push=0x800000\n", "8");
    ASSERT_TRUE(two.clean()) << e2e::describe(two);
    sys = e2e::read_system_dat(g.folder.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[8], 0u) << "the load went through";
    // The first run left 2 here, so 3 can only come from this run's click.
    EXPECT_EQ(sys->memory[1], 3u) << "the third item's label";
    const Frame again = g.frame(8);
    expect_three_items(again, "after the load");
    ASSERT_EQ(again.width, shown.width);
    // The rectangle encloses the three items, x 400 to 700 and y 150 to 400, with a margin, so a
    // misplaced or extra pixel near them counts too.
    int differing = 0;
    for (int y = 100; y < 450; ++y)
        for (int x = 300; x < 800; ++x) differing += shown.at(x, y) != again.at(x, y);
    EXPECT_EQ(differing, 0) << "the same choice on screen";
}

TEST(UiE2E, SceneSkipModeZeroStopsAtAnUnreadLineAndModeOneAtTheNextChoice) {
    const std::vector<TextEntry> texts = {{1, "北へ行く"},     {2, "南へ行く"},           {3, "ここに残る"},
                                          {4, "もう読んだ行"}, {5, "まだ読んでいない行"}, {6, "これも未読"}};
    std::vector<uint32_t> ops;
    fixtures::text_table(texts, true, &ops);
    Game g("scene_skip");
    // SystemMemory: [3] past the read line in the skip, [4] past the unread
    // line, [5] past the unread line of the mode-1 skip, [1] the item.
    ScriptAssembler a;
    // The texts are numbered from 1 without gaps, so text n has its operand at ops[n - 1]: line(4)
    // takes ops[3].
    auto line = [&](int text) { a.call(kTextA, 0, {imm(kNone), imm(kNone), imm(int32_t(ops[size_t(text - 1)]))}); };
    a.call(kTextInit, 0, {imm(24), imm(100), imm(500), imm(480), imm(100), imm(100), imm(460), imm(0)});
    // Showing this line and clicking it away makes it read. The same line after the skip starts is
    // then one that mode 0 passes.
    line(4);
    a.call(kSceneSkip, 0, {imm(0)});
    line(4);
    bump(a, 3);
    // The mode 0 skip ends here and the line waits, so SystemMemory[4] is counted only after the
    // click of frame 10.
    line(5);
    bump(a, 4);
    a.call(kSceneSkip, 0, {imm(1)});
    line(6);
    bump(a, 5);
    three_items(a, g, ops, 0);
    ASSERT_TRUE(g.write(a, texts)) << g.folder.error();

    // A click ends the first line; the unread line shows (frame 8) until
    // the click of frame 10; the skip then stops at the choice (frame 16).
    e2e::GameRun run =
        g.run("0: mouse=-1\n3: push=0x800000\n10: push=0x800000\n18: " + mouse_on(0) + "\n20: push=0x800000\n", "8,16");
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    auto sys = e2e::read_system_dat(g.folder.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[3], 1u) << "the read line was passed once";
    EXPECT_EQ(sys->memory[4], 1u);
    EXPECT_EQ(sys->memory[5], 1u) << "mode 1 passed the unread line";
    EXPECT_EQ(sys->memory[1], 1u) << "the choice was decided";
    int text_ends = 0, select_ends = 0;
    // Whole lines are compared, so each kind of end is counted apart: the mode 0 skip gives the
    // text one and the mode 1 skip the select one.
    for (const std::string& l : run.lines("10")) {
        text_ends += l == "cancel scene skip text";
        select_ends += l == "cancel scene skip select";
    }
    EXPECT_EQ(text_ends, 1);
    EXPECT_EQ(select_ends, 1);
    const Frame unread = g.frame(8), choice = g.frame(16);
    ASSERT_EQ(unread.width, 1280);
    int lit = 0;
    for (int y = 500; y < 530; ++y)
        for (int x = 100; x < 400; ++x) lit += (unread.at(x, y) & 0xFF) > 0x80;
    EXPECT_GT(lit, 500) << "the unread line in the window";
    expect_three_items(choice, "after the mode-1 skip");
}

TEST(UiE2E, AButtonClickRunsItsRoutineOnceAndLeavesTheLineWaiting) {
    const std::vector<TextEntry> texts = {{1, "ボタンの下の行"}};
    std::vector<uint32_t> ops;
    fixtures::text_table(texts, true, &ops);
    Game g("button_click");
    // SystemMemory: [6] the click routine's runs, [7] past the line.
    ScriptAssembler a;
    Label click = a.label();
    a.call(kTextInit, 0, {imm(24), imm(100), imm(500), imm(480), imm(100), imm(100), imm(460), imm(0)});
    a.call(kBtnInit, 0, {imm(0), imm(kNone), imm(kNone)});
    // Button 0, 0 gets the click label as its routine; the log line checked below names it as
    // btn[0][0].
    a.call(kBtnSet, 0, {imm(0), imm(0), g.file("UI_BTN"), imm(int32_t(click.number)), imm(0), imm(0), imm(0)});
    a.call(kRunNoWait, 0);
    a.call(kTextA, 0, {imm(kNone), imm(kNone), imm(int32_t(ops[0]))});
    bump(a, 7);
    // Without this end the main script would run on into the click routine and count
    // SystemMemory[6] once more.
    a.end();
    a.bind(click);
    bump(a, 6);
    // Returns to where the click broke in, the line still waiting for its own click.
    a.ret();
    ASSERT_TRUE(g.write(a, texts)) << g.folder.error();

    // The button covers x 900 to 1099 and y 100 to 179, so (950, 140) is on it and (600, 300) is
    // beside it. Frame 11 lies between the two clicks, when the line must still be up.
    e2e::GameRun run = g.run("0: mouse=950,140\n8: push=0x800000\n12: mouse=600,300\n14: push=0x800000\n", "11");
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    auto sys = e2e::read_system_dat(g.folder.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[6], 1u) << "the click routine ran once";
    EXPECT_EQ(sys->memory[7], 1u) << "the click beside the button ended the line";
    int clicks = 0;
    // rfind with position 0 tests the start of the line only, so whatever follows the indices does
    // not matter.
    for (const std::string& l : run.lines("10")) clicks += l.rfind("click btn[0][0]", 0) == 0;
    EXPECT_EQ(clicks, 1);
    const Frame after = g.frame(11);
    ASSERT_EQ(after.width, 1280);
    EXPECT_EQ(after.at(950, 140), 0xFF40A040u) << "the button";
    int lit = 0;
    for (int y = 500; y < 530; ++y)
        for (int x = 100; x < 300; ++x) lit += (after.at(x, y) & 0xFF) > 0x80;
    EXPECT_GT(lit, 500) << "the line still shows after the button's click";
}
