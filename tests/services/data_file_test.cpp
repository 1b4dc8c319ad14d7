// Module 18's data-file commands on files in the engine's data folder.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "services/services.h"
#include "tables.h"
#include "test_env.h"

namespace {

using fixtures::imm;
using fixtures::Operand;
using fixtures::reg;
using fixtures::ScriptAssembler;

// Runs small assembled scripts against text files in a fresh data folder and checks what the
// commands leave in registers, temp memory, string registers, the log and the list of open files.
// A test writes its files and assembles its calls first; run() then loads the script and runs a
// frame, so the expectations follow it. The handle travels from call to call through R[50]. Tests
// that check the log take a sequence number just before run(), which keeps earlier lines out of
// the match.
constexpr uint16_t kHandle = 50;  // R[50]: the handle open_file gave
constexpr uint16_t kName = 51;    // R[51]: string register 0 as a value
constexpr uint16_t kOther = 52;   // R[52]: a second handle

class DataFiles : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = fresh_folder("sysdata_data");
        set_data_folder(data_);
        // Kept as a member because file() searches these same bytes for the index a script passes
        // to open_file.
        files_ = fixtures::file_table({"TABLE.TXT", "PLAIN.TXT"});
        t.set_file_table(files_);
        // open_file takes a file-table index or, through this value, whatever name() last put into
        // string register 0.
        t.c()->memory.registers[kName] = kStringRegisterTag | 0;
    }
    Operand file(const char* name) { return imm(fixtures::file_index(files_, name)); }
    void write(const std::string& name, const std::string& text) {
        ASSERT_TRUE(write_bytes(data_ + "\\" + name, std::vector<uint8_t>(text.begin(), text.end())));
    }
    void name(const char* text) { strcpy(t.c()->memory.string_registers[0], text); }
    void run(const ScriptAssembler& a) {
        t.load(a);
        t.frame();
    }
    std::string reg_text(int n) { return t.c()->memory.string_registers[n]; }
    uint32_t temp(int i) { return t.c()->memory.temp_memory[i]; }

    std::string data_;
    std::vector<uint8_t> files_;
    TestGame t;
};

}  // namespace

TEST_F(DataFiles, ValuesAndStringsOfAnOpenFile) {
    // The block holds six values: 10, -3, 0x80000000, 7, 0x80000006 and 8. A string's value is bit
    // 31 plus the byte offset of its record: "ab c" takes a 2-byte length and 4 bytes of text, so
    // "xy" starts at 6.
    write("TABLE.TXT", "10, -3, \"ab c\" ,7\r\n\r\n// the names\r\n\"xy\", 8\r\n");
    t.c()->memory.registers[53] = kStringRegisterTag | 1;
    t.c()->memory.registers[54] = kStringRegisterTag | 2;
    ScriptAssembler a;
    a.call(kOpenFile, kHandle, {file("TABLE.TXT")});
    // The arguments are the handle, the first temp word and the number of values. The next read
    // goes on where this one stopped, at the value of "ab c".
    a.call(kReadFile, 30, {reg(kHandle), imm(0), imm(2)});
    a.call(kReadFile, 31, {reg(kHandle), imm(2), imm(2)});
    a.call(kSetFilePointer, 0, {reg(kHandle), imm(0), imm(0)});  // rewind
    a.call(kReadFile, 32, {reg(kHandle), imm(10), imm(6)});
    a.call(kReadFile, 33, {reg(kHandle), imm(0), imm(1)});  // past the values
    // Method 1 counts in values from the current position: 6 - 2 = 4 is the value of "xy". This
    // also needs the failed read before it to have left the position at 6.
    a.call(kSetFilePointer, 0, {reg(kHandle), imm(-2), imm(1)});
    a.call(kReadFile, 34, {reg(kHandle), imm(20), imm(1)});
    a.call(kSetFilePointer, 0, {reg(kHandle), imm(0), imm(0)});
    a.call(kReadFile, 35, {reg(kHandle), imm(252), imm(5)});  // five values, but 252 + 5 passes 256 words
    a.call(kReadFile, 37, {reg(kHandle), imm(40), imm(1)});   // and the position did not move
    // R[60] selects the temp word. The six-value read started at word 10, so word 12 holds the
    // value of "ab c" and word 14 that of "xy".
    a.mov(reg(60), imm(12));
    a.call(kFileString, 0, {reg(kHandle), fixtures::temp(60), reg(53)});
    a.mov(reg(60), imm(14));
    a.call(kFileString, 0, {reg(kHandle), fixtures::temp(60), reg(54)});
    a.call(kCloseFile, 0, {reg(kHandle)});
    a.call(kReadFile, 36, {reg(kHandle), imm(0), imm(1)});
    uint32_t since = kiv_test()->log_last_seq();
    run(a);
    EXPECT_NE(t.reg(kHandle), 0u);
    EXPECT_EQ(t.reg(30), 1u);
    EXPECT_EQ(temp(0), 10u);
    EXPECT_EQ(temp(1), (uint32_t)-3);
    EXPECT_EQ(t.reg(31), 1u);
    EXPECT_EQ(temp(2), 0x80000000u);
    EXPECT_EQ(temp(3), 7u);
    EXPECT_EQ(t.reg(32), 1u);
    const uint32_t all[] = {10, (uint32_t)-3, 0x80000000u, 7, 0x80000006u, 8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(temp(10 + i), all[i]) << i;
    EXPECT_EQ(t.reg(33), 0u);
    EXPECT_EQ(t.reg(34), 1u);
    EXPECT_EQ(temp(20), 0x80000006u);
    EXPECT_EQ(t.reg(35), 0u);
    // The refused read copies nothing at all, not even into word 252, which by itself would fit.
    EXPECT_EQ(temp(252), 0u);
    EXPECT_EQ(temp(40), 10u);
    EXPECT_TRUE(logged(since, "read_file eof"));
    EXPECT_EQ(reg_text(1), "ab c");
    EXPECT_EQ(reg_text(2), "xy");
    // The handle died with close_file.
    EXPECT_EQ(t.reg(36), 0u);
    EXPECT_TRUE(logged(since, "read_file not handle"));
    // close_file must also take the file off the open list, not just make the handle fail.
    EXPECT_EQ(KivListGetDataCount(t.c()->memory.open_file_list, kTagDataFile), 0);
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
}

TEST_F(DataFiles, SeekFromTheEndCountsTheWholeBlock) {
    write("PLAIN.TXT", "1,2,3\n");
    write("TABLE.TXT", "1,2,\"s\"\n");
    ScriptAssembler a;
    a.call(kOpenFile, kHandle, {file("PLAIN.TXT")});
    // Method 2 counts from the end of the block. Three values make 12 bytes and there are no
    // strings, so -1 leads to byte 8, the value 3.
    a.call(kSetFilePointer, 0, {reg(kHandle), imm(-1), imm(2)});
    a.call(kReadFile, 30, {reg(kHandle), imm(0), imm(1)});
    // The read before this ended at the last value. If method 7 rewound the file, the next read
    // would succeed and R[31] would be 1.
    a.call(kSetFilePointer, 0, {reg(kHandle), imm(0), imm(7)});  // another method: nothing
    a.call(kReadFile, 31, {reg(kHandle), imm(1), imm(1)});
    a.call(kOpenFile, kOther, {file("TABLE.TXT")});
    // 12 value bytes and a 3-byte record: -1 from the end is no value.
    a.call(kSetFilePointer, 0, {reg(kOther), imm(-1), imm(2)});
    // The block has 15 bytes, so the seek leads to 15 - 4 = 11. Only one value byte is left before
    // the strings, too few for a read.
    a.call(kReadFile, 32, {reg(kOther), imm(2), imm(1)});
    run(a);
    EXPECT_EQ(t.reg(30), 1u);
    EXPECT_EQ(temp(0), 3u);
    EXPECT_EQ(t.reg(31), 0u);
    EXPECT_EQ(t.reg(32), 0u);
    EXPECT_EQ(KivListGetDataCount(t.c()->memory.open_file_list, kTagDataFile), 2);
}

TEST_F(DataFiles, FilesThatCannotBeOpenedGiveNoHandle) {
    // This file really exists beside the data folder, so the failure for "..\\outside.txt" comes
    // from the name and not from a missing file.
    ASSERT_TRUE(write_bytes(data_ + "\\..\\OUTSIDE.TXT", {'1'}));
    const char* names[] = {"missing.txt", "..\\outside.txt", "c:\\windows\\win.ini"};
    const char* logs[] = {"open_file error : MISSING.TXT", "open_file error : ..\\OUTSIDE.TXT",
                          "open_file error : C:\\WINDOWS\\WIN.INI"};
    for (int i = 0; i < 3; ++i) {
        name(names[i]);
        ScriptAssembler a;
        // The 77 makes the later 0 meaningful: open_file has to write its result when it fails
        // too.
        a.mov(reg(kHandle), imm(77));
        a.call(kOpenFile, kHandle, {reg(kName)});
        uint32_t since = kiv_test()->log_last_seq();
        run(a);
        EXPECT_EQ(t.reg(kHandle), 0u) << names[i];
        EXPECT_TRUE(logged(since, logs[i])) << names[i];
    }
    EXPECT_EQ(KivListGetDataCount(t.c()->memory.open_file_list, kTagDataFile), 0);
}

TEST_F(DataFiles, HandlesThatNameNoOpenFileTouchNothing) {
    // The values are 5 and 0x80000000, and the string area is one 3-byte record. Offset 3, tried
    // below, is therefore just past its end.
    write("TABLE.TXT", "5,\"s\"\n");
    ScriptAssembler a;
    a.call(kOpenFile, kHandle, {file("TABLE.TXT")});
    for (int32_t handle : {0, 0x1234, 0x0FFFFFF0}) {
        a.call(kReadFile, 30, {imm(handle), imm(0), imm(1)});
        a.call(kSetFilePointer, 0, {imm(handle), imm(1), imm(0)});
        a.call(kFileString, 0, {imm(handle), imm(0), reg(kName)});
        a.call(kCloseFile, 0, {imm(handle)});
    }
    // A value that names no record, and a destination that is no register.
    t.c()->memory.registers[61] = 0x80000003u;  // no immediate reaches this far
    // This value does name the record of "s", so its file_string call can fail only because of the
    // destination.
    t.c()->memory.registers[62] = 0x80000000u;
    a.call(kFileString, 0, {reg(kHandle), reg(61), reg(kName)});
    a.call(kFileString, 0, {reg(kHandle), reg(62), imm(3)});
    // Gives 5 only if the seeks to value 1 through the bad handles left this file's position at 0.
    a.call(kReadFile, 31, {reg(kHandle), imm(0), imm(1)});
    // String register 0 is the destination of the failing file_string calls, so any text they
    // wrote would replace this one.
    name("KEEP");
    uint32_t since = kiv_test()->log_last_seq();
    run(a);
    for (const char* line :
         {"read_file not handle", "set_file_pointer not handle", "file_string not handle", "close_file not handle",
          "file_string error : 0x80000003", "file_string : string型以外の型を指定しました。"})
        EXPECT_TRUE(logged(since, line)) << line;
    EXPECT_EQ(t.reg(30), 0u);
    EXPECT_EQ(t.reg(31), 1u);  // the real file was left as it was
    EXPECT_EQ(temp(0), 5u);
    EXPECT_EQ(reg_text(0), "KEEP");
    EXPECT_EQ(KivListGetDataCount(t.c()->memory.open_file_list, kTagDataFile), 1);
}
