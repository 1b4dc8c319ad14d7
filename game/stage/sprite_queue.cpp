// The sprite command queue, run and run_no_wait, and layer transitions.
#include "stage/sprite_queue.h"

#include <string.h>

#include "kiv.h"
#include "stage/layers.h"
#include "stage/stage_links.h"
#include "util/log.h"

namespace {

// True only while cmd_run_no_wait runs the queue. start_transition reads it to choose between the
// stored transition time and 0, and sprite_queue_run clears it at its end.
bool g_no_wait = false;

// Script transition type -> engine mode.
constexpr uint32_t kTransitionModes[15] = {0, 1, 0, 1, 2, 3, 4, 0x105, 0x205, 0x305, 0x405, 0x505, 0x605, 0x705, 0x805};

// The message says that a layer already cleared is being shown.
void run_error(uint32_t layer) {
    log_error("run error : 既に消されたレイヤーを表示しようとしています。layer = %d", layer);
}

// Starts the image's waiting animation at the moment the picture is shown. An image without one,
// or an unset link, is passed over.
void start_deferred(ImageObject* image) {
    if (image && image->anime && kStageLinks.anime_start_deferred) kStageLinks.anime_start_deferred(image->anime);
}

// When this is false, the transition commands go directly to the final picture instead of starting
// a transition.
bool effects_shown() { return get_skip_flags() == 0 && KivEffectEnableIs() != 0; }

// A kept old sprite belongs to nobody else: one that is about to be
// overwritten goes with the next run.
void drop_kept_old(SpriteLayer* layer) {
    // The sprite is released only if the layer kept it and its image does not use it, since
    // otherwise the picture now in use would go. copy_kept is left alone; the callers set it to 1
    // straight afterwards.
    if (layer->copy_kept && layer->old_sprite && (!layer->image || layer->old_sprite != layer->image->sprite))
        sprite_queue_push(kQueueRelease, layer->old_sprite);
    layer->old_sprite = 0;
}

// The layer is looked up when the queue runs, not when the command was pushed, so a layer emptied
// in between ends in the logged error.
void show_layer(CommandContext* c, const SpriteCommand& cmd) {
    SpriteLayer* layer = layer_at(c, cmd.a);
    if (layer == nullptr || layer->image == nullptr) {
        run_error(cmd.a);
        return;
    }
    // Face pictures follow the text window: with the window hidden they are switched to hidden,
    // though their animation still starts.
    int show = 1;
    if (cmd.code == kQueueShowFace && kStageLinks.text_window_visible) show = kStageLinks.text_window_visible(c);
    KivSpriteViewCtrl(layer->image->sprite, show);
    start_deferred(layer->image);
}

// Hands the old and new sprites to the engine. A layer whose state has gone back to
// kTransitionNone is ignored. transition_state is not changed here, so the layer still counts as
// in transition afterwards.
void start_transition(CommandContext* c, KivHandle render, const SpriteCommand& cmd) {
    SpriteLayer* layer = layer_at(c, cmd.a);
    if (layer == nullptr || layer->transition_state == kTransitionNone) return;
    // This copy tracks ownership: it becomes 0 once the engine accepts the transition, and
    // whatever is left in it is released below.
    KivHandle old = layer->old_sprite;
    if (layer->image == nullptr) {
        run_error(cmd.a);
    } else {
        // A clearing transition has no new picture to show, so only kQueueShowTransition switches
        // the image's sprite on.
        if (cmd.code == kQueueShowTransition) {
            KivSpriteViewCtrl(layer->image->sprite, 1);
            start_deferred(layer->image);
        }
        // Under run the screen transition covers the change.
        if (!g_no_wait) layer->transition_time = 0;
        // From here the engine owns the old sprite.
        if (KivSpriteSetTransition(render, layer->new_sprite, old, layer->transition_mode, KivtimeGetTime(),
                                   layer->transition_time, layer->transition_handle))
            old = 0;
    }
    // An old sprite no transition took would stay on screen for good.
    if (old) KivSpriteRelease(render, old);
    // Both sprites have been handed over or released by now. A handle left here could be released
    // a second time by drop_kept_old.
    layer->copy_kept = 0;
    layer->new_sprite = 0;
    layer->old_sprite = 0;
}

// cmd.a is the button group, cmd.b the entry in it and cmd.c the value. Nothing happens if the
// link is unset or finds no such entry.
void button_command(CommandContext* c, const SpriteCommand& cmd) {
    KivHandle sprite = 0;
    ImageObject* image = nullptr;
    if (!kStageLinks.button_entry || !kStageLinks.button_entry(c, cmd.a, cmd.b, &sprite, &image)) return;
    switch (cmd.code) {
    case kQueueButtonShow: {
        uint32_t bound = kStageLinks.text_bound_group ? kStageLinks.text_bound_group(c) : 0xFFFF;
        // A button of the group reported by text_bound_group is not made visible here, but its
        // animation is started all the same.
        if (cmd.a != bound) KivSpriteViewCtrl(sprite, 1);
        start_deferred(image);
        break;
    }
    case kQueueButtonHide:
    case kQueueButtonView: KivSpriteViewCtrl(sprite, int(cmd.c)); break;
    case kQueueButtonToggle:
        // cmd.c is scaled by 3, so 0 selects position 0 and 1 selects position 3.
        if (kStageLinks.button_group) KivButtonSetPos(kStageLinks.button_group(c, cmd.a), sprite, int(3 * cmd.c));
        break;
    }
}

// What cmd.a holds depends on the code: a layer number for shows and transitions, a sprite handle
// for release, view and hide, a group for buttons and an animation for kQueueAnimeStart. Codes not
// listed are dropped.
void apply(CommandContext* c, KivHandle render, const SpriteCommand& cmd) {
    switch (cmd.code) {
    case kQueueShowSet:
    case kQueueShowSetEx:
    case kQueueShowFace:
    case kQueueShowText:
    case kQueueShowDraw:
    case kQueueSaveShow5:
    case kQueueSaveShow6:
    case kQueueSaveShowD:
    case kQueueSaveShowE:
    case kQueueSaveShow10: show_layer(c, cmd); break;
    case kQueueRelease: KivSpriteRelease(render, cmd.a); break;
    case kQueueClearTransition:
    case kQueueShowTransition: start_transition(c, render, cmd); break;
    case kQueueView:
    case kQueueHide: KivSpriteViewCtrl(cmd.a, int(cmd.b)); break;
    case kQueueButtonShow:
    case kQueueButtonHide:
    case kQueueButtonView:
    case kQueueButtonToggle: button_command(c, cmd); break;
    case kQueueAnimeStart:
        if (cmd.a && kStageLinks.anime_start_deferred) kStageLinks.anime_start_deferred(cmd.a);
        break;
    default: break;
    }
}

}  // namespace

bool sprite_queue_push(uint32_t code, uint32_t a, uint32_t b, uint32_t c) {
    SpriteCommand cmd = {};
    cmd.code = code;
    cmd.a = a;
    cmd.b = b;
    cmd.c = c;
    if (sprite_command_push(&cmd.code)) return true;
    // A release that cannot be queued is done at once, because the caller has given up its handle
    // and the sprite would leak. Other commands are lost, and false tells the caller.
    if (code == kQueueRelease) KivSpriteRelease(KivRenderGetActive(), a);
    return false;
}

// Pops until the list is empty. Each popped command belongs to this loop and is freed after it is
// applied.
void sprite_queue_run(CommandContext* c) {
    KivHandle render = KivRenderGetActive();
    while (c->call_list) {
        SpriteCommand* cmd = static_cast<SpriteCommand*>(KivListPop(c->call_list, kTagSpriteCommand));
        if (cmd == nullptr) break;
        apply(c, render, *cmd);
        KivMemoryFree(cmd);
    }
    // Called even when the queue was empty, and before the flag is cleared, so the link can still
    // ask sprite_queue_no_wait which kind of run this was.
    if (kStageLinks.text_queue_ran) kStageLinks.text_queue_ran(c);
    g_no_wait = false;
}

bool sprite_queue_no_wait() { return g_no_wait; }

// Types 0 to 14 use the table, for example 7 gives 0x105; type 15 and above fall back to the first
// entry, mode 0.
uint32_t transition_mode_of(uint32_t type) { return type < 15 ? kTransitionModes[type] : kTransitionModes[0]; }

// Created on first need and then kept by the layer. A result of 0 means creation failed, and the
// next call tries again.
uint32_t sprite_transition_handle(SpriteLayer* layer) {
    if (layer->transition_handle == 0) layer->transition_handle = KivSpriteCreateTransitionHandle();
    return layer->transition_handle;
}

// Returns 1 when nothing is running or the cancel worked, 0 when the engine refused it. Cancelling
// a clearing transition frees the layer at once, so callers must read layer->image again
// afterwards.
int sprite_transition_cancel(CommandContext* c, uint32_t no) {
    SpriteLayer* layer = layer_at(c, no);
    if (layer == nullptr || layer->transition_state == kTransitionNone) return 1;
    if (!KivSpriteCancelTransition(layer->transition_handle)) return 0;
    if (layer->transition_state == kTransitionClearing) sprite_layer_free(c, no);
    return 1;
}

// ---------------------------------------------------------------------------
// Commands

int cmd_run(CommandContext* c) {
    uint32_t type = value_stack_pop(c);
    uint32_t time = value_stack_pop(c);
    uint32_t param = value_stack_pop(c);
    if (type > 100) {
        log_error("run error : 範囲外の値を指定しています。no = %d", type);
        set_result(c, 0);
        return 1;
    }
    // Done before the queue runs, because start_transition stamps its transitions with
    // KivtimeGetTime.
    KivUpdateTime();
    sprite_queue_run(c);
    if (get_skip_flags() == 0) {
        // The input guard and the screen effect are set up only when no skip flag is on; while
        // skipping, the queue alone is applied.
        c->input_guard.start = KivtimeGetTime();
        c->input_guard.length = 100;
        KivEffectEx(type, time, param, 0);
        log_trace("run  %d, %d", type, time);
    } else {
        log_trace("run  skip");
    }
    // The script step waits for the screen transition, so the script goes on after it.
    c->machine.yield = 1;
    set_result(c, 1);
    return 1;
}

int cmd_run_no_wait(CommandContext* c) {
    // Must be set before the queue runs, since start_transition reads it there. Unlike run, this
    // command neither starts a screen effect nor yields.
    g_no_wait = true;
    log_trace("run_no_wait");
    sprite_queue_run(c);
    set_result(c, 1);
    return 1;
}

int cmd_sp_cls_transition(CommandContext* c) {
    uint32_t no = value_stack_pop(c);
    uint32_t type = value_stack_pop(c);
    uint32_t time = value_stack_pop(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) {
        set_result(c, 0);
        return 1;
    }
    // An empty layer, or one already being cleared, counts as success and is left as it is.
    if (layer->image == nullptr || layer->transition_state == kTransitionClearing) {
        set_result(c, 1);
        return 1;
    }
    if (effects_shown()) {
        if (sprite_transition_handle(layer) == 0) {
            log_error("sprite create transition handle error [cls]");
            set_result(c, 0);
            return 1;
        }
        // The state cannot be kTransitionClearing here, since that case has returned above, so the
        // cancel does not free the layer and layer->image stays usable below.
        sprite_transition_cancel(c, no);
        drop_kept_old(layer);
        layer->transition_state = kTransitionClearing;
        layer->copy_kept = 1;
        layer->new_sprite = 0;
        // The sprite moves from the image to the layer's old_sprite, and the image's handle is set
        // to 0 below, so that it has one owner. new_sprite is 0 because nothing replaces the
        // picture.
        layer->old_sprite = layer->image->sprite;
        layer->transition_mode = transition_mode_of(type);
        layer->transition_time = time;
        layer->image->sprite = 0;
        sprite_queue_push(kQueueClearTransition, no);
    } else {
        sprite_layer_release(c, no);
    }
    log_trace("sp_cls_transition  %d, %d, %d", no, type, time);
    set_result(c, 1);
    return 1;
}

int cmd_sp_copy_image(CommandContext* c) {
    uint32_t no = value_stack_pop(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) {
        set_result(c, 0);
        return 1;
    }
    // A finished cancel of a clearing transition frees the layer, which is why layer->image is
    // tested again further down.
    if (layer->transition_state != kTransitionNone && KivSpriteCancelTransition(layer->transition_handle) &&
        layer->transition_state == kTransitionClearing)
        sprite_layer_free(c, no);
    // Must come before the image's sprite moves into old_sprite: it decides on the previous old
    // sprite by comparing it with the image's current one.
    drop_kept_old(layer);
    layer->copy_kept = 1;
    if (layer->image) {
        // The picture stays on screen, held by the layer's transition fields.
        layer->old_sprite = layer->image->sprite;
        // The image object stays in the layer without a sprite, so a sprite given to it later can
        // be faded in against the kept one by sp_transition.
        layer->image->sprite = 0;
    }
    log_trace("sp_copy_image %d", no);
    set_result(c, 1);
    return 1;
}

int cmd_sp_transition(CommandContext* c) {
    uint32_t no = value_stack_pop(c);
    uint32_t type = value_stack_pop(c);
    uint32_t time = value_stack_pop(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) {
        set_result(c, 0);
        return 1;
    }
    // Comes before the test for an empty layer, so a failed handle answers 0 even when there is no
    // picture.
    if (sprite_transition_handle(layer) == 0) {
        log_error("sprite create transition handle error");
        set_result(c, 0);
        return 1;
    }
    if (layer->image == nullptr) {
        set_result(c, 1);
        return 1;
    }
    // The new side is the image's present sprite; the old side is whatever old_sprite already
    // holds, such as the one sp_copy_image kept.
    layer->new_sprite = layer->image->sprite;
    layer->transition_mode = transition_mode_of(type);
    layer->transition_time = time;
    if (effects_shown()) {
        layer->transition_state = kTransitionShowing;
        log_trace("sp_transition %d, %d, %d", no, type, time);
        sprite_queue_push(kQueueShowTransition, no);
    } else {
        // With effects off, the kept sprite is released at once unless the image still uses it,
        // and a plain show is queued in place of the transition.
        if (layer->old_sprite && layer->old_sprite != layer->image->sprite)
            KivSpriteRelease(KivRenderGetActive(), layer->old_sprite);
        layer->old_sprite = 0;
        layer->copy_kept = 0;
        layer->transition_state = kTransitionNone;
        log_trace("[skip]sp_transition %d, %d, %d", no, type, time);
        sprite_queue_push(kQueueShowSet, no);
    }
    set_result(c, 1);
    return 1;
}

int cmd_sp_set_transition(CommandContext* c) {
    uint32_t file = value_stack_pop(c);
    uint32_t no = value_stack_pop(c);
    uint32_t type = value_stack_pop(c);
    uint32_t time = value_stack_pop(c);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) {
        set_result(c, 0);
        return 1;
    }
    // The old picture's movie and composition do not carry over; child links do.
    layer->movie_loop = 0;
    for (uint32_t s = 0; s < kOpSlotCount; ++s) layer->op_slots[s][0] &= kOpChildLink;
    // With no file the command only does the resets above and reports success; the picture stays.
    if (file == kValueNone) {
        set_result(c, 1);
        return 1;
    }
    if (layer->image == nullptr) {
        log_error("sprite transition error : no image [%d]", no);
        set_result(c, 0);
        return 1;
    }
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 1);
    log_trace("sp_set_transition  %s, %d, %d, %d", name, no, type, time);
    if (sprite_transition_handle(layer) == 0) {
        log_error("sprite create transition handle error [%s]", name);
        set_result(c, 0);
        return 1;
    }
    if (layer->transition_state != kTransitionNone) sprite_transition_cancel(c, no);
    // A clearing transition still running has just taken the layer with it.
    if (layer->image == nullptr) {
        log_error("sprite transition error : no image [%d]", no);
        set_result(c, 0);
        return 1;
    }
    ImageObject* image = layer->image;
    int32_t old_rect[4], new_rect[4];
    // Read before the handle is replaced, because the old picture's size is needed for the
    // centring below.
    KivSpriteGetRect(image->sprite, old_rect);
    drop_kept_old(layer);
    layer->copy_kept = 1;
    layer->old_sprite = image->sprite;
    layer->transition_mode = transition_mode_of(type);
    layer->transition_time = time;
    SpriteInfo info;
    KivSpriteGetInfo(layer->old_sprite, &info);
    // The new sprite takes its priority, and further down its render mode, from the old one, so it
    // keeps the same place in the drawing order.
    image->sprite = sprite_load(name, kStageWidth, kStageHeight, int(info.priority));
    if (image->sprite == 0) {
        set_result(c, 0);
        return 1;
    }
    layer->new_sprite = image->sprite;
    image->file = file;
    // Keeps the resolved text for a file given through a string register; get_filename answers
    // from this copy.
    if (file & kStringRegisterTag) memcpy(image->name, name, sizeof(image->name));
    KivSpriteSetRenderMode(image->sprite, info.render_mode);
    KivSpriteGetRect(image->sprite, new_rect);
    if (image->rect_on) memcpy(&image->rect, new_rect, sizeof(new_rect));
    // Centred on the old picture; halves rounded toward minus infinity.
    int64_t dx = (int64_t(new_rect[2]) - old_rect[2]) >> 1;
    // Half the growth in height: 200 to 300 gives 50, and y falls by 50. A change of -1 gives -1,
    // so y rises by 1. The 64-bit arithmetic keeps the differences from overflowing.
    int64_t dy = ((int64_t(new_rect[3]) - new_rect[1]) - (int64_t(old_rect[3]) - old_rect[1])) >> 1;
    image->pos.x = int32_t(uint32_t(image->pos.x) - uint32_t(dx));
    image->pos.y = int32_t(uint32_t(image->pos.y) - uint32_t(dy));
    image_apply(image);
    if (effects_shown()) {
        layer->transition_state = kTransitionShowing;
        sprite_queue_push(kQueueShowTransition, no);
    } else {
        // The release and the show both go through the queue, so the old picture stays until the
        // next run and the swap happens within that run.
        sprite_queue_push(kQueueRelease, layer->old_sprite);
        layer->old_sprite = 0;
        layer->copy_kept = 0;
        layer->transition_state = kTransitionNone;
        sprite_queue_push(kQueueShowSet, no);
    }
    set_result(c, 1);
    return 1;
}
