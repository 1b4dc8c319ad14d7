// The seam table that kestrav.exe exports for the localization module.
//
// The module finds it with GetProcAddress(GetModuleHandleA(NULL), "kestrav_seams")
// from its DllMain, before WinMain runs. Everything it points at exists from
// static initialisation on, and the game reads the settings at the moment it
// uses them, so a change made before WinMain takes effect.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KESTRAV_SEAMS_VERSION 1u

// How the text drawer pairs bytes into glyphs.
enum DoubleByteRule : uint32_t {
    DoubleByteRule_ShiftJis = 0,  // pairs only on Shift-JIS lead bytes
    DoubleByteRule_AllPairs = 1,  // every character is double-byte
};

typedef int(__cdecl* FirstStartDialogFn)(void* instance);
// Copies the text record at a text operand into dst (length bytes), and
// returns the record's text number.
typedef uint32_t(__cdecl* GetTextRecordFn)(char* destination, const void* script_data, uint32_t value, uint32_t length);

struct KestravSeams {
    uint32_t version;  // KESTRAV_SEAMS_VERSION
    uint32_t size;     // sizeof(KestravSeams)
    FirstStartDialogFn first_start_dialog;
    GetTextRecordFn get_text_record;
    volatile uint32_t* double_byte_rule;     // a DoubleByteRule
    volatile uint32_t* documents_candidate;  // non-zero: the Documents save folder is tried
};

#ifdef __cplusplus
}
#endif
