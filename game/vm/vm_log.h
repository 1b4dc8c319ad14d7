// Log lines of the script machine: errors at level 0, traces at level 10.
#pragma once
#include "kiv.h"

#define vm_log_error(...) KivDebugPrintf(0, 0, __VA_ARGS__)
#define vm_log_trace(...) KivDebugPrintf(10, 0, __VA_ARGS__)
