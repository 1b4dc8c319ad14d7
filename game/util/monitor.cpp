#include "util/monitor.h"

BOOL CALLBACK monitor_enum_proc(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    MonitorQuery* query = reinterpret_cast<MonitorQuery*>(data);
    if (!query) return FALSE;
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info)) return TRUE;
    if (query->mode == kMonitorByHandle) {
        ++query->index;
        if (monitor == query->monitor) {
            query->rect = info.rcMonitor;
            return FALSE;
        }
        return TRUE;
    }
    if (--query->index < 0) {
        query->rect = info.rcMonitor;
        query->monitor = monitor;
        query->index = static_cast<int32_t>(query->mode & 0xFFFF);
        return FALSE;
    }
    return TRUE;
}
