// kestrav_chs.dll: turns the running game into a Simplified-Chinese one in
// memory. Placed into kestrav.exe from outside before its WinMain; DllMain
// sets everything up in this order.
#include <windows.h>

#include "fonts.h"
#include "game_adaptation.h"
#include "translation.h"

namespace {

constexpr UINT kChineseCodePage = 936;
constexpr wchar_t kCodePageWarning[] =
    L"本程序只能在简体中文环境下运行。\n"
    L"如果您的设备使用的是其他语言设置，软件可能无法正常启动或运行。\n\n"
    L"您可以选择以下任一方法解决：\n"
    L"1. 将系统的“非Unicode程序的语言”设置为“简体中文（中国）”，然后重启设备。\n"
    L"2. 使用 Locale Emulator 等工具以简体中文环境启动本软件。";
constexpr wchar_t kCaption[] = L"提示";

bool g_attach_done;

void process_attach(HINSTANCE instance) {
    // Start-up goes on whatever the answer.
    if (GetACP() != kChineseCodePage) MessageBoxW(nullptr, kCodePageWarning, kCaption, MB_ICONWARNING);
    fonts::font_file_load(L"FONT.TTF");
    fonts::font_size_rule_add(28, {0, 36, 300});
    fonts::font_size_rule_add(14, {0, 21, 300});
    adapt::install_startup_hooks(instance);
    fonts::install_font_hooks();
    l10n::install_text_hook(adapt::find_seams());
}

}  // namespace

// Exported at ordinal 1; nothing calls it.
extern "C" int __cdecl fuckMS(void) { return 0x114514; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) {
        fonts::font_file_unload();
    } else if (reason == DLL_PROCESS_ATTACH && !g_attach_done) {
        try {
            process_attach(instance);
        } catch (...) {}
        g_attach_done = true;
    }
    return TRUE;
}
