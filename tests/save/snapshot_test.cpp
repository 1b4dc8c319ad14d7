// The snapshot in the save buffer: what it keeps, the save-point rule, the
// 1 MiB limit, and the state it gives back.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "save/save.h"
#include "save_env.h"
#include "vm/machine.h"

using namespace savetest;

namespace {

// The cursor marks the end of what the last save point wrote. The bytes are copied out because the
// next save point writes the same buffer again, and a test may still need the old ones to compare.
std::vector<uint8_t> snapshot(Game& g) {
    const SaveController& s = g.save();
    return std::vector<uint8_t>(s.save_buffer, s.save_buffer + s.cursor);
}

// Collects only the entries under kTagDataEntry, in list order, as (return_pc, kind) pairs, so one
// comparison checks count, order and kind together.
std::vector<std::pair<uint32_t, uint32_t>> returns(CommandContext* c) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    int n = KivListGetDataCount(c->call_list, kTagDataEntry);
    for (int i = 0; i < n; ++i) {
        auto* e = static_cast<DataEntry*>(KivListGetData(c->call_list, kTagDataEntry, (uint32_t)i));
        out.push_back({e->return_pc, e->kind});
    }
    return out;
}

// Reads low byte first, so 28 00 00 00 in hex gives 40. The top byte is widened before its shift,
// because a byte of 0x80 or more would otherwise reach the sign bit of an int. The caller keeps at
// + 4 within the vector.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Gives a thumbnail of w x h to the controller (capture off: nothing draws it).
void thumbnail(Game& g, uint32_t w, uint32_t h) {
    // The controller owns its pixels, so the old block is freed before the pointer is replaced.
    // Width, height and byte count change together, at 4 bytes a pixel: 512 x 512 gives 1,048,576.
    SaveController& s = g.save();
    KivMemoryFree(s.thumb_pixels);
    s.thumb_width = w;
    s.thumb_height = h;
    s.thumb_bytes = w * h * 4;
    s.thumb_pixels = static_cast<uint32_t*>(KivMemoryAlloc(s.thumb_bytes, 1));
    s.capture = 0;
}

}  // namespace

TEST(Snapshot, SerializeDeserializeSerializeIsTheIdentity) {
    Game g("identity");
    CommandContext* c = g.c();
    fill_state(c);
    save_point_at(c, 40);
    const std::vector<uint8_t> first = snapshot(g);
    ASSERT_TRUE(g.save().snapshot_ready);
    EXPECT_EQ(u32_at(first, 524), 40u);
    EXPECT_STREQ(reinterpret_cast<const char*>(first.data() + 8), "セーブの本文");
    // The header's thumbnail, then the machine state: user memory first.
    EXPECT_EQ(u32_at(first, 548 + 36864 + 4 * 9), 28u);

    // Another game runs on, then the snapshot comes back.
    memset(c->memory.user_memory, 0, sizeof(c->memory.user_memory));
    // The values changed here differ from the saved ones, so a field that deserialize skipped
    // would keep its wrong value and fail below.
    c->memory.stack_depth = 0;
    c->thread = ThreadState{};
    call_list_clear(c);
    strcpy(g.save().save_text, "ほか");
    c->machine.pc = 100;
    ASSERT_TRUE(save_state_deserialize(c, first.data(), (uint32_t)first.size()));

    EXPECT_EQ(c->machine.pc, 40u);
    // User memory word i holds i * 3 + 1: 3070 here, and 28 for word 9 in the raw bytes above.
    EXPECT_EQ(c->memory.user_memory[1023], 1023u * 3 + 1);
    EXPECT_EQ(c->memory.memory_stack[31][255], 31u << 16 | 255);
    EXPECT_STREQ(c->memory.string_registers[7], "文字列7");
    EXPECT_EQ(c->memory.stack_depth, 10u);
    EXPECT_EQ(c->memory.esp, 7u);
    EXPECT_EQ(c->layer_priority_base, -3);
    EXPECT_EQ(c->key_cancel[0], 0x40u);
    EXPECT_EQ(c->thread.label_offset, 0x40u);
    EXPECT_STREQ(g.save().save_text, "セーブの本文");
    // The return entries in their order, all plain; sprite commands and the
    // thread's return are not part of a save.
    using R = std::vector<std::pair<uint32_t, uint32_t>>;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(returns(c), (R{{16, 0}, {20, 0}, {24, 0}}));
    EXPECT_EQ(KivListGetDataCount(c->call_list, kTagSpriteCommand), 0);
    EXPECT_EQ(KivListGetDataCount(c->call_list, kTagThreadReturn), 0);

    // The restored pc is 40 again, so even the resume word at 524 must match. Comparing whole
    // snapshots also finds a field that is written but not read back.
    save_point_at(c, c->machine.pc);
    EXPECT_EQ(snapshot(g), first);
}

TEST(Snapshot, SavePointRule) {
    Game g("rule");
    CommandContext* c = g.c();
    SaveController& s = g.save();
    struct Case {
        const char* what;
        uint32_t lock, scene_skip;
        bool taken;
    } cases[] = {
        {"open", 0, 0, true},
        {"locked", 1, 0, false},
        {"scene skip", 0, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Both results are cleared for each case; otherwise the values left by the open case would
        // make the refused ones fail.
        s.snapshot_ready = 0;
        s.resume_pc = 0;
        s.save_point_lock = k.lock;
        c->scene_skip = k.scene_skip;
        save_point_at(c, 48);
        EXPECT_EQ(s.snapshot_ready, k.taken ? 1u : 0u);
        EXPECT_EQ(s.resume_pc, k.taken ? 48u : 0u);
    }
    c->scene_skip = 0;
    s.save_point_lock = 0;
    // No return entry: the snapshot ends with N = 0.
    save_point_at(c, 48);
    // With no entries behind it, the count itself is the last word of the snapshot.
    std::vector<uint8_t> b = snapshot(g);
    EXPECT_EQ(u32_at(b, b.size() - 4), 0u);
}

TEST(Snapshot, SaveTextTakesUpTo511Bytes) {
    Game g("save_text");
    CommandContext* c = g.c();
    std::string longest(511, 'a'), too_long(512, 'b');
    save_text_store(c, "old text that is longer");
    // The old text has 23 bytes, so the 24 compared below cover it and its terminator: 3 for the
    // new text, then 21 zeros.
    save_text_store(c, "new");
    // The old text's bytes are gone, not just overwritten at the front.
    EXPECT_EQ(std::string(g.save().save_text, 24), std::string("new") + std::string(21, '\0'));
    save_text_store(c, longest.c_str());
    EXPECT_EQ(std::string(g.save().save_text), longest);
    // 511 bytes and a terminator fill 512. A longer text is refused whole, not cut, so the earlier
    // one stays.
    save_text_store(c, too_long.c_str());
    EXPECT_EQ(std::string(g.save().save_text), longest);
}

TEST(Snapshot, FilledToTheLastByteIsWholeAndOneMoreOverflows) {
    Game g("full");
    CommandContext* c = g.c();
    thumbnail(g, 1, 1);
    save_point_at(c, 12);
    // The 1 x 1 thumbnail took 4 bytes. What is left is the size of the rest, which does not
    // depend on the thumbnail.
    const uint32_t fixed = g.save().cursor - 4;  // everything but the pixels
    if (fixed % 4 != 0) GTEST_SKIP() << "module blocks of odd length: no thumbnail fills the buffer exactly";
    // At a width of 1 each row adds exactly 4 bytes, so the free bytes divided by 4 is the height
    // that fills the buffer.
    const uint32_t rows = (kSaveBufferBytes - fixed) / 4;

    thumbnail(g, 1, rows);
    LogMark exact;
    save_point_at(c, 12);
    EXPECT_EQ(g.save().cursor, kSaveBufferBytes);
    EXPECT_FALSE(g.save().overflowed);
    EXPECT_FALSE(exact.has("save buffer over"));
    std::vector<uint8_t> full = snapshot(g);
    EXPECT_TRUE(save_state_deserialize(c, full.data(), (uint32_t)full.size()));

    thumbnail(g, 1, rows + 1);
    LogMark over;
    save_point_at(c, 12);
    EXPECT_TRUE(g.save().overflowed);
    // An overflowed snapshot still counts as ready, so code that uses one has to look at both
    // flags.
    EXPECT_TRUE(g.save().snapshot_ready);
    EXPECT_EQ(over.count("save buffer over"), 1);
}

TEST(Snapshot, AnOverflowedSnapshotIsNeitherRestoredNorKeptAsPrevData) {
    Game g("overflow_restore");
    CommandContext* c = g.c();
    c->memory.user_memory[0] = 77;
    thumbnail(g, 512, 512);  // the pixels alone fill the buffer
    save_point_at(c, 12);
    ASSERT_TRUE(g.save().overflowed);
    // Moved away from the saved 12, so a restore that went ahead in spite of the overflow would
    // show in the pc.
    c->machine.pc = 200;
    LogMark mark;
    save_state_restore(c);
    EXPECT_TRUE(mark.has("load error"));
    EXPECT_EQ(c->machine.pc, 200u);
    EXPECT_EQ(c->memory.user_memory[0], 77u);
    store_prev_data(c);
    EXPECT_EQ(g.call(kIsPrevData), 0u);
}

TEST(Snapshot, RestoreYieldsAtTheResumePcOrRunsTheAfterLoadRoutine) {
    Game g("restore");
    CommandContext* c = g.c();
    data_entry_push(c, kTagDataEntry, 60, kEntryPlain);
    // The routine's label is an offset counted from 12, so label 400 starts at pc 412. That case
    // does not yield and has one return entry more.
    struct Case {
        const char* what;
        uint32_t after_load;
        uint32_t pc;
        uint32_t yield;
        size_t returns;
    } cases[] = {
        {"no routine", kAfterLoadNone, 40, 1, 1},
        {"after-load routine", 400, 12 + 400, 0, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g.save().after_load_label = k.after_load;
        save_point_at(c, 40);
        c->machine.yield = 0;
        c->input_guard = {};
        save_state_restore(c);
        EXPECT_EQ(c->machine.pc, k.pc);
        EXPECT_EQ(c->machine.yield, k.yield);
        EXPECT_EQ(g.save().snapshot_ready, 1u);
        EXPECT_EQ(c->input_guard.length, 100u);
        auto r = returns(c);
        // This has to stop the test on a mismatch, since front() on an empty vector is undefined.
        // The newest entry comes first.
        ASSERT_EQ(r.size(), k.returns);
        // The routine returns to the resume pc.
        EXPECT_EQ(r.front().first, k.returns == 2 ? 40u : 60u);
    }
}

TEST(Snapshot, FailedAllocationAtStartKeepsNothing) {
    Game g("init_fail");
    CommandContext* c = g.c();
    // The game already holds its buffers, so they are released before init is tried again.
    saveload_release(c);
    // Each pass fails a different allocation. Whichever one it is, all three pointers must end up
    // null, including those of blocks that were already allocated.
    for (uint32_t nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        engine()->fail_alloc_nth(nth);
        EXPECT_FALSE(saveload_init(c));
        engine()->fail_alloc_nth(0);
        EXPECT_EQ(g.save().save_buffer, nullptr);
        EXPECT_EQ(g.save().prev_buffer, nullptr);
        EXPECT_EQ(g.save().thumb_pixels, nullptr);
    }
    EXPECT_TRUE(saveload_init(c));
    // The default thumbnail is 128 x 72 at 4 bytes a pixel.
    EXPECT_EQ(g.save().thumb_bytes, 36864u);
}
