// The 512-step sine that screen effects, actions and .ani players share:
// entry i is sin(2 pi i / 512) in single precision.
#pragma once
#include <stdint.h>

// An angle index is taken AND 511.
float sine512(uint32_t index);
