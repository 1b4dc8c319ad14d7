// The script buttons' save block (its layout: ui_save_format.h). Groups 0
// to 3 come back with their sounds, role slots and entries; hit modes,
// enables, toggle rows, locks and hover state do not.
#include <string.h>

#include <memory>
#include <new>

#include "kiv.h"
#include "stage/graphic.h"
#include "stage/image.h"
#include "ui/buttons.h"
#include "ui/ui_save_format.h"
#include "util/log.h"

namespace {

// Writes the first button groups into a save and builds them again from one. Saving stores each
// group's sound values and role slots, then its entries one by one, with 0 standing for an unused
// group or an empty entry. Restoring reads the whole block into memory and checks it before
// anything live is touched. Only with apply set are the live groups emptied and the engine groups,
// images and sprites made anew, because handles from the saving run mean nothing in a later one.
uifmt::Limits limits_of(const CommandContext* c) {
    // The first 16 bytes are not counted and a name takes 32 bytes: 80 bytes give (80 - 16) / 32 =
    // 2 names. The size test comes first because the unsigned subtraction would wrap below 16.
    const uint32_t names = c->data.file && c->data.file_size >= 16 ? (c->data.file_size - 16) / 32 : 0;
    return {names, kStringRegisterCount, {c->machine.code_base, c->machine.size}};
}

// Zero means no sound here, because cmd_btn_init stores 0 for a sound given as kValueNone.
KivHandle restore_sound(CommandContext* c, uint32_t value) {
    if (value == 0 || value == kValueNone) return 0;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, value, 0);
    return button_sound_load(c, name);
}

void rebuild_entry(CommandContext* c, uint32_t group, uint32_t index, const uifmt::Entry& s) {
    ButtonGroup& g = c->button_groups.group[group];
    ButtonEntry& e = g.entries[index];
    ImageObject* image = image_alloc(kImageGroup, group * kButtonEntryCount + index);
    SpriteInfo info;
    memcpy(&info, s.info, sizeof info);
    memcpy(reinterpret_cast<uint8_t*>(image) + kImageSavedOffset, s.image, kImageSavedBytes);
    char name[kFileNameBytes] = {};
    // A tagged value only refers to a string register, whose text may have changed since. The text
    // kept in the save is used instead, with strnlen bounding the read in case the saved field has
    // no terminator.
    if (s.file & kStringRegisterTag) {
        memcpy(name, s.name, strnlen(s.name, sizeof image->name - 1));
        memcpy(image->name, name, sizeof image->name - 1);
    } else {
        resolve_file_value(name, &c->data, s.file, 0);
    }
    GraphicRecord record;
    if (graphic_find(name, &record)) {
        char file[kGraphicNameBytes + 1];
        graphic_field(file, record.file);
        memcpy(name, file, sizeof name);
    }
    image->sprite = sprite_load(name, 1280, 720, int(info.priority));
    if (image->sprite == 0) {
        // A picture that is gone leaves the entry empty.
        image_free(image);
        e = ButtonEntry{};
        return;
    }
    KivButtonEntry(g.handle, image->sprite);
    KivSpriteSetInfo(image->sprite, &info);
    // Only two parts of the record are applied, where cmd_btn_set applies all of it. Position,
    // colour and the like must stay as the save left them.
    graphic_apply(image, &record, kGraphicRenderMode | kGraphicAnime);
    image->file = s.file;
    e.image = image;
    e.click = s.click;
    e.on_mouse = s.on_mouse;
    e.off_mouse = s.off_mouse;
}

}  // namespace

void btn_save(CommandContext* c, SaveOut& out) {
    for (uint32_t gi = 0; gi < kSavedButtonGroups; ++gi) {
        const ButtonGroup& g = c->button_groups.group[gi];
        out.u32(g.in_use);
        if (g.in_use == 0) continue;
        out.u32(g.sound[0]);
        out.u32(g.sound[1]);
        for (int32_t r : g.roles) out.i32(r);
        for (uint32_t i = 0; i < kButtonEntryCount; ++i) {
            const ButtonEntry& e = g.entries[i];
            const ImageObject* image = e.image;
            if (image == nullptr) {
                out.u32(0);
                continue;
            }
            if (image->file == 0) {
                // File value 0 is the empty marker: written in full, the entry
                // would be read back as empty and everything after it misread.
                log_error("btn_save : btn[%d][%d] has file value 0 and is saved empty", gi, i);
                out.u32(0);
                continue;
            }
            out.u32(image->file);
            out.put(&e, sizeof e);
            SpriteInfo info = {};
            // The on-mouse routine may have changed the hovered sprite. Hover is not restored, so
            // the look recorded on entering is saved instead; otherwise the entry would come back
            // stuck in its hovered look.
            if (image == g.hovered_image) {
                info = g.hover_info;
            } else {
                KivSpriteGetInfo(image->sprite, &info);
            }
            out.put(&info, sizeof info);
            out.put(reinterpret_cast<const uint8_t*>(image) + kImageSavedOffset, kImageSavedBytes);
            if (image->file & kStringRegisterTag) out.put(image->name, sizeof image->name);
        }
    }
}

bool btn_restore(CommandContext* c, SaveIn& in, bool apply) {
    static_assert(sizeof(SpriteInfo) == uifmt::kSpriteInfoBytes && kImageSavedBytes == uifmt::kImageBlockBytes);
    std::unique_ptr<uifmt::ButtonBlock> block(new (std::nothrow) uifmt::ButtonBlock);
    if (!block) return in.fail("no memory for the button block");
    if (!uifmt::read_button_block(in, limits_of(c), block.get())) {
        if (!apply) log_error("save data error : btn : %s", in.error());
        return false;
    }
    // Without apply this is a trial run: the block has been read and checked, and the live buttons
    // are unchanged.
    if (!apply) return true;
    // Normally the reset has emptied every group already.
    btn_uninit_all(c);
    for (uint32_t gi = 0; gi < uifmt::kGroups; ++gi) {
        const uifmt::Group& s = block->groups[gi];
        ButtonGroup& g = c->button_groups.group[gi];
        if (s.in_use == 0) continue;
        g.in_use = 1;
        g.sound[0] = s.sound[0];
        g.sound[1] = s.sound[1];
        memcpy(g.roles, s.roles, sizeof g.roles);
        KivHandle a = restore_sound(c, s.sound[0]), b = restore_sound(c, s.sound[1]);
        // The engine group must exist before the entries are rebuilt, since rebuild_entry
        // registers each sprite with it.
        g.handle = KivButtonCreateEx(a, b, 0);
        if (g.handle == 0) {
            KivSoundRelease(a);
            KivSoundRelease(b);
        }
        for (uint32_t i = 0; i < kButtonEntryCount; ++i)
            if (s.entries[i].file != 0) rebuild_entry(c, gi, i, s.entries[i]);
    }
    // btn_update does nothing while the guard length is nonzero, so a guard left from before the
    // load would hold up the restored buttons.
    c->input_guard.start = 0;
    c->input_guard.length = 0;
    return true;
}
