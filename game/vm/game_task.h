// The engine start function and the "StartFunc" game task.
#pragma once
#include "kiv.h"
#include "vm/context.h"

// Creates the game task (engine start function): 1, or 0 when the engine
// could not allocate the game-state record.
extern "C" int KIVAPI start_func(void);

int KIVAPI start_task_first_frame(void* record);
int KIVAPI start_task_frame(void* record);
int KIVAPI start_task_destroy(void* record);

// 0, or 0x80004005 after the failing step has logged and ended the engine.
uint32_t game_init(CommandContext* context);
void game_frame(CommandContext* context);
// The same over other single calls of the road (tests).
struct FrameRoad;
void game_frame_on(CommandContext* context, const FrameRoad& road);
void script_step(CommandContext* context);
void game_uninit(CommandContext* context);
void debug_data_register(CommandContext* context);
