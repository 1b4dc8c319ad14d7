/*
 * Moves nine engine parameter words between config.dat and the parameter block, and lets command
 * line switches change some of the same words. kConfigWords sets the order in both directions, so
 * what config_record_from writes, config_record_apply reads back. Loading falls back to writing a
 * default file, while saving takes its words from the running engine. Both writes go through
 * write_file_whole, and every path starts from g_app_info.save_folder, which has to be filled
 * first.
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "byte_reader.h"
#include "shell/app_info.h"
#include "shell/engine_setup.h"
#include "shell/startup_messages.h"

namespace {

bool config_path(char* path) {
    int n = snprintf(path, kPathSize, "%s\\config.dat", g_app_info.save_folder);
    return n > 0 && n < static_cast<int>(kPathSize);
}

}  // namespace

bool config_record_apply(const void* data, size_t size, uint32_t* words, int min_width, int min_height) {
    kestrav::ByteReader r(data, size);
    uint32_t stored[9];
    for (uint32_t& w : stored) w = r.u32();
    // All nine words are read before the first one is stored, so a short record leaves the
    // caller's words as they were.
    if (!r.ok()) return false;
    for (int i = 0; i < 9; ++i) words[kConfigWords[i]] = stored[i];
    // Too small a window comes back at 1280 x 720, in an SVGA build too: the
    // window is only scaled, so this is a size, not the game screen's shape.
    if (static_cast<int32_t>(words[kParamWindowWidth]) < min_width) words[kParamWindowWidth] = 1280;
    // The comparison is signed, as for the width: a stored 0xFFFFFFFF counts as -1 and is replaced
    // too.
    if (static_cast<int32_t>(words[kParamWindowHeight]) < min_height) words[kParamWindowHeight] = 720;
    return true;
}

void config_record_from(const uint32_t* words, uint32_t* record) {
    for (int i = 0; i < 9; ++i) record[i] = words[kConfigWords[i]];
}

// CreateFailed means the temporary was never opened, which includes a name too long for the
// buffer. WriteFailed covers everything later: the write, the flush and the move. The callers
// treat the two differently.
WriteResult write_file_whole(const char* path, const void* data, size_t size) {
    char temporary[kPathSize];
    int n = snprintf(temporary, sizeof temporary, "%s.tmp", path);
    if (n <= 0 || n >= static_cast<int>(sizeof temporary)) return WriteResult::CreateFailed;
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return WriteResult::CreateFailed;
    DWORD written = 0;
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    // The flush stands first so that it runs even after a failed write, and the && keeps the
    // earlier failure.
    ok = FlushFileBuffers(file) && ok;
    // The handle was opened without sharing, so it has to be closed before the file can be
    // renamed.
    CloseHandle(file);
    if (ok) ok = MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        DeleteFileA(temporary);
        return WriteResult::WriteFailed;
    }
    return WriteResult::Written;
}

void config_write_default(const char* path, EngineParameters& parameters) {
    uint32_t* words = param_words(parameters);
    POINT point = {};
    KivWindowGetPosCenter(&point, static_cast<int>(words[kParamWindowWidth]),
                          static_cast<int>(words[kParamWindowHeight]));
    // The centred position replaces the words for the record and is taken back only on
    // CreateFailed. After WriteFailed, as after success, the words keep the centred position.
    uint32_t saved[2] = {words[kParamWindowX], words[kParamWindowY]};
    words[kParamWindowX] = static_cast<uint32_t>(point.x);
    words[kParamWindowY] = static_cast<uint32_t>(point.y);
    uint32_t record[9];
    config_record_from(words, record);
    record[8] = 1;  // the parameter word itself keeps its value
    if (write_file_whole(path, record, sizeof record) == WriteResult::CreateFailed) {
        words[kParamWindowX] = saved[0];
        words[kParamWindowY] = saved[1];
    }
}

void config_load(EngineParameters& parameters) {
    char path[kPathSize];
    if (!config_path(path)) return;
    uint8_t record[kConfigRecordBytes];
    DWORD got = 0;
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        // A missing or unreadable file leaves got at 0, which config_record_apply refuses as too
        // short, so both cases end in the default file. Of a longer file only the first 36 bytes
        // count.
        if (!ReadFile(file, record, sizeof record, &got, nullptr)) got = 0;
        CloseHandle(file);
    }
    if (!config_record_apply(record, got, param_words(parameters), GetSystemMetrics(SM_CXMINTRACK),
                             GetSystemMetrics(SM_CYMINTRACK))) {
        config_write_default(path, parameters);
    }
}

void config_save() {
    char path[kPathSize];
    if (!config_path(path)) return;
    EngineParameters current;
    memset(&current, 0, sizeof current);
    KivGetSystemParameters(&current);
    uint32_t record[9];
    config_record_from(param_words(current), record);
    // record[4] is the kParamFlags word in kConfigWords order. The bit is set in this copy only,
    // not in the running engine.
    record[4] |= kFlagSmooth;  // "/DIB" holds for one run only
    // Only WriteFailed is reported to the player; CreateFailed ends without a message.
    if (write_file_whole(path, record, sizeof record) == WriteResult::WriteFailed) {
        char text[kPathSize + 128];
        snprintf(text, sizeof text, kMsgConfigSaveFailed, path);
        MessageBoxA(GetActiveWindow(), text, kCaptionErrorReport, MB_ICONEXCLAMATION);
    }
}

// Switches are matched by prefix and by case, in order, so the later one wins: "/DX /DIB" leaves
// kFlagSmooth cleared. After an unknown switch the search resumes just behind its slash. A null
// command line changes nothing.
void command_line_parse(const char* command_line, uint32_t* words) {
    if (!command_line) return;
    for (const char* p = strchr(command_line, '/'); p; p = strchr(p, '/')) {
        ++p;
        if (strncmp(p, "DIB", 3) == 0) {
            words[kParamFlags] &= ~kFlagSmooth;
            p += 3;
        } else if (strncmp(p, "VS", 2) == 0) {
            words[kParamVsync] = 0;
            p += 2;
        } else if (strncmp(p, "NA", 2) == 0) {
            words[kParamFlags] &= ~kFlagAudio;
            p += 2;
        } else if (strncmp(p, "DX", 2) == 0) {
            words[kParamFlags] |= kFlagSmooth;
            p += 2;
        }
    }
}
