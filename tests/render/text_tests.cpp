// Fonts and text sprites: Shift-JIS text, glyph placement, font state.
#include <gtest/gtest.h>

#include <cstdio>

#include "image_writer.h"
#include "one_hook.h"
#include "render_env.h"

using namespace render_test;

namespace {

struct FontMode {
  explicit FontMode(const char* v) {
    SetEnvironmentVariableA("KIV_FONT", v);
    api()->reload_settings();
  }
  ~FontMode() {
    SetEnvironmentVariableA("KIV_FONT", nullptr);
    api()->reload_settings();
  }
};

struct SurfaceView {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  uint32_t a(int x, int y) const { return px[size_t(y) * w + x] >> 24; }
};

SurfaceView view(KivHandle s) {
  SurfaceView v;
  SpriteInfo info;
  KivSpriteGetInfo(s, &info);
  v.w = int(info.surface_w);
  v.h = int(info.surface_h);
  int32_t pitch = 0, rows = 0;
  uint32_t* p = KivSpriteLock(s, &pitch, &rows);
  if (!p) return v;
  for (int y = 0; y < v.h; ++y)
    for (int x = 0; x < v.w; ++x) v.px.push_back(p[size_t(y) * pitch + x]);
  KivSpriteUnlock(s);
  return v;
}

const char kJapanese[] = "日本語";  // three two-byte glyphs in Shift-JIS

TEST(Text, FixedGlyphsFillTheirCellsExactly) {
  FontMode fixed("fixed");
  KivFontSetFontSize(20);
  KivFontSetType(0);
  KivFontSetEffect(0);
  KivFontSetColor(0x00FF8000, 0);
  Sprites sp;
  KivHandle s = sp.add(KivSpriteCreateText(0, kJapanese, 30, -1));
  ASSERT_NE(s, 0u);
  SurfaceView v = view(s);
  ASSERT_EQ(v.w, 60);
  ASSERT_EQ(v.h, 20);
  for (int g = 0; g < 3; ++g)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        bool inside = x >= 1 && x < 19 && y >= 1 && y < 19;
        EXPECT_EQ(v.a(g * 20 + x, y), inside ? 255u : 0u) << g << ":" << x << "," << y;
      }
  EXPECT_EQ(v.px[size_t(1) * 60 + 1], 0xFFFF8000u) << "font colours are opaque";
  SpriteInfo info;
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.flags & 8, 8u);
  EXPECT_EQ(info.color, 0xFFFFFFFFu);
  EXPECT_EQ(info.cell_w, 60u);
  // One-byte glyphs advance half the size; a cut at a glyph boundary.
  int32_t size[2];
  KivFontGetSize("ab", size);  // two bytes: one glyph
  EXPECT_EQ(size[0], 20);
  KivFontGetSize("abc", size);
  EXPECT_EQ(size[0], 30);
  EXPECT_EQ(size[1], 20);
  KivHandle cut = sp.add(KivSpriteCreateText(0, kJapanese, 30, 45));
  EXPECT_EQ(view(cut).w, 40);
  // Control bytes are skipped, empty text is 1 x size.
  KivHandle e = sp.add(KivSpriteCreateText(0, "\n", 30, -1));
  SurfaceView ev = view(e);
  EXPECT_EQ(ev.w, 1);
  EXPECT_EQ(ev.h, 20);
  // The font was made with the charset of the patch site and the size asked for.
  KivTestFontRecord rec;
  ASSERT_TRUE(api()->gfx_query(KIV_Q_FONT, 0, &rec, sizeof rec));
  EXPECT_EQ(rec.charset, api()->charset());
  EXPECT_EQ(rec.charset, 0x80u);
  EXPECT_EQ(rec.height, 20);
}

TEST(Text, ALineBreakStartsTheNextLineBelow) {
  FontMode fixed("fixed");
  KivFontSetFontSize(20);
  KivFontSetEffect(0);
  Sprites sp;
  SurfaceView v = view(sp.add(KivSpriteCreateText(0, "abc\n日本\n", 30, -1)));
  ASSERT_EQ(v.w, 40) << "the widest line";
  ASSERT_EQ(v.h, 42) << "two lines 2 pixels apart; the last break starts none";
  EXPECT_EQ(v.a(25, 10), 255u) << "c";
  EXPECT_EQ(v.a(35, 10), 0u) << "nothing right of the first line";
  for (int y : {20, 21}) EXPECT_EQ(v.a(5, y), 0u) << "the gap";
  EXPECT_EQ(v.a(5, 23), 255u) << "the second line's first glyph";
  EXPECT_EQ(v.a(35, 23), 255u);
  // The maximum width cuts each line.
  SurfaceView cut = view(sp.add(KivSpriteCreateText(0, "abc\n日本", 30, 25)));
  EXPECT_EQ(cut.w, 20);
  EXPECT_EQ(cut.h, 42);
}

TEST(Text, EdgeAndShadowWidenTheSprite) {
  FontMode fixed("fixed");
  KivFontSetFontSize(10);
  KivFontSetColor(0xFFFFFF, 0x0000FF);
  Sprites sp;
  KivFontSetEffect(1);
  SurfaceView edge = view(sp.add(KivSpriteCreateText(0, "A", 1, -1)));
  EXPECT_EQ(edge.w, 5 + 4);
  EXPECT_EQ(edge.h, 10 + 4);
  // The outline sits around the glyph box (2 px away from its first column).
  EXPECT_EQ(edge.px[size_t(5) * edge.w + 1], 0xFF0000FFu);
  KivFontSetEffect(2);
  SurfaceView sh = view(sp.add(KivSpriteCreateText(0, "A", 1, -1)));
  EXPECT_EQ(sh.w, 5 + 2);
  EXPECT_EQ(sh.px[size_t(10) * sh.w + 4], 0xFF0000FFu) << "shadow at +2, +2";
  KivFontSetEffect(0);
}

TEST(Text, JapaneseTextSpriteHasGlyphPixelsOnlyWhereTheTextIs) {
  KivFontSetFontSize(32);
  KivFontSetType(0);
  KivFontSetEffect(0);
  KivFontSetColor(0xFFFFFF, 0);
  Sprites sp;
  KivHandle s = sp.add(KivSpriteCreateText(0, kJapanese, 30, -1));
  ASSERT_NE(s, 0u);
  SurfaceView v = view(s);
  ASSERT_GT(v.w, 0);
  EXPECT_EQ(v.h, 32);
  KivTestFontRecord rec{};
  api()->gfx_query(KIV_Q_FONT, 0, &rec, sizeof rec);
  std::printf("font face \"%s\" height %d charset %u, text %dx%d\n", rec.face, rec.height, rec.charset, v.w,
              v.h);
  // Every glyph cell holds ink.
  int cell = v.w / 3;
  for (int g = 0; g < 3; ++g) {
    int ink = 0;
    for (int y = 0; y < v.h; ++y)
      for (int x = g * cell; x < (g + 1) * cell; ++x) ink += v.a(x, y) > 0;
    EXPECT_GT(ink, 20) << "glyph " << g;
  }
  // Composed: glyph pixels inside the sprite's rectangle, none outside.
  KivSpriteSetPos(s, 100, 200, 0);
  KivSpriteViewCtrl(s, 1);
  auto f = compose();
  int inside = 0, outside = 0;
  for (int y = 150; y < 280; ++y)
    for (int x = 50; x < 300; ++x) {
      bool lit = at(f, x, y) != 0xFF000000u;
      bool in = x >= 100 && x < 100 + v.w && y >= 200 && y < 200 + v.h;
      (in ? inside : outside) += lit;
    }
  EXPECT_GT(inside, 60);
  EXPECT_EQ(outside, 0);
  // KivSpriteCreateTextEx replaces the content and moves it.
  ASSERT_TRUE(KivSpriteCreateTextEx(s, "日", 10, 20, -1));
  SpriteInfo info;
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.x, 10.0f);
  EXPECT_LT(int(info.surface_w), v.w);
  EXPECT_EQ(info.flags & 1, 1u) << "visibility stays";
}

TEST(Text, DrawTextClipsIntoLockedPixels) {
  FontMode fixed("fixed");
  KivFontSetFontSize(8);
  KivFontSetEffect(0);
  KivFontSetColor(0xFFFFFF, 0);
  std::vector<uint32_t> px(size_t(10) * 6, 0);
  KivFontBegin();
  KivFontDrawText(px.data(), "日", -3, -2, 10, 6);  // hangs off the top-left
  KivFontDrawText(px.data(), "日", 7, 3, 10, 6);    // and off the bottom-right
  KivFontEnd();
  KivFontEnd();  // unbalanced: harmless
  EXPECT_EQ(px[0] >> 24, 255u);
  EXPECT_EQ(px[size_t(5) * 10 + 9] >> 24, 255u);
  EXPECT_EQ(px[size_t(5) * 10 + 0] >> 24, 0u);
  KivFontDrawText(nullptr, "x", 0, 0, 10, 6);
  KivFontDrawText(px.data(), "x", 0, 0, 0, 6);
  // State getters: size clamped, others read back as given.
  KivFontSetFontSize(1000);
  EXPECT_EQ(KivFontGetFontSize(), 256);
  KivFontSetFontSize(0);
  EXPECT_EQ(KivFontGetFontSize(), 4);
  KivFontSetType(7);
  EXPECT_EQ(KivFontGetType(), 7);
  KivFontSetType(0);
  uint32_t c = 0, e = 0;
  KivFontSetColor(0xFF123456, 0x80ABCDEF);
  KivFontGetColor(&c, &e);
  EXPECT_EQ(c, 0x123456u);
  EXPECT_EQ(e, 0xABCDEFu);
}

}  // namespace

namespace {

TEST(Text, ExtraFontDrawsDigitPictures) {
  // Ten 2 x 2 cells, digit d in colour 0xFF0000dd.
  std::vector<uint32_t> strip(size_t(20) * 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 20; ++x) strip[size_t(y) * 20 + x] = 0xFF000000u | uint32_t(x / 2);
  std::string path = write_scratch("digits.tga", kestrav::fixtures::tga_encode(20, 2, strip, 32));
  KivExFontLoad(path.c_str());
  KivFontSetFontSize(4);
  std::vector<uint32_t> px(16, 0);
  KivFontDrawText(px.data(), "%7", 0, 0, 4, 4);
  EXPECT_EQ(px[0], 0xFF000007u);
  EXPECT_EQ(px[15], 0xFF000007u);
  int32_t size[2];
  KivFontGetSize("%7%1", size);
  EXPECT_EQ(size[0], 8);
  KivExFontUnload();
  KivExFontLoad("Z:\\no\\such\\digits.tga");  // only logs
}

TEST(Text, LoadedTrueTypeFontNamesTheFace) {
  const char* ttf = "Z:\\usr\\share\\fonts\\opentype\\ipafont-gothic\\ipag.ttf";
  if (GetFileAttributesA(ttf) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no IPA Gothic file";
  KivFontLoad(ttf);
  KivFontSetFontSize(24);
  Sprites sp;
  sp.add(KivSpriteCreateText(0, "日本", 1, -1));
  KivTestFontRecord rec{};
  ASSERT_TRUE(api()->gfx_query(KIV_Q_FONT, 0, &rec, sizeof rec));
  EXPECT_STREQ(rec.face, "IPAGothic");
  KivFontUnload();
  std::string junk = write_scratch("junk.dat", std::vector<uint8_t>(100, 0x41));
  KivFontLoad(junk.c_str());  // not a font: only logs
  sp.add(KivSpriteCreateText(0, "日本", 1, -1));
  api()->gfx_query(KIV_Q_FONT, 0, &rec, sizeof rec);
  EXPECT_STRNE(rec.face, "IPAGothic");
}

}  // namespace

namespace {

// Writes the 4-byte charset site as the localization module does.
void patch_charset(uint16_t cs) {
  auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA("KIV.DLL"));
  ASSERT_NE(base, nullptr);
  uint8_t* site = base + 0x15B11;
  ASSERT_EQ(site[0], 0x66);
  ASSERT_EQ(site[1], 0xBA);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(site, 4, PAGE_EXECUTE_READWRITE, &old));
  site[2] = uint8_t(cs);
  site[3] = uint8_t(cs >> 8);
  VirtualProtect(site, 4, old, &old);
}

TEST(Text, PatchedCharsetSiteIsUsedForEveryNewFont) {
  FontMode fixed("fixed");
  KivFontSetEffect(0);
  patch_charset(1);
  KivFontSetFontSize(23);  // a size no other test uses: a new font
  Sprites sp;
  KivHandle s = sp.add(KivSpriteCreateText(0, "日本", 1, -1));
  KivTestFontRecord rec{};
  api()->gfx_query(KIV_Q_FONT, 0, &rec, sizeof rec);
  patch_charset(0x80);
  EXPECT_EQ(rec.charset, 1u);
  EXPECT_EQ(rec.height, 23);
  // Under code page 932 the system's lead bytes split the text the same way.
  SpriteInfo info;
  KivSpriteGetInfo(s, &info);
  EXPECT_EQ(info.surface_w, 46u);
  KivFontSetFontSize(22);
  sp.add(KivSpriteCreateText(0, "日本", 1, -1));
  api()->gfx_query(KIV_Q_FONT, 0, &rec, sizeof rec);
  EXPECT_EQ(rec.charset, 0x80u);
}

}  // namespace

namespace {

// As the localization module does: some sizes are made larger than asked.
void* g_create_font_a;
HFONT WINAPI larger_font(int h, int w, int esc, int orient, int weight, DWORD italic, DWORD underline,
                         DWORD strike, DWORD charset, DWORD out, DWORD clip, DWORD quality, DWORD pitch,
                         LPCSTR face) {
  if (h == 27) h = 41;
  return reinterpret_cast<decltype(&CreateFontA)>(g_create_font_a)(
      h, w, esc, orient, weight, italic, underline, strike, charset, out, clip, quality, pitch, face);
}

TEST(Text, AFontLargerThanAskedKeepsTheBottomOfItsGlyphs) {
  // The sprite of size 27 made with a 41-pixel font must be the 41 one, descenders and all.
  const char text[] = "gjpy_\x93\xfa";  // ASCII descenders and one two-byte glyph
  KivFontSetType(0);
  KivFontSetEffect(0);
  KivFontSetColor(0xFFFFFF, 0);
  Sprites sp;
  KivFontUnload();  // fresh fonts for both sizes
  KivFontSetFontSize(41);
  SurfaceView want = view(sp.add(KivSpriteCreateText(0, text, 1, -1)));
  ASSERT_GT(want.w, 0);

  g_create_font_a = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("gdi32.dll"), "CreateFontA"));
  ASSERT_EQ(attach_one(&g_create_font_a, reinterpret_cast<void*>(&larger_font)), NO_ERROR);
  KivFontSetFontSize(27);
  SurfaceView got = view(sp.add(KivSpriteCreateText(0, text, 1, -1)));
  EXPECT_EQ(detach_one(&g_create_font_a, reinterpret_cast<void*>(&larger_font)), NO_ERROR);
  KivFontUnload();

  EXPECT_EQ(got.w, want.w);
  EXPECT_EQ(got.h, want.h);
  EXPECT_GE(got.h, 41);
  EXPECT_TRUE(got.px == want.px) << "the glyphs differ";
}

}  // namespace
