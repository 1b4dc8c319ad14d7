// The sprite layers and their commands (module 3).
#include "stage/layers.h"

#include <mmsystem.h>
#include <string.h>

#include <atomic>

#include "kiv.h"
#include "stage/graphic.h"
#include "stage/sprite_queue.h"
#include "stage/stage_links.h"
#include "util/log.h"

// Turns script commands into changes of the sprite layers in the command context. A command pops
// its arguments, checks the layer number, then loads a picture at once through load_into_layer or
// hands a request to the work process through cmd_sp_load. Showing and hiding go into the sprite
// queue, which stage_queue_run runs later. sprite_update is the frame step: it collects finished
// loads, advances shakes and ends transitions. The game side alone changes the layers, g_loads and
// g_orphans; a worker writes only into its own request.
const uint32_t kFilterOptions[kFilterOptionCount] = {0,     1,     2,     3,     4,     0x105, 0x205,
                                                     0x305, 0x405, 0x505, 0x605, 0x705, 0x805, 0xFFFFFFFFu};

namespace {

// Given as both x and y of sp_set_ex, this means the position in the sprite's own info.
constexpr uint32_t kKeepPosition = 65535;
// After this long sp_load_wait gives up; the request stays pending and a later collect publishes
// it.
constexpr uint32_t kWaitLimitMs = 3000;

// Positions and priorities are summed in 64 bits and pass through here, so extreme script values
// stick at the limit instead of wrapping round.
int32_t clamp32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

// A SpriteInfo float as the integer field it goes into, truncated.
int32_t truncated(float v) {
    // The negated test lets NaN in as well, which becomes 0; everything else caught here is at or
    // below the lowest integer. Casting a float outside the int32_t range is undefined, hence the
    // two bounds before the cast.
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    return v < 2147483648.0f ? int32_t(v) : INT32_MAX;
}

// Each higher layer number lowers the priority by one: with base 0 and no shift, layer 5 gets
// kLayerPriorityTop - 5.
int32_t layer_priority(const CommandContext* c, uint32_t no, int64_t shift) {
    return clamp32(int64_t(kLayerPriorityTop) + c->layer_priority_base - int64_t(no) + shift);
}

bool scene_skip_now() { return (get_skip_flags() & kSkipSceneBit) != 0; }

// Every call takes one value off the stack, so the order of the calls in a command is its argument
// order. Keep each in its own statement.
uint32_t arg(CommandContext* c) { return value_stack_pop(c); }

// Always returns 1; whether the command succeeded is told only by the result value.
int done(CommandContext* c, uint32_t result) {
    set_result(c, result);
    return 1;
}

// Base values that every loader takes from the sprite and the record.
void take_sprite_values(ImageObject* image, const SpriteInfo& info, const GraphicRecord& record) {
    image->rot = {truncated(info.rot_x), truncated(info.rot_y), truncated(info.rot_z)};
    // The record's scale is a percentage: 150 becomes 1.5.
    image->scale = (record.flags & kGraphicScale) ? float(record.scale) / 100.0f : info.scale;
    image->color = (record.flags & kGraphicColor) ? record.color : info.color;
}

// Only a string-register value needs its name kept: sprite_save writes image->name for such a
// value and the file value alone for others. Long names are cut so that a terminating zero
// remains.
void keep_name(ImageObject* image, uint32_t file, const char* name) {
    if (file & kStringRegisterTag) {
        memset(image->name, 0, sizeof(image->name));
        memcpy(image->name, name, strnlen(name, sizeof(image->name) - 1));
    }
}

// The record's file is what gets loaded.
void apply_record_name(char (&name)[kFileNameBytes], const GraphicRecord& record) {
    char file[kGraphicNameBytes + 1];
    graphic_field(file, record.file);
    // The length copied is that of the destination, so kGraphicNameBytes + 1 must not be smaller
    // than kFileNameBytes.
    memcpy(name, file, sizeof(name));
}

// ---------------------------------------------------------------------------
// Loads on the work process
//
// The worker only loads the sprite into its request and says so with one
// atomic store; the request is published into the layer's image on the game
// side (frame step, sp_load_wait, sp_draw, releases), so no image object or
// list is ever written off the game thread. A layer released or reloaded
// meanwhile leaves its request to the orphans, whose late sprite is released
// once the worker is done with it.

struct AsyncLoad {
    uint32_t layer;
    uint32_t file;
    uint32_t wait;
    int32_t priority;
    bool scene_skip;
    // Taken on the game side when the command runs, so the worker need not ask which render is
    // active.
    KivHandle render;
    char traced[kFileNameBytes];  // the name as resolved, for the trace
    char name[kFileNameBytes];    // what is loaded (graphic.dat's file)
    GraphicRecord record;
    // Written by the loading step before `finished`.
    KivHandle sprite;
    // Filled only when sprite is non-zero.
    SpriteInfo info;
    // The release store here pairs with the acquire loads in async_collect and orphans_sweep:
    // whoever reads 1 also sees the finished sprite and info.
    std::atomic<uint32_t> finished;
    AsyncLoad* next_orphan;
};

// The pending request of each layer, null when there is none. A request sits either here or in
// g_orphans, never in both, and whoever takes it off its list deletes it.
AsyncLoad* g_loads[kLayerCount];
AsyncLoad* g_orphans = nullptr;

// Runs on the work process, or directly on the game side when sp_load is told to wait. It must not
// touch the layer or its image.
void KIVAPI load_step(void* arg) {
    AsyncLoad* job = static_cast<AsyncLoad*>(arg);
    KivRenderLock();
    job->sprite = sprite_load_on(job->render, job->name, kStageWidth, kStageHeight, job->priority, job->scene_skip);
    if (job->sprite) KivSpriteGetInfo(job->sprite, &job->info);
    // Has to stay ahead of the store below, since it still reads the request.
    log_trace("sp_load  %s, %d, %d", job->traced, job->layer, job->wait);
    // The last touch of the request on this side.
    job->finished.store(1, std::memory_order_release);
    // Once finished is set the game side may delete the request at any moment, so nothing after
    // the store may use job.
    KivRenderUnlock();
}

// Moves a finished request's sprite into the layer's image, or releases the sprite if the layer
// can no longer take it. The caller still owns the request and deletes it afterwards.
void publish(CommandContext* c, AsyncLoad* job) {
    SpriteLayer* layer = &c->layers.layer[job->layer];
    ImageObject* image = layer->image;
    if (image == nullptr) {
        if (job->sprite) KivSpriteRelease(KivRenderGetActive(), job->sprite);
        return;
    }
    // A failed load takes away the placeholder image that cmd_sp_load put there, so callers must
    // look at layer->image again after collecting.
    if (job->sprite == 0) {
        image_free(image);
        layer->image = nullptr;
        return;
    }
    // A script that gave the loading layer a sprite of its own keeps it.
    if (image->sprite) {
        KivSpriteRelease(KivRenderGetActive(), job->sprite);
        return;
    }
    image->sprite = job->sprite;
    // The sprite's own position plus the record's offset: 100 with an offset of -20 gives 80.
    image->pos = {clamp32(int64_t(truncated(job->info.x)) + job->record.x),
                  clamp32(int64_t(truncated(job->info.y)) + job->record.y), 0};
    take_sprite_values(image, job->info, job->record);
    keep_name(image, job->file, job->name);
    graphic_apply(image, &job->record, kGraphicAll);
    image->file = job->file;  // marks the load finished
}

// Publishes the layer's load when its worker is done; true when nothing of
// it is pending any more.
bool async_collect(CommandContext* c, uint32_t no) {
    AsyncLoad* job = g_loads[no];
    if (job == nullptr) return true;
    // Not ready yet: the request stays in its slot and nothing is changed, so this can be called
    // again every frame.
    if (job->finished.load(std::memory_order_acquire) == 0) return false;
    g_loads[no] = nullptr;
    publish(c, job);
    delete job;
    return true;
}

// Detaches the layer from its request without waiting. The request cannot be deleted here because
// the worker may still be writing to it; orphans_sweep does that once it is finished.
void async_orphan(uint32_t no) {
    AsyncLoad* job = g_loads[no];
    if (job == nullptr) return;
    g_loads[no] = nullptr;
    job->next_orphan = g_orphans;
    g_orphans = job;
}

void orphans_sweep() {
    // Walks by the address of the link, so that removing the first entry and removing a later one
    // are the same assignment.
    for (AsyncLoad** at = &g_orphans; *at;) {
        AsyncLoad* job = *at;
        if (job->finished.load(std::memory_order_acquire) == 0) {
            at = &job->next_orphan;
            continue;
        }
        *at = job->next_orphan;
        // No layer owns an orphan's sprite, so it has to be released here or it would leak.
        if (job->sprite) KivSpriteRelease(KivRenderGetActive(), job->sprite);
        delete job;
    }
}

// ---------------------------------------------------------------------------
// Loading into a layer

enum class LoadKind { Set, SetEx, Face };

// What the three loading commands hand to load_into_layer. Fields that a kind does not use stay
// zero; face must point to a slot when kind is Face.
struct LoadRequest {
    LoadKind kind;
    uint32_t file;
    uint32_t no;
    int32_t stand, row;  // sp_set
    int32_t x, y, z;     // sp_set_ex; face_set: the command's offset
    const FaceSlot* face;
    uint32_t face_slot;
};

// The loaded sprite's place by stand position and row code.
void sprite_place(int32_t stand, int32_t row, const SpriteInfo& info, int32_t* x, int32_t* y) {
    int32_t w = clamp32(info.surface_w), h = clamp32(info.surface_h);
    // Stands 0 to 20 centre the picture on a 64-pixel grid: stand 10 with a width of 400 gives 640
    // - 200 = 440. A negative stand puts it just outside the left edge, one above 20 just outside
    // the right.
    if (stand < 0) {
        *x = -w;
    } else if (stand > 20) {
        *x = kStageWidth;
    } else {
        *x = 64 * stand - w / 2;
    }
    // Row 1 puts the picture's middle on the bottom edge of the stage, so its lower half is out of
    // view; row 2 stands the whole picture on that edge.
    switch (row) {
    case 1: *y = kStageHeight - h / 2; break;
    case 2: *y = kStageHeight - h; break;
    default: *y = 0; break;  // row 0, and codes that name no row
    }
}

// Empties the layer for a new picture. With a kept old sprite only the image
// object goes, so that the transition data stays for sp_transition.
void clear_for_load(CommandContext* c, uint32_t no) {
    SpriteLayer* layer = &c->layers.layer[no];
    // sprite_layer_release zeroes the whole layer, which would lose the kept old sprite and the
    // transition data.
    if (layer->copy_kept) {
        // Otherwise a load still under way would later be published into the layer's new image.
        async_orphan(no);
        image_free(layer->image);
        layer->image = nullptr;
    } else if (layer->image) {
        sprite_layer_release(c, no);
    }
}

// Empties the layer, loads the picture and places it by the rules of the request's kind. The old
// picture goes first, so after a failed load (0) the layer is empty. rq.no must already be
// checked. Showing the result is left to the caller, which queues it.
int load_into_layer(CommandContext* c, const LoadRequest& rq) {
    const uint32_t no = rq.no;
    clear_for_load(c, no);
    // No file means the layer is only emptied, which counts as success; callers test for this
    // again so as not to queue a show.
    if (rq.file == kValueNone) return 1;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, rq.file, 1);
    switch (rq.kind) {
    case LoadKind::Set: log_trace("sp_set  %s, %d, %d", name, no, rq.stand); break;
    case LoadKind::SetEx: log_trace("sp_set_ex  %s, %d, %d, %d, %d", name, no, rq.x, rq.y, rq.z); break;
    case LoadKind::Face: log_trace("face_set  %s, %d, %d, %d", name, rq.face_slot, rq.x, rq.y); break;
    }
    // face_init has already multiplied the slot's shift by the priority step; the record's shift
    // is still in steps and is multiplied below.
    int64_t shift = rq.kind == LoadKind::Face ? rq.face->priority_shift : 0;
    GraphicRecord record;
    // The record's offsets and flags are read further down whether or not an entry was found, so
    // graphic_find has to leave it usable in both cases.
    if (graphic_find(name, &record)) {
        apply_record_name(name, record);
        shift += int64_t(kPriorityStep) * record.priority_shift;
    }
    ImageObject* image = image_alloc(kImageLayer, no);
    image->sprite = sprite_load(name, kStageWidth, kStageHeight, layer_priority(c, no, shift));
    // The image is not in the layer yet, so freeing it is all the clean-up a failed load needs.
    if (image->sprite == 0) {
        image_free(image);
        return 0;
    }
    SpriteInfo info;
    KivSpriteGetInfo(image->sprite, &info);
    // Only reported; the picture is used all the same. The log gives the height before the width.
    if (rq.kind != LoadKind::Face && (info.surface_h > 2048 || info.surface_w > 2048))
        log_error("SIZEOVER[sp_set_ex]  %s, %d, %d", name, info.surface_h, info.surface_w);
    switch (rq.kind) {
    case LoadKind::Set: {
        int32_t x, y;
        sprite_place(rq.stand, rq.row, info, &x, &y);
        image->pos = {clamp32(int64_t(x) + record.x), clamp32(int64_t(y) + record.y), 0};
        break;
    }
    case LoadKind::SetEx:
        // Both must hold the value. If only one does, it is taken as an ordinary coordinate of
        // 65535.
        if (uint32_t(rq.x) == kKeepPosition && uint32_t(rq.y) == kKeepPosition) {
            image->pos = {clamp32(int64_t(truncated(info.x)) + record.x),
                          clamp32(int64_t(truncated(info.y)) + record.y), 0};
        } else {
            image->pos = {clamp32(int64_t(rq.x) + record.x), clamp32(int64_t(rq.y) + record.y), rq.z};
        }
        break;
    case LoadKind::Face: {
        int64_t x, y;
        // If either coordinate is -1 the sprite's own position is used for both. Otherwise, a
        // point of 640, 720 and a cell of 300 x 400 give 490, 320, before the command's offset is
        // added.
        if (rq.face->x != -1 && rq.face->y != -1) {
            // The slot's point is the bottom centre of the picture's cell.
            x = int64_t(rq.face->x) - info.cell_w / 2;
            y = int64_t(rq.face->y) - info.cell_h;
        } else {
            x = truncated(info.x);
            y = truncated(info.y);
        }
        image->pos = {clamp32(x + rq.x), clamp32(y + rq.y), 0};
        // For faces the record's offset is kept apart in pos_offset; the other kinds add it into
        // pos.
        image->pos_offset.x = record.x;
        image->pos_offset.y = record.y;
        break;
    }
    }
    take_sprite_values(image, info, record);
    image->file = rq.file;
    keep_name(image, rq.file, name);
    graphic_apply(image, &record, kGraphicAll);
    // The layer gets the image only now that its sprite, place and file value are filled in.
    c->layers.layer[no].image = image;
    image_apply(image);
    return 1;
}

// ---------------------------------------------------------------------------
// Shakes

void shake_stop(SpriteLayer* layer) {
    // Leaves the image's frame_shake alone; cmd_sp_set_shake clears that itself when it stops a
    // shake.
    layer->flags &= ~kLayerShaking;
    layer->shake_mode = layer->shake_amplitude = layer->shake_time = layer->shake_start = 0;
}

int32_t shake_offset(uint32_t amplitude) {
    // The remainder keeps the sign of r; 64 bits keep any stored amplitude safe.
    int64_t a = int32_t(amplitude);
    if (a == 0) a = 1;
    int64_t r = KivRandomEx();
    // Centres the remainder on zero: amplitude 10 with r >= 0 gives 0..9 minus 5, so -5..4.
    // Amplitude 1 gives 0 every time.
    int64_t half = a >= 0 ? a / 2 : -((-a + 1) / 2);
    return int32_t(r % a - half);
}

// Adds this frame's random offset to the image's frame_shake. layer->image must not be null;
// sprite_update checks that before calling.
void shake_step(SpriteLayer* layer) {
    // Tested first, so a shake whose time is up adds nothing more.
    if (layer->shake_time != kShakeEndless && KivtimeGetTime() - layer->shake_start >= layer->shake_time) {
        shake_stop(layer);
        return;
    }
    int32_t* shake = layer->image->frame_shake;
    auto add = [&](int axis) {
        // Added as unsigned, because signed overflow would be undefined.
        shake[axis] = int32_t(uint32_t(shake[axis]) + uint32_t(shake_offset(layer->shake_amplitude)));
    };
    switch (layer->shake_mode) {
    case 0: add(1); break;
    case 1: add(0); break;
    case 2:
        // Each add draws its own random number, so this order decides which axis gets which.
        add(0);  // x first
        add(1);
        break;
    // sp_set_shake stores the mode unchecked; an unknown one moves nothing but still runs out its
    // time.
    default: break;
    }
}

// The old sprite a layer holds until its transition starts.
KivHandle kept_old_sprite(const SpriteLayer* layer) {
    // In these two states the layer itself has to give up old_sprite when it is emptied.
    bool held = layer->copy_kept || layer->transition_state == kTransitionClearing;
    if (!held || layer->old_sprite == 0) return 0;
    // The image still holds this very sprite and gives it up when freed; returning it too would
    // release it twice.
    if (layer->image && layer->image->sprite == layer->old_sprite) return 0;
    return layer->old_sprite;
}

void release_fx(SpriteLayer* layer) {
    if (layer->fx && kStageLinks.fx_release) kStageLinks.fx_release(layer->fx);
    layer->fx = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layer operations

void layer_range_error(int32_t no) { log_error("graph error : 範囲外の値を指定しています。no = %d", no); }

// The number is unsigned, so a script's -1 fails the test as well.
SpriteLayer* layer_checked(CommandContext* c, uint32_t no) {
    if (no < kLayerCount) return &c->layers.layer[no];
    layer_range_error(int32_t(no));
    return nullptr;
}

// Empties a layer on behalf of commands. A kept old sprite is released through the queue, whereas
// sprite_layer_free releases it immediately. Both end by zeroing the layer, so flags, user value,
// shake and op slots are lost too.
void sprite_layer_release(CommandContext* c, uint32_t no) {
    SpriteLayer* layer = layer_at(c, no);
    if (layer == nullptr) return;
    async_orphan(no);
    // Must come before the image is freed and the layer zeroed, since kept_old_sprite looks at
    // both.
    if (KivHandle old = kept_old_sprite(layer)) sprite_queue_push(kQueueRelease, old);
    release_fx(layer);
    image_free_notify(layer->image);
    KivSpriteReleaseTransitionHandle(layer->transition_handle);
    memset(layer, 0, sizeof(*layer));
}

// The immediate form, used by the frame step, the full reset, face_cls and a failed restore of a
// layer.
void sprite_layer_free(CommandContext* c, uint32_t no) {
    SpriteLayer* layer = layer_at(c, no);
    if (layer == nullptr) return;
    async_orphan(no);
    if (KivHandle old = kept_old_sprite(layer)) KivSpriteRelease(KivRenderGetActive(), old);
    release_fx(layer);
    image_free(layer->image);
    KivSpriteReleaseTransitionHandle(layer->transition_handle);
    memset(layer, 0, sizeof(*layer));
}

void sprite_release_all(CommandContext* c) {
    for (uint32_t no = 0; no < kLayerCount; ++no) sprite_layer_free(c, no);
    for (FaceSlot& face : c->layers.face) face = {-1, -1, -1, -1};
    // Requests whose worker is still busy stay on the list for the sweep of a later frame.
    orphans_sweep();
}

void sprite_update(CommandContext* c) {
    orphans_sweep();
    for (uint32_t no = 0; no < kLayerCount; ++no) {
        // Comes before the image test, because publishing a failed load takes the image away.
        async_collect(c, no);
        SpriteLayer* layer = &c->layers.layer[no];
        if (layer->image == nullptr) continue;
        if (layer->flags & kLayerShaking) shake_step(layer);
        if (KivSpriteGetTransitionState(layer->transition_handle) == 2) {
            KivSpriteCancelTransition(layer->transition_handle);
            // A layer that was being cleared has nothing left to show and is freed; any other
            // transition just ends and the layer stays.
            if (layer->transition_state == kTransitionClearing) {
                sprite_layer_free(c, no);
                // The layer has just been zeroed, so its state must not be written again below.
                continue;
            }
            layer->transition_state = kTransitionNone;
        }
    }
    // Called after the loop, so that children follow layers whose loads, shakes and frees for this
    // frame are done.
    if (kStageLinks.children_follow) kStageLinks.children_follow(c);
}

void face_sprites_show(CommandContext* c, int show) {
    for (const FaceSlot& face : c->layers.face) {
        // An unset slot's -1 turns into 0xFFFFFFFF here, so this relies on layer_at giving null
        // for a number past the last layer.
        SpriteLayer* layer = layer_at(c, uint32_t(face.layer));
        if (layer == nullptr || layer->image == nullptr) continue;
        // During a transition the old sprite can be on screen beside the new one, so both are
        // switched.
        if (layer->transition_state != kTransitionNone && layer->old_sprite) KivSpriteViewCtrl(layer->old_sprite, show);
        KivSpriteViewCtrl(layer->image->sprite, show);
    }
}

// Includes requests that are finished but not yet collected or swept.
uint32_t sprite_async_pending() {
    uint32_t n = 0;
    for (AsyncLoad* job : g_loads) n += job != nullptr;
    for (AsyncLoad* job = g_orphans; job; job = job->next_orphan) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Commands

int cmd_sp_set(CommandContext* c) {
    LoadRequest rq = {LoadKind::Set};
    rq.file = arg(c);
    rq.no = arg(c);
    rq.stand = int32_t(arg(c));
    rq.row = int32_t(arg(c));
    // All arguments are popped before the first check, so a refused command leaves the stack as a
    // successful one does.
    if (!layer_checked(c, rq.no)) return done(c, 0);
    if (!load_into_layer(c, rq)) return done(c, 0);
    if (rq.file != kValueNone) sprite_queue_push(kQueueShowSet, rq.no);
    return done(c, 1);
}

int cmd_sp_set_ex(CommandContext* c) {
    LoadRequest rq = {LoadKind::SetEx};
    rq.file = arg(c);
    rq.no = arg(c);
    rq.x = int32_t(arg(c));
    rq.y = int32_t(arg(c));
    rq.z = int32_t(arg(c));
    if (!layer_checked(c, rq.no)) return done(c, 0);
    if (!load_into_layer(c, rq)) return done(c, 0);
    if (rq.file != kValueNone) sprite_queue_push(kQueueShowSetEx, rq.no);
    return done(c, 1);
}

// Moves the layer's present picture to a stand position, always with row 2, the bottom edge. z
// stays as it is and the graphic record's offset is not added again.
int cmd_sp_set_pos(CommandContext* c) {
    uint32_t no = arg(c);
    int32_t stand = int32_t(arg(c));
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    if (layer->image == nullptr) return done(c, 1);
    SpriteInfo info;
    KivSpriteGetInfo(layer->image->sprite, &info);
    int32_t x, y;
    sprite_place(stand, 2, info, &x, &y);
    layer->image->pos.x = x;
    layer->image->pos.y = y;
    log_trace("sp_set_pos %d, %d", no, stand);
    return done(c, 1);
}

int cmd_sp_cls(CommandContext* c) {
    uint32_t no = arg(c);
    if (int32_t(no) == -1) {
        // Clearing everything skips layers without an image, so a user value set on an empty layer
        // survives. Clearing one layer by number zeroes it even when empty.
        for (uint32_t n = 0; n < kLayerCount; ++n)
            if (c->layers.layer[n].image) sprite_layer_release(c, n);
    } else {
        if (!layer_checked(c, no)) return done(c, 0);
        sprite_layer_release(c, no);
    }
    log_trace("sp_cls  %d", no);
    return done(c, 1);
}

int cmd_set_priority(CommandContext* c) {
    int32_t delta = int32_t(arg(c));
    log_trace("set_priority %d", delta);
    int64_t moved = int64_t(kPriorityStep) * delta;
    int64_t base = int64_t(c->layer_priority_base) + moved;
    if (5000 - int64_t(c->layer_priority_base) + moved < 0 || base < INT32_MIN || base > INT32_MAX) {
        log_error("set_priorityで一番手前に設定されています");
        return done(c, 0);
    }
    // Only the base changes here. It enters the priority when a picture is loaded; this command
    // does not touch layers already loaded.
    c->layer_priority_base = int32_t(base);
    return done(c, 1);
}

int cmd_sp_cls_ex(CommandContext* c) {
    uint32_t no = arg(c);
    int32_t count = int32_t(arg(c));
    if (!layer_checked(c, no)) return done(c, 0);
    // Layer 120 with a count of 20 stops at 128 and so clears 120..127. A count of zero or less
    // clears nothing.
    int64_t end = int64_t(no) + count;
    if (end > kLayerCount) end = kLayerCount;
    for (int64_t n = no; n < end; ++n) sprite_layer_release(c, uint32_t(n));
    log_trace("sp_cls_ex  %d, %d", no, count);
    return done(c, 1);
}

namespace {

// A face slot number, and the slot's layer, both checked.
FaceSlot* face_checked(CommandContext* c, uint32_t slot) {
    if (slot < kFaceSlotCount) return &c->layers.face[slot];
    layer_range_error(int32_t(slot));
    return nullptr;
}

}  // namespace

int cmd_face_init(CommandContext* c) {
    uint32_t slot = arg(c);
    int32_t layer = int32_t(arg(c));
    int32_t x = int32_t(arg(c));
    int32_t y = int32_t(arg(c));
    // Stored negated and in steps, so a face priority of 2 lowers the layer priority by two steps.
    int32_t priority = int32_t(arg(c));
    FaceSlot* face = face_checked(c, slot);
    if (face == nullptr) return done(c, 0);
    // -1 is accepted and leaves the slot without a layer; face_set and face_cls then refuse it.
    if (layer != -1 && uint32_t(layer) >= kLayerCount) {
        layer_range_error(layer);
        return done(c, 0);
    }
    *face = {layer, int32_t(uint32_t(priority) * uint32_t(-kPriorityStep)), x, y};
    log_trace("face_init  %d, %d, %d, %d, %d", slot, layer, x, y, priority);
    return done(c, 1);
}

int cmd_face_set(CommandContext* c) {
    LoadRequest rq = {LoadKind::Face};
    rq.file = arg(c);
    uint32_t slot = arg(c);
    rq.x = int32_t(arg(c));
    rq.y = int32_t(arg(c));
    FaceSlot* face = face_checked(c, slot);
    if (face == nullptr) return done(c, 0);
    // The cast makes the -1 of an unset slot fail the same test as a number that is too high.
    if (uint32_t(face->layer) >= kLayerCount) {
        layer_range_error(face->layer);
        return done(c, 0);
    }
    rq.no = uint32_t(face->layer);
    rq.face = face;
    rq.face_slot = slot;
    if (!load_into_layer(c, rq)) return done(c, 0);
    if (rq.file != kValueNone) sprite_queue_push(kQueueShowFace, rq.no);
    return done(c, 1);
}

int cmd_face_cls(CommandContext* c) {
    uint32_t slot = arg(c);
    FaceSlot* face = face_checked(c, slot);
    if (face == nullptr) return done(c, 0);
    if (uint32_t(face->layer) >= kLayerCount) {
        layer_range_error(face->layer);
        return done(c, 0);
    }
    // Frees the layer at once instead of through the queue. The slot keeps its layer, position and
    // priority for the next face_set.
    sprite_layer_free(c, uint32_t(face->layer));
    log_trace("face_cls  %d", slot);
    return done(c, 1);
}

int cmd_sp_anime_clear(CommandContext* c) {
    uint32_t no = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    if (layer->image == nullptr) return done(c, 1);
    if (layer->image->anime) {
        if (kStageLinks.anime_release) kStageLinks.anime_release(layer->image->anime);
        // Cleared so that the handle cannot be released a second time; the picture itself stays in
        // the layer.
        layer->image->anime = 0;
    }
    log_trace("sp_anime_clear %d", no);
    return done(c, 1);
}

int cmd_sp_set_user_value(CommandContext* c) {
    uint32_t no = arg(c);
    uint32_t value = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    // Needs no image: the value can be set on an empty layer, and it lasts until the layer is
    // released or freed.
    layer->user = value;
    return done(c, 1);
}

int cmd_sp_get_user_value(CommandContext* c) {
    uint32_t no = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    // A bad layer number also gives 0, which a script cannot tell from a stored 0.
    return done(c, layer ? layer->user : 0);
}

int cmd_sp_set_shake(CommandContext* c) {
    uint32_t no = arg(c);
    uint32_t mode = arg(c);
    uint32_t amplitude = arg(c);
    uint32_t time = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    log_trace("sp_set_shake %d, %d, %d, %d", no, mode, amplitude, time);
    if (layer->image == nullptr) return done(c, 1);
    // Time 0 stops the shake and also removes the offset already added for this frame.
    if (time == 0) {
        shake_stop(layer);
        layer->image->frame_shake[0] = layer->image->frame_shake[1] = 0;
        return done(c, 1);
    }
    // Timed shakes are not started while skipping or with effects turned off, though the command
    // still succeeds. Endless ones start regardless.
    if (time != kShakeEndless && (get_skip_flags() != 0 || KivEffectEnableIs() == 0)) return done(c, 1);
    layer->flags |= kLayerShaking;
    layer->shake_mode = mode;
    layer->shake_amplitude = amplitude ? amplitude : 1;
    layer->shake_time = time;
    layer->shake_start = KivtimeGetTime();
    return done(c, 1);
}

int cmd_sp_load(CommandContext* c) {
    uint32_t file = arg(c);
    uint32_t no = arg(c);
    uint32_t wait = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    // Unlike sp_set, no file leaves the layer's present picture in place.
    if (file == kValueNone) return done(c, 1);
    if (layer->image) sprite_layer_release(c, no);
    // The release above already does this for a layer with an image; this call covers a request
    // left behind on a layer without one.
    async_orphan(no);
    // A placeholder without a finished picture, which publish fills in later. From now on is_sp
    // reports the layer as taken.
    layer->image = image_alloc(kImageLayer, no);
    layer->flags = kLayerAsyncLoaded;
    // Everything that reads the game's state happens here, on the game side.
    AsyncLoad* job = new AsyncLoad();
    job->layer = no;
    job->file = file;
    job->wait = wait;
    job->render = KivRenderGetActive();
    job->scene_skip = scene_skip_now();
    resolve_file_value(job->traced, &c->data, file, 1);
    memcpy(job->name, job->traced, sizeof(job->name));
    int64_t shift = 0;
    if (graphic_find(job->name, &job->record)) {
        apply_record_name(job->name, job->record);
        shift = int64_t(kPriorityStep) * job->record.priority_shift;
    }
    job->priority = layer_priority(c, no, shift);
    // Registered before the work starts, so that both paths below end in the same async_collect.
    g_loads[no] = job;
    if (wait) {
        // The same step run in place: finished is set when it returns, so the collect below
        // publishes at once.
        load_step(job);
        async_collect(c, no);
    } else {
        KivAttachWorkProcess(load_step, job);
    }
    // Reports that the load was accepted; even with wait set, a failed load shows only in the
    // layer being empty.
    return done(c, 1);
}

int cmd_sp_load_wait(CommandContext* c) {
    uint32_t no = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    if (layer->image == nullptr) return done(c, 1);
    DWORD start = timeGetTime();
    DWORD waited = 0;
    // Collecting is what publishes the picture, so the loop ends with the image ready, or gone if
    // the load failed. Running into the time limit still returns 1.
    while (!async_collect(c, no)) {
        waited = timeGetTime() - start;
        if (waited >= kWaitLimitMs) break;
        Sleep(1);
    }
    waited = timeGetTime() - start;
    log_trace("sp_load_wait  %d : time %d", no, int(waited));
    return done(c, 1);
}

int cmd_sp_draw(CommandContext* c) {
    uint32_t no = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    if (layer->image == nullptr) return done(c, 1);
    // Does not wait: a load still running leads to the skip below, and the script has to call
    // sp_draw again.
    async_collect(c, no);
    // The image is tested again because collecting a failed load has just removed it.
    if (layer->image && layer->image->sprite) {
        sprite_queue_push(kQueueShowDraw, no);
        log_trace("sp_draw  %d", no);
    } else {
        log_trace("sp_draw skip");
    }
    return done(c, 1);
}

namespace {

int lock_command(CommandContext* c, bool lock) {
    uint32_t no = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    if (layer->image == nullptr) return done(c, 1);
    if (lock) {
        // The flag lives in the layer, so releasing, freeing or sp_load removes the lock.
        layer->flags |= kLayerLocked;
        log_trace("sp_lock %d", no);
    } else {
        layer->flags &= ~kLayerLocked;
        log_trace("sp_unlock %d", no);
    }
    return done(c, 1);
}

int view_command(CommandContext* c, bool show) {
    uint32_t no = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    if (layer->image == nullptr) return done(c, 1);
    // Queues the sprite handle itself, where the show entries of sp_set and sp_draw carry the
    // layer number.
    sprite_queue_push(show ? kQueueView : kQueueHide, layer->image->sprite, show ? 1 : 0);
    log_trace(show ? "sp_show %d" : "sp_hide %d", no);
    return done(c, 1);
}

}  // namespace

int cmd_sp_lock(CommandContext* c) { return lock_command(c, true); }
int cmd_sp_unlock(CommandContext* c) { return lock_command(c, false); }
int cmd_sp_show(CommandContext* c) { return view_command(c, true); }
int cmd_sp_hide(CommandContext* c) { return view_command(c, false); }

int cmd_is_sp(CommandContext* c) {
    uint32_t no = arg(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) return done(c, 0);
    // Tells whether the layer has an image object, so a layer whose sp_load is still running
    // counts as 1.
    uint32_t result = layer->image ? 1 : 0;
    log_trace("[%d]is_sp %d", result, no);
    return done(c, result);
}

// ---------------------------------------------------------------------------
// Frame-road seams

void stage_clear_frame(CommandContext*) { image_clear_frame(); }
void stage_apply_all(CommandContext*) { image_apply_all(); }
// Carries out what the commands have queued: shows, view changes and the delayed releases of old
// sprites.
void stage_queue_run(CommandContext* c) { sprite_queue_run(c); }
