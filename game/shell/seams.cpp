// Settings that the localization module may change before WinMain runs. The
// code that uses them reads them at the moment of use.
#include "shell/seams.h"

volatile uint32_t g_double_byte_rule = DoubleByteRule_ShiftJis;
