/*
 * Wraps Win32 and shell calls for dialogs, cursors, window classes and messages, turning their
 * results into simple return values. The folder dialog runs browse_callback while it is open, and
 * the file-based cursor loader reads the data and passes it to the in-memory one. Handles and
 * shell memory used along the way are released before returning; a created cursor goes to the
 * caller.
 */
#include "util/win_helpers.h"

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/image.h"

namespace {

// The largest cursor picture read from a file.
constexpr size_t kMaxCursorFile = 4u << 20;

// start is the lParam given to the dialog, the caller's folder text, which is preselected once the
// dialog exists. After each change of selection, OK is disabled for hidden folders; an item
// without a file-system path leaves it enabled.
int CALLBACK browse_callback(HWND dialog, UINT message, LPARAM parameter, LPARAM start) {
    if (message == BFFM_INITIALIZED) {
        SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, start);
    } else if (message == BFFM_SELCHANGED) {
        char path[MAX_PATH] = {};
        // INVALID_FILE_ATTRIBUTES has all bits set and would pass the hidden test alone, hence the
        // further comparison.
        const bool hidden = SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(parameter), path) &&
                            (GetFileAttributesA(path) & FILE_ATTRIBUTE_HIDDEN) &&
                            GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
        SendMessageA(dialog, BFFM_ENABLEOK, 0, hidden ? 0 : 1);
    }
    return 0;
}

}  // namespace

int close_window_of_file(const char* path) {
    SHFILEINFOA info = {};
    if (!path || !SHGetFileInfoA(path, 0, &info, sizeof info, SHGFI_DISPLAYNAME)) return 0;
    // Finds a top-level window whose title equals the name the shell displays for the file, which
    // may lack the extension, depending on the user's Explorer settings.
    HWND window = FindWindowA(nullptr, info.szDisplayName);
    if (window == nullptr) return 0;
    // Posted, not sent: 1 means that a matching window was found, not that it has closed.
    PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 1;
}

int browse_for_folder(HWND owner, const char* title, char* folder) {
    if (!folder) return 0;
    // Fails if the thread already uses another COM threading model; the dialog is still tried, and
    // CoUninitialize is then skipped. S_FALSE, for a thread already initialised, is a success and
    // must be balanced too.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BROWSEINFOA bi = {};
    bi.hwndOwner = owner;
    bi.lpszTitle = title;
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    bi.lpfn = browse_callback;
    // folder is both input and output: it names the starting selection and must have room for
    // MAX_PATH bytes. On cancel it keeps its text.
    bi.lParam = reinterpret_cast<LPARAM>(folder);
    int chosen = 0;
    if (PIDLIST_ABSOLUTE list = SHBrowseForFolderA(&bi)) {
        char path[MAX_PATH] = {};
        if (SHGetPathFromIDListA(list, path)) {
            memcpy(folder, path, strlen(path) + 1);
            chosen = 1;
        }
        // The shell allocates the item list and leaves the caller to free it.
        CoTaskMemFree(list);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return chosen;
}

int save_file_dialog(HWND owner, const char* title, const char* filter, const char* default_extension, char* path) {
    if (!path) return 0;
    // The dialog shows the buffer's content as the initial file name, so it must start as an empty
    // string. The caller provides MAX_PATH bytes.
    memset(path, 0, MAX_PATH);
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    // Pairs of description and pattern, each string NUL-terminated, with one more NUL closing the
    // list.
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = title;
    ofn.lpstrDefExt = default_extension;
    ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    return GetSaveFileNameA(&ofn) ? 1 : 0;
}

int module_folder(HMODULE module, char* destination, size_t capacity) {
    if (!destination || capacity == 0) return 0;
    destination[0] = 0;
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // A result equal to the buffer size means the path was cut, so it is refused. A null module
    // stands for the running program.
    if (n == 0 || n >= sizeof path) return 0;
    char* last = strrchr(path, '\\');
    if (last == nullptr) return 0;
    const size_t length = size_t(last - path);
    if (length >= capacity) return 0;
    memcpy(destination, path, length);
    destination[length] = 0;
    return 1;
}

HCURSOR cursor_from_tga(const void* data, size_t length, int hot_x, int hot_y) {
    // A TGA header is 18 bytes and holds the bits per pixel at offset 16. The BM test comes first
    // because that offset means something else in a BMP.
    const uint8_t* d = static_cast<const uint8_t*>(data);
    // Only a 32-bit picture carries the alpha a cursor is drawn with.
    if (!d || length < 18 || (d[0] == 'B' && d[1] == 'M') || d[16] != 32) return nullptr;
    DecodedImage image;
    if (!decode_image(&image, data, length)) return nullptr;
    BITMAPV5HEADER h = {};
    h.bV5Size = sizeof h;
    h.bV5Width = LONG(image.w);
    h.bV5Height = -LONG(image.h);  // top row first
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    // The masks describe 0xAARRGGBB pixels, the layout copied in below; the V5 header is what
    // gives the bitmap an alpha mask.
    h.bV5Compression = BI_BITFIELDS;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    HBITMAP mask = CreateBitmap(int(image.w), int(image.h), 1, 1, nullptr);
    HCURSOR cursor = nullptr;
    if (colour && bits && mask) {
        // decode_image has already turned the stored rows top first.
        memcpy(bits, image.pixels, image.byte_size);
        ICONINFO info = {};
        // FALSE makes this a cursor, for which the hot spot is used; for an icon it would be
        // ignored.
        info.fIcon = FALSE;
        info.xHotspot = DWORD(hot_x);
        info.yHotspot = DWORD(hot_y);
        info.hbmMask = mask;
        info.hbmColor = colour;
        cursor = CreateIconIndirect(&info);
    }
    // CreateIconIndirect makes its own copies of both bitmaps, so these are deleted whether or not
    // it succeeded. The caller owns the returned cursor.
    if (colour) DeleteObject(colour);
    if (mask) DeleteObject(mask);
    decoded_image_free(&image);
    return cursor;
}

HCURSOR cursor_from_tga_file(const char* path, int hot_x, int hot_y) {
    if (!path) return nullptr;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER size;
    uint8_t* data = nullptr;
    DWORD got = 0;
    // The order matters: the size is checked before it is narrowed for malloc and ReadFile, and a
    // short read counts as failure.
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart > 0 && uint64_t(size.QuadPart) <= kMaxCursorFile &&
              (data = static_cast<uint8_t*>(malloc(size_t(size.QuadPart)))) != nullptr &&
              ReadFile(h, data, DWORD(size.QuadPart), &got, nullptr) && got == DWORD(size.QuadPart);
    CloseHandle(h);
    HCURSOR cursor = ok ? cursor_from_tga(data, got, hot_x, hot_y) : nullptr;
    // data is still null when a step before the allocation failed, and free accepts that.
    free(data);
    return cursor;
}

ATOM register_window_class(HINSTANCE instance, const char* name, WNDPROC procedure, int icon_id) {
    WNDCLASSA wc = {};
    wc.style = CS_BYTEALIGNCLIENT | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(icon_id));
    // The cast keeps the call valid when IDC_ARROW is defined as a wide-string pointer.
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = name;
    // 0 on failure, for example when this module has already registered the name.
    return RegisterClassA(&wc);
}

int debug_output(const char* text) {
    OutputDebugStringA(text ? text : "");
    return 0;
}

int message_box_printf(HWND owner, const char* caption, UINT type, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut, and the terminator is always written. The arguments must
    // match format, as for printf.
    vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    // Blocks until the user answers, then returns the button's identifier, or 0 if the box could
    // not be shown.
    return MessageBoxA(owner, text, caption, type);
}
