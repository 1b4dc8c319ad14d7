// The operand decoder and word fetch, inline for the core instructions.
// Every fetch checks pc + 4 <= size; every addressing kind checks its index.
#pragma once
#include <atomic>
#include <string.h>

#include "vm/context.h"
#include "vm/scramble.h"

// Logs an out-of-range operand and gives the cleared dummy cell.
[[gnu::cold]] uint32_t* vm_operand_out_of_range(CommandContext* c, uint32_t operand, uint32_t index);
// Logs a fetch past the end of the code, parks pc at the end, gives 0.
[[gnu::cold]] uint32_t vm_code_overrun(CommandContext* c);

inline constexpr uint32_t kTableHeaderWords = kTableHeaderBytes / 4;

inline uint32_t vm_load_u32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline bool vm_word_fits(const ScriptMachine* m, uint32_t pc) { return m->size >= 4 && pc <= m->size - 4; }

inline uint32_t vm_atomic_load(const uint32_t& flag) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(flag)).load(std::memory_order_acquire);
}

inline void vm_atomic_store(uint32_t& flag, uint32_t value) {
    std::atomic_ref<uint32_t>(flag).store(value, std::memory_order_release);
}

inline uint32_t vm_next_word(CommandContext* c) {
    ScriptMachine* m = &c->machine;
    uint32_t pc = m->pc;
    if (__builtin_expect(!vm_word_fits(m, pc), 0)) return vm_code_overrun(c);
    m->pc = pc + 4;
    return vm_load_u32(m->code + pc);
}

// A Mem.dat word from offset 16, or 0 when outside the file.
[[gnu::always_inline]] inline uint32_t* vm_table_word(CommandContext* c, uint64_t index, uint32_t operand) {
    const ScriptData* d = &c->data;
    uint64_t at = kTableHeaderWords + index;
    if (d->mem == nullptr || at >= d->mem_size / 4) return vm_operand_out_of_range(c, operand, (uint32_t)index);
    return reinterpret_cast<uint32_t*>(d->mem) + at;
}

// The cell an operand word names.
[[gnu::always_inline]] inline uint32_t* vm_cell(CommandContext* c, uint32_t w) {
    ScriptMemory* mem = &c->memory;
    uint32_t n = w & 0xFFFF;
    uint32_t kind = w >> 28;
    switch (kind) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 7: {
        if (__builtin_expect(n >= kRegisterCount, 0)) return vm_operand_out_of_range(c, w, n);
        uint32_t r = mem->registers[n];
        uint32_t k = (w >> 16) & 0xFFF;
        switch (kind) {
        case 1:
            if (r >= kUserMemoryWords) return vm_operand_out_of_range(c, w, r);
            return &mem->user_memory[r];
        case 2:
            if (r >= kSystemMemoryWords) return vm_operand_out_of_range(c, w, r);
            return &mem->system_memory[r];
        case 5: {
            uint32_t i = k == 0 ? r : r + k + mem->ebp;
            if (i >= kTempMemoryWords) return vm_operand_out_of_range(c, w, i);
            return &mem->temp_memory[i];
        }
        case 6: return vm_table_word(c, (uint64_t)r + k, w);
        default: {
            uint32_t* base = vm_table_word(c, k, w);
            if (base == &c->dummy_cell) return base;
            uint32_t b = (*base >> 16) & 0xFFF;
            return vm_table_word(c, (uint64_t)r + b, w);
        }
        }
    }
    case 3:
        if (n >= kValueStackSlots) return vm_operand_out_of_range(c, w, n);
        return &mem->value_stack[n];
    case 4:
        if (n >= kRegisterCount) return vm_operand_out_of_range(c, w, n);
        return &mem->registers[n];
    case 8: {
        uint32_t esp = mem->esp;
        if (n > esp || esp - n >= kLocalStackWords) return vm_operand_out_of_range(c, w, esp - n);
        return &mem->local_stack[esp - n];
    }
    case 9: return &mem->ebp;
    default:  // 0, 0xA to 0xF
        mem->immediate = w;
        return &mem->immediate;
    }
}

// The value of an operand word (an immediate still goes through the scratch
// cell, so that a first operand that is an immediate reads the second).
[[gnu::always_inline]] inline uint32_t vm_value(CommandContext* c, uint32_t w) {
    uint32_t kind = w >> 28;
    if (kind == 0 || kind >= 0xA) {
        c->memory.immediate = w;
        return w;
    }
    return *vm_cell(c, w);
}

inline uint32_t* vm_decode(CommandContext* c) { return vm_cell(c, vm_next_word(c)); }

// Mem.dat as the fast path sees it: the words past its 16-byte header, and
// how many there are (0 without the table).
struct VmTable {
    uint32_t* words;
    uint32_t room;
};

inline VmTable vm_table(const CommandContext* c) {
    const ScriptData* d = &c->data;
    uint32_t words = d->mem_size / 4;
    if (d->mem == nullptr || words <= kTableHeaderWords) return {nullptr, 0};
    return {reinterpret_cast<uint32_t*>(d->mem) + kTableHeaderWords, words - kTableHeaderWords};
}

// Table word r + k, or null outside the table.
[[gnu::always_inline]] inline uint32_t* vm_table_cell(VmTable t, uint32_t r, uint32_t k) {
    // r + k < room, without wrapping.
    if (r >= t.room || k >= t.room - r) return nullptr;
    return t.words + r + k;
}

// The register an operand word names (kind 4, n below 255), or 255 and more
// for anything else: one test instead of two on the commonest operand.
inline uint32_t vm_register_of(uint32_t w) { return (w & 0xF000FFFFu) - 0x40000000u; }

// Immediates: top bits 0 or 0xA to 0xF.
inline bool vm_immediate(uint32_t w) { return w - 0x10000000u >= 0x90000000u; }

// What an operand word names, worked out from the word alone (the run loop's
// decoder does it once per instruction). kClassSlow: an index the word
// itself puts out of range; the instruction table logs it.
// clang-format off
enum OperandClass : uint32_t {
    kClassSlow, kClassImmediate, kClassRegister, kClassUser, kClassSystem, kClassSlot, kClassTemp,
    kClassTempFrame, kClassTable, kClassTableBase, kClassLocal, kClassFrameBase,
};
// clang-format on
constexpr uint32_t kClassBits = 4;

inline uint32_t vm_operand_class(uint32_t w) {
    if (vm_immediate(w)) return kClassImmediate;
    uint32_t n = w & 0xFFFF;
    bool indexed = n < kRegisterCount;
    switch (w >> 28) {
    case 1: return indexed ? kClassUser : kClassSlow;
    case 2: return indexed ? kClassSystem : kClassSlow;
    case 3: return n < kValueStackSlots ? kClassSlot : kClassSlow;
    case 4: return indexed ? kClassRegister : kClassSlow;
    case 5: return !indexed ? kClassSlow : ((w >> 16) & 0xFFF) != 0 ? kClassTempFrame : kClassTemp;
    case 6: return indexed ? kClassTable : kClassSlow;
    case 7: return indexed ? kClassTableBase : kClassSlow;
    case 8: return kClassLocal;
    default: return kClassFrameBase;  // 9
    }
}

// The cell of an operand of a known class, or null when its index is out of
// range now (the caller takes the checked path, which logs). An immediate
// goes through the scratch cell, as in the instruction table.
[[gnu::always_inline]] inline uint32_t* vm_class_cell(CommandContext* c, uint32_t cls, uint32_t w) {
    ScriptMemory* mem = &c->memory;
    uint32_t n = w & 0xFFFF;
    uint32_t k = (w >> 16) & 0xFFF;
    switch (cls) {
    case kClassImmediate: mem->immediate = w; return &mem->immediate;
    case kClassRegister: return &mem->registers[n];
    case kClassUser: {
        uint32_t r = mem->registers[n];
        return r < kUserMemoryWords ? &mem->user_memory[r] : nullptr;
    }
    case kClassSystem: {
        uint32_t r = mem->registers[n];
        return r < kSystemMemoryWords ? &mem->system_memory[r] : nullptr;
    }
    case kClassSlot: return &mem->value_stack[n];
    case kClassTemp: {
        uint32_t r = mem->registers[n];
        return r < kTempMemoryWords ? &mem->temp_memory[r] : nullptr;
    }
    case kClassTempFrame: {
        uint32_t i = mem->registers[n] + k + mem->ebp;
        return i < kTempMemoryWords ? &mem->temp_memory[i] : nullptr;
    }
    case kClassTable: return vm_table_cell(vm_table(c), mem->registers[n], k);
    case kClassTableBase: {
        const VmTable table = vm_table(c);
        const uint32_t* base = vm_table_cell(table, 0, k);
        if (base == nullptr) return nullptr;
        return vm_table_cell(table, mem->registers[n], (*base >> 16) & 0xFFF);
    }
    case kClassLocal: {
        uint32_t esp = mem->esp;
        return (n <= esp && esp - n < kLocalStackWords) ? &mem->local_stack[esp - n] : nullptr;
    }
    case kClassFrameBase: return &mem->ebp;
    default: return nullptr;
    }
}
