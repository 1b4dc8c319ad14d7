// The four script tables.
#include "vm/script_tables.h"

#include "kiv.h"
#include "vm/platform.h"
#include "vm/scramble.h"
#include "util/log.h"

namespace {

bool load_table(const char* name, uint8_t** out, uint32_t* out_size) {
    DataFile file;
    if (!data_file_open(name, &file)) return false;
    uint32_t size = file.size;
    if (size < kTableHeaderBytes) {
        log_error("%s: shorter than its header (%u bytes)", name, size);
        data_file_close(&file);
        return false;
    }
    uint8_t* bytes = static_cast<uint8_t*>(KivMemoryAlloc(size, 0));
    if (bytes == nullptr) {
        data_file_close(&file);
        return false;
    }
    uint32_t got = data_file_read(&file, bytes);
    data_file_close(&file);
    if (got != size) {
        log_error("%s: short read (%u of %u bytes)", name, got, size);
        KivMemoryFree(bytes);
        return false;
    }
    script_table_prepare(bytes, size);
    KivMemoryFree(*out);
    *out = bytes;
    *out_size = size;
    return true;
}

void free_table(uint8_t** table, uint32_t* size) {
    KivMemoryFree(*table);
    *table = nullptr;
    *size = 0;
}

}  // namespace

bool script_table_prepare(uint8_t* bytes, uint32_t size) {
    if (bytes == nullptr || size < kTableHeaderBytes) return false;
    if (bytes[0] == kScrambledTableMark) unscramble_data(bytes + kTableHeaderBytes, size - kTableHeaderBytes);
    return true;
}

bool filelist_load(CommandContext* c) { return load_table("File.dat", &c->data.file, &c->data.file_size); }
bool textlist_load(CommandContext* c) { return load_table("Text.dat", &c->data.text, &c->data.text_size); }
bool tablelist_load(CommandContext* c) { return load_table("Mem.dat", &c->data.mem, &c->data.mem_size); }
bool pointlist_load(CommandContext* c) { return load_table("Point.dat", &c->data.point, &c->data.point_size); }

void script_tables_free(CommandContext* c) {
    free_table(&c->data.point, &c->data.point_size);
    free_table(&c->data.mem, &c->data.mem_size);
    free_table(&c->data.file, &c->data.file_size);
    free_table(&c->data.text, &c->data.text_size);
}
