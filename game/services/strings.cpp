// Module 18's string registers and string commands, and the shell's other
// commands there: file existence, opening a file or a web address with the
// shell, the window title, the time, the debug query and the access states.
//
// Sources of the string commands are string operands: a register's string
// (at most 31 bytes, upper-cased unless it begins with "http") or a File.dat
// name, as resolve_file_value gives them. Every register write keeps the
// register's terminator: byte 254 is never written.
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "services/file_commands.h"
#include "services/script_names.h"
#include "services/services.h"
#include "shell/system_data.h"
#include "util/log.h"
#include "util/text.h"
#include "vm/context.h"

namespace {

constexpr size_t kRegisterText = kStringRegisterBytes - 1;  // 254
constexpr uint32_t kShortRecord = 260;
constexpr size_t kWsprintBytes = 260;
constexpr uint32_t kWsprintValues = 8;

bool is_register_value(uint32_t value) { return (value & 0xF0000000u) == kStringRegisterTag; }

// Byte 254 is the terminator every write keeps; restated here so that no scan
// of a register can run past it.
char* register_at(CommandContext* c, uint32_t slot) {
    char* reg = c->memory.string_registers[slot];
    reg[kRegisterText] = '\0';
    return reg;
}

// A string operand into name (kFileNameBytes).
const char* operand(CommandContext* c, uint32_t value, char* name) {
    resolve_file_value(name, &c->data, value, 0);
    name[kFileNameBytes - 1] = '\0';
    return name;
}

// The bytes of n that fit in room, never ending on a Shift-JIS lead byte.
size_t fitting(const char* bytes, size_t n, size_t room) {
    size_t kept = 0;
    while (kept < n) {
        const size_t step = (is_sjis_lead((unsigned char)bytes[kept]) && kept + 1 < n) ? 2 : 1;
        if (kept + step > room) break;
        kept += step;
    }
    return kept;
}

int32_t atoi_of(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    int digits = 0;
    return parse_decimal(text, &digits);
}

// --- wsprint ---------------------------------------------------------------

struct Output {
    char text[kWsprintBytes];
    size_t length;
    bool full;  // a piece was cut: nothing after it may follow
};

void append(Output* out, const char* bytes, size_t n) {
    if (out->full) return;
    const size_t kept = fitting(bytes, n, kWsprintBytes - 1 - out->length);
    memcpy(out->text + out->length, bytes, kept);
    out->length += kept;
    out->text[out->length] = '\0';
    out->full = kept < n;
}
void append(Output* out, const char* text) { append(out, text, strlen(text)); }

// Length of a numeric directive at pct: flags of wsprintfA, a width and a
// precision of up to three digits each, then d, D, x, X or c; 0 for anything
// else. A script's format never reaches wsprintfA beyond this.
size_t numeric_directive(const char* pct) {
    size_t i = 1;
    for (int flags = 0; flags < 3 && (pct[i] == '-' || pct[i] == '#' || pct[i] == '0'); ++flags) ++i;
    for (int digits = 0; digits < 3 && pct[i] >= '0' && pct[i] <= '9'; ++digits) ++i;
    if (pct[i] == '.') {
        ++i;
        for (int digits = 0; digits < 3 && pct[i] >= '0' && pct[i] <= '9'; ++digits) ++i;
    }
    const char conversion = pct[i];
    bool known = conversion == 'd' || conversion == 'D' || conversion == 'x' || conversion == 'X' || conversion == 'c';
    return known ? i + 1 : 0;
}

// %F: a register's whole string, upper-cased unless it begins with "http";
// else the File.dat name.
void append_file_name(CommandContext* c, Output* out, uint32_t value) {
    uint32_t slot;
    if (string_register_slot(value, &slot)) {
        char name[kStringRegisterBytes];
        memcpy(name, register_at(c, slot), sizeof name);
        name[kRegisterText] = '\0';
        if (strncmp(name, "http", 4) != 0) ascii_upper(name);
        append(out, name);
        return;
    }
    char name[kFileNameBytes];
    append(out, operand(c, value, name));
}

// --- access states ---------------------------------------------------------

// A file value as the access commands see it: a File.dat index, or a name
// outside File.dat. False for a register that does not exist.
struct FileRef {
    bool indexed;
    uint32_t index;
    char name[kFileNameBytes];
};

bool file_ref(CommandContext* c, uint32_t value, FileRef* ref) {
    memset(ref, 0, sizeof *ref);
    if (!is_register_value(value)) {
        ref->indexed = true;
        ref->index = value;
        return true;
    }
    uint32_t slot;
    if (!string_register_slot(value, &slot)) return false;
    operand(c, value, ref->name);
    int index = find_file_index(&c->data, ref->name);
    ref->indexed = index >= 0;
    ref->index = index >= 0 ? (uint32_t)index : 0;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the ini and data-file commands

bool string_register_slot(uint32_t value, uint32_t* slot) {
    if (!is_register_value(value) || (value & 0x0FFFFFFFu) >= kStringRegisterCount) return false;
    *slot = value & 0x0FFFFFFFu;
    return true;
}

void string_register_put(CommandContext* c, uint32_t slot, const char* bytes, size_t n) {
    if (slot >= kStringRegisterCount) return;
    char* reg = register_at(c, slot);
    const size_t kept = fitting(bytes, n, kRegisterText);
    memmove(reg, bytes, kept);
    reg[kept] = '\0';
}

void string_register_put(CommandContext* c, uint32_t slot, const char* text) {
    string_register_put(c, slot, text, strnlen(text, kStringRegisterBytes));
}

const char* fetch_text(CommandContext* c, uint32_t value, char* buffer, uint32_t length) {
    memset(buffer, 0, length + 1);
    get_text_record(buffer, &c->data, value, length);
    buffer[length] = '\0';
    return buffer + 4;
}

// ---------------------------------------------------------------------------
// Commands

int cmd_app_exec(CommandContext* c) {
    char name[kFileNameBytes];
    operand(c, value_stack_pop(c), name);
    log_trace("app_exec  %s", name);
    // A web address, or a file that is there in the data folder: a bare
    // name would otherwise reach any program on the search path.
    char target[MAX_PATH];
    if (script_name_is_web_address(name)) {
        snprintf(target, sizeof target, "%s", name);
    } else {
        const char* base = KivGetFilePath();
        DWORD attributes = INVALID_FILE_ATTRIBUTES;
        if (script_name_stays_inside(name) && base != nullptr) {
            int n = snprintf(target, sizeof target, "%s\\%s", base, name);
            if (n > 0 && n < (int)sizeof target) attributes = GetFileAttributesA(target);
        }
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            log_error("app_exec error : %s", name);
            return 1;
        }
    }
    SetCurrentDirectoryA(KivGetFilePath());
    ShellExecuteA(nullptr, "open", target, nullptr, nullptr, SW_SHOWNORMAL);
    return 1;
}

int cmd_strstrf(CommandContext* c) {
    char a[kFileNameBytes], b[kFileNameBytes];
    operand(c, value_stack_pop(c), a);
    operand(c, value_stack_pop(c), b);
    set_result(c, strstr(a, b) != nullptr ? 1 : 0);
    return 1;
}

int cmd_strcatf(CommandContext* c) {
    uint32_t destination = value_stack_pop(c);
    char source[kFileNameBytes];
    operand(c, value_stack_pop(c), source);
    uint32_t slot;
    if (!string_register_slot(destination, &slot)) {
        log_error("strcatf : string型以外の型を指定しました。");
        return 1;
    }
    char* reg = register_at(c, slot);
    const size_t length = strnlen(reg, kRegisterText);
    const size_t kept = fitting(source, strlen(source), kRegisterText - length);
    memcpy(reg + length, source, kept);
    reg[length + kept] = '\0';
    return 1;
}

int cmd_strgetcf(CommandContext* c) {
    char name[kFileNameBytes];
    operand(c, value_stack_pop(c), name);
    const uint32_t position = value_stack_pop(c);
    const uint32_t length = value_stack_pop(c);
    // Positions and lengths are kept inside the 32-byte name.
    int32_t result = 0;
    if (position < kFileNameBytes - 1) {
        if (length == 0) {
            result = (int8_t)name[position];
        } else {
            char digits[kFileNameBytes];
            const uint32_t room = kFileNameBytes - 1 - position;
            const uint32_t n = length < room ? length : room;
            memcpy(digits, name + position, n);
            digits[n] = '\0';
            result = atoi_of(digits);
        }
    }
    set_result(c, (uint32_t)result);
    log_trace("[%d]strgetcf %s, %d, %d", result, name, (int)position, (int)length);
    return 1;
}

int cmd_string(CommandContext* c) {
    value_stack_pop(c);
    ScriptMemory* m = &c->memory;
    const uint32_t slot = m->string_next % kStringRegisterCount;
    memset(m->string_registers[slot], 0, kStringRegisterBytes);
    m->string_next = (slot + 1) % kStringRegisterCount;
    set_result(c, kStringRegisterTag + slot);
    log_trace("string %d", (int)slot);
    return 1;
}

int cmd_strcpyf(CommandContext* c) {
    uint32_t destination = value_stack_pop(c);
    char source[kFileNameBytes];
    operand(c, value_stack_pop(c), source);
    uint32_t length = value_stack_pop(c);
    uint32_t slot;
    if (!string_register_slot(destination, &slot)) {
        log_error("strcpyf : string型以外の型を指定しました。");
        return 1;
    }
    const size_t text = strlen(source);
    if (length == 0xFFFFFFFFu) length = (uint32_t)text;
    // strncpy within the register: the text, then NULs up to the length.
    if (length > kRegisterText) length = kRegisterText;
    char* reg = register_at(c, slot);
    const size_t copied = text < length ? text : length;
    memcpy(reg, source, copied);
    memset(reg + copied, 0, length - copied);
    return 1;
}

int cmd_file_exist(CommandContext* c) {
    char name[kFileNameBytes];
    operand(c, value_stack_pop(c), name);
    int result = 0;
    if (script_name_stays_inside(name)) {
        FileInfo info = {};
        HANDLE h = KivFileCreate(name, &info);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            result = 1;
        }
    }
    set_result(c, (uint32_t)result);
    log_trace("[%d] file_exist %s", result, name);
    return 1;
}

int cmd_wsprint(CommandContext* c) {
    const uint32_t destination = value_stack_pop(c);
    const uint32_t format_value = value_stack_pop(c);
    uint32_t values[kWsprintValues];
    for (uint32_t& v : values) v = value_stack_pop(c);

    char record[kShortRecord + 1];
    const char* p = fetch_text(c, format_value, record, kShortRecord);
    Output out = {};
    uint32_t used = 0;
    // Directives past the eighth value give nothing.
    auto next = [&](uint32_t* value) {
        if (used >= kWsprintValues) return false;
        *value = values[used++];
        return true;
    };
    while (*p) {
        const char* pct = strchr(p, '%');
        if (pct == nullptr) {
            append(&out, p);
            break;
        }
        append(&out, p, (size_t)(pct - p));
        const char d = pct[1];
        uint32_t value;
        if (d == '%') {
            append(&out, "%", 1);
            p = pct + 2;
        } else if (d == 'F' || d == 'f') {
            if (next(&value)) append_file_name(c, &out, value);
            p = pct + 2;
        } else if (d == 'T' || d == 't') {
            if (next(&value)) {
                char text[kShortRecord + 1];
                append(&out, fetch_text(c, value, text, kShortRecord));
            }
            p = pct + 2;
        } else if (size_t n = numeric_directive(pct)) {
            if (next(&value)) {
                char spec[16];
                memcpy(spec, pct, n);
                spec[n] = '\0';
                // wsprintfA has no %D: the decimal is meant.
                if (spec[n - 1] == 'D') spec[n - 1] = 'd';
                char piece[1025];
                wsprintfA(piece, spec, value);
                piece[sizeof piece - 1] = '\0';
                append(&out, piece);
            }
            p = pct + n;
        } else {
            // Not a directive: the percent sign stands as written.
            append(&out, "%", 1);
            p = pct + 1;
        }
    }
    uint32_t slot;
    if (!string_register_slot(destination, &slot)) {
        log_error("wsprint : string型以外の型を指定しました。");
        return 1;
    }
    string_register_put(c, slot, out.text, out.length);
    return 1;
}

int cmd_is_debug(CommandContext* c) {
    set_result(c, (uint32_t)KivDebugIs());
    return 1;
}

int cmd_get_access(CommandContext* c) {
    GameState* record = game_state_of(c);
    uint32_t state = 0;
    for (int i = 0; i < 8; ++i) {
        uint32_t value = value_stack_pop(c);
        FileRef ref;
        if (value == kValueNone || !file_ref(c, value, &ref)) continue;
        if (ref.indexed) {
            state |= access_bits_get(record, ref.index);
        } else if (const AccessEntry* entry = access_list_find(record, ref.name)) {
            state |= entry->state;
        }
    }
    set_result(c, state);
    return 1;
}

int cmd_set_access(CommandContext* c) {
    GameState* record = game_state_of(c);
    FileRef ref;
    if (!file_ref(c, value_stack_pop(c), &ref)) return 1;
    if (ref.indexed) {
        access_mark(record, ref.index);
    } else {
        entry_filename_register(ref.name);
    }
    return 1;
}

int cmd_update_access(CommandContext* c) {
    GameState* record = game_state_of(c);
    FileRef ref;
    if (!file_ref(c, value_stack_pop(c), &ref)) return 1;
    if (ref.indexed) {
        access_bits_put(record, ref.index, access_bits_get(record, ref.index) & ~(uint32_t)kAccessNew);
    } else if (AccessEntry* entry = access_list_find(record, ref.name)) {
        entry->state &= (uint8_t)~kAccessNew;
    } else {
        log_trace("update_access entry not file '%s'", ref.name);
    }
    return 1;
}

int cmd_clear_access(CommandContext* c) {
    GameState* record = game_state_of(c);
    FileRef ref;
    if (!file_ref(c, value_stack_pop(c), &ref)) return 1;
    if (ref.indexed) {
        access_bits_put(record, ref.index, 0);
    } else if (AccessEntry* entry = access_list_find(record, ref.name)) {
        entry->state = 0;
    }
    return 1;
}

int cmd_set_window_title(CommandContext* c) {
    const uint32_t value = value_stack_pop(c);
    if (value != kValueNone) {
        char record[kShortRecord + 1];
        SetWindowTextA(KivGetWindowHandle(), fetch_text(c, value, record, kShortRecord));
    }
    c->machine.yield = 1;
    return 1;
}

int cmd_strreplace(CommandContext* c) {
    const uint32_t destination = value_stack_pop(c);
    char search[kFileNameBytes], replacement[kFileNameBytes];
    operand(c, value_stack_pop(c), search);
    operand(c, value_stack_pop(c), replacement);
    uint32_t slot;
    if (!string_register_slot(destination, &slot)) {
        log_error("strreplace : string型以外の型を指定しました。");
        return 1;
    }
    char* reg = register_at(c, slot);
    char* found = strstr(reg, search);
    if (found == nullptr) return 1;
    // Over the found text, nothing moved; never onto the terminator byte.
    const size_t at = (size_t)(found - reg);
    const size_t n = strlen(replacement);
    memcpy(found, replacement, n < kRegisterText - at ? n : kRegisterText - at);
    return 1;
}

int cmd_get_time(CommandContext* c) {
    set_result(c, KivtimeGetTime() / 10);
    return 1;
}

int cmd_get_app_info_word(CommandContext* c) {
    set_result(c, 0);
    return 1;
}

int cmd_strlenf(CommandContext* c) {
    char name[kFileNameBytes];
    operand(c, value_stack_pop(c), name);
    const int length = (int)strlen(name);
    set_result(c, (uint32_t)length);
    log_trace("[%d]strlenf %s", length, name);
    return 1;
}
