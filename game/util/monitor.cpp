#include "util/monitor.h"

BOOL CALLBACK monitor_enum_proc(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    MonitorQuery* query = reinterpret_cast<MonitorQuery*>(data);
    if (!query) return FALSE;
    // Every monitor counts, also one whose information cannot be read: the
    // index is its place in the enumeration. Such a monitor, when it is the
    // answer, leaves the rectangle as the caller set it.
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    const bool known = GetMonitorInfoA(monitor, &info) != 0;
    if (query->mode == kMonitorByHandle) {
        ++query->index;
        if (monitor == query->monitor) {
            if (known) query->rect = info.rcMonitor;
            return FALSE;
        }
        return TRUE;
    }
    if (--query->index < 0) {
        if (known) query->rect = info.rcMonitor;
        query->monitor = monitor;
        query->index = static_cast<int32_t>(query->mode & 0xFFFF);
        return FALSE;
    }
    return TRUE;
}

bool monitor_index_at_point(POINT point, int32_t* index, RECT* rect) {
    MonitorQuery query = {};
    query.monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    query.index = -1;
    query.mode = kMonitorByHandle;
    if (!query.monitor) return false;
    EnumDisplayMonitors(nullptr, nullptr, monitor_enum_proc, reinterpret_cast<LPARAM>(&query));
    if (query.index < 0) return false;
    if (index) *index = query.index;
    if (rect) *rect = query.rect;
    return true;
}
