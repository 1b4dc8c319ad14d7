// The save-folder policy and the files of the save folder, over folders in
// the test's scratch space.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kiv_test.h"
#include "shell/app_info.h"
#include "shell/engine_setup.h"
#include "shell/startup_data.h"
#include "util/paths.h"

namespace {

std::string scratch() {
    const char* root = getenv("KESTRAV_TEST_SCRATCH");
    return root ? root : "C:\\windows\\temp";
}

// What the fake folder lookup reports.
struct Folders {
    std::string appdata, common_appdata, documents;
};
// An empty string stands for a folder the system cannot find. Tests clear a member to take that
// folder away.
Folders g_folders;

// Gives false for an empty entry and for any id other than the three below. The copy is unbounded,
// so out must have room for the path and its terminator.
bool fake_lookup(int csidl, char* out) {
    const std::string* found = nullptr;
    if (csidl == CSIDL_APPDATA) found = &g_folders.appdata;
    if (csidl == CSIDL_COMMON_APPDATA) found = &g_folders.common_appdata;
    if (csidl == CSIDL_PERSONAL) found = &g_folders.documents;
    if (!found || found->empty()) return false;
    strcpy(out, found->c_str());
    return true;
}

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void KIVAPI note_level(const KivLogLine* line, void* out) {
    int* level = static_cast<int*>(out);
    // Keeps the level of the first line it is handed, with -1 meaning that none has come yet.
    // Later lines leave it alone.
    if (*level == -1) *level = line->level;
}

// The level of log line seq.
int log_level(const KivTestApi* api, uint32_t seq) {
    int level = -1;
    // Asking for the lines after seq - 1 makes seq itself the first line delivered, and note_level
    // ignores the rest.
    api->log_lines(seq - 1, note_level, &level);
    return level;
}

class SaveFolder : public ::testing::Test {
protected:
    void SetUp() override { prepare(""); }
    // A fresh root of folders: each row of a table gets its own, so that no
    // row finds what an earlier one made.
    void prepare(const std::string& row) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = scratch() + "\\policy_" + info->name() + row;
        // path_kind gives 0 for nothing there, 1 for a file and 2 for a folder, as the checks in
        // these tests use it. A root left by an earlier run stops the test, because folders
        // already present would hide whether the policy made them.
        ASSERT_EQ(path_kind(root_.c_str()), 0) << "a root used before: " << root_;
        ASSERT_EQ(make_dirs(root_.c_str()), 1);
        g_folders = {root_ + "\\AppData", root_ + "\\Common", root_ + "\\Documents"};
        for (const std::string* f : {&g_folders.appdata, &g_folders.common_appdata, &g_folders.documents})
            make_dirs(f->c_str());
        exe_ = root_ + "\\game";
        make_dirs(exe_.c_str());
        // Clears what an earlier row or test put into the names, among them the sub name, which
        // would add a folder level.
        names_ = {};
        strcpy(names_.company_name, "Maker");
        strcpy(names_.product_name, "Game");
        strcpy(names_.file_name, "kestrav.exe");
        // This switch is a global of the program and not part of the fixture, so it is set back
        // here for each row and once more in TearDown.
        g_save_documents_candidate = 1;
    }
    void TearDown() override { g_save_documents_candidate = 1; }

    // The ini file sits in a folder named after the company, below whichever application-data
    // folder is passed as base.
    void write_ini(const std::string& base, const std::string& body) {
        make_dirs((base + "\\Maker").c_str());
        write_file(base + "\\Maker\\kestrav.ini", body);
    }
    SaveFolderError run(std::string* folder) {
        // The buffer starts with a marker, so a policy that returns without writing a path shows
        // up as "unset" instead of random bytes.
        char out[kPathSize] = "unset";
        SaveFolderError e = save_folder_policy(names_, exe_.c_str(), fake_lookup, out);
        *folder = out;
        return e;
    }

    std::string root_, exe_;
    AppInfo names_;
};

}  // namespace

// Each row combines an ini file, the Documents switch and the presence of a Documents folder. The
// order that results is a usable SaveFold, then Documents, then the save folder beside the
// executable. A SaveFold that is relative or cannot be created is passed over without an error.
TEST_F(SaveFolder, Candidates) {
    struct Case {
        const char* what;
        const char* ini;  // null: no ini file
        bool documents_candidate;
        bool documents_found;
        std::string want;  // relative to root_
    };
    // SaveFold values: {root} stands for the row's root. A folder below a
    // file can never be made, on any machine.
    const char* ini_ok = "[INSTALL]\r\nSaveFold={root}\\named\\deep\r\n";
    const char* ini_bad = "[INSTALL]\r\nSaveFold={root}\\a_file\\save\r\n";
    const char* ini_relative = "[INSTALL]\r\nSaveFold=relative\\save\r\n";
    const Case cases[] = {
        {"ini with SaveFold wins", ini_ok, true, true, "\\named\\deep"},
        {"no ini: Documents", nullptr, true, true, "\\Documents\\Maker\\Game\\save"},
        {"ini without the key: Documents", "[INSTALL]\r\nOther=1\r\n", true, true, "\\Documents\\Maker\\Game\\save"},
        {"uncreatable SaveFold: Documents", ini_bad, true, true, "\\Documents\\Maker\\Game\\save"},
        {"relative SaveFold: Documents", ini_relative, true, true, "\\Documents\\Maker\\Game\\save"},
        // The localized build: no Documents candidate, an ini without the key.
        {"candidate removed, ini without key", "[INSTALL]\r\n", false, true, "\\game\\save"},
        {"candidate removed, bad SaveFold", ini_bad, false, true, "\\game\\save"},
        {"no Documents folder", nullptr, true, false, "\\game\\save"},
        {"candidate removed, ini wins", ini_ok, false, true, "\\named\\deep"},
    };
    int row = 0;
    for (const Case& c : cases) {
        // Rows get the roots _1, _2 and so on after the test's name, so a folder made by one row
        // cannot satisfy the next.
        prepare("_" + std::to_string(++row));
        // This file blocks the path used by ini_bad: no folder can be created below a file.
        write_file(root_ + "\\a_file", "x");
        if (c.ini) {
            std::string ini = c.ini;
            size_t at = ini.find("{root}");
            // The root is known only at run time, so the six characters of {root} are replaced
            // here. Rows without the placeholder are written as they stand.
            if (at != std::string::npos) ini.replace(at, 6, root_);
            write_ini(g_folders.appdata, ini);
        }
        if (!c.documents_found) g_folders.documents.clear();
        g_save_documents_candidate = c.documents_candidate ? 1 : 0;
        const std::string want = root_ + c.want;
        // Together with the check for kind 2 after the run, this proves that the policy itself
        // created the folder and did not just name it.
        ASSERT_EQ(path_kind(want.c_str()), 0) << c.what << ": made before the run";
        std::string folder;
        EXPECT_EQ(run(&folder), SaveFolderError::None) << c.what;
        EXPECT_EQ(folder, want) << c.what;
        EXPECT_EQ(path_kind(folder.c_str()), 2) << c.what;
        EXPECT_EQ(path_kind((root_ + "\\a_file\\save").c_str()), 0) << c.what;
    }
}

// The sub name goes between company and product: Maker, then Sub, then Game, then save.
TEST_F(SaveFolder, SubNameAddsALevel) {
    strcpy(names_.company_sub_name, "Sub");
    std::string folder;
    EXPECT_EQ(run(&folder), SaveFolderError::None);
    EXPECT_EQ(folder, root_ + "\\Documents\\Maker\\Sub\\Game\\save");
}

TEST_F(SaveFolder, IniFromTheAllUsersFolderWhenTheUsersIsMissing) {
    // With no folder for the user, the lookup goes on to the one for all users. Its SaveFold still
    // wins over Documents, which is available here.
    g_folders.appdata.clear();
    write_ini(g_folders.common_appdata, "[INSTALL]\r\nSaveFold=" + root_ + "\\common_named\r\n");
    std::string folder;
    EXPECT_EQ(run(&folder), SaveFolderError::None);
    EXPECT_EQ(folder, root_ + "\\common_named");
}

TEST_F(SaveFolder, Failures) {
    // The Documents folder still exists at this point, so the error comes from the two missing
    // application-data folders alone.
    g_folders.appdata.clear();
    g_folders.common_appdata.clear();
    std::string folder;
    EXPECT_EQ(run(&folder), SaveFolderError::NoAppData);

    prepare("_file_in_the_way");
    // A file where the Documents folder's tree must go.
    write_file(g_folders.documents + "\\Maker", "x");
    // A Documents tree that cannot be created is reported as an error, with no move to the
    // executable's folder. The path that failed is still handed back.
    EXPECT_EQ(run(&folder), SaveFolderError::CreateFailed);
    EXPECT_EQ(folder, root_ + "\\Documents\\Maker\\Game\\save");

    prepare("_too_long");
    // A Documents path too long for the field falls back to the executable's
    // folder, and says so in the log.
    std::string deep = root_ + "\\" + std::string(200, 'd');
    g_folders.documents = deep;
    // The 200 letters of the folder and these 60 already make 260 characters, so the path is over
    // 259 however short the scratch root is.
    std::string long_product(60, 'p');
    strcpy(names_.product_name, long_product.c_str());
    const KivTestApi* api = KivTestGetInterface(KIV_TEST_API_VERSION);
    ASSERT_NE(api, nullptr);
    // The search below starts from this number, so a similar line logged earlier cannot satisfy
    // it.
    uint32_t since = api->log_last_seq();
    EXPECT_EQ(run(&folder), SaveFolderError::None);
    EXPECT_EQ(folder, exe_ + "\\save");
    uint32_t line = api->log_find(since, "the Documents path is longer than 259 bytes");
    ASSERT_NE(line, 0u);
    EXPECT_EQ(log_level(api, line), 0);
}

TEST_F(SaveFolder, ConfigDatLoadRules) {
    std::string save = root_ + "\\save";
    make_dirs(save.c_str());
    // config_load takes no path. It finds config.dat through the save folder in this global.
    strcpy(g_app_info.save_folder, save.c_str());
    const std::string path = save + "\\config.dat";
    auto params = [] {
        EngineParameters p;
        memset(&p, 0, sizeof p);
        p.word[kParamWindowWidth] = p.word[kParamScreenWidth] = 1280;
        p.word[kParamWindowHeight] = p.word[kParamScreenHeight] = 720;
        p.word[kParamFlags] = 0x9;
        p.word[kParamVsync] = 1;
        p.word[kParamWord26] = 7;
        return p;
    };
    // Nine words of four bytes make the 36-byte record. By the checks below, the order is x, y,
    // width, height, flags, aspect, word 25 and vsync. The ninth word is written as 1 even when
    // the parameter word 26 holds 7.
    uint32_t stored[9] = {40, 50, 100, 600, 0x1, 2, 3, 0, 1};
    std::string record(reinterpret_cast<const char*>(stored), 36);

    // 35 bytes: replaced by the default record, parameters kept but the position.
    write_file(path, record.substr(0, 35));
    EngineParameters p = params();
    config_load(p);
    std::string written = read_file(path);
    ASSERT_EQ(written.size(), 36u);
    uint32_t fresh[9];
    memcpy(fresh, written.data(), 36);
    EXPECT_EQ(fresh[2], 1280u);
    EXPECT_EQ(fresh[3], 720u);
    EXPECT_EQ(fresh[4], 0x9u);
    EXPECT_EQ(fresh[8], 1u);
    EXPECT_EQ(p.word[kParamWord26], 7u);  // the word itself is not changed
    // The default record carries a newly chosen window position, and the parameters must take the
    // same one.
    EXPECT_EQ(static_cast<uint32_t>(p.window_x), fresh[0]);
    EXPECT_EQ(p.word[kParamWindowWidth], 1280u);

    // 37 bytes: the first 36 are read; a width of 100 becomes 1280.
    write_file(path, record + "Z");
    // Fresh parameters for each load, so values left by the previous one cannot pass for values
    // read from the file.
    p = params();
    config_load(p);
    EXPECT_EQ(p.window_x, 40);
    EXPECT_EQ(p.window_y, 50);
    // Width and height are judged separately: 100 is too narrow and is replaced, while the stored
    // height of 600 is kept.
    EXPECT_EQ(p.word[kParamWindowWidth], 1280u);
    EXPECT_EQ(p.word[kParamWindowHeight], 600u);
    EXPECT_EQ(p.word[kParamFlags], 0x1u);
    EXPECT_EQ(p.word[kParamAspect], 2u);
    EXPECT_EQ(p.word[kParamWord25], 3u);
    EXPECT_EQ(p.word[kParamVsync], 0u);
    EXPECT_EQ(read_file(path).size(), 37u);  // a readable file is left alone

    // Missing file: a default one is written.
    DeleteFileA(path.c_str());
    p = params();
    config_load(p);
    EXPECT_EQ(read_file(path).size(), 36u);
    // No temporary file may be left beside the finished config.dat.
    EXPECT_EQ(path_kind((path + ".tmp").c_str()), 0);
}

TEST_F(SaveFolder, DeleteSaveDataKeepsForeignFiles) {
    std::string save = root_ + "\\shared";
    // A folder whose name ends in .dat, to show that the clean-up does not go by the ending. It
    // must still be a folder afterwards.
    make_dirs((save + "\\sub.dat").c_str());
    strcpy(g_app_info.save_folder, save.c_str());
    const std::vector<std::string> ours = {"system.dat",  "config.dat",   "access.dat",  "save000.dat",
                                           "save123.dat", "continue.dat", "save_tmp.dat"};
    // Near misses: save1.dat lacks the three digits, and system.dat.bak only begins like a file of
    // the game.
    const std::vector<std::string> theirs = {"notes.dat", "save1.dat", "readme.txt", "system.dat.bak"};
    for (const auto& n : ours) write_file(save + "\\" + n, "x");
    for (const auto& n : theirs) write_file(save + "\\" + n, "x");
    EXPECT_TRUE(delete_save_data());
    for (const auto& n : ours) EXPECT_EQ(path_kind((save + "\\" + n).c_str()), 0) << n;
    for (const auto& n : theirs) EXPECT_EQ(path_kind((save + "\\" + n).c_str()), 1) << n;
    EXPECT_EQ(path_kind((save + "\\sub.dat").c_str()), 2);

    // A folder that does not exist is a failure, not an empty success.
    strcpy(g_app_info.save_folder, (root_ + "\\missing").c_str());
    EXPECT_FALSE(delete_save_data());
}
