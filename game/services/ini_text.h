// The reader of the scripts' ini files, over the bytes of a whole file (which
// carry no terminator). No platform headers: this builds natively too.
//
//   ; a comment line                 ';' skips to the next line, wherever it is
//   [Section]                        matched exactly, letter case too; a '['
//                                    anywhere in a line counts
//   key name = "value"               the token runs to the first '=' or LF;
//                                    the key matches anywhere inside it
//   [Next]                           a section ends at a line that begins with '['
//
// Line ends are CR LF, CR or LF. A token of a line without '=' runs on to the
// next LF, so the line after it holds its value.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The offset of the line after the section's header, or size when absent.
size_t ini_find_section(const char* section, const uint8_t* text, size_t size);

// Walking from the line start at `from`: the offset behind the byte that
// ended the first token holding the key, -1 when a line that begins with '['
// comes first, and size at the end of the text.
int64_t ini_find_key(const char* key, const uint8_t* text, size_t size, size_t from);

// The value of the key in the section, from its first non-blank byte to its
// line end inclusive, into destination (capacity bytes, always terminated,
// cut before capacity without splitting a Shift-JIS pair). The destination is
// written only when a non-empty value is found. False when the section is
// absent or the key search reached the next section.
bool ini_read_text(const char* section, const char* key, const uint8_t* text, size_t size, char* destination,
                   size_t capacity);

// Trailing white space removed, in place.
void ini_trim_right(char* text);
// One pair of surrounding double quotes removed, in place.
void ini_unquote(char* text);
