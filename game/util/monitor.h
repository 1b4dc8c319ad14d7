// Monitor enumeration callback.
#pragma once
#include <windows.h>
#include <stdint.h>

constexpr uint32_t kMonitorByHandle = 0x11000000u;

struct MonitorQuery {
    HMONITOR monitor;
    int32_t index;
    RECT rect;
    uint32_t mode;  // kMonitorByHandle: search by handle; else by position
};

BOOL CALLBACK monitor_enum_proc(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM query);
