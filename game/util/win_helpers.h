// Window, shell and dialog helpers over Win32: closing the window that shows
// a file, the folder and save dialogs, a module's folder, cursors from TGA
// pictures, the window class of a game window, and two output helpers.
#pragma once
#include <windows.h>
#include <stddef.h>

// Finds a top-level window titled with the file's shell display name and
// asks it to close (WM_SYSCOMMAND SC_CLOSE, posted: a hung window cannot
// hold the caller). 1 when such a window was found.
int close_window_of_file(const char* path);

// The shell's folder dialog: file-system folders only, starting at folder
// (MAX_PATH bytes), which receives the choice; OK is off while a hidden
// folder is selected. 1 when a folder was chosen.
int browse_for_folder(HWND owner, const char* title, char* folder);

// The save-file dialog: filter index 1, the path must exist, into path
// (MAX_PATH bytes, cleared first). 1 when a file was chosen.
int save_file_dialog(HWND owner, const char* title, const char* filter, const char* default_extension, char* path);

// The folder of a module's file (null: the executable), without the last
// backslash. 1, or 0 (destination empty) when it does not fit.
int module_folder(HMODULE module, char* destination, size_t capacity);

// A cursor from a 32-bit TGA in memory or in a file, with its hot spot;
// null when the picture cannot be read.
HCURSOR cursor_from_tga(const void* data, size_t length, int hot_x, int hot_y);
HCURSOR cursor_from_tga_file(const char* path, int hot_x, int hot_y);

// RegisterClassA for a game window: byte-aligned client, double clicks,
// redrawn when resized, the arrow cursor, a black background and the icon
// of the module's resource icon_id.
ATOM register_window_class(HINSTANCE instance, const char* name, WNDPROC procedure, int icon_id);

// OutputDebugStringA; 0.
int debug_output(const char* text);
// MessageBoxA with a printf-formatted text (cut to 1023 bytes).
int message_box_printf(HWND owner, const char* caption, UINT type, const char* format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
