// The BMP/TGA core that the game and the engine share, without either
// side's limits: whatever layout the bytes describe, a layout that fits is
// converted without a read past the input, and the run-length expander
// never writes past the picture.
//   byte 0: 0 the layout from bytes 1..33, 1 a BMP's, 2 a TGA's (the file
//   from byte 1 on)
#include <cstdint>
#include <vector>

#include "bmp_tga.h"
#include "fuzz_check.h"

using namespace kestrav::image;

namespace {

// Both sides cap a side at 8192; a smaller cap keeps the runs fast.
constexpr uint32_t kSide = 512;

Form bmp_form(const BmpHeader& h) {
  if (h.compression == kBmpBitFields) return Form::bit_fields32;
  return h.bits == 8 ? Form::indexed8 : h.bits == 24 ? Form::bgr24 : Form::bgra32;
}

bool bmp_layout(const uint8_t* d, size_t n, Layout& l) {
  BmpHeader h;
  if (!read_bmp_header(d, n, &h)) return false;
  int64_t height = h.height < 0 ? -int64_t(h.height) : h.height;
  if (h.width <= 0 || h.width > int32_t(kSide) || height <= 0 || height > kSide) return false;
  l.width = uint32_t(h.width);
  l.height = uint32_t(height);
  l.form = bmp_form(h);
  l.offset = h.pixel_offset;
  l.stride = bmp_stride(l.width, h.bits);
  l.bottom_up = h.height > 0;
  l.palette_offset = 14 + uint64_t(h.info_size);
  l.palette_entries = h.colours_used;
  kestrav::ByteReader masks(d, n);
  masks.skip(kBmpHeaderBytes);
  for (uint32_t& m : l.masks) m = masks.u32();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* file = data + 1;
  const size_t n = size - 1;
  Layout l;
  std::vector<uint8_t> unpacked;
  const uint8_t* pixels = data;
  uint64_t pixels_size = size;
  switch (data[0] % 3) {
    case 0: {
      kestrav::ByteReader r(file, n);
      uint8_t mode = r.u8();
      l.form = Form(mode % 5);
      l.bottom_up = mode & 0x10;
      l.right_to_left = mode & 0x20;
      l.width = r.u16() % (kSide + 1);
      l.height = r.u16() % (kSide + 1);
      l.offset = r.u32();
      l.stride = r.u32();
      l.palette_offset = r.u32();
      l.palette_entries = r.u32();
      for (uint32_t& m : l.masks) m = r.u32();
      if (!r.ok()) return 0;
      break;
    }
    case 1:
      if (!bmp_layout(file, n, l)) return 0;
      pixels = file;
      pixels_size = n;
      break;
    default: {
      TgaHeader h;
      if (!read_tga_header(file, n, &h) || h.width > kSide || h.height > kSide) return 0;
      l.width = h.width;
      l.height = h.height;
      l.form = h.bits == 8 ? Form::grey8 : h.bits == 24 ? Form::bgr24 : Form::bgra32;
      l.stride = uint64_t(h.width) * bytes_per_pixel(l.form);
      l.offset = tga_pixel_offset(h, true);
      l.bottom_up = !(h.descriptor & kTgaTopFirst);
      l.right_to_left = h.descriptor & kTgaRightToLeft;
      pixels = file;
      pixels_size = n;
      if (h.type & 8) {
        uint32_t bpp = bytes_per_pixel(l.form);
        uint64_t count = uint64_t(l.width) * l.height;
        // One guard byte: a write past the picture lands on it.
        unpacked.assign(size_t(count * bpp) + 1, 0xA5);
        kestrav::ByteReader in(file, n);
        in.seek(l.offset);
        RunResult r = tga_unpack(in, bpp, count, unpacked.data());
        FUZZ_CHECK(unpacked.back() == 0xA5);
        if (r != RunResult::ok) return 0;
        unpacked.pop_back();
        pixels = unpacked.data();
        pixels_size = unpacked.size();
        l.offset = 0;
      }
      break;
    }
  }
  if (!layout_fits(l, pixels_size)) return 0;
  FUZZ_CHECK(l.offset + l.stride * l.height <= pixels_size);
  std::vector<uint32_t> out(size_t(l.width) * l.height + 1, 0x5A5A5A5Au);
  convert(pixels, l, out.data());
  FUZZ_CHECK(out.back() == 0x5A5A5A5Au);
  if (l.form == Form::indexed8 || l.form == Form::grey8 || l.form == Form::bgr24)
    for (size_t i = 0; i + 1 < out.size(); ++i) FUZZ_CHECK(out[i] >> 24 == 0xFF);
  return 0;
}
