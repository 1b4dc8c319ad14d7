// The scripts' own files in the real kestrav.exe: an ini written in one run
// and read back in the next, and a data file read out of an archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_game.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;

namespace {

// Two scripts run one after the other in the same GameFolder, so the PLAYER.INI that the first
// writes into the save folder is what the second reads. Each script puts its results into
// SystemMemory with e2e::store, and the test reads them from system.dat once the game has exited.
// That memory outlives a run, so the second script uses slots 11 to 13, apart from the first one's
// 1 to 6, and no old value can pass for a new result.
constexpr uint32_t kString = 0x00120006u;
constexpr uint32_t kStrgetcf = 0x00120005u;
constexpr uint32_t kStrlenf = 0x00120015u;
constexpr uint32_t kOpenFile = 0x0012001Eu;
constexpr uint32_t kReadFile = 0x0012001Fu;
constexpr uint32_t kCloseFile = 0x00120020u;
constexpr uint32_t kFileString = 0x00120022u;
constexpr uint32_t kGetProfileString = 0x00120024u;
constexpr uint32_t kGetProfileInt = 0x00120025u;
constexpr uint32_t kWriteProfileString = 0x00120026u;
constexpr uint32_t kWriteProfileInt = 0x00120027u;

// Numbers run from 1 without gaps, because the test finds text n at position n - 1 of the operand
// list.
const std::vector<TextEntry> kTexts = {{1, "Player"}, {2, "name"}, {3, "Kestrel 7"}, {4, "level"}, {5, "?"}};

// The tables beside the script: File.dat names the ini and the data file.
bool write_game(GameFolder& game, const ScriptAssembler& a) {
    // e2e::write_script_game does not fit here, since its File.dat names only "E2E". Script.src
    // and Point.dat must come from the same assembler, or the labels would not match the code.
    return game.write_data_file("Script.src", a.script()) &&
           game.write_data_file("Text.dat", text_table(kTexts, true)) &&
           game.write_data_file("File.dat", file_table({"PLAYER.INI", "TABLE.TXT"}, true)) &&
           game.write_data_file("Mem.dat", mem_table({0}, true)) && game.write_data_file("Point.dat", a.points(true));
}

}  // namespace

TEST(FileCommandsE2E, IniRoundTripAcrossRunsAndADataFileFromAnArchive) {
    std::vector<uint32_t> texts;
    // Built here only for the operands; it must use the same texts as write_game, or they would
    // point to other places in Text.dat.
    text_table(kTexts, true, &texts);
    // Only for looking up indexes: the names and their order must match the File.dat of
    // write_game.
    const auto files = file_table({"PLAYER.INI", "TABLE.TXT"});
    const Operand ini = imm(file_index(files, "PLAYER.INI")), table = imm(file_index(files, "TABLE.TXT"));
    auto text = [&](int number) { return imm((int32_t)texts[number - 1]); };

    GameFolder game(e2e::folder_for("files"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(game.write_archive_dat("base"));
    const std::string data = "// stats\r\n3, -4, \"Kestrel\"\r\n";
    // TABLE.TXT is put only into the archive, not written loose, so opening it has to go through
    // base.
    ASSERT_TRUE(game.write_archive("base", {{"TABLE.TXT", std::vector<uint8_t>(data.begin(), data.end())}}));

    {
        ScriptAssembler a;
        a.call(kString, 10, {imm(0)});
        a.call(kWriteProfileString, 11, {text(1), text(2), text(3), ini});
        a.call(kWriteProfileInt, 12, {text(1), text(4), imm(12), ini});
        e2e::store(a, 1, reg(11));
        e2e::store(a, 2, reg(12));
        a.call(kOpenFile, 13, {table});
        // The three values land in temp 0 to 2: 3, -4 and the string. The comment line of the data
        // takes no slot.
        a.call(kReadFile, 14, {reg(13), imm(0), imm(3)});
        a.mov(reg(15), imm(0));
        e2e::store(a, 3, temp(15));
        a.mov(reg(15), imm(1));
        e2e::store(a, 4, temp(15));
        a.mov(reg(15), imm(2));
        // Temp 2 is turned into text through the open file, so this comes before kCloseFile.
        a.call(kFileString, 0, {reg(13), temp(15), reg(10)});
        a.call(kStrlenf, 16, {reg(10)});
        e2e::store(a, 5, reg(16));
        e2e::store(a, 6, reg(14));
        a.call(kCloseFile, 0, {reg(13)});
        a.end();
        ASSERT_TRUE(write_game(game, a));
        e2e::GameRun run = e2e::run_game(game, {.max_frames = 50});
        ASSERT_TRUE(run.clean()) << e2e::describe(run);
        auto sys = e2e::read_system_dat(game.save_dir());
        ASSERT_TRUE(sys.has_value());
        const std::vector<uint32_t>& m = sys->memory;
        EXPECT_EQ(m[1], 1u);
        EXPECT_EQ(m[2], 1u);
        EXPECT_EQ(m[3], 3u);
        EXPECT_EQ(m[4], (uint32_t)-4);
        EXPECT_EQ(m[5], 7u);  // "Kestrel"
        EXPECT_EQ(m[6], 1u);
    }
    const std::string stored = e2e::text_of(kestrav::fixtures::read_file(game.save_dir() + "\\PLAYER.INI"));
    EXPECT_NE(stored.find("[Player]"), std::string::npos) << stored;
    // The string is stored in quotes, while the integer below is stored bare.
    EXPECT_NE(stored.find("name=\"Kestrel 7\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("level=12"), std::string::npos) << stored;

    {
        ScriptAssembler a;
        a.call(kString, 10, {imm(0)});
        // The default -1 differs from the stored 12, so a key that is not found fails the check.
        a.call(kGetProfileInt, 11, {text(1), text(4), imm(-1), ini});
        a.call(kGetProfileString, 12, {text(1), text(2), text(5), reg(10), ini});
        a.call(kStrgetcf, 13, {reg(10), imm(8), imm(1)});  // the 7 of "KESTREL 7"
        e2e::store(a, 11, reg(11));
        e2e::store(a, 12, reg(12));
        e2e::store(a, 13, reg(13));
        a.end();
        ASSERT_TRUE(write_game(game, a));
        e2e::GameRun run = e2e::run_game(game, {.max_frames = 50});
        ASSERT_TRUE(run.clean()) << e2e::describe(run);
        auto sys = e2e::read_system_dat(game.save_dir());
        ASSERT_TRUE(sys.has_value());
        const std::vector<uint32_t>& m = sys->memory;
        EXPECT_EQ(m[11], 12u);
        // "Kestrel 7" has 9 characters, so the quotes in the ini are not part of the value read
        // back.
        EXPECT_EQ(m[12], 9u);
        // The character at index 8 comes back as the number 7, not as its character code.
        EXPECT_EQ(m[13], 7u);
    }
}
