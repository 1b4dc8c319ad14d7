// Runtime support: the value stack, text and file operands, script points,
// the memory stack, the skip flags, the reset and the table loaders.
#include "vm/scramble.h"
#include "vm/game_task.h"
#include "vm/script_tables.h"
#include "vm_harness.h"

using namespace fixtures;
using vmtest::Machine;

namespace {

TEST(ValueStack, SixtyFourFitTheSixtyFifthIsDropped) {
    Machine m;
    vmtest::LogMark log;
    for (uint32_t i = 0; i < 63; ++i) value_stack_push(m.c, i);
    EXPECT_TRUE(log.lacks("stack over"));
    value_stack_push(m.c, 63);
    EXPECT_TRUE(log.has("stack over")) << "the 64th push already says so";
    value_stack_push(m.c, 64);
    EXPECT_EQ(m.c->memory.stack_depth, 64u);
    for (uint32_t i = 64; i > 0; --i) ASSERT_EQ(value_stack_pop(m.c), i - 1);
    vmtest::LogMark empty;
    EXPECT_EQ(value_stack_pop(m.c), 0u);
    EXPECT_EQ(m.c->memory.stack_depth, 0u);
    EXPECT_TRUE(empty.has("not stack"));
}

TEST(TextRecords, CopiesAreTerminatedAndBounded) {
    Machine m;
    std::vector<uint32_t> offsets;
    m.text(text_table({{7, "abcdefghij"}, {8, "xyz"}}, false, &offsets));
    char out[64];
    memset(out, 'Q', sizeof(out));
    EXPECT_EQ(get_text_record(out, &m.c->data, offsets[0], 64), 7u);
    EXPECT_STREQ(out + 4, "abcdefghij");

    // Shorter than the record: cut and still terminated.
    memset(out, 'Q', sizeof(out));
    EXPECT_EQ(get_text_record(out, &m.c->data, offsets[0], 9), 7u);
    EXPECT_STREQ(out + 4, "abcd");
    EXPECT_EQ(out[9], 'Q') << "nothing past the length";

    // The last record: only up to the end of Text.dat, the rest cleared.
    memset(out, 'Q', sizeof(out));
    EXPECT_EQ(get_text_record(out, &m.c->data, offsets[1], 64), 8u);
    EXPECT_STREQ(out + 4, "xyz");
    for (int i = 8; i < 64; ++i) ASSERT_EQ(out[i], 0) << i;

    // Operands outside the records.
    const uint32_t bad[] = {0, 15, m.c->data.text_size - 3, m.c->data.text_size, 0x0FFFFFFE};
    for (uint32_t v : bad) {
        memset(out, 'Q', sizeof(out));
        EXPECT_EQ(get_text_record(out, &m.c->data, v, 64), 0u) << v;
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[63], 0);
    }
    // None gives zero bytes.
    memset(out, 'Q', sizeof(out));
    EXPECT_EQ(get_text_record(out, &m.c->data, kValueNone, 64), 0u);
    EXPECT_EQ(out[10], 0);
}

TEST(TextRecords, StringRegisters) {
    Machine m;
    strcpy(m.c->memory.string_registers[2], "register text");
    char out[32];
    EXPECT_EQ(get_text_record(out, &m.c->data, kStringRegisterTag | 2, sizeof(out)), 0u);
    EXPECT_STREQ(out + 4, "register text");
    EXPECT_EQ(get_text_record(out, &m.c->data, kStringRegisterTag | 2, 8), 0u);
    EXPECT_STREQ(out + 4, "reg");
    // A slot past the eight registers is refused.
    EXPECT_EQ(get_text_record(out, &m.c->data, kStringRegisterTag | 8, sizeof(out)), 0u);
    EXPECT_STREQ(out + 4, "");
}

TEST(FileValues, NamesMarksAndBounds) {
    Machine m;
    std::vector<uint8_t> files = file_table({"BG01", "CG02", "SE_LONG_NAME_OF_32_CHARACTERS_X", "AAA"});
    m.files(files);
    m.access_bits(2);
    int bg01 = file_index(files, "BG01");
    ASSERT_GE(bg01, 0);
    EXPECT_EQ(find_file_index(&m.c->data, "BG01"), bg01);
    EXPECT_EQ(find_file_index(&m.c->data, "ZZZ"), -1);

    char name[kFileNameBytes];
    strcpy(m.c->memory.string_registers[0], "bg01");
    resolve_file_value(name, &m.c->data, kStringRegisterTag | 0, 1);
    EXPECT_STREQ(name, "BG01");
    uint32_t field = (m.c->access.access_bits[bg01 / 4] >> (2 * (bg01 % 4))) & 3;
    EXPECT_EQ(field, 3u) << "accessed and new";

    strcpy(m.c->memory.string_registers[1], "http://Example");
    resolve_file_value(name, &m.c->data, kStringRegisterTag | 1, 1);
    EXPECT_STREQ(name, "http://Example");

    int longest = file_index(files, "SE_LONG_NAME_OF_32_CHARACTERS_X");
    resolve_file_value(name, &m.c->data, (uint32_t)longest, 0);
    EXPECT_STREQ(name, "SE_LONG_NAME_OF_32_CHARACTERS_X");
    EXPECT_EQ(name[32], 0);

    // Past the table, a string slot past 7: empty names, no mark.
    memset(m.c->access.access_bits, 0, 2);
    resolve_file_value(name, &m.c->data, 4, 1);
    EXPECT_STREQ(name, "");
    resolve_file_value(name, &m.c->data, kStringRegisterTag | 9, 1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(m.c->access.access_bits[0] | m.c->access.access_bits[1], 0);
}

TEST(FileValues, AFileDatWithATrailingPartGivesWholeNamesOnly) {
    Machine m;
    std::vector<uint8_t> files = file_table({"A", "B"});
    files.resize(files.size() + 5, 'x');
    m.files(files);
    char name[kFileNameBytes];
    resolve_file_value(name, &m.c->data, 1, 0);
    EXPECT_STREQ(name, "B");
    resolve_file_value(name, &m.c->data, 2, 0);
    EXPECT_STREQ(name, "");
}

TEST(ScriptPoints, ThirtyTwoAtMost) {
    Machine m;
    vmtest::LogMark log;
    for (int i = 0; i < 33; ++i) script_point_push();
    EXPECT_EQ(m.c->machine.script_point_depth, 32u);
    EXPECT_TRUE(log.has("script point push stack over"));
    for (int i = 0; i < 32; ++i) script_point_pop();
    vmtest::LogMark empty;
    script_point_pop();
    EXPECT_EQ(m.c->machine.script_point_depth, 0u);
    EXPECT_TRUE(empty.has("script point pop stack none"));
    m.c->scene_skip = 1;
    script_point_push();
    EXPECT_EQ(m.c->machine.script_point_depth, 0u) << "nothing during a scene skip";
}

TEST(MemoryStack, NestedPushPopRestoresEachLevel) {
    Machine m;
    uint32_t* t = m.c->memory.temp_memory;
    for (int i = 0; i < 256; ++i) t[i] = i;
    t[256] = 999;
    memory_stack_push(m.c);
    for (int i = 0; i < 256; ++i) t[i] = 1000 + i;
    memory_stack_push(m.c);
    for (int i = 0; i < 256; ++i) t[i] = 0;
    memory_stack_pop(m.c);
    EXPECT_EQ(t[0], 1000u);
    EXPECT_EQ(t[255], 1255u);
    memory_stack_pop(m.c);
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[255], 255u);
    EXPECT_EQ(t[256], 999u);
    vmtest::LogMark log;
    memory_stack_pop(m.c);
    EXPECT_TRUE(log.has("pop memory stack none"));
    for (int i = 0; i < 33; ++i) memory_stack_push(m.c);
    EXPECT_EQ(m.c->memory.memory_stack_depth, 32u);
    EXPECT_TRUE(log.has("push memory stack over"));
}

TEST(SkipFlags, AllOnesDuringASceneSkip) {
    Machine m;
    m.c->scene_skip = 1;
    EXPECT_EQ(get_skip_flags(), 0xFFFFFFFFu);
    m.c->scene_skip = 0;
    m.c->skip_mode = 1;
    EXPECT_EQ(get_skip_flags() & 1u, 1u);
}

TEST(Reset, ClearsThePerGameStateAndKeepsWhatItMust) {
    Machine m;
    ScriptMemory& mem = m.c->memory;
    mem.user_memory[5] = 1;
    mem.temp_memory[5] = 2;
    mem.system_memory[5] = 3;
    mem.registers[5] = 4;
    mem.stack_depth = 3;
    mem.esp = 9;
    mem.ebp = 9;
    strcpy(mem.string_registers[0], "kept");
    m.c->machine.script_point_depth = 2;
    m.c->message.handler_offset = 40;
    m.c->message.pending = 1;
    m.c->thread.exists = 1;
    m.c->scene_skip = 1;
    m.c->machine.pc = 100;
    data_entry_push(m.c, kTagDataEntry, 12, kEntryPlain);
    data_entry_push(m.c, kTagThreadReturn, 12, kEntryPlain);
    reset_game_state(m.c);
    EXPECT_EQ(mem.user_memory[5], 0u);
    EXPECT_EQ(mem.registers[5], 0u);
    EXPECT_EQ(mem.temp_memory[5], 2u);
    EXPECT_EQ(mem.system_memory[5], 3u);
    EXPECT_STREQ(mem.string_registers[0], "kept");
    EXPECT_EQ(mem.stack_depth, 0u);
    EXPECT_EQ(mem.esp, 0u);
    EXPECT_EQ(mem.ebp, 0u);
    EXPECT_EQ(m.c->machine.script_point_depth, 0u);
    EXPECT_EQ(m.c->message.handler_offset, 40u);
    EXPECT_EQ(m.c->message.pending, 0u);
    EXPECT_EQ(m.c->thread.exists, 0u);
    EXPECT_EQ(m.c->scene_skip, 0u);
    EXPECT_EQ(m.c->machine.pc, 100u);
    EXPECT_EQ(KivListGetDataCount(m.c->call_list, kTagDataEntry), 0);
    EXPECT_EQ(KivListGetDataCount(m.c->call_list, kTagThreadReturn), 0);
}

TEST(Tables, ScrambledBodiesReadBackAndShortOnesAreRefused) {
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> plain = text_table({{1, "one"}, {2, "two!"}}, false, &offsets);
    std::vector<uint8_t> scrambled = text_table({{1, "one"}, {2, "two!"}}, true);
    ASSERT_EQ(plain.size(), scrambled.size());
    ASSERT_NE((plain.size() - 16) % 4, 0u) << "the case needs a trailing part";
    EXPECT_NE(0, memcmp(plain.data() + 16, scrambled.data() + 16, plain.size() - 16));
    size_t tail = (plain.size() - 16) % 4;
    EXPECT_EQ(0, memcmp(plain.data() + plain.size() - tail, scrambled.data() + scrambled.size() - tail, tail))
        << "the last 1 to 3 bytes stay as stored";
    ASSERT_TRUE(script_table_prepare(scrambled.data(), (uint32_t)scrambled.size()));
    EXPECT_EQ(0, memcmp(plain.data() + 16, scrambled.data() + 16, plain.size() - 16));

    std::vector<uint8_t> unmarked = plain;
    ASSERT_TRUE(script_table_prepare(unmarked.data(), (uint32_t)unmarked.size()));
    EXPECT_EQ(unmarked, plain) << "no '$': used as stored";

    std::vector<uint8_t> short_one(15, '$');
    EXPECT_FALSE(script_table_prepare(short_one.data(), 15));
    EXPECT_EQ(short_one, std::vector<uint8_t>(15, '$'));
}

TEST(Tables, ScramblerRoundTrip) {
    std::vector<uint8_t> data(4 * 300 + 3);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 37 + 11);
    std::vector<uint8_t> copy = data;
    scramble_data(copy.data(), copy.size());
    EXPECT_NE(copy, data);
    unscramble_data(copy.data(), copy.size());
    EXPECT_EQ(copy, data);
    uint8_t tiny[3] = {1, 2, 3};
    scramble_data(tiny, 3);
    EXPECT_EQ(tiny[0], 1);
    EXPECT_EQ(tiny[2], 3);
}

TEST(Labels, PointDatCountsFromItsEnd) {
    Machine m;
    ScriptAssembler a;
    Label one = a.label(), two = a.label();
    a.nop();
    a.bind(two);
    a.nop();
    a.bind(one);
    ASSERT_TRUE(m.load(a));
    EXPECT_EQ(label_offset(m.c, 0), 0u);
    EXPECT_EQ(label_offset(m.c, one.number), 8u);
    EXPECT_EQ(label_offset(m.c, two.number), 4u);
    EXPECT_EQ(label_offset(m.c, 3), 0u) << "past the table";
    EXPECT_EQ(label_offset(m.c, 0x40000001u), 0u) << "no wrap-around";
}

}  // namespace

namespace {

TEST(GameTask, ReleaseAfterAPartialStartIsHarmless) {
    Machine m;
    // Nothing was started: no script, no tables, no render, no lists.
    KivListRelease(m.c->call_list);
    m.c->call_list = 0;
    game_uninit(m.c);
    EXPECT_EQ(m.c->machine.code, nullptr);
    EXPECT_EQ(m.c->data.text, nullptr);
    EXPECT_EQ(m.c->render, 0u);
    m.c->call_list = KivListCreate();
}

TEST(GameTask, FramesDoNothingAfterAFailedStart) {
    Machine m;
    ScriptAssembler a;
    a.mov(reg(1), imm(1));
    ASSERT_TRUE(m.load(a));
    m.c->task_state = kTaskInitFailed;
    start_task_frame(m.state());
    EXPECT_EQ(m.r(1), 0u);
    EXPECT_EQ(m.pc(), m.c->machine.start_pc);
}

}  // namespace

namespace {

// The loaders open their files through the engine's search, here its data
// path pointed at the test's scratch folder.
class TableFiles : public ::testing::Test {
protected:
    void SetUp() override {
        api_ = vmtest::test_api();
        const char* scratch = getenv("KESTRAV_TEST_SCRATCH");
        if (api_ == nullptr || api_->reload_settings == nullptr || scratch == nullptr)
            GTEST_SKIP() << "needs the engine's test controls and a scratch folder";
        folder_ = std::string(scratch) + "\\tables";
        CreateDirectoryA(folder_.c_str(), nullptr);
        SetEnvironmentVariableA("KIV_DATA_PATH", folder_.c_str());
        api_->reload_settings();
    }
    void TearDown() override {
        if (api_ == nullptr || api_->reload_settings == nullptr) return;
        SetEnvironmentVariableA("KIV_DATA_PATH", nullptr);
        api_->reload_settings();
    }
    void write(const char* name, const std::vector<uint8_t>& bytes) {
        std::string path = folder_ + "\\" + name;
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    void remove(const char* name) { DeleteFileA((folder_ + "\\" + name).c_str()); }

    const KivTestApi* api_ = nullptr;
    std::string folder_;
};

TEST_F(TableFiles, LoadersCheckSizesAndUnscramble) {
    Machine m;
    std::vector<uint32_t> offsets;
    write("Text.dat", text_table({{3, "hello"}}, true, &offsets));
    write("File.dat", file_table({"BG01"}));
    write("Mem.dat", std::vector<uint8_t>(10, 0));
    remove("Point.dat");
    vmtest::LogMark log;
    EXPECT_TRUE(textlist_load(m.c));
    EXPECT_TRUE(filelist_load(m.c));
    EXPECT_FALSE(tablelist_load(m.c)) << "shorter than its header";
    EXPECT_TRUE(log.has("Mem.dat: shorter than its header"));
    EXPECT_FALSE(pointlist_load(m.c)) << "missing";
    char out[32];
    EXPECT_EQ(get_text_record(out, &m.c->data, offsets[0], sizeof(out)), 3u);
    EXPECT_STREQ(out + 4, "hello");
    EXPECT_EQ(m.c->data.mem, nullptr);
}

TEST_F(TableFiles, ScriptLoaderRefusesBadFiles) {
    Machine m;
    write("Script.src", {'S', 'v', '2', '0', 1, 0, 0, 0});
    EXPECT_FALSE(vm_load_script(&m.c->machine));
    EXPECT_EQ(m.c->machine.code, nullptr);
    ScriptAssembler a;
    a.mov(reg(1), imm(5));
    write("Script.src", a.script());
    ASSERT_TRUE(vm_load_script(&m.c->machine));
    EXPECT_EQ(m.c->machine.pc, 12u);
    EXPECT_EQ(m.c->machine.size, 24u);
    m.run();
    EXPECT_EQ(m.r(1), 5u);
}

}  // namespace

namespace {

int yield_frame(CommandContext* c) {
    c->machine.yield = 1;
    return 1;
}

TEST(GameFrame, MoviesEffectsAndTheWorkerHoldTheScript) {
    const KivTestApi* api = vmtest::test_api();
    if (api == nullptr || api->force == nullptr) GTEST_SKIP() << "needs the engine's forced states";
    Machine m;
    vmtest::ScopedCommand frame(vmtest::kTestCommandA, yield_frame);
    ScriptAssembler a;
    Label loop = a.label();
    a.bind(loop);
    a.add(reg(1), imm(1));
    a.call_raw(vmtest::kTestCommandA, 0);
    a.jmp(loop);
    ASSERT_TRUE(m.load(a));
    game_frame(m.c);
    EXPECT_EQ(m.r(1), 1u);
    api->force(KIV_FORCE_ISMOVIE, 1);
    game_frame(m.c);
    api->force(KIV_FORCE_ISMOVIE, -1);
    EXPECT_EQ(m.r(1), 1u) << "a movie holds everything";
    api->force(KIV_FORCE_EFFECTIS, 1);
    game_frame(m.c);
    api->force(KIV_FORCE_EFFECTIS, -1);
    EXPECT_EQ(m.r(1), 1u) << "an engine effect holds the script";
    m.c->machine.worker = 1;
    game_frame(m.c);
    m.c->machine.worker = 0;
    EXPECT_EQ(m.r(1), 1u) << "the work process owns the machine";
    game_frame(m.c);
    EXPECT_EQ(m.r(1), 2u);
}

}  // namespace
