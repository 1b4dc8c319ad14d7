// An export as a typed function pointer (null when missing), through void*
// so that no function-type cast is needed.
#pragma once
#include <windows.h>

template <typename Fn>
Fn proc_address(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}
