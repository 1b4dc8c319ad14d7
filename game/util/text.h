// Byte-string helpers shared by the shell, the script services and the
// presentation. They work byte by byte on NUL-terminated strings and know
// nothing of Shift-JIS pairs. No platform headers: these build natively too.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Paths and the fixed string fields are 260 bytes with the terminator.
constexpr size_t kPathSize = 260;

// Removes every byte of `set` from `text` in place, at any length. Returns
// the bytes kept.
int remove_chars(char* text, const char* set);

// Copies field `n` (0 = first) of `source`, fields split by `separator`, into
// `destination` (capacity bytes, always NUL-terminated). Returns the field's
// length + 1, 0 when the source has fewer than n + 1 fields, or -1 when the
// field does not fit the destination (which is left empty).
int get_field(char* destination, size_t capacity, const char* source, int n, char separator);

// a-z to A-Z in place. 0 for a null pointer, else 1.
int ascii_upper(char* text);

// First occurrence of `c` in `text`, null when absent (the terminator is never matched).
const char* find_char(const char* text, char c);

// Hex digits (and 'x') from the start; the value of the run after its last 'x'.
// Only the lowest 8 digits count: a longer run keeps its low 32 bits.
uint32_t parse_hex(const char* text, int* count);

// Optional sign, then decimal digits; `count` receives the digits only.
// The value wraps modulo 2^32 like the 32-bit word it is stored in.
int32_t parse_decimal(const char* text, int* count);

// Length of the first line including its line end (CR LF, CR or LF).
int line_length(const char* text);

// The first double-quoted string of `text` into `destination` (512 bytes,
// cleared first). Returns the bytes copied.
constexpr size_t kQuotedSize = 512;
int get_quoted_string(char* destination, const char* text);

// Drive and folder part of a path without the trailing backslash, into a
// kPathSize buffer. 0 when they do not fit or the path has no folder part.
int parent_folder(char* destination, const char* path);

// Bounded copy: copies `source` into `destination` (capacity bytes), never
// splitting a Shift-JIS pair at the cut. Returns false when it had to cut.
bool copy_bounded_sjis(char* destination, size_t capacity, const char* source);

// True when the byte opens a Shift-JIS double-byte character.
inline bool is_sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
