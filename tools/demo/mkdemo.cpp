// Builds the demo game folder:  mkdemo.exe GAME_DIR BIN_DIR
//
// GAME_DIR receives kestrav.exe and dll\KIV.dll from BIN_DIR, data\archive.dat
// and the compiled demo script with its tables. The script counts its runs in
// the persistent system memory, throws dice and prints what it does to the
// debug output (the engine log), waiting between lines.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "script_asm.h"
#include "tables.h"

using namespace fixtures;

namespace {

// Command ids: module in the high half, index in the low half.
constexpr uint32_t kWait = 0x00070000u;
constexpr uint32_t kDebugPrint = 0x000F0000u;
constexpr uint32_t kDebugSetWindowTitle = 0x000F0002u;
constexpr uint32_t kDebugPrintf = 0x000F0004u;
constexpr uint32_t kRandom = 0x00140000u;

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool copy(const std::string& from, const std::string& to) {
    if (CopyFileA(from.c_str(), to.c_str(), FALSE)) return true;
    std::fprintf(stderr, "mkdemo: cannot copy %s to %s (%lu)\n", from.c_str(), to.c_str(), GetLastError());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdemo GAME_DIR BIN_DIR\n");
        return 2;
    }
    const std::string game = argv[1];
    const std::string bin = argv[2];
    CreateDirectoryA(game.c_str(), nullptr);
    CreateDirectoryA((game + "\\dll").c_str(), nullptr);
    CreateDirectoryA((game + "\\data").c_str(), nullptr);
    if (!copy(bin + "\\kestrav.exe", game + "\\kestrav.exe") || !copy(bin + "\\dll\\KIV.dll", game + "\\dll\\KIV.dll"))
        return 1;

    // Texts: the operand of each record is its byte offset in Text.dat.
    std::vector<TextEntry> texts = {
        {1, "ケストラヴ デモ"},
        {2, "デモを開始します。起動 %d 回目です。"},
        {3, "さいころ %d 回目: %d"},
        {4, "デモを終わります。"},
    };
    std::vector<uint32_t> at;
    auto text = text_table(texts, true, &at);
    auto title = imm((int32_t)at[0]), hello = imm((int32_t)at[1]), dice = imm((int32_t)at[2]),
         bye = imm((int32_t)at[3]);
    const Operand none = imm(0x0FFFFFFF);

    ScriptAssembler a;
    Label top = a.label(), done = a.label();
    a.call(kDebugSetWindowTitle, 0, {title, imm(0)});
    a.add(sys(0), imm(1));  // the run counter lives in system.dat
    a.call(kDebugPrintf, 0, {hello, sys(0), none, none, none, none, none, none});
    a.mov(reg(3), imm(0));
    a.bind(top);
    a.add(reg(3), imm(1));
    a.call(kRandom, 2, {imm(1), imm(6)});
    a.call(kDebugPrintf, 0, {dice, reg(3), reg(2), none, none, none, none, none});
    a.call(kWait, 0, {imm(500), imm(1)});
    a.mov(reg(4), reg(3));
    a.lt(reg(4), imm(6));
    a.jz(done, reg(4));
    a.jmp(top);
    a.bind(done);
    a.call(kDebugPrint, 0, {bye});
    a.call(kWait, 0, {imm(1000), imm(1)});
    a.end();

    const std::string data = game + "\\data\\";
    bool ok = write_file(data + "archive.dat", std::vector<uint8_t>{'d', 'e', 'm', 'o'}) &&
              write_file(data + "Script.src", a.script()) && write_file(data + "Text.dat", text) &&
              write_file(data + "File.dat", file_table({"DEMO"}, true)) &&
              write_file(data + "Mem.dat", mem_table({0}, true)) && write_file(data + "Point.dat", a.points(true));
    if (!ok) {
        std::fprintf(stderr, "mkdemo: cannot write the game data in %s\n", data.c_str());
        return 1;
    }
    std::printf("mkdemo: demo game in %s\n", game.c_str());
    return 0;
}
