// Module 10: save, load, save points, prev data and the slot files.
#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "save/rle.h"
#include "save/save.h"
#include "save/save_files.h"
#include "save/save_format.h"
#include "shell/app_info.h"
#include "shell/file_replace.h"
#include "shell/system_data.h"
#include "vm/context.h"
#include "vm/machine.h"

#define trace(...) KivDebugPrintf(10, 0, __VA_ARGS__)
#define error_line(...) KivDebugPrintf(0, 0, __VA_ARGS__)

namespace {

int32_t& newest_slot(CommandContext* c) { return game_state_of(c)->settings.newest_save_slot; }

// save000.dat .. save999.dat, any case.
bool is_slot_file_name(const char* name) {
    return strlen(name) == 11 && _strnicmp(name, "save", 4) == 0 && name[4] >= '0' && name[4] <= '9' &&
           name[5] >= '0' && name[5] <= '9' && name[6] >= '0' && name[6] <= '9' && _stricmp(name + 7, ".dat") == 0;
}

bool any_slot_exists() {
    char pattern[MAX_PATH];
    int n = snprintf(pattern, sizeof pattern, "%s\\save*.dat", g_app_info.save_folder);
    if (n <= 0 || n >= (int)sizeof pattern) return false;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool any = false;
    do {
        any = !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_slot_file_name(found.cFileName);
    } while (!any && FindNextFileA(h, &found));
    FindClose(h);
    return any;
}

// Reads a slot file whole into a block of its own; null when it cannot be
// read or is larger than the save buffer.
uint8_t* read_slot_file(const char* path, uint32_t* size) {
    uint8_t* data = nullptr;
    size_t n = 0;
    FileReadResult result = file_read_whole(path, kSaveBufferBytes, &data, &n);
    if (result == FileReadResult::Ok) {
        *size = (uint32_t)n;
        return data;
    }
    if (result == FileReadResult::TooLarge) {
        error_line("load error [%s] : larger than the save buffer", path);
    } else {
        error_line("load error [%s]", path);
    }
    return nullptr;
}

// The prev data unpacked into a block of its own.
uint8_t* unpack_prev_data(CommandContext* c, uint32_t* size) {
    SaveController& s = c->save_controller;
    uint8_t* data = static_cast<uint8_t*>(KivMemoryAlloc(kSaveBufferBytes, 0));
    if (!data) {
        error_line("load error : no memory for the prev data");
        return nullptr;
    }
    bool ok = false;
    uint32_t n = rle_expand(data, kSaveBufferBytes, s.prev_buffer, s.prev_packed_size, &ok);
    if (!ok || n < s.prev_raw_size) {
        error_line("load error : prev data damaged");
        KivMemoryFree(data);
        return nullptr;
    }
    *size = s.prev_raw_size;
    return data;
}

// The commands that name two slots take 0..999 only: -1 has no meaning for them.
bool two_slot_paths(int32_t a, int32_t b, char* path_a, char* path_b) {
    return save_slot_path(a, false, path_a) && save_slot_path(b, false, path_b);
}

// Exchanges two files through the swap file. Any failed step is rolled
// back; the swap file is never deleted, since it may hold a slot.
bool swap_files(const char* a, const char* b, const char* temp) {
    if (GetFileAttributesA(temp) != INVALID_FILE_ATTRIBUTES) {
        // Left by a swap that never finished: it may be the only copy of a slot.
        error_line("move_file : %s is in the way", temp);
        return false;
    }
    if (!MoveFileA(b, temp)) return false;
    if (!MoveFileA(a, b)) {
        if (!MoveFileA(temp, b)) error_line("move_file : %s kept in %s", b, temp);
        return false;
    }
    if (MoveFileA(temp, a)) return true;
    if (!MoveFileA(b, a) || !MoveFileA(temp, b)) error_line("move_file : %s kept in %s", b, temp);
    return false;
}

}  // namespace

int cmd_save(CommandContext* c) {
    int32_t slot = (int32_t)value_stack_pop(c);
    uint32_t make_newest = value_stack_pop(c);
    if (!c->save_controller.snapshot_ready) return 1;
    if (!slot_number_valid(slot)) {
        error_line("error : save file no [%d]", (int)slot);
        return 1;
    }
    char path[MAX_PATH];
    if (!save_slot_path(slot, false, path)) return 1;
    // The newest slot names a file only once the file is whole.
    if (save_file_write(c, path) && make_newest) newest_slot(c) = slot;
    trace("save  %s", path);
    return 1;
}

int cmd_load(CommandContext* c) {
    SaveController& s = c->save_controller;
    int32_t n = (int32_t)value_stack_pop(c);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (n == kPrevDataSlot) {
        trace("load prev");
        if (s.prev_raw_size == 0) {
            error_line("load error : no prev data");
            return 1;
        }
        data = unpack_prev_data(c, &size);
    } else if (slot_number_valid(n)) {
        char path[MAX_PATH];
        if (!save_slot_path(n, false, path)) return 1;
        data = read_slot_file(path, &size);
        trace("load %s", path);
    } else {
        error_line("error : load file no [%d]", (int)n);
        return 1;
    }
    // A file that cannot be read or checked leaves the running game as it was.
    bool loaded = data && save_state_deserialize(c, data, size);
    KivMemoryFree(data);
    if (!loaded) return 1;
    s.prev_raw_size = 0;
    s.prev_packed_size = 0;
    save_point_at(c, c->machine.pc);
    save_after_load(c);
    return 1;
}

int cmd_is_save(CommandContext* c) {
    int32_t slot = (int32_t)value_stack_pop(c);
    uint32_t result = 0;
    char path[MAX_PATH];
    if (slot == kContinueSlot) {
        result = any_slot_exists();
    } else if (save_slot_path(slot, false, path)) {
        result = save_file_exists(path);
    }
    set_result(c, result);
    trace("[%d] is_save %d", (int)result, (int)slot);
    return 1;
}

int cmd_save_point(CommandContext* c) {
    int32_t n = (int32_t)value_stack_pop(c);
    if (n == kPrevDataSlot) {
        store_prev_data(c);
    } else {
        save_point_at(c, c->machine.pc);
    }
    trace("save_point %d", (int)n);
    return 1;
}

int cmd_get_new_savefile(CommandContext* c) {
    int32_t newest = newest_slot(c);
    set_result(c, (uint32_t)newest);
    trace("[%d] get_new_savefile", (int)newest);
    return 1;
}

int cmd_set_load_after_process(CommandContext* c) {
    uint32_t label = value_stack_pop(c);
    uint32_t& after = c->save_controller.after_load_label;
    uint32_t offset = 0;
    if (label == 0xFFFFFFFFu) {
        after = kAfterLoadNone;
    } else if (label_lookup(c, label, &offset) &&
               savefmt::pc_in_code(c->machine.code_base + offset, {c->machine.code_base, c->machine.size})) {
        after = offset;
    } else {
        // A routine outside the code would run wild after every load.
        error_line("set_load_after_process : label %d outside the code", (int)label);
        after = kAfterLoadNone;
    }
    trace("set_load_after_process %d", (int)label);
    return 1;
}

int cmd_system_save(CommandContext* c) {
    GameState* state = game_state_of(c);
    if (system_data_ready(state)) system_data_save(state);
    access_list_save(state);
    return 1;
}

int cmd_delete_file(CommandContext* c) {
    int32_t slot = (int32_t)value_stack_pop(c);
    char path[MAX_PATH];
    uint32_t deleted = 0;
    if (save_slot_path(slot, true, path)) {
        deleted = DeleteFileA(path) ? 1 : 0;
        // Even when the file was already gone: the newest names no file now.
        if (slot == newest_slot(c)) newest_slot(c) = -1;
    }
    set_result(c, deleted);
    trace("delete_file %s", path);
    return 1;
}

int cmd_copy_file(CommandContext* c) {
    int32_t a = (int32_t)value_stack_pop(c);
    int32_t b = (int32_t)value_stack_pop(c);
    char path_a[MAX_PATH] = "", path_b[MAX_PATH] = "";
    uint32_t copied = 0;
    if (two_slot_paths(a, b, path_a, path_b) && a != b) {
        // Through a temporary, so that a failed copy leaves slot a whole.
        char temp[MAX_PATH + 8];
        snprintf(temp, sizeof temp, "%s.tmp", path_a);
        copied = CopyFileA(path_b, temp, FALSE) &&
                 MoveFileExA(temp, path_a, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!copied) DeleteFileA(temp);
        if (copied && b == newest_slot(c)) newest_slot(c) = a;
    }
    set_result(c, copied);
    trace("copy_file %s, %s", path_a, path_b);
    return 1;
}

int cmd_move_file(CommandContext* c) {
    int32_t a = (int32_t)value_stack_pop(c);
    int32_t b = (int32_t)value_stack_pop(c);
    char path_a[MAX_PATH] = "", path_b[MAX_PATH] = "", temp[MAX_PATH];
    uint32_t swapped = 0;
    bool a_moved = false, b_moved = false;  // to the other's name
    if (two_slot_paths(a, b, path_a, path_b) && a != b &&
        snprintf(temp, sizeof temp, "%s\\save_tmp.dat", g_app_info.save_folder) < (int)sizeof temp) {
        bool has_a = save_file_exists(path_a), has_b = save_file_exists(path_b);
        if (has_a && has_b) {
            swapped = swap_files(path_a, path_b, temp);
            a_moved = b_moved = swapped;
        } else if (has_a) {
            a_moved = MoveFileA(path_a, path_b);  // into the empty slot b
        } else if (has_b) {
            b_moved = MoveFileA(path_b, path_a);
        }
    }
    // The newest follows its file, wherever the file went.
    int32_t& newest = newest_slot(c);
    if (b_moved && newest == b) {
        newest = a;
    } else if (a_moved && newest == a) {
        newest = b;
    }
    set_result(c, swapped);
    trace("move_file %s, %s", path_a, path_b);
    return 1;
}

int cmd_save_lock(CommandContext* c) {
    int32_t slot = (int32_t)value_stack_pop(c);
    uint32_t value = value_stack_pop(c);
    HANDLE h = save_file_open(slot, 2);
    if (h == INVALID_HANDLE_VALUE) {
        trace("save_lock not open SaveFileNo(%d)", (int)slot);
        return 1;
    }
    // The save screens show the last-write time: the lock must not move it.
    FILETIME written;
    bool have_time = GetFileTime(h, nullptr, nullptr, &written);
    uint8_t word[4];
    kestrav::store_u32(word, value);
    DWORD n = 0;
    if (!KivFileSetFilePointer(h, 0, 0, nullptr, FILE_BEGIN) || !WriteFile(h, word, 4, &n, nullptr) || n != 4)
        error_line("save_lock : write error SaveFileNo(%d)", (int)slot);
    if (have_time) SetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
    trace("save_lock %d, %d", (int)slot, (int)value);
    return 1;
}

int cmd_is_save_lock(CommandContext* c) {
    int32_t slot = (int32_t)value_stack_pop(c);
    uint32_t lock = save_file_read_lock(slot);
    set_result(c, lock);
    trace("[%d] is_save_lock", (int)lock);
    return 1;
}

int cmd_is_prev_data(CommandContext* c) {
    uint32_t held = c->save_controller.prev_raw_size != 0;
    set_result(c, held);
    trace("[%d] is_prev_data", (int)held);
    return 1;
}

int cmd_save_point_clear(CommandContext* c) {
    c->save_controller.snapshot_ready = 0;
    c->save_controller.prev_raw_size = 0;
    c->save_controller.prev_packed_size = 0;
    trace("save_point_clear");
    return 1;
}

int cmd_save_point_lock(CommandContext* c) {
    uint32_t value = value_stack_pop(c);
    c->save_controller.save_point_lock = value;
    trace("save_point_lock %d", (int)value);
    return 1;
}
