/*
 * Searches, filters, replaces and splits byte strings under explicit length limits. Most helpers
 * first turn the caller's count into a readable length with bounded, then work on indexes below
 * it. Copies end in copy_span or copy_kept, which share refuse as their way to fail, so a result
 * that is too long leaves an empty string. The quoted-field functions both rely on span_end to
 * jump over protected text.
 */
#include "util/text_extra.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Bytes of text to look at: n, or fewer when the terminator comes first.
size_t bounded(const char* text, size_t n) { return text ? strnlen(text, n) : 0; }

// The test for 0 is needed because strchr also matches the terminator, which would put NUL in
// every set. A null set is treated as empty.
bool in_set(const char* set, char c) { return set && c != 0 && strchr(set, c) != nullptr; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Returns -1 so that callers can fail in one statement; it accepts a null destination or zero
// capacity and then writes nothing.
int refuse(char* destination, size_t capacity) {
    if (destination && capacity) destination[0] = 0;
    return -1;
}

// Copies n bytes of source, keeping those keep() allows, into destination.
template <typename Keep>
int copy_kept(char* destination, size_t capacity, const char* source, size_t n, Keep keep) {
    if (!destination || capacity == 0) return -1;
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!keep(source[i])) continue;
        // Only kept bytes use up capacity, and one byte stays reserved for the terminator:
        // capacity 4 holds 3 kept bytes, however many were dropped.
        if (out + 1 >= capacity) return refuse(destination, capacity);
        destination[out++] = source[i];
    }
    destination[out] = 0;
    return int(out);
}

int copy_span(char* destination, size_t capacity, const char* from, size_t length) {
    // A length equal to the capacity is refused too, as the terminator would not fit.
    if (!destination || capacity == 0 || length >= capacity) return refuse(destination, capacity);
    memcpy(destination, from, length);
    destination[length] = 0;
    return int(length);
}

// Where the span opened by text[i] closes (the index of its closing byte),
// or -1; i is not an opening byte when the result is -2.
long span_end(const char* text, size_t length, size_t i, const char* opens, const char* closes) {
    const char* at = in_set(opens, text[i]) ? strchr(opens, text[i]) : nullptr;
    if (at == nullptr) return -2;
    // The index found in opens is used in closes, so callers must check sets_pair first. If a byte
    // occurs twice in opens, its first position decides.
    const char close = closes[at - opens];
    // The search starts behind the opening byte, so a quote can close itself. Spans do not nest:
    // in "(a(b)c)" the span ends at the first ')'.
    for (size_t j = i + 1; j < length; ++j)
        if (text[j] == close) return long(j);
    return -1;
}

bool sets_pair(const char* opens, const char* closes) { return opens && closes && strlen(opens) == strlen(closes); }

}  // namespace

int extension_equals(char* path, char* extension) {
    if (!path || !extension) return 0;
    char* dot = strrchr(path, '.');
    if (dot == nullptr) return 0;
    // Both strings are changed even when the answer is 0, so neither may be a string literal:
    // "A.TXT" is left as "A.txt".
    for (char* p = dot + 1; *p; ++p) *p = lower(*p);
    for (char* p = extension; *p; ++p) *p = lower(*p);
    return strcmp(dot + 1, extension) == 0 ? 1 : 0;
}

int file_name_part(char* destination, size_t capacity, const char* path) {
    if (!destination || capacity == 0 || !path) return 0;
    const char* name = path;
    // Each separator moves the start behind it, so a path ending in one gives an empty name and
    // still returns 1.
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    return copy_span(destination, capacity, name, strlen(name)) < 0 ? 0 : 1;
}

const char* find_extension(const char* path) {
    const char* dot = path ? strrchr(path, '.') : nullptr;
    return dot ? dot + 1 : nullptr;
}

const char* find_last_char(const char* text, char c, size_t n) {
    const size_t length = bounded(text, n);
    // i runs one above the index it tests, so the unsigned counter can stop at 0 without wrapping.
    for (size_t i = length; i > 0; --i)
        if (text[i - 1] == c) return text + i - 1;
    return nullptr;
}

const char* find_last_string(const char* text, const char* needle, size_t n) {
    const size_t length = bounded(text, n), k = needle ? strlen(needle) : 0;
    if (k == 0 || k > length) return nullptr;
    // Starts at the last offset where needle still fits: length 5 and needle 2 begin at offset 3.
    // The check above keeps the subtraction from wrapping.
    for (size_t i = length - k + 1; i > 0; --i)
        if (memcmp(text + i - 1, needle, k) == 0) return text + i - 1;
    return nullptr;
}

int replace_char(char* text, char from, char to) {
    int count = 0;
    for (char* p = text; p && *p; ++p)
        if (*p == from) *p = to, ++count;
    return count;
}

int ascii_lower(char* text) {
    if (!text) return 0;
    for (; *text; ++text) *text = lower(*text);
    return 1;
}

int replace_all(char* buffer, size_t capacity, const char* from, const char* to) {
    if (!buffer || capacity == 0 || !from || !*from || !to) return -1;
    const size_t length = strnlen(buffer, capacity), k = strlen(from), m = strlen(to);
    // No terminator within the capacity means the buffer holds no string, and it is left alone.
    if (length == capacity) return -1;
    // Measured first, so that nothing changes when the result would not fit.
    size_t result = 0;
    for (size_t i = 0; i < length;) {
        // Matches are taken left to right without overlap, and inserted text is not searched
        // again: "aaa" with "aa" to "b" gives "ba". The writing loop below must make the same
        // choices, since the allocation is sized from this count.
        if (i + k <= length && memcmp(buffer + i, from, k) == 0) {
            result += m;
            i += k;
        } else {
            ++result;
            ++i;
        }
    }
    if (result >= capacity) return -1;
    // Built in a second buffer, because a longer replacement would overwrite input not yet read.
    char* out = static_cast<char*>(malloc(result + 1));
    if (out == nullptr) return -1;
    size_t o = 0;
    for (size_t i = 0; i < length;) {
        if (i + k <= length && memcmp(buffer + i, from, k) == 0) {
            memcpy(out + o, to, m);
            o += m;
            i += k;
        } else {
            out[o++] = buffer[i++];
        }
    }
    out[o] = 0;
    memcpy(buffer, out, o + 1);
    free(out);
    return int(o);
}

int binary_text(char* destination, size_t capacity, uint32_t value) {
    if (!destination || capacity < 33) return refuse(destination, capacity);
    // Index 0 receives bit 31, so 5 becomes 29 zeros followed by "101".
    for (int bit = 0; bit < 32; ++bit) destination[bit] = (value >> (31 - bit)) & 1 ? '1' : '0';
    destination[32] = 0;
    return 32;
}

int fullwidth_number(char* destination, size_t capacity, const char* format, int value) {
    if (!destination || capacity == 0 || !format) return refuse(destination, capacity);
    char plain[64];
    // The format must consume exactly one int. Its plain result may have at most 63 characters.
    int n = snprintf(plain, sizeof plain, format, value);
    // Every character doubles in size: "%03d" with 7 gives "007", 6 bytes out, and needs a
    // capacity of at least 7.
    if (n < 0 || size_t(n) >= sizeof plain || size_t(n) * 2 >= capacity) return refuse(destination, capacity);
    for (int i = 0; i < n; ++i) {
        const char c = plain[i];
        char* out = destination + 2 * i;
        if (c >= '0' && c <= '9') {
            out[0] = char(0x82);
            out[1] = char(0x4F + (c - '0'));
        } else if (c == '-') {
            out[0] = char(0x81);
            out[1] = char(0x7C);
        } else {
            out[0] = out[1] = ' ';
        }
    }
    destination[2 * n] = 0;
    return 2 * n;
}

int copy_until_pair(char* destination, size_t capacity, const char* source, char a, char b, size_t max) {
    const size_t length = bounded(source, max);
    size_t i = 0;
    while (i < length && !(source[i] == a && i + 1 < length && source[i + 1] == b)) ++i;
    const bool found = i < length;
    if (copy_span(destination, capacity, source, i) < 0) return -1;
    // The sum is the offset at which reading can go on: for "ab", CR, LF, "cd" with the pair CR LF
    // it is 4. An a in the last readable byte is copied as ordinary text.
    return int(i) + (found ? 2 : 0);
}

int copy_without_set(char* destination, size_t capacity, const char* source, size_t n, const char* set) {
    return copy_kept(destination, capacity, source, bounded(source, n), [set](char c) { return !in_set(set, c); });
}

int copy_without_char(char* destination, size_t capacity, const char* source, size_t n, char c) {
    return copy_kept(destination, capacity, source, bounded(source, n), [c](char b) { return b != c; });
}

int copy_until_set(char* destination, size_t capacity, const char* source, const char* set, size_t max) {
    const size_t length = bounded(source, max);
    size_t i = 0;
    while (i < length && !in_set(set, source[i])) ++i;
    return copy_span(destination, capacity, source, i);
}

int count_chars_in_set(const char* text, size_t n, const char* set) {
    const size_t length = bounded(text, n);
    int count = 0;
    // The bool adds 0 or 1, so a byte listed twice in set still counts once.
    for (size_t i = 0; i < length; ++i) count += in_set(set, text[i]);
    return count;
}

int span_to_set(const char* text, const char* set, size_t max) {
    const size_t length = bounded(text, max);
    for (size_t i = 0; i < length; ++i)
        if (in_set(set, text[i])) return int(i) + 1;
    return 0;
}

int count_fields_quoted(const char* text, size_t n, char separator, const char* opens, const char* closes) {
    if (!sets_pair(opens, closes)) return -1;
    const size_t length = bounded(text, n);
    int count = 0;
    for (size_t i = 0; i < length; ++i) {
        long end = span_end(text, length, i, opens, closes);
        if (end == -1) return -1;
        if (end >= 0) {
            // Jumps to the closing byte, and the loop's increment then steps past it. "a,(b,c),d"
            // therefore counts 2 separators, one less than its fields.
            i = size_t(end);
        } else if (text[i] == separator) {
            ++count;
        }
    }
    return count;
}

int get_field_quoted(char* destination, size_t capacity, const char* source, int number, char separator,
                     const char* opens, const char* closes) {
    if (!destination || capacity == 0 || !source || number < 0 || !sets_pair(opens, closes))
        return refuse(destination, capacity);
    destination[0] = 0;
    const size_t length = strlen(source);
    size_t start = 0;
    int field = 0;
    // Runs one step past the last byte, so that the end of the string closes the last field as a
    // separator would.
    for (size_t i = 0; i <= length; ++i) {
        long end = i < length ? span_end(source, length, i, opens, closes) : -2;
        if (end == -1) return refuse(destination, capacity);
        if (end >= 0) {
            i = size_t(end);
            continue;
        }
        if (i < length && source[i] != separator) continue;
        if (field == number) {
            // The opening and closing bytes stay in the copy: field 1 of "a,(b,c),d" is "(b,c)"
            // and returns 6. Scanning ends here, so an unclosed span further on goes unreported.
            const int copied = copy_span(destination, capacity, source + start, i - start);
            return copied < 0 ? -1 : copied + 1;
        }
        ++field;
        start = i + 1;
    }
    return 0;
}

int match_bracket(const char* text, size_t n, char open, char close) {
    const size_t length = bounded(text, n);
    long depth = 0;
    bool opened = false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == open) {
            ++depth;
            // Closing brackets before the first opening one are ignored; counting them would make
            // the depth negative. "a(b(c))d" returns 7.
            opened = true;
        } else if (text[i] == close && opened) {
            if (--depth == 0) return int(i) + 1;
        }
    }
    return -1;
}

int between_brackets(char* destination, size_t capacity, const char* text, size_t n, char open, char close) {
    const size_t length = bounded(text, n);
    const char* first = length ? static_cast<const char*>(memchr(text, open, length)) : nullptr;
    const char* last = find_last_char(text, close, length);
    // Also covers a single byte serving as both ends when open and close are the same character.
    if (!first || !last || last <= first) {
        if (destination && capacity) destination[0] = 0;
        return 0;
    }
    // Nesting is not followed: "(a)(b)" gives "a)(b". The added 2 stands for the brackets and
    // tells an empty "()" (2) from no pair (0).
    const int copied = copy_span(destination, capacity, first + 1, size_t(last - first - 1));
    return copied < 0 ? -1 : copied + 2;
}
