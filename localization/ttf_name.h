// The family name of a TrueType file, from its name table. Platform-free;
// fonts.cpp converts the name to the ANSI code page.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fonts {

// The string of the first name record with name ID 1 (family) or 4 (full
// name), platform 3 (Windows) or 0 (Unicode) and a length above 0, in table
// order, as UTF-16 code units. False, with a reason, when the file has no
// such record or any structure on the way (table directory, name header,
// record array, that string) does not lie inside the bytes.
bool ttf_family_name(const uint8_t* data, size_t size, std::u16string* out, const char** why);

}  // namespace fonts
