// Module 18's string registers and string commands, the access commands and
// the shell's file commands, run from assembled scripts.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "shell/system_data.h"
#include "tables.h"
#include "test_env.h"

namespace {

using fixtures::imm;
using fixtures::Operand;
using fixtures::reg;
using fixtures::ScriptAssembler;
using fixtures::TextEntry;

// Registers 20 to 27 are thereby taken, so the scripts below put their results in register 30 and
// above.
constexpr uint16_t kRegBase = 20;  // R[20 + n] holds the value of string register n

// A game with Text.dat and File.dat in memory; sreg(n) is string register n
// as a script value.
class Strings {
public:
    // text_table stores the offset of each text in texts_, which text() hands to the scripts
    // later. The script registers are filled here and the string registers by set(), both before
    // run() loads the script, so the tests count on loading to leave them alone.
    explicit Strings(const std::vector<TextEntry>& texts = {{1, "-"}}, const std::vector<std::string>& names = {"E2E"})
        : files_(fixtures::file_table(names)) {
        t.set_text_table(fixtures::text_table(texts, false, &texts_));
        t.set_file_table(files_);
        for (uint16_t n = 0; n < 8; ++n) t.c()->memory.registers[kRegBase + n] = kStringRegisterTag | n;
    }
    static Operand sreg(uint16_t n) { return reg(kRegBase + n); }
    // The argument is the position in the constructor's list, not the text number: text(0) is the
    // first entry, whatever its number.
    Operand text(size_t i) const { return imm((int32_t)texts_[i]); }
    Operand file(const char* name) const { return imm(fixtures::file_index(files_, name)); }
    // Clears the whole register before copying, so the bytes behind the text are NUL and a test
    // can tell what a command wrote there. At most kStringRegisterBytes - 1 bytes are copied,
    // which keeps a terminator in place.
    void set(int n, const std::string& s) {
        char* r = t.c()->memory.string_registers[n];
        memset(r, 0, kStringRegisterBytes);
        s.copy(r, kStringRegisterBytes - 1);
    }
    // Builds a string from the full register and then cuts it at the first NUL, so a register
    // without a terminator is not read past its end. Use raw() for the bytes behind the NUL.
    std::string get(int n) { return std::string(t.c()->memory.string_registers[n], kStringRegisterBytes).c_str(); }
    const char* raw(int n) { return t.c()->memory.string_registers[n]; }
    // Runs a single frame. A script that waits or stops early needs more frames from the test
    // itself.
    void run(const ScriptAssembler& a) {
        t.load(a);
        t.frame();
    }

    TestGame t;

private:
    std::vector<uint32_t> texts_;
    std::vector<uint8_t> files_;
};

}  // namespace

TEST(StringCommands, NineCallsOfStringComeRoundToTheFirstRegisterCleared) {
    Strings s;
    s.set(0, "KEPT");
    ScriptAssembler a;
    // The eight registers are handed out in turn, giving 0x10000000 to 0x10000007. The ninth call
    // starts over at register 0, which leaves string_next at 1.
    for (uint16_t i = 0; i < 9; ++i) a.call(kString, (uint16_t)(40 + i), {imm(0)});
    uint32_t since = kiv_test()->log_last_seq();
    s.run(a);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(s.t.reg(40 + i), 0x10000000u + i);
    EXPECT_EQ(s.t.reg(48), 0x10000000u);
    EXPECT_EQ(s.get(0), "");
    EXPECT_EQ(s.t.c()->memory.string_next, 1u);
    EXPECT_TRUE(logged(since, "string 7"));
    EXPECT_EQ(s.t.c()->memory.stack_depth, 0u);
}

TEST(StringCommands, WsprintFormatsWhatTheScriptAsks) {
    struct Case {
        const char* format;
        std::vector<int32_t> values;  // the rest are none
        const char* result;
    };
    // Only conversions the command knows take a value: in "%s and %d" the %s stays as text, and
    // the 3 goes to %d. A width of four digits is also left as written, and a ninth %d finds no
    // value and prints nothing.
    const Case cases[] = {
        {"BG%03d", {7}, "BG007"},
        {"%d%%", {5}, "5%"},
        {"%x/%X/%c/%5D/%-3d|", {255, 255, 'A', 42, 1}, "ff/FF/A/   42/1  |"},
        // Another conversion never reaches the formatter: it stands as written.
        {"%s and %d", {3}, "%s and 3"},
        {"100%", {}, "100%"},
        {"%1234d", {9}, "%1234d"},
        {"%d%d%d%d%d%d%d%d%d.", {1, 2, 3, 4, 5, 6, 7, 8}, "12345678."},
    };
    for (const Case& c : cases) {
        Strings s({{1, c.format}});
        ScriptAssembler a;
        // wsprint takes ten arguments: the destination, the format and eight values. Values a case
        // does not give are passed as none, so the stack comes out even.
        std::vector<Operand> args = {Strings::sreg(0), s.text(0)};
        for (int32_t v : c.values) args.push_back(imm(v));
        while (args.size() < 10) args.push_back(imm((int32_t)kValueNone));
        a.call(kWsprint, 0, {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9]});
        s.run(a);
        EXPECT_EQ(s.get(0), c.result) << c.format;
        EXPECT_EQ(s.t.c()->memory.stack_depth, 0u) << c.format;
    }
}

TEST(StringCommands, WsprintFileNamesTextsAndLength) {
    // %F upper-cases the name from register 1 but leaves the web address in register 2 as it is. A
    // name picked by its File.dat index keeps the case it is stored in, here bg01.
    Strings s({{1, "[%F][%F][%f][%T]"}, {2, "text \x82\xA0"}, {3, std::string(300, 'y') + "%d"}}, {"bg01", "E2E"});
    s.set(1, "bg");
    s.set(2, "http://a.example/Page");
    ScriptAssembler a;
    const Operand none = imm((int32_t)kValueNone);
    a.call(kWsprint, 0,
           {Strings::sreg(0), s.text(0), Strings::sreg(1), Strings::sreg(2), s.file("bg01"), s.text(1), none, none,
            none, none});
    // The %d stands behind 300 letters, beyond the end of the format record, so the value 5 does
    // not show up in the result.
    a.call(kWsprint, 0, {Strings::sreg(3), s.text(2), imm(5), none, none, none, none, none, none, none});
    s.run(a);
    EXPECT_EQ(s.get(0), "[BG][http://a.example/Page][bg01][text \x82\xA0]");
    // The format is a 260-byte record and the register keeps 254 bytes.
    EXPECT_EQ(s.get(3), std::string(254, 'y'));
    EXPECT_EQ(s.raw(3)[254], '\0');
}

TEST(StringCommands, CopyAppendReplace) {
    Strings s({{1, "-"}}, {"XYZ", "CD", "XY", "X", "Q"});
    s.set(0, "ABCDEF");
    s.set(1, "ABCDEF");
    s.set(2, "ABCDEF");
    s.set(3, "ABCDEF");
    s.set(4, "AB");
    s.set(5, "cd");
    s.set(6, "ABCDEF");
    ScriptAssembler a;
    a.call(kStrcpyf, 0, {Strings::sreg(0), s.file("XYZ"), imm(2)});  // no terminator: XYCDEF
    a.call(kStrcpyf, 0, {Strings::sreg(1), s.file("XYZ"), imm(5)});  // XYZ, two NULs, then F stays
    // Replacing writes over the text from the match onwards and does not move the tail. With XY
    // for CD the result is ABXYEF; with the shorter X in the next call only C is overwritten and D
    // remains, giving ABXDEF.
    a.call(kStrreplace, 0, {Strings::sreg(2), s.file("CD"), s.file("XY")});
    a.call(kStrreplace, 0, {Strings::sreg(3), s.file("CD"), s.file("X")});
    a.call(kStrcatf, 0, {Strings::sreg(4), Strings::sreg(5)});  // a register source is upper-cased
    // Q does not occur in the register, so the text has to stay unchanged.
    a.call(kStrreplace, 0, {Strings::sreg(6), s.file("Q"), s.file("XY")});
    s.run(a);
    EXPECT_EQ(s.get(0), "XYCDEF");
    // get() would stop after XYZ, so the raw bytes are compared. They show that the copy padded
    // with NULs up to its count of 5 and left the F at byte 5.
    EXPECT_EQ(std::string(s.raw(1), 6), std::string("XYZ\0\0F", 6));
    EXPECT_EQ(s.get(2), "ABXYEF");
    EXPECT_EQ(s.get(3), "ABXDEF");
    EXPECT_EQ(s.get(4), "ABCD");
    EXPECT_EQ(s.get(6), "ABCDEF");
}

TEST(StringCommands, CopyWholeSourceAndStayInsideTheRegister) {
    Strings s({{1, "-"}}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"});
    const char* name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // all 32 bytes of a File.dat name
    s.set(1, std::string(250, 'a'));
    s.set(2, std::string(250, 'b') + "ZZ");
    ScriptAssembler a;
    // A count of -1 copies the whole source. The name fills all 32 bytes of its table entry, so
    // its end has to come from the entry's size, not from a NUL.
    a.call(kStrcpyf, 0, {Strings::sreg(0), s.file(name), imm(-1)});
    // Bytes 250 to 253 are the only ones left for text, so just ABCD of the 32 characters is
    // appended. The replacement below starts at byte 250 as well and is cut at the same place.
    a.call(kStrcatf, 0, {Strings::sreg(1), s.file(name)});
    a.call(kStrreplace, 0, {Strings::sreg(2), Strings::sreg(3), s.file(name)});
    a.call(kStrcpyf, 0, {Strings::sreg(4), s.file(name), imm(100000)});
    // Setting the register after its call was assembled is fine, since the script reads it only
    // when run() executes the frame.
    s.set(3, "ZZ");
    s.run(a);
    EXPECT_EQ(s.get(0), name);
    // Every write stops at byte 253.
    EXPECT_EQ(s.get(1), std::string(250, 'a') + "ABCD");
    EXPECT_EQ(s.get(2), std::string(250, 'b') + "ABCD");
    EXPECT_EQ(s.get(4), name);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(s.raw(n)[254], '\0') << n;
}

TEST(StringCommands, MeasureSearchAndReadCharacters) {
    Strings s({{1, "-"}}, {"BG123", "G1", "X"});
    s.set(0, "bg\x82\xA0");
    ScriptAssembler a;
    // The last two arguments are a start position and a count. From position 2 of BG123, three
    // digits read as the number 123, while a count of 0 gives the code of the character there, 49
    // for '1'. A count of -1 takes the rest, and a start past the end gives 0.
    a.call(kStrgetcf, 30, {s.file("BG123"), imm(2), imm(3)});
    a.call(kStrgetcf, 31, {s.file("BG123"), imm(2), imm(0)});
    a.call(kStrgetcf, 32, {Strings::sreg(0), imm(2), imm(0)});  // a lead byte reads negative
    a.call(kStrgetcf, 33, {s.file("BG123"), imm(40), imm(0)});
    a.call(kStrgetcf, 34, {s.file("BG123"), imm(3), imm(-1)});
    a.call(kStrlenf, 35, {Strings::sreg(0)});
    a.call(kStrstrf, 36, {s.file("BG123"), s.file("G1")});
    a.call(kStrstrf, 37, {s.file("BG123"), s.file("X")});
    uint32_t since = kiv_test()->log_last_seq();
    s.run(a);
    EXPECT_EQ(s.t.reg(30), 123u);
    EXPECT_EQ(s.t.reg(31), 49u);
    EXPECT_EQ((int32_t)s.t.reg(32), (int32_t)(int8_t)0x82);
    EXPECT_EQ(s.t.reg(33), 0u);
    EXPECT_EQ(s.t.reg(34), 23u);
    // The length is counted in bytes: two letters and one double-byte character make 4.
    EXPECT_EQ(s.t.reg(35), 4u);
    EXPECT_EQ(s.t.reg(36), 1u);
    EXPECT_EQ(s.t.reg(37), 0u);
    EXPECT_TRUE(logged(since, "[123]strgetcf BG123, 2, 3"));
    EXPECT_TRUE(logged(since, "[4]strlenf BG\x82\xA0"));
}

TEST(StringCommands, DestinationsThatAreNoRegisterChangeNothing) {
    struct Case {
        uint32_t command;
        int arguments;
        const char* log;
    };
    const Case cases[] = {
        {kStrcpyf, 3, "strcpyf : string型以外の型を指定しました。"},
        {kStrcatf, 2, "strcatf : string型以外の型を指定しました。"},
        {kStrreplace, 3, "strreplace : string型以外の型を指定しました。"},
        {kWsprint, 10, "wsprint : string型以外の型を指定しました。"},
    };
    for (const Case& c : cases) {
        // 0 carries no string register tag at all, while 0x10000008 has the tag but names register
        // 8, one past the last.
        for (uint32_t destination : {0u, 0x10000008u}) {
            Strings s({{1, "AB"}}, {"AB"});
            s.t.c()->memory.registers[10] = destination;
            ScriptAssembler a;
            const Operand v = s.file("AB");
            if (c.arguments == 10) {
                a.call(c.command, 0, {reg(10), s.text(0), v, v, v, v, v, v, v, v});
            } else if (c.arguments == 3) {
                a.call(c.command, 0, {reg(10), v, v});
            } else {
                a.call(c.command, 0, {reg(10), v});
            }
            uint32_t since = kiv_test()->log_last_seq();
            s.run(a);
            EXPECT_TRUE(logged(since, c.log)) << c.log << " " << destination;
            // A refused command still has to take all its arguments, or the rest of the script
            // would run with a shifted stack.
            EXPECT_EQ(s.t.c()->memory.stack_depth, 0u);
            for (int n = 0; n < 8; ++n) EXPECT_EQ(s.get(n), "");
        }
    }
}

TEST(StringCommands, AccessStatesOfIndicesAndNames) {
    Strings s({{1, "-"}}, {"BG01", "BG02", "CG01"});
    GameState* g = s.t.record();
    // Each index takes two bits, so 2 bytes cover indices 0 to 7. That is room for the three names
    // here, and leaves index 1000 outside.
    g->context.access.access_size = 2;
    g->context.access.access_bits = static_cast<uint8_t*>(KivMemoryAlloc(2, 1));
    access_list_load(g);  // the list, empty without an access.dat
    ASSERT_EQ(access_list_count(g), 0u);
    s.set(0, "bg02");     // in File.dat
    s.set(1, "movie1");   // outside: the access list
    s.set(2, "nothing");  // never registered
    const Operand none = imm((int32_t)kValueNone);
    ScriptAssembler a;
    a.call(kGetAccess, 30, {none, none, none, none, none, none, none, none});
    // Marking sets both bits, accessed and new, which reads as 3, and marking again changes
    // nothing. update_access removes only the new bit, leaving 1, and clear_access brings the
    // state back to 0.
    a.call(kSetAccess, 0, {s.file("BG01")});
    a.call(kGetAccess, 31, {s.file("BG01"), none, none, none, none, none, none, none});
    a.call(kSetAccess, 0, {s.file("BG01")});
    a.call(kGetAccess, 32, {s.file("BG01"), none, none, none, none, none, none, none});
    a.call(kUpdateAccess, 0, {s.file("BG01")});
    a.call(kGetAccess, 33, {s.file("BG01"), none, none, none, none, none, none, none});
    // bg02 is found in File.dat, so the mark goes to its index bits. Register 36 reads them back
    // by index and gets 3.
    a.call(kSetAccess, 0, {Strings::sreg(0)});  // marks BG02 by name
    a.call(kSetAccess, 0, {Strings::sreg(1)});
    a.call(kUpdateAccess, 0, {Strings::sreg(1)});
    a.call(kUpdateAccess, 0, {Strings::sreg(2)});
    a.call(kGetAccess, 34, {Strings::sreg(1), Strings::sreg(2), none, none, none, none, none, none});
    a.call(kClearAccess, 0, {s.file("BG01")});
    a.call(kClearAccess, 0, {Strings::sreg(1)});
    a.call(kGetAccess, 35, {s.file("BG01"), Strings::sreg(1), s.file("CG01"), none, none, none, none, none});
    a.call(kGetAccess, 36, {s.file("BG02"), none, none, none, none, none, none, none});
    a.call(kSetAccess, 0, {imm(1000)});  // outside the bits: nothing
    uint32_t since = kiv_test()->log_last_seq();
    s.run(a);
    EXPECT_EQ(s.t.reg(30), 0u);
    EXPECT_EQ(s.t.reg(31), 3u);
    EXPECT_EQ(s.t.reg(32), 3u);
    EXPECT_EQ(s.t.reg(33), 1u);
    EXPECT_EQ(s.t.reg(34), 1u);
    EXPECT_EQ(s.t.reg(35), 0u);
    EXPECT_EQ(s.t.reg(36), 3u);
    ASSERT_NE(access_list_find(g, "MOVIE1"), nullptr);
    EXPECT_EQ(access_list_find(g, "MOVIE1")->state, 0u);
    EXPECT_EQ(access_list_find(g, "NOTHING"), nullptr);
    // Only MOVIE1 has an entry. Clearing it set its state to 0 without removing it, and updating
    // the unregistered name logged a line instead of adding one.
    EXPECT_EQ(access_list_count(g), 1u);
    EXPECT_TRUE(logged(since, "update_access entry not file 'NOTHING'"));
}

TEST(StringCommands, FileExistSeesOnlyTheGamesFiles) {
    std::string data = fresh_folder("sysdata_data");
    set_data_folder(data);
    ASSERT_TRUE(write_bytes(data + "\\HERE.TXT", {'x'}));
    // Beside the data folder, where "..\" would reach.
    ASSERT_TRUE(write_bytes(data + "\\..\\OUTSIDE.TXT", {'x'}));
    // The third name leads to a file that was just written, and the fourth is a file of Windows
    // itself. Their zeros therefore come from where the path points, not from a missing file.
    const char* names[] = {"here.txt", "gone.txt", "..\\outside.txt", "c:\\windows\\win.ini"};
    Strings s;
    ScriptAssembler a;
    for (uint16_t i = 0; i < 4; ++i) {
        s.set(i, names[i]);
        a.call(kFileExist, (uint16_t)(30 + i), {Strings::sreg(i)});
    }
    uint32_t since = kiv_test()->log_last_seq();
    s.run(a);
    EXPECT_EQ(s.t.reg(30), 1u);
    EXPECT_EQ(s.t.reg(31), 0u);
    EXPECT_EQ(s.t.reg(32), 0u);
    EXPECT_EQ(s.t.reg(33), 0u);
    EXPECT_TRUE(logged(since, "[1] file_exist HERE.TXT"));
    EXPECT_TRUE(logged(since, "[0] file_exist ..\\OUTSIDE.TXT"));
}

TEST(StringCommands, AppExecOpensNothingOutsideTheDataFolder) {
    set_data_folder(fresh_folder("sysdata_data"));
    // Names no shell could open anyway, should the check ever fail.
    Strings s;
    s.set(0, "c:\\nosuch\\nosuch.exe");
    s.set(1, "nosuchprogram");
    ScriptAssembler a;
    a.call(kAppExec, 0, {Strings::sreg(0)});
    a.call(kAppExec, 0, {Strings::sreg(1)});
    uint32_t since = kiv_test()->log_last_seq();
    s.run(a);
    EXPECT_TRUE(logged(since, "app_exec  C:\\NOSUCH\\NOSUCH.EXE"));
    EXPECT_TRUE(logged(since, "app_exec error : C:\\NOSUCH\\NOSUCH.EXE"));
    // The second error line also shows that the script went on after the first call failed.
    EXPECT_TRUE(logged(since, "app_exec error : NOSUCHPROGRAM"));
}

TEST(StringCommands, WindowTitleEndsTheFramesRunAndTimeCountsTenMilliseconds) {
    Strings s;
    ScriptAssembler a;
    a.call(kGetTime, 30);
    // Even with no title given, the command ends the script's run for this frame. The add behind
    // it is carried out only in the next one.
    a.call(kSetWindowTitle, 0, {imm((int32_t)kValueNone)});
    a.add(reg(31), imm(1));
    for (int i = 0; i < 62; ++i) a.call(kWaitFrame, 0);
    a.call(kGetTime, 32);
    s.run(a);
    EXPECT_EQ(s.t.reg(31), 0u);  // stopped after the title
    s.t.frame();
    EXPECT_EQ(s.t.reg(31), 1u);
    // The first reading falls in frame 1 and the second in frame 64. The 63 frames between them
    // last 1008 ms, or 100.8 units of ten, so the difference is 100 or 101 depending on how the
    // two readings round.
    s.t.frames(62);
    // 63 frames of 16 ms.
    EXPECT_GE(s.t.reg(32) - s.t.reg(30), 100u);
    EXPECT_LE(s.t.reg(32) - s.t.reg(30), 101u);
}
