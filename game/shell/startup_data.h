// Start-up services over the game's data: archive sets, the script stamp,
// the deletion of old data and the debug windows.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Registers archive set n of data\archive.dat. False after a failure box.
bool set_archive_set(int n);

// The names of set n of an archive.dat text, whitespace removed and empty
// names skipped. False when the set does not exist. Names that could reach
// outside the data folder, or that are too long, go to `refused`.
bool archive_set_names(const char* text, int n, std::vector<std::string>* names, std::vector<std::string>* refused);

// True when Script.src has the build stamp that system.dat keeps, when there
// is no system.dat, or when Script.src cannot be opened (the script load
// then reports the missing script itself).
bool check_script_stamp();

// True for the names of the files the game keeps in its save folder.
bool is_save_data_name(const char* name);
// Deletes the game's own files of the save folder; false only when the folder
// cannot be listed.
bool delete_save_data();

void debug_windows_create();
