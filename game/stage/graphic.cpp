/*
 * Holds graphic.dat in memory as a table of records found by name, and puts a record's settings on
 * an image's sprite. Loading reads the whole file, unscrambles it when marked and parses it in
 * place; the table points into that buffer, so the two are dropped together. A found record is
 * copied to the caller, who can pass it to graphic_apply with a mask of the settings wanted.
 */
#include "stage/graphic.h"

#include <string.h>

#include "kiv.h"
#include "stage/image.h"
#include "stage/stage_links.h"
#include "util/log.h"
#include "vm/scramble.h"

namespace {

// Far beyond any real table (some thousand records); keeps size + 1 from wrapping.
constexpr uint32_t kGraphicMaxBytes = 256u << 20;

// The file stays in memory for the table's views into it.
uint8_t* g_file = nullptr;
GraphicTable g_table;

}  // namespace

// The old table goes first, so a failed load leaves none behind.
bool graphic_load() {
    graphic_unload();
    FileInfo info = {};
    HANDLE file = KivFileCreate("graphic.dat", &info);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
    // One byte more, zero, as every whole-file buffer of the game.
    uint8_t* bytes = info.size < kGraphicMaxBytes ? static_cast<uint8_t*>(KivMemoryAlloc(info.size + 1, 1)) : nullptr;
    if (bytes == nullptr) {
        CloseHandle(file);
        log_error("graphic.dat error : %s", "no memory for the file");
        return false;
    }
    DWORD got = 0;
    BOOL read = ReadFile(file, bytes, info.size, &got, nullptr);
    CloseHandle(file);
    const char* reason = nullptr;
    if (!read || got != info.size) {
        reason = "short read";
    } else {
        // The header itself is never scrambled, as the mark is read from its first byte.
        if (info.size > kGraphicHeaderBytes && bytes[0] == kScrambledTableMark)
            unscramble_data(bytes + kGraphicHeaderBytes, info.size - kGraphicHeaderBytes);
        graphic_table_parse(&g_table, bytes, info.size, &reason);
    }
    if (reason != nullptr) {
        log_error("graphic.dat error : %s", reason);
        memset(&g_table, 0, sizeof(g_table));
        KivMemoryFree(bytes);
        return false;
    }
    g_file = bytes;
    return true;
}

// The table is cleared before the buffer its views point into is freed.
void graphic_unload() {
    memset(&g_table, 0, sizeof(g_table));
    KivMemoryFree(g_file);
    g_file = nullptr;
}

bool graphic_loaded() { return g_table.loaded; }

bool graphic_find(const char* name, GraphicRecord* out) { return graphic_table_find(&g_table, name, out); }

// The whole record is kept on the image even when the mask lets few settings through; a record
// without flags changes nothing.
void graphic_apply(ImageObject* image, const GraphicRecord* record, uint32_t mask) {
    if (image == nullptr || record == nullptr || record->flags == 0) return;
    memcpy(&image->graphic, record, sizeof(GraphicRecord));
    const uint32_t m = mask & record->flags;
    const KivHandle sprite = image->sprite;
    if (m & kGraphicRenderMode) KivSpriteSetRenderMode(sprite, record->render_mode + 1);
    if ((m & kGraphicAnime) && kStageLinks.anime_attach) {
        char name[kGraphicNameBytes + 1];
        graphic_field(name, record->anime);
        kStageLinks.anime_attach(image, name);
    }
    if (m & kGraphicColor) KivSpriteSetColor(sprite, record->color);
    // The scale is in percent: 150 becomes 1.5.
    if (m & kGraphicScale) KivSpriteSetScale(sprite, float(record->scale) / 100.0f);
    if (m & kGraphicPosition) KivSpriteMovePos(sprite, float(record->x), float(record->y), 0.0f);
    if (m & kGraphicCenter) KivSpriteSetCenterOffset(sprite, record->center_x, record->center_y);
}

bool graphic_module_init(CommandContext*) { return graphic_load(); }

void graphic_module_uninit(CommandContext*) { graphic_unload(); }
