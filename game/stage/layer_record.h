// The sprite layers' area of the command context: 128 layers, then the 8
// face slots. Kept apart from layers.h because context.h places it and must
// not see the rest of the stage.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ImageObject;
struct FxSlot;

constexpr uint32_t kLayerCount = 128;
constexpr uint32_t kSavedLayerCount = 64;  // layers 64..127 are not kept in save data
constexpr uint32_t kFaceSlotCount = 8;
constexpr uint32_t kOpSlotCount = 8;
constexpr uint32_t kOpSlotWords = 8;

// Layer flags.
constexpr uint32_t kLayerFilterBits = 0xFFFFu;  // bit i: filter index i was set
constexpr uint32_t kLayerOpSlots = 0x40000u;    // op slots in use
constexpr uint32_t kLayerShaking = 0x200000u;
constexpr uint32_t kLayerMovie = 0x400000u;        // the image is a movie sprite
constexpr uint32_t kLayerAsyncLoaded = 0x800000u;  // loaded by sp_load
constexpr uint32_t kLayerLocked = 0x1000000u;      // screen shakes leave it alone

// Op slot word 0: the kind, and the bit of a child link.
constexpr uint32_t kOpChildLink = 0x10000000u;

// Transition states.
constexpr uint32_t kTransitionNone = 0;
constexpr uint32_t kTransitionClearing = 1;  // the layer is freed when it ends
constexpr uint32_t kTransitionShowing = 2;

constexpr uint32_t kShakeEndless = 0xFFFFFFFFu;

struct SpriteLayer {
    ImageObject* image;  // pool slot 16 + n; null = empty layer
    FxSlot* fx;
    uint32_t user;
    uint32_t flags;
    // Layer transition: between preparing commands and the queue run.
    uint32_t transition_state;
    uint32_t copy_kept;  // the old sprite is held here, not by the image
    uint32_t transition_handle;
    uint32_t new_sprite;
    uint32_t old_sprite;
    uint32_t transition_mode;
    uint32_t transition_time;
    uint32_t shake_mode;       // 0 vertical, 1 horizontal, 2 both
    uint32_t shake_amplitude;  // pixels, at least 1
    uint32_t shake_time;       // ms, kShakeEndless
    uint32_t shake_start;
    uint32_t movie_loop;
    uint32_t op_slots[kOpSlotCount][kOpSlotWords];
};

struct FaceSlot {
    int32_t layer;           // -1 = none
    int32_t priority_shift;  // -134 x the priority given to face_init
    int32_t x, y;            // -1 = none
};

struct SpriteLayers {
    SpriteLayer layer[kLayerCount];
    FaceSlot face[kFaceSlotCount];
};

static_assert(sizeof(SpriteLayer) == 320, "SpriteLayer");
static_assert(offsetof(SpriteLayer, transition_state) == 16);
static_assert(offsetof(SpriteLayer, shake_mode) == 44);
static_assert(offsetof(SpriteLayer, movie_loop) == 60);
static_assert(offsetof(SpriteLayer, op_slots) == 64);
static_assert(sizeof(FaceSlot) == 16, "FaceSlot");
static_assert(offsetof(SpriteLayers, face) == 40960);
