// Runtime support: the value stack, text and file operands, script points,
// the memory stack, the skip flags, the reset and the table loaders.
#include "data_files.h"
#include "vm/scramble.h"
#include "vm/script_tables.h"
#include "vm_harness.h"

using namespace fixtures;
using vmtest::Machine;

namespace {

TEST(ValueStack, SixtyFourFitTheSixtyFifthIsDropped) {
    Machine m;
    vmtest::LogMark log;
    // Values equal their position, so the pops below can tell a lost or overwritten slot from a
    // kept one. After 63 pushes one slot is still free and nothing is logged yet.
    for (uint32_t i = 0; i < 63; ++i) value_stack_push(m.c, i);
    EXPECT_TRUE(log.lacks("stack over"));
    // This push fills the last slot: it logs the message, yet its value is stored, as the depth of
    // 64 and the first pop show.
    value_stack_push(m.c, 63);
    EXPECT_TRUE(log.has("stack over")) << "the 64th push already says so";
    value_stack_push(m.c, 64);
    EXPECT_EQ(m.c->memory.stack_depth, 64u);
    // Popping yields 63 first and 0 last. Had the dropped 64 overwritten the top slot, the first
    // comparison would fail.
    for (uint32_t i = 64; i > 0; --i) ASSERT_EQ(value_stack_pop(m.c), i - 1);
    // A mark sees only lines logged after its construction, so it has to be made before the call
    // it watches.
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
    // The 'Q' fill makes bytes the copy never touched distinguishable from bytes it cleared.
    memset(out, 'Q', sizeof(out));
    // The return value is the record's number, not a length; the text starts four bytes into the
    // buffer.
    EXPECT_EQ(get_text_record(out, &m.c->data, offsets[0], 64), 7u);
    EXPECT_STREQ(out + 4, "abcdefghij");

    // Shorter than the record: cut and still terminated.
    memset(out, 'Q', sizeof(out));
    // Nine bytes hold the four ahead of the text, four characters and the terminator at out[8], so
    // "abcdefghij" is cut to "abcd".
    EXPECT_EQ(get_text_record(out, &m.c->data, offsets[0], 9), 7u);
    EXPECT_STREQ(out + 4, "abcd");
    EXPECT_EQ(out[9], 'Q') << "nothing past the length";

    // The last record: only up to the end of Text.dat, the rest cleared.
    memset(out, 'Q', sizeof(out));
    EXPECT_EQ(get_text_record(out, &m.c->data, offsets[1], 64), 8u);
    EXPECT_STREQ(out + 4, "xyz");
    // Four leading bytes, "xyz" and its terminator fill out[0] to out[7]; clearing therefore shows
    // from index 8.
    for (int i = 8; i < 64; ++i) ASSERT_EQ(out[i], 0) << i;

    // Operands outside the records.
    const uint32_t bad[] = {0, 15, m.c->data.text_size - 3, m.c->data.text_size, 0x0FFFFFFE};
    // 0 and 15 lie ahead of the table body, which begins at byte 16. The size minus 3 leaves fewer
    // than the four bytes that precede a text, the size itself is one past the end, and the last
    // value is far beyond it. Each must return 0 and clear the buffer at both ends.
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
    // The operand is the tag with the slot number in its low bits. No table is loaded here, and
    // the result is 0 even on success, so callers can't use it to tell a register's text from a
    // refusal.
    EXPECT_EQ(get_text_record(out, &m.c->data, kStringRegisterTag | 2, sizeof(out)), 0u);
    EXPECT_STREQ(out + 4, "register text");
    // With a length of 8, four bytes go ahead of the text, leaving three characters and the
    // terminator.
    EXPECT_EQ(get_text_record(out, &m.c->data, kStringRegisterTag | 2, 8), 0u);
    EXPECT_STREQ(out + 4, "reg");
    // A slot past the eight registers is refused.
    EXPECT_EQ(get_text_record(out, &m.c->data, kStringRegisterTag | 8, sizeof(out)), 0u);
    EXPECT_STREQ(out + 4, "");
}

TEST(FileValues, AFileDatWithATrailingPartGivesWholeNamesOnly) {
    Machine m;
    std::vector<uint8_t> files = file_table({"A", "B"});
    // Five extra bytes are too few for another name, so index 2, which would start in them, has to
    // resolve to an empty string.
    files.resize(files.size() + 5, 'x');
    m.files(files);
    char name[kFileNameBytes];
    resolve_file_value(name, &m.c->data, 1, 0);
    EXPECT_STREQ(name, "B");
    resolve_file_value(name, &m.c->data, 2, 0);
    EXPECT_STREQ(name, "");
}

// A name from a string register is looked up in File.dat: without the table
// there is nothing to search, not even its header.
TEST(FileValues, WithoutFileDatAStringRegisterFindsNoIndex) {
    Machine m;
    strcpy(m.c->memory.string_registers[0], "bg01");
    EXPECT_EQ(find_file_index(&m.c->data, "BG01"), -1);
    char name[kFileNameBytes];
    // Resolving the name doesn't depend on the lookup: the register's "bg01" still comes out, in
    // upper case, although no index exists.
    resolve_file_value(name, &m.c->data, kStringRegisterTag | 0, 1);
    EXPECT_STREQ(name, "BG01");
    m.files(std::vector<uint8_t>(12, 0));
    EXPECT_EQ(find_file_index(&m.c->data, "BG01"), -1) << "shorter than its header";
}

TEST(ScriptPoints, ThirtyTwoAtMost) {
    Machine m;
    vmtest::LogMark log;
    // These calls take no context; they reach this machine through the game state its constructor
    // binds. The 33rd push is logged and leaves the depth at 32.
    for (int i = 0; i < 33; ++i) script_point_push();
    EXPECT_EQ(m.c->machine.script_point_depth, 32u);
    EXPECT_TRUE(log.has("script point push stack over"));
    for (int i = 0; i < 32; ++i) script_point_pop();
    vmtest::LogMark empty;
    script_point_pop();
    EXPECT_EQ(m.c->machine.script_point_depth, 0u);
    EXPECT_TRUE(empty.has("script point pop stack none"));
    // The stack is empty at this point, so a depth still at 0 after the push shows that the push
    // was ignored.
    m.c->scene_skip = 1;
    script_point_push();
    EXPECT_EQ(m.c->machine.script_point_depth, 0u) << "nothing during a scene skip";
}

TEST(MemoryStack, NestedPushPopRestoresEachLevel) {
    Machine m;
    uint32_t* t = m.c->memory.temp_memory;
    for (int i = 0; i < 256; ++i) t[i] = i;
    // One push saves 256 words, indexes 0 to 255. Word 256 is the first outside that block and
    // must come through every push and pop unchanged.
    t[256] = 999;
    memory_stack_push(m.c);
    for (int i = 0; i < 256; ++i) t[i] = 1000 + i;
    memory_stack_push(m.c);
    // Zeroing the words ensures that the values checked next can only have come from the saved
    // copy.
    for (int i = 0; i < 256; ++i) t[i] = 0;
    memory_stack_pop(m.c);
    // The latest save comes back first: 1000 to 1255 from the second push, then 0 to 255 from the
    // first.
    EXPECT_EQ(t[0], 1000u);
    EXPECT_EQ(t[255], 1255u);
    memory_stack_pop(m.c);
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[255], 255u);
    EXPECT_EQ(t[256], 999u);
    vmtest::LogMark log;
    memory_stack_pop(m.c);
    EXPECT_TRUE(log.has("pop memory stack none"));
    // The failed pop must leave the depth at 0, and the last of these 33 pushes must not raise it
    // above 32.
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
    // Only bit 0 is checked, so this test doesn't fix what the other bits hold outside a scene
    // skip.
    EXPECT_EQ(get_skip_flags() & 1u, 1u);
}

TEST(Reset, ClearsThePerGameStateAndKeepsWhatItMust) {
    Machine m;
    ScriptMemory& mem = m.c->memory;
    // The machine starts zeroed, so every field checked for clearing is first given a nonzero
    // value; otherwise a reset that did nothing would pass.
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
    // Two entries with different tags go on the same call list, so a reset that removes just one
    // kind is caught.
    data_entry_push(m.c, kTagDataEntry, 12, kEntryPlain);
    data_entry_push(m.c, kTagThreadReturn, 12, kEntryPlain);
    reset_game_state(m.c);
    EXPECT_EQ(mem.user_memory[5], 0u);
    EXPECT_EQ(mem.registers[5], 0u);
    // Temporary memory, system memory and string registers outlive the reset, unlike user memory
    // and the numbered registers above.
    EXPECT_EQ(mem.temp_memory[5], 2u);
    EXPECT_EQ(mem.system_memory[5], 3u);
    EXPECT_STREQ(mem.string_registers[0], "kept");
    EXPECT_EQ(mem.stack_depth, 0u);
    EXPECT_EQ(mem.esp, 0u);
    EXPECT_EQ(mem.ebp, 0u);
    EXPECT_EQ(m.c->machine.script_point_depth, 0u);
    // The message record is only partly cleared: the handler offset stays while the pending mark
    // goes.
    EXPECT_EQ(m.c->message.handler_offset, 40u);
    EXPECT_EQ(m.c->message.pending, 0u);
    EXPECT_EQ(m.c->thread.exists, 0u);
    EXPECT_EQ(m.c->scene_skip, 0u);
    // The reset leaves the program counter alone, so it doesn't by itself restart the script.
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
    // If the two bodies were equal here, the comparison after unscrambling would prove nothing.
    EXPECT_NE(0, memcmp(plain.data() + 16, scrambled.data() + 16, plain.size() - 16));
    size_t tail = (plain.size() - 16) % 4;
    EXPECT_EQ(0, memcmp(plain.data() + plain.size() - tail, scrambled.data() + scrambled.size() - tail, tail))
        << "the last 1 to 3 bytes stay as stored";
    // Unscrambling happens in place. The comparison after it skips the first 16 bytes because the
    // scrambled table's header carries the '$' mark.
    ASSERT_TRUE(script_table_prepare(scrambled.data(), (uint32_t)scrambled.size()));
    EXPECT_EQ(0, memcmp(plain.data() + 16, scrambled.data() + 16, plain.size() - 16));

    std::vector<uint8_t> unmarked = plain;
    ASSERT_TRUE(script_table_prepare(unmarked.data(), (uint32_t)unmarked.size()));
    EXPECT_EQ(unmarked, plain) << "no '$': used as stored";

    // One byte short of the 16-byte header, and filled with '$' so that it looks marked: the
    // refusal has to come before any byte is changed.
    std::vector<uint8_t> short_one(15, '$');
    EXPECT_FALSE(script_table_prepare(short_one.data(), 15));
    EXPECT_EQ(short_one, std::vector<uint8_t>(15, '$'));
}

TEST(Tables, ScramblerRoundTrip) {
    // This makes 1203 bytes, 300 whole four-byte words and 3 left over, so the round trip covers
    // both.
    std::vector<uint8_t> data(4 * 300 + 3);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 37 + 11);
    std::vector<uint8_t> copy = data;
    scramble_data(copy.data(), copy.size());
    EXPECT_NE(copy, data);
    unscramble_data(copy.data(), copy.size());
    EXPECT_EQ(copy, data);
    uint8_t tiny[3] = {1, 2, 3};
    // Three bytes contain no whole word, so the scrambler has nothing to change.
    scramble_data(tiny, 3);
    EXPECT_EQ(tiny[0], 1);
    EXPECT_EQ(tiny[2], 3);
}

TEST(Labels, PointDatCountsFromItsEnd) {
    Machine m;
    ScriptAssembler a;
    // The labels are bound in the opposite order to their creation, so offsets that follow binding
    // order instead of label number would be caught. A nop takes four bytes, which puts two at 4
    // and one at 8.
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
    // Times four in 32 bits, 0x40000001 becomes 4, the same as for label 1, so a range check made
    // after the multiplication would accept it.
    EXPECT_EQ(label_offset(m.c, 0x40000001u), 0u) << "no wrap-around";
}

}  // namespace

namespace {

// The loaders open their files where the build's engine searches.
class TableFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test goes on without its
        // directory.
        if (!files_.ready()) GTEST_SKIP() << files_.why();
    }
    // A failed ASSERT here returns from this helper only; the calling test is marked as failed but
    // continues.
    void write(const char* name, const std::vector<uint8_t>& bytes) { ASSERT_TRUE(files_.write(name, bytes)); }
    void remove(const char* name) { files_.remove(name); }

    vmtest::DataFiles files_;
};

TEST_F(TableFiles, LoadersCheckSizesAndUnscramble) {
    Machine m;
    std::vector<uint32_t> offsets;
    write("Text.dat", text_table({{3, "hello"}}, true, &offsets));
    write("File.dat", file_table({"BG01"}));
    write("Mem.dat", std::vector<uint8_t>(10, 0));
    // Removing the file first makes sure the last load meets a missing Point.dat, not one left
    // from elsewhere.
    remove("Point.dat");
    vmtest::LogMark log;
    EXPECT_TRUE(textlist_load(m.c));
    EXPECT_TRUE(filelist_load(m.c));
    EXPECT_FALSE(tablelist_load(m.c)) << "shorter than its header";
    EXPECT_TRUE(log.has("Mem.dat: shorter than its header"));
    EXPECT_FALSE(pointlist_load(m.c)) << "missing";
    char out[32];
    // The file was written scrambled, so reading "hello" at the builder's offset shows that the
    // loader unscrambled it.
    EXPECT_EQ(get_text_record(out, &m.c->data, offsets[0], sizeof(out)), 3u);
    EXPECT_STREQ(out + 4, "hello");
    // A refused table leaves its pointer null, with no partly loaded data behind it.
    EXPECT_EQ(m.c->data.mem, nullptr);
}

TEST_F(TableFiles, ScriptLoaderRefusesBadFiles) {
    Machine m;
    // Eight bytes end before offset 12, where code begins in a script that loads.
    write("Script.src", {'S', 'v', '2', '0', 1, 0, 0, 0});
    EXPECT_FALSE(vm_load_script(&m.c->machine));
    EXPECT_EQ(m.c->machine.code, nullptr);
    ScriptAssembler a;
    a.mov(reg(1), imm(5));
    write("Script.src", a.script());
    ASSERT_TRUE(vm_load_script(&m.c->machine));
    // Execution starts behind the 12-byte header. The single mov takes another 12 bytes, and the
    // size counts both, giving 24.
    EXPECT_EQ(m.c->machine.pc, 12u);
    EXPECT_EQ(m.c->machine.size, 24u);
    // The script has no closing instruction; the run ends when the program counter reaches the
    // size.
    m.run();
    EXPECT_EQ(m.r(1), 5u);
}

}  // namespace
