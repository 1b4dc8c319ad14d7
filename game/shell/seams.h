// The objects behind the seam table (kestrav_seams.h).
#pragma once
#include <stdint.h>

#include "shell/kestrav_seams.h"

// How the text drawer pairs bytes into glyphs: a DoubleByteRule, read by the
// drawer each time it lays out text.
extern volatile uint32_t g_double_byte_rule;
