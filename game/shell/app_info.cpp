/*
 * Reads the game's names from the executable's version block and settles which folder the saves go
 * to. app_info_init works in a fixed order: module path, version block, names, then
 * save_folder_policy, which builds its paths from those names. The results land in g_app_info and
 * g_svga_mode, to be relied on only after app_info_init has returned true. A step that fails shows
 * a message box and ends the initialisation with false.
 */
#include "shell/app_info.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "kiv.h"
#include "shell/startup_messages.h"
#include "util/paths.h"

AppInfo g_app_info;
uint32_t g_svga_mode;
// Nonzero lets save_folder_policy try Documents; zero leaves the folder beside the executable.
// Being volatile, it is read from memory at each test, so the compiler cannot take the 1 for
// granted and drop the other branch.
volatile uint32_t g_save_documents_candidate = 1;

namespace {

// snprintf that reports whether the whole text fitted.
template <typename... Args>
bool format_path(char* out, const char* format, Args... args) {
    int n = snprintf(out, kPathSize, format, args...);
    if (n < 0 || n >= static_cast<int>(kPathSize)) {
        // Emptied, so a caller that ignores the result finds no path instead of a cut one;
        // save_folder_policy tests for this at its end.
        out[0] = '\0';
        return false;
    }
    return true;
}

// A version-block value of `length` characters into a field; longer values are
// cut at the field size without splitting a character.
void copy_value(char* field, const char* value, UINT length) {
    // The value is copied up to its length or its NUL, whichever comes first. A cut at this
    // buffer's end could split a character, but only beyond what the field can hold; the cut that
    // counts is made by copy_bounded_sjis.
    char bounded[kPathSize * 2];
    size_t n = 0;
    while (n < length && n + 1 < sizeof bounded && value[n]) {
        bounded[n] = value[n];
        ++n;
    }
    bounded[n] = '\0';
    copy_bounded_sjis(field, kPathSize, bounded);
}

bool is_folder_or_created(const char* path) { return path_kind(path) == 2 || make_dirs(path); }

}  // namespace

// Splits at the first two slashes and drops blanks and tabs: "Foo Bar/Sub One/X" gives "FooBar"
// and "SubOne", and the rest is ignored. Without a slash the second name is empty, and a null
// company empties both. Each buffer must hold kPathSize bytes.
void split_company_name(const char* company, char* name, char* sub_name) {
    name[0] = sub_name[0] = '\0';
    if (!company) return;
    // A byte search is enough, since the slash never occurs as the second byte of a Shift-JIS
    // character.
    const char* slash = strchr(company, '/');
    size_t name_length = slash ? static_cast<size_t>(slash - company) : strlen(company);
    if (name_length >= kPathSize) name_length = kPathSize - 1;
    memcpy(name, company, name_length);
    name[name_length] = '\0';
    if (slash) {
        const char* sub = slash + 1;
        const char* end = strchr(sub, '/');
        size_t sub_length = end ? static_cast<size_t>(end - sub) : strlen(sub);
        if (sub_length >= kPathSize) sub_length = kPathSize - 1;
        memcpy(sub_name, sub, sub_length);
        sub_name[sub_length] = '\0';
    }
    remove_chars(name, " \t");
    remove_chars(sub_name, " \t");
}

bool shell_folder_lookup(int csidl, char* out) {
    char path[MAX_PATH + 1] = {};
    // FALSE keeps the lookup from creating the folder.
    if (!SHGetSpecialFolderPathA(nullptr, path, csidl, FALSE)) return false;
    return copy_bounded_sjis(out, kPathSize, path) && out[0];
}

// The lookup is a parameter, so the choice does not depend on how folders are found. `out` must
// hold kPathSize bytes. After CreateFailed it names the folder that could not be made, for the
// message; after NoAppData it is empty.
SaveFolderError save_folder_policy(const AppInfo& names, const char* exe_folder, FolderLookup lookup, char* out) {
    char chosen[kPathSize];
    // The folder beside the executable, the last candidate.
    format_path(chosen, "%s\\save", exe_folder);

    char appdata[kPathSize];
    // The user's own folder comes first, then the shared one. With neither, the choice ends here
    // and the folder beside the executable is not tried.
    if (!lookup(CSIDL_APPDATA, appdata) && !lookup(CSIDL_COMMON_APPDATA, appdata)) {
        out[0] = '\0';
        return SaveFolderError::NoAppData;
    }

    // a. The installation ini. Its value is only a candidate until the folder
    // is known to be usable; the fallback above must survive a miss.
    char ini[kPathSize];
    // The ini has the executable's name with another extension: "Game.exe" leads to "Game.ini" in
    // the company's folder.
    if (format_path(ini, "%s\\%s\\%s", appdata, names.company_name, names.file_name) &&
        PathRenameExtensionA(ini, ".ini") && path_kind(ini) == 1) {
        char named[kPathSize] = {};
        GetPrivateProfileStringA("INSTALL", "SaveFold", "", named, kPathSize, ini);
        // A relative path would depend on the current directory, so it is passed over. A missing
        // folder is created here; if that fails, the choice goes on to Documents.
        if (named[0] && is_absolute_path(named) && is_folder_or_created(named)) {
            strcpy(out, named);
            return SaveFolderError::None;
        }
    }

    // b. Documents, unless the candidate was removed.
    char documents[kPathSize];
    if (g_save_documents_candidate && lookup(CSIDL_PERSONAL, documents)) {
        char path[kPathSize];
        // The second company name is a level of its own only when there is one: A, B and product P
        // give "A\B\P\save", without B "A\P\save".
        bool fits = names.company_sub_name[0]
                        ? format_path(path, "%s\\%s\\%s\\%s\\save", documents, names.company_name,
                                      names.company_sub_name, names.product_name)
                        : format_path(path, "%s\\%s\\%s\\save", documents, names.company_name, names.product_name);
        if (fits) {
            strcpy(chosen, path);
        } else {
            // Not an error the player sees, but the save folder is not where
            // the installation puts it.
            KivDebugPrintf(0, 0, "save folder : the Documents path is longer than %u bytes, using %s",
                           (unsigned)(kPathSize - 1), chosen);
        }
    }

    // Copied before the folder is tried, so the caller can name it in the error message.
    strcpy(out, chosen);
    if (!chosen[0] || !is_folder_or_created(chosen)) return SaveFolderError::CreateFailed;
    return SaveFolderError::None;
}

bool app_info_init(void* instance) {
    memset(&g_app_info, 0, sizeof g_app_info);
    g_svga_mode = 0;

    char module[kPathSize];
    DWORD got = GetModuleFileNameA(static_cast<HMODULE>(instance), module, kPathSize);
    char exe_folder[kPathSize];
    // A cut module path names some other file: treat it as no version block.
    if (got == 0 || got >= kPathSize || !parent_folder(exe_folder, module)) {
        startup_error_box(kMsgNoVersionBlock1, MB_ICONQUESTION);
        return false;
    }
    format_path(g_app_info.save_folder, "%s\\save", exe_folder);

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(module, &ignored);
    if (size == 0) {
        startup_error_box(kMsgNoVersionBlock1, MB_ICONQUESTION);
        return false;
    }
    void* block = KivMemoryAlloc(size, 0);
    if (!block) {
        startup_error_box(kMsgOutOfMemory, MB_ICONQUESTION);
        return false;
    }
    // From here until the block is freed, each early return has to go through fail, or the block
    // would leak.
    struct Fail {
        void* block;
        bool operator()(const char* text) {
            KivMemoryFree(block);
            startup_error_box(text, MB_ICONQUESTION);
            return false;
        }
    } fail{block};
    if (!GetFileVersionInfoA(module, 0, size, block)) return fail(kMsgNoVersionBlock2);

    struct Translation {
        WORD language, code_page;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof(Translation) || !translation) {
        return fail(kMsgNoTranslation);
    }
    // Builds the key from the first translation: language 0x0411 and code page 932 (0x03a4) give
    // "\StringFileInfo\041103a4\CompanyName". The value found points into the block and is not a
    // copy.
    auto query = [&](const char* key, const char** value, UINT* value_length) {
        char name[96];
        snprintf(name, sizeof name, "\\StringFileInfo\\%04x%04x\\%s", translation->language, translation->code_page,
                 key);
        *value = nullptr;
        *value_length = 0;
        return VerQueryValueA(block, name, reinterpret_cast<void**>(const_cast<char**>(value)), value_length) &&
               *value && *value_length > 0;
    };

    const char* value = nullptr;
    UINT value_length = 0;
    if (!query("CompanyName", &value, &value_length)) return fail(kMsgNoCompanyName);
    char company[kPathSize];
    copy_value(company, value, value_length);
    split_company_name(company, g_app_info.company_name, g_app_info.company_sub_name);
    if (!query("ProductName", &value, &value_length)) return fail(kMsgNoProductName);
    copy_value(g_app_info.product_name, value, value_length);
    if (!query("OriginalFilename", &value, &value_length)) return fail(kMsgNoFileName);
    copy_value(g_app_info.file_name, value, value_length);
    // The one optional value: without it the mode stays 0 and nothing fails. The search is
    // case-sensitive.
    if (query("Comments", &value, &value_length)) {
        // The whole value, however long: it is searched, not kept.
        const std::string_view comments(value, strnlen(value, value_length));
        if (comments.find("SVGA") != std::string_view::npos) g_svga_mode = 1;
    }
    // The translation and the values point into this block, so all that is needed must have been
    // copied by now.
    KivMemoryFree(block);

    char folder[kPathSize];
    switch (save_folder_policy(g_app_info, exe_folder, shell_folder_lookup, folder)) {
    case SaveFolderError::None: strcpy(g_app_info.save_folder, folder); return true;
    case SaveFolderError::NoAppData: startup_error_box(kMsgNoAppData, MB_ICONQUESTION); return false;
    case SaveFolderError::CreateFailed: {
        char text[kPathSize + 256];
        snprintf(text, sizeof text, kMsgSaveFolderFailed, folder);
        startup_error_box(text, MB_ICONEXCLAMATION);
        return false;
    }
    }
    // Reached only by a result that has no case above.
    return false;
}
