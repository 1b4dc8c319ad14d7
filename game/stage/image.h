// Image objects: every picture a script shows is an engine sprite plus the
// game's own copy of its display properties, one pool entry each.
//
// Several producers (commands, actions, .ani players, shakes, parent layers)
// change a property independently, so each property is a stack of separate
// layers summed once a frame and pushed to the sprite:
//
//   base (pos, rot, scale, color, rect)    commands
//   offset (pos_offset, rot_offset, ...)   child links, finished .ani runs
//   frame_*                                running actions, .ani, shakes;
//                                          cleared at the start of each frame
//   action_*, anime_*                      what finished elements left behind
//
// The pool is process-wide: 16 system images from slot 0, the 128 layer
// images from 16, 8 groups of 128 grouped images from 144. Every allocated
// entry sits in one list; the per-frame steps walk only that list.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kiv.h"
#include "stage/graphic_table.h"

struct Vec3 {
    int32_t x, y, z;
};
struct Rect4 {
    int32_t left, top, right, bottom;
};
// Colour offsets, in this order.
struct Argb16 {
    int16_t a, r, g, b;
};

struct ImageObject {
    KivHandle sprite;  // 0 = none
    uint32_t file;     // the file value it was loaded from (0: not from a file)
    uint32_t anime;    // .ani player, 0 = none
    uint32_t slot;     // its own pool index
    // Saved raw with a layer, from pos to aspect_type: keep it whole.
    Vec3 pos;
    Vec3 pos_offset;
    Vec3 rot;
    Vec3 rot_offset;
    uint32_t rect_on;
    Rect4 rect;
    float scale;
    float scale_offset;
    uint32_t color;  // 0xAARRGGBB
    Argb16 color_offset;
    uint32_t aspect_type;
    // Cleared every frame, from frame_action_pos to frame_anime_color.
    Vec3 frame_action_pos;
    Vec3 frame_anime_pos;
    int32_t frame_shake[2];
    Vec3 frame_action_rot;
    Vec3 frame_anime_rot;
    Rect4 frame_rect;
    float frame_action_scale;
    float frame_anime_scale;
    Argb16 frame_action_color;
    Argb16 frame_anime_color;
    // Committed by finished action elements.
    Vec3 action_pos;
    Vec3 action_rot;
    Rect4 action_rect;
    float action_scale;
    Argb16 action_color;
    // Committed by finished .ani elements.
    Vec3 anime_pos;
    Vec3 anime_rot;
    Rect4 anime_rect;
    float anime_scale;
    Argb16 anime_color;
    GraphicRecord graphic;  // the record last applied
    ImageObject* prev;      // null while not in the list
    ImageObject* next;
    char name[32];  // resolved name of a string-register file value
};

static_assert(sizeof(ImageObject) == 480, "ImageObject");
static_assert(offsetof(ImageObject, pos) == 16);
static_assert(offsetof(ImageObject, aspect_type) == 104);
static_assert(offsetof(ImageObject, frame_action_pos) == 108);
static_assert(offsetof(ImageObject, action_pos) == 204);
static_assert(offsetof(ImageObject, anime_pos) == 256);
static_assert(offsetof(ImageObject, graphic) == 308);
static_assert(offsetof(ImageObject, prev) == 440);
static_assert(offsetof(ImageObject, name) == 448);

// The block a layer's save record holds raw, and the per-frame block.
constexpr size_t kImageSavedOffset = offsetof(ImageObject, pos);
constexpr size_t kImageSavedBytes = offsetof(ImageObject, frame_action_pos) - kImageSavedOffset;
constexpr size_t kImageFrameOffset = offsetof(ImageObject, frame_action_pos);
constexpr size_t kImageFrameBytes = offsetof(ImageObject, action_pos) - kImageFrameOffset;
static_assert(kImageSavedBytes == 92, "23 words");

// Pool kinds (kind index) and their bases.
enum ImageKind : uint32_t {
    kImageSystem = 0,  // text window, icons, save-screen and other fixed pictures
    kImageLayer = 1,   // layer n at 16 + n
    kImageGroup = 2,   // group g entry n at 144 + 128 g + n
};
constexpr uint32_t kImageSystemCount = 16;
constexpr uint32_t kImageGroupCount = 8;
constexpr uint32_t kImageGroupSize = 128;
constexpr uint32_t kImagePoolSize = 16 + 128 + kImageGroupCount * kImageGroupSize;  // 1,168

// Takes the slot base[kind] + n, cleared, with scale 1.0 and colour
// 0xFFFFFFFF, at the front of the image list. A slot still in use is
// released first, so a forgotten release never breaks the list. Null for a
// kind or n outside the pool.
ImageObject* image_alloc(uint32_t kind, uint32_t n);
// Releases the .ani player, the sprite at once, and the entry. Null: nothing.
void image_free(ImageObject* image);
// As image_free, but the sprite goes when the sprite queue runs, together
// with the other display changes of that run.
void image_free_notify(ImageObject* image);

// Script image numbers: bits 24..27 kind (0 layer, 1 system, 2 grouped),
// 20..23 group, 0..15 number. -1 (logged) for anything outside the pool.
int image_slot_from_number(uint32_t number);
// The entry at a pool slot (in use or not); null outside the pool.
ImageObject* image_at(int slot);
// The entry an image number names when it is in use, else null.
ImageObject* image_from_number(uint32_t number);

// Loads a picture: '#AARRGGBB' is a colour sprite of w x h (six digits give
// alpha 0); other names are tried as name.vzt, .mpg, .tga, .bmp in that
// order. During a scene skip every sprite is pixel-less. 0 (logged) when
// nothing loads.
KivHandle sprite_load(const char* name, int width, int height, int priority);
// The same with the render and the scene-skip choice given, for callers off
// the game thread.
KivHandle sprite_load_on(KivHandle render, const char* name, int width, int height, int priority, bool scene_skip);

// Effective values: the sums of the layers. x and y leave out the shake.
int32_t image_x(const ImageObject* image);
int32_t image_y(const ImageObject* image);
int32_t image_z(const ImageObject* image);
int32_t image_rotation(const ImageObject* image, int axis);  // 0 x, 1 y, 2 z
float image_scale(const ImageObject* image);
// channel 0 alpha, 1 red, 2 green, 3 blue; clamped to 0..255.
uint8_t image_channel(const ImageObject* image, int channel);
uint32_t image_color(const ImageObject* image);

// Pushes the effective values to the sprite.
void image_apply(ImageObject* image);
// Per-frame steps over the listed entries: the clear first in the frame, the
// apply last.
void image_clear_frame();
void image_apply_all();
// Folds the committed action block into the base values (an action run ended).
void image_commit_all();

// The list, front first (tests and the per-frame walks of other modules).
ImageObject* image_first();
