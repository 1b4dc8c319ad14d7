/*
 * Turns the bytes of the two save blocks into records and refuses values that name no file,
 * register, role slot or place in the code. One reader's position runs through groups and entries,
 * so reads must keep the stored order and consume optional fields exactly. Values are judged only
 * after the reader reports that the bytes were there. Sprite and image bytes are not copied: an
 * entry points into the reader's data, which must outlive it.
 */
#include "ui/ui_save_format.h"

#include <string.h>

namespace uifmt {

// The top four bits choose the limit: with 8 registers 0x10000007 passes and 0x10000008 fails.
// Every other value is compared whole with the number of file names.
bool file_value_ok(uint32_t value, const Limits& limits) {
    if ((value & 0xF0000000u) == kStringRegisterTag) return (value & 0x0FFFFFFFu) < limits.string_registers;
    return value < limits.file_names;
}

bool label_ok(uint32_t offset, const Limits& limits) {
    if (offset == 0) return true;
    // The sum is made in 64 bits so that a huge offset cannot wrap round to a low address that
    // looks like code.
    const uint64_t pc = uint64_t(limits.code.base) + offset;
    return pc <= 0xFFFFFFFFu && savefmt::pc_in_code(uint32_t(pc), limits.code);
}

namespace {

// A sound value: none in either of its forms, or something to load.
bool sound_ok(uint32_t value, const Limits& limits) {
    return value == 0 || value == kValueNone || file_value_ok(value, limits);
}

bool read_entry(kestrav::ByteReader& in, const Limits& limits, Entry* e) {
    in.skip(4);  // the image reference as it was in memory
    e->click = in.u32();
    e->on_mouse = in.u32();
    e->off_mouse = in.u32();
    e->info = in.take(kSpriteInfoBytes);
    e->image = in.take(kImageBlockBytes);
    e->name[0] = 0;
    // The caller has already read the file value. The name must be consumed here, or the next
    // entry would start inside it.
    if (e->file & kStringRegisterTag) in.field_string(e->name, sizeof e->name, kNameBytes);
    if (!in.ok()) return false;
    if (!in.check(file_value_ok(e->file, limits), "button picture is no file")) return false;
    if (!in.check(label_ok(e->click, limits) && label_ok(e->on_mouse, limits) && label_ok(e->off_mouse, limits),
                  "button label outside the code"))
        return false;
    return in.check(kestrav::load_u32(e->info + kSpriteInfoPriorityAt) < kPriorityLimit,
                    "button priority past the engine's range");
}

}  // namespace

bool read_button_block(kestrav::ByteReader& in, const Limits& limits, ButtonBlock* out) {
    for (Group& g : out->groups) {
        memset(&g, 0, sizeof g);
        g.in_use = in.u32();
        if (!in.ok()) return false;
        if (g.in_use == 0) {
            // Zero is a valid entry index, so the cleared roles of an unused group have to become
            // -1.
            for (int32_t& r : g.roles) r = -1;
            continue;
        }
        g.sound[0] = in.u32();
        g.sound[1] = in.u32();
        for (int32_t& r : g.roles) r = in.i32();
        if (!in.ok()) return false;
        if (!in.check(sound_ok(g.sound[0], limits) && sound_ok(g.sound[1], limits), "button sound is no file"))
            return false;
        for (int32_t r : g.roles)
            if (!in.check(r >= -1 && r < int32_t(kEntries), "button role slot out of range")) return false;
        for (Entry& e : g.entries) {
            e.file = in.u32();
            if (!in.ok()) return false;
            if (e.file != 0 && !read_entry(in, limits, &e)) return false;
        }
    }
    return true;
}

bool read_select_block(kestrav::ByteReader& in, const Limits& limits, SelectBlock* out) {
    // Filled locally, so a refusal leaves the caller's record untouched.
    SelectBlock b;
    b.image = in.u32();
    b.normal_colour = in.u32();
    b.hover_colour = in.u32();
    b.third_colour = in.u32();
    b.hover_label = in.u32();
    b.leave_label = in.u32();
    b.decide_label = in.u32();
    if (!in.ok()) return false;
    if (!in.check(
            label_ok(b.hover_label, limits) && label_ok(b.leave_label, limits) && label_ok(b.decide_label, limits),
            "choice routine outside the code"))
        return false;
    *out = b;
    return true;
}

}  // namespace uifmt
