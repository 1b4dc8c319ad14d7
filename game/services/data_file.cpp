// Module 18's data-file commands: a script's table file is read whole through
// the engine, turned into values and strings (services/data_file_text.h) and
// kept in the open-file list until close_file or the end of the game.
//
// A handle is the address of its record. Every command finds it in the list
// before use, so a stale or invented handle touches nothing.
#include <windows.h>
#include <string.h>

#include "kiv.h"
#include "services/data_file_text.h"
#include "services/file_commands.h"
#include "services/script_names.h"
#include "services/services.h"
#include "util/log.h"
#include "vm/context.h"

namespace {

// One open file. open_file_list_free takes the first word as the block.
struct DataFile {
    uint8_t* data;
    uint32_t position;     // bytes, in steps of 4
    uint32_t total;        // values and strings
    uint32_t value_bytes;  // where the strings begin
};
static_assert(sizeof(DataFile) == 16, "data-file record is 16 bytes");

// Script tables are small; this keeps a damaged or wrong file from taking
// the memory of the game.
constexpr size_t kMaxDataFileBytes = 16u << 20;
constexpr uint32_t kTempWindow = 256;  // read_file writes TempMemory words 0 to 255

DataFile* open_file_of(CommandContext* c, uint32_t handle) {
    const KivHandle list = c->memory.open_file_list;
    if (handle == 0 || list == 0) return nullptr;
    const int count = KivListGetDataCount(list, kTagDataFile);
    for (int i = 0; i < count; ++i) {
        void* item = KivListGetData(list, kTagDataFile, (uint32_t)i);
        if ((uint32_t)(uintptr_t)item == handle) return static_cast<DataFile*>(item);
    }
    return nullptr;
}

}  // namespace

bool engine_file_read(const char* name, size_t max_size, uint8_t** data, size_t* size) {
    *data = nullptr;
    *size = 0;
    FileInfo info = {};
    HANDLE h = KivFileCreate(name, &info);
    if (h == INVALID_HANDLE_VALUE) return false;
    uint8_t* bytes = info.size <= max_size ? static_cast<uint8_t*>(KivMemoryAlloc(info.size, 0)) : nullptr;
    uint32_t done = 0;
    while (bytes != nullptr && done < info.size) {
        DWORD got = 0;
        const DWORD chunk = info.size - done > 0x100000u ? 0x100000u : info.size - done;
        if (!ReadFile(h, bytes + done, chunk, &got, nullptr) || got == 0) break;
        done += got;
    }
    CloseHandle(h);
    if (bytes == nullptr || done != info.size) {
        KivMemoryFree(bytes);
        return false;
    }
    *data = bytes;
    *size = info.size;
    return true;
}

int cmd_open_file(CommandContext* c) {
    const uint32_t file = value_stack_pop(c);
    set_result(c, 0);
    DataFile* record = static_cast<DataFile*>(KivMemoryAlloc(sizeof(DataFile), 1));
    if (record == nullptr) {
        log_error("open_file handle create error");
        return 1;
    }
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 0);
    name[kFileNameBytes - 1] = '\0';
    uint8_t* bytes = nullptr;
    size_t size = 0;
    DataFileBlock block;
    bool ok = script_name_stays_inside(name) && engine_file_read(name, kMaxDataFileBytes, &bytes, &size);
    if (ok) {
        ok = data_file_convert(bytes, size, &block);
        KivMemoryFree(bytes);
    }
    uint8_t* data = ok ? static_cast<uint8_t*>(KivMemoryAlloc((uint32_t)block.bytes.size(), 0)) : nullptr;
    if (data == nullptr) {
        KivMemoryFree(record);
        log_error("open_file error : %s", name);
        return 1;
    }
    if (!block.bytes.empty()) memcpy(data, block.bytes.data(), block.bytes.size());
    record->data = data;
    record->position = 0;
    record->total = (uint32_t)block.bytes.size();
    record->value_bytes = block.value_bytes;
    if (c->memory.open_file_list == 0 || !KivListPush(c->memory.open_file_list, record, kTagDataFile)) {
        KivMemoryFree(data);
        KivMemoryFree(record);
        log_error("open_file handle create error");
        return 1;
    }
    set_result(c, (uint32_t)(uintptr_t)record);
    return 1;
}

int cmd_read_file(CommandContext* c) {
    const uint32_t handle = value_stack_pop(c);
    const uint32_t index = value_stack_pop(c);
    const uint32_t count = value_stack_pop(c);
    set_result(c, 0);
    DataFile* f = open_file_of(c, handle);
    if (f == nullptr) {
        log_error("read_file not handle");
        return 1;
    }
    const uint64_t bytes = uint64_t(count) * 4;
    if (uint64_t(f->position) + bytes > f->value_bytes || uint64_t(index) + count > kTempWindow) {
        log_trace("read_file eof");
        return 1;
    }
    memcpy(&c->memory.temp_memory[index], f->data + f->position, (size_t)bytes);
    f->position += (uint32_t)bytes;
    set_result(c, 1);
    return 1;
}

int cmd_close_file(CommandContext* c) {
    const uint32_t handle = value_stack_pop(c);
    if (handle == 0) {
        log_error("close_file not handle");
        return 1;
    }
    // The list compares addresses only: an invented handle is simply not found.
    void* item = reinterpret_cast<void*>((uintptr_t)handle);
    if (c->memory.open_file_list != 0 && KivListDelete(c->memory.open_file_list, item)) {
        DataFile* f = static_cast<DataFile*>(item);
        KivMemoryFree(f->data);
        KivMemoryFree(f);
    }
    return 1;
}

int cmd_set_file_pointer(CommandContext* c) {
    const uint32_t handle = value_stack_pop(c);
    const uint32_t distance = value_stack_pop(c);
    const uint32_t method = value_stack_pop(c);
    DataFile* f = open_file_of(c, handle);
    if (f == nullptr) {
        log_error("set_file_pointer not handle");
        return 1;
    }
    // Any position may be set; reads check it against the values.
    switch (method) {
    case 0: f->position = 4 * distance; break;
    case 1: f->position += 4 * distance; break;
    case 2: f->position = f->total + 4 * distance; break;
    default: break;
    }
    return 1;
}

int cmd_file_string(CommandContext* c) {
    const uint32_t handle = value_stack_pop(c);
    const uint32_t value = value_stack_pop(c);
    const uint32_t destination = value_stack_pop(c);
    DataFile* f = open_file_of(c, handle);
    if (f == nullptr) {
        log_error("file_string not handle");
        return 1;
    }
    uint32_t slot;
    if (!string_register_slot(destination, &slot)) {
        log_error("file_string : string型以外の型を指定しました。");
        return 1;
    }
    const uint8_t* text = nullptr;
    uint32_t length = 0;
    if (!data_file_string(f->data, f->total, f->value_bytes, value, &text, &length)) {
        log_error("file_string error : 0x%08X", value);
        return 1;
    }
    string_register_put(c, slot, reinterpret_cast<const char*>(text), length);
    return 1;
}
