// kchspack.exe as a localization team uses it: a folder of images and a
// STRINGS.JSON into a pack the module reads, that pack into the module's
// resource, and a STRINGS.JSON the module would stop in refused outright.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_folder.h"
#include "l10n_env.h"
#include "pack_reader.h"

using MyPack::LoadedEntry;
using MyPack::PackReader;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs kchspack with the arguments; its exit code, or -1.
int kchspack(const std::string& arguments) {
    // The program's path is quoted because the folder may contain spaces. Callers quote their own
    // paths in the arguments.
    std::string line = "\"" + std::string(KESTRAV_BIN_DIR) + "\\kchspack.exe\" " + arguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcess takes a writable command line, hence data() on a string that is not const.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    DWORD code = 0;
    // A run longer than 60 seconds is killed with code 99, which no test expects, so a hang shows
    // as a failure.
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Copies the bytes out before the entry is released. A failed load gives a text of its own, so it
// cannot be mistaken for an entry of zero bytes, which gives "".
std::string loaded(PackReader& pack, const char* name) {
    LoadedEntry e{};
    if (!pack.load(name, e)) return "(not loaded)";
    std::string out(reinterpret_cast<const char*>(e.data), e.size);
    pack.release(e);
    return out;
}

TEST(Kchspack, PacksAFolderUnderUpperCaseNamesAndEmbedsThePack) {
    const std::string root = l10n_test::scratch_dir() + "\\kchspack";
    // Clears what an earlier run left. CreateDirectoryA makes one level at a time, so the parents
    // come first.
    kestrav::fixtures::remove_tree(root);
    CreateDirectoryA(root.c_str(), nullptr);
    CreateDirectoryA((root + "\\in").c_str(), nullptr);
    CreateDirectoryA((root + "\\in\\title").c_str(), nullptr);
    l10n_test::write_to(root + "\\in\\Strings.json", text(R"({"100": "你好", "7": "开始"})"));
    l10n_test::write_to(root + "\\in\\title\\logo.vzt", text(std::string(1000, 'v')));
    l10n_test::write_to(root + "\\in\\empty.vzt", Bytes{});

    const std::string pck = root + "\\KESTRAV.PCK";
    ASSERT_EQ(kchspack("pack \"" + root + "\\in\" \"" + pck + "\""), 0);
    {
        // The inner scope closes the reader before the tool opens the same pack again.
        std::unique_ptr<PackReader> pack = PackReader::open_file(pck.c_str());
        EXPECT_EQ(loaded(*pack, "STRINGS.JSON"), R"({"100": "你好", "7": "开始"})");
        EXPECT_EQ(loaded(*pack, "LOGO.VZT"), std::string(1000, 'v')) << "named by its file name, folders aside";
        EXPECT_EQ(loaded(*pack, "EMPTY.VZT"), "");
        // Lookup is by exact case: logo.vzt was stored as LOGO.VZT and is found under that name
        // alone.
        EXPECT_FALSE(pack->contains("logo.vzt"));
    }
    EXPECT_EQ(kchspack("list \"" + pck + "\""), 0);
    ASSERT_EQ(kchspack("pack \"" + root + "\\in\" \"" + root + "\\stored.pck\" --kind stored"), 0);

    const std::string module = root + "\\kestrav_chs.dll";
    ASSERT_EQ(
        kchspack("embed \"" + pck + "\" \"" + std::string(KESTRAV_BIN_DIR) + "\\kestrav_chs.dll\" \"" + module + "\""),
        0);
    // Mapped as data, so the module's resources can be read without running its code.
    HMODULE image = LoadLibraryExA(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1001), reinterpret_cast<LPCSTR>(RT_RCDATA));
    ASSERT_NE(found, nullptr);
    const auto bytes = kestrav::fixtures::read_file(pck);
    ASSERT_TRUE(bytes.has_value());
    // Compares the resource's length with the pack's, not the bytes themselves.
    EXPECT_EQ(SizeofResource(image, found), bytes->size());
    FreeLibrary(image);
}

// Exit code 1 stands for input that was refused, 2 for a command the tool does not know.
TEST(Kchspack, RefusesWhatTheModuleCouldNotUse) {
    const std::string root = l10n_test::scratch_dir() + "\\kchspack_bad";
    kestrav::fixtures::remove_tree(root);
    CreateDirectoryA(root.c_str(), nullptr);
    CreateDirectoryA((root + "\\in").c_str(), nullptr);
    const std::string pck = root + "\\KESTRAV.PCK";
    struct Case {
        const char* what;
        std::string json;
    };
    // In the first case "2" holds a number, and the good members around it do not save the file.
    const Case cases[] = {
        {"a member the module stops at", R"({"1": "a", "2": 5, "3": "c"})"},
        {"not an object", R"(["a"])"},
        {"not JSON", "{\"1\": "},
    };
    for (const Case& c : cases) {
        l10n_test::write_to(root + "\\in\\STRINGS.JSON", text(c.json));
        EXPECT_EQ(kchspack("pack \"" + root + "\\in\" \"" + pck + "\""), 1) << c.what;
        // The folder was emptied at the start, so a pack found here could only come from one of
        // these refused runs.
        EXPECT_FALSE(kestrav::fixtures::file_exists(pck)) << c.what << ": nothing half-written";
    }
    // Two files of one entry name in different folders.
    l10n_test::write_to(root + "\\in\\STRINGS.JSON", text("{}"));
    // x.vzt and X.VZT both become X.VZT in the pack. They need separate folders because Windows
    // file names ignore case. STRINGS.JSON is a plain empty object by now, which leaves the clash
    // as the reason to refuse.
    CreateDirectoryA((root + "\\in\\a").c_str(), nullptr);
    l10n_test::write_to(root + "\\in\\a\\x.vzt", text("1"));
    l10n_test::write_to(root + "\\in\\X.VZT", text("2"));
    EXPECT_EQ(kchspack("pack \"" + root + "\\in\" \"" + pck + "\""), 1);
    EXPECT_FALSE(kestrav::fixtures::file_exists(pck));
    EXPECT_EQ(kchspack("embed \"" + root + "\\in\\X.VZT\" a.dll b.dll"), 1) << "no pack";
    EXPECT_EQ(kchspack("frobnicate"), 2);
}

}  // namespace
