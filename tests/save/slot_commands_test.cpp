// The save slot commands on real files: save, copy, move, lock, delete, the
// queries, and the newest slot after each.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "msgbox_capture.h"
#include "save/save.h"
#include "save_env.h"

using namespace savetest;

namespace {

// The register is unsigned; the cast brings back -1, which stands for no newest slot.
int32_t newest(Game& g) { return (int32_t)g.call(kGetNewSavefile); }
// Writes the setting directly, so a test can plant a number no command would have chosen and see
// whether it changes.
void set_newest(Game& g, int32_t n) { game_state_of(g.c())->settings.newest_save_slot = n; }

// A slot whose UserMemory[0] tells it apart.
std::vector<uint8_t> make_slot(Game& g, int n, uint32_t mark) {
    // The mark must be in memory before save_slot takes its snapshot. That save also makes n the
    // newest slot.
    g.c()->memory.user_memory[0] = mark;
    g.save_slot(n);
    return read_file(g.slot(n));
}

// Lists plain files only. Comparing the whole set also catches temporary files left behind, which
// a check of single slots would miss.
std::set<std::string> files_in(const std::string& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.insert(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

uint64_t last_write(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return 0;
    // The time comes as two 32-bit halves; the high one is widened before the shift so that its
    // bits are kept. 0 means the file could not be queried.
    return uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32 | a.ftLastWriteTime.dwLowDateTime;
}

// Holds a file open with no sharing, so that nobody can rename or replace it.
struct Held {
    // Share mode 0 also keeps read_file out, so tests let the Held go before they compare the
    // slot's bytes. If the open fails, h is INVALID_HANDLE_VALUE and nothing is blocked.
    HANDLE h;
    explicit Held(const std::string& path)
        : h(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~Held() { CloseHandle(h); }
};

}  // namespace

TEST(SaveCommand, WritesTheReadySnapshotWithTheCurrentTextAndThumbnail) {
    Game g("save_cmd");
    CommandContext* c = g.c();
    LogMark quiet;
    // No save point has been taken yet, so the command writes no file and logs nothing about it.
    g.call(kSave, {2, 1});
    EXPECT_FALSE(exists(g.slot(2)));
    EXPECT_FALSE(quiet.has("save"));

    save_point_at(c, 12);
    // Slots run from 0 to 999. The -1 travels as an unsigned argument and must appear signed in
    // the log.
    for (int32_t bad : {1000, -1}) {
        LogMark mark;
        g.call(kSave, {(uint32_t)bad, 1});
        EXPECT_TRUE(mark.has(("error : save file no [" + std::to_string(bad) + "]").c_str()));
    }
    // The text and thumbnail of the moment of saving, not of the snapshot.
    strcpy(g.save().save_text, "あとの本文");
    g.save().thumb_pixels[0] = 0x12345678;
    // 5 is a planted value: the save with second argument 0 leaves it, and the one with 1 replaces
    // it by slot 2.
    set_newest(g, 5);
    g.call(kSave, {2, 0});
    EXPECT_EQ(newest(g), 5);
    g.call(kSave, {2, 1});
    EXPECT_EQ(newest(g), 2);
    std::vector<uint8_t> file = read_file(g.slot(2));
    // 552 is the 548 bytes before the pixels plus the first pixel, so the reads below stay inside
    // the file.
    ASSERT_GT(file.size(), 552u);
    EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 8), "あとの本文");
    // Pixels are stored low byte first, so 0x12345678 starts with 0x78.
    EXPECT_EQ(file[548], 0x78);
    EXPECT_EQ(files_in(g.folder()), (std::set<std::string>{"save002.dat"}));
    EXPECT_EQ(g.call(kIsSave, {2}), 1u);
    EXPECT_EQ(g.call(kGetNewSavefile), 2u);
}

TEST(SaveCommand, AFailedSaveKeepsTheOldSlotAndTellsThePlayer) {
    Game g("save_fail");
    CommandContext* c = g.c();
    MessageBoxCapture boxes;
    // Checked before a save can fail, since a real message box would wait for a click and hang the
    // run.
    ASSERT_TRUE(boxes.installed());
    const std::vector<uint8_t> old = make_slot(g, 3, 111);
    // 8 differs from the slot being saved, so a failed save that still updated the newest would
    // show.
    set_newest(g, 8);

    struct Case {
        const char* what;
        std::function<void()> arrange, undo;
    } cases[] = {
        {"the slot cannot be replaced", [] {}, [] {}},
        {"the snapshot overflowed",
         [&] {
             SaveController& s = g.save();
             // The controller's buffer is swapped for one from the same allocator, with its size
             // fields kept in step. 512 * 512 * 4 is 1 MiB of pixels, too much for the snapshot.
             // The buffer stays in place afterwards, so this case has to come last.
             KivMemoryFree(s.thumb_pixels);
             s.thumb_width = s.thumb_height = 512;
             s.thumb_bytes = 512 * 512 * 4;
             s.thumb_pixels = static_cast<uint32_t*>(KivMemoryAlloc(s.thumb_bytes, 1));
             s.capture = 0;
         },
         [] {}},
    };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].what);
        boxes.clear();
        cases[i].arrange();
        // The old slot was saved with 111, so a file written from this snapshot could not equal
        // it.
        c->memory.user_memory[0] = 222;
        save_point_at(c, 12);
        {
            // Only the first case holds the slot open. The inner block ends the hold before
            // read_file, which could not open the file otherwise.
            std::unique_ptr<Held> held(i == 0 ? new Held(g.slot(3)) : nullptr);
            g.call(kSave, {3, 1});
        }
        EXPECT_EQ(read_file(g.slot(3)), old);
        EXPECT_EQ(newest(g), 8);
        EXPECT_EQ(files_in(g.folder()), (std::set<std::string>{"save003.dat"}));
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, "セーブに失敗しました。\n保存先の容量が不足していないか確認してください。");
        EXPECT_EQ(boxes.boxes()[0].caption, "SaveTest");
        EXPECT_EQ(boxes.boxes()[0].style, (unsigned)MB_ICONWARNING);
    }
}

TEST(SlotCommands, CopyMoveLockDeleteAndTheNewestAfterEach) {
    Game g("slots");
    const std::vector<uint8_t> one = make_slot(g, 1, 1), two = make_slot(g, 2, 2);
    ASSERT_EQ(newest(g), 2);

    // copy_file(a, b) copies b onto a; the newest follows b's file.
    EXPECT_EQ(g.call(kCopyFile, {4, 2}), 1u);
    EXPECT_EQ(read_file(g.slot(4)), two);
    // The newest was 2, the source of the copy, so it moves on to the target 4.
    EXPECT_EQ(newest(g), 4);
    EXPECT_EQ(g.call(kCopyFile, {5, 9}), 0u);  // nothing to copy
    EXPECT_FALSE(exists(g.slot(5)));
    EXPECT_EQ(newest(g), 4);

    // Both present: exchanged, and nothing left behind.
    EXPECT_EQ(g.call(kMoveFile, {1, 4}), 1u);
    EXPECT_EQ(read_file(g.slot(1)), two);
    EXPECT_EQ(read_file(g.slot(4)), one);
    // The newest was 4; its file now lies in slot 1, and the number goes with the file.
    EXPECT_EQ(newest(g), 1);
    EXPECT_FALSE(exists(g.folder() + "\\save_tmp.dat"));
    // Only b present: b's file moves to a, reported as no swap.
    EXPECT_EQ(g.call(kMoveFile, {6, 1}), 0u);
    EXPECT_EQ(read_file(g.slot(6)), two);
    EXPECT_FALSE(exists(g.slot(1)));
    // Slot 1 was the newest, so the number follows its file to 6 although the command returned 0.
    EXPECT_EQ(newest(g), 6);

    // The lock word, written in place without moving the last-write time.
    const uint64_t written = last_write(g.slot(6));
    g.call(kSaveLock, {6, 7});
    // The lock word is the first four bytes of the file, low byte first, so 7 appears at offset 0.
    EXPECT_EQ(read_file(g.slot(6))[0], 7);
    EXPECT_EQ(last_write(g.slot(6)), written);
    EXPECT_EQ(g.call(kIsSaveLock, {6}), 7u);
    LogMark missing;
    EXPECT_EQ(g.call(kIsSaveLock, {8}), 0u);
    EXPECT_TRUE(missing.has("No SaveData. Therefore disregards"));

    // delete_file of the newest: -1, even when the file was already gone.
    EXPECT_EQ(g.call(kDeleteFile, {6}), 1u);
    EXPECT_EQ(newest(g), -1);
    // Plants slot 6 again although its file is gone: the delete returns 0 but must still clear the
    // number.
    set_newest(g, 6);
    EXPECT_EQ(g.call(kDeleteFile, {6}), 0u);
    EXPECT_EQ(newest(g), -1);

    // Slot 1 was moved to 6 and 6 was deleted. Slot 2 was only copied from, and slot 4 holds what
    // slot 1 was saved with.
    EXPECT_EQ(files_in(g.folder()), (std::set<std::string>{"save002.dat", "save004.dat"}));
    // With -1 the query asks whether any numbered slot exists.
    EXPECT_EQ(g.call(kIsSave, {(uint32_t)-1}), 1u);
}

// Slot 2 exists and is the newest, so a command that went ahead in spite of a bad number would
// have something to change. The bad number stands as target in some rows and as source in others,
// since both must be checked.
TEST(SlotCommands, SlotNumbersOutsideTheSlotsAreRefused) {
    Game g("slot_range");
    make_slot(g, 2, 2);
    set_newest(g, 2);
    struct Case {
        uint32_t id;
        std::vector<uint32_t> args;
    } cases[] = {
        {kCopyFile, {1000, 2}}, {kCopyFile, {(uint32_t)-1, 2}}, {kCopyFile, {2, (uint32_t)-2}},
        {kMoveFile, {2, 1234}}, {kMoveFile, {(uint32_t)-1, 2}}, {kDeleteFile, {1000}},
        {kSaveLock, {1234, 1}}, {kIsSave, {(uint32_t)-2}},      {kIsSaveLock, {1000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.id & 0xFFFF) + " " + std::to_string((int32_t)k.args[0]));
        LogMark mark;
        // An initializer_list cannot be built from a vector at run time, so the two argument
        // counts are spelled out.
        uint32_t result = k.args.size() == 2 ? g.call(k.id, {k.args[0], k.args[1]}) : g.call(k.id, {k.args[0]});
        EXPECT_TRUE(mark.has("error : save file no ["));
        // For the other commands a 0 means that the handler wrote it, because call() presets the
        // register to another value.
        if (k.id != kSaveLock) {
            EXPECT_EQ(result, 0u);
        }
    }
    EXPECT_EQ(files_in(g.folder()), (std::set<std::string>{"save002.dat"}));
    EXPECT_EQ(newest(g), 2);
}

TEST(SlotCommands, IsSaveOfMinusOneLooksAtTheSlotsOnly) {
    Game g("continue");
    ASSERT_TRUE(write_file(g.folder() + "\\continue.dat", {1, 2, 3, 4}));
    ASSERT_TRUE(write_file(g.folder() + "\\save1234.dat", {1}));
    ASSERT_TRUE(write_file(g.folder() + "\\save_tmp.dat", {1}));
    // None of the three names is a slot: one has no number, one has four digits and one is the
    // swap file.
    EXPECT_EQ(g.call(kIsSave, {(uint32_t)-1}), 0u);
    // continue.dat is slot -1 for the lock commands.
    g.call(kSaveLock, {(uint32_t)-1, 9});
    // Getting exactly 9 shows that the whole word 1, 2, 3, 4 was replaced, not just its first
    // byte.
    EXPECT_EQ(g.call(kIsSaveLock, {(uint32_t)-1}), 9u);
    // 999 is the last slot. One byte is enough, as the query goes by the file's presence and not
    // its content.
    ASSERT_TRUE(write_file(g.slot(999), {0}));
    EXPECT_EQ(g.call(kIsSave, {(uint32_t)-1}), 1u);
}

TEST(SlotCommands, MoveNeverLosesASlot) {
    Game g("move_safe");
    const std::vector<uint8_t> one = make_slot(g, 1, 1), two = make_slot(g, 2, 2);
    const std::string tmp = g.folder() + "\\save_tmp.dat";
    set_newest(g, 2);

    // A swap file left by an earlier swap may hold a slot: refused untouched.
    ASSERT_TRUE(write_file(tmp, {'o', 'l', 'd'}));
    EXPECT_EQ(g.call(kMoveFile, {1, 2}), 0u);
    EXPECT_EQ(read_file(tmp), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // Removed so that the next swap is not refused for the same reason.
    DeleteFileA(tmp.c_str());

    // Slot a cannot move (held open): everything goes back where it was.
    {
        Held held(g.slot(1));
        // If the hold had failed, the swap would go through and the checks below would blame the
        // wrong thing.
        ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(g.call(kMoveFile, {1, 2}), 0u);
    }
    EXPECT_EQ(read_file(g.slot(1)), one);
    EXPECT_EQ(read_file(g.slot(2)), two);
    EXPECT_FALSE(exists(tmp));
    EXPECT_EQ(newest(g), 2);

    // A failed copy keeps the newest where it was.
    {
        Held held(g.slot(1));
        EXPECT_EQ(g.call(kCopyFile, {1, 2}), 0u);
    }
    EXPECT_EQ(read_file(g.slot(1)), one);
    // A copy that succeeded would have moved the newest from its source 2 to 1.
    EXPECT_EQ(newest(g), 2);
    EXPECT_EQ(files_in(g.folder()), (std::set<std::string>{"save001.dat", "save002.dat"}));
}

TEST(SlotCommands, SavePointLockAndClear) {
    Game g("point_lock");
    g.call(kSavePointLock, {1});
    g.call(kSavePoint, {0});
    // While the lock is on, the save point command takes no snapshot; the same call works once the
    // lock is set back to 0.
    EXPECT_EQ(g.save().snapshot_ready, 0u);
    g.call(kSavePointLock, {0});
    g.call(kSavePoint, {0});
    EXPECT_EQ(g.save().snapshot_ready, 1u);
    g.call(kSavePointClear);
    // Clearing drops the snapshot taken above, so this save has nothing to write and slot 0 never
    // appears.
    g.call(kSave, {0, 1});
    EXPECT_FALSE(exists(g.slot(0)));
}
