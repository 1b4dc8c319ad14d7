#include <gtest/gtest.h>
#include <windows.h>

#include "util/monitor.h"

TEST(MonitorEnum, ByHandleAndByPosition) {
    POINT origin = {0, 0};
    HMONITOR primary = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    ASSERT_NE(primary, nullptr);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(primary, &info));

    MonitorQuery by_handle = {primary, -1, {}, kMonitorByHandle};
    EnumDisplayMonitors(nullptr, nullptr, monitor_enum_proc, reinterpret_cast<LPARAM>(&by_handle));
    EXPECT_GE(by_handle.index, 0);
    EXPECT_TRUE(EqualRect(&by_handle.rect, &info.rcMonitor));

    // Position 0: the first monitor of the enumeration, index = the mode's low 16 bits.
    MonitorQuery by_position = {nullptr, 0, {}, 0x00050000u | 3u};
    EnumDisplayMonitors(nullptr, nullptr, monitor_enum_proc, reinterpret_cast<LPARAM>(&by_position));
    EXPECT_NE(by_position.monitor, nullptr);
    EXPECT_EQ(by_position.index, 3);
    EXPECT_GT(by_position.rect.right - by_position.rect.left, 0);

    // A position past the last monitor leaves the query unanswered.
    MonitorQuery past = {nullptr, 64, {}, 0};
    EnumDisplayMonitors(nullptr, nullptr, monitor_enum_proc, reinterpret_cast<LPARAM>(&past));
    EXPECT_EQ(past.monitor, nullptr);
}
