// The script machine: Script.src, the run loop, operands, dispatch and the
// work process.
#pragma once
#include "kiv.h"
#include "vm/context.h"
#include "vm/script_format.h"
#include "vm/script_header.h"

// kCoreMov = 1 ... kCoreLeave = 33.
enum CoreOpcode : uint32_t {
#define KESTRAV_CORE_OPCODE(name, Name, opcode, words, meaning) kCore##Name = opcode,
    KESTRAV_CORE_INSTRUCTIONS(KESTRAV_CORE_OPCODE)
#undef KESTRAV_CORE_OPCODE
};
constexpr uint32_t kOpCall = kCoreCall;
constexpr uint32_t kCallInstructionBytes = 12;

constexpr uint32_t kCommandModuleCount = 24;

// Loads Script.src through the engine's file search.
bool vm_load_script(ScriptMachine* machine);
// Takes over a Script.src image already in memory (a copy is made). False
// and nothing changed when the image is not a usable script.
bool vm_set_script(ScriptMachine* machine, const uint8_t* bytes, uint32_t size);
// Checks a Script.src image: magic, size and start pc.
bool vm_script_valid(const uint8_t* bytes, uint32_t size, const char** reason);
void vm_free_script(ScriptMachine* machine);

// The run loop: false only when the machine has gone to the work process.
bool vm_run(CommandContext* context);
// Runs one instruction at pc (no script point or yield test). False when
// there is none (pc at the end of the code).
bool vm_step(CommandContext* context);
// Hands the machine to the engine's work process (work_process_begin):
// nothing while a skip flag is set, the worker flag is set, or the game ends.
void vm_work_process_begin(CommandContext* context);
void vm_work_process_end(CommandContext* context);
void KIVAPI vm_work_process(void* context);
// For the end of the game: refuses every later hand-over, takes the machine
// back and waits until no job of the work process uses the record. The wait
// keeps serving the window thread's requests of the worker's instruction;
// false (logged) when a job still runs after timeout_ms.
bool vm_work_process_stop(CommandContext* context, uint32_t timeout_ms = 5000);
// The last-process routine, at game end.
void run_last_process(CommandContext* context);

// Flags shared with the work process.
bool vm_worker_active(const CommandContext* context);
bool vm_running(const CommandContext* context);
void task_state_set(CommandContext* context, uint32_t bits);
void task_state_clear(CommandContext* context, uint32_t bits);
uint32_t task_state_of(const CommandContext* context);

// Module 18's commands of the machine: the hand-over and the last process.
int cmd_work_process_begin(CommandContext* context);
int cmd_work_process_end(CommandContext* context);
int cmd_set_last_process(CommandContext* context);

// The cell of the next operand word (pc += 4). Out-of-range indices and an
// operand past the end of the code give a cleared dummy cell and a log line.
uint32_t* decode_operand(CommandContext* context);
// The next plain code word (pc += 4); 0 and a log line past the end.
uint32_t fetch_word(CommandContext* context);
// pc = code base + offset of the label, when that lies inside the code.
// Otherwise logs and leaves pc as it is; returns whether it jumped.
bool vm_jump_label(CommandContext* context, uint32_t label);
// The code offset of a label: false (logged, offset 0) when Point.dat has
// no such label.
bool label_lookup(const CommandContext* context, uint32_t label, uint32_t* offset);
// pc = an absolute target, with the same check.
bool vm_jump(CommandContext* context, uint32_t target);

// Core opcode 23, command dispatch.
int op_call(CommandContext* context);

// The core instruction table, index 1 to 33 (0 unused).
extern const CommandHandler kCoreInstructions[kCoreOpcodeCount + 1];

// The command module tables (dispatch.cpp): one row per command slot.
struct CommandRow {
    const char* name;        // null for a hole of the module
    CommandHandler handler;  // null while the command is not built
};
struct CommandModule {
    const char* name;  // null for modules 0 and 1, which have no table
    CommandRow* rows;
    uint32_t count;
};
extern CommandModule kCommandModules[kCommandModuleCount];
// The handler of a command id, or 0 when none is built.
CommandHandler command_handler(uint32_t id);
// The name of a command id, or 0 for a hole or an id outside the tables.
const char* command_name(uint32_t id);
// Puts a handler into a slot (tests and tools); returns the previous one.
CommandHandler command_handler_replace(uint32_t id, CommandHandler handler);
