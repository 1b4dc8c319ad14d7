// What commands and core instructions rely on: the value stack, results,
// text and file operands, return records, script points, the skip flags, the
// memory stack and the game reset.
#include <string.h>

#include "kiv.h"
#include "util/text.h"
#include "vm/machine.h"
#include "vm/modules.h"
#include "vm/operand.h"
#include "util/log.h"

namespace {

// While set, this record takes precedence over the engine's task data in game_state; binding null
// brings the task lookup back.
GameState* g_bound = nullptr;

// Steps back from the data member to the context around it. This holds only for a ScriptData that
// sits inside a CommandContext; a separate copy would give a pointer to unrelated memory.
const CommandContext* context_of(const ScriptData* data) {
    return reinterpret_cast<const CommandContext*>(reinterpret_cast<const uint8_t*>(data) -
                                                   offsetof(CommandContext, data));
}

bool is_string_register(uint32_t value) { return (value & 0xF0000000u) == kStringRegisterTag; }

// The register's string, or null (logged) when the slot does not exist.
const char* string_register(const CommandContext* c, uint32_t value) {
    uint32_t slot = value & 0x0FFFFFFFu;
    if (slot >= kStringRegisterCount) {
        log_error("[%d]範囲外の文字列レジスタ value = [0x%08X]", c->machine.pc, value);
        return nullptr;
    }
    return c->memory.string_registers[slot];
}

// Counts whole 32-byte names after the header; a partial one at the end is dropped. With the
// 16-byte header, a 100-byte table gives (100 - 16) / 32 = 2. The size test keeps the subtraction
// from wrapping.
uint32_t file_name_count(const ScriptData* data) {
    if (data->file == nullptr || data->file_size < kTableHeaderBytes) return 0;
    return (data->file_size - kTableHeaderBytes) / 32;
}

}  // namespace

// ---------------------------------------------------------------------------
// The record

void game_state_bind(GameState* record) { g_bound = record; }

GameState* game_state(void) {
    if (g_bound != nullptr) return g_bound;
    return static_cast<GameState*>(KivTaskGetTaskData(0));
}

// Null when there is neither a bound record nor task data, so callers test the result before using
// it.
CommandContext* command_context(void) {
    GameState* record = game_state();
    return record ? &record->context : nullptr;
}

// ---------------------------------------------------------------------------
// Value stack and results

void value_stack_push(CommandContext* context, uint32_t value) {
    ScriptMemory* mem = &context->memory;
    if (mem->stack_depth >= kValueStackSlots) {
        // Pulls back a depth that already stands past the limit; the new value is dropped and the
        // old slots stay as they are.
        mem->stack_depth = kValueStackSlots;
        log_error("stack over");
        return;
    }
    mem->value_stack[mem->stack_depth++] = value;
    // The 64th push fills the stack and already says so.
    if (mem->stack_depth == kValueStackSlots) log_error("stack over");
}

uint32_t value_stack_pop(CommandContext* context) {
    ScriptMemory* mem = &context->memory;
    if (mem->stack_depth == 0) {
        log_error("not stack");
        return 0;
    }
    // Clamped before the read, so a depth that is too large yields the last slot and not memory
    // beyond the array.
    if (mem->stack_depth > kValueStackSlots) mem->stack_depth = kValueStackSlots;
    return mem->value_stack[--mem->stack_depth];
}

void set_result(CommandContext* context, uint32_t value) {
    uint32_t index = context->memory.result_index;
    // A result index outside the registers drops the value without a log line.
    if (index < kRegisterCount) context->memory.registers[index] = value;
}

void command_repeat(CommandContext* context) {
    context->machine.yield = 1;
    // Expects pc to stand just past the call instruction: a call at 0x100 leaves pc at 0x10C, and
    // taking off 12 makes the same call run again. Under scene skip pc stays, so a waiting command
    // is passed over, though the yield is still asked for.
    if (context->scene_skip == 0) context->machine.pc -= kCallInstructionBytes;
}

// ---------------------------------------------------------------------------
// Text records

extern "C" __attribute__((noipa, ms_hook_prologue))
uint32_t __cdecl get_text_record(char* destination, const void* script_data, uint32_t value, uint32_t length) {
    if (destination == nullptr || length == 0) return 0;
    // Cleared before any test, so that each failure below leaves an empty text. The destination
    // keeps the layout of a record: a four-byte number, then the text from byte 4.
    memset(destination, 0, length);
    if (script_data == nullptr || value == kValueNone) return 0;
    const ScriptData* data = static_cast<const ScriptData*>(script_data);
    const CommandContext* c = context_of(data);
    if (is_string_register(value)) {
        const char* text = string_register(c, value);
        if (text == nullptr || length <= 4) return 0;
        size_t n = strnlen(text, kStringRegisterBytes);
        // Keeps room for the four number bytes and the terminator. With a length of 64 at most 59
        // characters go to bytes 4 to 62, and byte 63 stays zero. The number stays 0 for a string
        // register.
        if (n > length - 5) n = length - 5;
        memcpy(destination + 4, text, n);
        return 0;
    }
    // The value is a byte offset into the text table, and the record's four-byte number must fit
    // behind it. The size is tested first because text_size - 4 would wrap on a smaller table.
    if (data->text == nullptr || value < kTableHeaderBytes || data->text_size < 4 || value > data->text_size - 4) {
        log_error("[%d]範囲外のテキスト value = [0x%08X]", c->machine.pc, value);
        return 0;
    }
    // Near the end of the table fewer than length bytes remain; the rest of the destination is
    // then still zero from the clearing.
    uint32_t available = data->text_size - value;
    uint32_t n = length < available ? length : available;
    memcpy(destination, data->text + value, n);
    // Always a C string for the callers, even when the record is longer.
    if (length > 4) destination[length - 1] = 0;
    uint32_t number;
    // Read from the table and not from the destination, which may be shorter than four bytes.
    memcpy(&number, data->text + value, 4);
    return number;
}

// ---------------------------------------------------------------------------
// File operands

int find_file_index(const ScriptData* data, const char* name) {
    // Zero padding makes the key comparable with a whole 32-byte table entry. The comparison is by
    // exact bytes, so the table must be in ascending memcmp order and the caller must supply the
    // table's letter case.
    uint8_t key[32] = {};
    size_t n = strnlen(name, 32);
    memcpy(key, name, n);
    uint32_t lo = 0, hi = file_name_count(data);
    // Without File.dat there is no table to point into.
    if (hi == 0) return -1;
    const uint8_t* names = data->file + kTableHeaderBytes;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int order = memcmp(names + (size_t)mid * 32, key, 32);
        if (order == 0) return (int)mid;
        if (order < 0) {
            lo = mid + 1;
        } else {
            // The upper bound is exclusive, so mid itself is ruled out here, while the other
            // branch has to step past it.
            hi = mid;
        }
    }
    return -1;
}

void entry_filename_register(const char* name) {
    GameState* record = game_state();
    if (record == nullptr) return;
    // A name already in the list is left alone, so repeated use neither adds a duplicate nor sets
    // the new flag again.
    if (access_list_find(record, name) != nullptr) return;
    if (!access_list_add(record, name, kAccessAccessed | kAccessNew))
        log_trace("entry filename buffer over '%s'", name);
}

void resolve_file_value(char* destination, const ScriptData* data, uint32_t value, int mark) {
    // The buffer is cleared first, so an unusable value gives an empty name. The value is either a
    // tagged string register or an index into the file table.
    memset(destination, 0, kFileNameBytes);
    const CommandContext* c = context_of(data);
    if (is_string_register(value)) {
        const char* text = string_register(c, value);
        if (text == nullptr) return;
        // Stopping at 31 characters leaves byte 31 zero as the terminator.
        memcpy(destination, text, strnlen(text, 31));
        // Such a name keeps its letter case and is neither looked up nor marked. The test is
        // case-sensitive and has to come before the upper-casing.
        if (strncmp(destination, "http", 4) == 0) return;
        ascii_upper(destination);
        if (mark) {
            // Needs the upper-cased name, since the search compares exact bytes. A name in the
            // table is marked by index; one outside it is registered by name.
            int index = find_file_index(data, destination);
            if (index >= 0) {
                if (GameState* record = game_state()) access_mark(record, (uint32_t)index);
            } else {
                entry_filename_register(destination);
            }
        }
        return;
    }
    if (value >= file_name_count(data)) {
        // kValueNone stands for no file and gives the empty name quietly; other values out of
        // range are logged.
        if (value != kValueNone) log_error("[%d]範囲外のファイル value = [0x%08X]", c->machine.pc, value);
        return;
    }
    if (mark) {
        if (GameState* record = game_state()) access_mark(record, value);
    }
    memcpy(destination, data->file + kTableHeaderBytes + (size_t)value * 32, 32);
}

// ---------------------------------------------------------------------------
// Call list

bool data_entry_push(CommandContext* context, uint32_t tag, uint32_t return_pc, uint32_t kind) {
    DataEntry* entry = static_cast<DataEntry*>(KivMemoryAlloc(sizeof(DataEntry), 1));
    if (entry == nullptr) {
        log_error_log("[%d]memory allocate error DataEntry", context->machine.pc);
        return false;
    }
    entry->return_pc = return_pc;
    entry->kind = kind;
    // Once the push succeeds the entry belongs to the list, and call_list_clear frees what is
    // still there. On failure it is freed here, so the caller has nothing to clean up.
    if (context->call_list == 0 || !KivListPush(context->call_list, entry, tag)) {
        log_error_log("[%d]memory allocate error DataEntry", context->machine.pc);
        KivMemoryFree(entry);
        return false;
    }
    return true;
}

// Queues a private copy of the command, so the caller may reuse its buffer at once. The pointer
// must have 11 readable words, and word 0 is the command code.
bool sprite_command_push(const uint32_t* command) {
    CommandContext* c = command_context();
    uint32_t* copy = static_cast<uint32_t*>(KivMemoryAlloc(11 * 4, 1));
    if (copy == nullptr) {
        log_error_log("メモリ不足発生 : code[0x%08X]", command[0]);
        return false;
    }
    memcpy(copy, command, 11 * 4);
    // A missing context is tested only here, so that it shares the path that frees the copy.
    if (c == nullptr || c->call_list == 0 || !KivListPushLast(c->call_list, copy, kTagSpriteCommand)) {
        log_error_log("メモリ不足発生 : code[0x%08X]", command[0]);
        KivMemoryFree(copy);
        return false;
    }
    return true;
}

// Empties the list but keeps the list itself. Sprite commands are taken out by tag first, because
// the second loop frees items without knowing their kind and would lose a pending release.
void call_list_clear(CommandContext* context) {
    if (context->call_list == 0) return;
    // A queued release owns its sprite: dropped unapplied, the picture would
    // stay on screen for good.
    while (uint32_t* command = static_cast<uint32_t*>(KivListPop(context->call_list, kTagSpriteCommand))) {
        if (command[0] == kSpriteCommandRelease) KivSpriteRelease(KivRenderGetActive(), command[1]);
        KivMemoryFree(command);
    }
    while (void* item = KivListPopFirst(context->call_list)) KivMemoryFree(item);
}

// ---------------------------------------------------------------------------
// Script points

void script_point_push(void) {
    CommandContext* c = command_context();
    // Push and pop both do nothing under scene skip, so a pair that runs wholly inside a skip
    // leaves the depth unchanged.
    if (c == nullptr || c->scene_skip) return;
    ScriptMachine* m = &c->machine;
    if (m->script_point_depth >= kScriptPointSlots) {
        log_error("[%d]script point push stack over", m->pc);
        return;
    }
    m->script_points[m->script_point_depth++] = m->pc;
}

void script_point_pop(void) {
    CommandContext* c = command_context();
    if (c == nullptr || c->scene_skip) return;
    ScriptMachine* m = &c->machine;
    if (m->script_point_depth == 0) {
        log_error("[%d]script point pop stack none", m->pc);
        return;
    }
    // Brings a depth that is too large back to the array size before the decrement. The popped
    // slot keeps its old pc; only the depth tells which points count.
    if (m->script_point_depth > kScriptPointSlots) m->script_point_depth = kScriptPointSlots;
    --m->script_point_depth;
}

void script_points_clear(CommandContext* context) {
    memset(context->machine.script_points, 0, sizeof(context->machine.script_points));
    context->machine.script_point_depth = 0;
}

// ---------------------------------------------------------------------------
// Skip flags

uint32_t get_skip_flags(void) {
    CommandContext* c = command_context();
    if (c == nullptr) return 0;
    // Scene skip sets all the bits, so whichever flag a caller tests reads as on.
    if (c->scene_skip) return 0xFFFFFFFFu;
    uint32_t flags = 0;
    // Only the low byte of skip_mode counts: 0x100 does not set this flag.
    if (c->skip_mode & 0xFF) flags |= 1;
    uint32_t on = KivInputGetKeyOn();
    if (on & 0x8) flags |= 4;
    // The cast restores the sign of a 16-bit wheel step: 0xFFFF is -1 and does not count. The key
    // bits count when newly pushed, and not while bit 0x20 is held; the wheel ignores that bit.
    if ((int16_t)KivInputGetWheel() > 0 || ((KivInputGetKeyPush() & 0x800006u) && !(on & 0x20))) flags |= 8;
    return flags;
}

// ---------------------------------------------------------------------------
// Memory stack

void memory_stack_push(CommandContext* context) {
    ScriptMemory* mem = &context->memory;
    if (mem->memory_stack_depth >= kMemoryStackLevels) {
        log_error("push memory stack over");
        return;
    }
    // Saves the first kMemoryStackWords words of temp memory into the level the depth points at,
    // the next free one.
    memcpy(mem->memory_stack[mem->memory_stack_depth], mem->temp_memory, kMemoryStackWords * 4);
    ++mem->memory_stack_depth;
}

void memory_stack_pop(CommandContext* context) {
    ScriptMemory* mem = &context->memory;
    if (mem->memory_stack_depth == 0) {
        log_error("pop memory stack none");
        return;
    }
    if (mem->memory_stack_depth > kMemoryStackLevels) mem->memory_stack_depth = kMemoryStackLevels;
    // The depth counts used levels, so it drops before the copy: at depth 3 the newest save is
    // level 2.
    --mem->memory_stack_depth;
    memcpy(mem->temp_memory, mem->memory_stack[mem->memory_stack_depth], kMemoryStackWords * 4);
}

// ---------------------------------------------------------------------------
// Script memory and the open-file list

void script_memory_reset(ScriptMemory* memory) {
    // Temp memory, system memory, the string registers, the result index and the open-file list
    // are not touched here and outlive a game reset unless a module clears them.
    memory->stack_depth = 0;
    memory->esp = 0;
    memory->ebp = 0;
    memory->memory_stack_depth = 0;
    memset(memory->memory_stack, 0, sizeof(memory->memory_stack));
    memset(memory->value_stack, 0, sizeof(memory->value_stack));
    memset(memory->registers, 0, sizeof(memory->registers));
    memset(memory->local_stack, 0, sizeof(memory->local_stack));
    memset(memory->user_memory, 0, sizeof(memory->user_memory));
}

bool open_file_list_create(ScriptMemory* memory) {
    memory->open_file_list = KivListCreate();
    return memory->open_file_list != 0;
}

void open_file_list_free(ScriptMemory* memory) {
    if (memory->open_file_list == 0) return;
    // Each entry's first word points at its data block.
    while (void* entry = KivListPopFirst(memory->open_file_list)) {
        void* block;
        memcpy(&block, entry, sizeof(block));
        KivMemoryFree(block);
        KivMemoryFree(entry);
    }
    KivListRelease(memory->open_file_list);
    // A zero handle makes a second call return at once instead of releasing the list twice.
    memory->open_file_list = 0;
}

// ---------------------------------------------------------------------------
// The game reset

void reset_game_state(CommandContext* context) {
    KivEndUpdate(10);
    // Cleared before the modules run, because get_skip_flags and the script point calls act
    // differently while scene_skip is set.
    context->scene_skip = 0;
    context->auto_mode = 0;
    context->skip_mode = 0;
    context->layer_priority_base = 0;
    context->key_cancel[0] = 0;
    // Modules in the reset order (animations, layer fx, text window,
    // buttons, save controller, sound, layers, choices, actions, backlog,
    // thread, effects, player name).
    modules_run(kPhaseReset, context);
    // Wiped after the module resets, so whatever those left in the thread and wait records is gone
    // too.
    memset(&context->thread, 0, sizeof(context->thread));
    memset(&context->wait, 0, sizeof(context->wait));
    script_points_clear(context);
    script_memory_reset(&context->memory);
    // The registered message handler stays.
    context->message.pending = 0;
    memset(context->message.slot, 0, sizeof(context->message.slot));
    // Runs last, so that entries queued by the steps above are freed as well and sprite releases
    // among them still take effect.
    call_list_clear(context);
}
