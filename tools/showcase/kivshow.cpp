// The engine's drawing on its own:  kivshow.exe WORK_DIR
//
// A picture (a .vzt file written to WORK_DIR and loaded through the engine's
// file system), half-transparent and rotated sprites and a Japanese text
// sprite, composed by the engine frame by frame. The demo runs it headless with
// the engine's frame dump to show what the compositor draws while the game's
// own presentation commands are not built yet.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kiv.h"
#include "vzt_writer.h"

namespace {

// Writes a generated picture to disk, starts the engine and lets one task build and animate a
// scene of five sprites. main stores the path here and closes the file before KivInit, because
// show_first loads the picture from it. show_start creates the task, show_first runs once to build
// the scene, and show_frame then takes over for the later frames. The callbacks share a Show block
// that is allocated with the task and handed to them as data.
std::string g_picture;

struct Show {
    KivHandle back, picture, glass, text, caption;
    uint32_t frame;
};

std::vector<uint8_t> picture_file() {
    kestrav::fixtures::VztPicture pic;
    pic.width = 360;
    pic.height = 360;
    pic.x = 120;
    pic.y = 180;
    pic.pixels.resize(pic.width * pic.height);
    for (uint32_t y = 0; y < pic.height; ++y)
        for (uint32_t x = 0; x < pic.width; ++x) {
            double dx = x - 180.0, dy = y - 180.0, r = std::sqrt(dx * dx + dy * dy);
            // Opaque up to radius 170, then a ten-pixel fade so the disc has a soft edge: r = 175
            // gives 0xFF * 5 / 10 = 127. From 180 outwards it is transparent.
            uint32_t a = r < 170 ? 0xFF : r < 180 ? (uint32_t)(0xFF * (180 - r) / 10) : 0;
            // Both ramps stay within a byte, so the shifts below do not spill into the next
            // channel: red ends at 0xFE for x = 359, green at 0xCE for y = 359.
            uint32_t red = 0x40 + (x * 0xBF) / pic.width, green = 0x30 + (y * 0x9F) / pic.height;
            // Squares of 40 pixels: (50, 10) gives 1 + 0, odd, so 0xE0; (50, 50) gives 2, even, so
            // 0x60.
            uint32_t blue = ((x / 40 + y / 40) & 1) ? 0xE0 : 0x60;
            pic.pixels[y * pic.width + x] = a << 24 | red << 16 | green << 8 | blue;
        }
    return kestrav::fixtures::vzt_encode(pic, true);
}

int KIVAPI show_frame(void* data) {
    auto* s = static_cast<Show*>(data);
    ++s->frame;
    KivSpriteSetRotateEx(s->glass, 0, 0, (int)(s->frame % 360));
    // The alpha swings between 0x40 and 0xC0, about once in 126 frames. It never goes negative, so
    // the cast to unsigned is well defined, and the cast applies before the shift.
    KivSpriteSetColor(s->glass, (uint32_t)(0x80 + 0x40 * std::sin(s->frame / 20.0)) << 24 | 0x60C0FF);
    return 0;
}

int KIVAPI show_first(void* data) {
    auto* s = static_cast<Show*>(data);
    KivHandle render = KivRenderGetActive();

    s->back = KivSpriteCreate(render, 1280, 720, 9000);
    int32_t pitch = 0, rows = 0;
    // The pixels are written, and the sprite unlocked, only if the lock succeeded. pitch is used
    // as a count of pixels, not bytes.
    if (uint32_t* px = KivSpriteLock(s->back, &pitch, &rows)) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 1280; ++x)
                px[y * pitch + x] = 0xFF000000u | (uint32_t)(0x10 + y / 8) << 8 | (uint32_t)(0x30 + x / 10);
        KivSpriteUnlock(s->back);
    }

    s->picture = KivSpriteLoad(render, g_picture.c_str(), 5000);

    s->glass = KivSpriteCreate(render, 300, 200, 4000);
    KivSpritePaint(s->glass, nullptr, 0xFFFFFFFFu);
    KivSpriteSetPos(s->glass, 760, 120, 0);

    // The font calls take no sprite, so they must come before the text they are meant for; the
    // caption changes them once the first text exists.
    KivFontSetFontSize(48);
    KivFontSetEffect(1);
    KivFontSetColor(0xFFFFFF, 0x202040);
    s->text = KivSpriteCreateText(render, "ケストラヴ エンジン：描画のテスト", 100, -1);
    KivSpriteSetPos(s->text, 120, 580, 0);
    KivFontSetFontSize(28);
    KivFontSetEffect(2);
    KivFontSetColor(0xFFE080, 0x000000);
    s->caption = KivSpriteCreateText(render, "半透明・回転・文字の合成", 100, -1);
    KivSpriteSetPos(s->caption, 760, 360, 0);

    for (KivHandle h : {s->back, s->picture, s->glass, s->text, s->caption}) KivSpriteViewCtrl(h, 1);
    // Replaces this callback, so the sprites are created only once.
    KivTaskChangeNext(show_frame);
    return 0;
}

int KIVAPI show_destroy(void*) { return 0; }

int KIVAPI show_start(void) {
    void* data = nullptr;
    KivHandle task = KivTaskCreate(show_first, show_destroy, sizeof(Show), &data, 1, 0, "Showcase");
    // Succeeds only with both a task and its data block, since the callbacks use the block without
    // a null check.
    return task && data ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivshow WORK_DIR\n");
        return 2;
    }
    g_picture = std::string(argv[1]) + "\\picture.vzt";
    auto bytes = picture_file();
    FILE* f = std::fopen(g_picture.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "kivshow: cannot write %s\n", g_picture.c_str());
        return 1;
    }
    // Closing flushes the picture to disk before the engine opens it.
    std::fclose(f);

    EngineParameters p;
    KivDefaultCreate(&p);
    p.instance = GetModuleHandleA(nullptr);
    p.title = p.class_name = "KIV showcase";
    p.start_func = show_start;
    if (!KivInit(&p)) {
        std::fprintf(stderr, "kivshow: the engine did not start\n");
        return 1;
    }
    KivRun();
    KivUninit();
    return 0;
}
