// Builds the demo game folder:  mkdemo.exe GAME_DIR BIN_DIR
//
// GAME_DIR receives kestrav.exe and dll\KIV.dll from BIN_DIR, data\archive.dat
// and the compiled demo script with its tables and pictures. The script
// counts its runs in the persistent system memory, opens the text window
// with a named speaker and a line that types itself out, waits for a click,
// shows a second line, then throws dice and prints what it does to the debug
// output (the engine log), waiting between lines.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_writer.h"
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
constexpr uint32_t kTextInit = 0x00020000u;
constexpr uint32_t kTextSetIcon = 0x00020001u;
constexpr uint32_t kText = 0x00020002u;
constexpr uint32_t kTextHide = 0x00020003u;
constexpr uint32_t kTextSetBase = 0x00020016u;
constexpr uint32_t kTextSetColor = 0x0002001Cu;
constexpr uint32_t kTextSetIconMode = 0x00020020u;

// The window's picture: a dark blue panel with a lighter rim.
std::vector<uint32_t> panel(uint32_t w, uint32_t h) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            bool rim = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
            px[size_t(y) * w + x] = rim ? 0xE08090C0u : 0xC0101830u;
        }
    return px;
}

// The click-wait icon: a small downward triangle.
std::vector<uint32_t> arrow(uint32_t size) {
    std::vector<uint32_t> px(size_t(size) * size, 0);
    for (uint32_t y = 0; y < size / 2; ++y)
        for (uint32_t x = y; x < size - y; ++x) px[size_t(y + size / 4) * size + x] = 0xFFFFD080u;
    return px;
}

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
    if (!copy(bin + "\\kestrav.exe", game + "\\kestrav.exe") ||
        !copy(bin + "\\dll\\KIV.dll", game + "\\dll\\KIV.dll"))
        return 1;

    // Texts: the operand of each record is its byte offset in Text.dat.
    std::vector<TextEntry> texts = {
        {1, "ケストラヴ デモ"},
        {2, "デモを開始します。起動 %d 回目です。"},
        {3, "さいころ %d 回目: %d"},
        {4, "デモを終わります。"},
        {5, "アオイ"},
        {6, "ようこそ、ケストラヴへ。これは文字が左から右へ現れるデモです。"},
        {7, "クリックで次の行へ進みました。"},
    };
    std::vector<uint32_t> at;
    auto text = text_table(texts, true, &at);
    auto title = imm((int32_t)at[0]), hello = imm((int32_t)at[1]), dice = imm((int32_t)at[2]),
         bye = imm((int32_t)at[3]), speaker = imm((int32_t)at[4]), line1 = imm((int32_t)at[5]),
         line2 = imm((int32_t)at[6]);
    const Operand none = imm(0x0FFFFFFF);
    // File.dat, sorted: DEMO 0, ICON 1, WINDOW 2.
    const Operand icon = imm(1), window = imm(2);

    ScriptAssembler a;
    Label top = a.label(), done = a.label();
    a.call(kDebugSetWindowTitle, 0, {title, imm(0)});
    a.add(sys(0), imm(1));  // the run counter lives in system.dat
    a.call(kDebugPrintf, 0, {hello, sys(0), none, none, none, none, none, none});
    // The text window: 28-pixel text in a 1120 x 120 box, the speaker's
    // name above it in the speaker's colour, the icon after the last glyph.
    a.call(kTextInit, 0, {imm(28), imm(88), imm(572), imm(1104), imm(120), imm(88), imm(526), imm(0)});
    a.call(kTextSetBase, 0, {window, imm(40), imm(500), imm(0)});
    a.call(kTextSetIcon, 0, {imm(0), icon, imm(0), imm(0)});
    a.call(kTextSetIconMode, 0, {imm(1)});
    a.call(kTextSetColor, 0, {imm(0), speaker, imm(0xFFD080), imm(0x000000)});
    a.call(kText, 0, {none, speaker, line1, imm(2000)});
    a.call(kText, 0, {none, none, line2, imm(1000)});
    a.call(kTextHide, 0, {imm(0)});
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
              write_file(data + "File.dat", file_table({"DEMO", "ICON", "WINDOW"}, true)) &&
              write_file(data + "WINDOW.bmp", kestrav::fixtures::bmp_encode(1200, 200, panel(1200, 200))) &&
              write_file(data + "ICON.bmp", kestrav::fixtures::bmp_encode(24, 24, arrow(24))) &&
              write_file(data + "Mem.dat", mem_table({0}, true)) &&
              write_file(data + "Point.dat", a.points(true));
    if (!ok) {
        std::fprintf(stderr, "mkdemo: cannot write the game data in %s\n", data.c_str());
        return 1;
    }
    std::printf("mkdemo: demo game in %s\n", game.c_str());
    return 0;
}
