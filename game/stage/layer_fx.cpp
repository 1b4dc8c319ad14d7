// Layer effects (module 19) and their save block.
#include "stage/layer_fx.h"

#include <string.h>

#include "kiv.h"
#include "stage/image.h"
#include "stage/layers.h"
#include "stage/movie.h"
#include "util/log.h"
#include "vm/context.h"

namespace {

constexpr uint32_t kFxEnd = 0xFFFFFFFFu;
constexpr uint32_t kAllKinds = 0x0FFFFFFFu;

// The area the reset zeroes: the wait words, the list head, the slots.
struct FxArea {
    uint32_t wait_flag;
    uint32_t wait_layer;
    FxSlot head;
    FxSlot slot[kFxSlotCount];
};
FxArea g_fx;

// Effects read from a save, started once the layers are back.
struct SavedFx {
    uint32_t layer, a, b, time;
};
SavedFx g_saved[kFxSlotCount];
uint32_t g_saved_count = 0;

uint32_t arg(CommandContext* c) { return value_stack_pop(c); }
int done(CommandContext* c, uint32_t result) {
    set_result(c, result);
    return 1;
}

// The engine names a layer's effect by the address of its image's sprite.
uint32_t* target_of(CommandContext* c, uint32_t layer) {
    SpriteLayer* l = layer_at(c, layer);
    return l && l->image ? &l->image->sprite : nullptr;
}

void unlink(FxSlot* s) {
    if (s->prev) s->prev->next = s->next;
    if (s->next) s->next->prev = s->prev;
    s->prev = s->next = nullptr;
}

// Parameters freed, slot unlinked and zeroed; the layer keeps no pointer to it.
void slot_free(CommandContext* c, FxSlot* s) {
    KivMemoryFree(s->params);
    unlink(s);
    if (SpriteLayer* l = c ? layer_at(c, s->layer) : nullptr)
        if (l->fx == s) l->fx = nullptr;
    memset(s, 0, sizeof(*s));
}

// Stopping slots whose effect the engine has finished become free.
void reclaim(CommandContext* c) {
    for (FxSlot* s = g_fx.head.next; s;) {
        FxSlot* next = s->next;
        if (s->state == kFxStopping) {
            uint32_t* target = target_of(c, s->layer);
            if (target == nullptr || KivSpriteGetFxEffectState(*target) == 0) slot_free(c, s);
        }
        s = next;
    }
}

// 0 only when the parameter block cannot be had.
uint32_t raster_start(CommandContext* c, uint32_t layer, uint32_t a, uint32_t b, uint32_t time) {
    SpriteLayer* l = layer_at(c, layer);
    if (l == nullptr || l->image == nullptr) return 1;
    uint32_t* params = static_cast<uint32_t*>(KivMemoryAlloc(12, 0));
    if (params == nullptr) return 0;
    params[0] = a;
    params[1] = b;
    params[2] = time;
    reclaim(c);
    // The engine keeps one raster per sprite: a new start replaces the old
    // one, and so does its slot (left listed, it would hold a slot until
    // the reset and come back after a load in place of the new one).
    if (l->fx) slot_free(c, l->fx);
    FxSlot* s = nullptr;
    for (FxSlot& candidate : g_fx.slot)
        if (candidate.state == kFxFree) {
            s = &candidate;
            break;
        }
    if (s == nullptr) {
        KivMemoryFree(params);
        return 1;
    }
    s->layer = layer;
    s->flag = 0;
    s->state = kFxRunning;
    s->params = params;
    s->prev = &g_fx.head;
    s->next = g_fx.head.next;
    if (s->next) s->next->prev = s;
    g_fx.head.next = s;
    l->fx = s;
    const RasterParams rp = {time, float(a) * 0.01f, float(b) * 0.01f};
    KivSetFxEffect(&l->image->sprite, 0, 1, time, &rp);
    log_trace("fx_raster_start %d, %d, %d, %d", layer, a, b, time);
    return 1;
}

}  // namespace

void fx_slot_release(FxSlot* slot) {
    if (slot == nullptr || slot->state == kFxFree) return;
    CommandContext* c = command_context();
    if (uint32_t* target = c ? target_of(c, slot->layer) : nullptr) KivReleaseFxEffect(target, kAllKinds);
    slot_free(c, slot);
}

void fx_release_all(CommandContext* c) {
    for (FxSlot* s = g_fx.head.next; s; s = s->next) KivMemoryFree(s->params);
    memset(&g_fx, 0, sizeof(g_fx));
    for (SpriteLayer& l : c->layers.layer) l.fx = nullptr;
    g_saved_count = 0;
}

void layer_fx_reset(CommandContext* c) {
    fx_release_all(c);
    msp_wait_clear();
}

uint32_t fx_slots_in_use() {
    uint32_t n = 0;
    for (const FxSlot& s : g_fx.slot) n += s.state != kFxFree;
    return n;
}

// ---------------------------------------------------------------------------
// Save block: per listed slot, front first, its state, and for a running
// one its layer, flag and (flag 0) the parameters; then 0xFFFFFFFF.

void fx_save(CommandContext*, SaveOut& out) {
    for (const FxSlot* s = g_fx.head.next; s; s = s->next) {
        out.u32(s->state);
        if (s->state != kFxRunning) continue;
        out.u32(s->layer);
        out.u32(s->flag);
        if (s->flag == 0) out.put(s->params, 12);
    }
    out.u32(kFxEnd);
}

bool fx_restore(CommandContext*, SaveIn& in, bool apply) {
    SavedFx saved[kFxSlotCount];
    uint32_t count = 0;
    for (uint32_t entries = 0;; ++entries) {
        const uint32_t state = in.u32();
        if (!in.ok()) return false;
        if (state == kFxEnd) break;
        if (entries == kFxSlotCount) return in.fail("more fx entries than slots");
        if (state != kFxRunning) continue;
        SavedFx f = {};
        f.layer = in.u32();
        const uint32_t flag = in.u32();
        if (flag == 0) {
            f.a = in.u32();
            f.b = in.u32();
            f.time = in.u32();
        }
        if (!in.ok()) return false;
        if (f.layer >= kLayerCount) return in.fail("fx layer out of range");
        // Only a flag of 0 says what to start.
        if (flag == 0) saved[count++] = f;
    }
    if (apply) {
        memcpy(g_saved, saved, sizeof(saved));
        g_saved_count = count;
    }
    return true;
}

void fx_layers_restored(CommandContext* c) {
    // Oldest first, so that the list comes back in its saved order.
    const uint32_t n = g_saved_count;
    g_saved_count = 0;
    for (uint32_t i = n; i-- > 0;) raster_start(c, g_saved[i].layer, g_saved[i].a, g_saved[i].b, g_saved[i].time);
}

// ---------------------------------------------------------------------------
// Commands

int cmd_fx_effect_cls(CommandContext* c) {
    const uint32_t no = arg(c);
    SpriteLayer* l = layer_at(c, no);
    if (l == nullptr) return done(c, 1);
    if (l->fx) {
        fx_slot_release(l->fx);
        l->fx = nullptr;
    }
    log_trace("fx_effect_cls %d", no);
    return done(c, 1);
}

int cmd_fx_raster_stop(CommandContext* c) {
    const uint32_t no = arg(c), time = arg(c);
    SpriteLayer* l = layer_at(c, no);
    if (l == nullptr) return done(c, 1);
    if (l->fx && l->image) {
        l->fx->state = kFxStopping;
        KivSetFxEffect(&l->image->sprite, 0, 2, time, nullptr);
    }
    log_trace("fx_raster_stop %d, %d", no, time);
    return done(c, 1);
}

int cmd_fx_effect_wait(CommandContext* c) {
    if (!g_fx.wait_flag) {
        g_fx.wait_flag = 1;
        g_fx.wait_layer = arg(c);
        log_trace("fx_effect_wait %d", g_fx.wait_layer);
    }
    uint32_t* target = target_of(c, g_fx.wait_layer);
    if (target == nullptr || get_skip_flags() != 0 || KivGetFxEffectState(target, kAllKinds) == 0) {
        g_fx.wait_flag = 0;
        return done(c, 1);
    }
    command_repeat(c);
    return done(c, 1);
}

int cmd_fx_raster_start(CommandContext* c) {
    const uint32_t no = arg(c), a = arg(c), b = arg(c), time = arg(c);
    const uint32_t result = raster_start(c, no, a, b, time);
    set_result(c, result);
    return int(result);
}
