// What module 18's string, ini and data-file commands share: the string
// registers as destinations, texts of script values, and whole-file reads
// through the engine.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct CommandContext;

// True, and the slot, for a string register value of slot 0 to 7.
bool string_register_slot(uint32_t value, uint32_t* slot);
// Writes n bytes and a terminator at the start of the register, cut to 254
// bytes without splitting a Shift-JIS pair; the bytes after it stay.
void string_register_put(CommandContext* context, uint32_t slot, const char* bytes, size_t n);
void string_register_put(CommandContext* context, uint32_t slot, const char* text);

// The text of a text operand: its record (length bytes) is fetched into
// buffer, which holds length + 1; returns the text behind the text number.
const char* fetch_text(CommandContext* context, uint32_t value, char* buffer, uint32_t length);

// Reads a whole file through the engine's file search into a KivMemoryAlloc
// block (freed by the caller). False when it cannot be opened or read whole,
// or is larger than max_size.
bool engine_file_read(const char* name, size_t max_size, uint8_t** data, size_t* size);
