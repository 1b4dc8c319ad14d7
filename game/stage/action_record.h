// The actions' area of the command context: 8 slots of 32 parallel lines,
// each line up to 32 sections run one after another. Kept apart from
// actions.h because context.h places it. A slot is also the save file's slot
// image, word for word, so every field is a 32-bit word.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kActionSlotCount = 8;
constexpr uint32_t kActionLineCount = 32;
constexpr uint32_t kActionSectionCount = 32;
constexpr uint32_t kActionKindCount = 20;
constexpr uint32_t kActionSectionWords = 18;

// Section words.
constexpr uint32_t kActionWordTarget = 0;
constexpr uint32_t kActionWordKind = 16;
constexpr uint32_t kActionWordDuration = 17;

// Slot modes.
constexpr uint32_t kActionRun = 1;
constexpr uint32_t kActionSync = 2;
constexpr uint32_t kActionLoop = 3;

// Element kinds, in the order of the callback tables.
enum ActionKind : uint32_t {
    kActMove = 0,
    kActShake = 1,
    kActAlpha = 2,
    kActWait = 3,
    kActRotate = 4,
    kActScale = 5,
    kActMoveToStand = 6,
    kActMoveEaseOut = 7,
    kActMoveEaseIn = 8,
    kActSound = 9,
    kActWave = 10,
    kActRectPos = 11,
    kActRect = 12,
    kActScaleEase = 13,
    kActRotateEase = 14,
    kActMoveSine = 15,
    kActRectEase = 16,
    kActColor = 17,
    kActCircleMove = 18,
    kActCircle = 19,
};

// Word 0 the target (image-object pool index, -1 none; a sound-effect
// channel for kind 9), words 1..15 the kind's parameters, word 16 the kind,
// word 17 the duration in ms (at least 1).
struct ActionSection {
    uint32_t word[kActionSectionWords];
};

struct ActionLineState {
    uint32_t started;
    uint32_t end_time;  // ms after the slot's start at which the running section ends
    uint32_t section;   // the running section, or the count when the line is done
};

struct ActionLine {
    int32_t count;     // sections, 0..32
    uint32_t runtime;  // the running section's runtime record (a 32-bit pointer), 0 = none
    ActionSection section[kActionSectionCount];
};

struct ActionSlot {
    uint32_t running;
    uint32_t cycle_done;  // an endless loop finished a cycle in this frame
    uint32_t last_line;   // written at the start; nothing reads it
    uint32_t reserved;
    uint32_t start;     // ms: the start, or the start of the current loop cycle
    uint32_t duration;  // ms (run, sync), or the loop count (-1 endless)
    uint32_t mode;      // kActionRun, kActionSync, kActionLoop
    ActionLineState state[kActionLineCount];
    ActionLine line[kActionLineCount];
};

static_assert(sizeof(ActionSection) == 72);
static_assert(sizeof(ActionLine) == 2312);
static_assert(offsetof(ActionSlot, state) == 28);
static_assert(offsetof(ActionSlot, line) == 412);
static_assert(sizeof(ActionSlot) == 74396, "the save file's slot image");

struct ActionState {
    uint32_t active;  // the slot the add commands fill, 0..7
    uint32_t clear_mark[kActionSlotCount];
    ActionSlot slot[kActionSlotCount];
    uint32_t push_slot;
    ActionSlot* push_buffer;  // a frozen copy of one slot, or null
    uint32_t waiting;         // action_sync_wait is waiting
    int32_t waited_slot;      // the slots 0 up to this one are waited for
};

static_assert(offsetof(ActionState, slot) == 36);
static_assert(sizeof(void*) != 4 || sizeof(ActionState) == 595220, "the actions' area");
