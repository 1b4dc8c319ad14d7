/*
 * Opens the engine's debug windows from a fixed table, leaving out those whose key is 0 in the
 * [DebugWindow] section of the ini named after g_app_info.file_name. A missing key counts as 1.
 * The name comes from app_info_init, so that has to run first.
 */
#include <windows.h>
#include <stdio.h>

#include "kiv.h"
#include "shell/app_info.h"
#include "shell/startup_data.h"

void debug_windows_create() {
    struct Window {
        const char* key;
        int id;
        const char* title;
        int kind;
    };
    static const Window kWindows[] = {
        {"History", 10, "履歴", 1},
        {"UserMemory", 11, "ユーザーメモリ", 3},
        {"SystemMemory", 12, "システムメモリ", 3},
        {"TempMemory", 13, "テンポラリメモリ", 3},
        {"SE", 14, "ＳＥチャンネル", 3},
        {"BGM", 15, "ＢＧＭチャンネル", 3},
        {"Output", 16, "output", 1},
        {"EBP", 17, "EBP", 3},
        {"ESP", 18, "ESP", 3},
    };
    char ini[kPathSize];
    int n = snprintf(ini, sizeof ini, "%s\\%s.ini", KivGetFilePath(), g_app_info.file_name);
    // snprintf returns the length it wanted, so a value of sizeof ini or more means the path was
    // cut.
    bool have_ini = n > 0 && n < static_cast<int>(sizeof ini);
    for (const Window& window : kWindows) {
        // Without a readable ini every window opens, as with the default.
        UINT open = have_ini ? GetPrivateProfileIntA("DebugWindow", window.key, 1, ini) : 1;
        if (open) KivDebugWindowCreate(window.id, window.title, window.kind);
    }
}
