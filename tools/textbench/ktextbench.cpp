// ktextbench: the time to lay out and draw a 400-glyph page into a text
// sprite through the engine's fonts, as the text window does for a line.
//   ktextbench [rounds] [fixed]
// The first round fills the engine's glyph cache (each glyph rasterised
// once); the best of the later rounds is the figure to compare. "fixed"
// uses the engine's host-independent glyph boxes instead of GDI fonts.
#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include <windows.h>

#include "kiv.h"
#include "text/text_window.h"

namespace {

int KIVAPI start_func(void) { return 1; }

double now_ms() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return 1e3 * double(t.QuadPart) / double(f.QuadPart);
}

struct Figures {
    double best, median;
};

Figures summarize(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

// 400 glyphs of kana and kanji, with a colour change and two breaks.
std::string page() {
    const char* glyphs[] = {"\x82\xA0", "\x82\xA2", "\x82\xA4", "\x83\x4A", "\x83\x4C", "\x8A\xBF",
                            "\x8E\x9A", "\x95\xB6", "\x8F\x91", "\x81\x41", "\x81\x42"};
    std::string s;
    for (int i = 0; i < 400; ++i) {
        if (i == 120) s += "<c#FFD080>";
        if (i == 160) s += "</c>";
        if (i == 200 || i == 300) s += "<br>";
        s += glyphs[(i * 7) % 11];
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 200;
    if (rounds < 2) rounds = 2;
    const bool fixed = argc > 2 && strcmp(argv[2], "fixed") == 0;
    SetEnvironmentVariableA("KIV_HEADLESS", "1");
    if (fixed) SetEnvironmentVariableA("KIV_FONT", "fixed");
    EngineParameters p;
    KivDefaultCreate(&p);
    p.start_func = start_func;
    if (!KivInit(&p)) {
        fprintf(stderr, "ktextbench: KivInit failed\n");
        return 1;
    }
    const int32_t font = 28, width = 1104, height = 600;
    KivFontSetFontSize(font);
    const KivHandle sprite = KivSpriteCreate(KivRenderGetActive(), 2048, 1024, 0x1303);
    layout::RevealState reveal{};
    text_reveal_init(width + font, height, font, 0, &reveal);
    const std::string text = page();
    uint32_t colours[2] = {0xFFFFFF, 0};

    std::vector<double> draw, line, frame;
    double first = 0;
    uint32_t length = 0;
    for (int r = 0; r < rounds; ++r) {
        int32_t x = 0, y = 0;
        double t0 = now_ms();
        length = text_layout_draw(sprite, text.c_str(), &x, &y, width, height, font, 0, colours, &reveal);
        double t1 = now_ms();
        // The body step of a line: clear, draw, hide for the reveal.
        KivSpritePaint(sprite, nullptr, 0);
        text_reveal_reset(&reveal);
        x = y = 0;
        text_layout_draw(sprite, text.c_str(), &x, &y, width, height, font, 0, colours, &reveal);
        text_reveal_capture(sprite, &reveal);
        double t2 = now_ms();
        text_reveal_draw(sprite, &reveal, int32_t(length / 2));
        double t3 = now_ms();
        if (r == 0) {
            first = t1 - t0;
            continue;
        }
        draw.push_back(t1 - t0);
        line.push_back(t2 - t1);
        frame.push_back(t3 - t2);
    }
    Figures d = summarize(draw), l = summarize(line), f = summarize(frame);
    printf("ktextbench: 400 glyphs at %d px in a %d x %d box, %s glyphs, %d rounds (reveal length %u)\n", font, width,
           height, fixed ? "fixed" : "GDI", rounds, length);
    printf("  first layout and draw (glyph cache cold)   %8.3f ms\n", first);
    printf("  layout and draw                 best %8.3f ms  median %8.3f ms\n", d.best, d.median);
    printf("  clear, layout, draw and capture best %8.3f ms  median %8.3f ms\n", l.best, l.median);
    printf("  one reveal frame                best %8.3f ms  median %8.3f ms\n", f.best, f.median);
    text_reveal_free(&reveal);
    KivSpriteRelease(KivRenderGetActive(), sprite);
    KivUninit();
    return 0;
}
