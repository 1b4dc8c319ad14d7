// The save controller: the snapshot buffers, the thumbnail and the settings
// of the save screens, in its area of the command context.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kSaveBufferBytes = 1048576;
// Packed prev data of a full, incompressible save buffer: every word plus one
// flag byte per eight words.
constexpr uint32_t kPrevBufferBytes = kSaveBufferBytes + kSaveBufferBytes / 32;
constexpr uint32_t kSaveTextBytes = 512;
constexpr uint32_t kAfterLoadNone = 0xFFFFFFFFu;
constexpr uint32_t kThumbnailWidth = 128;
constexpr uint32_t kThumbnailHeight = 72;
constexpr uint32_t kMosaicBlock = 6;

struct SaveController {
    uint32_t mosaic;  // per-save mosaic thumbnail; saved
    uint32_t thumb_width;
    uint32_t thumb_height;
    uint32_t capture;        // 1: each snapshot captures the screen; 0: keep the loaded image
    uint32_t* thumb_pixels;  // thumb_bytes, KivMemoryAlloc
    uint32_t thumb_bytes;    // thumb_width * thumb_height * 4
    uint32_t text_rect_width;
    uint32_t text_rect_height;
    uint32_t resume_pc;   // absolute offset into Script.src
    uint32_t title_text;  // script value of save_set_title
    uint16_t font_size;
    uint16_t font_type;
    uint16_t font_effect;
    uint32_t font_colour;
    uint32_t edge_colour;
    uint32_t after_load_label;  // code offset, kAfterLoadNone = none
    uint32_t snapshot_ready;
    uint32_t save_point_lock;  // non-zero: save points take no snapshot
    uint8_t* save_buffer;      // kSaveBufferBytes
    uint32_t cursor;
    uint32_t end;
    uint8_t* prev_buffer;    // kPrevBufferBytes
    uint32_t prev_raw_size;  // 0 = no prev data
    uint32_t prev_packed_size;
    char save_text[kSaveTextBytes];
    // A piece of the snapshot did not fit and everything after it was left
    // out: the snapshot must not be written to a slot.
    uint32_t overflowed;
};

static_assert(offsetof(SaveController, font_size) == 40, "save controller layout");
static_assert(offsetof(SaveController, font_colour) == 48, "save controller layout");
static_assert(offsetof(SaveController, save_text) == 92, "save controller layout");
static_assert(sizeof(SaveController) == 608, "save controller layout");
