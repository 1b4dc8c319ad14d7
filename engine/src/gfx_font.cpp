// Fonts and text: one current font state shared by every caller, glyphs
// from GDI through the ANSI calls only (CreateFontA, GetGlyphOutlineA), so
// that a font interception in front of them sees every font and glyph.
//
// The character set comes from kiv_font_charset() each time a font is made
// or a string is split: 0x80 splits by the Shift-JIS lead-byte ranges, any
// other value by IsDBCSLeadByteEx(CP_ACP).
//
// KIV_FONT=fixed gives host-independent glyphs: a one-byte glyph advances
// size / 2, a two-byte one size, and each glyph is its cell filled, inset
// by 1 pixel. CreateFontA and GetGlyphOutlineA (metrics) are still called.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gfx_internal.h"
#include "ttf_names.h"
#include "kiv.h"

namespace kiv::gfx {
namespace {

// KivFontSetFontSize clamps to this range, so 0 becomes 4 and 1000 becomes 256. The upper bound
// also sets the limit of 4 * 256 = 1024 that font metrics and line heights are held to.
constexpr int kMinSize = 4, kMaxSize = 256;
constexpr int kEdge = 2;  // outline width and shadow offset

// Identifies one GDI font in the caches. A change of size, type or charset just selects another
// entry, so nothing needs flushing for it. Colour and effect are left out because cached glyphs
// hold coverage only.
struct FontKey {
  std::string face;
  int size;
  unsigned charset;
  // A field added to the key must be compared here too, or two keys that differ only in it would
  // share one font.
  bool operator<(const FontKey& o) const {
    if (size != o.size) return size < o.size;
    if (charset != o.charset) return charset < o.charset;
    return face < o.face;
  }
};

// Owns its HFONT by hand: there is no destructor, so code that clears the map must call
// DeleteObject on each entry first, as font_for and drop_fonts do.
struct FontEntry {
  HFONT font = nullptr;
  int ascent = 0;
  int height = 0;  // ascent + descent of the font GDI made, maybe not the size asked
};

// A blank glyph such as a space has w and h of 0 but still carries an advance, so the box and the
// advance must be treated separately.
struct Glyph {
  int w = 0, h = 0;    // coverage box
  int ox = 0, oy = 0;  // box offset from the cell's top-left
  int advance = 0;
  std::vector<uint8_t> a;  // coverage 0..255, w * h
};

// Shared by all threads that call in. The exported functions hold a GfxGuard while they touch it,
// and the helpers here rely on their caller holding it.
struct FontState {
  uint32_t color = 0xFFFFFF, edge = 0;
  int size = 28;
  int type = 0, effect = 0;
  int begin_depth = 0;
  HDC dc = nullptr;
  std::map<FontKey, FontEntry> fonts;
  std::map<std::pair<FontKey, uint32_t>, Glyph> glyphs;
  std::vector<KivTestFontRecord> created;
  // KivFontLoad
  HANDLE mem_font = nullptr;
  // While this is not empty it replaces both the type 0 and the type 1 face.
  std::string loaded_face;
  // KivExFontLoad: ten digit cells
  SurfacePtr ex_font;
  // The initial -1 equals neither 0 nor 1, so the first fixed_mode call always records the
  // setting.
  int fixed = -1;  // KIV_FONT=fixed as last seen
};

// Allocated once and never deleted, so no destructor runs at process exit. fonts_shutdown releases
// what it holds.
FontState& fs() {
  static FontState* f = new FontState;
  return *f;
}

// Read at every glyph lookup, so a test can switch it; the glyph cache
// starts over when it changes.
bool fixed_mode() {
  FontState& f = fs();
  const char* v = kiv::setting("KIV_FONT");
  int now = (v && _stricmp(v, "fixed") == 0) ? 1 : 0;
  if (now != f.fixed) {
    f.fixed = now;
    f.glyphs.clear();
  }
  return now == 1;
}

std::string face_for_type(int type) {
  FontState& f = fs();
  if (!f.loaded_face.empty()) return f.loaded_face;
  if (type == 1) {
    const char* s = kiv::setting("KIV_FONT_MINCHO");
    return s ? s : "ＭＳ 明朝";
  }
  const char* s = kiv::setting("KIV_FONT_GOTHIC");
  return s ? s : "ＭＳ ゴシック";
}

// GDI measures and renders the font selected into a DC, so one memory DC is made on first use and
// kept until fonts_shutdown.
HDC font_dc() {
  FontState& f = fs();
  if (!f.dc) f.dc = CreateCompatibleDC(nullptr);
  return f.dc;
}

// Returns the cached font or makes one; null when CreateFontA fails. A failure is not cached, so
// the next call tries again. The pointer stays valid as other fonts are added, because map nodes
// do not move, but not once the map is cleared.
FontEntry* font_for(const FontKey& k) {
  FontState& f = fs();
  auto it = f.fonts.find(k);
  if (it != f.fonts.end()) return &it->second;
  // With 33 fonts held, all are dropped before the next is made. No cached font is selected in the
  // DC at this point, since each user puts the old object back, and a selected font must not be
  // deleted.
  if (f.fonts.size() > 32) {
    for (auto& e : f.fonts) DeleteObject(e.second.font);
    f.fonts.clear();
    f.glyphs.clear();
  }
  // A positive height asks GDI for a cell height, not a character height, and width 0 lets it
  // choose the natural proportions.
  HFONT h = CreateFontA(k.size, 0, 0, 0, FW_NORMAL, 0, 0, 0, BYTE(k.charset), OUT_TT_PRECIS,
                        CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, k.face.c_str());
  kiv::trace("font created face=\"%s\" height=%d width=0 weight=%d charset=%u%s", k.face.c_str(), k.size,
             FW_NORMAL, k.charset, h ? "" : " (failed)");
  // Recorded before the handle is checked, so failed attempts appear in the test record as well.
  // The list keeps at most the latest 256.
  KivTestFontRecord rec{};
  std::snprintf(rec.face, sizeof rec.face, "%s", k.face.c_str());
  rec.height = k.size;
  rec.weight = FW_NORMAL;
  rec.charset = k.charset;
  rec.created = uint32_t(f.created.size() + 1);
  if (f.created.size() >= 256) f.created.erase(f.created.begin());
  f.created.push_back(rec);
  if (!h) return nullptr;
  FontEntry e;
  e.font = h;
  HDC dc = font_dc();
  HGDIOBJ old = SelectObject(dc, h);
  TEXTMETRICA tm{};
  // Metrics outside 1 to 1024 are not used. The fallback puts the baseline seven eighths down:
  // size 28 gives ascent 24 and height 28.
  if (GetTextMetricsA(dc, &tm) && tm.tmHeight > 0 && tm.tmHeight <= 4 * kMaxSize) {
    e.ascent = tm.tmAscent;
    e.height = tm.tmHeight;
  } else {
    e.ascent = k.size * 7 / 8;
    e.height = k.size;
  }
  SelectObject(dc, old);
  return &f.fonts.emplace(k, e).first->second;
}

FontKey current_key() {
  FontState& f = fs();
  // Any type other than 1 counts as 0, so unusual values share one cache entry instead of creating
  // duplicate fonts.
  int type = (f.type == 1) ? 1 : 0;
  return FontKey{face_for_type(type), f.size, kiv_font_charset()};
}

bool is_lead(uint8_t b, unsigned charset) {
  // Bytes 0xA0 to 0xDF, which include the half-width katakana, stay one-byte glyphs: 0x83 starts a
  // pair, 0xB1 does not.
  if (charset == 0x80) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return IsDBCSLeadByteEx(CP_ACP, b) != 0;
}

// Finds or renders one glyph in the current font; the result is not null. A later call may clear
// the cache, so use the pointer before looking up another glyph and do not keep it.
const Glyph* glyph_for(uint32_t code, bool two_byte) {
  FontState& f = fs();
  FontKey k = current_key();
  // Called for its side effect: a changed setting clears the glyph cache. It has to come before
  // the find, or a glyph made in the other mode could be returned.
  fixed_mode();
  auto gk = std::make_pair(k, code);
  auto it = f.glyphs.find(gk);
  if (it != f.glyphs.end()) return &it->second;
  if (f.glyphs.size() > 8192) f.glyphs.clear();
  Glyph gl;
  FontEntry* fe = font_for(k);
  HDC dc = font_dc();
  // Each FIXED is {fraction, integer}, so {0, 1} is 1.0 and this is the identity matrix.
  static const MAT2 ident = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS gm{};
  kiv::trace("glyph 0x%X size=%d", code, k.size);
  HGDIOBJ old = fe ? SelectObject(dc, fe->font) : nullptr;
  if (fixed_mode()) {
    GetGlyphOutlineA(dc, code, GGO_METRICS, &gm, 0, nullptr, &ident);
    // At size 28 a one-byte glyph advances 14 and fills a 12 x 26 box at (1, 1). At size 4 its
    // cell is 2 wide, so the box is 0 wide and nothing is drawn.
    int adv = two_byte ? k.size : k.size / 2;
    gl.advance = adv;
    gl.ox = 1;
    gl.oy = 1;
    gl.w = std::max(0, adv - 2);
    gl.h = std::max(0, k.size - 2);
    gl.a.assign(size_t(gl.w) * gl.h, 255);
  } else if (fe) {
    // The call without a buffer returns the byte count and fills the metrics. A count of 0 means a
    // blank glyph, which keeps its advance and gets no coverage.
    DWORD n = GetGlyphOutlineA(dc, code, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &ident);
    gl.advance = gm.gmCellIncX;
    if (n != GDI_ERROR && n > 0 && gm.gmBlackBoxX > 0 && gm.gmBlackBoxY > 0 && gm.gmBlackBoxX <= 4096 &&
        gm.gmBlackBoxY <= 4096) {
      std::vector<uint8_t> buf(n);
      DWORD got = GetGlyphOutlineA(dc, code, GGO_GRAY8_BITMAP, &gm, n, buf.data(), &ident);
      // GDI pads each bitmap row to a multiple of 4 bytes: a box 13 wide has rows of 16.
      size_t pitch = (size_t(gm.gmBlackBoxX) + 3) & ~size_t(3);
      // The second call fills gm again, so the box is checked against the buffer actually
      // allocated before any row is read.
      if (got != GDI_ERROR && pitch * gm.gmBlackBoxY <= buf.size()) {
        gl.w = int(gm.gmBlackBoxX);
        gl.h = int(gm.gmBlackBoxY);
        gl.ox = gm.gmptGlyphOrigin.x;
        // The glyph origin is measured upwards from the baseline, the cell downwards from its top:
        // ascent 24 and origin 20 put the box 4 pixels down.
        gl.oy = fe->ascent - gm.gmptGlyphOrigin.y;
        gl.a.resize(size_t(gl.w) * gl.h);
        for (int y = 0; y < gl.h; ++y)
          for (int x = 0; x < gl.w; ++x) {
            // GGO_GRAY8_BITMAP has 65 levels, 0 to 64. They are scaled with rounding: 32 becomes
            // 128 and 64 becomes 255. The cap keeps a larger value from wrapping in the byte.
            uint32_t v = std::min<uint32_t>(buf[size_t(y) * pitch + x], 64);
            gl.a[size_t(y) * gl.w + x] = uint8_t((v * 255 + 32) / 64);
          }
      }
    } else if (n == GDI_ERROR) {
      // No outline (missing glyph): fall back to the advance of the cell.
      gl.advance = two_byte ? k.size : k.size / 2;
    }
  }
  if (old) SelectObject(dc, old);
  // Blank and failed glyphs are stored too, so GDI is not asked again for them while the cache
  // lasts.
  return &f.glyphs.emplace(gk, std::move(gl)).first->second;
}

// Straight-alpha "over" of colour c at coverage a.
inline void put(uint32_t* p, uint32_t c, uint32_t a) {
  if (!a) return;
  uint32_t q = *p, da = q >> 24;
  // An empty destination has no colour worth mixing, and full coverage hides it, so both cases are
  // a plain store.
  if (a == 255 || da == 0) {
    *p = a << 24 | (c & 0xFFFFFF);
    return;
  }
  // The destination keeps the share that a leaves free: a = 128 over alpha 128 gives db = 64 and
  // oa = 192. A channel of 255 over 0 then becomes 170. As a is not 0 here, oa is not 0 either.
  uint32_t db = (da * (255 - a) + 127) / 255, oa = a + db;
  uint32_t out = oa << 24;
  for (int sh = 0; sh <= 16; sh += 8) {
    uint32_t v = (((c >> sh) & 255) * a + ((q >> sh) & 255) * db + oa / 2) / oa;
    out |= std::min<uint32_t>(v, 255) << sh;
  }
  *p = out;
}

// Borrowed pixels. pitch counts pixels, not bytes, and is also the right-hand clipping edge, so px
// must hold pitch * rows values.
struct Target {
  uint32_t* px;
  int pitch, rows;
};

// Clips pixel by pixel, so the box may start at negative coordinates or run past the far edges.
void blit_coverage(const Target& t, const uint8_t* a, int w, int h, int x0, int y0, uint32_t c) {
  for (int y = 0; y < h; ++y) {
    int Y = y0 + y;
    if (Y < 0 || Y >= t.rows) continue;
    for (int x = 0; x < w; ++x) {
      int X = x0 + x;
      if (X < 0 || X >= t.pitch) continue;
      put(t.px + size_t(Y) * t.pitch + X, c, a[size_t(y) * w + x]);
    }
  }
}

// pass 0 draws the edge or shadow, pass 1 the glyph itself: a string's
// outlines all go under its glyphs.
void draw_coverage(const Target& t, const uint8_t* a, int w, int h, int x0, int y0, int pass) {
  FontState& f = fs();
  uint32_t col = f.color & 0xFFFFFF, edge = f.edge & 0xFFFFFF;
  if (pass == 1) {
    blit_coverage(t, a, w, h, x0, y0, col);
    return;
  }
  if (f.effect == 1 && w > 0 && h > 0) {
    // The box grows by kEdge on all sides, so a 12 x 26 glyph gets a 16 x 30 outline that starts 2
    // pixels further up and left.
    int ew = w + 2 * kEdge, eh = h + 2 * kEdge;
    std::vector<uint8_t> d(size_t(ew) * eh, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t v = a[size_t(y) * w + x];
        if (!v) continue;
        for (int dy = -kEdge; dy <= kEdge; ++dy)
          for (int dx = -kEdge; dx <= kEdge; ++dx) {
            // The limit is 5, so the offset (2, 1) passes and (2, 2), at 8, does not. That rounds
            // the corners of the outline.
            if (dx * dx + dy * dy > kEdge * kEdge + 1) continue;
            uint8_t& o = d[size_t(y + dy + kEdge) * ew + (x + dx + kEdge)];
            // Takes the strongest coverage within reach rather than a sum, so overlaps cannot
            // overflow the byte and soft glyph edges stay soft.
            o = std::max(o, v);
          }
      }
    blit_coverage(t, d.data(), ew, eh, x0 - kEdge, y0 - kEdge, edge);
  } else if (f.effect == 2) {
    blit_coverage(t, a, w, h, x0 + kEdge, y0 + kEdge, edge);
  }
}

// One glyph of the extra font: digit d scaled to size x size.
void draw_digit(const Target& t, int d, int x, int y) {
  FontState& f = fs();
  const Surface& s = *f.ex_font;
  // The picture is ten equal cells side by side. Columns left over by the division are not read: a
  // width of 205 gives cells of 20.
  int cw = s.w / 10, ch = s.h, n = f.size;
  if (cw <= 0 || ch <= 0) return;
  for (int yy = 0; yy < n; ++yy) {
    int Y = y + yy;
    if (Y < 0 || Y >= t.rows) continue;
    // Nearest-row scaling: with cells 20 high drawn at size 28, the last row 27 reads source row
    // 19.
    int sy = std::min(ch - 1, yy * ch / n);
    for (int xx = 0; xx < n; ++xx) {
      int X = x + xx;
      if (X < 0 || X >= t.pitch) continue;
      uint32_t p = s.row(sy)[d * cw + std::min(cw - 1, xx * cw / n)];
      // The picture keeps its own colours and its alpha serves as coverage, so the font colour
      // does not apply to these digits.
      put(t.px + size_t(Y) * t.pitch + X, p, p >> 24);
    }
  }
}

// One step of the pen. When digit is 0 or more, the piece is a cell of the extra font and code is
// not looked up.
struct Piece {
  uint32_t code;
  bool two_byte;
  int digit;  // extra-font digit, -1 = none
  size_t bytes;
};

// Splits a string into glyphs by the lead-byte rule. Bytes below 0x20 are
// skipped when skip_ctl is set.
std::vector<Piece> split(const char* text, bool skip_ctl) {
  std::vector<Piece> out;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  size_t len = std::strlen(text);
  unsigned cs = kiv_font_charset();
  bool ex = fs().ex_font != nullptr;
  // Two bytes are one glyph (the game's drawer pairs them), except "%" and a
  // digit: the extra font's picture, or without one the two characters.
  if (len == 2 && !(s[0] == '%' && s[1] >= '0' && s[1] <= '9')) {
    // The pair is taken without asking is_lead, so "AB" becomes the single code 0x4142.
    if (s[0] == '%' || s[0] >= 0x20 || !skip_ctl) out.push_back({uint32_t(s[0]) << 8 | s[1], true, -1, 2});
    return out;
  }
  for (size_t i = 0; i < len;) {
    uint8_t b = s[i];
    if (b == '%' && i + 1 < len && s[i + 1] >= '0' && s[i + 1] <= '9' && ex) {
      out.push_back({0, true, s[i + 1] - '0', 2});
      i += 2;
    } else if (is_lead(b, cs) && i + 1 < len) {
      // The lead byte goes in the high half, as GetGlyphOutlineA expects: 0x82 0xA0 becomes
      // 0x82A0.
      out.push_back({uint32_t(b) << 8 | s[i + 1], true, -1, 2});
      i += 2;
    } else {
      // A lead byte at the very end of the string has no partner and lands here as a one-byte
      // glyph.
      if (!(skip_ctl && b < 0x20)) out.push_back({b, false, -1, 1});
      ++i;
    }
  }
  return out;
}

// Measuring and drawing both step the pen by this value, which keeps computed widths equal to what
// is drawn.
int advance_of(const Piece& p) {
  if (p.digit >= 0) return fs().size;
  const Glyph* g = glyph_for(p.code, p.two_byte);
  return g ? g->advance : 0;
}

void draw_piece(const Target& t, const Piece& p, int x, int y, int pass) {
  if (p.digit >= 0) {
    if (pass == 1) draw_digit(t, p.digit, x, y);
    return;
  }
  const Glyph* g = glyph_for(p.code, p.two_byte);
  if (g && g->w > 0 && g->h > 0) draw_coverage(t, g->a.data(), g->w, g->h, x + g->ox, y + g->oy, pass);
}

// Draws pieces from pen position x: outlines first, then glyphs.
void draw_pieces(const Target& t, const std::vector<Piece>& pieces, int x, int y) {
  bool effect = fs().effect == 1 || fs().effect == 2;
  for (int pass = effect ? 0 : 1; pass < 2; ++pass) {
    // The pen starts again at x in each pass, so every glyph falls exactly on its own outline or
    // shadow.
    int pen = x;
    for (const Piece& p : pieces) {
      draw_piece(t, p, pen, y, pass);
      pen += advance_of(p);
    }
  }
}

// Height of a line of these pieces in the current font: the created font's
// own when taller than the size asked for (an interception may have made it
// larger), and never less than the lowest glyph reaches.
int line_height(const std::vector<Piece>& pieces) {
  int size = fs().size;
  // The host font's metrics are left out here, so heights do not depend on the installed fonts.
  if (fixed_mode()) return size;
  const FontEntry* fe = font_for(current_key());
  int h = std::max(size, fe ? fe->height : size);
  for (const Piece& p : pieces) {
    if (p.digit >= 0) continue;
    const Glyph* g = glyph_for(p.code, p.two_byte);
    if (g && g->w > 0 && g->h > 0) h = std::max(h, g->oy + g->h);
  }
  return std::clamp(h, 1, 4 * kMaxSize);
}

// An outline needs 2 pixels on each side (left 2, extra 4); a shadow grows only right and down
// (left 0, extra 2). Callers use the same values vertically.
void margins(int* left, int* extra) {
  int e = fs().effect;
  *left = e == 1 ? kEdge : 0;
  *extra = e == 1 ? 2 * kEdge : e == 2 ? kEdge : 0;
}

// Draws text into a new surface sized to fit; fills the sprite's text. A
// '\n' starts a new line, kLineGap below the last (the save screens hand
// over texts broken into lines); max_width cuts each line.
constexpr int kLineGap = 2;

// Splits and cuts the lines, measures them, then draws into a surface of that size. On false surf
// is null and kept is untouched, though w and h may have been written.
bool make_text_surface(const char* text, int max_width, SurfacePtr& surf, int& w, int& h, std::string& kept) {
  std::vector<std::vector<Piece>> lines;
  for (const char* at = text;;) {
    const char* end = std::strchr(at, '\n');
    std::string line = end ? std::string(at, end) : std::string(at);
    std::vector<Piece> pieces = split(line.c_str(), true);
    int width = 0;
    size_t keep = 0;
    for (const Piece& p : pieces) {
      int a = advance_of(p);
      // Cutting stops at the first piece that does not fit: with advances of 14 and a limit of 40,
      // two pieces stay. A limit of 0 or less means none.
      if (max_width > 0 && width + a > max_width) break;
      width += a;
      ++keep;
    }
    pieces.resize(keep);
    lines.push_back(std::move(pieces));
    if (!end) break;
    at = end + 1;
  }
  // A break at the very end starts no line.
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  int left, extra;
  margins(&left, &extra);
  int width = 0, line_h = 0;
  bool any = false;
  for (const auto& pieces : lines) {
    int lw = 0;
    for (const Piece& p : pieces) lw += advance_of(p);
    width = std::max(width, lw);
    // All lines share the tallest line's height, and an empty line in the middle counts as one
    // font size.
    line_h = std::max(line_h, pieces.empty() ? fs().size : line_height(pieces));
    any = any || !pieces.empty();
  }
  const int n = int(lines.size());
  // Text with nothing to draw still yields a surface 1 pixel wide, so the sprite has something to
  // hold.
  if (!any && n == 1) {
    w = 1;
    h = fs().size;
  } else {
    w = std::max(width, 1) + extra;
    // Two outlined lines of height 28 need 2 * 28 + 2 + 4 = 62 rows.
    h = n * line_h + (n - 1) * kLineGap + extra;
  }
  if (!size_ok(w, h)) return false;
  surf = make_surface(w, h);
  if (!surf) return false;
  Target t{surf->px.data(), surf->pitch, surf->h};
  for (int i = 0; i < n; ++i) draw_pieces(t, lines[size_t(i)], left, left + i * (line_h + kLineGap));
  kept.clear();
  for (const char* s = text; *s && kept.size() < 511; ++s) kept += *s;
  return true;
}

// ---- TrueType family name (name table, name ID 1) ----
// The first Windows name that converts, else the first Macintosh one.
std::string ttf_family(const uint8_t* d, size_t n) {
  std::string mac;
  for (const FontName& f : ttf_family_names(d, n)) {
    if (f.platform == 3 && (f.encoding == 1 || f.encoding == 0)) {
      std::wstring w;
      // Names are stored as big-endian UTF-16, so the bytes 0x30 0x42 form 0x3042. An odd last
      // byte is ignored.
      for (uint32_t j = 0; j + 1 < f.size; j += 2) w += wchar_t(f.bytes[j] << 8 | f.bytes[j + 1]);
      int need = WideCharToMultiByte(CP_ACP, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
      if (need <= 0 || need > 256) continue;
      std::string a(size_t(need), '\0');
      WideCharToMultiByte(CP_ACP, 0, w.c_str(), int(w.size()), a.data(), need, nullptr, nullptr);
      return a;
    }
    if (f.platform == 1 && mac.empty()) mac.assign(reinterpret_cast<const char*>(f.bytes), f.size);
  }
  return mac;
}

// The data may be a stretch inside a larger file, so reading starts at info.offset and takes
// info.size bytes. Returns false for anything above cap or cut short; out may then hold partial
// data.
bool read_whole(const char* name, std::vector<uint8_t>& out, size_t cap) {
  FileInfo info{};
  HANDLE h = KivFileCreateEx(name, 0, 0, 0, 0, &info);
  if (h == INVALID_HANDLE_VALUE || !h) return false;
  bool ok = info.size <= cap && KivFileSetFilePointer(h, LONG(info.offset), 0, nullptr, FILE_BEGIN);
  if (ok) {
    out.resize(info.size);
    size_t got = 0;
    while (got < out.size()) {
      DWORD n = 0;
      if (!ReadFile(h, out.data() + got, DWORD(out.size() - got), &n, nullptr) || !n) break;
      got += n;
    }
    ok = got == out.size();
  }
  CloseHandle(h);
  return ok;
}

// Needed whenever a face name may come to mean another font, since the cache keys hold only the
// name.
void drop_fonts() {
  FontState& f = fs();
  for (auto& e : f.fonts) DeleteObject(e.second.font);
  f.fonts.clear();
  f.glyphs.clear();
}

}  // namespace

// Fonts are deleted before the memory font they may come from is removed. Colour, size, type and
// effect survive, and the DC is made again on demand.
void fonts_shutdown() {
  FontState& f = fs();
  drop_fonts();
  if (f.mem_font) RemoveFontMemResourceEx(f.mem_font);
  f.mem_font = nullptr;
  f.loaded_face.clear();
  f.ex_font.reset();
  if (f.dc) DeleteDC(f.dc);
  f.dc = nullptr;
  f.created.clear();
}

// Index 0 asks for the newest record, 1 for the oldest kept. Out of range leaves out untouched, so
// the caller must zero it first. The created field is replaced by the number of records held.
void fonts_query_last(KivTestFontRecord* out, uint32_t index) {
  FontState& f = fs();
  if (f.created.empty()) return;
  size_t i = index == 0 ? f.created.size() - 1 : size_t(index - 1);
  if (i >= f.created.size()) return;
  *out = f.created[i];
  out->created = uint32_t(f.created.size());
}

}  // namespace kiv::gfx

using namespace kiv::gfx;

extern "C" {

void KIVAPI KivFontSetColor(uint32_t color, uint32_t edge) try {
  GfxGuard g;
  fs().color = color & 0xFFFFFF;
  fs().edge = edge & 0xFFFFFF;
}
KIV_CATCH()

void KIVAPI KivFontGetColor(uint32_t* color, uint32_t* edge) try {
  GfxGuard g;
  if (color) *color = fs().color;
  if (edge) *edge = fs().edge;
}
KIV_CATCH()

void KIVAPI KivFontSetFontSize(int size) try {
  GfxGuard g;
  fs().size = std::clamp(size, kMinSize, kMaxSize);
}
KIV_CATCH()

int KIVAPI KivFontGetFontSize(void) try {
  GfxGuard g;
  return fs().size & 0xFFFF;
}
KIV_CATCH(0)

void KIVAPI KivFontSetType(int type) try {
  GfxGuard g;
  fs().type = type;
}
KIV_CATCH()

int KIVAPI KivFontGetType(void) try {
  GfxGuard g;
  // Only the low 16 bits are returned, so a type set to -1 reads back as 65535.
  return fs().type & 0xFFFF;
}
KIV_CATCH(0)

void KIVAPI KivFontSetEffect(int effect) try {
  GfxGuard g;
  fs().effect = effect;
}
KIV_CATCH()

int KIVAPI KivFontGetEffect(void) try {
  GfxGuard g;
  return fs().effect & 0xFFFF;
}
KIV_CATCH(0)

void KIVAPI KivFontBegin(void) try {
  GfxGuard g;
  ++fs().begin_depth;
}
KIV_CATCH()

void KIVAPI KivFontEnd(void) try {
  GfxGuard g;
  // The floor at 0 keeps a surplus End from cancelling a later Begin.
  if (fs().begin_depth > 0) --fs().begin_depth;
}
KIV_CATCH()

void KIVAPI KivFontDrawText(uint32_t* pixels, const char* text, int x, int y, int pitch, int rows) try {
  if (!pixels || !text || pitch <= 0 || rows <= 0) return;
  GfxGuard g;
  Target t{pixels, pitch, rows};
  // Control bytes are kept here, so a '\n' is looked up as a glyph and does not start a new line
  // as it does in text sprites.
  draw_pieces(t, split(text, false), x, y);
}
KIV_CATCH()

void KIVAPI KivFontGetSize(const char* text, int32_t* size) try {
  if (!size) return;
  GfxGuard g;
  int w = 0;
  if (text)
    for (const Piece& p : split(text, false)) w += advance_of(p);
  // size must have room for two values. The height is the font size asked for, not the line height
  // that text sprites use.
  size[0] = w;
  size[1] = fs().size;
}
KIV_CATCH()

void KIVAPI KivFontLoad(const char* name) try {
  if (!name || !*name) return;
  std::vector<uint8_t> data;
  // Reading and parsing happen before the lock is taken, and a failure leaves the previously
  // loaded font in use. The cap is 64 MiB.
  if (!read_whole(name, data, 64u << 20)) {
    kiv::log(0, "font load error [%s]", name);
    return;
  }
  std::string family = ttf_family(data.data(), data.size());
  DWORD count = 0;
  // GDI keeps its own copy of the data, so the vector may be freed on return. Without a family
  // name the font is refused, as the name is the only way to select it.
  HANDLE h =
      family.empty() ? nullptr : AddFontMemResourceEx(data.data(), DWORD(data.size()), nullptr, &count);
  if (!h) {
    kiv::log(0, "font load error [%s]: not a usable TrueType font", name);
    return;
  }
  GfxGuard g;
  FontState& f = fs();
  if (f.mem_font) RemoveFontMemResourceEx(f.mem_font);
  f.mem_font = h;
  f.loaded_face = family;
  // A new file may carry the same family name as the old one; its keys would then match and return
  // the old glyphs.
  drop_fonts();
}
KIV_CATCH()

void KIVAPI KivFontUnload(void) try {
  GfxGuard g;
  FontState& f = fs();
  if (f.mem_font) RemoveFontMemResourceEx(f.mem_font);
  f.mem_font = nullptr;
  f.loaded_face.clear();
  drop_fonts();
}
KIV_CATCH()

void KIVAPI KivExFontLoad(const char* name) try {
  if (!name || !*name) return;
  std::vector<uint8_t> data;
  DecodedPicture pic;
  const char* why = "unreadable";
  if (!read_whole(name, data, 64u << 20) || !decode_image(data.data(), data.size(), false, pic, &why) ||
      pic.w < 10) {
    kiv::log(0, "extra font load error [%s]", name);
    return;
  }
  SurfacePtr s = make_surface(int(pic.w), int(pic.h));
  if (!s) return;
  // Copied row by row because the surface has its own pitch, which may differ from the picture's
  // width.
  for (uint32_t y = 0; y < pic.h; ++y)
    std::memcpy(s->row(int(y)), pic.px.data() + size_t(y) * pic.w, pic.w * 4);
  GfxGuard g;
  fs().ex_font = s;
}
KIV_CATCH()

void KIVAPI KivExFontUnload(void) try {
  GfxGuard g;
  fs().ex_font.reset();
}
KIV_CATCH()

KivHandle KIVAPI KivSpriteCreateText(KivHandle render, const char* text, int priority, int maxWidth) try {
  if (!kiv::require_init("KivSpriteCreateText") || !text) return 0;
  GfxGuard g;
  if (!gfx().initialised) return 0;
  SurfacePtr surf;
  int w = 0, h = 0;
  // The unique_ptr frees the sprite if the text cannot be made; sprite_add takes ownership at the
  // end.
  auto s = std::make_unique<Sprite>();
  if (!make_text_surface(text, maxWidth, surf, w, h, s->text)) return 0;
  s->kind = kKindText;
  s->render = resolve_render(render);
  s->priority = uint32_t(std::clamp(priority, 0, 0x7FFFFFFF));
  sprite_set_surface(*s, std::move(surf), w, h);
  return sprite_add(std::move(s));
}
KIV_CATCH(0)

int KIVAPI KivSpriteCreateTextEx(KivHandle sprite, const char* text, int x, int y, int maxWidth) try {
  if (!text) return 0;
  GfxGuard g;
  Sprite* s = sprite_get(sprite);
  if (!s) return 0;
  SurfacePtr surf;
  int w = 0, h = 0;
  // Collected in a local, so a failure leaves the existing sprite's text and surface as they were.
  std::string kept;
  if (!make_text_surface(text, maxWidth, surf, w, h, kept)) return 0;
  sprite_set_surface(*s, std::move(surf), w, h);
  s->shared = false;
  s->kind = kKindText;
  s->text = kept;
  s->x = float(x);
  s->y = float(y);
  return 1;
}
KIV_CATCH(0)

}  // extern "C"
