// The names of an archive.dat set. No platform headers: this builds natively
// for fuzzing.
#include <string.h>

#include "shell/startup_data.h"
#include "util/text.h"

namespace {

// An archive name is "<name>.pac" in 260 bytes.
constexpr size_t kMaxArchiveName = 255;

bool name_stays_in_data(const std::string& name) {
    if (name.find(':') != std::string::npos) return false;  // drives and streams
    if (name[0] == '\\' || name[0] == '/') return false;
    // No ".." component.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool archive_set_names(const char* text, int n, std::vector<std::string>* names, std::vector<std::string>* refused) {
    if (!text || n < 0) return false;
    // Field n by ',' with no length limit of its own.
    const char* start = text;
    for (int i = 0; i < n; ++i) {
        start = strchr(start, ',');
        if (!start) return false;
        ++start;
    }
    const char* end = strchr(start, ',');
    std::string set(start, end ? static_cast<size_t>(end - start) : strlen(start));
    remove_chars(set.data(), "\r\n \t");
    set.resize(strlen(set.c_str()));

    size_t pos = 0;
    while (pos <= set.size()) {
        size_t bar = set.find('|', pos);
        if (bar == std::string::npos) bar = set.size();
        std::string name = set.substr(pos, bar - pos);
        if (!name.empty()) {
            if (name.size() <= kMaxArchiveName && name_stays_in_data(name)) {
                names->push_back(name);
            } else if (refused) {
                refused->push_back(name);
            }
        }
        pos = bar + 1;
    }
    return true;
}
