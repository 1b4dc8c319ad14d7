// kmovie: writes a movie in the engine's container (engine/src/movie_format.cpp).
//
//   kmovie OUT [--fps N[/D]] [--lz4] [--audio SOUND.wav] FRAME...
//       one frame per picture file (.vzt, BMP or TGA, all of one size)
//   kmovie OUT --count W H N [--fps N[/D]] [--lz4] [--audio SOUND.wav]
//       N frames of W x H, frame i a flat 0xFF000000 | i * 0x010203
//
// The default rate is 30 frames a second. A picture repeated in a row is
// stored once. The movie goes to OUT.tmp and is renamed over OUT only when
// complete.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx_image.h"
#include "movie_writer.h"

namespace {

bool read_all(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kmovie OUT [--fps N[/D]] [--lz4] [--audio SOUND.wav] FRAME...\n"
                 "       kmovie OUT --count W H N [--fps N[/D]] [--lz4] [--audio SOUND.wav]\n");
    return 2;
}

bool number(const char* s, uint32_t* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 10);
    if (end == s || *end || v == 0 || v > 0xFFFFFFFFul) return false;
    *out = uint32_t(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string out = argv[1];
    kestrav::fixtures::Movie m;
    std::vector<std::string> frames;
    uint32_t count[3] = {};
    bool counting = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--lz4") {
            m.lz4 = true;
        } else if (a == "--fps" && i + 1 < argc) {
            std::string v = argv[++i];
            size_t slash = v.find('/');
            std::string num = v.substr(0, slash), den = slash == std::string::npos ? "1" : v.substr(slash + 1);
            if (!number(num.c_str(), &m.rate_num) || !number(den.c_str(), &m.rate_den)) return usage();
        } else if (a == "--audio" && i + 1 < argc) {
            if (!read_all(argv[++i], m.audio)) {
                std::fprintf(stderr, "kmovie: cannot read %s\n", argv[i]);
                return 1;
            }
        } else if (a == "--count" && i + 3 < argc) {
            for (int k = 0; k < 3; ++k)
                if (!number(argv[++i], &count[k])) return usage();
            counting = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return usage();
        } else {
            frames.push_back(a);
        }
    }
    if (counting == !frames.empty()) return usage();
    if (counting) {
        uint32_t rn = m.rate_num, rd = m.rate_den;
        bool lz4 = m.lz4;
        std::vector<uint8_t> audio = std::move(m.audio);
        m = kestrav::fixtures::counting_movie(count[0], count[1], count[2], 1);
        m.rate_num = rn;
        m.rate_den = rd;
        m.lz4 = lz4;
        m.audio = std::move(audio);
    }
    for (const std::string& path : frames) {
        std::vector<uint8_t> bytes;
        kiv::gfx::DecodedPicture pic;
        const char* why = "unreadable";
        if (!read_all(path, bytes) || !kiv::gfx::decode_image(bytes.data(), bytes.size(), false, pic, &why)) {
            std::fprintf(stderr, "kmovie: %s: %s\n", path.c_str(), why);
            return 1;
        }
        if (m.frames.empty()) {
            m.width = pic.w;
            m.height = pic.h;
        } else if (pic.w != m.width || pic.h != m.height) {
            std::fprintf(stderr, "kmovie: %s is %ux%u, the movie %ux%u\n", path.c_str(), pic.w, pic.h, m.width,
                         m.height);
            return 1;
        }
        m.frames.push_back(std::move(pic.px));
    }
    if (!kiv::gfx::size_ok(m.width, m.height) || m.width == 0 || m.height == 0 || m.rate_num > m.rate_den * 1000ull) {
        std::fprintf(stderr, "kmovie: size or rate out of range\n");
        return 1;
    }
    std::vector<uint8_t> bytes = kestrav::fixtures::movie_encode(m);
    std::string tmp = out + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok || !MoveFileExA(tmp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(tmp.c_str());
        std::fprintf(stderr, "kmovie: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("kmovie: %s: %zu frames of %ux%u at %u/%u fps, %zu bytes\n", out.c_str(), m.frames.size(), m.width,
                m.height, m.rate_num, m.rate_den, bytes.size());
    return 0;
}
