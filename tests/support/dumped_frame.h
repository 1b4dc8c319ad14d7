// A frame the engine dumped (a top-down 32-bit BMP) as 0xAARRGGBB pixels, for
// tests that check what the player saw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "game_folder.h"

namespace kestrav::testing {

struct DumpedFrame {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // Pixels of the rectangle, clipped to the frame, for which keep(pixel) holds.
    template <typename Keep>
    int count(int x0, int y0, int x1, int y1, Keep keep) const {
        int n = 0;
        for (int y = y0 < 0 ? 0 : y0; y < y1 && y < height; ++y)
            for (int x = x0 < 0 ? 0 : x0; x < x1 && x < width; ++x) n += keep(at(x, y)) ? 1 : 0;
        return n;
    }
};

// Empty (width 0) when the file is missing or is not such a BMP.
inline DumpedFrame read_dumped_frame(const std::string& path) {
    DumpedFrame f;
    const auto bytes = kestrav::fixtures::read_file(path);
    if (!bytes) return f;
    kestrav::ByteReader r(bytes->data(), bytes->size());
    r.seek(10);
    const uint32_t offset = r.u32();
    r.seek(18);
    const int32_t width = int32_t(r.u32()), height = -int32_t(r.u32());
    if (!r.ok() || width <= 0 || height <= 0 || width > 16384 || height > 16384) return f;
    const uint64_t size = uint64_t(width) * uint64_t(height) * 4;
    if (!r.seek(offset)) return f;
    const uint8_t* p = r.take(size);
    if (!p) return f;
    f.width = width;
    f.height = height;
    f.pixels.resize(size_t(width) * size_t(height));
    for (size_t i = 0; i < f.pixels.size(); ++i, p += 4)
        f.pixels[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return f;
}

}  // namespace kestrav::testing
