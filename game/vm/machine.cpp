// Script.src loading, the run loop, the operand decoder, command dispatch and
// the work process.
#include "vm/machine.h"
#include "vm/binary_ops.h"

#include <atomic>
#include <string.h>

#include "vm/operand.h"
#include "vm/platform.h"
#include "vm/scramble.h"
#include "util/log.h"

namespace {

// Runs an instruction whose first word has been fetched (pc is past it).
void execute_word(CommandContext* c, uint32_t word) {
    ScriptMachine* m = &c->machine;
    m->word = word;
    if (__builtin_expect((word >> 16) == kCoreClass, 1)) {
        uint32_t op = word & 0xFFFF;
        int result = (op - 1u < kCoreOpcodeCount) ? kCoreInstructions[op](c) : 0;
        if (__builtin_expect(result == 0, 0)) log_error("[%d]内部エラー code = [0x%08X]", m->pc, m->word);
    } else {
        log_error("[%d]内部コマンドエラー code = [0x%08X]", m->pc, word);
    }
    if (__builtin_expect(c->code_overrun != 0, 0)) {
        c->code_overrun = 0;
        m->pc = m->size;
    }
}

// Runs the instruction at pc; the caller has checked that its word fits.
inline void execute(CommandContext* c) {
    ScriptMachine* m = &c->machine;
    uint32_t word = vm_load_u32(m->code + m->pc);
    m->pc += 4;
    execute_word(c, word);
}

inline int32_t sv(uint32_t v) { return (int32_t)v; }

// ---------------------------------------------------------------------------
// Decoded code
//
// Script.src is read-only once loaded, so what the run loop would work out
// from an instruction's words each time it runs is worked out once, for
// every word (any word may be a jump target): one cell per word, holding the
// word and the run loop's routine for an instruction that starts there. The
// cells live in the code's block, behind it; the block starts with a header
// that says whether they are there.

struct Cell {
    uint32_t word;
    // Low byte: a FastOp. Above it, for a jump: the cell it went to last
    // time (0 = none yet), checked against Point.dat each time it is used.
    uint32_t op;
};
constexpr uint32_t kOpBits = 8;
constexpr uint32_t kOpMask = (1u << kOpBits) - 1;
constexpr uint32_t kMaxCachedCell = 0xFFFFFFFFu >> kOpBits;

constexpr uint32_t kBlockMagic = 0x4C454343u;  // "CCEL"

struct BlockHeader {
    uint32_t magic;
    uint32_t size;          // of the code
    uint32_t cells_offset;  // from the code, 0 = no cells
    uint32_t pad;
};
static_assert(sizeof(BlockHeader) == 16, "the code stays 16-byte aligned");

// The run loop's routines. Each binary instruction has three: operands of
// any kind, register and register, register and immediate; push, pop and
// jz have forms for a register (or immediate) operand.
// clang-format off
#define KESTRAV_FIXED_OPS(X) \
    X(slow) X(stop) X(nop) X(push) X(push_r) X(push_i) X(pop) X(pop_r) X(call) X(jz) X(jz_r) \
    X(jmp) X(lnot) X(neg) X(div) X(mod)
// clang-format on
namespace fast {
enum FastOp : uint32_t {
#define FIXED_ENUM(name) name,
#define BINARY_ENUM(name, opcode, expr) name, name##_rr, name##_ri,
    KESTRAV_FIXED_OPS(FIXED_ENUM) KESTRAV_BINARY_OPS(BINARY_ENUM) count
#undef BINARY_ENUM
#undef FIXED_ENUM
};
}  // namespace fast

// What follows an instruction's first word, and the routine for it.
struct Shape {
    uint32_t op;
    uint32_t operands;
    bool binary;
};

constexpr Shape core_shape(uint32_t opcode) {
    switch (opcode) {
#define BINARY_SHAPE(name, opcode, expr) \
    case opcode: return {fast::name, 2, true};
        KESTRAV_BINARY_OPS(BINARY_SHAPE)
#undef BINARY_SHAPE
    case kCoreDiv: return {fast::div, 2, false};
    case kCoreMod: return {fast::mod, 2, false};
    case kCoreJz: return {fast::jz, 2, false};
    case kCoreCall: return {fast::call, 2, false};
    case kCoreJmp: return {fast::jmp, 1, false};
    case kCorePush: return {fast::push, 1, false};
    case kCorePop: return {fast::pop, 1, false};
    case kCoreLnot: return {fast::lnot, 1, false};
    case kCoreNeg: return {fast::neg, 1, false};
    case kCoreNop: return {fast::nop, 0, false};
    default: return {fast::slow, 0, false};
    }
}

// The decoder takes as many operand words as the instruction list says.
constexpr bool shapes_match_the_format() {
    for (const CoreInstructionRow& row : kCoreInstructionRows) {
        Shape s = core_shape(row.opcode);
        if (s.op != fast::slow && s.operands != row.operand_words) return false;
    }
    return true;
}
static_assert(shapes_match_the_format());

// The routine for an instruction at pc. Instructions that do not fit in the
// code go through the instruction table, which logs.
uint32_t decode_at(const uint8_t* code, uint32_t size, uint32_t pc) {
    if (size < 4 || pc > size - 4) return fast::stop;
    uint32_t word = vm_load_u32(code + pc);
    if ((word >> 16) != kCoreClass) return fast::slow;
    Shape s = core_shape(word & 0xFFFF);
    if (s.operands * 4 > size - 4 - pc) return fast::slow;
    uint32_t a = s.operands > 0 ? vm_load_u32(code + pc + 4) : 0;
    uint32_t b = s.operands > 1 ? vm_load_u32(code + pc + 8) : 0;
    bool ra = vm_register_of(a) < kRegisterCount, rb = vm_register_of(b) < kRegisterCount;
    // Forms of any operand kind carry the classes above the routine (jumps
    // keep that room for their target).
    uint32_t classes = (vm_operand_class(a) | vm_operand_class(b) << kClassBits) << kOpBits;
    switch (s.op) {
    case fast::push: return ra ? fast::push_r : vm_immediate(a) ? fast::push_i : fast::push | classes;
    case fast::pop: return ra ? fast::pop_r : fast::pop | classes;
    case fast::jz: return rb ? fast::jz_r : fast::jz;
    case fast::div:
    case fast::mod: return s.op | classes;
    default: break;
    }
    if (!s.binary) return s.op;
    if (!ra) return s.op | classes;
    if (rb) return s.op + 1;
    return vm_immediate(b) ? s.op + 2 : s.op | classes;
}

// Cells for words 0 to (size + 3) / 4 - 1, then one for pc == size.
uint32_t cell_count(uint32_t size) { return (uint32_t)(((uint64_t)size + 3) / 4 + 1); }

uint64_t padded(uint32_t size) { return ((uint64_t)size + 15) & ~15ull; }

// The engine's allocations stop at 1 GiB.
constexpr uint64_t kMaxBlock = 0x3FFFFFFFu;

// A block for code of this size with room for its cells: the code pointer,
// or null. Without memory for the cells the code still loads, undecoded.
uint8_t* script_block(uint32_t size) {
    const uint64_t code_only = sizeof(BlockHeader) + padded(size);
    if (code_only > kMaxBlock) return nullptr;
    const uint64_t with_cells = code_only + (uint64_t)cell_count(size) * sizeof(Cell);
    BlockHeader* h = nullptr;
    bool cells = false;
    if (with_cells <= kMaxBlock) {
        h = static_cast<BlockHeader*>(KivMemoryAlloc((uint32_t)with_cells, 0));
        cells = h != nullptr;
    }
    if (h == nullptr) h = static_cast<BlockHeader*>(KivMemoryAlloc((uint32_t)code_only, 0));
    if (h == nullptr) return nullptr;
    h->magic = kBlockMagic;
    h->size = size;
    h->cells_offset = cells ? (uint32_t)padded(size) : 0;
    h->pad = 0;
    return reinterpret_cast<uint8_t*>(h + 1);
}

BlockHeader* block_header(const uint8_t* code) {
    return code ? reinterpret_cast<BlockHeader*>(const_cast<uint8_t*>(code)) - 1 : nullptr;
}

// Fills the cells once the code is in its block.
void decode_block(uint8_t* code) {
    BlockHeader* h = block_header(code);
    if (h->cells_offset == 0) return;
    Cell* cells = reinterpret_cast<Cell*>(code + h->cells_offset);
    const uint32_t count = cell_count(h->size);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t pc = i * 4;
        bool whole = h->size >= 4 && pc <= h->size - 4;
        cells[i].word = whole ? vm_load_u32(code + pc) : 0;
        cells[i].op = decode_at(code, h->size, pc);
    }
}

// The machine's cells, or null when its code has none.
Cell* machine_cells(const ScriptMachine* m) {
    const BlockHeader* h = block_header(m->code);
    if (h == nullptr || h->magic != kBlockMagic || h->size != m->size || h->cells_offset == 0) return nullptr;
    return reinterpret_cast<Cell*>(m->code + h->cells_offset);
}

// The cell of a pc the loop may run from: on a word of the code or at its
// end. Null for anything else.
inline Cell* cell_at(Cell* cells, Cell* end, uint32_t size, uint32_t pc) {
    if (pc == size) return end;
    if ((pc & 3) != 0 || pc > size) return nullptr;
    return cells + pc / 4;
}

// The run loop's inner part. The common core instructions run here from the
// cells, with everything the checks need held in locals; everything else
// (and every error) goes through the instruction table with the pc in the
// record. Returns when the loop stops.
// Kept apart from GCC passes that merge the dispatch jumps back into one.
[[gnu::optimize("no-gcse", "no-crossjumping")]] void run_loop(CommandContext* c) {
    ScriptMachine* m = &c->machine;
    // Registers addressed from c itself: a pointer of their own would be
    // spilled on this register-poor target and cost a load per operand.
#define regs (c->memory.registers)
    for (;;) {
        // Read again after anything that may have changed the record.
        const uint8_t* const code = m->code;
        const uint32_t size = m->size;
        if (code == nullptr || size < kScriptHeaderBytes) return;
        const uint32_t depth = m->script_point_depth;
        const uint32_t point = (depth > 0 && depth <= kScriptPointSlots) ? m->script_points[depth - 1] : 0xFFFFFFFFu;
        Cell* const cells = machine_cells(m);
        Cell* const end = cells ? cells + cell_count(size) - 1 : nullptr;
        Cell* ip = cells ? cell_at(cells, end, size, m->pc) : nullptr;
        if (ip == nullptr) {
            // No cells, or a pc between words (a command put it there): one
            // instruction through the table.
            uint32_t pc = m->pc;
            if (pc == point || !vm_word_fits(m, pc)) return;
            m->yield = 0;
            execute(c);
            if (m->yield && c->scene_skip == 0) return;
            continue;
        }
        // The script point's cell: the loop stops there before running it.
        const Cell* const guard = cell_at(cells, end, size, point);
        uint32_t label;
        // Threaded dispatch: each routine ends with its own jump to the
        // next one. Only what is valid in full runs here, with no side
        // effect before it is known to be; anything else takes the checked
        // path below, which logs. ip stays on the instruction's cell until
        // it has run.
        static const void* const kFast[] = {
#define FIXED_LABEL(name) &&name,
#define BINARY_LABEL(name, opcode, expr) &&name, &&name##_rr, &&name##_ri,
            KESTRAV_FIXED_OPS(FIXED_LABEL) KESTRAV_BINARY_OPS(BINARY_LABEL)
#undef BINARY_LABEL
#undef FIXED_LABEL
        };
        static_assert(sizeof kFast / sizeof kFast[0] == fast::count, "a label for every routine");
#define OPERAND(i) (ip[1 + (i)].word)
#define NEXT()                                           \
    do {                                                 \
        if (__builtin_expect(ip == guard, 0)) goto stop; \
        goto* kFast[ip->op & kOpMask];                   \
    } while (0)
// No local has its address taken, so that the values stay in registers.
// Operands by the classes the decoder put in the cell.
#define CLASS_OF(I) ((ip->op >> (kOpBits + kClassBits * (I))) & ((1u << kClassBits) - 1))
#define CELL_AT(OUT, I)                                  \
    do {                                                 \
        OUT = vm_class_cell(c, CLASS_OF(I), OPERAND(I)); \
        if (OUT == nullptr) goto slow;                   \
    } while (0)
#define VALUE_AT(OUT, I)                                                   \
    do {                                                                   \
        const uint32_t* cell_ = vm_class_cell(c, CLASS_OF(I), OPERAND(I)); \
        if (cell_ == nullptr) goto slow;                                   \
        OUT = *cell_;                                                      \
    } while (0)
// Operands by their word (jumps, whose cells keep no classes).
#define VALUE(OUT, W)                                                       \
    do {                                                                    \
        uint32_t w_ = (W);                                                  \
        const uint32_t* cell_ = vm_class_cell(c, vm_operand_class(w_), w_); \
        if (cell_ == nullptr) goto slow;                                    \
        OUT = *cell_;                                                       \
    } while (0)
#define BINARY_FORM(LABEL, FIND_A, FIND_B, EXPR) \
    LABEL : {                                    \
        uint32_t* a;                             \
        uint32_t b;                              \
        FIND_A;                                  \
        FIND_B;                                  \
        [[maybe_unused]] uint32_t x = *a;        \
        *a = (EXPR);                             \
        ip += 3;                                 \
        NEXT();                                  \
    }
// The decoder has checked the kinds of the _rr and _ri forms.
#define BINARY(LABEL, OPCODE, EXPR)                                                              \
    BINARY_FORM(LABEL, CELL_AT(a, 0), VALUE_AT(b, 1), EXPR)                                      \
    BINARY_FORM(LABEL##_rr, a = &regs[OPERAND(0) & 0xFFFF], b = regs[OPERAND(1) & 0xFFFF], EXPR) \
    BINARY_FORM(LABEL##_ri, a = &regs[OPERAND(0) & 0xFFFF], b = OPERAND(1), EXPR)
// Division by 0 leaves a (it is rare: the table's instruction does it).
#define DIVIDE(LABEL, EXPR, MINUS_ONE)                 \
    LABEL : {                                          \
        uint32_t* a;                                   \
        uint32_t b;                                    \
        CELL_AT(a, 0);                                 \
        VALUE_AT(b, 1);                                \
        if (b == 0) goto slow;                         \
        int32_t x = sv(*a), y = sv(b);                 \
        *a = y == -1 ? (MINUS_ONE) : (uint32_t)(EXPR); \
        ip += 3;                                       \
        NEXT();                                        \
    }
#define REGISTER_WORD(LABEL, EXPR)          \
    LABEL : {                               \
        uint32_t n = OPERAND(0) & 0xFFFF;   \
        if (n >= kRegisterCount) goto slow; \
        uint32_t x = regs[n];               \
        regs[n] = (EXPR);                   \
        ip += 2;                            \
        NEXT();                             \
    }
        NEXT();
        KESTRAV_BINARY_OPS(BINARY)
        DIVIDE(div, x / y, 0u - (uint32_t)x)
        DIVIDE(mod, x % y, 0u)
        REGISTER_WORD(lnot, x == 0)
        REGISTER_WORD(neg, 0u - x)
    nop:
        ip += 1;
        NEXT();
// Below 63 values: no "stack over" to log.
#define PUSH_FORM(LABEL, FIND_V)                      \
    LABEL : {                                         \
        uint32_t v, depth = c->memory.stack_depth;    \
        if (depth >= kValueStackSlots - 1) goto slow; \
        FIND_V;                                       \
        c->memory.value_stack[depth] = v;             \
        c->memory.stack_depth = depth + 1;            \
        ip += 2;                                      \
        NEXT();                                       \
    }
        PUSH_FORM(push, VALUE_AT(v, 0))
        PUSH_FORM(push_r, v = regs[OPERAND(0) & 0xFFFF])
        PUSH_FORM(push_i, v = OPERAND(0))
#undef PUSH_FORM
    pop : {
        // An empty stack logs "not stack": the table's instruction does.
        uint32_t* a;
        uint32_t depth = c->memory.stack_depth;
        if (depth - 1 >= kValueStackSlots) goto slow;
        CELL_AT(a, 0);
        c->memory.stack_depth = depth - 1;
        *a = c->memory.value_stack[depth - 1];
        ip += 2;
        NEXT();
    }
    pop_r : {
        uint32_t depth = c->memory.stack_depth;
        if (depth - 1 >= kValueStackSlots) goto slow;
        c->memory.stack_depth = depth - 1;
        regs[OPERAND(0) & 0xFFFF] = c->memory.value_stack[depth - 1];
        ip += 2;
        NEXT();
    }
    call : {
        uint32_t id = OPERAND(0), result = OPERAND(1);
        CommandHandler handler = command_handler(id);
        if (handler == nullptr || result >= kRegisterCount) goto slow;
        const uint32_t after = (uint32_t)(ip - cells) * 4 + kCallInstructionBytes;
        m->pc = after;
        m->word = id;
        m->yield = 0;
        c->memory.result_index = result;
        if (handler(c) == 0) log_error("[%d]内部エラー code = [0x%08X]", m->pc, m->word);
        if (__builtin_expect(c->code_overrun != 0, 0)) {
            c->code_overrun = 0;
            m->pc = m->size;
        }
        if (m->yield && c->scene_skip == 0) return;
        // Most commands leave the code and the script point as they were:
        // then only the pc is read again. Anything else starts over from
        // the record. (Point.dat, Mem.dat and the code base are read where
        // they are used.)
        if (__builtin_expect(m->code == code && m->size == size && m->script_point_depth == depth, 1)) {
            const uint32_t now = (depth > 0 && depth <= kScriptPointSlots) ? m->script_points[depth - 1] : 0xFFFFFFFFu;
            if (__builtin_expect(now == point, 1)) {
                // Mostly on to the next instruction: then ip need not wait
                // for the pc to be read back.
                uint32_t pc = m->pc;
                if (__builtin_expect(pc == after, 1)) {
                    ip += 3;
                    NEXT();
                }
                if ((pc & 3) == 0 && pc < size) {
                    ip = cells + pc / 4;
                    NEXT();
                }
            }
        }
        continue;
    }
    jz : {
        uint32_t v;
        VALUE(v, OPERAND(1));
        if (v != 0) {
            ip += 3;
            NEXT();
        }
        label = OPERAND(0);
        goto resolve;
    }
    jz_r : {
        if (regs[OPERAND(1) & 0xFFFF] != 0) {
            ip += 3;
            NEXT();
        }
        label = OPERAND(0);
        goto resolve;
    }
    jmp : {
        // Labels are mostly immediates.
        uint32_t w = OPERAND(0);
        if (vm_immediate(w)) {
            label = w;
        } else {
            VALUE(label, w);
        }
    }
    resolve : {
        // Label p is the word 4p bytes before the end of Point.dat, behind
        // its header.
        uint32_t offset = 0;
        if (label != 0) {
            const ScriptData* d = &c->data;
            if (d->point == nullptr || d->point_size < kTableHeaderBytes ||
                label > (d->point_size - kTableHeaderBytes) / 4)
                goto slow;
            offset = vm_load_u32(d->point + d->point_size - 4 * label);
        }
        uint32_t target = m->code_base + offset;
        // Going where it went last time: the next instruction's words can
        // be read before Point.dat has been, which is what makes a jump
        // cheap; the check runs alongside.
        const uint32_t last = ip->op >> kOpBits;
        if (__builtin_expect(last != 0 && target == last * 4, 1)) {
            ip = cells + last;
            NEXT();
        }
        // code_base + offset must not wrap, and must end up on a word of
        // the code or at its end.
        Cell* to = target < offset ? nullptr : cell_at(cells, end, size, target);
        if (to == nullptr) goto slow;
        uint32_t index = (uint32_t)(to - cells);
        if (to != end && index <= kMaxCachedCell) ip->op = (ip->op & kOpMask) | (index << kOpBits);
        ip = to;
        NEXT();
    }
#undef REGISTER_WORD
#undef DIVIDE
#undef BINARY
#undef BINARY_FORM
#undef VALUE
#undef VALUE_AT
#undef CELL_AT
#undef CLASS_OF
#undef NEXT
#undef OPERAND
    stop:
        // At the script point or the end of the code.
        m->pc = ip == end ? size : (uint32_t)(ip - cells) * 4;
        return;
    slow:
        // Through the table: the record holds the pc past the instruction's
        // first word; everything is read again after it.
        m->pc = (uint32_t)(ip - cells) * 4 + 4;
        m->yield = 0;
        execute_word(c, ip->word);
        if (m->yield && c->scene_skip == 0) return;
    }
#undef regs
}

}  // namespace

uint32_t* vm_operand_out_of_range(CommandContext* c, uint32_t operand, uint32_t index) {
    log_error("[%d]範囲外の参照 code = [0x%08X] operand = [0x%08X] index = [%d]", c->machine.pc, c->machine.word,
              operand, (int)index);
    // Cleared at each use: such a read gives 0 and a write goes nowhere.
    c->dummy_cell = 0;
    return &c->dummy_cell;
}

uint32_t vm_code_overrun(CommandContext* c) {
    log_error("[%d]コードの終端を越えました code = [0x%08X]", c->machine.pc, c->machine.word);
    // The loop parks the machine at the end instead of acting on the
    // missing words.
    c->code_overrun = 1;
    c->machine.pc = c->machine.size;
    return 0;
}

uint32_t* decode_operand(CommandContext* context) { return vm_decode(context); }

uint32_t fetch_word(CommandContext* context) { return vm_next_word(context); }

bool vm_worker_active(const CommandContext* context) { return vm_atomic_load(context->machine.worker) != 0; }

bool vm_running(const CommandContext* context) { return vm_atomic_load(context->machine.running) != 0; }

void task_state_set(CommandContext* context, uint32_t bits) {
    std::atomic_ref<uint32_t>(context->task_state).fetch_or(bits, std::memory_order_acq_rel);
}

void task_state_clear(CommandContext* context, uint32_t bits) {
    std::atomic_ref<uint32_t>(context->task_state).fetch_and(~bits, std::memory_order_acq_rel);
}

uint32_t task_state_of(const CommandContext* context) { return vm_atomic_load(context->task_state); }

// ---------------------------------------------------------------------------
// Script.src

// The code words start right behind the header.
static_assert(kCodeBase == kScriptHeaderBytes);

bool vm_script_valid(const uint8_t* bytes, uint32_t size, const char** reason) {
    return script_header_read(bytes, size, nullptr, reason);
}

// code is from script_block and holds the whole file.
static void install_script(ScriptMachine* m, uint8_t* code, uint32_t size) {
    decode_block(code);
    vm_free_script(m);
    m->code = code;
    m->size = size;
    m->code_base = kCodeBase;
    m->start_pc = vm_load_u32(code + 8);
    m->pc = m->start_pc;
}

bool vm_set_script(ScriptMachine* machine, const uint8_t* bytes, uint32_t size) {
    const char* reason = nullptr;
    if (!vm_script_valid(bytes, size, &reason)) {
        log_error("Script.src: %s", reason);
        return false;
    }
    uint8_t* code = script_block(size);
    if (code == nullptr) return false;
    memcpy(code, bytes, size);
    install_script(machine, code, size);
    return true;
}

bool vm_load_script(ScriptMachine* machine) {
    machine->pc = 0;
    machine->start_pc = 0;
    DataFile file;
    if (!data_file_open("Script.src", &file)) return false;
    uint32_t size = file.size;
    uint8_t* code = script_block(size);
    if (code == nullptr) {
        data_file_close(&file);
        return false;
    }
    uint32_t got = data_file_read(&file, code);
    data_file_close(&file);
    const char* reason = nullptr;
    if (got != size) {
        reason = "short read";
    } else {
        vm_script_valid(code, size, &reason);
    }
    if (reason != nullptr) {
        log_error("Script.src: %s", reason);
        KivMemoryFree(block_header(code));
        return false;
    }
    install_script(machine, code, size);
    return true;
}

void vm_free_script(ScriptMachine* machine) {
    KivMemoryFree(block_header(machine->code));
    machine->code = nullptr;
    machine->size = 0;
    machine->pc = 0;
}

// ---------------------------------------------------------------------------
// Labels and jumps

bool label_lookup(const CommandContext* context, uint32_t label, uint32_t* offset) {
    *offset = 0;
    if (label == 0) return true;
    const ScriptData* d = &context->data;
    uint64_t back = (uint64_t)label * 4;
    if (d->point == nullptr || back > d->point_size || d->point_size - back < kTableHeaderBytes) {
        log_error("[%d]範囲外のラベル code = [0x%08X] label = [%u]", context->machine.pc, context->machine.word, label);
        return false;
    }
    *offset = vm_load_u32(d->point + (d->point_size - back));
    return true;
}

uint32_t label_offset(const CommandContext* context, uint32_t label) {
    uint32_t offset;
    label_lookup(context, label, &offset);
    return offset;
}

bool vm_jump(CommandContext* context, uint32_t target) {
    ScriptMachine* m = &context->machine;
    if (target < m->code_base || target > m->size || (target % 4 != 0 && target != m->size)) {
        log_error("[%d]範囲外のジャンプ先 code = [0x%08X] target = [%u]", m->pc, m->word, target);
        return false;
    }
    m->pc = target;
    return true;
}

bool vm_jump_label(CommandContext* context, uint32_t label) {
    uint32_t offset;
    // A label outside Point.dat is not taken: falling back to offset 0
    // would restart the code base, and loop for ever.
    if (!label_lookup(context, label, &offset)) return false;
    uint64_t target = (uint64_t)context->machine.code_base + offset;
    if (target > 0xFFFFFFFFu) target = 0xFFFFFFFFu;
    return vm_jump(context, (uint32_t)target);
}

// ---------------------------------------------------------------------------
// Dispatch

namespace {

CommandRow* command_row(uint32_t id) {
    uint32_t module = id >> 16;
    uint32_t index = id & 0xFFFF;
    if (module >= kCommandModuleCount) return nullptr;
    const CommandModule& table = kCommandModules[module];
    if (table.rows == nullptr || index >= table.count) return nullptr;
    return &table.rows[index];
}

}  // namespace

CommandHandler command_handler(uint32_t id) {
    const CommandRow* row = command_row(id);
    return row ? row->handler : nullptr;
}

const char* command_name(uint32_t id) {
    const CommandRow* row = command_row(id);
    return row ? row->name : nullptr;
}

CommandHandler command_handler_replace(uint32_t id, CommandHandler handler) {
    CommandRow* row = command_row(id);
    if (row == nullptr) return nullptr;
    CommandHandler previous = row->handler;
    row->handler = handler;
    return previous;
}

int op_call(CommandContext* context) {
    uint32_t id = vm_next_word(context);
    uint32_t result = vm_next_word(context);
    if (context->code_overrun) return 1;  // a cut-off call runs nothing
    if (result >= kRegisterCount) {
        log_error("[%d]範囲外の参照 code = [0x%08X] operand = [0x%08X] index = [%d]", context->machine.pc, id, result,
                  (int)result);
        result = kRegisterCount;  // set_result then stores nothing
    }
    context->memory.result_index = result;
    context->machine.word = id;
    CommandHandler handler = command_handler(id);
    if (handler == nullptr) {
        // The run loop logs the internal error; say which command it was.
        if (const char* name = command_name(id)) log_error("[%d]command not built: %s", context->machine.pc, name);
        return 0;
    }
    return handler(context);
}

// ---------------------------------------------------------------------------
// Run loop

bool vm_step(CommandContext* context) {
    ScriptMachine* m = &context->machine;
    if (m->code == nullptr || !vm_word_fits(m, m->pc)) return false;
    m->yield = 0;
    execute(context);
    return true;
}

// Loops of this thread inside one another: a command such as scene_skip
// runs the machine from inside its own call.
thread_local uint32_t t_run_depth = 0;

bool vm_run(CommandContext* context) {
    ScriptMachine* m = &context->machine;
    if (vm_atomic_load(m->worker)) return true;
    // Running without a loop of ours: the work process is finishing its
    // last instruction.
    if (vm_atomic_load(m->running) && t_run_depth == 0) return true;
    if (m->code == nullptr) return true;
    ++t_run_depth;
    vm_atomic_store(m->running, 1);
    run_loop(context);
    bool stayed = vm_atomic_load(m->worker) == 0;
    if (--t_run_depth == 0) vm_atomic_store(m->running, 0);
    return stayed;
}

// ---------------------------------------------------------------------------
// Work process

void vm_work_process_begin(CommandContext* context) {
    ScriptMachine* m = &context->machine;
    if (get_skip_flags() != 0 || vm_atomic_load(m->worker)) return;
    // The record is released once destroy has run: no job may start on it.
    if (task_state_of(context) & kTaskEnding) return;
    task_state_set(context, kTaskWorkJob);
    vm_atomic_store(m->worker, 1);
    m->yield = 1;
    KivAttachWorkProcess(vm_work_process, context);
}

void vm_work_process_end(CommandContext* context) { vm_atomic_store(context->machine.worker, 0); }

void KIVAPI vm_work_process(void* arg) {
    CommandContext* context = static_cast<CommandContext*>(arg);
    ScriptMachine* m = &context->machine;
    // The frame's loop is still inside the instruction that handed over.
    while (vm_atomic_load(m->running)) vm_sleep_ms(1);
    vm_atomic_store(m->running, 1);
    while (vm_atomic_load(m->worker)) {
        if (m->code == nullptr || !vm_word_fits(m, m->pc)) {
            // The code ended while handed over: give the machine back.
            log_trace("work process: end of the code");
            vm_atomic_store(m->worker, 0);
            break;
        }
        KivRenderLockWait();
        KivRenderLock();
        m->yield = 0;
        execute(context);
        KivRenderUnlock();
    }
    // The job mark goes first: a new hand-over can only follow once running
    // has dropped, and then its mark must not be the one cleared here.
    task_state_clear(context, kTaskWorkJob);
    vm_atomic_store(m->running, 0);
}

bool vm_work_process_stop(CommandContext* context, uint32_t timeout_ms) {
    ScriptMachine* m = &context->machine;
    task_state_set(context, kTaskEnding);
    vm_atomic_store(m->worker, 0);
    const uint32_t start = vm_ticks_ms();
    while (vm_atomic_load(m->running) || (task_state_of(context) & kTaskWorkJob)) {
        if (vm_ticks_ms() - start >= timeout_ms) {
            log_error("[%d]work process still runs at the end of the game", m->pc);
            return false;
        }
        // The worker's instruction holds the render lock, and may wait for
        // the window thread (the name box's KivAttachProcess): waiting for
        // the lock here serves such requests, and ends with the instruction.
        KivRenderLock();
        KivRenderUnlock();
        vm_sleep_ms(1);
    }
    return true;
}

int cmd_work_process_begin(CommandContext* context) {
    vm_work_process_begin(context);
    return 1;
}

int cmd_work_process_end(CommandContext* context) {
    vm_work_process_end(context);
    return 1;
}

int cmd_set_last_process(CommandContext* context) {
    uint32_t label = value_stack_pop(context);
    // A label outside Point.dat is logged and sets none.
    uint32_t target = label != 0 ? label_offset(context, label) : 0;
    context->machine.last_process = target;
    log_trace("set_last_process 0x%08X", target);
    return 1;
}

// ---------------------------------------------------------------------------
// Last process

void run_last_process(CommandContext* context) {
    ScriptMachine* m = &context->machine;
    if (m->last_process == 0 || m->code == nullptr) return;
    // The game is ending: whatever the work process was doing stops here
    // (the game task's destroy has already done it).
    if (!vm_work_process_stop(context)) return;
    data_entry_push(context, kTagDataEntry, m->pc, kEntryInterrupt);
    uint64_t target = (uint64_t)m->code_base + m->last_process;
    if (target > 0xFFFFFFFFu || !vm_jump(context, (uint32_t)target)) return;
    vm_run(context);
}
