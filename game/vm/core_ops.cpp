// The 33 core instructions.
#include <limits.h>

#include "vm/binary_ops.h"
#include "vm/machine.h"
#include "vm/modules.h"
#include "vm/operand.h"
#include "util/log.h"

namespace {

// Operands are decoded in code order, destination first and then source, and each decode moves the
// pc on, so swapping the two would exchange them. b is copied out before the write, so expr still
// sees the source's old value when both operands name the same cell. After an overrun the decoded
// words are not real operands, so the destination stays untouched; the 1 keeps the run loop from
// logging an internal error. x is marked as possibly unused because op_mov's expression is just b.
#define BINARY(name, opcode, expr)        \
    int name(CommandContext* c) {         \
        uint32_t* a = vm_decode(c);       \
        uint32_t b = *vm_decode(c);       \
        [[maybe_unused]] uint32_t x = *a; \
        if (c->code_overrun) return 1;    \
        *a = (expr);                      \
        return 1;                         \
    }

// Div, mod, enter and leave need the signed reading of a script word: 0xFFFFFFFF becomes -1 here,
// while the cells themselves stay unsigned.
inline int32_t s(uint32_t v) { return (int32_t)v; }

// Expands the shared list into one handler per row. Arithmetic is on uint32_t, so it wraps:
// 0xFFFFFFFF + 2 stores 1. Comparisons and the two logical operators store 1 or 0. The ordered
// comparisons go through core_signed, so 0xFFFFFFFF lt 0 gives 1. Shift counts are masked to 0 to
// 31, so a count of 33 shifts by 1.
KESTRAV_BINARY_OPS(BINARY)

// Division by 0 leaves a; INT_MIN / -1 does not fit and would trap, so it
// gives INT_MIN with remainder 0.
int op_div(CommandContext* c) {
    uint32_t* a = vm_decode(c);
    // The divisor is copied by value, while a stays a pointer because the quotient goes back into
    // the same cell.
    int32_t b = s(*vm_decode(c));
    int32_t x = s(*a);
    // This test has to come before the division. It also drops the result after an overrun, when b
    // may not be a real operand. Past it, the quotient is truncated toward zero: -7 by 2 stores
    // -3. A divisor of -1 is handled as an unsigned negation, so 5 gives 0xFFFFFFFB, which reads
    // as -5.
    if (b == 0 || c->code_overrun) return 1;
    *a = (b == -1) ? (uint32_t)0 - (uint32_t)x : (uint32_t)(x / b);
    return 1;
}

// Remainder with the same operand order and guards as op_div. The result takes the sign of the
// dividend, so -7 by 3 stores -1 and 7 by -3 stores 1. A divisor of -1 divides any value evenly,
// hence the constant 0 without using the % operator.
int op_mod(CommandContext* c) {
    uint32_t* a = vm_decode(c);
    int32_t b = s(*vm_decode(c));
    int32_t x = s(*a);
    // A zero divisor leaves the destination at its old value instead of storing 0, so a script
    // cannot tell this case from the result.
    if (b == 0 || c->code_overrun) return 1;
    *a = (b == -1) ? 0u : (uint32_t)(x % b);
    return 1;
}

// The label is decoded as an operand here and in op_gosub, so it need not be a constant in the
// code; op_jz reads its label as a raw word instead. No return record is made, so a later ret goes
// to whatever entry was already on the call list.
int op_jmp(CommandContext* c) {
    uint32_t label = *vm_decode(c);
    vm_jump_label(c, label);
    return 1;
}

int op_jz(CommandContext* c) {
    // The label word stands before the tested operand in the code. Both are consumed even when the
    // jump is not taken, because the pc must end up on the next instruction.
    uint32_t label = vm_next_word(c);
    uint32_t a = *vm_decode(c);
    // After an overrun a may be 0 merely because there was nothing to read, so the branch is
    // dropped rather than taken on a false zero.
    if (a == 0 && c->code_overrun == 0) vm_jump_label(c, label);
    return 1;
}

// A call: it finds and checks the target, pushes a plain return record, then moves the pc. The
// checks come before the push so that a refused call leaves no record behind for a later ret to
// consume. In both refused cases the script goes on with the instruction after the gosub.
int op_gosub(CommandContext* c) {
    uint32_t label = *vm_decode(c);
    if (c->code_overrun) return 1;
    ScriptMachine* m = &c->machine;
    // Read after the label operand has been decoded, so it already points past the whole gosub
    // instruction; taken earlier, ret would land inside it.
    uint32_t return_pc = m->pc;
    uint32_t offset;
    if (!label_lookup(c, label, &offset)) return 1;
    // The sum is made in 64 bits so that a huge offset cannot wrap into a valid pc: 12 +
    // 0xFFFFFFF8 is 0x100000004, which 32 bits would cut to 4.
    uint64_t target = (uint64_t)m->code_base + offset;
    // A target must lie on a 4-byte word, except that the exact end of the code is accepted
    // whatever its alignment. With a size of 1002, targets 1000 and 1002 pass, while 1001 and 1004
    // are refused.
    if (target > m->size || (target % 4 != 0 && target != m->size)) {
        // Targets above 32 bits are pinned to the largest value, since a plain cast would drop the
        // high bits and could hand vm_jump an address that looks valid.
        vm_jump(c, target > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)target);  // logs, stays
        return 1;
    }
    // A failed allocation still jumps; the matching ret then finds an older
    // entry or restarts the script.
    data_entry_push(c, kTagDataEntry, return_pc, kEntryPlain);
    // The pc can be set directly because the range and alignment were checked above.
    m->pc = (uint32_t)target;
    log_trace("%s", "");
    log_trace("gosub %d [%d] stack(%d)", return_pc, m->pc, c->memory.stack_depth);
    return 1;
}

// Operand reader of lnot and neg, which take a bare register number instead of a general operand.
// The low 16 bits select the register and the high bits are ignored: 0x00030005 means register 5.
// Valid numbers are 0 to 254. For anything higher the out-of-range helper supplies the cell, so
// both callers can write through the pointer without a test of their own.
inline uint32_t* register_word(CommandContext* c) {
    uint32_t w = vm_next_word(c);
    uint32_t n = w & 0xFFFF;
    if (n >= kRegisterCount) return vm_operand_out_of_range(c, w, n);
    return &c->memory.registers[n];
}

// Logical, not bitwise: 0 becomes 1 and any other value becomes 0, in place.
int op_lnot(CommandContext* c) {
    uint32_t* r = register_word(c);
    *r = *r == 0;
    return 1;
}

// Negates in place with an unsigned subtraction, so 1 becomes 0xFFFFFFFF, and 0x80000000 stays as
// it is without a signed overflow.
int op_neg(CommandContext* c) {
    uint32_t* r = register_word(c);
    *r = 0u - *r;
    return 1;
}

// KivEnd makes the request to the engine; yield is raised as well because the handler itself still
// returns normally to the run loop.
int op_end(CommandContext* c) {
    KivEnd();
    c->machine.yield = 1;
    return 1;
}

// Returns 1 because a 0 would be logged as an internal error.
int op_nop(CommandContext*) { return 1; }

// ESP is the index of the next free local word, so 512 is legal and means a full stack; 513 and
// above become 512. The clamp is needed where ESP is about to be used in arithmetic or comes back
// from the value stack, where a script can have left any number.
inline uint32_t clamp_esp(uint32_t v) { return v > kLocalStackWords ? kLocalStackWords : v; }

// Return from a thread, a gosub, a click reaction or an interrupt, whichever record the call list
// holds. The record is popped first, then saved EBP/ESP frames are unwound, and the jump comes
// last. With no call list, or no record of either tag, the script restarts from its start pc.
int op_ret(CommandContext* c) {
    ScriptMachine* m = &c->machine;
    DataEntry* entry = nullptr;
    bool data_entry = false;
    if (c->call_list != 0) {
        // Thread returns are looked for before ordinary ones, so a waiting thread record is used
        // even when gosub records are on the list too.
        entry = static_cast<DataEntry*>(KivListPop(c->call_list, kTagThreadReturn));
        if (entry != nullptr) {
            // The guard keeps the count from going below zero when a return record outlives the
            // count, for example after it was cleared.
            if (c->thread.running > 0) c->thread.running -= 1;
            m->yield = 1;
        } else {
            entry = static_cast<DataEntry*>(KivListPop(c->call_list, kTagDataEntry));
            if (entry != nullptr) {
                data_entry = true;
                // Click reactions and interrupts yield like a thread return. A plain gosub return
                // does not, so ordinary calls carry on without setting the flag.
                if (entry->kind == kEntryClick || entry->kind == kEntryInterrupt) m->yield = 1;
            }
        }
    }
    if (entry != nullptr) {
        // lpop_count is the number of saved frames this return must take off the value stack. It
        // is looked at only when a record was found; the restart path leaves the frames to the
        // reset.
        if (c->lpop_count > 0) {
            // Each saved frame is two stack words: no more can be there.
            uint32_t frames = c->lpop_count;
            // The cap is 64 / 2 = 32 frames, so a count of 1000 costs 32 rounds and not a thousand
            // pops of an empty stack, each of which would be logged.
            if (frames > kValueStackSlots / 2) frames = kValueStackSlots / 2;
            for (uint32_t i = 0; i < frames; ++i) {
                // EBP comes off before ESP, so whatever saves a frame must push ESP first and EBP
                // second. With several frames each round overwrites the last, and the values of
                // the deepest one remain.
                c->memory.ebp = value_stack_pop(c);
                c->memory.esp = clamp_esp(value_stack_pop(c));
            }
        }
        // Cleared so that the next ret does not unwind the same frames again.
        c->lpop_count = 0;
        // The target must be copied out before the record is freed. The pop took the record off
        // the list, which leaves this function to free it.
        uint32_t target = entry->return_pc;
        KivMemoryFree(entry);
        // The jump goes through vm_jump because the stored pc has not been checked here, unlike
        // the target in op_gosub.
        vm_jump(c, target);
        // Traced after the jump, so the pc shown is where the script continues. Thread returns are
        // left out of this trace.
        if (data_entry) {
            log_trace("ret [%d] stack(%d)", m->pc, c->memory.stack_depth);
            log_trace("%s", "");
        }
        return 1;
    }
    // Nothing to return to: the script starts again.
    reset_game_state(c);
    // reset_game_state leaves the pc to its caller, so without this line the script would run on
    // after the ret with cleared state.
    m->pc = m->start_pc;
    module_road_system_buttons_clear(c);
    log_trace("戻り先がないので始めから開始します");
    log_trace("%s", "");
    return 1;
}

// The sprite queue runs before the reset so that commands already waiting, releases among them,
// act on the state they were queued for. Unlike the restart in op_ret, the pc is not touched: the
// script goes on with the instruction after the reset.
int op_reset(CommandContext* c) {
    module_road_sprite_queue_run(c);
    reset_game_state(c);
    return 1;
}

// The destination is decoded first, then the value is taken. An empty stack is logged and stores
// 0, so the destination is overwritten in that case as well.
int op_pop(CommandContext* c) {
    uint32_t* a = vm_decode(c);
    *a = value_stack_pop(c);
    return 1;
}

// The operand is copied to a local before the push, so value_stack_push gets a plain value and not
// a pointer into script memory.
int op_push(CommandContext* c) {
    uint32_t a = *vm_decode(c);
    value_stack_push(c, a);
    return 1;
}

// A frame of n arguments: the argument pushed last lands first. ESP grows
// by n, as the matching leave n takes it back, even when the value stack
// holds fewer values (the missing ones are 0); only the local stack's room
// bounds it.
int op_enter(CommandContext* c) {
    // The count is signed. Zero or a negative number copies no arguments, but the push at the end
    // still happens, so the matching leave finds its word.
    int32_t n = s(*vm_decode(c));
    ScriptMemory* mem = &c->memory;
    if (n > 0) {
        const uint32_t count = (uint32_t)n;
        // Fixed before the loop, because each pop lowers stack_depth and a live comparison would
        // stop halfway. Example: enter 3 with 2 values on the stack and ESP 100 gives have = 2 and
        // stored = 3. Words 100 and 101 receive the popped values, word 102 receives 0, and ESP
        // becomes 103.
        const uint32_t have = count < mem->stack_depth ? count : mem->stack_depth;
        if (have < count) log_error("[%d]enter %d: not stack", c->machine.pc, n);
        // Must come before the subtraction below: an ESP above 512 would make the unsigned room
        // wrap to a huge number and let the loop write past local_stack.
        mem->esp = clamp_esp(mem->esp);
        const uint32_t room = kLocalStackWords - mem->esp;
        if (room < count) log_error("[%d]enter %d: local stack over", c->machine.pc, n);
        const uint32_t stored = count < room ? count : room;
        // Runs to the larger of the two counts. Arguments without room are still popped, so the
        // value stack ends at the right depth. With ESP 510 and three values for enter 3, two are
        // stored, the third is dropped and ESP stops at 512.
        for (uint32_t i = 0; i < have || i < stored; ++i) {
            uint32_t v = i < have ? value_stack_pop(c) : 0;
            if (i < stored) mem->local_stack[mem->esp++] = v;
        }
    }
    // Pushes ESP as it stands after the arguments were copied. The word lies on top of whatever
    // the value stack still holds, and op_leave removes it.
    value_stack_push(c, mem->esp);
    return 1;
}

// Undoes op_enter: takes n words off the local stack and one word off the value stack. After the
// enter 3 that moved ESP from 100 to 103, leave 3 brings it back to 100. The local words are not
// cleared.
int op_leave(CommandContext* c) {
    int32_t n = s(*vm_decode(c));
    ScriptMemory* mem = &c->memory;
    // Worked out in 64 bits because n can be any signed value: 512 minus INT_MIN is 2147484160,
    // which does not fit in 32 bits.
    int64_t esp = (int64_t)clamp_esp(mem->esp) - n;
    if (esp < 0 || esp > (int64_t)kLocalStackWords) {
        log_error("[%d]leave %d: local stack out of range", c->machine.pc, n);
        // An ESP outside the stack is logged and pinned to the nearer end, 0 or 512, so the next
        // enter starts from a valid index.
        esp = esp < 0 ? 0 : kLocalStackWords;
    }
    mem->esp = (uint32_t)esp;
    // Discards the word pushed by op_enter; its value is not used to restore ESP. The code between
    // the two must leave the value stack balanced, or another value is removed in its place.
    value_stack_pop(c);
    return 1;
}

}  // namespace

// Turns each row of the instruction list into the name of its handler, so a row called add needs a
// function op_add visible here, and a row without one fails to compile. The other four arguments
// are ignored, the opcode included.
#define KESTRAV_CORE_HANDLER(name, Name, opcode, words, meaning) op_##name,
// Indexed by opcode. Slot 0 is null and the rows follow from slot 1 in list order, so the list
// must be in opcode order without gaps: the position alone decides which handler an opcode gets.
// The size is the opcode count plus one for slot 0. A surplus row fails to compile, while a
// missing one would leave a null at the end.
const CommandHandler kCoreInstructions[kCoreOpcodeCount + 1] = {nullptr,  // 0
                                                                KESTRAV_CORE_INSTRUCTIONS(KESTRAV_CORE_HANDLER)};
#undef KESTRAV_CORE_HANDLER
