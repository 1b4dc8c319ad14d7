/*
 * Edits, splits, parses and copies NUL-terminated byte strings without allocating. Results go into
 * the caller's buffer or back into the text itself, and the return value carries a length, a count
 * or a success flag. The parsers also report how many characters they took, so a caller can step
 * along the text. Only copy_bounded_sjis looks at double-byte characters.
 */
#include "util/text.h"

#include <string.h>

int remove_chars(char* text, const char* set) {
    if (!text) return 0;
    // In place: the result is never longer than the input, so no buffer
    // limit is needed beyond the terminator the input already has.
    char* out = text;
    for (const char* in = text; *in; ++in) {
        if (!set || !strchr(set, *in)) *out++ = *in;
    }
    *out = '\0';
    return static_cast<int>(out - text);
}

int get_field(char* destination, size_t capacity, const char* source, int n, char separator) {
    if (!destination || capacity == 0) return 0;
    destination[0] = '\0';
    if (!source || n < 0) return 0;
    const char* start = source;
    for (int i = 0; i < n; ++i) {
        const char* next = strchr(start, separator);
        // A NUL separator would make strchr find the terminator, and the next start would lie
        // behind the string.
        if (!next || separator == '\0') return 0;
        start = next + 1;
    }
    size_t length = 0;
    while (start[length] && start[length] != separator) ++length;
    if (length >= capacity) return -1;  // too long for the caller's buffer
    memcpy(destination, start, length);
    destination[length] = '\0';
    // The added 1 tells an empty field (1) from a missing one (0): in "a,,b" field 1 gives 1 and
    // field 3 gives 0.
    return static_cast<int>(length) + 1;
}

int ascii_upper(char* text) {
    if (!text) return 0;
    for (; *text; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
    return 1;
}

const char* find_char(const char* text, char c) {
    if (!text || c == '\0') return nullptr;
    return strchr(text, c);
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 16 is a marker, not a digit value: it keeps the x inside the run that parse_hex counts.
    if (c == 'x' || c == 'X') return 16;  // accepted, ends the digits when read backwards
    return -1;
}

uint32_t parse_hex(const char* text, int* count) {
    int run = 0;
    if (text) {
        while (hex_digit(text[run]) >= 0) ++run;
    }
    if (count) *count = run;
    uint32_t value = 0;
    int shift = 0;
    // Read from the last digit back, so "0x1F" counts 4 characters and yields 31, stopping at the
    // x. The shift limit ends the loop after 8 digits, before a shift by 32, which would be
    // undefined.
    for (int i = run - 1; i >= 0 && shift < 32; --i) {
        int digit = hex_digit(text[i]);
        if (digit == 16) break;
        value |= static_cast<uint32_t>(digit) << shift;
        shift += 4;
    }
    return value;
}

int32_t parse_decimal(const char* text, int* count) {
    int digits = 0;
    // Unsigned, because overflow then wraps instead of being undefined. "-2147483648" reaches
    // 0x80000000, and negating that leaves the same bits.
    uint32_t value = 0;
    bool negative = false;
    if (text) {
        const char* p = text;
        if (*p == '-' || *p == '+') negative = (*p++ == '-');
        while (p[digits] >= '0' && p[digits] <= '9') {
            value = value * 10u + static_cast<uint32_t>(p[digits] - '0');
            ++digits;
        }
    }
    // The sign is left out: "-12" gives 2, so a caller that steps past the number must add the
    // sign itself.
    if (count) *count = digits;
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

int line_length(const char* text) {
    if (!text) return 0;
    int i = 0;
    while (text[i] && text[i] != '\r' && text[i] != '\n') ++i;
    if (text[i] == '\r') return text[i + 1] == '\n' ? i + 2 : i + 1;
    if (text[i] == '\n') return i + 1;
    return i;
}

int get_quoted_string(char* destination, const char* text) {
    if (!destination) return 0;
    memset(destination, 0, kQuotedSize);
    if (!text) return 0;
    size_t i = 0;
    while (i < kQuotedSize && text[i] && text[i] != '"') ++i;
    // The opening quote must lie within the first 512 bytes. A missing closing quote is accepted:
    // the copy then ends at the terminator or the limit.
    if (i >= kQuotedSize || text[i] != '"') return 0;
    ++i;
    int copied = 0;
    // Source positions stop at 511, and the destination keeps its terminator.
    while (i < kQuotedSize && text[i] && text[i] != '"' && copied < static_cast<int>(kQuotedSize) - 1) {
        destination[copied++] = text[i++];
    }
    return copied;
}

int parent_folder(char* destination, const char* path) {
    if (!destination) return 0;
    destination[0] = '\0';
    if (!path) return 0;
    // Skips the drive prefix: "C:a.txt" has no folder part and gives 0, while "C:\dir\a.txt" gives
    // "C:\dir".
    size_t drive = (path[0] && path[1] == ':') ? 2 : 0;
    const char* last = nullptr;
    for (const char* p = path + drive; *p; ++p) {
        if (*p == '\\' || *p == '/') last = p;
    }
    if (!last) return 0;
    // Drive plus folder with its backslash, the backslash then cut.
    size_t keep = static_cast<size_t>(last - path);
    if (keep + 1 >= kPathSize) return 0;
    memcpy(destination, path, keep);
    destination[keep] = '\0';
    return 1;
}

bool copy_bounded_sjis(char* destination, size_t capacity, const char* source) {
    if (!destination || capacity == 0) return false;
    destination[0] = '\0';
    if (!source) return true;
    size_t i = 0;
    while (source[i]) {
        // A lead byte right before the terminator counts as one byte; a step of 2 would jump over
        // the terminator.
        size_t step = (is_sjis_lead(static_cast<unsigned char>(source[i])) && source[i + 1]) ? 2 : 1;
        // Keeps a byte for the terminator. With capacity 4, "ab" plus a pair needs 5 bytes, so the
        // result is "ab" and false.
        if (i + step >= capacity) {
            destination[i] = '\0';
            return false;
        }
        memcpy(destination + i, source + i, step);
        i += step;
    }
    destination[i] = '\0';
    return true;
}
