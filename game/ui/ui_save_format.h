// The save blocks of the script buttons and of the choice, as bytes: what a
// snapshot holds and the checks a reader makes before anything is rebuilt.
// Little-endian.
//
// Buttons, groups 0..3 in order:
//
//   4      in use; 0 ends the group here
//   8      sound 1, sound 2: file values (0 = none)
//   16     role slots 0..3 (i32, -1 = none)
//   then for each of the 128 entries:
//     4    file value of the entry's image; 0 = empty entry, nothing else follows
//     16   the entry: image reference (not read), click, on-mouse and
//          off-mouse labels (code offsets, 0 = none)
//     76   the engine's SpriteInfo of the entry's sprite
//     92   the image's pos .. aspect_type, raw
//     32   the image's name, only for a string-register file value
//
// Choice, 28 bytes: button image (file value), normal, hover and third
// colour, hover, leave and decide labels (code offsets, 0 = none).
//
// Platform-free: no windows.h, no kiv.h.
#pragma once
#include <stdint.h>

#include "byte_reader.h"
#include "save/save_format.h"

namespace uifmt {

constexpr uint32_t kGroups = 4;
constexpr uint32_t kEntries = 128;
constexpr uint32_t kRoles = 4;
constexpr uint32_t kEntryRecordBytes = 16;
constexpr uint32_t kSpriteInfoBytes = 76;
constexpr uint32_t kSpriteInfoPriorityAt = 0x34;
constexpr uint32_t kImageBlockBytes = 92;
constexpr uint32_t kNameBytes = 32;
constexpr uint32_t kStringRegisterTag = 0x10000000u;
constexpr uint32_t kValueNone = 0x0FFFFFFFu;
constexpr uint32_t kSelectBlockBytes = 28;
// The engine keeps priorities below this.
constexpr uint32_t kPriorityLimit = 0x80000000u;

// What the values in a block may name.
struct Limits {
    uint32_t file_names;        // File.dat names
    uint32_t string_registers;  // 8
    savefmt::CodeBounds code;
};

// A file value that names a picture or a sound: a File.dat name or a string
// register.
bool file_value_ok(uint32_t value, const Limits& limits);
// A label: 0, or an offset from the code base to a place in the code.
bool label_ok(uint32_t offset, const Limits& limits);

struct Entry {
    uint32_t file;  // 0 = empty
    uint32_t click, on_mouse, off_mouse;
    const uint8_t* info;        // kSpriteInfoBytes
    const uint8_t* image;       // kImageBlockBytes
    char name[kNameBytes + 1];  // string-register values only; always terminated
};

struct Group {
    uint32_t in_use;
    uint32_t sound[2];
    int32_t roles[kRoles];
    Entry entries[kEntries];
};

struct ButtonBlock {
    Group groups[kGroups];
};

// Reads the buttons' block from the reader's position; the pointers lie in
// the bytes it covers. On a refusal the reader fails with the reason and
// *out is left incomplete.
bool read_button_block(kestrav::ByteReader& in, const Limits& limits, ButtonBlock* out);

struct SelectBlock {
    uint32_t image;
    uint32_t normal_colour, hover_colour, third_colour;
    uint32_t hover_label, leave_label, decide_label;
};

bool read_select_block(kestrav::ByteReader& in, const Limits& limits, SelectBlock* out);

}  // namespace uifmt
