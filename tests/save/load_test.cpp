// Loading a slot: the state comes back at the save point, and a file that
// fails any check changes nothing in the running game.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "save/save.h"
#include "save_env.h"
#include "vm/machine.h"

using namespace savetest;
using namespace fixtures;

namespace {

// Words in a slot file are little-endian. The top byte is widened first because, shifted as a
// plain int, 0x80 or more would land in the sign bit. Nothing checks that at + 3 is inside b.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
// Overwrites four bytes in place, lowest first, so 65 becomes 41 00 00 00. The vector never grows,
// so the word must already exist.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A slot file as the game writes it, with the state of fill_state.
std::vector<uint8_t> written_slot(Game& g, int n) {
    fill_state(g.c());
    // The 40 is the pc the slot resumes at; the damaged-files test expects it after the good load.
    g.save_slot(n, 40);
    return read_file(g.slot(n));
}

// The running game a refused load must leave alone.
struct Running {
    uint32_t pc, user0, depth, returns, ready;
    explicit Running(CommandContext* c)
        : pc(c->machine.pc),
          user0(c->memory.user_memory[0]),
          depth(c->memory.stack_depth),
          returns((uint32_t)KivListGetDataCount(c->call_list, kTagDataEntry)),
          ready(c->save_controller.snapshot_ready) {}
    bool operator==(const Running& o) const {
        return pc == o.pc && user0 == o.user0 && depth == o.depth && returns == o.returns && ready == o.ready;
    }
};

}  // namespace

TEST(Load, DamagedFilesAreRefusedAndTheGameGoesOn) {
    Game g("damaged");
    CommandContext* c = g.c();
    const std::vector<uint8_t> good = written_slot(g, 0);
    // T is where the machine state starts, behind the 548-byte header and the pixels: 548 + 36864
    // = 37412. The offsets added to T below count from there.
    const uint32_t S = u32_at(good, 540), T = 548 + S;
    ASSERT_EQ(S, 36864u);

    using Edit = std::function<void(std::vector<uint8_t>&)>;
    auto cut = [](size_t n) -> Edit { return [=](std::vector<uint8_t>& b) { b.resize(n); }; };
    auto word = [](size_t at, uint32_t v) -> Edit { return [=](std::vector<uint8_t>& b) { put_u32(b, at, v); }; };
    // Some values come from the live machine and the written file, so the slot must be written
    // before this table is built. The file's last word is a return pc, hence good.size() - 4.
    struct Case {
        const char* what;
        Edit edit;
    } cases[] = {
        {"empty", cut(0)},
        {"shorter than the header", cut(547)},
        {"inside the thumbnail", cut(548 + S / 2)},
        {"inside the machine state", cut(T + 30000)},
        {"inside the module blocks", cut(T + 41236 + 8)},
        {"the last byte missing", cut(good.size() - 1)},
        {"a word too many", [](std::vector<uint8_t>& b) { b.insert(b.end(), 4, 0); }},
        {"larger than the save buffer", [](std::vector<uint8_t>& b) { b.resize(1048577); }},
        {"thumbnail size disagrees", word(540, S + 4)},
        {"value stack depth 65", word(T + 38920, 65)},
        {"memory stack depth 33", word(T + 4096, 33)},
        {"resume pc past the code", word(524, c->machine.size + 4)},
        {"after-load label past the code", word(528, c->machine.size)},
        {"return pc past the code", word(good.size() - 4, c->machine.size + 8)},
    };
    // Values unlike those in the file (user memory 1, pc 40), so a refused load that still applied
    // them would show in the comparison.
    c->memory.user_memory[0] = 1234;
    c->machine.pc = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> bad = good;
        k.edit(bad);
        ASSERT_TRUE(write_file(g.slot(7), bad));
        Running before(c);
        LogMark mark;
        g.call(kLoad, {7});
        EXPECT_TRUE(mark.has("load error"));
        EXPECT_TRUE(Running(c) == before);
    }
    // With the last damaged copy gone, slot 7 has no file at all; that must be refused in the same
    // way.
    DeleteFileA(g.slot(7).c_str());
    Running before(c);
    LogMark mark;
    g.call(kLoad, {7});
    EXPECT_TRUE(mark.has("load error ["));
    EXPECT_TRUE(Running(c) == before);

    // The file as written loads.
    g.call(kLoad, {0});
    EXPECT_EQ(c->machine.pc, 40u);
    EXPECT_EQ(c->memory.user_memory[0], 1u);
}

TEST(Load, ResumesAtTheSavePointAndRunsTheAfterLoadRoutineFirst) {
    // SystemMemory survives a load: [1] counts arrivals at the save point,
    // [2] the after-load routine's runs, [3] what [1] was when it ran.
    for (bool routine : {false, true}) {
        SCOPED_TRACE(routine ? "with an after-load routine" : "without");
        Game g(routine ? "resume_routine" : "resume_plain");
        CommandContext* c = g.c();
        ScriptAssembler a;
        Label after = a.label(), again = a.label(), done = a.label();
        a.call(kSetLoadAfterProcess, 254, {imm(routine ? (int32_t)after.number : -1)});
        a.mov(reg(20), imm(0));
        a.mov(user(20), imm(5));
        a.call(kSavePoint, 254, {imm(0)});
        const uint32_t resume = a.here();
        // Both the first pass and the load arrive here. reg(20) is the index sys(20) and user(20)
        // go through, so it is set again whenever another cell is meant.
        a.mov(reg(20), imm(1));
        a.add(sys(20), imm(1));
        a.mov(reg(5), sys(20));
        // ge leaves its result in reg(5) and jz jumps on zero. On the first arrival 1 >= 2 is
        // false, so the script goes to again and saves; after the load the count is 2 and it goes
        // to done.
        a.ge(reg(5), imm(2));
        a.jz(again, reg(5));
        a.jmp(done);
        a.bind(again);
        a.call(kSave, 254, {imm(3), imm(1)});
        a.mov(reg(20), imm(0));
        // Overwrites the 5 set before the save point, so that the 5 expected at the end has to
        // come from the slot.
        a.mov(user(20), imm(77));
        a.call(kLoad, 254, {imm(3)});
        a.mov(reg(20), imm(9));  // a load that went on here failed
        a.mov(sys(20), imm(1));
        a.end();
        a.bind(after);
        a.mov(reg(20), imm(2));
        a.add(sys(20), imm(1));
        a.mov(reg(20), imm(3));
        a.mov(reg(21), imm(1));
        // Copies [1] to [3]: 1 if the routine ran before the script reached the save point again,
        // 2 if it ran after.
        a.mov(sys(20), sys(21));
        a.ret();
        a.bind(done);
        a.end();
        g.load(a);
        const uint32_t* sysmem = c->memory.system_memory;

        vm_run(c);
        if (!routine) {
            // The load yields at the save point; the script goes on next run.
            EXPECT_EQ(c->machine.pc, resume);
            EXPECT_EQ(sysmem[1], 1u);
            vm_run(c);
        }
        // The end at done closes the script, so a pc equal to the size tells this path from the
        // earlier end after a failed load.
        EXPECT_EQ(c->machine.pc, c->machine.size);
        EXPECT_EQ(sysmem[1], 2u);
        EXPECT_EQ(sysmem[2], routine ? 1u : 0u);
        EXPECT_EQ(sysmem[3], routine ? 1u : 0u);
        EXPECT_EQ(sysmem[9], 0u);
        EXPECT_EQ(c->memory.user_memory[0], 5u);
        // Loaded, then snapshotted again at once: a save now writes the loaded state.
        EXPECT_EQ(g.save().snapshot_ready, 1u);
        EXPECT_EQ(g.save().resume_pc, resume);
        EXPECT_EQ(game_state_of(c)->settings.newest_save_slot, 3);
    }
}

TEST(Load, AnotherThumbnailSizeComesWithItsPixels) {
    Game g("thumb_size");
    CommandContext* c = g.c();
    std::vector<uint8_t> file = written_slot(g, 0);
    // The same file with a 160 x 90 thumbnail.
    const uint32_t S = 160 * 90 * 4;
    std::vector<uint8_t> bigger(file.begin(), file.begin() + 548);
    put_u32(bigger, 532, 160);
    put_u32(bigger, 536, 90);
    put_u32(bigger, 540, S);
    put_u32(bigger, 544, 0);  // an image thumbnail: the load's snapshot keeps it
    // The 14400 pixels carry their index in the first two bytes, so no two are alike and a shifted
    // or truncated copy fails the memcmp.
    for (uint32_t i = 0; i < S / 4; ++i) bigger.insert(bigger.end(), {uint8_t(i), uint8_t(i >> 8), 0x5A, 0xFF});
    // The state follows the pixels directly, so it now starts 57600 - 36864 = 20736 bytes further
    // into the file.
    bigger.insert(bigger.end(), file.begin() + 548 + 36864, file.end());
    ASSERT_TRUE(write_file(g.slot(1), bigger));

    g.call(kLoad, {1});
    SaveController& s = g.save();
    ASSERT_EQ(s.thumb_bytes, 57600u);
    EXPECT_EQ(s.thumb_width, 160u);
    EXPECT_EQ(s.thumb_height, 90u);
    EXPECT_EQ(memcmp(s.thumb_pixels, bigger.data() + 548, S), 0);
    EXPECT_EQ(c->memory.user_memory[1], 4u);
    // The next save writes the loaded size whole.
    g.call(kSave, {2, 0});
    std::vector<uint8_t> again = read_file(g.slot(2));
    EXPECT_EQ(u32_at(again, 540), S);
    EXPECT_EQ(again.size(), bigger.size());
}

TEST(Load, TextsAreTerminatedWhateverTheFileHolds) {
    Game g("terminated");
    CommandContext* c = g.c();
    std::vector<uint8_t> file = written_slot(g, 0);
    // Fills the text field, bytes 8 to 519, without a terminator. 511 characters remain, since the
    // last byte has to become the zero.
    memset(file.data() + 8, 'A', 512);
    const size_t registers = 548 + 36864 + 36872;
    memset(file.data() + registers, 'B', 8 * 255);
    ASSERT_TRUE(write_file(g.slot(1), file));
    g.call(kLoad, {1});
    EXPECT_EQ(strlen(g.save().save_text), 511u);
    // strnlen stops at the register's 255 bytes, so a missing terminator gives 255 instead of
    // running into the next register.
    for (int r = 0; r < 8; ++r) EXPECT_EQ(strnlen(c->memory.string_registers[r], 255), 254u);
}

TEST(Load, PrevDataComesBackOnceAndOnlyWhenHeld) {
    Game g("prev");
    CommandContext* c = g.c();
    LogMark none;
    // The 3 serves twice: it must survive the refused load, and it is then the value held as prev
    // data and brought back over the 9.
    c->memory.user_memory[0] = 3;
    c->machine.pc = 80;
    g.call(kLoad, {1000});
    EXPECT_TRUE(none.has("load error : no prev data"));
    EXPECT_EQ(c->memory.user_memory[0], 3u);  // no reset
    EXPECT_EQ(c->machine.pc, 80u);

    save_point_at(c, 44);
    g.call(kSavePoint, {1000});
    EXPECT_EQ(g.call(kIsPrevData), 1u);
    c->memory.user_memory[0] = 9;
    g.call(kLoad, {1000});
    EXPECT_EQ(c->memory.user_memory[0], 3u);
    EXPECT_EQ(c->machine.pc, 44u);
    EXPECT_EQ(g.call(kIsPrevData), 0u);
    // save_point_clear drops it too.
    g.call(kSavePoint, {1000});
    EXPECT_EQ(g.call(kIsPrevData), 1u);
    g.call(kSavePointClear);
    EXPECT_EQ(g.call(kIsPrevData), 0u);
    EXPECT_EQ(g.save().snapshot_ready, 0u);
}

TEST(Load, SlotNumbersOutsideTheSlotsAreRefused) {
    Game g("load_range");
    CommandContext* c = g.c();
    c->memory.user_memory[0] = 6;
    // 1000 stands for the prev data, so 1001 is the first number past the range. The cast hands -1
    // over as 0xFFFFFFFF, and the message must still print it signed.
    for (int32_t n : {-1, 1001, 0x7FFFFFFF}) {
        SCOPED_TRACE(n);
        LogMark mark;
        g.call(kLoad, {(uint32_t)n});
        EXPECT_TRUE(mark.has(("error : load file no [" + std::to_string(n) + "]").c_str()));
        EXPECT_EQ(c->memory.user_memory[0], 6u);
    }
}
