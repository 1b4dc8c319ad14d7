// Font substitution: FONT.TTF's face name, its registration, and what the
// replacements hand to GDI; at the end, the replacements installed in this
// process and the fonts GDI really makes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "fonts.h"
#include "game_folder.h"
#include "l10n_env.h"
#include "ttf_writer.h"

using kestrav::fixtures::ttf_with_names;

namespace {

using Bytes = std::vector<uint8_t>;

// A real TrueType font of the system (fonts-ipafont-gothic).
const char kRealFont[] = "Z:\\usr\\share\\fonts\\opentype\\ipafont-gothic\\ipag.ttf";

// size may be at most 63: the byte at face[size] must lie inside the array, still holding its '#',
// to show that nothing was written past the destination. The result goes to the caller before the
// early return, so a refusal can be told from a name.
std::string face_of(const Bytes& font, uint32_t size = 32, int* result = nullptr) {
    char face[64];
    memset(face, '#', sizeof face);
    const int r = fonts::ttf_read_family_name(font.data(), static_cast<uint32_t>(font.size()), face, size);
    if (result) *result = r;
    if (!r) return "(none)";
    EXPECT_EQ(face[size], '#') << "nothing past the destination";
    return face;
}

TEST(Fonts, TheFaceNameIsInTheAnsiCodePageAndCutWhole) {
    // The name is UTF-16 in the font and two bytes a character here. The expected bytes are the
    // GBK ones, so this holds where the process's ANSI code page is 936.
    EXPECT_EQ(face_of(ttf_with_names({{3, 1, 0x804, 1, u"黑体"}})), "\xBA\xDA\xCC\xE5");
    const std::u16string forty(40, u'x');
    // 32 bytes less the closing zero leave 31 characters of the 40.
    EXPECT_EQ(face_of(ttf_with_names({{3, 1, 0x409, 1, forty}})), std::string(31, 'x'));
    // 20 double-byte characters: 31 bytes would split one, so 30.
    const std::u16string chinese(20, u'字');
    // Fifteen whole characters of two bytes make 30. Cutting at 31 would leave a lone lead byte at
    // the end of the name.
    std::string want;
    for (int i = 0; i < 15; ++i) want += "\xD7\xD6";
    EXPECT_EQ(face_of(ttf_with_names({{3, 1, 0x804, 1, chinese}})), want);
    int result = 1;
    // "Small" would fit in 31 bytes, so it is the size of the destination that is refused,
    // whatever the name's length.
    face_of(ttf_with_names({{3, 1, 0x409, 1, u"Small"}}), 31, &result);
    EXPECT_EQ(result, 0) << "a destination under 32 bytes";
    // A TrueType file opens with a 12-byte header, so 11 bytes cannot even hold that.
    face_of(Bytes(11, 0), 32, &result);
    EXPECT_EQ(result, 0);
}

// The loaded font, the registered flag and the face name are globals of the module. Each test here
// puts them back, or the next one would start with a face already loaded.
class FontFile : public ::testing::Test {
protected:
    void TearDown() override {
        fonts::font_file_unload();
        memset(fonts::g_face_name, 0, sizeof fonts::g_face_name);
    }
};

TEST_F(FontFile, ElevenBytesAreReadButRegisterNothing) {
    const std::string path = l10n_test::write_to(l10n_test::scratch_dir() + "\\eleven.ttf", Bytes(11, 1));
    // Widens byte by byte, which is right for ASCII paths only.
    const std::wstring wide(path.begin(), path.end());
    // The return value says that bytes were read, not that a font came of them; g_font_registered
    // tells that. A missing file and an empty one both give 0.
    EXPECT_EQ(fonts::font_file_load(wide.c_str()), 1);
    EXPECT_EQ(fonts::g_font_registered, 0);
    EXPECT_EQ(fonts::font_file_load(L"Z:\\no\\such\\FONT.TTF"), 0);
    const std::string empty = l10n_test::write_to(l10n_test::scratch_dir() + "\\empty.ttf", Bytes{});
    EXPECT_EQ(fonts::font_file_load(std::wstring(empty.begin(), empty.end()).c_str()), 0);
}

TEST_F(FontFile, AFaceGdiDoesNotTakeIsNotCountedRegistered) {
    // A name table and nothing else: a face name, but no font.
    const std::string path = l10n_test::write_to(l10n_test::scratch_dir() + "\\names_only.ttf",
                                                 ttf_with_names({{3, 1, 0x409, 1, u"Names Only"}}));
    // Still 1, since the file was read and its name found. The flag stays 0 because GDI did not
    // accept the data as a font.
    EXPECT_EQ(fonts::font_file_load(std::wstring(path.begin(), path.end()).c_str()), 1);
    EXPECT_EQ(fonts::g_font_registered, 0) << "every font would ask GDI for a face it does not have";
}

TEST_F(FontFile, ARealFontIsRegisteredUnderItsFamilyName) {
    // The test needs the system's font package: without the file it fails here and is not skipped.
    ASSERT_TRUE(kestrav::fixtures::file_exists(kRealFont));
    const std::string path = l10n_test::scratch_dir() + "\\FONT.TTF";
    ASSERT_TRUE(CopyFileA(kRealFont, path.c_str(), FALSE));
    EXPECT_EQ(fonts::font_file_load(std::wstring(path.begin(), path.end()).c_str()), 1);
    EXPECT_EQ(fonts::g_font_registered, fonts::kFontRegistered);
    EXPECT_STREQ(fonts::g_face_name, "IPAGothic") << "its Macintosh records come first and are skipped";
    // TearDown unloads once more after this, so unloading with nothing loaded has to be harmless.
    fonts::font_file_unload();
    EXPECT_EQ(fonts::g_font_registered, 0);
}

// What a replacement handed to GDI.
struct Seen {
    int height, width, weight, escapement;
    DWORD italic, charset, quality;
    std::string face;
};
// One slot, overwritten by each recorded call. The tests clear it before a call where an old
// record could pass for a new one.
Seen g_seen;

// Stands in for GDI's CreateFontA and keeps the arguments the tests look at. The handle 1 is a
// marker and must not reach a real GDI call.
HFONT WINAPI record_create_font_a(int h, int w, int escapement, int, int weight, DWORD italic, DWORD, DWORD,
                                  DWORD charset, DWORD, DWORD, DWORD quality, DWORD, LPCSTR face) {
    // A std::string cannot be built from a null pointer, so a missing face gets a text of its own.
    g_seen = Seen{h, w, weight, escapement, italic, charset, quality, face ? face : "(null)"};
    return reinterpret_cast<HFONT>(1);
}
HFONT WINAPI record_create_font_indirect_a(const LOGFONTA* f) {
    // The three markers tell the calls apart: 1 from the plain form, 2 for a record, 3 for null.
    // Null leaves g_seen as it was.
    if (f == nullptr) return reinterpret_cast<HFONT>(3);
    g_seen = Seen{f->lfHeight, f->lfWidth,   int(f->lfWeight), f->lfEscapement,
                  f->lfItalic, f->lfCharSet, f->lfQuality,     f->lfFaceName};
    return reinterpret_cast<HFONT>(2);
}

// In read-only data, as a caller's static const record may be.
const LOGFONTA kConstFont = {20, 0, 0, 0, 400, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "MS Gothic"};

// Puts the recorders behind the replacements by swapping the pointers they call on through. The
// tests call the replacements directly, so nothing is installed in the process here.
class FontHooks : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the swap below; TearDown needs the true pointers.
        real_a_ = fonts::g_real_create_font_a;
        real_indirect_ = fonts::g_real_create_font_indirect_a;
        fonts::g_real_create_font_a = record_create_font_a;
        fonts::g_real_create_font_indirect_a = record_create_font_indirect_a;
        // The rules are global and are not cleared in TearDown, so each test starts by emptying
        // them.
        fonts::g_font_size_rules.clear();
        // The rule's values are width, height and weight: a font asked for at 28 becomes 36 high,
        // 300 in weight, with width 0, which lets GDI choose.
        fonts::font_size_rule_add(28, {0, 36, 300});
        fonts::font_size_rule_add(14, {0, 21, 300});
        fonts::font_size_rule_add(28, {5, 5, 5});  // the first rule for a height wins
    }
    void TearDown() override {
        // Left in place, the recorders would hand the marker handles to later tests that want real
        // fonts.
        fonts::g_real_create_font_a = real_a_;
        fonts::g_real_create_font_indirect_a = real_indirect_;
        // The face name may stay "Loaded Face"; with the flag at 0 it is not used.
        fonts::g_font_registered = 0;
    }
    static Seen create(int height) {
        g_seen = Seen{};
        // The values differ from the rules' and from the defaults, so an argument that was dropped
        // or swapped shows up in the record.
        fonts::hook_create_font_a(height, 11, 900, 0, 700, TRUE, 0, 0, SHIFTJIS_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0,
                                  "ＭＳ ゴシック");
        return g_seen;
    }
    fonts::CreateFontAFn real_a_ = nullptr;
    fonts::CreateFontIndirectAFn real_indirect_ = nullptr;
};

TEST_F(FontHooks, WithoutFontTtfEveryFontIsSimHeiAtTheCallersSize) {
    const Seen s = create(28);
    // There is a rule for 28, but without a registered font it does not apply.
    EXPECT_EQ(s.height, 28);
    EXPECT_EQ(s.width, 11);
    EXPECT_EQ(s.weight, 700);
    EXPECT_EQ(s.face, "SimHei");
    EXPECT_EQ(s.charset, static_cast<DWORD>(ANSI_CHARSET));
    EXPECT_EQ(s.escapement, 900) << "the other arguments pass";
    EXPECT_EQ(s.italic, static_cast<DWORD>(TRUE));
    EXPECT_EQ(s.quality, static_cast<DWORD>(ANTIALIASED_QUALITY));
}

TEST_F(FontHooks, WithFontTtfTheRuledHeightsTakeItsFaceAndSize) {
    // The flag and the name are set by hand. No font needs to exist, since the recorder does not
    // look the face up.
    fonts::g_font_registered = fonts::kFontRegistered;
    strcpy(fonts::g_face_name, "Loaded Face");
    Seen s = create(28);
    // The first rule for 28 gives 36; the later {5, 5, 5} would show as 5.
    EXPECT_EQ(s.height, 36);
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.weight, 300);
    EXPECT_EQ(s.face, "Loaded Face");
    s = create(14);
    EXPECT_EQ(s.height, 21);
    s = create(20);
    EXPECT_EQ(s.height, 20) << "no rule: the caller's size";
    EXPECT_EQ(s.weight, 700);
    EXPECT_EQ(s.face, "SimHei");
    EXPECT_EQ(s.charset, static_cast<DWORD>(ANSI_CHARSET));
}

TEST_F(FontHooks, TheIndirectFormChangesACopyOfTheCallersRecord) {
    g_seen = Seen{};
    // The record is const and may lie in read-only memory, so a replacement that edited it in
    // place would crash here. It has to work on a copy.
    EXPECT_EQ(fonts::hook_create_font_indirect_a(&kConstFont), reinterpret_cast<HFONT>(2)) << "no write fault";
    EXPECT_EQ(g_seen.face, "SimHei");
    EXPECT_EQ(g_seen.charset, static_cast<DWORD>(ANSI_CHARSET));
    EXPECT_STREQ(kConstFont.lfFaceName, "MS Gothic");
    EXPECT_EQ(kConstFont.lfCharSet, SHIFTJIS_CHARSET);
    fonts::g_font_registered = fonts::kFontRegistered;
    strcpy(fonts::g_face_name, "Loaded Face");
    LOGFONTA mine = kConstFont;
    // A height with a rule: the plain form would make this 36, the indirect form changes the face
    // and the charset and leaves the size.
    mine.lfHeight = 28;
    fonts::hook_create_font_indirect_a(&mine);
    EXPECT_EQ(g_seen.face, "Loaded Face");
    EXPECT_EQ(g_seen.height, 28) << "no size rule here";
    EXPECT_STREQ(mine.lfFaceName, "MS Gothic");
    EXPECT_EQ(fonts::hook_create_font_indirect_a(nullptr), reinterpret_cast<HFONT>(3)) << "null passes through";
}

// GetObjectA returns the record the font was created with, not the font GDI matched to it. That
// shows what the replacements passed on, even for a face the system does not have.
LOGFONTA logfont_of(HFONT font) {
    LOGFONTA lf{};
    EXPECT_EQ(GetObjectA(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
    return lf;
}

// Last in this file: the replacements stay in this process.
class InstalledFontHooks : public FontFile {};

// From here CreateFontA and CreateFontIndirectA are called by their usual names and run through
// the replacements into real GDI. The font is loaded and the rules are set before the first font
// is made.
TEST_F(InstalledFontHooks, MakeTheFontsGdiCreates) {
    const std::string path = l10n_test::scratch_dir() + "\\FONT2.TTF";
    ASSERT_TRUE(CopyFileA(kRealFont, path.c_str(), FALSE));
    ASSERT_EQ(fonts::font_file_load(std::wstring(path.begin(), path.end()).c_str()), 1);
    ASSERT_EQ(fonts::g_font_registered, fonts::kFontRegistered);
    fonts::g_font_size_rules.clear();
    fonts::font_size_rule_add(28, {0, 36, 300});
    fonts::install_font_hooks();

    HFONT ruled = CreateFontA(28, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "MS Gothic");
    LOGFONTA lf = logfont_of(ruled);
    EXPECT_EQ(lf.lfHeight, 36);
    EXPECT_EQ(lf.lfWeight, 300);
    EXPECT_STREQ(lf.lfFaceName, "IPAGothic");
    EXPECT_EQ(lf.lfCharSet, ANSI_CHARSET);
    HFONT plain = CreateFontA(20, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "MS Gothic");
    lf = logfont_of(plain);
    EXPECT_EQ(lf.lfHeight, 20);
    EXPECT_STREQ(lf.lfFaceName, "SimHei") << "no rule: the fallback face, FONT.TTF or not";
    // Height 20 has no rule, yet the face is the loaded one. The indirect form does not ask for a
    // rule, while the plain form above fell back to SimHei at the same height.
    HFONT indirect = CreateFontIndirectA(&kConstFont);
    lf = logfont_of(indirect);
    EXPECT_EQ(lf.lfHeight, 20);
    EXPECT_STREQ(lf.lfFaceName, "IPAGothic");
    EXPECT_EQ(lf.lfCharSet, ANSI_CHARSET);
    for (HFONT f : {ruled, plain, indirect}) DeleteObject(f);

    // Glyphs pass through unchanged.
    HDC dc = CreateCompatibleDC(nullptr);
    // The variable is reused: the loop above has already deleted the font it held. The old font of
    // the device context is kept so that it can be put back.
    HGDIOBJ old = SelectObject(dc, ruled = CreateFontA(28, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "x"));
    GLYPHMETRICS gm{};
    // Each FIXED is fraction first, then whole part, so {0, 1} is 1.0 on the diagonal.
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    // GGO_METRICS fills only the metrics, so no glyph buffer is passed.
    EXPECT_NE(GetGlyphOutlineA(dc, 'A', GGO_METRICS, &gm, 0, nullptr, &identity), GDI_ERROR);
    EXPECT_GT(gm.gmCellIncX, 0);
    // Must come before DeleteObject: a font still selected into a device context cannot be
    // deleted.
    SelectObject(dc, old);
    DeleteObject(ruled);
    DeleteDC(dc);
}

}  // namespace
