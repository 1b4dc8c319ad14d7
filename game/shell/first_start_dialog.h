// The first-start window-mode dialog.
#pragma once
#include <windows.h>

enum : int {
    kDialogPromptId = 0,
    kDialogFullScreenId = 10000,
    kDialogOkId = 10001,
    kDialogWidth = 300,
    kDialogHeight = 150,
};

// 1: start in full screen, 0: in a window (also when no dialog is shown).
// The localization module intercepts this routine, so it is never inlined,
// cloned or folded, and it keeps a patchable entry.
extern "C" __attribute__((noipa, ms_hook_prologue)) int __cdecl first_start_dialog(void* instance);

LRESULT CALLBACK first_start_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
