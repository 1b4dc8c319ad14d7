// The game's log lines. Every line goes through the engine's log, at one of
// three levels; the texts are the system's own and tests match them whole.
//
//     log_error   level 0   errors and refusals
//     log_trace   level 10  command traces
//     log_script  level 16  what the script prints (debug window 16)
//     log_error_log         the engine's error log (system files, memory)
//
// The platform-free helpers (util/image) write to util_debug_output instead,
// since they also build without the engine.
#pragma once
#include "kiv.h"

constexpr int kLogError = 0;
constexpr int kLogTrace = 10;
constexpr int kLogScript = 16;

#define log_error(...) KivDebugPrintf(kLogError, 0, __VA_ARGS__)
#define log_trace(...) KivDebugPrintf(kLogTrace, 0, __VA_ARGS__)
#define log_script(...) KivDebugPrintf(kLogScript, 0, __VA_ARGS__)
#define log_error_log(...) KivErrorLogPrintf(__VA_ARGS__)
