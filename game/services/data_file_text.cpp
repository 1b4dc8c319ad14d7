/*
 * Turns a script's table text into a block whose entries can be looked up without parsing again.
 * data_file_convert has the text stripped, cuts it at commas and line feeds, and gathers values
 * and string records in two vectors; it joins them last, since the string area starts where the
 * final value ends. data_file_string follows a string value back to its record and needs the
 * value_bytes of the same block.
 */
#include "services/data_file_text.h"

#include <string.h>

#include "byte_reader.h"
#include "util/text.h"

namespace {

bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr uint64_t kMaxBlock = 0x7FFFFFFFu;

}  // namespace

size_t data_file_strip(char* destination, const uint8_t* source, size_t size) {
    memset(destination, 0, size + 1);
    size_t out = 0;
    bool written = false;  // since the last separator
    size_t i = 0;
    // Every source byte gives at most one byte out: out never passes size.
    while (i < size) {
        const uint8_t c = source[i];
        if (c == '"') {
            destination[out++] = char(source[i++]);
            while (i < size) {
                const uint8_t q = source[i++];
                destination[out++] = char(q);
                if (q == '"') break;
            }
            written = true;
        } else if (c == '/' && i + 1 < size && source[i + 1] == '/') {
            // The line end goes with the comment and leaves no separator: 7 // note followed by a
            // line with 8 strips to 78, while 7, // note keeps the two apart.
            i += 2;
            while (i < size && source[i] != '\r' && source[i] != '\n') ++i;
            if (i < size && source[i] == '\r') {
                ++i;
                if (i < size && source[i] == '\n') ++i;
            } else if (i < size) {
                ++i;
            }
        } else if (c == '\n') {
            // This branch comes before the is_space test, which would drop the line feed as a
            // blank; written keeps empty lines from yielding a token of their own.
            if (written) destination[out++] = '\n';
            written = false;
            ++i;
        } else if (is_space(c)) {
            ++i;
        } else {
            destination[out++] = char(c);
            written = true;
            ++i;
        }
    }
    return strnlen(destination, out);
}

bool data_file_convert(const uint8_t* source, size_t size, DataFileBlock* block) {
    block->bytes.clear();
    block->value_bytes = 0;
    std::vector<char> text(size + 1);
    const size_t length = data_file_strip(text.data(), source, size);

    std::vector<uint32_t> values;
    std::vector<uint8_t> strings;
    char token[kDataTokenBytes + 1];
    char quoted[kQuotedSize];
    size_t pos = 0;
    while (pos < length) {
        // Separators inside quotes belong to the string.
        size_t end = pos;
        bool quote = false;
        for (; end < length; ++end) {
            const char ch = text[end];
            if (ch == '"') {
                quote = !quote;
            } else if (!quote && (ch == ',' || ch == '\n')) {
                break;
            }
        }
        // 513 bytes hold two quotes and 511 bytes of text; the rest of a longer token is passed
        // over, as pos moves on from end.
        const size_t n = end - pos < kDataTokenBytes ? end - pos : kDataTokenBytes;
        memcpy(token, text.data() + pos, n);
        token[n] = '\0';
        if (token[0] == '"') {
            const int got = get_quoted_string(quoted, token);
            if (uint64_t(values.size() + 1) * 4 + strings.size() + 2 + uint64_t(got) > kMaxBlock) return false;
            // 10, "ab" gives the values 10 and 0x80000000 and the record 02 00 61 62, so
            // value_bytes is 8 and the block 12 bytes; a second string would get 0x80000004.
            values.push_back(kDataStringFlag | uint32_t(strings.size()));
            strings.push_back(uint8_t(got));
            strings.push_back(uint8_t(got >> 8));
            strings.insert(strings.end(), quoted, quoted + got);
        } else {
            if (uint64_t(values.size() + 1) * 4 + strings.size() > kMaxBlock) return false;
            int digits = 0;
            // -3 is stored as 0xFFFFFFFD, so bit 31 alone does not mark a string.
            values.push_back(uint32_t(parse_decimal(token, &digits)));
        }
        pos = end + 1;
    }

    block->value_bytes = uint32_t(values.size() * 4);
    block->bytes.resize(block->value_bytes + strings.size());
    for (size_t i = 0; i < values.size(); ++i) kestrav::store_u32(block->bytes.data() + 4 * i, values[i]);
    if (!strings.empty()) memcpy(block->bytes.data() + block->value_bytes, strings.data(), strings.size());
    return true;
}

bool data_file_string(const uint8_t* block, uint32_t total, uint32_t value_bytes, uint32_t value, const uint8_t** text,
                      uint32_t* length) {
    *text = nullptr;
    *length = 0;
    // Without this test the subtraction below could wrap round to a huge area.
    if (block == nullptr || value_bytes > total) return false;
    kestrav::ByteReader area(block + value_bytes, total - value_bytes);
    area.seek(value & ~kDataStringFlag);
    const uint16_t n = area.u16();
    const uint8_t* bytes = area.take(n);
    if (!area.ok()) return false;
    *text = bytes;
    *length = n;
    return true;
}
