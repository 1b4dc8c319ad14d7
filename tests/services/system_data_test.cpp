// system.dat and access.dat in a scratch save folder, with the tables read
// through the engine's file search.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include "shell/app_info.h"
#include "shell/system_data.h"
#include "shell/system_data_format.h"
#include "tables.h"
#include "test_env.h"
#include "vm/game_task.h"
#include "vm/scramble.h"

namespace {

constexpr uint32_t kStamp = 0x5EED1234u;

class SystemData : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fresh_folder(std::string("sysdata_") + info->name());
        save_ = root_ + "\\save";
        CreateDirectoryA(save_.c_str(), nullptr);
        // One data folder for every test: the engine keeps the data path it
        // read first.
        data_ = fresh_folder("sysdata_data");
        strcpy(g_app_info.save_folder, save_.c_str());
        strcpy(g_app_info.product_name, "Kestrav");
        set_data_folder(data_);
        write_tables(16, 8);
    }
    void TearDown() override { g_app_info.save_folder[0] = '\0'; }

    // Script.src with the stamp, a Text.dat counting `texts` text numbers and
    // a File.dat of `files` names.
    void write_tables(uint32_t texts, uint32_t files, bool script = true) {
        fixtures::ScriptAssembler a;
        a.set_stamp(kStamp);
        a.nop();
        if (script) {
            ASSERT_TRUE(write_bytes(data_ + "\\Script.src", a.script()));
        }
        std::vector<fixtures::TextEntry> entries = {{0, "a"}};
        ASSERT_TRUE(write_bytes(data_ + "\\Text.dat", fixtures::text_table(entries, true, nullptr, texts)));
        std::vector<std::string> names;
        for (uint32_t i = 0; i < files; ++i) names.push_back("FILE" + std::to_string(100 + i));
        ASSERT_TRUE(write_bytes(data_ + "\\File.dat", fixtures::file_table(names, true)));
    }

    std::string sysdat() const { return save_ + "\\system.dat"; }
    std::string accessdat() const { return save_ + "\\access.dat"; }

    std::string root_, save_, data_;
};

TEST_F(SystemData, CreateSizesTheBitsFromTheTablesAndRoundTrips) {
    {
        TestGame a(false);
        GameState* g = a.record();
        ASSERT_TRUE(system_data_create(g));
        EXPECT_TRUE(system_data_ready(g));
        EXPECT_EQ(g->context.access.read_size, 3u);    // 16 texts
        EXPECT_EQ(g->context.access.access_size, 3u);  // 8 names
        EXPECT_EQ(g->settings.build_stamp, kStamp);
        EXPECT_EQ(g->settings.auto_time, 50u);
        EXPECT_EQ(g->settings.newest_save_slot, -1);
        EXPECT_EQ(g->settings.text_window_alpha, -1);
        ASSERT_TRUE(exists(sysdat()));

        g->settings.text_speed = 77;
        g->settings.speaker[3] = {1, 0xFF112233u, 0xFF000000u, 4, "ABCD"};
        g->context.memory.system_memory[0] = 0xDEADBEEFu;
        g->context.memory.system_memory[511] = 42;
        text_read_set(g, 5);
        text_read_set(g, 13);
        access_mark(g, 7);
        ASSERT_TRUE(system_data_save(g));
    }
    TestGame b(false);
    GameState* g = b.record();
    ASSERT_TRUE(system_data_load(g));
    EXPECT_EQ(g->settings.text_speed, 77u);
    EXPECT_EQ(g->settings.build_stamp, kStamp);
    EXPECT_EQ(g->settings.speaker[3].colour, 0xFF112233u);
    EXPECT_STREQ(g->settings.speaker[3].name, "ABCD");
    EXPECT_EQ(g->context.memory.system_memory[0], 0xDEADBEEFu);
    EXPECT_EQ(g->context.memory.system_memory[511], 42u);
    EXPECT_TRUE(text_read_test(g, 5));
    EXPECT_TRUE(text_read_test(g, 13));
    EXPECT_FALSE(text_read_test(g, 6));
    EXPECT_EQ(access_bits_get(g, 7), 3u);
    EXPECT_EQ(access_bits_get(g, 6), 0u);
    system_data_free(g);
    EXPECT_FALSE(system_data_ready(g));
}

TEST_F(SystemData, BitsNeverGoPastTheirBlocks) {
    TestGame a(false);
    GameState* g = a.record();
    ASSERT_TRUE(system_data_create(g));
    // 3 bytes of read bits hold texts 0..23, 3 bytes of access bits indices 0..11.
    text_read_set(g, 23);
    text_read_set(g, 24);
    text_read_set(g, 0xFFFFFFFFu);
    EXPECT_TRUE(text_read_test(g, 23));
    EXPECT_FALSE(text_read_test(g, 24));
    access_mark(g, 11);
    access_mark(g, 12);
    access_mark(g, 0xFFFFFFFFu);
    EXPECT_EQ(access_bits_get(g, 11), 3u);
    EXPECT_EQ(access_bits_get(g, 12), 0u);
    // A second mark keeps a cleared new bit clear.
    access_bits_put(g, 11, kAccessAccessed);
    access_mark(g, 11);
    EXPECT_EQ(access_bits_get(g, 11), (uint32_t)kAccessAccessed);
}

// system.dat as the format puts it, byte by byte at its literal offsets.
TEST_F(SystemData, AFileOfLiteralOffsetsLoadsAndSavesBack) {
    std::vector<uint8_t> f(3888, 0);
    auto put = [&f](size_t at, uint32_t v) { memcpy(f.data() + at, &v, 4); };
    f[0] = 15;                     // u16 tag
    put(2, kStamp);                // settings from offset 2: the build stamp
    put(2 + 8, 1);                 // window mode
    put(2 + 16, 1);                // effect enable
    put(2 + 24, 7);                // newest save slot
    put(2 + 32, 64);               // text speed
    put(2 + 48 + 4, 0xFF336699u);  // speaker 0's colour
    put(2 + 48 + 12, 3);           // and its name length
    memcpy(f.data() + 2 + 48 + 16, "AYA", 3);
    for (size_t i = 818; i < 1826; ++i) f[i] = (uint8_t)(i * 7);       // the sound block, kept as stored
    for (uint32_t i = 0; i < 512; ++i) put(1826 + 4 * i, 0x1000 + i);  // SystemMemory
    put(3874, 3);                                                      // N1, then the text read bits
    f[3878] = 0x21;                                                    // texts 0 and 5
    f[3880] = 0x80;                                                    // text 23
    put(3881, 3);                                                      // N2, then the access bits
    f[3885] = 0x0D;                                                    // index 0 accessed, index 1 accessed and new
    // 3888 bytes in all: 3882 + N1 + N2.
    ASSERT_TRUE(write_bytes(sysdat(), f));

    TestGame t(false);
    GameState* g = t.record();
    ASSERT_TRUE(system_data_load(g));
    EXPECT_EQ(g->settings.build_stamp, kStamp);
    EXPECT_EQ(g->settings.newest_save_slot, 7);
    EXPECT_EQ(g->settings.text_speed, 64u);
    EXPECT_EQ(g->settings.speaker[0].colour, 0xFF336699u);
    EXPECT_STREQ(g->settings.speaker[0].name, "AYA");
    EXPECT_EQ(g->context.memory.system_memory[0], 0x1000u);
    EXPECT_EQ(g->context.memory.system_memory[511], 0x11FFu);
    EXPECT_TRUE(text_read_test(g, 0));
    EXPECT_TRUE(text_read_test(g, 5));
    EXPECT_TRUE(text_read_test(g, 23));
    EXPECT_FALSE(text_read_test(g, 1));
    EXPECT_EQ(access_bits_get(g, 0), 1u);
    EXPECT_EQ(access_bits_get(g, 1), 3u);
    EXPECT_EQ(access_bits_get(g, 2), 0u);

    // Saved back as read, but for the window mode, which is the engine's
    // own at the time of the save (a window here).
    KivWindowChangeMode(0);
    ASSERT_TRUE(system_data_save(g));
    std::vector<uint8_t> expected = f;
    expected[10] = 0;
    EXPECT_EQ(read_bytes(sysdat()), expected);
}

// A system.dat image with these bit sizes; bits filled with 0xA5.
std::vector<uint8_t> image(uint32_t n1, uint32_t n2, uint32_t text_speed = 9) {
    std::vector<uint8_t> settings(sysdat::kSettingsSize, 0), sound(sysdat::kSoundSize, 0);
    sysdat::put_u32(settings.data() + 32, text_speed);
    std::vector<uint32_t> memory(sysdat::kMemoryWords, 0);
    memory[1] = 0x77;
    std::vector<uint8_t> b1(n1, 0xA5), b2(n2, 0xA5);
    std::vector<uint8_t> out(sysdat::encoded_size(n1, n2));
    sysdat::encode(out.data(), settings.data(), sound.data(), memory.data(), b1.data(), n1, b2.data(), n2);
    return out;
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& v, size_t n) { return {v.begin(), v.begin() + n}; }

TEST_F(SystemData, DamagedFilesAreRefusedAndReplaced) {
    auto with_n1 = [](std::vector<uint8_t> v, uint32_t n1) {
        sysdat::put_u32(v.data() + sysdat::kTextBitsSizeOffset, n1);
        return v;
    };
    auto with_n2 = [](std::vector<uint8_t> v, uint32_t n2) {
        sysdat::put_u32(v.data() + sysdat::kFixedSize + 3, n2);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"settings only", prefix(image(3, 3), 818)},
        {"no N1", prefix(image(3, 3), sysdat::kFixedSize - 1)},
        {"N1 past the end", with_n1(image(3, 3), 4096)},
        {"N1 huge", with_n1(image(3, 3), 0xFFFFFFF0u)},
        {"no N2", prefix(image(3, 3), sysdat::kFixedSize + 3 + 2)},
        {"N2 past the end", with_n2(image(3, 3), 4)},
        {"N2 huge", with_n2(image(3, 3), 0xFFFFFFFFu)},
        // Whole, but larger than any real table needs (16 MiB of bits).
        {"text bits past any real table", image((16u << 20) + 1, 3)},
        {"access bits past any real table", image(3, (16u << 20) + 1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(write_bytes(sysdat(), k.bytes));
        TestGame t(false);
        GameState* g = t.record();
        uint32_t since = kiv_test()->log_last_seq();
        EXPECT_FALSE(system_data_load(g));
        EXPECT_TRUE(logged(since, "システムファイルの読み込みに失敗。"));
        // Nothing of the bad file reached the record.
        EXPECT_FALSE(system_data_ready(g));
        EXPECT_EQ(g->context.memory.system_memory[1], 0u);
        // The game task then makes a fresh one, which loads.
        ASSERT_TRUE(system_data_create(g));
        system_data_free(g);
        EXPECT_TRUE(system_data_load(g));
        EXPECT_EQ(g->context.access.read_size, 3u);
    }
}

TEST_F(SystemData, ShortCountsAreGrownAndExtraBytesIgnored) {
    write_tables(100, 40);  // needs 13 bytes of read bits, 11 of access bits
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t stored, read_size, access_size;
    } cases[] = {
        {"counts of an older Text.dat", image(1, 1), 1, 13, 11},
        {"empty bit blocks", image(0, 0), 0, 13, 11},
        {"larger than needed", image(20, 30), 20, 20, 30},
        {"trailing bytes",
         [] {
             auto v = image(13, 11);
             v.insert(v.end(), 100, 0xEE);
             return v;
         }(),
         13, 13, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(write_bytes(sysdat(), k.bytes));
        TestGame t(false);
        GameState* g = t.record();
        ASSERT_TRUE(system_data_load(g));
        EXPECT_EQ(g->context.access.read_size, k.read_size);
        EXPECT_EQ(g->context.access.access_size, k.access_size);
        EXPECT_EQ(g->settings.text_speed, 9u);
        EXPECT_EQ(g->context.memory.system_memory[1], 0x77u);
        // Stored bits are kept, the grown part starts clear, and the highest
        // text and file of the current tables can be marked.
        EXPECT_EQ(g->context.access.read_bits[0], k.stored ? 0xA5u : 0u);
        if (k.stored < 11) {
            EXPECT_EQ(g->context.access.read_bits[11], 0u);
        }
        text_read_set(g, 99);
        access_mark(g, 39);
        EXPECT_TRUE(text_read_test(g, 99));
        EXPECT_EQ(access_bits_get(g, 39), 3u);
    }
}

TEST_F(SystemData, LoadSanitisesLengthsUsedLater) {
    std::vector<uint8_t> v = image(3, 3);
    uint8_t* settings = v.data() + sysdat::kSettingsOffset;
    sysdat::put_u32(settings + 48 + 12, 5000);  // speaker 0 name length
    sysdat::put_u32(settings + 24, 123456);     // newest save slot
    ASSERT_TRUE(write_bytes(sysdat(), v));
    TestGame t(false);
    GameState* g = t.record();
    ASSERT_TRUE(system_data_load(g));
    EXPECT_EQ(g->settings.speaker[0].name_length, 32u);
    EXPECT_EQ(g->settings.newest_save_slot, -1);
}

TEST_F(SystemData, FailedWriteKeepsTheOldFile) {
    TestGame t(false);
    GameState* g = t.record();
    ASSERT_TRUE(system_data_create(g));
    std::vector<uint8_t> before = read_bytes(sysdat());
    ASSERT_FALSE(before.empty());
    // The temporary file cannot be made: a folder stands in its place.
    ASSERT_TRUE(CreateDirectoryA((sysdat() + ".tmp").c_str(), nullptr));
    g->settings.text_speed = 99;
    text_read_set(g, 1);
    uint32_t since = kiv_test()->log_last_seq();
    EXPECT_FALSE(system_data_save(g));
    EXPECT_TRUE(logged(since, "システムファイルの読み込みに失敗 [file open error]"));
    EXPECT_EQ(read_bytes(sysdat()), before);

    // access.dat likewise.
    access_list_load(g);
    ASSERT_TRUE(access_list_add(g, "OLD", 1));
    ASSERT_TRUE(access_list_save(g));
    std::vector<uint8_t> access_before = read_bytes(accessdat());
    ASSERT_TRUE(CreateDirectoryA((accessdat() + ".tmp").c_str(), nullptr));
    ASSERT_TRUE(access_list_add(g, "NEW", 1));
    EXPECT_FALSE(access_list_save(g));
    EXPECT_EQ(read_bytes(accessdat()), access_before);
}

TEST_F(SystemData, NothingIsWrittenWhenStartUpFailsEarly) {
    // A good system.dat, then a run whose first frame cannot load it (it has
    // become unreadable) nor make a new one (no Script.src).
    {
        TestGame t(false);
        ASSERT_TRUE(system_data_create(t.record()));
    }
    std::vector<uint8_t> good = read_bytes(sysdat());
    DeleteFileA((data_ + "\\Script.src").c_str());

    uint32_t blocks = kiv_test()->live_blocks();
    std::vector<uint8_t> broken(good.begin(), good.begin() + 100);
    ASSERT_TRUE(write_bytes(sysdat(), broken));
    {
        TestGame t(false);
        GameState* g = t.record();
        uint32_t since = kiv_test()->log_last_seq();
        start_task_first_frame(g);
        EXPECT_TRUE(logged(since, "システムファイルの作成に失敗。[Script.rc]"));
        EXPECT_FALSE(system_data_ready(g));
        start_task_destroy(g);
    }
    EXPECT_EQ(read_bytes(sysdat()), broken);
    EXPECT_FALSE(exists(accessdat()));
    EXPECT_EQ(kiv_test()->live_blocks(), blocks);

    // With no system.dat at all, none appears.
    DeleteFileA(sysdat().c_str());
    {
        TestGame t(false);
        start_task_first_frame(t.record());
        start_task_destroy(t.record());
    }
    EXPECT_FALSE(exists(sysdat()));
}

TEST_F(SystemData, FailedCreateAndLoadFreeWhatTheyAllocated) {
    TestGame t(false);
    GameState* g = t.record();
    uint32_t blocks = kiv_test()->live_blocks();
    DeleteFileA((data_ + "\\File.dat").c_str());
    EXPECT_FALSE(system_data_create(g));  // after the read bits were made
    EXPECT_FALSE(system_data_ready(g));
    EXPECT_EQ(kiv_test()->live_blocks(), blocks);

    write_tables(16, 8);
    ASSERT_TRUE(write_bytes(sysdat(), image(3, 3)));
    // The file buffer, then the read bits, then the access bits: the third fails.
    kiv_test()->fail_alloc_nth(3);
    EXPECT_FALSE(system_data_load(g));
    kiv_test()->fail_alloc_nth(0);
    EXPECT_FALSE(system_data_ready(g));
    EXPECT_EQ(kiv_test()->live_blocks(), blocks);
}

// ---------------------------------------------------------------------------
// access.dat

std::vector<std::string> list_names(GameState* g) {
    std::vector<std::string> names;
    for (KivHandle n = KivListFind(g->context.access.list, kTagAccessEntry); n; n = KivListFindNext(n)) {
        const AccessEntry* e = static_cast<const AccessEntry*>(KivListGetData(n, 0, 0));
        names.emplace_back(e->name, strnlen(e->name, sizeof e->name));
    }
    return names;
}

TEST_F(SystemData, AccessListRoundTripReversesItsOrder) {
    const std::string long_name(32, 'L');
    {
        TestGame t(false);
        GameState* g = t.record();
        EXPECT_FALSE(access_list_load(g));  // no file: an empty list
        ASSERT_NE(g->context.access.list, 0u);
        ASSERT_TRUE(access_list_add(g, "BG01", 3));
        ASSERT_TRUE(access_list_add(g, long_name.c_str(), 1));
        ASSERT_TRUE(access_list_add(g, "CG02", 2));
        EXPECT_FALSE(access_list_add(g, std::string(33, 'X').c_str(), 1));
        EXPECT_EQ(list_names(g), (std::vector<std::string>{"CG02", long_name, "BG01"}));
        ASSERT_TRUE(access_list_save(g));
    }
    EXPECT_EQ(read_bytes(accessdat()).size(), 3u * 33u);
    TestGame t(false);
    GameState* g = t.record();
    ASSERT_TRUE(access_list_load(g));
    // Each load adds in file order at the head: the order turns over.
    EXPECT_EQ(list_names(g), (std::vector<std::string>{"BG01", long_name, "CG02"}));
    AccessEntry* e = access_list_find(g, long_name.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, 1u);
    EXPECT_EQ(access_list_find(g, "BG01")->state, 3u);
    EXPECT_EQ(access_list_find(g, "BG0"), nullptr);
    ASSERT_TRUE(access_list_save(g));
    access_list_free(g);
    ASSERT_TRUE(access_list_load(g));
    EXPECT_EQ(list_names(g), (std::vector<std::string>{"CG02", long_name, "BG01"}));
}

TEST_F(SystemData, AccessFileOfOneEntryKeepsItsLastByte) {
    TestGame t(false);
    GameState* g = t.record();
    access_list_load(g);
    ASSERT_TRUE(access_list_add(g, "SE_01", 3));
    ASSERT_TRUE(access_list_save(g));
    std::vector<uint8_t> bytes = read_bytes(accessdat());
    ASSERT_EQ(bytes.size(), 33u);
    EXPECT_EQ(bytes[32], 3u);                        // past the last whole word: plain
    EXPECT_NE(memcmp(bytes.data(), "SE_01", 5), 0);  // the words are scrambled

    // A trailing partial record is ignored; an empty list writes an empty file.
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    ASSERT_TRUE(write_bytes(accessdat(), bytes));
    TestGame u(false);
    ASSERT_TRUE(access_list_load(u.record()));
    EXPECT_EQ(list_names(u.record()), std::vector<std::string>{"SE_01"});
    access_list_free(u.record());
    ASSERT_TRUE(write_bytes(accessdat(), {}));
    ASSERT_TRUE(access_list_load(u.record()));
    EXPECT_EQ(access_list_count(u.record()), 0u);
    ASSERT_TRUE(access_list_save(u.record()));
    EXPECT_TRUE(exists(accessdat()));
    EXPECT_TRUE(read_bytes(accessdat()).empty());
}

TEST_F(SystemData, AccessRecordsWithoutTerminatorsLoadSafely) {
    // Two 33-byte records whose names fill all 32 bytes, and whose state bytes
    // are not NUL either.
    std::vector<uint8_t> plain(66, 'Q');
    plain[32] = 0x7F;
    plain[65] = 0xFE;
    std::vector<uint8_t> file = plain;
    scramble_data(file.data(), file.size());
    ASSERT_TRUE(write_bytes(accessdat(), file));
    TestGame t(false);
    GameState* g = t.record();
    ASSERT_TRUE(access_list_load(g));
    EXPECT_EQ(access_list_count(g), 2u);
    EXPECT_EQ(list_names(g)[0], std::string(32, 'Q'));
}

}  // namespace
