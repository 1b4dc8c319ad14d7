// STRINGS.JSON: one JSON object in UTF-8, without a byte-order mark, whose
// members map decimal text numbers to translated texts:
//
//   {"7": "开始游戏", "8": "读取进度", ...}
//
// The texts carry the text drawer's tags like the game's own texts.
#include "translation_map.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

namespace l10n {

int32_t text_number_of(const char* name) {
    if (name == nullptr) return 0;
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(name, &end, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool read_strings_json(const char* json, size_t size, TranslationMap* map, TextConverter convert, void* user) {
    if (json == nullptr || map == nullptr) return false;
    cJSON* root = cJSON_ParseWithLength(json, size);
    if (root == nullptr) return false;
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return false;
    }
    try {
        std::string text;
        for (const cJSON* member = root->child; member != nullptr; member = member->next) {
            // A value that is no text is left out; the members after it still
            // load, so one slip in the file does not drop the rest.
            if (!cJSON_IsString(member) || member->valuestring == nullptr) continue;
            const int32_t number = text_number_of(member->string);
            if (map->count(number)) continue;
            text.clear();
            if (convert == nullptr) {
                text = member->valuestring;
            } else if (!convert(member->valuestring, &text, user)) {
                text.clear();
            }
            map->emplace(number, text);
        }
    } catch (...) {
        cJSON_Delete(root);
        throw;
    }
    cJSON_Delete(root);
    return true;
}

void add_marker(TranslationMap* map) { map->emplace(kMarkerTextNumber, kMarkerText); }

size_t cut_length(const char* text, size_t length, size_t limit, CharLength char_length) {
    if (char_length == nullptr) return length < limit ? length : limit;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t at = 0;
    while (at < length) {
        size_t step = char_length(p + at, length - at);
        if (step == 0) step = 1;
        if (step > length - at) step = length - at;
        if (step > limit - at) break;
        at += step;
    }
    return at;
}

bool write_translation(char* destination, uint32_t max_length, const std::string& text, CharLength char_length) {
    if (destination == nullptr || max_length < 5) return false;
    const size_t n = cut_length(text.data(), text.size(), max_length - 5, char_length);
    memcpy(destination + 4, text.data(), n);
    destination[4 + n] = '\0';
    return true;
}

}  // namespace l10n
