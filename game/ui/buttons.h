// Script buttons (module 8): eight groups of 128 entries, each entry an
// image object registered with the group's engine button group. Once a
// frame the reaction pass jumps the machine into an entry's click, on-mouse
// or off-mouse routine, as a gosub would. The module also owns the input
// guard, the short timer that keeps buttons, system buttons and choices
// from taking the same input twice.
#pragma once
#include <stdint.h>

#include "save/save_block.h"
#include "vm/context.h"

constexpr uint32_t kGuardClickMs = 100;
constexpr uint32_t kGuardHoverMs = 50;
constexpr uint32_t kGuardWaiting = 0xFFFFFFFFu;  // a sound-effect or voice wait holds it

// A button group's sound (category 5); 0 when none loads, and during a scene
// skip. The engine group made with it owns it.
KivHandle button_sound_load(CommandContext* context, const char* name);

// start = now, length = ms.
void input_guard_arm(CommandContext* context, uint32_t ms);

// The group, or null (logged "btn group over error") for one outside 0..7.
ButtonGroup* button_group_checked(CommandContext* context, uint32_t group);
// The entry of a group when it holds an image, else null; nothing logged.
ButtonEntry* button_entry_live(CommandContext* context, uint32_t group, uint32_t index);

// The reaction pass of the script step: true when a button took the input
// (the step then runs the machine at once and skips the system buttons).
bool btn_update(CommandContext* context);

// Every group emptied, its engine group released (with the sounds it owns).
void btn_uninit_all(CommandContext* context);
// The game reset: every group emptied, and a guard left running by a wait
// that was abandoned (a reset from a message handler) is dropped.
void buttons_reset(CommandContext* context);

// The groups' save block (groups 0..3).
void btn_save(CommandContext* context, SaveOut& out);
bool btn_restore(CommandContext* context, SaveIn& in, bool apply);

// For the text window: one entry (index -1: every entry) shown or hidden;
// an entry enabled or disabled with its picture row.
void btn_group_view(CommandContext* context, uint32_t group, int32_t index, int show);
void btn_entry_ctrl(CommandContext* context, uint32_t group, uint32_t index, int enable, int row);

// The links the text window and the stage take.
void button_link_group_view(CommandContext* context, uint32_t group, int show);
void button_link_group_unlock(CommandContext* context, uint32_t group);
void button_link_text_refresh(CommandContext* context, uint32_t group, int has_name, uint32_t shown);
void button_link_voice_refresh(CommandContext* context, uint32_t group, int voice_given);
bool button_link_entry(CommandContext* context, uint32_t group, uint32_t entry, KivHandle* sprite, ImageObject** image);
KivHandle button_link_group(CommandContext* context, uint32_t group);

// Pushes {pc, kind} and jumps to code base + offset. False (logged) when the
// target is outside the code or the return record cannot be made: then the
// pc stays where it was, since a routine without its return would take
// someone else's.
bool ui_routine_jump(CommandContext* context, uint32_t offset, uint32_t kind);

// Module 8.
int cmd_btn_init(CommandContext* c);
int cmd_btn_uninit(CommandContext* c);
int cmd_btn_set(CommandContext* c);
int cmd_btn_hide(CommandContext* c);
int cmd_btn_show(CommandContext* c);
int cmd_btn_set_pos(CommandContext* c);
int cmd_btn_set_rect(CommandContext* c);
int cmd_btn_release(CommandContext* c);
int cmd_btn_slider_drag(CommandContext* c);
int cmd_btn_slider_set(CommandContext* c);
int cmd_btn_key_release_reset(CommandContext* c);
int cmd_btn_wait_key_release(CommandContext* c);
int cmd_btn_set_toggle(CommandContext* c);
int cmd_btn_get_pos(CommandContext* c);
int cmd_btn_enable(CommandContext* c);
int cmd_btn_set_alpha(CommandContext* c);
int cmd_btn_get_push(CommandContext* c);
int cmd_btn_expansion(CommandContext* c);
int cmd_btn_lock(CommandContext* c);
int cmd_btn_unlock(CommandContext* c);
int cmd_btn_set_anim(CommandContext* c);
int cmd_btn_set_hit(CommandContext* c);
int cmd_btn_get_onmouse(CommandContext* c);
int cmd_btn_anim_clear(CommandContext* c);
int cmd_btn_get_offmouse(CommandContext* c);
int cmd_btn_onmouse_clear(CommandContext* c);
