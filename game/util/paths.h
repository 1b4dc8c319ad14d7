// File-system helpers over Win32.
#pragma once

// 1 when every folder of the absolute path exists afterwards, else 0.
int make_dirs(const char* path);

// 0 nothing there, 1 a file, 2 a folder.
int path_kind(const char* path);

// True for "X:\..." and "\\server\...".
bool is_absolute_path(const char* path);
