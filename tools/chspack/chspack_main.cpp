// kchspack.exe: builds the localization module's resource pack.
//
//   kchspack.exe pack FOLDER OUT.PCK [--kind stored|lz4|zstd] [--level N]
//       Every file of FOLDER and its sub-folders, under its file name in
//       ASCII upper case (the name the module looks up), zstd by default.
//       A STRINGS.JSON among them is checked first as the module reads it.
//   kchspack.exe embed PACK.PCK MODULE.dll OUT.dll
//       OUT.dll is MODULE.dll with the pack as its resource (RCDATA 1001),
//       which the module prefers to a KESTRAV.PCK in the current folder.
//   kchspack.exe list PACK.PCK
//       Checks the pack as the module does and lists its entries.
//
// Outputs are written under a temporary name and moved into place whole.
// Exit code 0, 1 on a failure (the reason on stderr), 2 for bad arguments.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "module_resource.h"
#include "pack_format.h"
#include "translation_map.h"
#include "znpk_writer.h"

namespace {

using kestrav::fixtures::ZnpkWriter;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int usage() {
    fprintf(stderr,
            "usage: kchspack pack FOLDER OUT.PCK [--kind stored|lz4|zstd] [--level N]\n"
            "       kchspack embed PACK.PCK MODULE.dll OUT.dll\n"
            "       kchspack list PACK.PCK\n");
    return kUsage;
}

int fail(const std::string& why) {
    fprintf(stderr, "kchspack: %s\n", why.c_str());
    return kFailed;
}

bool read_whole(const std::string& path, std::vector<uint8_t>* out) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 0x7FFFFFFF;
    if (ok) {
        out->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        ok = out->empty() ||
             (ReadFile(file, out->data(), static_cast<DWORD>(out->size()), &got, nullptr) && got == out->size());
    }
    CloseHandle(file);
    return ok;
}

struct Found {
    std::string path;  // as found
    std::string name;  // entry name
};

bool collect(const std::string& folder, std::vector<Found>* out, std::string* why) {
    WIN32_FIND_DATAA data;
    const HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        *why = "cannot list " + folder;
        return false;
    }
    bool ok = true;
    do {
        const std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ok = collect(path, out, why);
            continue;
        }
        std::string upper = name;
        for (char& ch : upper) {
            if (static_cast<unsigned char>(ch) >= 0x80) {
                *why = path + ": the module matches ASCII names only";
                ok = false;
            }
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        out->push_back(Found{path, upper});
    } while (ok && FindNextFileA(find, &data));
    FindClose(find);
    return ok;
}

// STRINGS.JSON as the module reads it: what it would skip or stop at.
bool check_strings_json(const std::vector<uint8_t>& bytes, std::string* why) {
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (root == nullptr || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        *why = "STRINGS.JSON: not one JSON object (the module would load no translation)";
        return false;
    }
    std::map<int32_t, std::string> seen;
    size_t members = 0;
    bool ok = true;
    for (const cJSON* m = root->child; m != nullptr; m = m->next, ++members) {
        const char* key = m->string ? m->string : "";
        if (!cJSON_IsString(m)) {
            *why = std::string("STRINGS.JSON: member \"") + key + "\" is not a string; the module stops loading there";
            ok = false;
            break;
        }
        const int32_t number = l10n::text_number_of(key);
        const char* p = key;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (*p == '+' || *p == '-') ++p;
        if (*p < '0' || *p > '9')
            fprintf(stderr, "kchspack: warning: STRINGS.JSON member \"%s\" has no number; it is text 0\n", key);
        if (!seen.emplace(number, key).second)
            fprintf(stderr,
                    "kchspack: warning: STRINGS.JSON members \"%s\" and \"%s\" are both text %d; the first wins\n",
                    seen[number].c_str(), key, number);
    }
    cJSON_Delete(root);
    if (ok) fprintf(stderr, "kchspack: STRINGS.JSON: %zu translations\n", members);
    return ok;
}

uint32_t kind_named(const std::string& name) {
    if (name == "stored") return MyPack::kKindStored;
    if (name == "lz4") return MyPack::kKindLz4;
    if (name == "zstd") return MyPack::kKindZstd;
    return 0;
}

int pack(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string folder = argv[2], out = argv[3];
    uint32_t kind = MyPack::kKindZstd;
    int level = 19;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kind" && i + 1 < argc) {
            kind = kind_named(argv[++i]);
            if (kind == 0) return usage();
        } else if (arg == "--level" && i + 1 < argc) {
            level = atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    std::vector<Found> files;
    std::string why;
    if (!collect(folder, &files, &why)) return fail(why);
    std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    for (size_t i = 1; i < files.size(); ++i)
        if (files[i].name == files[i - 1].name)
            return fail(files[i - 1].path + " and " + files[i].path + " have the same entry name " + files[i].name);
    ZnpkWriter writer;
    writer.set_zstd_level(level);
    for (const Found& f : files) {
        std::vector<uint8_t> bytes;
        if (!read_whole(f.path, &bytes)) return fail("cannot read " + f.path);
        if (f.name == "STRINGS.JSON" && !check_strings_json(bytes, &why)) return fail(why);
        writer.add(f.name, std::move(bytes), kind);
    }
    const std::vector<uint8_t> packed = writer.build();
    if (packed.empty()) return fail(writer.why());
    if (!kestrav::fixtures::replace_file(out, packed, &why)) return fail(why);
    fprintf(stderr, "kchspack: %s: %zu entries, %zu bytes\n", out.c_str(), files.size(), packed.size());
    return 0;
}

int embed(int argc, char** argv) {
    if (argc != 5) return usage();
    std::vector<uint8_t> bytes;
    if (!read_whole(argv[2], &bytes)) return fail(std::string("cannot read ") + argv[2]);
    MyPack::PackIndex index;
    const char* reason = nullptr;
    if (!MyPack::parse_index(bytes.data(), bytes.size(), &index, &reason))
        return fail(std::string(argv[2]) + ": not a pack the module takes: " + reason);
    std::string why;
    if (!kestrav::fixtures::write_module_with_pack(argv[3], argv[4], bytes, &why)) return fail(why);
    return 0;
}

int list(int argc, char** argv) {
    if (argc != 3) return usage();
    std::vector<uint8_t> bytes;
    if (!read_whole(argv[2], &bytes)) return fail(std::string("cannot read ") + argv[2]);
    MyPack::PackIndex index;
    const char* reason = nullptr;
    if (!MyPack::parse_index(bytes.data(), bytes.size(), &index, &reason))
        return fail(std::string(argv[2]) + ": refused: " + reason);
    int damaged = 0;
    for (const MyPack::PackEntry& e : index.entries) {
        const char* name = reinterpret_cast<const char*>(bytes.data() + e.name_offset);
        uint32_t raw = e.size;
        const char* state = "ok";
        if (e.kind == MyPack::kKindLz4 || e.kind == MyPack::kKindZstd) {
            std::unique_ptr<uint8_t[]> out;
            if (!MyPack::decode_compressed(e.kind, bytes.data() + e.data_offset, e.size, &out, &raw, &reason)) {
                state = reason;
                ++damaged;
            }
        } else if (e.kind != MyPack::kKindStored) {
            state = "unknown kind";
            ++damaged;
        }
        printf("%-32s kind %u  %10u bytes  %10u raw  %s\n", name, e.kind, e.size, raw, state);
    }
    return damaged ? kFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "pack") return pack(argc, argv);
    if (command == "embed") return embed(argc, argv);
    if (command == "list") return list(argc, argv);
    return usage();
}
