// Text translation: STRINGS.JSON from the pack into the translation map,
// published complete in one step, and the text-record fetch that replaces a
// record's text with its translation after the game's own copy.
#pragma once
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "shell/kestrav_seams.h"
#include "translation_map.h"

namespace l10n {

extern std::atomic<const TranslationMap*> g_translation_map;

// Loads and publishes the map (always true). Without a pack, without
// STRINGS.JSON or with a damaged one, the map holds the marker only.
bool strings_json_load();
// The translation of a text number, or null (also before publication).
const std::string* translation_lookup(int32_t number);

// UTF-8 to the ANSI code page through UTF-16 (a TextConverter). Its user
// pointer may be a ConversionBuffers, kept from text to text.
struct ConversionBuffers {
    std::vector<wchar_t> wide;
    std::vector<char> ansi;
};
bool utf8_to_ansi(const char* utf8, std::string* out, void* user);
// Bytes of the ANSI code page's character at p (a CharLength).
size_t ansi_char_length(const unsigned char* p, size_t left);

// Intercepts the seam's text-record fetch in one transaction.
bool install_text_hook(const KestravSeams* seams);
uint32_t __cdecl hook_get_text_record(char* destination, const void* script_data, uint32_t value, uint32_t length);
// After the real fetch gave `result`: replaces the record's text when the
// map translates its number.
void translate_text_record(char* destination, uint32_t value, uint32_t length, uint32_t result);

// The real fetch, for the hook (tests point it elsewhere).
extern GetTextRecordFn g_real_get_text_record;

}  // namespace l10n
