// Builds the demo game folder:  mkdemo.exe GAME_DIR BIN_DIR
//
// GAME_DIR receives kestrav.exe and dll\KIV.dll from BIN_DIR, data\archive.dat
// and the compiled demo script with its tables and pictures. The script shows
// a daytime background with a character, counts its runs in the persistent
// system memory, opens the text window with a named speaker and a line that
// types itself out, waits for a click, shows a second line and waits again;
// then it throws dice and prints what it does to the debug output (the engine
// log), waiting between lines; half way the scene turns to evening and the
// character changes, both through layer transitions.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "image_writer.h"
#include "script_asm.h"
#include "tables.h"
#include "vzt_writer.h"

using namespace fixtures;

namespace {

// Command ids: module in the high half, index in the low half.
constexpr uint32_t kWait = 0x00070000u;
constexpr uint32_t kDebugPrint = 0x000F0000u;
constexpr uint32_t kDebugSetWindowTitle = 0x000F0002u;
constexpr uint32_t kDebugPrintf = 0x000F0004u;
constexpr uint32_t kRandom = 0x00140000u;
constexpr uint32_t kSpSet = 0x00030002u;
constexpr uint32_t kSpSetTransition = 0x00030032u;
constexpr uint32_t kRun = 0x00160000u;
constexpr uint32_t kRunNoWait = 0x00160001u;
constexpr uint32_t kTextInit = 0x00020000u;
constexpr uint32_t kTextSetIcon = 0x00020001u;
constexpr uint32_t kText = 0x00020002u;
constexpr uint32_t kTextHide = 0x00020003u;
constexpr uint32_t kTextSetBase = 0x00020016u;
constexpr uint32_t kTextSetColor = 0x0002001Cu;
constexpr uint32_t kTextSetIconMode = 0x00020020u;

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

// ---------------------------------------------------------------------------
// The demo's pictures, drawn here.

uint32_t mix(uint32_t a, uint32_t b, float t) {
    auto ch = [&](int shift) {
        float x = float((a >> shift) & 255) * (1 - t) + float((b >> shift) & 255) * t;
        return uint32_t(x + 0.5f) << shift;
    };
    return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

// A sky from top to horizon, a ground below it, and a round light.
std::vector<uint8_t> scenery(uint32_t sky_top, uint32_t sky_low, uint32_t ground, uint32_t light, int lx, int ly) {
    kestrav::fixtures::VztPicture pic;
    pic.width = 1280;
    pic.height = 720;
    pic.pixels.resize(1280 * 720);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) {
            uint32_t c =
                y < 520 ? mix(sky_top, sky_low, float(y) / 520) : mix(ground, 0xFF000000u, float(y - 520) / 400);
            float d = std::hypot(float(x - lx), float(y - ly));
            if (d < 60) c = light;
            else if (d < 90 && y < 520) c = mix(light, c, (d - 60) / 30);
            pic.pixels[size_t(y) * 1280 + x] = c;
        }
    return kestrav::fixtures::vzt_encode(pic, true);
}

// A standing figure on a transparent ground: head, hair, coat and a scarf.
std::vector<uint8_t> figure(uint32_t coat, uint32_t scarf, uint32_t hair) {
    constexpr int w = 360, h = 600;
    kestrav::fixtures::VztPicture pic;
    pic.width = w;
    pic.height = h;
    pic.pixels.assign(size_t(w) * h, 0);
    auto put = [&](int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < w && y < h) pic.pixels[size_t(y) * w + x] = c;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float dx = float(x - w / 2);
            float head = std::hypot(dx, float(y - 110) * 1.1f);
            if (y > 190) {
                float half = 70 + float(y - 190) * 0.25f;  // the coat widens downwards
                if (std::fabs(dx) < half) put(x, y, y < 235 ? scarf : coat);
            }
            if (head < 78) put(x, y, y < 75 || (y < 120 && std::fabs(dx) > 62) ? hair : 0xFFF6D8C0u);
            if (head < 78 && y > 100 && y < 112 && (std::fabs(dx + 26) < 7 || std::fabs(dx - 26) < 7))
                put(x, y, 0xFF302020u);  // eyes
        }
    return kestrav::fixtures::vzt_encode(pic, true);
}

// The text window's picture: a dark blue panel with a lighter rim.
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

    // File.dat: index 0 stays unused, as a file value of 0 names no file.
    const std::vector<std::string> files = {"", "BG_DAY", "BG_EVENING", "CHARA_A", "CHARA_B", "DEMO", "ICON", "WINDOW"};
    const std::vector<uint8_t> file_dat = file_table(files, true);
    const std::vector<uint8_t> file_plain = file_table(files);
    auto file = [&](const char* name) { return imm(file_index(file_plain, name)); };

    ScriptAssembler a;
    Label top = a.label(), done = a.label(), keep = a.label();
    a.call(kDebugSetWindowTitle, 0, {title, imm(0)});
    // A day scene, brought in by a crossfade from the black start.
    a.call(kSpSet, 0, {file("BG_DAY"), imm(0), imm(10), imm(0)});
    a.call(kSpSet, 0, {file("CHARA_A"), imm(10), imm(10), imm(2)});
    a.call(kRun, 0, {imm(0), imm(500), imm(0)});
    a.add(sys(0), imm(1));  // the run counter lives in system.dat
    a.call(kDebugPrintf, 0, {hello, sys(0), none, none, none, none, none, none});
    // The text window: 28-pixel text in a 1104 x 120 box, the speaker's
    // name above it in the speaker's colour, the icon after the last glyph.
    a.call(kTextInit, 0, {imm(28), imm(88), imm(572), imm(1104), imm(120), imm(88), imm(526), imm(0)});
    a.call(kTextSetBase, 0, {file("WINDOW"), imm(40), imm(500), imm(0)});
    a.call(kTextSetIcon, 0, {imm(0), file("ICON"), imm(0), imm(0)});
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
    // After the third throw evening falls and the character changes, each
    // layer through its own transition while the dice go on.
    a.mov(reg(5), reg(3));
    a.eq(reg(5), imm(3));
    a.jz(keep, reg(5));
    a.call(kSpSetTransition, 0, {file("BG_EVENING"), imm(0), imm(0), imm(1000)});
    a.call(kSpSetTransition, 0, {file("CHARA_B"), imm(10), imm(4), imm(1000)});
    a.call(kRunNoWait, 0);
    a.bind(keep);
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
    bool ok =
        write_file(data + "archive.dat", std::vector<uint8_t>{'d', 'e', 'm', 'o'}) &&
        write_file(data + "Script.src", a.script()) && write_file(data + "Text.dat", text) &&
        write_file(data + "File.dat", file_dat) &&
        write_file(data + "WINDOW.bmp", kestrav::fixtures::bmp_encode(1200, 200, panel(1200, 200))) &&
        write_file(data + "ICON.bmp", kestrav::fixtures::bmp_encode(24, 24, arrow(24))) &&
        write_file(data + "BG_DAY.vzt", scenery(0xFF3A7BD5u, 0xFFB9E2F5u, 0xFF4E9A3Cu, 0xFFFFF4C0u, 1040, 140)) &&
        write_file(data + "BG_EVENING.vzt", scenery(0xFF2B1B4Au, 0xFFF08A4Bu, 0xFF3B2E2Au, 0xFFFFE9B0u, 240, 420)) &&
        write_file(data + "CHARA_A.vzt", figure(0xFF2C3E70u, 0xFFE8E8E8u, 0xFF4A3020u)) &&
        write_file(data + "CHARA_B.vzt", figure(0xFF9C2E3Au, 0xFFF2C14Eu, 0xFF4A3020u)) &&
        write_file(data + "Mem.dat", mem_table({0}, true)) && write_file(data + "Point.dat", a.points(true));
    if (!ok) {
        std::fprintf(stderr, "mkdemo: cannot write the game data in %s\n", data.c_str());
        return 1;
    }
    std::printf("mkdemo: demo game in %s\n", game.c_str());
    return 0;
}
