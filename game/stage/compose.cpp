// Drawing into a layer's sprite, sprites made to a size or from a text,
// filters and child layers (module 3).
//
// Pixels drawn into an engine sprite cannot go into save data, so each
// drawing is kept as one of the layer's 8 op slots and drawn again after a
// load:
//
//   word 0   kind: 1 blend a file, 2 copy another layer, 3 copy a file,
//            4 alpha mask from a .tga; bit 0x10000000 a child link
//   word 1   file value (1, 3, 4), source layer (2) or child layer (link)
//   2, 3     destination x, y      4, 5  source x, y      6, 7  width, height
//
// A slot holds one thing: a drawing recorded over a child link ends the
// link, and a link made in a slot replaces its drawing, since both keep
// their layer or file in word 1.
#include "stage/compose.h"

#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "services/file_commands.h"
#include "stage/image.h"
#include "stage/layers.h"
#include "stage/sprite_queue.h"
#include "util/image.h"
#include "util/log.h"
#include "util/text.h"

namespace {

// Draws into layer sprites, creates them and links them to one another on behalf of script
// commands. Each command pops its arguments from the value stack, checks the layer and reports
// through set_result. The four drawing commands share compose_command, which fills an op slot and
// then draws by calling sprite_replay on it, so a first drawing and a later redraw take one path.
// Child links use the same slots but draw nothing: sprite_children_follow reads them and places
// the children from their parents' current values. During a scene skip slots are still written,
// while sprite_replay draws nothing.
enum OpKind : uint32_t { kOpNone = 0, kOpBlendFile = 1, kOpCopyLayer = 2, kOpCopyFile = 3, kOpMask = 4 };

constexpr int32_t kSizeWarning = 2048;
constexpr uint32_t kTextRecordBytes = 260;
constexpr uint32_t kNoFilterOption = 14;  // admitted by the index check, in no table

uint32_t arg(CommandContext* c) { return value_stack_pop(c); }

// The return value is 1 even when the result is 0, so a failed command shows only in what
// set_result received.
int done(CommandContext* c, uint32_t result) {
    set_result(c, result);
    return 1;
}

bool scene_skip_now() { return (get_skip_flags() & kSkipSceneBit) != 0; }

// Saturates instead of wrapping. Callers do their sums in 64 bits first, so nothing overflows
// before the clamp.
int32_t clamp32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

// Rounds toward zero (3.9 gives 3, -3.9 gives -3) and saturates outside the int32 range, where a
// plain cast would be undefined. NaN fails the first comparison as well, so it is sorted out
// inside that branch and gives 0.
int32_t truncated(double v) {
    if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
    return v < 2147483648.0 ? int32_t(v) : INT32_MAX;
}

// Falls by one per layer number: with a base of 0, layer 0 gets kLayerPriorityTop and layer 5 gets
// five less.
int32_t layer_priority(const CommandContext* c, uint32_t no) {
    return clamp32(int64_t(kLayerPriorityTop) + c->layer_priority_base - int64_t(no));
}

// Kinds 1 and 3: the slot's file as a sprite of its own, released after use.
KivHandle load_source(CommandContext* c, uint32_t file) {
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 1);
    return sprite_load(name, kStageWidth, kStageHeight, 0);
}

// Returns 0 when the mask file cannot be read or decoded; compose_command passes that on as the
// script's result.
int replay_mask(CommandContext* c, KivHandle target, const uint32_t* w) {
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, w[1], 1);
    char path[kFileNameBytes + 8];
    // The 8 spare bytes in path hold the added ".tga", so even a name that fills its buffer is not
    // cut.
    snprintf(path, sizeof(path), "%s.tga", name);
    uint8_t* bytes = nullptr;
    size_t size = 0;
    // Whole mask files go through the engine's scratch buffer size.
    if (!engine_file_read(path, KIV_MEMORY_POOL_SIZE, &bytes, &size)) return 0;
    DecodedImage mask = {};
    const int decoded = decode_image(&mask, bytes, size);
    // The file bytes are freed before the decode result is looked at, so the error return needs no
    // cleanup of its own for them.
    KivMemoryFree(bytes);
    if (!decoded) {
        log_error("mask image error [%s]", path);
        return 0;
    }
    KivSpriteMaskAlpha(target, int32_t(w[2]), int32_t(w[3]), int32_t(w[6]), int32_t(w[7]), &mask, int32_t(w[4]),
                       int32_t(w[5]));
    decoded_image_free(&mask);
    return 1;
}

// Word 0 alone decides: an unlinked slot keeps 0xFFFFFFFF in word 1 and still counts as empty.
bool any_slot_used(const SpriteLayer* layer) {
    for (const auto& slot : layer->op_slots)
        if (slot[0] != 0) return true;
    return false;
}

// The four drawing commands: no, dx, dy, w, h, file or source layer, sx, sy,
// slot.
int compose_command(CommandContext* c, uint32_t kind, const char* name, const char* size_name) {
    // Filled at slot positions while popping in script order, so the indices jump: sizes go to 6
    // and 7 before the file or source layer goes to 1. w[0] stays unset, as the kind comes from
    // the caller.
    uint32_t w[8];
    const uint32_t no = arg(c);
    w[2] = arg(c);
    w[3] = arg(c);
    w[6] = arg(c);
    w[7] = arg(c);
    w[1] = arg(c);
    w[4] = arg(c);
    w[5] = arg(c);
    const uint32_t slot = arg(c);
    // Only a warning; an oversized drawing is still recorded and drawn.
    if (int32_t(w[6]) > kSizeWarning || int32_t(w[7]) > kSizeWarning)
        log_error("SIZEOVER[%s]  %d, %d, %d", size_name, no, w[6], w[7]);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    if (slot >= kOpSlotCount) {
        layer_range_error(int32_t(slot));
        return done(c, 0);
    }
    // Word 1 is a layer number for this kind only; for the others it is a file value and has no
    // such range.
    if (kind == kOpCopyLayer && w[1] >= kLayerCount) {
        layer_range_error(int32_t(w[1]));
        return done(c, 0);
    }
    log_trace("%s %d, %d, %d, %d, %d, %d, %d, %d, %d", name, no, w[2], w[3], w[6], w[7], w[1], w[4], w[5], slot);
    // A target without an image, or a source that is absent, counts as success: the result is 1
    // and the slot keeps what it held.
    if (layer->image == nullptr) return done(c, 1);
    if (kind == kOpCopyLayer ? c->layers.layer[w[1]].image == nullptr : w[1] == kValueNone) return done(c, 1);
    uint32_t* words = layer->op_slots[slot];
    // The plain kind carries no link bit, so this assignment is what ends a child link held in the
    // slot.
    words[0] = kind;
    for (int i = 1; i < 8; ++i) words[i] = w[i];
    // sprite_children_follow passes over layers without this flag, so it must be set whenever a
    // slot is filled.
    layer->flags |= kLayerOpSlots;
    // The slot is already recorded here and stays so even if the drawing fails and the result is
    // 0.
    return done(c, uint32_t(sprite_replay(c, no, slot)));
}

}  // namespace

// Returns 0 only when a blend's file does not load or a mask fails; having nothing to draw counts
// as 1.
int sprite_replay(CommandContext* c, uint32_t no, uint32_t slot) {
    SpriteLayer* layer = layer_at(c, no);
    if (layer == nullptr || slot >= kOpSlotCount || layer->image == nullptr) return 1;
    if (scene_skip_now()) return 1;
    const uint32_t* w = layer->op_slots[slot];
    const KivHandle target = layer->image->sprite;
    const int32_t dx = int32_t(w[2]), dy = int32_t(w[3]), sx = int32_t(w[4]), sy = int32_t(w[5]);
    const int32_t width = int32_t(w[6]), height = int32_t(w[7]);
    // With the link bit masked off, a pure child link becomes kind 0 and falls to the default, so
    // replaying it draws nothing.
    switch (w[0] & ~kOpChildLink) {
    case kOpBlendFile: {
        KivHandle source = load_source(c, w[1]);
        if (source == 0) return 0;
        KivMixSpriteToSprite(target, dx, dy, width, height, source, sx, sy);
        KivSpriteRelease(KivRenderGetActive(), source);
        return 1;
    }
    case kOpCopyLayer: {
        // A source not rebuilt yet (or one of the unsaved layers) gives nothing.
        const SpriteLayer* source = layer_at(c, w[1]);
        if (source && source->image && source->image->sprite)
            KivCopySpriteToSpriteRGB(target, dx, dy, source->image->sprite, sx, sy, width, height);
        return 1;
    }
    case kOpCopyFile: {
        KivHandle source = load_source(c, w[1]);
        // A file that does not load leaves the target as it was and still gives 1, unlike the
        // blend, which gives 0.
        if (source) {
            KivCopySpriteToSpriteRGB(target, dx, dy, source, sx, sy, width, height);
            KivSpriteRelease(KivRenderGetActive(), source);
        }
        return 1;
    }
    case kOpMask: return replay_mask(c, target, w);
    default: return 1;
    }
}

void sprite_replay_slot(CommandContext* c, uint32_t no, uint32_t slot) { sprite_replay(c, no, slot); }

// Walks the parents in ascending order, so a chain 3 -> 5 -> 7 settles in one call: 5 is updated
// before it acts as the parent of 7. In a chain 5 -> 3 -> 1, layer 1 is given the values 3 had
// before 5 updated it and so trails by one call.
void sprite_children_follow(CommandContext* c) {
    for (uint32_t no = 0; no < kSavedLayerCount; ++no) {
        const SpriteLayer& parent_layer = c->layers.layer[no];
        const ImageObject* parent = parent_layer.image;
        if (parent == nullptr || (parent_layer.flags & kLayerOpSlots) == 0) continue;
        for (const auto& slot : parent_layer.op_slots) {
            if ((slot[0] & kOpChildLink) == 0) continue;
            SpriteLayer* child_layer = layer_at(c, slot[1]);
            if (child_layer == nullptr || child_layer->image == nullptr) continue;
            ImageObject* child = child_layer->image;
            const float scale = image_scale(parent);
            const int32_t px = image_x(parent), py = image_y(parent);
            child->color = image_color(parent);
            child->scale = scale;
            // Must come before the distances below: image_x and image_y of the child are read
            // after its base position has been reset to the parent's.
            child->pos = {px, py, image_z(parent)};
            child->rot = {image_rotation(parent, 0), image_rotation(parent, 1), image_rotation(parent, 2)};
            child->aspect_type = parent->aspect_type;
            // The child's offset from the parent's centre grows with the
            // parent's scale.
            const int64_t dx = (int64_t(px) + (KivSpriteGetWidth(parent->sprite) >> 1)) -
                               (int64_t(image_x(child)) + (KivSpriteGetWidth(child->sprite) >> 1));
            const int64_t dy = (int64_t(py) + (KivSpriteGetHeight(parent->sprite) >> 1)) -
                               (int64_t(image_y(child)) + (KivSpriteGetHeight(child->sprite) >> 1));
            // Stretches the distance between the centres by the scale. With the parent's centre at
            // 400 and the child's at 300, dx is 100: scale 1 changes nothing, scale 2 adds 100 -
            // 200 = -100 and puts the child's centre at 200, twice as far away.
            child->pos.x = clamp32(int64_t(child->pos.x) + dx - truncated(double(dx) * scale));
            child->pos.y = clamp32(int64_t(child->pos.y) + dy - truncated(double(dy) * scale));
        }
    }
}

int cmd_set_filter(CommandContext* c) {
    const uint32_t no = arg(c);
    uint32_t index = arg(c);
    // A layer number of -1 means all layers; it skips the range check and is not used as an index
    // below.
    const bool every = int32_t(no) == -1;
    if (!every && layer_checked(c, no) == nullptr) return done(c, 0);
    // Anything above 14 is treated as index 0 rather than refused.
    if (index > kNoFilterOption) index = 0;
    if (index == kNoFilterOption) {
        // Nothing to pass to the engine: the sprites and their bits stay.
        log_trace("set_filter  %d, %d", no, index);
        return done(c, 1);
    }
    const uint32_t option = kFilterOptions[index];
    // For a single layer the range is no to no + 1, so one loop body serves both cases.
    for (uint32_t n = every ? 0 : no; n < (every ? kLayerCount : no + 1); ++n) {
        SpriteLayer* layer = &c->layers.layer[n];
        if (layer->image == nullptr) continue;
        // A scene skip leaves out only the engine call; the layer's flags below still record the
        // filter.
        if (!scene_skip_now()) KivSpriteSetOption(layer->image->sprite, option);
        // An option of 0 clears all the filter bits at once; any other sets the bit of its index,
        // so index 3 sets 0x8.
        if (option == 0) {
            layer->flags &= ~kLayerFilterBits;
        } else {
            layer->flags |= 1u << index;
        }
    }
    log_trace("set_filter  %d, %d", no, index);
    return done(c, 1);
}

int cmd_sp_mix_file_to_sprite(CommandContext* c) {
    return compose_command(c, kOpBlendFile, "sp_mix_file_to_sprite", "sp_mix_file_to_sprite");
}
int cmd_sp_bitblt(CommandContext* c) { return compose_command(c, kOpCopyLayer, "sp_bitblt", "sp_bitblt"); }
int cmd_sp_set_mask(CommandContext* c) { return compose_command(c, kOpMask, "sp_set_mask", "sp_set_mask"); }
// The size warning logs this command under a longer name than the trace does, which is why
// compose_command takes two names.
int cmd_sp_bitblt_file(CommandContext* c) {
    return compose_command(c, kOpCopyFile, "sp_bitblt_file", "sp_bitblt_file_to_sprite");
}

int cmd_sp_paint(CommandContext* c) {
    const uint32_t no = arg(c), value = arg(c);
    // The pops must happen in script order. A braced list is evaluated left to right, which the
    // arguments of a function call would not guarantee.
    const int32_t rect[4] = {int32_t(arg(c)), int32_t(arg(c)), int32_t(arg(c)), int32_t(arg(c))};
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    if (layer->image == nullptr) return done(c, 1);
    uint32_t color = 0;
    if (value != kValueNone) {
        char name[kFileNameBytes];
        resolve_file_value(name, &c->data, value, 1);
        int digits = 0;
        // The first character is skipped whatever it is, so the hex digits start at the second.
        // Without the check for an empty name the parse would start past the terminator. With no
        // value or an empty name the colour stays 0.
        if (name[0] != '\0') color = parse_hex(name + 1, &digits);
    }
    // Four zeros mean that no rectangle was given, and null is passed instead. One nonzero value
    // is enough for the rectangle to be used.
    const bool part = rect[0] || rect[1] || rect[2] || rect[3];
    KivSpritePaint(layer->image->sprite, part ? rect : nullptr, color);
    log_trace("sp_paint %d, 0x%08X, %d, %d, %d, %d", no, color, rect[0], rect[1], rect[2], rect[3]);
    return done(c, 1);
}

int cmd_sp_create(CommandContext* c) {
    const uint32_t no = arg(c), file = arg(c);
    const int32_t x = int32_t(arg(c)), y = int32_t(arg(c)), w = int32_t(arg(c)), h = int32_t(arg(c));
    if (w > kSizeWarning || h > kSizeWarning) log_error("SIZEOVER[sp_create]  %d, %d, %d", no, w, h);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    // Released before the file value is looked at, so calling with kValueNone just empties the
    // layer and gives 1.
    if (layer->image) sprite_layer_release(c, no);
    if (file == kValueNone) return done(c, 1);
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 1);
    ImageObject* image = image_alloc(kImageLayer, no);
    image->sprite = sprite_load(name, w, h, layer_priority(c, no));
    // The image belongs to this function until it is stored in the layer, so a failed load has to
    // free it here. The layer's former image is already released by then.
    if (image->sprite == 0) {
        image_free(image);
        return done(c, 0);
    }
    image->file = file;
    // For a tagged value the resolved name is kept beside the value. The last byte of image->name
    // is not written by the copy.
    if (file & kStringRegisterTag) memcpy(image->name, name, sizeof(image->name) - 1);
    image->pos.x = x;
    image->pos.y = y;
    layer->image = image;
    log_trace("sp_create %d, %s, %d, %d, %d, %d", no, name, x, y, w, h);
    sprite_queue_push(kQueueView, image->sprite, 1);
    return done(c, 1);
}

int cmd_sp_text(CommandContext* c) {
    const uint32_t no = arg(c), value = arg(c);
    const int32_t x = int32_t(arg(c)), y = int32_t(arg(c)), z = int32_t(arg(c));
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    char record[kTextRecordBytes + 1];
    const char* text = fetch_text(c, value, record, kTextRecordBytes);
    log_trace("sp_text  %d, %s, %d, %d, %d", no, text, x, y, z);
    // With an image present, the text goes into its existing sprite: x and y are passed to the
    // engine with the text, and z is only logged. Without one, a new sprite is made and x, y, z
    // become the image's position.
    if (layer->image) {
        KivSpriteCreateTextEx(layer->image->sprite, text, x, y, -1);
        return done(c, 1);
    }
    ImageObject* image = image_alloc(kImageLayer, no);
    image->sprite = KivSpriteCreateText(KivRenderGetActive(), text, layer_priority(c, no), -1);
    if (image->sprite == 0) {
        log_error("sprite create error");
        image_free(image);
        return done(c, 0);
    }
    SpriteInfo info;
    KivSpriteGetInfo(image->sprite, &info);
    // The image takes over the rotation, scale and colour the engine gave the new sprite, so both
    // start out in agreement.
    image->rot = {truncated(info.rot_x), truncated(info.rot_y), truncated(info.rot_z)};
    image->scale = info.scale;
    image->color = info.color;
    image->pos = {x, y, z};
    image->file = 0;  // text sprites are not kept in save data
    layer->image = image;
    // This queue entry carries the layer number, whereas cmd_sp_create queues the sprite handle.
    sprite_queue_push(kQueueShowText, no);
    return done(c, 1);
}

int cmd_sp_set_child(CommandContext* c) {
    const uint32_t parent_no = arg(c), child_no = arg(c);
    const int32_t x = int32_t(arg(c)), y = int32_t(arg(c));
    const uint32_t slot = arg(c);
    SpriteLayer* parent_layer = layer_checked(c, parent_no);
    if (parent_layer == nullptr) return done(c, 0);
    // Unlinking needs no child layer, so -1 is let past the layer check.
    const bool unlink = int32_t(child_no) == -1;
    if (!unlink && layer_checked(c, child_no) == nullptr) return done(c, 0);
    // Following itself, a layer would add its offsets again every frame.
    if (child_no == parent_no) {
        layer_range_error(int32_t(child_no));
        return done(c, 0);
    }
    if (slot >= kOpSlotCount) {
        layer_range_error(int32_t(slot));
        return done(c, 0);
    }
    const ImageObject* parent = parent_layer->image;
    if (parent == nullptr) return done(c, 1);
    log_trace("sp_set_child %d, %d, %d, %d, %d", parent_no, child_no, x, y, slot);
    uint32_t* words = parent_layer->op_slots[slot];
    if (unlink) {
        // Clears the whole slot, so unlinking also removes a drawing recorded there.
        memset(words, 0, sizeof(parent_layer->op_slots[slot]));
        words[1] = 0xFFFFFFFFu;
        // The flag covers all the slots of the layer and may go only when the last used one is
        // empty.
        if (!any_slot_used(parent_layer)) parent_layer->flags &= ~kLayerOpSlots;
        return done(c, 1);
    }
    ImageObject* child = c->layers.layer[child_no].image;
    if (child == nullptr) return done(c, 1);
    // Chosen so that the parent's scale plus this offset equals the product of both scales. With
    // child 0.5 and parent 2 it is 1 - 2 = -1, and 2 - 1 gives 1. It is worked out once, from the
    // scales at the moment of linking.
    child->scale_offset = child->scale * parent->scale - parent->scale;
    // Subtracted as unsigned because a signed difference could overflow, which is undefined; child
    // 90 and parent 30 give 60.
    child->rot_offset = {int32_t(uint32_t(child->rot.x) - uint32_t(parent->rot.x)),
                         int32_t(uint32_t(child->rot.y) - uint32_t(parent->rot.y)),
                         int32_t(uint32_t(child->rot.z) - uint32_t(parent->rot.z))};
    // Offsets count down from full brightness and lie between -255 and 0: a channel of 255 gives
    // 0, one of 128 gives -127.
    auto channel = [&](int shift) { return int16_t(int((child->color >> shift) & 0xFF) - 255); };
    child->color_offset = {channel(24), channel(16), channel(8), channel(0)};
    // The script's x and y are the offset itself; the child's present position plays no part.
    child->pos_offset.x = x;
    child->pos_offset.y = y;
    // Wipes the words of an earlier drawing, so that only the link remains in the slot.
    memset(words, 0, sizeof(parent_layer->op_slots[slot]));
    words[0] = kOpChildLink;
    words[1] = child_no;
    parent_layer->flags |= kLayerOpSlots;
    return done(c, 1);
}

int cmd_get_backbuffer(CommandContext* c) {
    const uint32_t no = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    if (layer->image == nullptr) return done(c, 1);
    // During a scene skip the copy is left out, yet the command still reports 1.
    if (!scene_skip_now()) KivSpriteBackBafferCopy(layer->image->sprite);
    log_trace("get_backbuffer %d", no);
    return done(c, 1);
}
