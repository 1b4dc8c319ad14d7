// Font substitution: an optional private font FONT.TTF, its family name,
// two size rules, and the GDI calls that create fonts with the ANSI
// character set (GBK on a Simplified-Chinese system) and that face.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <unordered_map>

namespace fonts {

constexpr LONG kFontRegistered = 0x114514;
constexpr char kFallbackFace[] = "SimHei";

struct FontSizeRule {
    int32_t width;
    int32_t height;
    int32_t weight;
};

// Written at process attach, before any interception exists; read-only after.
extern char g_face_name[32];
extern LONG g_font_registered;
extern std::unordered_map<int32_t, FontSizeRule> g_font_size_rules;

// 1 when the file was read whole (whether or not it gave a face), 0 when
// it could not be opened or read. Registers it as a private font only when
// it names a face, and counts it registered only when GDI took it.
int font_file_load(const wchar_t* path);
void font_file_unload();
// The first rule added for a requested height wins.
void font_size_rule_add(int32_t requested_height, const FontSizeRule& rule);
// 1 and the face name in the ANSI code page (at most destination_size - 1
// bytes, cut at a character boundary), or 0.
int ttf_read_family_name(const uint8_t* data, uint32_t size, char* destination, uint32_t destination_size);

// Intercepts CreateFontIndirectA, CreateFontA and GetGlyphOutlineA, one
// transaction each.
void install_font_hooks();

HFONT WINAPI hook_create_font_a(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                                DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                                DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCSTR face);
HFONT WINAPI hook_create_font_indirect_a(const LOGFONTA* font);
DWORD WINAPI hook_get_glyph_outline_a(HDC dc, UINT ch, UINT format, LPGLYPHMETRICS metrics, DWORD size, LPVOID buffer,
                                      const MAT2* matrix);

typedef HFONT(WINAPI* CreateFontAFn)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                     LPCSTR);
typedef HFONT(WINAPI* CreateFontIndirectAFn)(const LOGFONTA*);
typedef DWORD(WINAPI* GetGlyphOutlineAFn)(HDC, UINT, UINT, LPGLYPHMETRICS, DWORD, LPVOID, const MAT2*);
// The real functions behind the replacements (tests point them elsewhere).
extern CreateFontAFn g_real_create_font_a;
extern CreateFontIndirectAFn g_real_create_font_indirect_a;
extern GetGlyphOutlineAFn g_real_get_glyph_outline_a;

}  // namespace fonts
