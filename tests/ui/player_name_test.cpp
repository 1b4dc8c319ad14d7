// The player's name on the game task: a name typed into the box through the
// input feed and shown in a text line through "/n", the check's rules, the
// box's layout at another window size, direct names, and the name kept in a
// save and given back by its load.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "msgbox_capture.h"
#include "shell/app_info.h"
#include "ui_env.h"

using namespace fixtures;
using namespace uitest;

namespace {

// Drives the player name commands on a running Game and checks the edit box, the stored name and
// the log. A name goes through begin, check and end: begin stores the default and opens the box,
// check accepts or refuses the box's text, and end closes the box and keeps what was accepted.
// Started supplies a game whose script idles, so the test's own calls are what changes the name,
// with texts taken by number from Names. The last test issues the commands from a script on the
// work process instead.
constexpr uint32_t kTextA = cmd(2, 16), kSave = cmd(10, 0), kLoad = cmd(10, 1), kSavePoint = cmd(10, 11),
                   kIsPlayername = cmd(18, 2), kBegin = cmd(18, 22), kEnd = cmd(18, 23), kCheck = cmd(18, 24),
                   kUpdateLayout = cmd(18, 25), kReset = cmd(18, 26), kDirect = cmd(18, 27),
                   kWorkProcessBegin = cmd(18, 28);

// Shift-JIS texts.
const char kAi[] = "アイ";
// The length checks count two bytes per character, so the literals must be compiled as Shift-JIS;
// in UTF-8 these characters take three bytes and the 31 and 32 byte texts below would no longer
// sit at the limit.
const char kNanashi[] = "ナナシ";

std::vector<HWND> boxes() {
    std::vector<HWND> out;
    // The search resumes behind the child passed as second argument, so handing back the last hit
    // walks through the game window's direct EDIT children until null comes back.
    for (HWND w = FindWindowExA(KivGetWindowHandle(), nullptr, "EDIT", nullptr); w;
         w = FindWindowExA(KivGetWindowHandle(), w, "EDIT", nullptr))
        out.push_back(w);
    return out;
}
HWND the_box() {
    std::vector<HWND> b = boxes();
    // Two boxes give null just as none does, so a box left open by mistake also fails the caller's
    // check.
    return b.size() == 1 ? b[0] : nullptr;
}
std::string box_text(HWND box) {
    char text[260] = {};
    GetWindowTextA(box, text, sizeof text);
    return text;
}

uint32_t text_at(const GameData& d, uint32_t number) {
    std::vector<uint32_t> offsets;
    // Lays the table out again to learn where the texts lie. The offsets come in the order of
    // d.texts, so an index found in one serves the other; an unknown number gives kNone.
    text_table(d.texts, false, &offsets);
    for (size_t i = 0; i < d.texts.size(); ++i)
        if (d.texts[i].number == number) return offsets[i];
    return kNone;
}

struct Names {
    GameData data;
    ScriptAssembler script;
    Names() {
        // Texts 5 and 6 lie on either side of the limit: the name field has 32 bytes including the
        // terminator, so 31 fit and 32 do not.
        data.texts = {{1, ""},
                      {2, "/nさん"},
                      {3, kNanashi},
                      {4, kAi},
                      {5, "アイウエオカキクケコサシスセソタ"},  // 32 bytes
                      {6, "アイウエオカキクケコサシスセソa"},   // 31
                      {7, "イ"}};
        idle(script);
    }
    uint32_t t(uint32_t number) const { return text_at(data, number); }
};

struct Started {
    // Must stay declared before game, which is built from its data and script; members are
    // initialised in the order of declaration.
    Names n;
    Game game{n.data, n.script};
    Started() { game.frames(1); }
    PlayerName& name() { return game.c->player_name; }
    // Opens the box with a default text, five characters, at (100, 200).
    uint32_t begin(uint32_t default_text, uint32_t max_chars = 5) {
        // Position, size and font height are meant for a 1280 x 720 window; the layout test scales
        // these same numbers.
        return game.call(kBegin, {n.t(default_text), max_chars, 100, 200, 300, 40, 32});
    }
};

// Lit pixels of the text window's first line, 24-pixel glyphs from x = 100.
int glyphs_shown(Game& g) {
    int n = 0;
    // Samples the middle of ten glyph cells, x = 112, 136, 160 and so on, at y = 500 + 12. A cell
    // counts when that pixel is not black, so the glyphs must cover the middle of their cells.
    for (int i = 0; i < 10; ++i) n += (g.pixel(100 + 24 * i + 12, 512) & 0xFFFFFF) != 0;
    return n;
}

}  // namespace

TEST(PlayerName, ANameTypedIntoTheBoxShowsThroughSlashN) {
    Started s;
    Game& g = s.game;
    s.begin(1);
    HWND box = the_box();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(GetWindowLongA(box, GWL_STYLE) & WS_VISIBLE);
    EXPECT_TRUE(g.logged("player_name_set_begin , 5, 100, 200, 300, 40, 32"));
    // The doubled backslashes hand the escapes to the feed as text. They are fed for the current
    // frame number, so the single frame below brings them into the box.
    ASSERT_EQ(api()->feed_text(api()->frame_number(), "\\x83\\x41\\x83\\x43"), 1);  // アイ
    g.frame();
    EXPECT_EQ(box_text(box), kAi);
    EXPECT_EQ(g.call(kCheck), 1u);
    EXPECT_TRUE(g.logged("[1]player_name_set_check"));
    EXPECT_EQ(g.call(kIsPlayername), 1u);
    g.call(kEnd);
    EXPECT_TRUE(boxes().empty()) << "closed";
    EXPECT_EQ(std::string(s.name().name), kAi);
    // The length is in bytes: two characters of two bytes each.
    EXPECT_EQ(s.name().length, 4u);

    g.call(kTextInit, {24, 100, 500, 480, 100, 100, 460, 0});
    g.call(kTextA, {uint32_t(kNone), uint32_t(kNone), s.n.t(2)});
    // Leaves as soon as four glyphs are lit and gives up after 120 frames, so a line that never
    // appears fails the check below instead of hanging. Two glyphs come from the name and two from
    // さん.
    for (int i = 0; i < 120 && glyphs_shown(g) < 4; ++i) g.frame();
    EXPECT_EQ(glyphs_shown(g), 4) << "アイさん";
}

TEST(PlayerName, TheCheckTakesFullWidthNamesOnly) {
    Started s;
    Game& g = s.game;
    struct Case {
        const char* typed;
        // An accepted name equal to the default counts as unchanged. For refused names the changed
        // value is not compared.
        uint32_t accepted, changed;
    } cases[] = {
        {"ナナシ", 1, 0},                            // the default as offered
        {"アイ", 1, 1},     {"　ア", 1, 1},          // a full-width space among letters
        {"アi", 0, 0},                               // a half-width letter anywhere
        {"\xB1\xB2", 0, 0},                          // half-width katakana
        {"　　", 0, 0},                              // full-width spaces only
        {"", 0, 0},         {"アイウエオカ", 0, 0},  // six characters, five allowed
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        // Opening the box stores ナナシ again, so no case sees the name kept by the one before.
        s.begin(3);
        HWND box = the_box();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box_text(box), kNanashi);
        SetWindowTextA(box, k.typed);
        EXPECT_EQ(g.call(kCheck), k.accepted);
        if (k.accepted) {
            EXPECT_EQ(g.call(kIsPlayername), k.changed);
            // Acceptance ends the editing, so a second check returns 0, yet the end below still
            // keeps the accepted text.
            EXPECT_EQ(g.call(kCheck), 0u) << "checked once";
        } else {
            EXPECT_EQ(box_text(box), kNanashi) << "the stored name back in the box";
        }
        g.call(kEnd);
        EXPECT_EQ(std::string(s.name().name), k.accepted ? k.typed : kNanashi);
    }
}

TEST(PlayerName, EndResetAndLayoutWithAndWithoutABox) {
    Started s;
    Game& g = s.game;
    g.mark();
    // With no box open, end, check and reset log "not run", and check returns 0.
    g.call(kEnd);
    EXPECT_EQ(g.call(kCheck), 0u);
    g.call(kReset);
    g.call(kUpdateLayout);
    EXPECT_TRUE(g.logged("player_name_set_end not run"));
    EXPECT_TRUE(g.logged("player_name_set_check not run"));
    EXPECT_TRUE(g.logged("player_name_reset not run"));

    // Closed without a check: the stored name stays.
    s.begin(3);
    SetWindowTextA(the_box(), kAi);
    // Resetting puts the stored name back over what was typed and leaves the box open.
    g.call(kReset);
    EXPECT_EQ(box_text(the_box()), kNanashi);
    SetWindowTextA(the_box(), kAi);
    g.call(kEnd);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(std::string(s.name().name), kNanashi);

    // What the check took is what the end takes.
    s.begin(3);
    SetWindowTextA(the_box(), kAi);
    ASSERT_EQ(g.call(kCheck), 1u);
    // Text entered after the accepted check has no effect: "ab" is half-width and would be
    // refused, and end still keeps アイ.
    SetWindowTextA(the_box(), "ab");
    g.mark();
    g.call(kReset);
    EXPECT_TRUE(g.logged("player_name_reset not run")) << "checked: no longer editing";
    g.call(kEnd);
    EXPECT_EQ(std::string(s.name().name), kAi);

    // A second box replaces the first; a reset closes it and keeps the name.
    s.begin(3);
    // This begin stores its own default, which is why アイ is the name further down although no
    // check ran.
    s.begin(4);
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(box_text(the_box()), kAi);
    reset_game_state(g.c);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(s.name().box, nullptr);
    EXPECT_EQ(std::string(s.name().name), kAi);
    // The default is cut to the characters allowed, never half a character.
    s.begin(6, 2);
    EXPECT_EQ(std::string(s.name().name), "アイ");
    g.call(kEnd);
    // The largest unsigned value does not mean unlimited: it leaves an empty name.
    s.begin(6, 0xFFFFFFFF);
    EXPECT_EQ(s.name().length, 0u) << "no characters allowed";
    g.call(kEnd);
}

TEST(PlayerName, TheBoxFollowsTheWindowSize) {
    Started s;
    Game& g = s.game;
    struct Restore {
        // A failed ASSERT returns from the test early; the destructor still brings the window back
        // to 1280 x 720 for whatever runs next.
        ~Restore() {
            KivWindowChangeMode(0);
            KivChangeWindowSize(1280, 720);
        }
    } restore;
    auto placed = [] {
        RECT r = {};
        HWND box = the_box();
        GetWindowRect(box, &r);
        // GetWindowRect answers in screen coordinates, so the two corners of the RECT are mapped
        // as two points into the game window, where the command's numbers apply.
        MapWindowPoints(nullptr, KivGetWindowHandle(), reinterpret_cast<POINT*>(&r), 2);
        LOGFONTA lf = {};
        GetObjectA(reinterpret_cast<HFONT>(SendMessageA(box, WM_GETFONT, 0, 0)), sizeof lf, &lf);
        return std::vector<long>{r.left,      r.top,       r.right - r.left, r.bottom - r.top,
                                 lf.lfHeight, lf.lfWeight, lf.lfCharSet};
    };
    KivChangeWindowSize(1600, 900);
    int w = 0, h = 0;
    KivGetWindowSize(&w, &h);
    // The expected placements hold for exactly this size, so the test stops if the window did not
    // get it.
    ASSERT_EQ(w, 1600);
    ASSERT_EQ(h, 900);
    s.begin(3);
    // 1600 / 1280 = 1.25, so 100, 200, 300, 40 and font height 32 become 125, 250, 375, 50 and 40.
    // The last two values are the bold weight and the Shift-JIS character set, which do not scale.
    EXPECT_EQ(placed(), (std::vector<long>{125, 250, 375, 50, 40, 700, 128}));
    // Full screen on the 1920 x 1080 display: the picture fills it.
    KivWindowChangeMode(1);
    KivGetWindowSize(&w, &h);
    ASSERT_EQ(w, 1920);
    ASSERT_EQ(h, 1080);
    g.call(kUpdateLayout);
    // The factor 1920 / 1280 = 1.5 applies to the numbers given to begin, not to the box as last
    // placed: the left edge is 150, where 125 x 1.5 would give 187.
    EXPECT_EQ(placed(), (std::vector<long>{150, 300, 450, 60, 48, 700, 128}));
    KivWindowChangeMode(0);
    KivChangeWindowSize(1280, 720);
    g.call(kUpdateLayout);
    EXPECT_EQ(placed(), (std::vector<long>{100, 200, 300, 40, 32, 700, 128}));
    g.call(kEnd);
}

TEST(PlayerName, DirectNamesAndNamesThatDoNotFit) {
    Started s;
    Game& g = s.game;
    MessageBoxCapture captured;
    // Checked first because a real message box would wait for someone to close it.
    ASSERT_TRUE(captured.installed());
    g.call(kDirect, {s.n.t(6)});
    EXPECT_EQ(s.name().length, 31u) << "31 bytes and the terminator fill the field";
    g.call(kDirect, {s.n.t(7)});
    EXPECT_EQ(std::string(s.name().name), "イ");
    EXPECT_EQ(s.name().length, 2u);
    // Bytes 2 to 31 are all zero, so the whole field is cleared and the shorter name is not merely
    // terminated inside the old one.
    EXPECT_EQ(std::vector<uint8_t>(s.name().name + 2, s.name().name + 32), std::vector<uint8_t>(30, 0))
        << "nothing of the longer name left";
    EXPECT_TRUE(g.logged("player_name_set_direct イ"));
    EXPECT_TRUE(captured.boxes().empty());

    g.call(kDirect, {s.n.t(5)}, 0);
    // A limit of 16 lets every character of text 5 through, so its 32 bytes cause the refusal and
    // not the character limit.
    g.call(kBegin, {s.n.t(5), 16, 0, 0, 10, 10, 10}, 0);
    ASSERT_EQ(captured.boxes().size(), 2u);
    EXPECT_EQ(captured.boxes()[0].text, "バッファオーバー");
    EXPECT_EQ(captured.boxes()[0].caption, "player_name_set_direct");
    EXPECT_EQ(captured.boxes()[1].caption, "player_name_set_begin");
    EXPECT_EQ(captured.boxes()[0].style, unsigned(MB_ICONEXCLAMATION));
    // These are the edit boxes in the game window, unlike captured.boxes(), which lists message
    // boxes: the refused begin opened none.
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(std::string(s.name().name), "イ");
}

TEST(PlayerName, TheNameIsKeptInASaveAndADamagedBlockIsRefused) {
    Started s;
    Game& g = s.game;
    s.begin(3);
    SetWindowTextA(the_box(), kAi);
    ASSERT_EQ(g.call(kCheck), 1u);
    g.call(kEnd);
    g.call(kSavePoint, {0});
    g.call(kSave, {0, 0});
    g.call(kDirect, {s.n.t(7)});
    g.call(kIsPlayername);
    s.begin(3);
    // Typing the default makes the changed flag 0, so name and flag both differ from the saved
    // ones and the load has to bring back アイ and 1.
    SetWindowTextA(the_box(), kNanashi);
    ASSERT_EQ(g.call(kCheck), 1u);
    g.call(kEnd);
    EXPECT_EQ(g.call(kIsPlayername), 0u);

    s.begin(3);  // open while the load runs
    g.call(kLoad, {0});
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(std::string(s.name().name), kAi);
    EXPECT_EQ(s.name().length, 4u);
    EXPECT_EQ(g.call(kIsPlayername), 1u);

    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\save000.dat", g_app_info.save_folder);
    FILE* f = fopen(path, "r+b");
    ASSERT_NE(f, nullptr);
    // The sum is 548 + 36864 + 41236 = 78648. Reading the name back from there proves the offset
    // before anything is overwritten, so a change in the save's layout shows up here first.
    const long block = 548 + 128 * 72 * 4 + 41236;
    char stored[32] = {};
    fseek(f, block, SEEK_SET);
    ASSERT_EQ(fread(stored, 1, 32, f), 32u);
    EXPECT_STREQ(stored, kAi) << "block 1 behind the machine state";
    const uint8_t five[4] = {5, 0, 0, 0};
    // A stream opened for update needs a positioning call between a read and a write. The four
    // bytes right behind the 32 of the name are replaced, and the name itself stays intact.
    fseek(f, block + 32, SEEK_SET);
    fwrite(five, 1, 4, f);
    fclose(f);
    // A name other than the saved アイ is set first, so a load that took over part of the file
    // before refusing it would be noticed.
    g.call(kDirect, {s.n.t(7)});
    g.mark();
    g.call(kLoad, {0});
    EXPECT_TRUE(g.logged("load error"));
    EXPECT_EQ(std::string(s.name().name), "イ") << "the running game as it was";
}

// On the engine's work process the box is still made and destroyed on the
// window's thread, also by the reset instruction.
TEST(PlayerName, TheBoxOnTheWorkProcess) {
    Names n;
    ScriptAssembler a;
    a.call(kWorkProcessBegin, 0);
    a.call(kBegin, 0, {imm(int32_t(n.t(3))), imm(5), imm(100), imm(200), imm(300), imm(40), imm(32)});
    store(a, 1, imm(1));
    Label wait = a.label();
    a.bind(wait);
    a.call(kWaitFrame, 0);
    // Loops while UserMemory[2] is 0, waiting a frame on each pass, so the box stays open until
    // the test writes 1 there.
    a.mov(reg(250), imm(2));
    a.jz(wait, user(250));
    a.reset();
    store(a, 3, imm(1));
    idle(a);
    Game g(n.data, a);
    // UserMemory[1] tells that the script has got past begin. The cap of 20 frames turns a script
    // that is stuck into a failed check.
    for (int i = 0; i < 20 && g.user(1) == 0; ++i) g.frame();
    ASSERT_EQ(g.user(1), 1u);
    ASSERT_EQ(boxes().size(), 1u) << "made on the window's thread";
    EXPECT_EQ(box_text(the_box()), kNanashi);
    // Releases the script from its wait loop; it then runs the reset instruction and reports
    // through UserMemory[3].
    g.c->memory.user_memory[2] = 1;
    for (int i = 0; i < 20 && g.user(3) == 0; ++i) g.frame();
    ASSERT_EQ(g.user(3), 1u);
    EXPECT_TRUE(boxes().empty()) << "the reset closed it";
    EXPECT_EQ(std::string(g.c->player_name.name), kNanashi);
}
