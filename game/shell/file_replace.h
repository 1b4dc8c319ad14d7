// Whole-file reads and writes of the game's own files in the save folder.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Writes data to "<path>.tmp" next to path, flushes it and moves it over path
// (MoveFileExA, MOVEFILE_REPLACE_EXISTING). On any failure the temporary file
// is removed and the old file at path stays as it was. size 0 gives an empty file.
bool file_replace_write(const char* path, const void* data, size_t size);

// Reads a whole file into a KivMemoryAlloc block (*data, freed by the caller
// with KivMemoryFree; a valid block even when the file is empty). Fails for a
// missing or unreadable file, a short read, or one larger than max_size.
enum class FileReadResult { Ok, OpenFailed, TooLarge, ReadFailed, NoMemory };
FileReadResult file_read_whole(const char* path, size_t max_size, uint8_t** data, size_t* size);
