// Module 18's ini commands: a string or an integer under a section and a key
// of the scripts' own ini files. Reads take the file from the save folder,
// the engine's data path or the engine's search, in that order, and parse it
// with services/ini_text.h; writes go through the profile functions and
// always to the save folder.
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "services/file_commands.h"
#include "services/ini_text.h"
#include "services/script_names.h"
#include "services/services.h"
#include "shell/app_info.h"
#include "util/log.h"
#include "util/text.h"
#include "vm/context.h"

namespace {

constexpr uint32_t kNameRecord = 512;  // section, key, default and value texts
constexpr size_t kIntScratch = 512;
constexpr size_t kMaxIniBytes = 4u << 20;
// A value this long or longer is written without its quotes.
constexpr size_t kQuotedLimit = 509;

// The ini's name, or false (logged) for one that would leave its folder.
bool ini_name(CommandContext* c, uint32_t value, char* name) {
    resolve_file_value(name, &c->data, value, 0);
    name[kFileNameBytes - 1] = '\0';
    if (script_name_stays_inside(name)) return true;
    log_error("ini file error : %s", name);
    return false;
}

bool join(char* out, const char* folder, const char* name) {
    if (folder == nullptr || folder[0] == '\0') return false;
    int n = snprintf(out, MAX_PATH, "%s\\%s", folder, name);
    return n > 0 && n < MAX_PATH;
}

bool found(const char* path) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(path, &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

void ini_resolve_path(char* destination, const char* name) {
    if (join(destination, g_app_info.save_folder, name) && found(destination)) return;
    if (join(destination, KivGetFilePath(), name) && found(destination)) return;
    snprintf(destination, MAX_PATH, "%s", name);
}

bool ini_read_value(const char* section, const char* key, char* destination, size_t capacity, const char* path) {
    uint8_t* text = nullptr;
    size_t size = 0;
    if (!engine_file_read(path, kMaxIniBytes, &text, &size)) return false;
    bool ok = ini_read_text(section, key, text, size, destination, capacity);
    KivMemoryFree(text);
    return ok;
}

// A line break would end the line the profile functions write and start
// another that the reader takes as a key or a section of its own.
bool one_line(const char* section, const char* key, const char* value) {
    if (strpbrk(section, "\r\n") || strpbrk(key, "\r\n") || strpbrk(value, "\r\n")) {
        log_error("ini write error : line break in [%s] %s", section, key);
        return false;
    }
    return true;
}

BOOL ini_write(CommandContext* c, const char* section, const char* key, const char* value, uint32_t file) {
    char name[kFileNameBytes];
    char path[MAX_PATH];
    if (!ini_name(c, file, name) || !join(path, g_app_info.save_folder, name)) return FALSE;
    if (!one_line(section, key, value)) return FALSE;
    return WritePrivateProfileStringA(section, key, value, path);
}

}  // namespace

int cmd_get_private_profile_string(CommandContext* c) {
    const uint32_t section_value = value_stack_pop(c);
    const uint32_t key_value = value_stack_pop(c);
    const uint32_t default_value = value_stack_pop(c);
    const uint32_t destination = value_stack_pop(c);
    const uint32_t file = value_stack_pop(c);
    uint32_t slot;
    if (!string_register_slot(destination, &slot)) {
        log_error("get_private_profile_string はstring型を指定していません。");
        set_result(c, 0xFFFFFFFFu);
        return 1;
    }
    char section[kNameRecord + 1], key[kNameRecord + 1], fallback[kNameRecord + 1];
    string_register_put(c, slot, fetch_text(c, default_value, fallback, kNameRecord));
    char* reg = c->memory.string_registers[slot];
    char name[kFileNameBytes];
    if (ini_name(c, file, name)) {
        char path[MAX_PATH];
        ini_resolve_path(path, name);
        ini_read_value(fetch_text(c, section_value, section, kNameRecord), fetch_text(c, key_value, key, kNameRecord),
                       reg, kStringRegisterBytes, path);
    }
    ini_trim_right(reg);
    ini_unquote(reg);
    set_result(c, (uint32_t)strlen(reg));
    return 1;
}

int cmd_get_private_profile_int(CommandContext* c) {
    const uint32_t section_value = value_stack_pop(c);
    const uint32_t key_value = value_stack_pop(c);
    const uint32_t fallback = value_stack_pop(c);
    const uint32_t file = value_stack_pop(c);
    char section[kNameRecord + 1], key[kNameRecord + 1];
    char scratch[kIntScratch] = "";
    char name[kFileNameBytes];
    bool read = false;
    if (ini_name(c, file, name)) {
        char path[MAX_PATH];
        ini_resolve_path(path, name);
        read = ini_read_value(fetch_text(c, section_value, section, kNameRecord),
                              fetch_text(c, key_value, key, kNameRecord), scratch, sizeof scratch, path);
    }
    uint32_t result = fallback;
    if (read) {
        ini_trim_right(scratch);
        int digits = 0;
        if (scratch[0] != '\0') result = (uint32_t)parse_decimal(scratch, &digits);
    }
    set_result(c, result);
    return 1;
}

int cmd_write_private_profile_string(CommandContext* c) {
    const uint32_t section_value = value_stack_pop(c);
    const uint32_t key_value = value_stack_pop(c);
    const uint32_t value_value = value_stack_pop(c);
    const uint32_t file = value_stack_pop(c);
    char section[kNameRecord + 1], key[kNameRecord + 1], value[kNameRecord + 1];
    const char* text = fetch_text(c, value_value, value, kNameRecord);
    // Quoted, so that the reader keeps the value's own blanks at its ends.
    char quoted[kNameRecord + 3];
    if (strlen(text) + 2 < kQuotedLimit) {
        snprintf(quoted, sizeof quoted, "\"%s\"", text);
    } else {
        snprintf(quoted, sizeof quoted, "%s", text);
    }
    BOOL ok = ini_write(c, fetch_text(c, section_value, section, kNameRecord),
                        fetch_text(c, key_value, key, kNameRecord), quoted, file);
    set_result(c, (uint32_t)ok);
    return 1;
}

int cmd_write_private_profile_int(CommandContext* c) {
    const uint32_t section_value = value_stack_pop(c);
    const uint32_t key_value = value_stack_pop(c);
    const uint32_t value = value_stack_pop(c);
    const uint32_t file = value_stack_pop(c);
    char section[kNameRecord + 1], key[kNameRecord + 1];
    char number[16];
    snprintf(number, sizeof number, "%d", (int)value);
    BOOL ok = ini_write(c, fetch_text(c, section_value, section, kNameRecord),
                        fetch_text(c, key_value, key, kNameRecord), number, file);
    set_result(c, (uint32_t)ok);
    return 1;
}
