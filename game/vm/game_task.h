// The engine start function: creates the "StartFunc" game task.
#pragma once
#include "kiv.h"

extern "C" int KIVAPI start_func(void);
