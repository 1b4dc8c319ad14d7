// The sprite layers' save block.
//
//   128   face table: 8 x {i32 layer, i32 priority shift, i32 x, i32 y}
//   then for each of the layers 0..63:
//     4     file value; 0 = empty layer, nothing else follows
//     76    the engine's SpriteInfo of the layer's sprite
//     92    the image's pos .. aspect_type, raw
//     132   the image's graphic copy
//     4     the image's .ani handle as it was (non-zero: one was attached)
//     4     layer flags
//     4     user word
//     16    shake mode, amplitude, time, start
//     4     movie loop count
//     256   8 op slots of 8 words
//     32    the image's name, only for a string-register file value
//
// A layer being cleared by a transition, or whose image is not from a file
// (text sprites), is written empty.
#include <string.h>

#include "kiv.h"
#include "stage/graphic.h"
#include "stage/layers.h"
#include "stage/stage_links.h"
#include "util/log.h"

namespace {

// The engine makes no sprite wider or taller; a saved size past it is damage.
constexpr uint32_t kMaxSpriteSide = 8192;

struct SavedLayer {
    uint32_t file;
    SpriteInfo info;
    uint8_t image_block[kImageSavedBytes];
    GraphicRecord graphic;
    uint32_t anime;
    uint32_t flags;
    uint32_t user;
    uint32_t shake[4];
    uint32_t movie_loop;
    uint32_t op_slots[kOpSlotCount][kOpSlotWords];
    char name[32];
};

// Reads one layer record; false (the reader failed with a reason) for a
// record that cannot be taken back.
bool read_layer(SaveIn& in, SavedLayer* s) {
    in.bytes(&s->info, sizeof(s->info));
    in.bytes(s->image_block, sizeof(s->image_block));
    in.bytes(&s->graphic, sizeof(s->graphic));
    s->anime = in.u32();
    s->flags = in.u32();
    s->user = in.u32();
    for (uint32_t& w : s->shake) w = in.u32();
    s->movie_loop = in.u32();
    in.bytes(s->op_slots, sizeof(s->op_slots));
    memset(s->name, 0, sizeof(s->name));
    if (s->file & kStringRegisterTag) in.field_string(s->name, sizeof(s->name), sizeof(s->name), true);
    if (!in.ok()) return false;
    if (s->info.surface_w > kMaxSpriteSide || s->info.surface_h > kMaxSpriteSide)
        return in.fail("sprite size past the engine's limits");
    // Op-slot layers are indices when the slots are replayed.
    for (const auto& slot : s->op_slots) {
        uint32_t kind = slot[0] & ~kOpChildLink;
        if (kind == 2 && slot[1] >= kLayerCount) return in.fail("op slot source layer out of range");
        if ((slot[0] & kOpChildLink) && int32_t(slot[1]) != -1 && slot[1] >= kLayerCount)
            return in.fail("child layer out of range");
    }
    return true;
}

void rebuild_layer(CommandContext* c, uint32_t no, const SavedLayer& s) {
    SpriteLayer* layer = &c->layers.layer[no];
    ImageObject* image = image_alloc(kImageLayer, no);
    memcpy(reinterpret_cast<uint8_t*>(image) + kImageSavedOffset, s.image_block, kImageSavedBytes);
    memcpy(&image->graphic, &s.graphic, sizeof(s.graphic));
    layer->flags = s.flags;
    layer->user = s.user;
    layer->shake_mode = s.shake[0];
    // A divisor every frame while shaking; a still layer keeps its 0, so that
    // a load saved again gives back the same bytes.
    layer->shake_amplitude = (s.flags & kLayerShaking) && s.shake[1] == 0 ? 1 : s.shake[1];
    layer->shake_time = s.shake[2];
    layer->shake_start = s.shake[3];
    layer->movie_loop = s.movie_loop;
    memcpy(layer->op_slots, s.op_slots, sizeof(s.op_slots));

    char name[kFileNameBytes] = {};
    if (s.file & kStringRegisterTag) {
        memcpy(name, s.name, sizeof(s.name));
        memcpy(image->name, s.name, sizeof(s.name));
    } else {
        resolve_file_value(name, &c->data, s.file, 1);
    }
    GraphicRecord record;
    if (graphic_find(name, &record)) {
        char file[kGraphicNameBytes + 1];
        graphic_field(file, record.file);
        memcpy(name, file, sizeof(name));
    } else if (s.graphic.flags != 0) {
        record = s.graphic;
    }
    image->sprite = sprite_load(name, int(s.info.surface_w), int(s.info.surface_h), int(s.info.priority));
    if (image->sprite == 0) {
        // A picture that is gone leaves the layer empty, as a failed load does.
        sprite_layer_free(c, no);
        return;
    }
    KivSpriteSetInfo(image->sprite, &s.info);
    image->file = s.file;
    layer->image = image;

    if ((layer->flags & kLayerOpSlots) && kStageLinks.op_slot_replay)
        for (uint32_t slot = 0; slot < kOpSlotCount; ++slot) kStageLinks.op_slot_replay(c, no, slot);
    if ((get_skip_flags() & kSkipSceneBit) == 0)
        for (uint32_t bit = 1; bit < kFilterOptionCount; ++bit)
            if (layer->flags & (1u << bit)) KivSpriteSetOption(image->sprite, kFilterOptions[bit]);
    if ((layer->flags & kLayerShaking) && layer->shake_time == kShakeEndless) layer->shake_start = KivtimeGetTime();
    if (layer->flags & kLayerMovie) KivMSpritePlay(image->sprite, layer->movie_loop);
    if (s.anime != 0) {
        graphic_apply(image, &record, kGraphicRenderMode | kGraphicAnime);
        if (image->anime && kStageLinks.anime_start_deferred) kStageLinks.anime_start_deferred(image->anime);
    } else {
        graphic_apply(image, &record, kGraphicRenderMode);
    }
}

}  // namespace

void sprite_save(CommandContext* c, SaveOut& out) {
    out.put(c->layers.face, sizeof(c->layers.face));
    for (uint32_t no = 0; no < kSavedLayerCount; ++no) {
        const SpriteLayer& layer = c->layers.layer[no];
        const ImageObject* image = layer.image;
        if (image == nullptr || layer.transition_state == kTransitionClearing || image->file == 0) {
            out.u32(0);
            continue;
        }
        out.u32(image->file);
        SpriteInfo info;
        KivSpriteGetInfo(image->sprite, &info);
        out.put(&info, sizeof(info));
        out.put(reinterpret_cast<const uint8_t*>(image) + kImageSavedOffset, kImageSavedBytes);
        out.put(&image->graphic, sizeof(image->graphic));
        out.u32(image->anime);
        out.u32(layer.flags);
        out.u32(layer.user);
        out.u32(layer.shake_mode);
        out.u32(layer.shake_amplitude);
        out.u32(layer.shake_time);
        out.u32(layer.shake_start);
        out.u32(layer.movie_loop);
        out.put(layer.op_slots, sizeof(layer.op_slots));
        if (image->file & kStringRegisterTag) out.put(image->name, sizeof(image->name));
    }
}

bool sprite_restore(CommandContext* c, SaveIn& in, bool apply) {
    FaceSlot faces[kFaceSlotCount];
    in.bytes(faces, sizeof(faces));
    if (!in.ok()) return false;
    if (apply) {
        // Normally the reset has emptied everything already.
        sprite_release_all(c);
        memcpy(c->layers.face, faces, sizeof(faces));
    }
    for (uint32_t no = 0; no < kSavedLayerCount; ++no) {
        SavedLayer saved;
        saved.file = in.u32();
        if (!in.ok()) return false;
        if (saved.file == 0) continue;
        if (!read_layer(in, &saved)) {
            if (!apply) log_error("save data error : layer %d : %s", no, in.error());
            return false;
        }
        if (apply) rebuild_layer(c, no, saved);
    }
    if (apply) {
        face_sprites_show(c, 0);
        if (kStageLinks.layers_restored) kStageLinks.layers_restored(c);
    }
    return true;
}
