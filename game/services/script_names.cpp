#include "services/script_names.h"

#include <string.h>

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// "..", "...", ". ." and the like: Windows drops trailing dots and spaces of
// a component, so each of them climbs a folder.
bool climbs(const char* begin, const char* end) {
    int dots = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p == '.') {
            ++dots;
        } else if (*p != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

}  // namespace

bool script_name_stays_inside(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (is_separator(name[0]) || strchr(name, ':') != nullptr) return false;
    // Trail bytes of Shift-JIS pairs may look like '\': splitting there too
    // only finds more components, never fewer, so no ".." slips through.
    const char* start = name;
    for (const char* p = name;; ++p) {
        if (*p == '\0' || is_separator(*p)) {
            if (climbs(start, p)) return false;
            if (*p == '\0') return true;
            start = p + 1;
        }
    }
}

bool script_name_is_web_address(const char* name) {
    return name != nullptr && (strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0);
}
