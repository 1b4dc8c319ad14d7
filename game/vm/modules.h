// The game's modules as the game task sees them.
//
// Each module (text window, layers, sound, buttons, ...) is one line of the
// table in modules.cpp: its entry points for start-up, release, the game
// reset, the frame, and the save file. The game task walks the table for each
// phase in that phase's order, so adding a module is one line there. A null
// entry point is skipped.
//
// The frame road of the game task also calls a few single functions at fixed
// places (message dispatch, the script thread, buttons, the text window);
// those are the FrameRoad seams below, set in the same file.
#pragma once
#include "save/save_block.h"
#include "vm/context.h"

typedef bool (*ModuleInitFn)(CommandContext* context);
typedef void (*ModuleFn)(CommandContext* context);
// A module's save block (save/save_block.h): the writer appends, the reader
// checks (apply = false) or rebuilds (apply = true).
typedef void (*ModuleSaveFn)(CommandContext* context, SaveOut& out);
typedef bool (*ModuleRestoreFn)(CommandContext* context, SaveIn& in, bool apply);

// When a module's init runs inside game_init.
enum ModuleInitStage : uint8_t {
    kInitNone = 0,
    kInitBeforeReset,  // after the script tables (save/load)
    kInitAfterReset,   // graphic.dat
    kInitAfterLists,   // after the render and the lists (voice)
};

struct ModuleEntry {
    const char* name;
    ModuleInitFn init;
    ModuleInitStage init_stage;
    const char* init_error;  // logged and fatal when init fails; null: result ignored
    ModuleFn uninit;         // game end
    uint8_t uninit_order;
    ModuleFn reset;  // reset_game_state
    uint8_t reset_order;
    ModuleFn frame;  // step 6 of the frame road
    uint8_t frame_order;
    ModuleSaveFn save;        // writes the module's save block
    ModuleRestoreFn restore;  // checks it, then reads it back
    uint8_t save_order;       // the block's place in a save file
};

extern const ModuleEntry kModules[];
extern const uint32_t kModuleCount;

enum ModulePhase { kPhaseUninit, kPhaseReset, kPhaseFrame };

// Runs a phase's entry points in that phase's order.
void modules_run(ModulePhase phase, CommandContext* context);
// Writes every module's save block in the save order.
void modules_save(CommandContext* context, SaveOut& out);
// Reads the blocks back in the same order: false as soon as one refuses
// (when checking, nothing has changed then).
bool modules_restore(CommandContext* context, SaveIn& in, bool apply);
// Runs the inits of one stage; false (after logging and KivEnd) on a fatal failure.
bool modules_init(ModuleInitStage stage, CommandContext* context);

// Single calls of the frame road and of the core instructions.
struct FrameRoad {
    bool (*message_dispatch)(CommandContext*);  // true: jumped into the handler
    bool (*thread_dispatch)(CommandContext*);   // true: the thread routine runs
    int (*effect_update)(CommandContext*);      // non-zero: nothing else this frame
    bool (*sync_action_running)(CommandContext*);
    void (*text_update)(CommandContext*);
    bool (*button_update)(CommandContext*);       // true: a button jumped the script
    bool (*system_button_poll)(CommandContext*);  // true: a system button jumped it
    void (*image_clear_frame)(CommandContext*);
    void (*image_apply_all)(CommandContext*);   // last of the frame
    void (*sprite_queue_run)(CommandContext*);  // reset instruction
    void (*system_buttons_clear)(CommandContext*);
};
extern const FrameRoad kFrameRoad;

inline void module_road_sprite_queue_run(CommandContext* c) {
    if (kFrameRoad.sprite_queue_run) kFrameRoad.sprite_queue_run(c);
}
void module_road_system_buttons_clear(CommandContext* c);
