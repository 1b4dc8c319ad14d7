// Writes the fuzz targets' seed corpora with the fixture writers:
//   kn_seeds OUT_DIR   ->  OUT_DIR/<target>/<seed>
// Small inputs that reach every branch of a reader's happy path; the fuzzer
// and the replay driver work from there.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "action_block.h"
#include "graphic_writer.h"
#include "ani_writer.h"
#include "image_writer.h"
#include "mix_writer.h"
#include "movie_writer.h"
#include "sound_writer.h"
#include "pac_writer.h"
#include "pack_format.h"
#include "save_image.h"
#include "shell/system_data_format.h"
#include "ttf_writer.h"
#include "ui_blocks.h"
#include "znpk_writer.h"
#include "vm/scramble.h"
#include "vzt_writer.h"

namespace fs = std::filesystem;
using namespace kestrav::fixtures;
using Bytes = std::vector<uint8_t>;

namespace {

// Root of the corpus tree. main sets it before the first seed function runs, and put builds its
// paths from it.
fs::path g_out;
// Cleared by put when a file can't be written and never set again, so one failure is still known
// when main picks the exit code.
bool g_ok = true;

// Writes one seed, replacing a file of the same name, so a second run refreshes the corpus.
// create_directories is used in its throwing form: a directory that can't be made ends the run
// instead of clearing g_ok.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in its failed state and turns the write into nothing, so this
  // one test also covers the open.
  if (!f) {
    std::fprintf(stderr, "kn_seeds: cannot write %s\n", (dir / name).string().c_str());
    g_ok = false;
  }
}

// Takes the string's length, not its terminator: no NUL ends up in the seed unless a caller adds
// one.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// From C++20 on a u8 literal is made of char8_t, which std::string doesn't accept; the bytes
// themselves are not changed.
std::string u8_text(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// A small picture with opaque, clear and half-transparent pixels and a
// repeated run, so that every writer and RLE packet kind has work.
std::vector<uint32_t> picture(uint32_t w, uint32_t h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Alpha repeats every three pixels along a row and shifts by one per row: row 0 begins FF,
      // 80, 00 and row 1 begins 80, 00, FF.
      uint32_t a = (x + y) % 3 == 0 ? 0xFF : (x + y) % 3 == 1 ? 0x80 : 0x00;
      // The left half has one colour, the right half a changing one. With w = 7, x = 0 to 2 give
      // 0x102030, and x = 3, y = 0 gives 111 * 0x010203 = 0x6FDF4D.
      uint32_t c = x < w / 2 ? 0x102030 : (x * 37 + y * 11) * 0x010203;
      // The mask keeps a large product out of the alpha byte: at x = 6, y = 4 it is 0x10C171E,
      // which has a 25th bit.
      px[size_t(y) * w + x] = a << 24 | (c & 0xFFFFFF);
    }
  return px;
}

void text_seeds() {
  // separator, field number, capacity, then the set to remove, NUL, the text
  auto seed = [](char sep, uint8_t n, uint8_t cap, const std::string& set, const std::string& body) {
    Bytes b = {uint8_t(sep), n, cap};
    // The set must not contain a NUL itself, since the target takes the first one as the end of
    // the set and the start of the text.
    b.insert(b.end(), set.begin(), set.end());
    b.push_back(0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  put("text", "fields", seed(',', 1, 16, " \t", "alpha, beta ,gamma\r\nnext"));
  // Has a hex number with its prefix, the smallest 32-bit integer and an explicit plus sign, for
  // the two number parsers.
  put("text", "numbers", seed(' ', 0, 8, "", "0x1F2e -2147483648 +99"));
  put("text", "quoted", seed('"', 2, 32, "\"", "title=\"\x82\xA0\x82\xA2 quoted\" rest"));
  put("text", "path", seed('\\', 3, 255, "/", "C:\\Games\\Data\\file.dat"));
  // Capacity 5 leaves four bytes beside the NUL, so two double-byte characters fit and the copy
  // has to stop before the third.
  put("text", "sjis_cut", seed('|', 0, 5, "", "\x93\xFA\x96\x7B\x8C\xEA|\x82\xA0"));
  put("text", "lines", seed('\n', 1, 4, "\r", "one\r\ntwo\rthree\nfour"));
}

void text_layout_seeds() {
  // (box width + 16) / 2, box height + 8, font size, ruby size, pair rule,
  // surface width and height, pen; then the text
  auto seed = [](uint8_t w, uint8_t h, uint8_t font, uint8_t ruby, uint8_t rule, const std::string& body) {
    // The surface stays 120 x 60 and the pen at 0 in these seeds. The target undoes the packing of
    // the box: bytes 128 and 108 become 128 * 2 - 16 = 240 by 108 - 8 = 100, larger than the
    // surface.
    Bytes b = {w, h, font, ruby, rule, 120, 60, 0};
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  put("text_layout", "tags",
      seed(128, 108, 24, 10, 0,
           "<r\x82\xa9\x82\xf1>\x8a\xbf\x8e\x9a</r><c#FF0000#0000FF>\x82\xa0</c><br><s32>\x82\xa2</"
           "s><reset>"));
  put("text_layout", "center", seed(56, 108, 24, 0, 0, "<center>\x82\xa0\x82\xa2\x82\xa4\x81\x42\x81\x40%1"));
  // The body is split into two literals because a hex escape takes every hex digit that follows:
  // \x40abc would be read as a single escape.
  put("text_layout", "wrap",
      seed(56, 60, 24, 0, 0,
           "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x81\x42\x81\x40"
           "abc"));
  // Rule 1 sets the low bit that selects PairRule::AllPairs. 0xD6 and 0xCE are not lead bytes in
  // Shift-JIS, so the two rules pair this text differently.
  put("text_layout", "all_pairs", seed(80, 108, 20, 0, 1, "\xd6\xd0\xce\xc4<br>ABC"));
  put("text_layout", "expand", seed(80, 108, 24, 0, 0, "/n&m[3]&t[-1]&f[0]&x[2]<s20&m[99999"));
  // Font size 0, a size that doesn't fit 32 bits, and tags that are still open when the text ends.
  put("text_layout", "open_tags", seed(80, 108, 0, 0, 0, "<s99999999999>a<r\x82\xa0>b<c#"));
}

void archive_names_seeds() {
  // byte 0: the set; then archive.dat as the game ships it
  auto seed = [](uint8_t n, const std::string& body) {
    Bytes b = {n};
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  put("archive_names", "sets", seed(1, "base|bg | voice ,\r\n patch1|patch2 ,extra"));
  // In Shift-JIS 0x95 0x5C is one character whose second byte equals a backslash, so the last name
  // contains that byte without containing a separator.
  put("archive_names", "refused", seed(0, "..\\up|c:\\root|\\rooted|ok/..|ok\\sub|\x95\\name"));
  put("archive_names", "empty_names", seed(2, "||,| |,"));
}

void ini_text_seeds() {
  // byte 0: the capacity; the section and the key, each with its NUL; the file
  auto seed = [](uint8_t capacity, const std::string& section, const std::string& key,
                 const std::string& body) {
    // Section and key each bring their own NUL, so an empty one would still keep the parts behind
    // it in place.
    Bytes b = {capacity};
    b.insert(b.end(), section.begin(), section.end());
    b.push_back(0);
    b.insert(b.end(), key.begin(), key.end());
    b.push_back(0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  put("ini_text", "settings",
      seed(63, "Sound", "volume", "; options\r\n[Sound]\r\nvolume = \"80\" \r\n[Text]\r\nspeed=3"));
  put("ini_text", "lone_cr", seed(8, "A", "k", "[A]\rk\rx=\x82\xA0\x82\xA2\x82\xA4\r[B]\r"));
  // The section header appears inside a value and behind a semicolon before it stands on a line of
  // its own, and the key first turns up within a longer word. The real entry has nothing but
  // blanks as its value.
  put("ini_text", "no_key", seed(20, "S", "abc", "x=[S]\nxabcy\n=1\n;[S]\n[S]\nabc=  "));
}

void data_file_seeds() {
  put("data_file", "table", text(" 10, -3, \"ab c\" ,7\r\n\r\n// names\r\n\"xy\",8\r\n"));
  // Puts the comment mark both outside and inside quotes, and ends with a quote that is never
  // closed, with a line break in it.
  put("data_file", "comments", text("1,2//x\r3\n\"a,b // c\",\"open \n quote"));
  put("data_file", "tokens", text(",,+5,-,12ab,\"\",\n\n\"\x82\xA0\"\n"));
}

void image_seeds() {
  // An odd width matters for BMP, whose rows are padded to four bytes: 7 pixels take 7 bytes
  // padded to 8 at 8 bits, and 21 padded to 24 at 24 bits.
  std::vector<uint32_t> px = picture(7, 5);
  // Both targets get these plain files. The run-length, bit-field and VZT seeds below are not
  // written for util_image.
  for (const char* target : {"util_image", "gfx_image"}) {
    put(target, "bmp8", bmp_encode(7, 5, px, 8));
    put(target, "bmp24", bmp_encode(7, 5, px, 24));
    put(target, "bmp32", bmp_encode(7, 5, px, 32));
    put(target, "bmp32_top_down", bmp_encode(7, 5, px, 32, true));
    put(target, "tga8", tga_encode(7, 5, px, 8));
    put(target, "tga24_bottom_first", tga_encode(7, 5, px, 24, false, false));
    put(target, "tga32", tga_encode(7, 5, px, 32));
  }
  put("gfx_image", "tga32_rle", tga_encode(7, 5, px, 32, true, true, -3, 12));
  put("gfx_image", "tga8_rle", tga_encode(7, 5, px, 8, true, false));
  // 32-bit BMP with bit fields (compression 3) and an alpha mask.
  Bytes bf = bmp_encode(7, 5, px, 32);
  Bytes masks;
  // Red, green, blue, alpha, each written low byte first: 0x00FF0000 becomes 00 00 FF 00.
  for (uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
    for (int i = 0; i < 4; ++i) masks.push_back(uint8_t(m >> (8 * i)));
  // 54 is the 14-byte file header plus the 40-byte information header, so the 16 mask bytes land
  // directly behind them and before the pixels.
  bf.insert(bf.begin() + 54, masks.begin(), masks.end());
  // 40 + 16: a header of this size counts the four masks as part of itself.
  bf[14] = 56;                          // a V3 information header
  bf[30] = 3;                           // BI_BITFIELDS
  // 54 + 16 = 70 fits in the low byte of the offset field, so the bytes above it can stay as they
  // are.
  bf[10] = uint8_t(54 + masks.size());  // pixel data moved behind the masks
  put("gfx_image", "bmp32_bitfields", bf);

  // The shared core: byte 0 says where the layout comes from.
  auto with = [](uint8_t mode, const Bytes& file) {
    Bytes b = {mode};
    b.insert(b.end(), file.begin(), file.end());
    return b;
  };
  // Mode 1 goes in front of BMP files and mode 2 in front of TGA files; the hand-built layout
  // further down starts with mode 0.
  put("bmp_tga", "bmp8", with(1, bmp_encode(7, 5, px, 8)));
  put("bmp_tga", "bmp24_top_down", with(1, bmp_encode(7, 5, px, 24, true)));
  put("bmp_tga", "bmp32_bitfields", with(1, bf));
  put("bmp_tga", "tga8", with(2, tga_encode(7, 5, px, 8)));
  put("bmp_tga", "tga24_rle_bottom_first", with(2, tga_encode(7, 5, px, 24, true, false)));
  put("bmp_tga", "tga32_rle", with(2, tga_encode(7, 5, px, 32, true, true, -3, 12)));
  // mode (indexed, right to left), 4 x 3, rows from 40 every 5 bytes, a
  // two-entry table at 32, masks; then the bytes they point at
  Bytes raw = {0, 0x23, 4, 0, 3, 0, 40, 0, 0, 0, 5, 0, 0, 0, 32, 0, 0, 0, 2, 0, 0, 0};
  // The 22 bytes above and these 16 make 38. Counted from the buffer's start, three rows of 5
  // bytes from 40 end at 55, which the fill up to 56 covers.
  for (uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0u})
    for (int i = 0; i < 4; ++i) raw.push_back(uint8_t(m >> (8 * i)));
  while (raw.size() < 56) raw.push_back(uint8_t(raw.size() * 7));
  put("bmp_tga", "raw_layout", raw);

  VztPicture v;
  v.width = 12;
  // Cells of 4 x 3 divide the 12 x 6 picture evenly into three columns and two rows.
  v.height = 6;
  v.cell_width = 4;
  v.cell_height = 3;
  v.x = -20;
  v.y = 7;
  v.pixels = picture(12, 6);
  put("gfx_image", "vzt_raw", vzt_encode(v));
  put("gfx_image", "vzt_lz4", vzt_encode(v, true));
  // The same object is used again, so its position carries over, and the pixels have to be
  // refilled to match the new 32 x 32 size.
  v.width = v.height = 32;
  v.cell_width = v.cell_height = 0;
  v.pixels.assign(32 * 32, 0xFF00FF00u);  // long matches
  put("gfx_image", "vzt_lz4_flat", vzt_encode(v, true));
}

void lz4_seeds() {
  auto block = [](const Bytes& data) {
    Bytes b = lz4_block_compress(data.data(), data.size());
    // Mode 0, then the unpacked size in two bytes, low byte first: 600 is stored as 0x58, 0x02.
    // Data for this helper must stay below 65536 bytes.
    Bytes s = {0, uint8_t(data.size()), uint8_t(data.size() >> 8)};
    s.insert(s.end(), b.begin(), b.end());
    return s;
  };
  Bytes prose =
      text("the quick brown fox jumps over the lazy dog; the quick brown fox jumps again and again");
  Bytes runs(600, 'a');
  // Breaks the run every 50 bytes with a different character, twelve in all from '0' up to ';'.
  for (size_t i = 0; i < runs.size(); i += 50) runs[i] = uint8_t('0' + i / 50);
  put("lz4_block", "prose", block(prose));
  put("lz4_block", "runs", block(runs));  // length bytes of 255 and overlapping copies
  // Mode 1 is followed by the plain bytes, with no size in front and no compression.
  Bytes trip = {1};
  trip.insert(trip.end(), prose.begin(), prose.end());
  put("lz4_block", "round_trip", trip);
}

void pac_seeds() {
  // The members are small, so their total stays far below the target's 4 MiB limit and the rewrite
  // is reached. They mix both slashes, a double-byte name, an empty member and two names that
  // differ only in case.
  PacWriter w;
  w.add("Data\\Script.src", text("Sv20 pretend script"));
  w.add("bg/bg01.vzt", Bytes(40, 7));
  w.add("\x83\x65\x83\x58\x83\x67.txt", text("sjis name"));
  w.add("empty.dat", Bytes{});
  w.add("DATA\\SCRIPT.SRC", text("a later duplicate"));
  put("pac_directory", "members", w.build());
  PacWriter none;
  // No entries at all: the target must still get a non-empty archive when it builds this one
  // again.
  put("pac_directory", "empty_archive", none.build());
}

void system_data_seeds() {
  Bytes settings(sysdat::kSettingsSize, 0x11), sound(sysdat::kSoundSize, 0x22);
  std::vector<uint32_t> memory(sysdat::kMemoryWords);
  // The multiplier is odd, so the low 32 bits differ from word to word. A word taken from the
  // wrong index would then show in the target's byte comparison.
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint32_t(i * 2654435761u);
  // Three bytes against one, so that swapping the two sizes or pointers would not go unnoticed.
  Bytes text_bits = {0xFF, 0x01, 0x80}, access_bits = {0x0F};
  for (auto [name, tb, ab] :
       {std::tuple{"bits", &text_bits, &access_bits},
        std::tuple{"no_bits", static_cast<Bytes*>(nullptr), static_cast<Bytes*>(nullptr)}}) {
    // A null vector becomes size 0 here and a null pointer in the call below, so the second seed
    // has neither bit table.
    uint32_t tn = tb ? uint32_t(tb->size()) : 0, an = ab ? uint32_t(ab->size()) : 0;
    Bytes out(sysdat::encoded_size(tn, an));
    sysdat::encode(out.data(), settings.data(), sound.data(), memory.data(), tb ? tb->data() : nullptr, tn,
                   ab ? ab->data() : nullptr, an);
    put("system_data", name, out);
  }
  // access.dat: records of a 32-byte name and a state, scrambled.
  Bytes access(3 * accessdat::kRecordSize + 2);
  accessdat::write_record(access.data(), "scene01", 1);
  // This name fills its 32 bytes exactly and leaves no place for a NUL in the record.
  accessdat::write_record(access.data() + accessdat::kRecordSize, "a name that is thirty-two bytes!", 0);
  accessdat::write_record(access.data() + 2 * accessdat::kRecordSize, "\x8F\xCD\x82\xCC", 2);
  // Has to come after the records are written, since the target unscrambles the whole image before
  // it reads one.
  scramble_data(access.data(), access.size());
  put("system_data", "access", access);
}

void graphic_seeds() {
  std::vector<fixtures::GraphicEntry> entries = {
      {"BG01", 0x20000, "BG01_HD", "", 0, 0, 10, 20},
      {"BG02", 0x1A2000, "BG02", "", 2, 1, 0, 0, 150, 0x80FFFFFFu, 4, 4},
      {"\x83\x65\x83\x58", 0x4000, "TEST", "TEST_ANI"},
  };
  put("graphic_table", "plain", fixtures::graphic_dat(entries));
  // The same entries as the plain table, so the two seeds differ in the scrambling alone.
  put("graphic_table", "scrambled", fixtures::graphic_dat(entries, true));
  put("graphic_table", "no_records", fixtures::graphic_dat({}));
}

void x86_seeds() {
  // function address, trampoline address, then the function's first bytes
  auto seed = [](std::initializer_list<uint8_t> code) {
    // Little-endian addresses: the function at 0x00401000 and the trampoline at 0x107F0000. They
    // are 0x103EF000 apart, so no 8-bit branch can reach from one to the other.
    Bytes b = {0x00, 0x10, 0x40, 0x00, 0x00, 0x00, 0x7F, 0x10};
    b.insert(b.end(), code);
    return b;
  };
  // The first three instructions take 2 + 1 + 2 = 5 bytes, exactly the length of a near jump.
  put("x86_decode", "hot_patch_prologue", seed({0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0xC3}));
  put("x86_decode", "sib_and_disp",
      seed({0x8B, 0x44, 0x24, 0x04, 0x8B, 0x8C, 0x24, 0x00, 0x01, 0x00, 0x00, 0xC3}));
  // The branch at offset 2 goes to 0x401000 + 4 + 0x10 = 0x401014. From the trampoline that needs
  // a 32-bit displacement, so the copied branch has to grow and shift what follows it.
  put("x86_decode", "short_jcc", seed({0x85, 0xC0, 0x74, 0x10, 0x8B, 0x45, 0x08, 0xC3}));
  // The call's target is 0x401000 + 5 + 0x10 = 0x401015, and the copy needs a new displacement to
  // keep it.
  put("x86_decode", "call_rel32", seed({0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0x90, 0xC3}));
  put("x86_decode", "near_jcc", seed({0x0F, 0x84, 0x00, 0x01, 0x00, 0x00, 0x90, 0xC3}));
  put("x86_decode", "prefixes",
      seed({0x66, 0x89, 0x45, 0xFC, 0xF3, 0xA5, 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}));
  // A prefix stands before a short and a near conditional jump, so the opcode is not the first
  // byte of either branch.
  put("x86_decode", "hinted_jcc", seed({0x3E, 0x74, 0x10, 0x2E, 0x0F, 0x85, 0x00, 0x01, 0x00, 0x00, 0xC3}));
  // An indirect jump through the address stored at 0x00402000, a typical import thunk and the sort
  // of entry that entry_step looks at.
  put("x86_decode", "thunk", seed({0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}));
  put("x86_decode", "imm_forms",
      seed({0x81, 0xEC, 0x00, 0x02, 0x00, 0x00, 0xC7, 0x45, 0xF8, 1, 0, 0, 0, 0x6A, 0x00}));
}

void save_file_seeds() {
  fixtures::SaveImage m;
  m.width = 2;
  m.height = 1;
  m.save_text = "text";
  // resume_pc is a full code position, while after_load below is an offset that the target adds to
  // the code base before it checks the range.
  m.resume_pc = 40;
  m.after_load = 8;
  m.memory_stack_depth = 1;
  m.string_next = 2;
  m.strings = {"one", "two"};
  m.value_stack = {1, 2, 3};
  m.esp = 4;
  m.returns = {16, 20};
  put("save_file", "two_returns", fixtures::save_image(m));
  // Width 0 with the height still 1 makes a thumbnail of 0 * 1 * 4 = 0 bytes, and the cleared list
  // leaves no return positions.
  m.width = 0;
  m.returns.clear();
  put("save_file", "no_thumbnail", fixtures::save_image(m));
  // Prev-data packing: a run past 256 words, then single words.
  Bytes packed = {0x03, 1, 2, 3, 4, 255, 1, 2, 3, 4, 43, 9, 0, 0, 0};
  // The target runs its file check and its packing check on the same input. These 15 bytes are too
  // few for a save file, so this seed serves the second; 12 of them, three whole words, are also
  // packed and expanded again.
  put("save_file", "packed_runs", packed);
}

void text_extra_seeds() {
  // Inside this function the name hides the text() helper above. The target turns the first byte
  // into 1 + capacity % 24, so 12 means 13 bytes, and takes the second modulo 40.
  auto text = [](uint8_t capacity, uint8_t n, char a, char b, const std::string& t) {
    Bytes out = {capacity, n, uint8_t(a), uint8_t(b)};
    out.insert(out.end(), t.begin(), t.end());
    return out;
  };
  // The bound 30 also picks the quoted field: 30 % 4 = 2.
  put("text_extra", "quoted_fields", text(12, 30, ',', '"', "a,\"b,c\",(d,e),f"));
  put("text_extra", "brackets", text(5, 20, '(', ')', "f(a(b)c)d(e"));
  // A dot in a folder name comes before the one of the extension, so a search from the front would
  // find the wrong one. 39 is the largest bound the target can form.
  put("text_extra", "path", text(16, 39, '.', '\\', "C:\\Game\\Data.Dir\\Movie.MPG"));
  put("text_extra", "pairs", text(3, 10, '\r', '\n', "ab\r\ncd\r\n"));
  // Four control bytes first: the target hands everything behind them to the mask decoder, along
  // with a 2 x 2 picture that this 2 x 2 image matches.
  Bytes mask = {4, 4, 0, 0};
  const Bytes grey = kestrav::fixtures::tga_encode(2, 2, {0, 0x400000, 0x800000, 0xFF0000}, 8, false, false);
  mask.insert(mask.end(), grey.begin(), grey.end());
  put("text_extra", "grey_mask", mask);
}

void slot_head_seeds() {
  fixtures::SaveImage m;
  m.width = 3;
  m.height = 2;
  m.title = 0x40;
  m.save_text = "save text";
  m.user_memory = {1, 2, 3};
  put("slot_head", "small_thumbnail", fixtures::save_image(m));
  m.width = 1;
  m.height = 1;
  // The target puts the end of the save text at byte 520, behind 8 bytes of head. 512 characters
  // take up that whole span and leave no room for a NUL.
  m.save_text = std::string(512, 'a');
  put("slot_head", "full_text", fixtures::save_image(m));
  Bytes head = fixtures::save_image(m);
  // The title and the text end by 520, so both are still there, and the file stops 40 bytes later.
  head.resize(560);
  put("slot_head", "cut_in_user_memory", head);
}

void script_header_seeds() {
  auto script = [](uint32_t start, size_t words) {
    Bytes b = {'S', 'v', '2', '0', 7, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(start >> (8 * i)));
    // The 12 bytes so far are the header; resize adds the code words behind it without touching
    // them.
    b.resize(b.size() + 4 * words, 0x01);
    return b;
  };
  put("script_header", "start_at_code", script(12, 4));
  // 12 + 4 * 4 = 28 is the script's size, so this start lies at the very end, which the target
  // allows. The next seed does the same with no code: start and size are both 12.
  put("script_header", "start_at_end", script(28, 4));
  put("script_header", "header_only", script(12, 0));
}

void ttf_names_seeds() {
  // Name id 1 is the family and id 2 the style, so "Bold" is a record that a family search has to
  // pass over. Windows records hold big-endian UTF-16, the Mac one single bytes.
  put("ttf_names", "mac_and_windows",
      ttf_encode({{1, 0, 1, "MacFace"}, {3, 1, 2, utf16be("Bold")}, {3, 1, 1, utf16be("WinFace")}}));
  put("ttf_names", "symbol", ttf_encode({{3, 0, 1, utf16be("Sym")}}));
}

void localization_seeds() {
  ZnpkWriter w;
  w.add("STRINGS.JSON", text(u8_text(u8"{\"7\": \"开始\", \"266\": \"标记\"}")), MyPack::kKindZstd);
  w.add("TITLE.VZT", text(std::string(300, 'a') + "bcd"), MyPack::kKindLz4);
  w.add("RAW.BIN", text("raw bytes"), MyPack::kKindStored);
  // Nothing to unpack, which is the case where the target expects a raw size of 0 together with a
  // null buffer.
  w.add("EMPTY.VZT", Bytes{}, MyPack::kKindZstd);
  put("znpk_pack", "kinds", w.build());
  put("znpk_pack", "empty_pack", ZnpkWriter().build());

  // A key that appears twice, a key that is no number, and a value that isn't a string.
  put("strings_json", "members",
      text(u8_text(u8"{\"100\": \"你好\", \"abc\": \"\", \"100\": \"x\", \"5\": 3}")));
  // The backslashes are doubled for C++, so the file itself holds JSON escapes and nothing but
  // ASCII.
  put("strings_json", "escapes", text("{\"-12\": \"\\u4f60\\n\\\"\", \" 9x\": \"tab\\t\"}"));

  // 0x804 is Simplified Chinese and 0x409 US English; name id 4 is the full name where id 1 is the
  // family.
  put("chs_font_name", "mac_then_windows",
      ttf_with_names({{1, 0, 0, 1, u"Mac"}, {3, 1, 0x804, 4, u"黑体"}, {3, 1, 0x409, 1, u"Family"}}, {2, 1}));
  put("chs_font_name", "unicode", ttf_with_names({{0, 3, 0, 1, u"Uni"}}));
}

void sound_seeds() {
  put("sound_header", "wav_mono16", wav_ramp16(8000, 1, 20));
  put("sound_header", "wav_stereo16", wav_ramp16(11025, 2, 10));
  WavSpec w;
  w.rate = 22050;
  w.channels = 2;
  w.bits = 8;
  // Two channels of 8 bits make a frame of 2 bytes, so 41 bytes are 20 frames and one byte over.
  w.samples = Bytes(41, 0x80);         // a partial frame at the end
  w.before = {{"JUNK", Bytes(3, 1)}};  // odd size: a pad byte follows
  w.between = {{"LIST", text("INFOtest")}};
  put("sound_header", "wav_chunks", wav_encode(w));
  // The rest of the spec carries over, the LIST chunk included. At 16 bits a frame is 4 bytes, so
  // the same 41 bytes are now 10 frames and one byte over.
  w.extensible = true;
  w.bits = 16;
  w.before.clear();
  put("sound_header", "wav_extensible", wav_encode(w));
  OggSpec o;
  o.rate = 44100;
  o.channels = 2;
  o.last_granule = 12345;
  o.middle_pages = 1;
  o.page_body = 300;
  put("sound_header", "ogg_stereo", ogg_encode(o));
  // The last granule stays 12345, so at 8000 Hz the stream now claims about 1.5 seconds where it
  // claimed 0.28 before.
  o.channels = 1;
  o.rate = 8000;
  o.middle_pages = 0;
  put("sound_header", "ogg_headers_only", ogg_encode(o));
}

void movie_seeds() {
  Movie m = counting_movie(6, 4, 5);
  put("movie", "raw", movie_encode(m));
  m.lz4 = true;
  // Must be set before encoding, because the writer can find a repeat only in the frames it is
  // given.
  m.frames[3] = m.frames[2];  // a repeat stored once
  m.audio = wav_ramp16(8000, 1, 5);
  put("movie", "lz4_audio", movie_encode(m));
  Movie one = counting_movie(3, 3, 1, 1);
  // 30000 / 1001 is about 29.97 frames a second, a rate that no whole number expresses.
  one.rate_num = 30000;
  one.rate_den = 1001;
  put("movie", "ntsc_rate", movie_encode(one));
}

void ui_blocks_seeds() {
  fixtures::ButtonBlockGroup g;
  g.in_use = 1;
  g.sound[0] = 2;
  g.roles[0] = 5;
  // Entry 1 is left as constructed between two filled ones, so a reader has to step over an unused
  // entry without losing its place.
  g.entries.resize(3);
  g.entries[0] = {3, 8, 0, 16};
  g.entries[2] = {0x10000001, 0, 4, 0, 0x1300, "NAMED_BUTTON"};
  // The empty group in the middle does the same one level up: the group behind it is found only if
  // the unused one is skipped by its full size.
  put("ui_blocks", "two_groups", fixtures::button_block({g, {}, g}));
  put("ui_blocks", "none", fixtures::button_block({}));
  fixtures::SelectBlock s;
  s.hover = 8;
  s.decide = 4;
  put("ui_blocks", "choice", fixtures::select_block(s));
}

void mix_seeds() {
  put("mix_set", "three", fixtures::mix_encode({"A001_1", "A001_2", "A001_3"}));
  put("mix_set", "nine", fixtures::mix_encode({"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  put("mix_set", "unterminated", fixtures::mix_encode({"A001", std::string(32, 'N')}));
}

void ani_seeds() {
  // A first block, a loop with every timed element, sub-animations, a drift.
  fixtures::AniWriter w;
  // Labels are made before they are placed, because side is used by the sub-animation and by op 11
  // ahead of its bind, whereas the jump to top goes backwards.
  auto top = w.label();
  auto side = w.label();
  w.op(252);
  w.op(12, {1, 0});
  w.op(13, {0, 0, 64, 64});
  w.op(253);
  w.bind(top);
  w.op(0, {100, 0, 0, 300});
  w.op(254, {300});
  w.op(3, {0xFF01, 400});
  w.op(2, {50, 100});
  w.op(4, {0, 0, 90, 200});
  w.op(14, {1, 2, 3, 40});
  w.op(17, {2, 10, 20, 0, 50});
  w.op(8, {10, 20});
  w.sub(1, side);
  w.op(11, {9, side.number});
  w.jump(top);
  w.bind(side);
  w.op(21, {0, 0, 10, 10, 512, 512, 0, 0, 100});
  w.op(22, {0, 0, 10, 10, 512, 512, 0, 0, 100});
  w.op(20, {30, 40, 5});
  w.op(19);
  w.op(1, {0xFFFFFFFFu});
  put("ani_program", "loop", w.build());
  fixtures::AniWriter bad;
  bad.op(7, {1, 2, 3});
  // 0x1000 is a bare number that no bind in this writer stands behind.
  bad.op(10, {0x1000});
  put("ani_program", "far_label", bad.build());
  put("ani_program", "trailer_only", std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0});
}

void action_block_seeds() {
  fixtures::ActionBlock none;
  none.active = 3;
  // No slots are filled, although active is set to 3.
  put("action_block", "none", fixtures::action_block(none));
  // Every kind once, on lines of two running slots.
  fixtures::ActionBlock all;
  all.marks[2] = 1;
  all.slots.resize(2);
  for (uint32_t s = 0; s < 2; ++s) {
    all.slots[s].running = 1;
    all.slots[s].mode = s + 1;
    // The lines have to exist before the loop below indexes them: 2 slots of 10 lines give one
    // line to each of the 20 kinds.
    all.slots[s].lines.resize(10);
  }
  for (uint32_t kind = 0; kind < 20; ++kind)
    all.slots[kind % 2].lines[kind / 2].push_back(
        {kind, kind == 9 ? 3u : 16 + kind, {1, 2, 3, 4, 5, 6, 7, 8, 2, 1}, 50});
  put("action_block", "every_kind", fixtures::action_block(all));
}

}  // namespace

// Returns 2 for wrong arguments, 1 when a seed could not be written and 0 otherwise. The seed
// functions share just g_out and g_ok and write to different targets, so their order is free, and
// a failed write doesn't stop the ones after it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kn_seeds OUT_DIR\n");
    return 2;
  }
  g_out = argv[1];
  text_seeds();
  text_layout_seeds();
  archive_names_seeds();
  ini_text_seeds();
  data_file_seeds();
  image_seeds();
  lz4_seeds();
  pac_seeds();
  system_data_seeds();
  graphic_seeds();
  ani_seeds();
  x86_seeds();
  save_file_seeds();
  slot_head_seeds();
  text_extra_seeds();
  script_header_seeds();
  ttf_names_seeds();
  localization_seeds();
  sound_seeds();
  mix_seeds();
  movie_seeds();
  ui_blocks_seeds();
  action_block_seeds();
  return g_ok ? 0 : 1;
}
