// Core-private declarations (not for the drawing half: see engine_internal.h).
#pragma once

#include <cstdint>

#include "engine_internal.h"

namespace kiv {

HMODULE core_module();

// settings.cpp
void settings_reload();

// log.cpp
uint32_t log_visit(uint32_t since, KivLogVisitor visit, void* ctx);
uint32_t log_find(uint32_t since, const char* needle);
uint32_t log_last_seq();
void log_close_files();

// debug.cpp: level-16 and level-10 lines for the debug windows
void debug_window_log(int level, const char* text, size_t len);
uint32_t debug_window_count();
int debug_window_record(uint32_t i, KivDebugWindowRecord* out);
void debug_refresh(uint32_t now);
void debug_shutdown();

// memory.cpp
uint32_t mem_live_blocks();
uint64_t mem_live_bytes();
void mem_fail_nth(uint32_t n);
void mem_fail_above(uint32_t size);
void mem_pool_free();

// random.cpp
void random_seed(uint32_t seed);

}  // namespace kiv
