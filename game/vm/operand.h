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

inline bool vm_word_fits(const ScriptMachine* m, uint32_t pc) {
    return m->size >= 4 && pc <= m->size - 4;
}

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
    case 1: case 2: case 5: case 6: case 7: {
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
        case 6:
            return vm_table_word(c, (uint64_t)r + k, w);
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
    case 9:
        return &mem->ebp;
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

// The fast path's view of a memory operand (every kind but registers and
// immediates): its cell, or null for another kind or an index out of range.
// On null the caller takes the checked path, which logs.
[[gnu::always_inline]] inline uint32_t* vm_memory_cell(CommandContext* c, uint32_t w) {
    ScriptMemory* mem = &c->memory;
    uint32_t n = w & 0xFFFF;
    uint32_t k = (w >> 16) & 0xFFF;
    uint32_t kind = w >> 28;
    // User and temporary memory first: the commonest after registers.
    if (kind == 1) {
        if (n >= kRegisterCount) return nullptr;
        uint32_t r = mem->registers[n];
        return r < kUserMemoryWords ? &mem->user_memory[r] : nullptr;
    }
    if (kind == 5) {
        if (n >= kRegisterCount) return nullptr;
        uint32_t i = mem->registers[n] + (k != 0 ? k + mem->ebp : 0);
        return i < kTempMemoryWords ? &mem->temp_memory[i] : nullptr;
    }
    switch (kind) {
    case 2: {
        if (n >= kRegisterCount) return nullptr;
        uint32_t r = mem->registers[n];
        return r < kSystemMemoryWords ? &mem->system_memory[r] : nullptr;
    }
    case 3:
        return n < kValueStackSlots ? &mem->value_stack[n] : nullptr;
    case 6:
        if (n >= kRegisterCount) return nullptr;
        return vm_table_cell(vm_table(c), mem->registers[n], k);
    case 7: {
        if (n >= kRegisterCount) return nullptr;
        const VmTable table = vm_table(c);
        const uint32_t* base = vm_table_cell(table, 0, k);
        if (base == nullptr) return nullptr;
        return vm_table_cell(table, mem->registers[n], (*base >> 16) & 0xFFF);
    }
    case 8: {
        uint32_t esp = mem->esp;
        return (n <= esp && esp - n < kLocalStackWords) ? &mem->local_stack[esp - n] : nullptr;
    }
    case 9:
        return &mem->ebp;
    default:  // registers, immediates and the kinds above
        return nullptr;
    }
}
