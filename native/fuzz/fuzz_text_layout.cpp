// The text drawer on hostile text: unterminated tags and records, huge and
// zero sizes, rulers of every width. The first eight bytes choose the box,
// the sizes, the pair rule and the sprite's surface; the rest is the text,
// which also serves as the player name and the memory values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "text/text_layout.h"

namespace {

// Draws nothing but touches every pixel it is given, so ASan checks the
// drawer's coordinates against the surface.
class Engine : public layout::TextEngine {
 public:
  Engine(int32_t w, int32_t h) : w_(w), h_(h), px_(size_t(w) * h, 0xFF00FF00u) {}
  uint32_t* lock(uint32_t, int32_t* pitch, int32_t* rows) override {
    *pitch = w_;
    *rows = h_;
    if (px_.empty()) return nullptr;
    ++locks_;
    return px_.data();
  }
  void unlock(uint32_t) override { --locks_; }
  void set_rect(uint32_t, const int32_t*) override {}
  void begin() override { ++depth_; }
  void end() override { --depth_; }
  void draw(uint32_t* pixels, const char* text, int x, int y, int pitch, int rows) override {
    FUZZ_CHECK(std::strlen(text) <= layout::kRubyBytes);
    if (x >= 0 && y >= 0 && x < pitch && y < rows) pixels[size_t(y) * pitch + x] ^= 1;
  }
  int32_t advance(const char* glyph) override {
    FUZZ_CHECK(std::strlen(glyph) <= 2);
    return size_ / 2;
  }
  void set_size(int size) override { size_ = size; }
  int size() override { return size_; }
  int type() override { return 0; }
  void set_type(int) override {}
  void set_colour(uint32_t, uint32_t) override {}
  void error(const char*) override {}
  void* alloc(uint32_t bytes) override { return bytes > (64u << 20) ? nullptr : std::malloc(bytes); }
  void release(void* block) override { std::free(block); }
  int depth_ = 0, locks_ = 0;

 private:
  int32_t w_, h_;
  std::vector<uint32_t> px_;
  int size_ = 24;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int32_t box_w = int32_t(data[0]) * 2 - 16;  // negative boxes too
  const int32_t box_h = int32_t(data[1]) - 8;
  const int32_t font = data[2];
  const int32_t ruby = data[3] % 40;
  const auto rule = (data[4] & 1) ? layout::PairRule::AllPairs : layout::PairRule::ShiftJis;
  const int32_t surface_w = data[5] % 130, surface_h = data[6] % 70;
  const uint8_t pen = data[7];
  // The text in a block of exactly its size: a read past its terminator is a report.
  const size_t n = size - 8;
  std::unique_ptr<char[]> text(new char[n + 1]);
  std::memcpy(text.get(), data + 8, n);
  text[n] = 0;

  Engine e(surface_w, surface_h);
  e.set_size(font);
  const uint32_t pair[2] = {0xFFFFFF, 0};
  layout::RevealState reveal{};
  layout::reveal_init(e, box_w + font, box_h, font, ruby, &reveal);
  int32_t x = pen & 0x0F ? pen * 3 : 0, y = pen >> 4;
  uint32_t length = layout::draw(e, 1, text.get(), &x, &y, {box_w, box_h, font, ruby}, pair, &reveal, rule);
  FUZZ_CHECK(e.depth_ == 0 && e.locks_ == 0);
  layout::draw(e, 0, text.get(), nullptr, nullptr, {box_w, box_h, font, ruby}, pair, nullptr, rule);
  layout::reveal_capture(e, 1, &reveal);
  layout::reveal_draw(e, 1, &reveal, int32_t(length / 2));
  layout::reveal_draw(e, 1, &reveal, int32_t(length) + 64);
  FUZZ_CHECK(e.locks_ == 0);
  layout::reveal_free(e, &reveal);

  layout::measure_line(text.get(), font, box_w);

  // Memory words from the input, the text as the player name.
  uint32_t words[16] = {};
  std::memcpy(words, data, size < sizeof words ? size : sizeof words);
  layout::ExpandSource vars{text.get(), uint32_t(n < 32 ? n : 32), words, 16, words, 8, words, 1};
  for (size_t capacity : {size_t(1), size_t(7), layout::kTextBytes}) {
    std::unique_ptr<char[]> out(new char[capacity]);
    size_t got = layout::expand(out.get(), capacity, text.get(), vars);
    FUZZ_CHECK(got < capacity && std::strlen(out.get()) == got);
  }

  std::unique_ptr<char[]> lines(new char[layout::kTextBytes]);
  FUZZ_CHECK(layout::wrap_lines(e, lines.get(), text.get(), box_w, box_h, font) == 1);
  FUZZ_CHECK(std::strlen(lines.get()) < layout::kTextBytes);
  return 0;
}
