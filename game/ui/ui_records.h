// The areas of the command context that the script buttons, the system
// buttons and the choices keep. Kept apart from the modules' headers because
// context.h places them and must not see the rest of the modules.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kiv.h"

struct ImageObject;

constexpr uint32_t kButtonGroupCount = 8;
constexpr uint32_t kButtonEntryCount = 128;
constexpr uint32_t kSavedButtonGroups = 4;  // groups 4..7 are not kept in save data
constexpr uint32_t kButtonRoleCount = 4;
constexpr uint32_t kSystemButtonCount = 32;
constexpr uint32_t kSelectItemCount = 16;

// One button: an image object of the pool and the code offsets of its
// routines (relative to the code base, 0 = none).
struct ButtonEntry {
    ImageObject* image;  // null = empty entry
    uint32_t click;
    uint32_t on_mouse;
    uint32_t off_mouse;
};

struct ButtonGroup {
    uint32_t in_use;
    uint32_t key_release;  // btn_key_release_reset, btn_wait_key_release
    uint32_t locked;
    uint32_t lock_duration;  // ms, 0 = until btn_unlock
    uint32_t lock_start;
    int32_t clicked;  // last clicked, entered and left entries
    int32_t hovered;
    int32_t left;
    KivHandle handle;            // engine button group
    ButtonEntry* hovered_entry;  // its on-mouse routine ran and the mouse has not left it
    uint32_t sound[2];           // file values the group's sounds came from; 0 = none
    ButtonEntry entries[kButtonEntryCount];
    ImageObject* hovered_image;
    SpriteInfo hover_info;  // the hovered entry's sprite when the mouse entered it
    // Entries the system commands and the text window drive; -1 = none.
    // 0 skip button, 1 auto button, 2 voice button, 3 name button.
    int32_t roles[kButtonRoleCount];
};

struct ButtonGroups {
    ButtonGroup group[kButtonGroupCount];
};

// A fixed input bound to a script label (module 12).
struct SystemButton {
    uint32_t set;
    uint32_t enabled;
    uint32_t held_mask;  // 0xFFFFFFFF: held keys fire it too
    uint32_t label;      // code offset, 0 = none
};

// The choice. state: low half the selection (0 none, i + 1 item i under the
// mouse, (i + 1) | 0x200 item i decided), high half the low half of one
// update earlier.
struct SelectState {
    uint32_t active;  // end_select reacts to input only while it is 1
    uint32_t lock;    // every item uses cell rows 0 and 1
    int32_t count;    // items built
    int32_t cursor;   // keyboard cursor, -1 = none yet
    uint32_t image;   // file value of every item's button
    uint32_t normal_colour;
    uint32_t hover_colour;
    uint32_t third_colour;  // kept and saved; nothing reads it
    uint32_t state;
    uint32_t decide_label;  // code offsets, 0 = none
    uint32_t hover_label;
    uint32_t leave_label;
    // Per built item. A released sprite leaves 0 behind.
    KivHandle button[kSelectItemCount];
    KivHandle text[kSelectItemCount];
    uint32_t jump[kSelectItemCount];  // code offset
    uint32_t row[kSelectItemCount];   // cell row when not hovered
    uint32_t flags[kSelectItemCount];
};

constexpr uint32_t kSelectShown = 0x1;
constexpr uint32_t kSelectEnabled = 0x2;
constexpr uint32_t kSelectDecided = 0x200;

static_assert(sizeof(ButtonEntry) == 16, "ButtonEntry is 16 bytes");
static_assert(sizeof(ButtonGroup) == 2192, "ButtonGroup");
static_assert(offsetof(ButtonGroup, entries) == 48);
static_assert(sizeof(SystemButton) == 16, "SystemButton is 16 bytes");
static_assert(offsetof(SelectState, button) == 48);
