// The sprite command queue: display changes wait in the call list (tag 1)
// until run, run_no_wait or the reset instruction applies them, oldest
// first. Nothing appears, disappears or starts a transition before that.
#pragma once
#include <stdint.h>

#include "vm/context.h"

struct SpriteCommand {
    uint32_t code;  // as a rule the id of the command that queued it
    uint32_t a, b, c, d, e, f, g, h, i, j;
};
static_assert(sizeof(SpriteCommand) == 11 * 4, "SpriteCommand is 11 words");

// Codes the queue applies; any other is taken and dropped.
enum SpriteCode : uint32_t {
    kQueueShowSet = 0x30002,                // a = layer
    kQueueShowSetEx = 0x30003,              // a = layer
    kQueueRelease = kSpriteCommandRelease,  // a = sprite: released at the run
    kQueueClearTransition = 0x3000d,        // a = layer
    kQueueShowFace = 0x30014,               // a = layer, shown with the text window
    kQueueShowText = 0x30016,               // a = layer
    kQueueShowDraw = 0x3002b,               // a = layer
    kQueueView = 0x3002e,                   // a = sprite, b = 1
    kQueueHide = 0x3002f,                   // a = sprite, b = 0
    kQueueShowTransition = 0x30032,         // a = layer
    kQueueButtonShow = 0x80003,             // a = group, b = entry
    kQueueButtonHide = 0x80004,             // a = group, b = entry, c = visibility
    kQueueButtonView = 0x80005,             // a = group, b = entry, c = visibility
    kQueueButtonToggle = 0x8000d,           // a = group, b = entry, c = state
    kQueueSaveShow5 = 0xa0005,              // save-screen layers: a = layer
    kQueueSaveShow6 = 0xa0006,
    kQueueSaveShowD = 0xa000d,
    kQueueSaveShowE = 0xa000e,
    kQueueSaveShow10 = 0xa0010,
    kQueueAnimeStart = 0xf0000001u,  // a = .ani player
};

// Queues {code, a, b, c, 0...}. False (logged) when it could not; a release
// then happens at once, so the sprite is never lost.
bool sprite_queue_push(uint32_t code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);

// Applies and frees every queued command, oldest first.
void sprite_queue_run(CommandContext* context);
// 1 while run_no_wait applies the queue.
bool sprite_queue_no_wait();

// Layer transitions.
uint32_t transition_mode_of(uint32_t type);  // script type 0..14; others as 0
// The layer's transition handle, made on demand; 0 when none can be made.
uint32_t sprite_transition_handle(SpriteLayer* layer);
// With a pending transition: cancels it; a clearing one that was running
// frees the layer. 0 when the engine had nothing running, else 1.
int sprite_transition_cancel(CommandContext* context, uint32_t no);

// Commands of module 22 and the layer transitions of module 3.
int cmd_run(CommandContext* c);
int cmd_run_no_wait(CommandContext* c);
int cmd_sp_cls_transition(CommandContext* c);
int cmd_sp_set_transition(CommandContext* c);
int cmd_sp_copy_image(CommandContext* c);
int cmd_sp_transition(CommandContext* c);
