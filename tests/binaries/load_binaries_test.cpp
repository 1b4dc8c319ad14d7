// The shipped DLLs load under Wine and offer their entry points by name.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string bin(const char* name) { return std::string(KESTRAV_BIN_DIR) + "/" + name; }

std::vector<std::string> def_exports(const std::string& def) {
    std::ifstream in(def);
    std::vector<std::string> names;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("EXPORTS", 0) == 0) {
            inside = true;
            continue;
        }
        size_t b = line.find_first_not_of(" \t");
        if (!inside || b == std::string::npos || line[b] == ';') continue;
        size_t e = line.find_first_of(" \t\r", b);
        names.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    }
    return names;
}

TEST(Binaries, EngineExportsEveryNameOfItsDefFile) {
    HMODULE kiv = LoadLibraryA(bin("KIV.dll").c_str());
    ASSERT_NE(kiv, nullptr);
    auto names = def_exports(std::string(KESTRAV_SOURCE_DIR) + "/engine/kiv.def");
    ASSERT_GT(names.size(), 190u);
    for (const auto& n : names) EXPECT_NE(GetProcAddress(kiv, n.c_str()), nullptr) << n;
}

TEST(Binaries, LocalizationModuleLoadsAndHasItsOrdinalEntry) {
    HMODULE chs = LoadLibraryA(bin("kestrav_chs.dll").c_str());
    ASSERT_NE(chs, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddress(chs, MAKEINTRESOURCEA(1)), nullptr);
}

TEST(Binaries, GameExecutableExportsItsSeamTable) {
    // Loaded as data only: its WinMain must not run here.
    HMODULE exe = LoadLibraryExA(bin("kestrav.exe").c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(exe, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddress(exe, "kestrav_seams"), nullptr);
}

}  // namespace
