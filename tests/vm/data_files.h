// Data files put where the machine's loaders look for them: under Wine a
// scratch folder made the engine's data path for the test's lifetime, in the
// native build the stand-in's files.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "kiv_test.h"
#else
#include "stand_in.h"
#endif

namespace vmtest {

#ifdef _WIN32

// The environment variable and the engine's settings are shared by the whole process, so one
// object should exist at a time. Check ready() before write(): otherwise folder_ is empty and
// paths start at the drive's root.
class DataFiles {
public:
    DataFiles() {
        api_ = KivTestGetInterface(KIV_TEST_API_VERSION);
        const char* scratch = getenv("KESTRAV_TEST_SCRATCH");
        if (api_ == nullptr || api_->reload_settings == nullptr || scratch == nullptr) {
            // A null api_ marks the object as not ready, and the destructor then leaves the
            // settings alone.
            api_ = nullptr;
            return;
        }
        folder_ = std::string(scratch) + "\\tables";
        // The result is ignored because the folder may remain from an earlier test. Its files
        // remain too, so a test that needs one absent calls remove().
        CreateDirectoryA(folder_.c_str(), nullptr);
        // Must come before reload_settings(), which makes the engine read the new path.
        SetEnvironmentVariableA("KIV_DATA_PATH", folder_.c_str());
        api_->reload_settings();
    }
    ~DataFiles() {
        if (api_ == nullptr) return;
        SetEnvironmentVariableA("KIV_DATA_PATH", nullptr);
        api_->reload_settings();
    }
    DataFiles(const DataFiles&) = delete;
    DataFiles& operator=(const DataFiles&) = delete;

    bool ready() const { return api_ != nullptr; }
    const char* why() const { return "needs the engine's test controls and a scratch folder"; }
    bool write(const char* name, const std::vector<uint8_t>& bytes) {
        FILE* f = fopen((folder_ + "\\" + name).c_str(), "wb");
        if (f == nullptr) return false;
        // An empty vector may have a null data(), so fwrite is skipped and an empty file counts as
        // success.
        bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose comes first in the condition, so the file is closed even after a short write, and
        // a failed flush is reported too.
        return fclose(f) == 0 && ok;
    }
    void remove(const char* name) { DeleteFileA((folder_ + "\\" + name).c_str()); }

private:
    const KivTestApi* api_ = nullptr;
    std::string folder_;
};

#else

class DataFiles {
public:
    // Clearing at both ends keeps one test's files from reaching the next.
    DataFiles() { stand_in::files_clear(); }
    ~DataFiles() { stand_in::files_clear(); }
    DataFiles(const DataFiles&) = delete;
    DataFiles& operator=(const DataFiles&) = delete;

    bool ready() const { return true; }
    const char* why() const { return ""; }
    bool write(const char* name, const std::vector<uint8_t>& bytes) {
        stand_in::file_put(name, bytes);
        return true;
    }
    void remove(const char* name) { stand_in::file_remove(name); }
};

#endif

}  // namespace vmtest
