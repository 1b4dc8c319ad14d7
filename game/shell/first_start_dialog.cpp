/*
 * Asks whether to start in full screen as long as the save folder has no system.dat.
 * first_start_dialog registers a window class, creates the window and runs its own message loop
 * until WM_QUIT. The window procedure builds the controls on WM_CREATE and posts the state of the
 * check box as the quit code on WM_DESTROY, and that code becomes the return value. The control
 * and font handles are file-wide, so one dialog can exist at a time. g_app_info has to be filled
 * before the call, as it supplies the save folder and the class name.
 */
#include "shell/first_start_dialog.h"

#include <stdio.h>

#include <initializer_list>

#include "kiv.h"
#include "shell/app_info.h"
#include "util/paths.h"

namespace {

HWND g_prompt;
HWND g_full_screen_box;
HWND g_ok_button;
HFONT g_font;

const char kPromptText[] = "初起動時のウインドウモードを設定します。";
const char kBoxText[] = "フルスクリーンでゲームを開始する。";
const char kFontFace[] = "ＭＳ ゴシック";

// For a child window the menu argument of CreateWindowExA carries the control's id, hence the
// cast. The controls start without text, which WM_CREATE sets after the font.
HWND make_control(HWND parent, const char* cls, DWORD style, int x, int y, int w, int h, int id) {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE));
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

// A path too long for the buffer counts as no file, so the dialog is shown.
bool system_data_exists() {
    char path[kPathSize];
    int n = snprintf(path, sizeof path, "%s\\%s", g_app_info.save_folder, "system.dat");
    return n > 0 && n < static_cast<int>(sizeof path) && path_kind(path) == 1;
}

}  // namespace

LRESULT CALLBACK first_start_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: {
        g_prompt = make_control(window, "STATIC", SS_CENTER, 0, 10, 300, 40, kDialogPromptId);
        g_full_screen_box = make_control(window, "BUTTON", WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 30, 40, 300, 20,
                                         kDialogFullScreenId);
        g_ok_button = make_control(window, "BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 100, 80, 100, 30, kDialogOkId);
        LOGFONTA font = {};
        // A positive lfHeight asks for the height of the character cell, a negative one for that
        // of the characters alone.
        font.lfHeight = 12;
        font.lfWeight = FW_NORMAL;
        font.lfCharSet = SHIFTJIS_CHARSET;
        font.lfOutPrecision = OUT_TT_PRECIS;
        font.lfQuality = ANTIALIASED_QUALITY;
        lstrcpynA(font.lfFaceName, kFontFace, LF_FACESIZE);
        g_font = CreateFontIndirectA(&font);
        for (HWND control : {g_prompt, g_full_screen_box, g_ok_button}) {
            SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(g_font), FALSE);
        }
        SetWindowTextA(g_prompt, kPromptText);
        SetWindowTextA(g_full_screen_box, kBoxText);
        SetWindowTextA(g_ok_button, "OK");
        SetFocus(g_ok_button);
        return 0;
    }
    case WM_COMMAND:
        // Enter and Escape reach us through the dialog manager as IDOK and
        // IDCANCEL; like every way of closing, they answer with the box.
        if (LOWORD(wparam) == kDialogOkId || LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)
            SendMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    // The answer is not taken here but in WM_DESTROY, so OK, Enter, Escape and a plain close all
    // share one path.
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_DESTROY: {
        // A parent gets WM_DESTROY before its children are destroyed, so the check box can still
        // be asked. This has to stay ahead of the loop that destroys the controls.
        bool checked = SendMessageA(g_full_screen_box, BM_GETCHECK, 0, 0) == BST_CHECKED;
        PostQuitMessage(checked ? 1 : 0);
        for (HWND* control : {&g_prompt, &g_full_screen_box, &g_ok_button}) {
            DestroyWindow(*control);
            *control = nullptr;
        }
        // WM_SETFONT does not hand over ownership of the font, so it is deleted here, after the
        // controls that draw with it are gone.
        DeleteObject(g_font);
        g_font = nullptr;
        return 0;
    }
    default: return DefDlgProcA(window, message, wparam, lparam);
    }
}

extern "C" int __cdecl first_start_dialog(void* instance_pointer) {
    if (system_data_exists()) return 0;
    HINSTANCE instance = static_cast<HINSTANCE>(instance_pointer);
    const char* name = g_app_info.product_name;

    WNDCLASSA window_class = {};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = first_start_dialog_proc;
    // DefDlgProcA keeps its dialog state in these extra window bytes, so a class that uses it must
    // reserve them.
    window_class.cbWndExtra = DLGWINDOWEXTRA;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    window_class.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    window_class.lpszClassName = name;
    // A class or window that cannot be created answers 0, and the game starts in a window.
    if (!RegisterClassA(&window_class)) return 0;

    POINT point = {};
    KivWindowGetPosCenter(&point, kDialogWidth, kDialogHeight);
    HWND dialog = CreateWindowExA(WS_EX_TOPMOST, name, name, WS_DLGFRAME, point.x, point.y, kDialogWidth, kDialogHeight,
                                  nullptr, nullptr, instance, nullptr);
    if (!dialog) {
        UnregisterClassA(name, instance);
        return 0;
    }
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);

    MSG message = {};
    for (;;) {
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            WaitMessage();  // nothing to do until the next message
            continue;
        }
        if (message.message == WM_QUIT) break;
        // IsDialogMessageA turns Tab, Enter and Escape into dialog actions and dispatches what it
        // handles, so such a message must not be dispatched again below. IsWindow covers messages
        // that arrive after the dialog is destroyed but before WM_QUIT.
        if (IsWindow(dialog) && IsDialogMessageA(dialog, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // The class can be unregistered only when none of its windows is left, which WM_DESTROY ahead
    // of WM_QUIT ensures.
    UnregisterClassA(name, instance);
    return static_cast<int>(message.wParam);
}
