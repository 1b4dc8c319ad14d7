// STRINGS.JSON into the translation map, and a translation written over a
// fetched text record. Platform-free: the code-page conversion is handed in
// (translation.cpp converts to the ANSI code page).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>

namespace l10n {

// Text number 266 gets this text unless STRINGS.JSON holds a member for it.
constexpr int32_t kMarkerTextNumber = 266;
constexpr char kMarkerText[] = "FUCK_DROVANE";

using TranslationMap = std::unordered_map<int32_t, std::string>;

// A member name as a text number: what atoi gives for every name whose
// number fits ("abc" 0, " 12x" 12, "-5" -5), clamped to the int32 range
// beyond it.
int32_t text_number_of(const char* name);

// The text kept for one JSON string (UTF-8, NUL-terminated). A false result
// keeps an empty text.
using TextConverter = bool (*)(const char* utf8, std::string* out, void* user);

// Walks the root object's members in file order: each string member goes in
// under its number unless the number is already there; a member that is not
// a string is left out. False when the text does not parse or
// its root is not an object (the map is then left as it was). Allocation
// failures throw.
bool read_strings_json(const char* json, size_t size, TranslationMap* map, TextConverter convert, void* user);

// Adds text number 266's marker unless the map holds 266.
void add_marker(TranslationMap* map);

// The bytes of the character at p, of which `left` remain (1 or more).
using CharLength = size_t (*)(const unsigned char* p, size_t left);

// How many bytes of text[0..length) fit in limit bytes without splitting a
// character (a null char_length counts bytes).
size_t cut_length(const char* text, size_t length, size_t limit, CharLength char_length);

// Writes text over the record in destination[0..max_length), keeping its
// text number: the text, cut so that its terminator lies inside
// max_length. Nothing is written, and false returned, when max_length
// leaves no room behind the number (below 5).
bool write_translation(char* destination, uint32_t max_length, const std::string& text, CharLength char_length);

}  // namespace l10n
