// The shipped DLLs load under Wine and offer their entry points by name.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Loads the built binaries from KESTRAV_BIN_DIR and looks up their exports with GetProcAddress,
// taking most expected names from the .def files in the source tree. def_exports keeps the order
// of the file, and the localization test derives ordinals from that order. The engine DLL is
// loaded normally, so its DllMain runs; the other two modules are only mapped.
std::string bin(const char* name) { return std::string(KESTRAV_BIN_DIR) + "/" + name; }

// Takes the first word of each entry below the EXPORTS line, so "name @5" gives "name". A file
// that cannot be opened gives an empty list, so callers check the size before looping.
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
    // The loop passes on an empty list; this floor catches a .def that was not found or not
    // parsed.
    ASSERT_GT(names.size(), 190u);
    for (const auto& n : names) EXPECT_NE(GetProcAddress(kiv, n.c_str()), nullptr) << n;
}

TEST(Binaries, LocalizationModuleExportsItsEntryAndTheJsonLibraryByOrdinal) {
    // Without its DllMain: under this code page it would ask the user first.
    HMODULE chs = LoadLibraryExA(bin("kestrav_chs.dll").c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(chs, nullptr) << GetLastError();
    // Imports are unresolved in this mapping, so the call works only while the function needs none
    // of them.
    auto entry = reinterpret_cast<int(__cdecl*)()>(reinterpret_cast<void*>(GetProcAddress(chs, MAKEINTRESOURCEA(1))));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 0x114514);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(chs, "fuckMS")), reinterpret_cast<void*>(entry));
    // The JSON functions in byte order of their names, from ordinal 2 to 79.
    auto names = def_exports(std::string(KESTRAV_SOURCE_DIR) + "/localization/kestrav_chs.def");
    ASSERT_EQ(names.size(), 79u);
    // names[0] is the entry at ordinal 1, so names[i] belongs to ordinal i + 1, up to names[78] at
    // 79.
    for (size_t i = 1; i < names.size(); ++i) {
        const WORD ordinal = static_cast<WORD>(i + 1);
        EXPECT_EQ(names[i].rfind("cJSON_", 0), 0u) << names[i];
        if (i > 1) {
            EXPECT_LT(names[i - 1], names[i]);
        }
        FARPROC by_name = GetProcAddress(chs, names[i].c_str());
        EXPECT_NE(by_name, nullptr) << names[i];
        EXPECT_EQ(by_name, GetProcAddress(chs, MAKEINTRESOURCEA(ordinal))) << names[i];
    }
    // Fixed numbers, because the loop takes its ordinals from the .def and would follow a shifted
    // list.
    EXPECT_EQ(GetProcAddress(chs, "cJSON_ParseWithLength"), GetProcAddress(chs, MAKEINTRESOURCEA(64)));
    EXPECT_EQ(GetProcAddress(chs, "cJSON_malloc"), GetProcAddress(chs, MAKEINTRESOURCEA(79)));
    EXPECT_EQ(GetProcAddress(chs, MAKEINTRESOURCEA(80)), nullptr);
    EXPECT_EQ(GetProcAddress(chs, "cJSON_Version@0"), nullptr) << "undecorated names only";
}

TEST(Binaries, GameExecutableExportsItsSeamTable) {
    // Loaded as data only: its WinMain must not run here.
    HMODULE exe = LoadLibraryExA(bin("kestrav.exe").c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(exe, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddress(exe, "kestrav_seams"), nullptr);
}

}  // namespace
