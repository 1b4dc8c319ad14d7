/*
 * Runs make_dirs and path_kind against real files and folders below a scratch root, taken from the
 * environment or else the Windows temp folder. make_dirs answers 1 or 0, while path_kind tells
 * nothing (0), a file (1) and a folder (2) apart. The tests remove nothing afterwards, so a later
 * run may find its tree already there and has to pass all the same.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "util/paths.h"

namespace {
std::string scratch(const char* name) {
    const char* root = getenv("KESTRAV_TEST_SCRATCH");
    return std::string(root ? root : "C:\\windows\\temp") + "\\" + name;
}
}  // namespace

TEST(MakeDirs, CreatesEveryMissingFolderAndAcceptsWhatExists) {
    std::string deep = scratch("make_dirs\\a b\\c\\d");
    ASSERT_EQ(make_dirs(deep.c_str()), 1);
    EXPECT_EQ(path_kind(deep.c_str()), 2);
    EXPECT_EQ(make_dirs(deep.c_str()), 1);           // existing tree
    EXPECT_EQ(make_dirs((deep + "\\").c_str()), 1);  // trailing backslash
    EXPECT_EQ(make_dirs("C:\\"), 1);                 // bare root
    EXPECT_EQ(make_dirs("relative\\folder"), 0);
    EXPECT_EQ(make_dirs(""), 0);
    // 303 characters, more than the 260 of MAX_PATH.
    EXPECT_EQ(make_dirs(("C:\\" + std::string(300, 'x')).c_str()), 0);

    // A file in the way is not a folder.
    std::string file = scratch("make_dirs\\file");
    // CREATE_ALWAYS also succeeds when an earlier run left the file behind.
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(make_dirs((file + "\\sub").c_str()), 0);
}

TEST(PathKind, Cases) {
    std::string folder = scratch("kind");
    ASSERT_EQ(make_dirs(folder.c_str()), 1);
    std::string file = folder + "\\f.dat";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(path_kind(file.c_str()), 1);
    EXPECT_EQ(path_kind(folder.c_str()), 2);
    EXPECT_EQ(path_kind((folder + "\\").c_str()), 2);
    EXPECT_EQ(path_kind("C:\\"), 2);
    // f.dat exists in this folder, so a lookup through FindFirstFile would have matched the
    // pattern.
    EXPECT_EQ(path_kind((folder + "\\*.dat").c_str()), 0);  // no wildcard matching
    EXPECT_EQ(path_kind((folder + "\\missing").c_str()), 0);
    EXPECT_EQ(path_kind(""), 0);
}
