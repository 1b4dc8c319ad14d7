// Module 15: message box, debug output, debug window state, window title,
// the frame base, and marking every file as accessed.
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "services/services.h"
#include "shell/app_info.h"
#include "shell/system_data.h"
#include "util/log.h"
#include "util/text.h"
#include "vm/context.h"

// Commands take their arguments from the value stack and hand results back through set_result.
// Script texts pass through fetch_text, which leaves the caller's buffer terminated.
// cmd_debug_printf goes further: debug_format walks the format and calls back into text_of_value
// and file_of_value for directives that need script data. Commands that act only in debug mode
// still pop first, so the stack ends up the same in both modes. text_expand is weak, so its
// address is tested before the call.
extern void text_expand(char*, const char*) __attribute__((weak));

namespace {

// Record lengths of the texts these commands fetch (text number included).
constexpr uint32_t kLongRecord = 520;
constexpr uint32_t kShortRecord = 260;
constexpr size_t kDebugOutput = 2048;

// Appends src[0..n) to out at *len, never past capacity - 1 and never
// splitting a Shift-JIS pair; false once the output is full.
bool append(char* out, size_t capacity, size_t* len, const char* src, size_t n) {
    size_t i = 0;
    while (i < n) {
        // A lead byte that ends src has no partner and counts as one byte, so nothing past n is
        // read.
        size_t step = (is_sjis_lead((unsigned char)src[i]) && i + 1 < n) ? 2 : 1;
        // One byte is held back for the terminator. With capacity 8 and 6 bytes written, a pair
        // gives 8 > 7 and is refused, while a single byte still fits. What was copied before the
        // refusal stays in out.
        if (*len + step > capacity - 1) {
            out[*len] = '\0';
            return false;
        }
        memcpy(out + *len, src + i, step);
        *len += step;
        i += step;
    }
    out[*len] = '\0';
    return true;
}

bool is_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

struct Context {
    CommandContext* c;
};

// Resolves %t. A record holds at most 256 bytes of text after its 4-byte number, which fits
// debug_format's 276-byte piece uncut.
void text_of_value(void* user, uint32_t value, char* out, size_t capacity) {
    CommandContext* c = static_cast<Context*>(user)->c;
    char record[kShortRecord + 1];
    memset(record, 0, sizeof record);
    get_text_record(record, &c->data, value, kShortRecord);
    record[kShortRecord] = '\0';
    snprintf(out, capacity, "%s", record + 4);
}

void file_of_value(void* user, uint32_t value, char* out, size_t capacity) {
    CommandContext* c = static_cast<Context*>(user)->c;
    const uint32_t slot = value & 0x0FFFFFFFu;
    // The top four bits carry the tag and the low 28 the slot. A tagged value whose slot is out of
    // range falls through to resolve_file_value.
    if ((value & 0xF0000000u) == kStringRegisterTag && slot < kStringRegisterCount) {
        // The register's whole string: only File.dat's names have 32 bytes.
        char name[kStringRegisterBytes + 1];
        const char* text = c->memory.string_registers[slot];
        // The bounded length and the extra byte in name keep this in range even when the register
        // holds no NUL.
        size_t n = strnlen(text, kStringRegisterBytes);
        memcpy(name, text, n);
        name[n] = '\0';
        if (strncmp(name, "http", 4) != 0) ascii_upper(name);
        snprintf(out, capacity, "%s", name);
        return;
    }
    char name[kFileNameBytes];
    memset(name, 0, sizeof name);
    resolve_file_value(name, &c->data, value, 0);
    name[kFileNameBytes - 1] = '\0';
    snprintf(out, capacity, "%s", name);
}

// The text of a script value: its record (length bytes) fetched into buffer,
// which holds length + 1 bytes; returns the text after the text number.
const char* fetch_text(CommandContext* c, uint32_t value, char* buffer, uint32_t length) {
    memset(buffer, 0, length + 1);
    get_text_record(buffer, &c->data, value, length);
    buffer[length] = '\0';
    return buffer + 4;
}

}  // namespace

size_t debug_format(char* out, size_t capacity, const char* format, const uint32_t values[7],
                    const PrintfResolver* resolver) {
    size_t len = 0;
    if (!out || capacity == 0) return 0;
    out[0] = '\0';
    int used = 0;
    char piece[kShortRecord + 16];
    for (const char* p = format; *p;) {
        if (*p != '%') {
            // Testing p[1] keeps a lead byte just before the terminator from stepping over it.
            size_t n = (is_sjis_lead((unsigned char)p[0]) && p[1]) ? 2 : 1;
            if (!append(out, capacity, &len, p, n)) break;
            p += n;
            continue;
        }
        char d = p[1];
        // A lone "%" at the end lands here too, since NUL is no letter. Widths are not understood:
        // "%5d" comes out unchanged.
        if (!is_letter(d)) {
            // Not a directive: the percent sign stands as written.
            if (!append(out, capacity, &len, p, 1)) break;
            p += 1;
            continue;
        }
        p += 2;
        piece[0] = '\0';
        bool takes = d == 'd' || d == 'D' || d == 'x' || d == 'X' || d == 't' || d == 'T' || d == 'f' || d == 'F';
        // An unknown letter such as %s vanishes without using a value. The count is tested before
        // values is read, so an eighth directive gives nothing instead of reading past the array.
        if (!takes || used >= 7) continue;
        uint32_t v = values[used++];
        // clang-format off
        switch (d) {
        case 'd': case 'D': snprintf(piece, sizeof piece, "%d", (int)v); break;
        case 'x': case 'X': snprintf(piece, sizeof piece, "%08X", (unsigned)v); break;
        // Without a resolver the piece stays empty, but the value has been used, so later
        // directives keep their own values.
        case 't': case 'T': if (resolver && resolver->text_of) resolver->text_of(resolver->user, v, piece, sizeof piece); break;
        default: if (resolver && resolver->file_of) resolver->file_of(resolver->user, v, piece, sizeof piece); break;
        }
        // clang-format on
        if (!append(out, capacity, &len, piece, strlen(piece))) break;
    }
    return len;
}

int cmd_debug_print(CommandContext* c) {
    uint32_t value = value_stack_pop(c);
    if (!KivDebugIs()) return 1;
    char record[kLongRecord + 1];
    // Script text is data, never a format.
    log_script("%s", fetch_text(c, value, record, kLongRecord));
    return 1;
}

int cmd_messagebox(CommandContext* c) {
    uint32_t value = value_stack_pop(c);
    char record[kLongRecord + 1];
    // Shown whether or not debug mode is on. The call is modal, so the command returns only after
    // the box is closed.
    MessageBoxA(GetActiveWindow(), fetch_text(c, value, record, kLongRecord), "messagebox", MB_OK | MB_TOPMOST);
    return 1;
}

int cmd_debug_set_window_title(CommandContext* c) {
    uint32_t value = value_stack_pop(c);
    uint32_t mode = value_stack_pop(c);
    if (!KivDebugIs()) return 1;
    // Product name, " - " and an expanded text of up to 511 bytes.
    char caption[kPathSize + 3 + kTextExpandBytes];
    // With no text given, mode has no effect and the title is the product name alone.
    if (value == kValueNone) {
        snprintf(caption, sizeof caption, "%s", g_app_info.product_name);
    } else {
        char record[kShortRecord + 1];
        const char* text = fetch_text(c, value, record, kShortRecord);
        char expanded[kTextExpandBytes];
        // An unresolved weak function has a null address, and calling it would crash.
        if (text_expand) {
            memset(expanded, 0, sizeof expanded);
            text_expand(expanded, text);
            expanded[sizeof expanded - 1] = '\0';
        } else {
            snprintf(expanded, sizeof expanded, "%s", text);
        }
        if (mode == 1) snprintf(caption, sizeof caption, "%s", expanded);
        else snprintf(caption, sizeof caption, "%s - %s", g_app_info.product_name, expanded);
    }
    SetWindowTextA(KivGetWindowHandle(), caption);
    return 1;
}

int cmd_set_access_all(CommandContext* c) {
    access_bits_set_all(game_state_of(c));
    return 1;
}

int cmd_debug_printf(CommandContext* c) {
    uint32_t format_value = value_stack_pop(c);
    uint32_t values[7];
    // All seven are popped however few the format uses, so the script must push seven every time.
    // values[0] is the one directly beneath the format and goes to the first directive.
    for (uint32_t& v : values) v = value_stack_pop(c);
    if (!KivDebugIs()) return 1;
    char record[kShortRecord + 1];
    const char* format = fetch_text(c, format_value, record, kShortRecord);
    char out[kDebugOutput];
    // Lives on this stack frame, which is enough because debug_format uses the resolver only
    // during the call.
    Context user{c};
    PrintfResolver resolver{&user, text_of_value, file_of_value};
    debug_format(out, sizeof out, format, values, &resolver);
    OutputDebugStringA(out);
    log_script("%s", out);
    return 1;
}

int cmd_debug_window_set_state(CommandContext* c) {
    KivDebugWindowSetState((int)value_stack_pop(c));
    return 1;
}

int cmd_debug_window_get_state(CommandContext* c) {
    set_result(c, (uint32_t)KivDebugWindowGetState());
    return 1;
}

int cmd_get_ebp(CommandContext* c) {
    // This is the script machine's own ebp, kept in its memory state, not the processor register.
    set_result(c, c->memory.ebp);
    return 1;
}
