// The game-state record: the task data of "StartFunc", and the command
// context that every command handler and core instruction receives.
//
// The record is one fixed block of 813,132 bytes that the engine allocates
// zero-filled with the task. Its areas sit at fixed offsets (checked below);
// an area whose module keeps its own record type is an opaque byte range here
// until that module places its record in it. A module does that with
// KESTRAV_AREA(Type, name, bytes), which keeps the area's size, so no other
// offset moves. The module's record type must then live in a header that does
// not include this one.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "audio/sound_state.h"
#include "save/save_controller.h"
#include "services/service_state.h"
#include "shell/system_data.h"
#include "stage/action_record.h"
#include "stage/effect_record.h"
#include "stage/layer_record.h"
#include "text/history_record.h"
#include "text/text_window_record.h"
#include "ui/player_name_record.h"
#include "ui/ui_records.h"

static_assert(sizeof(void*) == 4, "the game-state record holds 32-bit pointers");

// A module's record placed in its area, padded to the area's fixed size.
#define KESTRAV_AREA(Type, name, bytes) \
    Type name;                          \
    uint8_t name##_spare[(bytes) - sizeof(Type)]

// ---------------------------------------------------------------------------
// Capacities

constexpr uint32_t kValueStackSlots = 64;
constexpr uint32_t kRegisterCount = 255;
constexpr uint32_t kUserMemoryWords = 1024;
constexpr uint32_t kTempMemoryWords = 4096;
constexpr uint32_t kSystemMemoryWords = 512;
constexpr uint32_t kLocalStackWords = 512;
constexpr uint32_t kMemoryStackLevels = 32;
constexpr uint32_t kMemoryStackWords = 256;
constexpr uint32_t kStringRegisterCount = 8;
constexpr uint32_t kStringRegisterBytes = 255;
constexpr uint32_t kScriptPointSlots = 32;

// Script values.
constexpr uint32_t kValueNone = 0x0FFFFFFFu;
constexpr uint32_t kStringRegisterTag = 0x10000000u;

// Game task state bits. The work process reads and clears some of them, so
// they change only through task_state_set and task_state_clear (machine.h).
constexpr uint32_t kTaskInitDone = 1;    // game_init succeeded
constexpr uint32_t kTaskInitFailed = 2;  // start-up failed: the frames do nothing
constexpr uint32_t kTaskEnding = 4;      // destroy has begun: no more hand-overs
constexpr uint32_t kTaskWorkJob = 8;     // a work-process job of the machine is queued or running

// Call list tags.
constexpr uint32_t kTagAccessEntry = 0;
constexpr uint32_t kTagSpriteCommand = 1;
constexpr uint32_t kTagDataEntry = 2;
constexpr uint32_t kTagThreadReturn = 3;

// The sprite command that releases its sprite when the queue runs.
constexpr uint32_t kSpriteCommandRelease = 0x30005u;

// DataEntry kinds: 0 plain return, 1 click reaction, 2 interrupt.
constexpr uint32_t kEntryPlain = 0;
constexpr uint32_t kEntryClick = 1;
constexpr uint32_t kEntryInterrupt = 2;

// The code words of Script.src start here; labels count from it.
constexpr uint32_t kCodeBase = 12;

// A File.dat name is 32 bytes, NUL-padded, and may use all 32; consumers get
// one byte more so that the copy is always terminated.
constexpr uint32_t kFileNameBytes = 33;

// ---------------------------------------------------------------------------
// Area sizes (bytes). Changing one moves everything behind it: don't, unless
// the spare area below takes up the difference.

constexpr size_t kSystemSettingsBytes = 816;
constexpr size_t kTextWindowBytes = 3584;
constexpr size_t kSaveControllerBytes = 768;
constexpr size_t kButtonGroupsBytes = 17920;
constexpr size_t kSystemButtonsBytes = 512;
constexpr size_t kBacklogBytes = 71680;
constexpr size_t kSoundStateBytes = 4096;
constexpr size_t kSelectStateBytes = 512;
constexpr size_t kSpriteLayersBytes = 41472;
constexpr size_t kEffectStateBytes = 14080;
constexpr size_t kActionStateBytes = 595220;
constexpr size_t kPlayerNameBytes = 64;
constexpr size_t kWaitStateBytes = 256;
constexpr size_t kSpareBytes = 1056;

constexpr size_t kGameStateBytes = 813132;
constexpr size_t kCommandContextOffset = 824;

// ---------------------------------------------------------------------------
// Records of this machine

// One return record on the call list (tags 2 and 3).
struct DataEntry {
    uint32_t return_pc;  // absolute offset into Script.src
    uint32_t kind;       // kEntryPlain, kEntryClick, kEntryInterrupt
};

// The four script tables, read whole.
struct ScriptData {
    uint8_t* file;   // File.dat
    uint8_t* text;   // Text.dat
    uint8_t* mem;    // Mem.dat
    uint8_t* point;  // Point.dat
    uint32_t file_size;
    uint32_t text_size;
    uint32_t mem_size;
    uint32_t point_size;
};

struct ScriptMemory {
    uint32_t immediate;  // scratch cell of immediate operands
    uint32_t value_stack[kValueStackSlots];
    uint32_t registers[kRegisterCount];
    uint32_t user_memory[kUserMemoryWords];
    uint32_t temp_memory[kTempMemoryWords];
    uint32_t system_memory[kSystemMemoryWords];
    uint32_t ebp;
    uint32_t esp;
    uint32_t local_stack[kLocalStackWords];
    // Pointer slots read by the debug windows: UserMemory, TempMemory,
    // SystemMemory, EBP, ESP.
    void* debug_slots[5];
    uint32_t stack_depth;   // value stack depth, 0 to 64
    uint32_t result_index;  // result register of the running command call
    uint32_t memory_stack_depth;
    uint32_t memory_stack[kMemoryStackLevels][kMemoryStackWords];
    uint32_t string_next;  // next string register to hand out
    char string_registers[kStringRegisterCount][kStringRegisterBytes];
    uint32_t open_file_list;  // engine list of open data files
};

struct ScriptMachine {
    uint8_t* code;  // the whole Script.src, in a block of vm_set_script or vm_load_script
    uint32_t size;  // end pc
    uint32_t pc;
    uint32_t code_base;  // 12
    uint32_t start_pc;
    uint32_t word;          // the running instruction's first word, or the command id
    uint32_t last_process;  // code offset of the last-process routine, 0 = none
    uint32_t running;       // an instruction loop runs (shared with the work process)
    uint32_t yield;
    uint32_t worker;  // the machine runs in the work process (shared)
    uint32_t script_points[kScriptPointSlots];
    uint32_t script_point_depth;
};

struct InputGuard {
    uint32_t start;   // ms
    uint32_t length;  // ms, 0 = no guard
};

// Where the access list and the two bit arrays of system.dat live.
struct AccessState {
    uint32_t list;         // engine list of access entries (tag 0)
    uint8_t* access_bits;  // 2 bits per File.dat index
    uint8_t* read_bits;    // 1 bit per text number
    uint32_t access_size;  // bytes
    uint32_t read_size;    // bytes
};

// ---------------------------------------------------------------------------
// The command context (from byte 824 of the record)

struct CommandContext {
    uint32_t render;
    KESTRAV_AREA(TextWindow, text_window, kTextWindowBytes);
    KESTRAV_AREA(SaveController, save_controller, kSaveControllerBytes);
    InputGuard input_guard;  // the button module's record begins here
    KESTRAV_AREA(ButtonGroups, button_groups, kButtonGroupsBytes);
    SystemButton system_buttons[kSystemButtonCount];
    KESTRAV_AREA(HistoryState, backlog, kBacklogBytes);
    KESTRAV_AREA(WaitState, wait, kWaitStateBytes);
    KESTRAV_AREA(SoundState, sound, kSoundStateBytes);
    KESTRAV_AREA(SelectState, select, kSelectStateBytes);
    KESTRAV_AREA(SpriteLayers, layers, kSpriteLayersBytes);  // 128 layers, then 8 face slots
    ScriptData data;
    ScriptMemory memory;
    ScriptMachine machine;
    uint32_t call_list;
    int32_t layer_priority_base;
    uint32_t key_cancel[2];
    uint32_t key_push;
    uint32_t skip_mode;  // u8 in a 32-bit slot
    uint32_t auto_mode;
    uint32_t scene_skip;
    uint32_t scene_skip_mode;
    uint32_t lpop_count;
    KESTRAV_AREA(EffectState, effects, kEffectStateBytes);
    KESTRAV_AREA(ActionState, actions, kActionStateBytes);
    ThreadState thread;
    KESTRAV_AREA(PlayerName, player_name, kPlayerNameBytes);
    MessageState message;
    // The machine's own: set when an instruction read past the end of the
    // code, and the cell behind out-of-range operands.
    uint32_t code_overrun;
    uint32_t dummy_cell;
    uint32_t task_state;  // kTask* bits of the game task
    uint8_t spare[kSpareBytes];
    AccessState access;
};

struct GameState {
    SystemSettings settings;  // system.dat's settings block
    uint32_t voice_check;
    uint32_t reserved;
    CommandContext context;
};

// ---------------------------------------------------------------------------
// Layout checks: record offsets of every area.

#define KESTRAV_AT(field, offset) \
    static_assert(kCommandContextOffset + offsetof(CommandContext, field) == (offset), #field)

static_assert(sizeof(GameState) == kGameStateBytes, "game-state record size");
static_assert(offsetof(GameState, voice_check) == 816);
static_assert(offsetof(GameState, context) == kCommandContextOffset);
KESTRAV_AT(render, 824);
KESTRAV_AT(text_window, 828);
KESTRAV_AT(save_controller, 4412);
KESTRAV_AT(input_guard, 5180);
KESTRAV_AT(button_groups, 5188);
KESTRAV_AT(system_buttons, 23108);
KESTRAV_AT(backlog, 23620);
KESTRAV_AT(wait, 95300);
KESTRAV_AT(sound, 95556);
KESTRAV_AT(select, 99652);
KESTRAV_AT(layers, 100164);
KESTRAV_AT(data, 141636);
KESTRAV_AT(memory, 141668);
KESTRAV_AT(machine, 202380);
KESTRAV_AT(call_list, 202552);
KESTRAV_AT(layer_priority_base, 202556);
KESTRAV_AT(key_cancel, 202560);
KESTRAV_AT(key_push, 202568);
KESTRAV_AT(skip_mode, 202572);
KESTRAV_AT(auto_mode, 202576);
KESTRAV_AT(scene_skip, 202580);
KESTRAV_AT(scene_skip_mode, 202584);
KESTRAV_AT(lpop_count, 202588);
KESTRAV_AT(effects, 202592);
KESTRAV_AT(actions, 216672);
KESTRAV_AT(thread, 811892);
KESTRAV_AT(player_name, 811908);
KESTRAV_AT(message, 811972);
KESTRAV_AT(code_overrun, 812044);
KESTRAV_AT(task_state, 812052);
KESTRAV_AT(spare, 812056);
KESTRAV_AT(access, 813112);
static_assert(sizeof(ScriptMemory) == 60712);
static_assert(sizeof(ScriptMachine) == 172);
static_assert(sizeof(AccessState) == 20);
static_assert(sizeof(CommandContext::system_buttons) == kSystemButtonsBytes);
#undef KESTRAV_AT

inline GameState* game_state_of(CommandContext* context) {
    return reinterpret_cast<GameState*>(reinterpret_cast<uint8_t*>(context) - kCommandContextOffset);
}

// ---------------------------------------------------------------------------
// Handlers

// Every command handler and core instruction. 1: ran normally; 0: the run
// loop logs the internal error and goes on.
typedef int (*CommandHandler)(CommandContext* context);

// The record of the running game, from any thread (0 before the task exists).
GameState* game_state(void);
CommandContext* command_context(void);
// Makes record the one game_state() returns (the game task does this; tests
// that drive the machine without the engine's task do it themselves).
void game_state_bind(GameState* record);

// ---------------------------------------------------------------------------
// Runtime support for commands

// Arguments: first argument first. An empty stack logs "not stack" and gives 0.
uint32_t value_stack_pop(CommandContext* context);
void value_stack_push(CommandContext* context, uint32_t value);
// register[result index] = value.
void set_result(CommandContext* context, uint32_t value);

// Copies the record of a script value into destination (length bytes): a
// u32 text number, then the NUL-terminated text. The copy is always
// terminated and the rest of destination is zero. Returns the text number.
// This is the one place every text record leaves Text.dat: the localization
// module replaces the text after the copy, so it must stay a real function.
extern "C" uint32_t __cdecl get_text_record(char* destination, const void* script_data, uint32_t value,
                                            uint32_t length);

// A file operand or string register into a terminated name of kFileNameBytes.
// mark != 0 records the access (access bits, or the access list for names
// outside File.dat). An out-of-range operand gives an empty name.
void resolve_file_value(char* destination, const ScriptData* data, uint32_t value, int mark);
// Binary search over File.dat's names; -1 when absent.
int find_file_index(const ScriptData* data, const char* name);
// Gives a name outside File.dat its access state in the access list.
void entry_filename_register(const char* name);

// The code offset of label p, or 0 for label 0 (and for a label outside
// Point.dat, which is logged). The pc is code base + the offset.
uint32_t label_offset(const CommandContext* context, uint32_t label);

// Pushes {return pc, kind} at the head of the call list with the tag.
bool data_entry_push(CommandContext* context, uint32_t tag, uint32_t return_pc, uint32_t kind);
// Appends a copy of an 11-word sprite command (tag 1).
bool sprite_command_push(const uint32_t* command);

// Script points: the machine does not pass the top point until it is popped.
void script_point_push(void);
void script_point_pop(void);
void script_points_clear(CommandContext* context);

// The skip flags: all ones during a scene skip; else bit 0 skip mode, bit 2
// skip key held, bit 3 an advance input this frame.
uint32_t get_skip_flags(void);
constexpr uint32_t kSkipSceneBit = 0x10;

// The memory stack over TempMemory words 0 to 255.
void memory_stack_push(CommandContext* context);
void memory_stack_pop(CommandContext* context);

void script_memory_reset(ScriptMemory* memory);
bool open_file_list_create(ScriptMemory* memory);
void open_file_list_free(ScriptMemory* memory);

// Returns every per-game area to its start state; pc is left to the caller.
void reset_game_state(CommandContext* context);

// Pops and frees every entry of the call list, whatever its tag.
void call_list_clear(CommandContext* context);

// Repeat rule of waiting commands: run again next frame.
void command_repeat(CommandContext* context);
