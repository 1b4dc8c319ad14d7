/*
 * Maps slot numbers to paths and opens, reads and writes the files behind them. Slot numbers are
 * checked in save_slot_path, which save_file_open calls and save_file_read_lock reaches through
 * it; save_file_write takes a finished path instead. A write first patches the live text and
 * thumbnail into the save buffer, then sends the buffer to a temporary file and renames that over
 * the target.
 */
#include "save/save_files.h"

#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "save/save_format.h"
#include "shell/app_info.h"
#include "vm/context.h"

namespace {

constexpr char kMsgSaveFailed[] = "セーブに失敗しました。\n保存先の容量が不足していないか確認してください。";

void failed_save_box() { MessageBoxA(GetActiveWindow(), kMsgSaveFailed, g_app_info.product_name, MB_ICONWARNING); }

}  // namespace

bool save_file_exists(const char* path) {
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool save_slot_path(int32_t slot, bool allow_continue, char* out) {
    int n = -1;
    if (slot_number_valid(slot)) {
        n = snprintf(out, MAX_PATH, "%s\\save%03d.dat", g_app_info.save_folder, (int)slot);
    } else if (slot == kContinueSlot && allow_continue) {
        n = snprintf(out, MAX_PATH, "%s\\continue.dat", g_app_info.save_folder);
    } else {
        KivDebugPrintf(0, 0, "error : save file no [%d]", (int)slot);
    }
    // snprintf returns the length it needed, so n >= MAX_PATH means a cut path. That case and a
    // refused number, which leaves n at -1, both give an empty string that callers can still
    // print.
    if (n > 0 && n < MAX_PATH) return true;
    out[0] = 0;
    return false;
}

HANDLE save_file_open(int32_t slot, uint32_t mode) {
    char path[MAX_PATH];
    if (!save_slot_path(slot, true, path)) return INVALID_HANDLE_VALUE;
    if (!save_file_exists(path)) {
        KivDebugPrintf(10, 0, "No SaveData. Therefore disregards");
        return INVALID_HANDLE_VALUE;
    }
    DWORD access = 0, share = 0;
    if (mode & 1) access |= GENERIC_READ, share |= FILE_SHARE_READ;
    // Mode 2 alone does not share reading, so the open fails while another handle holds read
    // access.
    if (mode & 2) access |= GENERIC_WRITE, share |= FILE_SHARE_WRITE;
    return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

uint32_t save_file_read_lock(int32_t slot) {
    HANDLE h = save_file_open(slot, 1);
    if (h == INVALID_HANDLE_VALUE) return 0;
    uint8_t word[4];
    DWORD read = 0;
    // A file shorter than 4 bytes reads successfully but with a smaller count, and so yields 0,
    // the same answer as an unlocked slot.
    bool ok = KivFileSetFilePointer(h, 0, 0, nullptr, FILE_BEGIN) && ReadFile(h, word, 4, &read, nullptr) && read == 4;
    CloseHandle(h);
    return ok ? kestrav::load_u32(word) : 0;
}

bool save_file_write(CommandContext* c, const char* path) {
    SaveController& s = c->save_controller;
    // The cursor test guarantees the 548 header bytes that the fixed offsets below rely on.
    if (s.overflowed || !s.save_buffer || s.cursor < savefmt::kHeaderBytes) {
        // The snapshot lost its tail: written, it would read back misaligned.
        KivDebugPrintf(0, 0, "save error [%s] : the snapshot did not fit the save buffer", path);
        failed_save_box();
        return false;
    }
    // This changes the snapshot in the buffer itself, so a later restore from it sees the new text
    // too.
    memcpy(s.save_buffer + savefmt::kSaveTextOffset, s.save_text, savefmt::kSaveTextBytes);
    // The current thumbnail replaces the snapshot's only when it has the
    // snapshot's size; otherwise the snapshot keeps the one it was taken with.
    if (s.thumb_pixels && kestrav::load_u32(s.save_buffer + savefmt::kThumbBytesOffset) == s.thumb_bytes &&
        kestrav::load_u32(s.save_buffer + savefmt::kThumbWidthOffset) == s.thumb_width &&
        uint64_t(savefmt::kPixelsOffset) + s.thumb_bytes <= s.cursor)
        memcpy(s.save_buffer + savefmt::kPixelsOffset, s.thumb_pixels, s.thumb_bytes);

    char temp[MAX_PATH + 8];
    snprintf(temp, sizeof temp, "%s.tmp", path);
    HANDLE h =
        CreateFileA(temp, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        KivDebugPrintf(0, 0, "save error [%s]", path);
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(h, s.save_buffer, s.cursor, &written, nullptr) && written == s.cursor;
    // The call stands before && ok so that it runs even after a failed write. Closing works the
    // same way: the handle must be gone before the rename or the delete, as it was opened without
    // delete sharing.
    ok = FlushFileBuffers(h) && ok;
    ok = CloseHandle(h) && ok;
    ok = ok && MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        DeleteFileA(temp);
        KivDebugPrintf(0, 0, "save error [%s]", path);
        failed_save_box();
    }
    return ok;
}
