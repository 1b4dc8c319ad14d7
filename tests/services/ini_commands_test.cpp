// Module 18's ini commands: writes into the save folder through the profile
// functions, reads from the save folder, the data path or the engine's search.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "kiv.h"
#include "shell/app_info.h"
#include "tables.h"
#include "test_env.h"

namespace {

using fixtures::imm;
using fixtures::Operand;
using fixtures::reg;
using fixtures::ScriptAssembler;
using fixtures::TextEntry;

// Runs assembled scripts that read and write ini files, then checks result registers, string
// registers, log lines and the files on disk. SetUp gives each test a fresh save folder and data
// folder, and TearDown clears the global save folder again. Sections, keys and string values come
// from a text table, so texts() has to run before text(i) is used, while file names and returned
// strings go through the string registers. A script runs within a single call of run(), and
// results are read after it.
constexpr uint16_t kReg = 20;  // R[20 + n]: string register n as a value

class IniCommands : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder carries the running test's name, so the files one test writes are not found
        // by another.
        save_ = fresh_folder(std::string("ini_") + info->name());
        strcpy(g_app_info.save_folder, save_.c_str());
        data_ = fresh_folder("sysdata_data");
        set_data_folder(data_);
        // R[20] to R[27] stand for string registers 0 to 7, which is what sreg(n) relies on; a
        // test must not reuse them for results.
        for (uint16_t n = 0; n < 8; ++n) t.c()->memory.registers[kReg + n] = kStringRegisterTag | n;
    }
    // g_app_info is global and outlives the fixture. Without this, later tests in the same program
    // would still write into this test's folder.
    void TearDown() override { g_app_info.save_folder[0] = '\0'; }

    // Text.dat of these texts; text(i) is the i-th one's operand.
    void texts(const std::vector<std::string>& list) {
        std::vector<TextEntry> entries;
        // Table ids start at 1 while text(i) counts from 0, so text(0) is the entry with id 1.
        for (size_t i = 0; i < list.size(); ++i) entries.push_back({(uint32_t)i + 1, list[i]});
        // Fills texts_ with the value a script uses for each text; text(i) only looks it up there.
        t.set_text_table(fixtures::text_table(entries, false, &texts_));
    }
    Operand text(size_t i) const { return imm((int32_t)texts_[i]); }
    static Operand sreg(uint16_t n) { return reg(kReg + n); }
    void set(int n, const char* s) { strcpy(t.c()->memory.string_registers[n], s); }
    std::string get(int n) { return t.c()->memory.string_registers[n]; }
    void put(const std::string& path, const std::string& text) {
        ASSERT_TRUE(write_bytes(path, std::vector<uint8_t>(text.begin(), text.end())));
    }
    std::string file_text(const std::string& path) {
        std::vector<uint8_t> bytes = read_bytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
    void run(const ScriptAssembler& a) {
        t.load(a);
        t.frame();
    }

    std::string save_, data_;
    std::vector<uint32_t> texts_;
    TestGame t;
};

}  // namespace

TEST_F(IniCommands, WrittenValuesComeBackAsWritten) {
    // "fallback" and the 7 below are defaults that differ from what is written, so a read that
    // missed the file would show.
    texts({"Sound", "name", " two words ", "volume", "fallback"});
    set(0, "user.ini");
    ScriptAssembler a;
    a.call(kWriteProfileString, 30, {text(0), text(1), text(2), sreg(0)});
    a.call(kWriteProfileInt, 31, {text(0), text(3), imm(-42), sreg(0)});
    a.call(kGetProfileString, 32, {text(0), text(1), text(4), sreg(1), sreg(0)});
    a.call(kGetProfileInt, 33, {text(0), text(3), imm(7), sreg(0)});
    run(a);
    EXPECT_EQ(t.reg(30), 1u);
    EXPECT_EQ(t.reg(31), 1u);
    // The string is stored quoted, so its own blanks survive the reader.
    const std::string stored = file_text(save_ + "\\USER.INI");
    EXPECT_NE(stored.find("[Sound]"), std::string::npos) << stored;
    EXPECT_NE(stored.find("name=\" two words \""), std::string::npos) << stored;
    EXPECT_NE(stored.find("volume=-42"), std::string::npos) << stored;
    EXPECT_EQ(get(1), " two words ");
    // The result is the length without the quotes: " two words " has 11 characters, its outer
    // blanks included.
    EXPECT_EQ(t.reg(32), 11u);
    EXPECT_EQ(t.reg(33), (uint32_t)-42);
}

TEST_F(IniCommands, TheSaveFolderComesFirstThenTheDataPathThenTheSearch) {
    texts({"S", "k", "default"});
    // BOTH.INI stands in two folders with different values, so the value returned tells which
    // folder was searched first.
    put(save_ + "\\BOTH.INI", "[S]\r\nk=save\r\n");
    put(data_ + "\\BOTH.INI", "[S]\r\nk=data\r\n");
    put(data_ + "\\DATA.INI", "[S]\r\nk=data only\r\n");
    CreateDirectoryA((data_ + "\\sub").c_str(), nullptr);
    // This file lies in neither the save folder nor the top of the data folder, so only the
    // registered "sub" path leads to it.
    put(data_ + "\\sub\\FOUND.INI", "[S]\r\nk=\"registered folder\"\r\n");
    // The search paths belong to the engine, not to the fixture. They are cleared before the test
    // to drop leftovers and again after the run, so "sub" does not reach other tests.
    KivSystemPathClear();
    KivSystemPathSet("sub");
    const char* names[] = {"both.ini", "data.ini", "found.ini", "none.ini"};
    ScriptAssembler a;
    for (uint16_t i = 0; i < 4; ++i) {
        set(i, names[i]);
        // Names sit in string registers 0 to 3 and results go to 4 to 7, so no result overwrites a
        // name still to be read.
        a.call(kGetProfileString, (uint16_t)(30 + i), {text(0), text(1), text(2), sreg((uint16_t)(4 + i)), sreg(i)});
    }
    run(a);
    KivSystemPathClear();
    EXPECT_EQ(get(4), "save");
    EXPECT_EQ(get(5), "data only");
    EXPECT_EQ(get(6), "registered folder");
    EXPECT_EQ(get(7), "default");
    // A missing file counts as a missing value: the result is the length of "default", 7.
    EXPECT_EQ(t.reg(33), 7u);
}

TEST_F(IniCommands, MissingValuesGiveTheDefault) {
    texts({"S", "k", "dflt", "n", "x"});
    // Covers three kinds of value: blanks only, digits followed by letters, and letters only.
    put(save_ + "\\A.INI", "[S]\r\nk=  \r\nn=12abc\r\nx=abc\r\n[T]\r\nm=1\r\n");
    put(save_ + "\\CASE.INI", "[s]\r\nk=lower\r\nn=5\r\n");
    set(0, "a.ini");
    set(1, "case.ini");
    ScriptAssembler a;
    a.call(kGetProfileString, 30, {text(0), text(1), text(2), sreg(2), sreg(0)});  // k= and blanks
    a.call(kGetProfileString, 31, {text(0), text(1), text(2), sreg(3), sreg(1)});  // [s] is not [S]
    // The number is read up to the first character that is no digit, so "12abc" gives 12.
    a.call(kGetProfileInt, 32, {text(0), text(3), imm(9), sreg(0)});
    a.call(kGetProfileInt, 33, {text(0), text(4), imm(9), sreg(0)});
    // A value of blanks counts as missing for integers too and gives the 9, unlike "abc", which is
    // present and gives 0.
    a.call(kGetProfileInt, 34, {text(0), text(1), imm(9), sreg(0)});
    a.call(kGetProfileInt, 35, {text(0), text(3), imm(9), sreg(1)});
    run(a);
    EXPECT_EQ(get(2), "dflt");
    EXPECT_EQ(t.reg(30), 4u);
    EXPECT_EQ(get(3), "dflt");
    EXPECT_EQ(t.reg(32), 12u);
    EXPECT_EQ(t.reg(33), 0u);  // a value without digits is 0, not the default
    EXPECT_EQ(t.reg(34), 9u);
    EXPECT_EQ(t.reg(35), 9u);
}

TEST_F(IniCommands, RefusedDestinationsNamesAndLines) {
    texts({"S", "k", "v", "two\r\nlines", "x"});
    // The file exists and holds k=outside, so getting the default "x" proves that the name was
    // refused, not that nothing was found.
    put(data_ + "\\..\\OUT.INI", "[S]\r\nk=outside\r\n");
    set(0, "..\\out.ini");
    set(1, "c:\\out.ini");
    set(2, "ok.ini");
    // The plain number lacks the string register tag. As a destination it makes the read return
    // 0xFFFFFFFF instead of a length.
    t.c()->memory.registers[40] = 5;  // not a string register
    ScriptAssembler a;
    a.call(kGetProfileString, 30, {text(0), text(1), text(2), reg(40), sreg(2)});
    a.call(kGetProfileString, 31, {text(0), text(1), text(4), sreg(3), sreg(0)});
    a.call(kWriteProfileString, 32, {text(0), text(1), text(2), sreg(0)});
    a.call(kWriteProfileInt, 33, {text(0), text(1), imm(1), sreg(1)});
    a.call(kWriteProfileString, 34, {text(0), text(1), text(3), sreg(2)});
    // Here the line break is in the section name, while the call before has it in the value. Both
    // must fail.
    a.call(kWriteProfileString, 35, {text(3), text(1), text(2), sreg(2)});
    uint32_t since = kiv_test()->log_last_seq();
    run(a);
    EXPECT_EQ(t.reg(30), 0xFFFFFFFFu);
    EXPECT_TRUE(logged(since, "get_private_profile_string はstring型を指定していません。"));
    EXPECT_EQ(get(3), "x");  // the file beside the data folder is not read
    EXPECT_TRUE(logged(since, "ini file error : ..\\OUT.INI"));
    EXPECT_EQ(t.reg(32), 0u);
    EXPECT_EQ(t.reg(33), 0u);
    EXPECT_TRUE(logged(since, "ini file error : C:\\OUT.INI"));
    // The refused write to "..\\out.ini" must leave the existing file byte for byte as it was.
    EXPECT_EQ(file_text(data_ + "\\..\\OUT.INI"), "[S]\r\nk=outside\r\n");
    // A line break would add lines of its own to the file.
    EXPECT_EQ(t.reg(34), 0u);
    EXPECT_EQ(t.reg(35), 0u);
    EXPECT_TRUE(logged(since, "ini write error : line break in [S] k"));
    // The check comes before the file is touched, so a refused write does not even leave an empty
    // OK.INI.
    EXPECT_FALSE(exists(save_ + "\\OK.INI"));
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
}

TEST_F(IniCommands, NothingIsWrittenWithoutASaveFolder) {
    texts({"S", "k", "v"});
    // Undoes what SetUp set. With an empty folder, folder + "\\" + name would be "\\ROOT.INI", a
    // file in the root of the current drive, so the write has to be refused.
    g_app_info.save_folder[0] = '\0';
    set(0, "root.ini");
    ScriptAssembler a;
    a.call(kWriteProfileString, 30, {text(0), text(1), text(2), sreg(0)});
    run(a);
    EXPECT_EQ(t.reg(30), 0u);
    EXPECT_FALSE(exists("\\ROOT.INI"));
}
