// The start-up services that need a running engine: archive sets and the
// debug windows, in this process with the engine headless.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game_folder.h"
#include "kiv.h"
#include "kiv_test.h"
#include "msgbox_capture.h"
#include "script_asm.h"
#include "shell/app_info.h"
#include "shell/startup_data.h"
#include "shell/system_data.h"
#include "tables.h"
#include "vm/context.h"

using kestrav::fixtures::write_file;

namespace {

// Set by the environment's SetUp before the first test runs. It is null when KivTestGetInterface
// returns no interface for the requested version, so each test asserts it before the first call
// through it.
const KivTestApi* g_api;
std::string g_data_root;

// One engine for the whole executable, started before the first test here.
class HeadlessEngine : public ::testing::Environment {
public:
    // The folders and both environment variables are in place before the interface is fetched, so
    // the settings reload that follows can pick up headless mode and the data root. KivInit comes
    // last because it starts the engine on those settings.
    void SetUp() override {
        const char* scratch = getenv("KESTRAV_TEST_SCRATCH");
        g_data_root = std::string(scratch ? scratch : "C:\\windows\\temp") + "\\engine_root";
        CreateDirectoryA(g_data_root.c_str(), nullptr);
        CreateDirectoryA((g_data_root + "\\data").c_str(), nullptr);
        SetEnvironmentVariableA("KIV_HEADLESS", "1");
        SetEnvironmentVariableA("KIV_DATA_PATH", g_data_root.c_str());
        g_api = KivTestGetInterface(KIV_TEST_API_VERSION);
        if (g_api && g_api->reload_settings) g_api->reload_settings();
        EngineParameters p;
        memset(&p, 0, sizeof p);
        KivDefaultCreate(&p);
        p.instance = GetModuleHandleA(nullptr);
        p.title = "shell_tests";
        p.class_name = "shell_tests";
        started_ = KivInit(&p) != 0;
    }
    // KivUninit is paired with a KivInit that succeeded. After a failed start there is nothing to
    // take down.
    void TearDown() override {
        if (started_) KivUninit();
    }
    bool started_ = false;
};
::testing::Environment* const g_engine = ::testing::AddGlobalTestEnvironment(new HeadlessEngine);

// Lists the registered names in the engine's own order, so comparing two lists checks order and
// number as well as the names.
std::vector<std::string> registrations() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < g_api->registration_count(); ++i) out.push_back(g_api->registration(i));
    return out;
}

}  // namespace

// Sets are separated by commas and counted from zero, and the names inside a set by bars: in
// "a|b,c" set 0 is a and b, set 1 is c, and set 2 does not exist. "data" comes first in each
// expected list, also in the failing rows, so it must be registered before the set is read.
TEST(ArchiveSet, RegistersTheNamesOfOneSet) {
    ASSERT_NE(g_api, nullptr);
    // The rows write archive.dat below g_data_root, which tests the service only if the engine
    // reads from the same root.
    ASSERT_EQ(std::string(KivGetFilePath()), g_data_root);
    MessageBoxCapture boxes;
    ASSERT_TRUE(boxes.installed());
    using Names = std::vector<std::string>;
    struct Case {
        const char* text;  // null: no archive.dat
        int n;
        bool result;
        Names registered;
        const char* box;
    };
    const Case cases[] = {
        {"a|b,c", 1, true, {"data", "c"}, nullptr},
        {"a|b,c", 0, true, {"data", "a", "b"}, nullptr},
        {"a|b,c", 2, false, {"data"}, "ArchiveData Read Fail"},
        {"a||b|", 0, true, {"data", "a", "b"}, nullptr},
        {"a  |\r\n b", 0, true, {"data", "a", "b"}, nullptr},
        {"..\\x|C:\\y|z", 0, true, {"data", "z"}, nullptr},
        {nullptr, 0, false, {"data"}, "ArchiveData Fail"},
    };
    const std::string path = g_data_root + "\\data\\archive.dat";
    for (const Case& c : cases) {
        // Registrations and boxes outlive a row, so both are emptied before the next one is
        // judged.
        KivSystemPathClear();
        boxes.clear();
        if (c.text) {
            ASSERT_TRUE(write_file(path, std::string(c.text)));
        } else {
            // An earlier row has left its archive.dat behind, and the null row needs the file to
            // be absent.
            DeleteFileA(path.c_str());
        }
        // Taken right before the call, so the comparison below covers set_archive_set alone, in
        // the failing rows too.
        uint32_t blocks = g_api->live_blocks();
        EXPECT_EQ(set_archive_set(c.n), c.result) << (c.text ? c.text : "none") << " n=" << c.n;
        EXPECT_EQ(registrations(), c.registered) << (c.text ? c.text : "none") << " n=" << c.n;
        EXPECT_EQ(g_api->live_blocks(), blocks) << "nothing left allocated";
        if (c.box) {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text, c.box);
            EXPECT_EQ(boxes.boxes()[0].caption, "error");
            EXPECT_EQ(boxes.boxes()[0].style, static_cast<unsigned>(MB_ICONEXCLAMATION));
        } else {
            EXPECT_TRUE(boxes.boxes().empty());
        }
    }
}

TEST(ArchiveSet, AllocationFailureShowsItsBoxAndLeaksNothing) {
    ASSERT_NE(g_api, nullptr);
    MessageBoxCapture boxes;
    ASSERT_TRUE(boxes.installed()) << "a real box would wait for an answer";
    ASSERT_TRUE(write_file(g_data_root + "\\data\\archive.dat", std::string("a|b")));
    KivSystemPathClear();
    uint32_t blocks = g_api->live_blocks();
    // Armed after the file is written and the registrations are cleared, so the failure falls on
    // the first allocation made by set_archive_set. The call with 0 straight after ends it before
    // anything else allocates.
    g_api->fail_alloc_nth(1);
    EXPECT_FALSE(set_archive_set(0));
    g_api->fail_alloc_nth(0);
    EXPECT_EQ(g_api->live_blocks(), blocks);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "ArchiveData Memory Allocate");
}

TEST(DebugWindows, OpenedByTheIniKeys) {
    ASSERT_NE(g_api, nullptr);
    strcpy(g_app_info.file_name, "kestrav.exe");
    // The ini name is the whole executable name with .ini added, so kestrav.exe gives
    // kestrav.exe.ini.
    const std::string ini = g_data_root + "\\kestrav.exe.ini";
    ASSERT_TRUE(write_file(ini, std::string("[DebugWindow]\r\nHistory=0\r\nSE=0\r\nESP=2\r\n")));
    // Windows opened before this point are left out by starting the loop below at this count.
    uint32_t before = g_api->debug_window_count();
    g_api->force(KIV_FORCE_DEBUGIS, 1);  // the windows exist only in a debug run
    debug_windows_create();
    g_api->force(KIV_FORCE_DEBUGIS, -1);
    std::vector<int> ids;
    for (uint32_t i = before; i < g_api->debug_window_count(); ++i) {
        KivDebugWindowRecord r;
        if (g_api->debug_window(i, &r)) ids.push_back(r.id);
    }
    // Compared in the order of creation. Of the numbers 11 to 18 only 14 is absent.
    EXPECT_EQ(ids, (std::vector<int>{11, 12, 13, 15, 16, 17, 18}));
    DeleteFileA(ini.c_str());
}

TEST(SystemDataCaps, AFreshFileForAHugeTableCountStopsAtTheCap) {
    ASSERT_NE(g_api, nullptr);
    MessageBoxCapture boxes;
    ASSERT_TRUE(boxes.installed()) << "the count warnings are boxes";
    KivSystemPathClear();
    fixtures::ScriptAssembler a;
    a.nop();
    ASSERT_TRUE(write_file(g_data_root + "\\Script.src", a.script()));
    // Header counts of damaged tables: 200 million texts and 100 million
    // files would take 25 MB of bits each.
    ASSERT_TRUE(write_file(g_data_root + "\\Text.dat", fixtures::text_table({{0, "a"}}, false, nullptr, 200000000)));
    std::vector<uint8_t> files = fixtures::file_table({"BG01"});
    const uint32_t file_count = 100000000;
    // The table is built with one real entry, and then the count at byte 12 of its header is
    // overwritten, so header and contents disagree on purpose.
    memcpy(files.data() + 12, &file_count, 4);
    ASSERT_TRUE(write_file(g_data_root + "\\File.dat", files));
    const std::string save = g_data_root + "\\caps_save";
    CreateDirectoryA(save.c_str(), nullptr);
    strcpy(g_app_info.save_folder, save.c_str());

    GameState* g = static_cast<GameState*>(calloc(1, sizeof(GameState)));
    ASSERT_TRUE(system_data_create(g));
    // 16 << 20 is 16,777,216 bytes, well below the 25 MB that 200 million bits would need.
    constexpr uint32_t kCap = 16u << 20;
    EXPECT_EQ(g->context.access.read_size, kCap);
    EXPECT_EQ(g->context.access.access_size, kCap);
    EXPECT_EQ(boxes.boxes().size(), 2u) << "both counts still warn";
    system_data_free(g);
    auto written = kestrav::fixtures::read_file(save + "\\system.dat");
    ASSERT_TRUE(written.has_value());
    // Both bit arrays are stored at their capped size: 3878 + 16,777,216 + 4 + 16,777,216 =
    // 33,558,314 bytes.
    EXPECT_EQ(written->size(), 3878u + kCap + 4u + kCap);
    // What was written loads again.
    memset(g, 0, sizeof *g);
    // The state was zeroed first, so the size checked next must come from the file and not from
    // the earlier create.
    EXPECT_TRUE(system_data_load(g));
    EXPECT_EQ(g->context.access.read_size, kCap);
    system_data_free(g);
    free(g);
    // The data root is shared with the other tests here, so the damaged tables are removed again.
    for (const char* name : {"Script.src", "Text.dat", "File.dat"}) DeleteFileA((g_data_root + "\\" + name).c_str());
    DeleteFileA((save + "\\system.dat").c_str());
    g_app_info.save_folder[0] = '\0';
}
