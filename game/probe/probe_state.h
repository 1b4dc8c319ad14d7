// Scratch module state.
#pragma once
#include <stdint.h>

struct ProbeState {
    uint32_t calls;
};
