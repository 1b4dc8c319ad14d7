// The game's mask decoder (BMP and TGA) on any bytes.
#include <cstdint>

#include "fuzz_check.h"
#include "util/debug_output.h"
#include "util/image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  util_set_debug_sink([](const char*) {});  // the decoder's complaints are expected here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodedImage image;
  if (decode_image(&image, data, size)) {
    FUZZ_CHECK(image.w >= 1 && image.w <= kMaxImageSide && image.h >= 1 && image.h <= kMaxImageSide);
    FUZZ_CHECK(image.pixels && image.byte_size == image.w * image.h * 4);
    // Every pixel is written: touch the last one.
    volatile uint32_t last = image.pixels[static_cast<size_t>(image.w) * image.h - 1];
    (void)last;
  } else {
    FUZZ_CHECK(!image.pixels && image.w == 0 && image.h == 0 && image.byte_size == 0);
  }
  decoded_image_free(&image);
  return 0;
}
