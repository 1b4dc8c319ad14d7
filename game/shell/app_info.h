// The names read from the executable's version block, and the save folder.
// Filled once by app_info_init at start-up, read-only afterwards.
#pragma once
#include <stdint.h>

#include "util/text.h"

struct AppInfo {
    char company_name[kPathSize];      // CompanyName up to its first '/', no spaces or tabs
    char company_sub_name[kPathSize];  // between the first and the second '/', or empty
    char product_name[kPathSize];      // ProductName
    char file_name[kPathSize];         // OriginalFilename
    char save_folder[kPathSize];       // every file of the game's own lives here
};

extern AppInfo g_app_info;
extern uint32_t g_svga_mode;  // 1: the 800x600 game screen

// Reads the version block and settles and creates the save folder. On
// failure it has shown its message box and returns false.
bool app_info_init(void* instance);

// CompanyName into its two names, spaces and tabs removed. Both outputs are
// kPathSize buffers.
void split_company_name(const char* company, char* name, char* sub_name);

// --- the save-folder policy -------------------------------------------------
// Folder lookups go through this so the policy can run against any folders.
// csidl is a CSIDL_* value; true and a path of fewer than 260 bytes when found.
using FolderLookup = bool (*)(int csidl, char* out);
bool shell_folder_lookup(int csidl, char* out);

enum class SaveFolderError { None, NoAppData, CreateFailed };

// Picks and creates the save folder for the given names. exe_folder is the
// executable's folder. On CreateFailed, `out` holds the folder that failed.
SaveFolderError save_folder_policy(const AppInfo& names, const char* exe_folder, FolderLookup lookup, char* out);

// Non-zero: the Documents candidate is tried. The localization module clears
// it through the seam table before WinMain; it is read when the policy runs.
extern volatile uint32_t g_save_documents_candidate;
