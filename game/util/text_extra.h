// More byte-string helpers beside util/text.h: path pieces, characters and
// sets, fields with quoted spans, brackets, full-width digits. They work byte
// by byte on NUL-terminated strings and know nothing of Shift-JIS pairs.
//
// The copying helpers take the destination's capacity: a result that does
// not fit is refused (-1) and leaves the destination empty, never cut.
// A count n bounds how far a helper reads; it also stops at the terminator.
//
// Platform-free: no windows.h; these build natively too.
#pragma once
#include <stddef.h>
#include <stdint.h>

// --- paths -------------------------------------------------------------------
// Compares the text after path's last '.' with extension (given without its
// dot), both lower-cased in place. 1 when equal; 0 when they differ or path
// has no '.'.
int extension_equals(char* path, char* extension);
// The file name and extension of path (after its last '\\', '/' or ':').
// 1, or 0 (destination empty) when they do not fit the capacity.
int file_name_part(char* destination, size_t capacity, const char* path);
// The text after the last '.', null when there is none.
const char* find_extension(const char* path);

// --- characters and strings ----------------------------------------------------
// The last occurrence of c within the first n bytes, null when absent.
const char* find_last_char(const char* text, char c, size_t n);
// The last occurrence of needle lying whole within the first n bytes.
const char* find_last_string(const char* text, const char* needle, size_t n);
// Every from byte replaced by to; returns the count replaced.
int replace_char(char* text, char from, char to);
// A-Z to a-z in place. 0 for a null pointer, else 1.
int ascii_lower(char* text);
// Every occurrence of from replaced by to in a buffer of capacity bytes that
// holds a string. Returns the new length, or -1 (the buffer unchanged) when
// the result would not fit or from is empty.
int replace_all(char* buffer, size_t capacity, const char* from, const char* to);
// value as 32 characters '0' and '1', the most significant bit first, and the
// terminator. Returns 32, or -1 when the capacity is below 33.
int binary_text(char* destination, size_t capacity, uint32_t value);
// printf of one int with format, each digit then written as its Shift-JIS
// full-width digit (0x824F to 0x8258), '-' as the full-width minus (0x817C),
// any other character as two spaces. Returns the bytes written.
int fullwidth_number(char* destination, size_t capacity, const char* format, int value);

// --- copies --------------------------------------------------------------------
// Copies source up to the two-byte sequence a b, or max bytes. Returns the
// bytes copied, + 2 when the sequence was found.
int copy_until_pair(char* destination, size_t capacity, const char* source, char a, char b, size_t max);
// Copies the first n bytes without the bytes of set / without c; returns the length.
int copy_without_set(char* destination, size_t capacity, const char* source, size_t n, const char* set);
int copy_without_char(char* destination, size_t capacity, const char* source, size_t n, char c);
// Copies source up to its first byte of set, at most max bytes; returns the length.
int copy_until_set(char* destination, size_t capacity, const char* source, const char* set, size_t max);

// --- sets ----------------------------------------------------------------------
// The bytes of the first n that belong to set.
int count_chars_in_set(const char* text, size_t n, const char* set);
// 1-based position of the first byte of set within max bytes; 0 when none.
int span_to_set(const char* text, const char* set, size_t max);

// --- fields with quoted spans --------------------------------------------------
// A span opens with a byte of opens and closes with the byte at the same
// position of closes ("\"(" and "\")": quotes and parentheses); separators
// inside a span do not count.
// Separators in the first n bytes; -1 when the sets differ in length or a
// span does not close.
int count_fields_quoted(const char* text, size_t n, char separator, const char* opens, const char* closes);
// Field number (0 = first) as get_field gives it: its length + 1, 0 when there
// are fewer fields, -1 when a span does not close, the sets differ or the
// field does not fit.
int get_field_quoted(char* destination, size_t capacity, const char* source, int number, char separator,
                     const char* opens, const char* closes);

// --- brackets ------------------------------------------------------------------
// Offset just behind the bracket that closes the first opening one within n
// bytes (nesting counted); -1 when there is none or it does not close.
int match_bracket(const char* text, size_t n, char open, char close);
// The text between the first open byte and the last close byte within n
// bytes. Returns its length + 2, 0 when there is no such pair, -1 when it
// does not fit.
int between_brackets(char* destination, size_t capacity, const char* text, size_t n, char open, char close);
