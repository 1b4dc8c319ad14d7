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

// The 0-based index and the rectangle of the monitor nearest to a point;
// false when the monitors cannot be enumerated.
bool monitor_index_at_point(POINT point, int32_t* index, RECT* rect);
