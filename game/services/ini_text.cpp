/*
 * Finds one value in the raw bytes of an ini file, scanning from the start on each call and
 * keeping nothing between calls. ini_read_text chains the two searches, section then key, and
 * copies the value with its line end still on it. A caller that wants the bare value runs
 * ini_trim_right before ini_unquote, because a line end behind the closing quote would hide the
 * pair.
 */
#include "services/ini_text.h"

#include <string.h>

#include "byte_reader.h"
#include "util/text.h"

namespace {

// The C locale's isspace, without the locale.
bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The start of the line after the one that holds offset i.
size_t next_line(const uint8_t* text, size_t size, size_t i) {
    while (i < size && text[i] != '\r' && text[i] != '\n') ++i;
    if (i < size && text[i] == '\r') {
        ++i;
        if (i < size && text[i] == '\n') ++i;
    } else if (i < size) {
        ++i;
    }
    return i;
}

// vol is also found in volume=5, and an empty key matches at once, so the earliest line that
// contains the key wins.
bool holds(const uint8_t* token, size_t n, const char* key, size_t m) {
    if (m > n) return false;
    for (size_t i = 0; i + m <= n; ++i) {
        if (memcmp(token + i, key, m) == 0) return true;
    }
    return false;
}

}  // namespace

size_t ini_find_section(const char* section, const uint8_t* text, size_t size) {
    const size_t n = strlen(section);
    size_t i = 0;
    while (i < size) {
        const uint8_t c = text[i];
        if (c == ';') {
            i = next_line(text, size, i);
        } else if (c == '[') {
            bool match = kestrav::span_fits(i, uint64_t(n) + 2, size) && memcmp(text + i + 1, section, n) == 0 &&
                         text[i + n + 1] == ']';
            i = next_line(text, size, i);
            if (match) return i;
        } else {
            ++i;
        }
    }
    return size;
}

int64_t ini_find_key(const char* key, const uint8_t* text, size_t size, size_t from) {
    const size_t m = strlen(key);
    size_t i = from < size ? from : size;
    while (i < size) {
        if (text[i] == ';') {
            i = next_line(text, size, i);
            continue;
        }
        if (text[i] == '[') return -1;
        size_t end = i;
        while (end < size && text[end] != '=' && text[end] != '\n') ++end;
        if (holds(text + i, end - i, key, m)) return int64_t(end < size ? end + 1 : size);
        i = (end < size && text[end] == '\n') ? end + 1 : next_line(text, size, end);
    }
    return int64_t(i);
}

bool ini_read_text(const char* section, const char* key, const uint8_t* text, size_t size, char* destination,
                   size_t capacity) {
    if (text == nullptr || size == 0) return false;
    const size_t start = ini_find_section(section, text, size);
    if (start >= size) return false;
    const int64_t found = ini_find_key(key, text, size, start);
    if (found < 0) return false;
    size_t p = size_t(found);
    // A key not found before the end of the text lands here too, so true does not mean that
    // destination was written.
    if (p >= size) return true;
    for (; is_space(text[p]); ++p) {
        // The last byte is tested because the text has no terminator to stop the loop.
        if (text[p] == '\n' || p == size - 1) return true;
    }
    size_t line = p;
    while (line < size && text[line] != '\r' && text[line] != '\n') ++line;
    if (line < size && text[line] == '\r' && line + 1 < size && text[line + 1] == '\n') ++line;
    if (line < size) ++line;
    if (destination == nullptr || capacity == 0) return true;
    size_t n = 0;
    while (p + n < line) {
        const size_t step = (is_sjis_lead(text[p + n]) && p + n + 1 < line) ? 2 : 1;
        // One byte is kept for the terminator: with capacity 4, two single bytes followed by a
        // pair stop at n = 2, as the pair would bring n to 4 with only 3 bytes free.
        if (n + step > capacity - 1) break;
        n += step;
    }
    memcpy(destination, text + p, n);
    destination[n] = '\0';
    return true;
}

void ini_trim_right(char* text) {
    if (text == nullptr) return;
    size_t n = strlen(text);
    while (n > 0 && is_space(uint8_t(text[n - 1]))) --n;
    text[n] = '\0';
}

void ini_unquote(char* text) {
    if (text == nullptr) return;
    const size_t n = strlen(text);
    // A lone quote is both the first and the last byte; without the length test n - 2 would wrap.
    if (n < 2 || text[0] != '"' || text[n - 1] != '"') return;
    memmove(text, text + 1, n - 2);
    text[n - 2] = '\0';
}
