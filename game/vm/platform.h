// What the machine needs of the platform: data files read whole through the
// engine's file search (loose files in the registered folders, or members of
// the registered archives), and a clock and a pause while it waits for the
// work process.
#pragma once
#include <stdint.h>

struct DataFile {
    void* handle;
    uint32_t size;  // bytes
};

// False when the search finds no such file.
bool data_file_open(const char* name, DataFile* file);
// Reads the whole file into bytes, which has room for file->size of them:
// the count read, less than the size on a failed read.
uint32_t data_file_read(DataFile* file, uint8_t* bytes);
void data_file_close(DataFile* file);

// Gives up the processor for about ms milliseconds.
void vm_sleep_ms(uint32_t ms);
// Milliseconds on a clock that wraps at 2^32: only differences count.
uint32_t vm_ticks_ms();
