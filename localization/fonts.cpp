/*
 * Registers one font file as a private GDI font and steers the process's ANSI font creation to it,
 * or to the fallback face. font_file_load reads the file, takes its family name and sets the
 * registered flag; both creation hooks test that flag on each call to pick the face. The size
 * rules, keyed by requested height, matter to hook_create_font_a alone. These globals have no
 * lock, so the font and its rules must be in place before install_font_hooks makes the hooks live.
 */
#include "fonts.h"

#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kivhook.h"
#include "proc_address.h"
#include "translation.h"
#include "ttf_name.h"

namespace fonts {
namespace {

// FR_PRIVATE keeps the font to this process, FR_NOT_ENUM keeps it out of font lists while it can
// still be created by name. Removal must pass the same flags as registration, hence one constant
// for both.
constexpr DWORD kPrivateFont = FR_PRIVATE | FR_NOT_ENUM;

// The path as registered, for the removal.
wchar_t g_registered_path[MAX_PATH];

// On commit Detours rewrites *real to lead to the original code, so a replacement must call
// through that pointer; calling the API itself would enter the hook again. One transaction per
// function means a failed attach does not undo the others.
void attach_one(void** real, void* replacement) {
    if (*real == nullptr || DetourTransactionBegin() != NO_ERROR) return;
    DetourAttach(real, replacement);
    DetourTransactionCommit();
}

}  // namespace

char g_face_name[32];
LONG g_font_registered;
std::unordered_map<int32_t, FontSizeRule> g_font_size_rules;

CreateFontAFn g_real_create_font_a = CreateFontA;
CreateFontIndirectAFn g_real_create_font_indirect_a = CreateFontIndirectA;
GetGlyphOutlineAFn g_real_get_glyph_outline_a = GetGlyphOutlineA;

// Converts the family name from UTF-16 to the ANSI code page in a scratch buffer. The destination
// is written only once everything has succeeded, so a return of 0 leaves it as it was.
int ttf_read_family_name(const uint8_t* data, uint32_t size, char* destination, uint32_t destination_size) {
    if (data == nullptr || size < 12 || destination == nullptr || destination_size < 32) return 0;
    try {
        std::u16string name;
        if (!ttf_family_name(data, size, &name, nullptr) || name.empty()) return 0;
        const wchar_t* wide = reinterpret_cast<const wchar_t*>(name.data());
        const int n = static_cast<int>(name.size());
        // This first call only measures. The length is passed explicitly, so the result carries no
        // terminator, and the search for U+0000 below has to be bounded by the buffer size.
        const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, n, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) return 0;
        std::vector<char> ansi(static_cast<size_t>(bytes));
        if (WideCharToMultiByte(CP_ACP, 0, wide, n, ansi.data(), bytes, nullptr, nullptr) != bytes) return 0;
        // A name holding U+0000 ends there, as GDI would read it.
        const size_t length = strnlen(ansi.data(), ansi.size());
        if (length == 0) return 0;
        // One byte is kept for the terminator. With 32 bytes, a name of 16 double-byte characters
        // (32 bytes) is cut to 15 characters (30 bytes), because byte 31 would be half a
        // character.
        const size_t keep = l10n::cut_length(ansi.data(), length, destination_size - 1, l10n::ansi_char_length);
        memcpy(destination, ansi.data(), keep);
        destination[keep] = '\0';
        return 1;
    } catch (...) {
        return 0;
    }
}

int font_file_load(const wchar_t* path) {
    const HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    // 0xFFFFFFFF is both the error value and a possible low half of a real size, so the last error
    // decides. Empty files and files of 4 GB or more are refused.
    if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0 || size == 0) {
        CloseHandle(file);
        return 0;
    }
    // The non-throwing form gives null on failure, so control still reaches CloseHandle; an
    // exception here would leak the file handle.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
    DWORD got = 0;
    const bool read = data && ReadFile(file, data.get(), size, &got, nullptr) && got == size;
    CloseHandle(file);
    if (!read) return 0;
    char face[sizeof g_face_name];
    if (ttf_read_family_name(data.get(), size, face, sizeof face)) {
        memcpy(g_face_name, face, sizeof face);
        // The full path lets the removal name the same file after the current folder has changed.
        // A result of MAX_PATH or more is the size needed, not a path written, so the path is then
        // used as given.
        const DWORD full = GetFullPathNameW(path, MAX_PATH, g_registered_path, nullptr);
        if (full == 0 || full >= MAX_PATH) wcsncpy(g_registered_path, path, MAX_PATH - 1);
        // Counted only when GDI took it: a face nobody can create would send
        // every font to GDI's own default instead of the fallback.
        if (AddFontResourceExW(g_registered_path, kPrivateFont, nullptr) != 0) g_font_registered = kFontRegistered;
    }
    return 1;
}

void font_file_unload() {
    if (g_font_registered != kFontRegistered) return;
    // GDI removes the font only for the path and flags it was added with. Clearing the flag
    // afterwards makes a second call do nothing.
    RemoveFontResourceExW(g_registered_path, kPrivateFont, nullptr);
    g_font_registered = 0;
}

void font_size_rule_add(int32_t requested_height, const FontSizeRule& rule) {
    try {
        // emplace leaves an existing rule alone. If memory runs out the rule is dropped, and that
        // height is treated as one without a rule.
        g_font_size_rules.emplace(requested_height, rule);
    } catch (...) {}
}

// The caller's face and character set are dropped in every case. With the rule 28 -> {0, 36, 300},
// a request for height 28 is created with height 36, width 0 and weight 300 in the private face. A
// height without a rule, -28 included, keeps its own measures and gets the fallback face, even
// when the private font is registered.
HFONT WINAPI hook_create_font_a(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                                DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                                DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCSTR face) {
    int h = height, w = width, wt = weight;
    const char* use = kFallbackFace;
    try {
        if (g_font_registered == kFontRegistered) {
            const auto rule = g_font_size_rules.find(height);
            if (rule != g_font_size_rules.end()) {
                h = rule->second.height;
                w = rule->second.width;
                wt = rule->second.weight;
                use = g_face_name;
            }
        }
    } catch (...) {}
    return g_real_create_font_a(h, w, escapement, orientation, wt, italic, underline, strike_out, ANSI_CHARSET,
                                out_precision, clip_precision, quality, pitch_and_family, use);
}

// Changes only the character set and the face; the size rules are not applied, so height, width
// and weight stay the caller's.
HFONT WINAPI hook_create_font_indirect_a(const LOGFONTA* font) {
    if (font == nullptr) return g_real_create_font_indirect_a(font);
    // A copy: the caller's record may be read-only, and is not ours to change.
    LOGFONTA changed = *font;
    changed.lfCharSet = ANSI_CHARSET;
    const char* use = g_font_registered == kFontRegistered ? g_face_name : kFallbackFace;
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand.
    strncpy(changed.lfFaceName, use, sizeof changed.lfFaceName - 1);
    changed.lfFaceName[sizeof changed.lfFaceName - 1] = '\0';
    return g_real_create_font_indirect_a(&changed);
}

DWORD WINAPI hook_get_glyph_outline_a(HDC dc, UINT ch, UINT format, LPGLYPHMETRICS metrics, DWORD size, LPVOID buffer,
                                      const MAT2* matrix) {
    return g_real_get_glyph_outline_a(dc, ch, format, metrics, size, buffer, matrix);
}

// Each pointer must hold the real address before its attach, since attach_one takes the target
// from it and skips null.
void install_font_hooks() {
    const HMODULE gdi = GetModuleHandleA("gdi32.dll");
    if (gdi == nullptr) return;
    g_real_create_font_indirect_a = proc_address<CreateFontIndirectAFn>(gdi, "CreateFontIndirectA");
    g_real_create_font_a = proc_address<CreateFontAFn>(gdi, "CreateFontA");
    g_real_get_glyph_outline_a = proc_address<GetGlyphOutlineAFn>(gdi, "GetGlyphOutlineA");
    attach_one(reinterpret_cast<void**>(&g_real_create_font_indirect_a),
               reinterpret_cast<void*>(&hook_create_font_indirect_a));
    attach_one(reinterpret_cast<void**>(&g_real_create_font_a), reinterpret_cast<void*>(&hook_create_font_a));
    attach_one(reinterpret_cast<void**>(&g_real_get_glyph_outline_a),
               reinterpret_cast<void*>(&hook_get_glyph_outline_a));
}

}  // namespace fonts
