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

TEST(MonitorEnum, AMonitorWithoutInformationStillCounts) {
    POINT origin = {0, 0};
    HMONITOR primary = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    ASSERT_NE(primary, nullptr);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(primary, &info));
    HMONITOR unreadable = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x7FFF0001));
    ASSERT_FALSE(GetMonitorInfoA(unreadable, &info));
    LPARAM none = 0;

    // By handle: the unreadable one comes first, so the primary is the second.
    MonitorQuery by_handle = {primary, -1, {}, kMonitorByHandle};
    EXPECT_TRUE(monitor_enum_proc(unreadable, nullptr, nullptr, reinterpret_cast<LPARAM>(&by_handle)));
    EXPECT_FALSE(monitor_enum_proc(primary, nullptr, nullptr, reinterpret_cast<LPARAM>(&by_handle)));
    EXPECT_EQ(by_handle.index, 1);
    EXPECT_EQ(by_handle.rect.right - by_handle.rect.left, info.rcMonitor.right - info.rcMonitor.left);

    // By position: position 1 is the monitor after the unreadable one.
    MonitorQuery by_position = {nullptr, 1, {}, 7};
    EXPECT_TRUE(monitor_enum_proc(unreadable, nullptr, nullptr, reinterpret_cast<LPARAM>(&by_position)));
    EXPECT_FALSE(monitor_enum_proc(primary, nullptr, nullptr, reinterpret_cast<LPARAM>(&by_position)));
    EXPECT_EQ(by_position.monitor, primary);
    EXPECT_EQ(by_position.index, 7);

    // The unreadable one as the answer: found, its rectangle left alone.
    MonitorQuery itself = {unreadable, -1, {1, 2, 3, 4}, kMonitorByHandle};
    EXPECT_FALSE(monitor_enum_proc(unreadable, nullptr, nullptr, reinterpret_cast<LPARAM>(&itself)));
    EXPECT_EQ(itself.index, 0);
    EXPECT_EQ(itself.rect.right, 3);
    EXPECT_FALSE(monitor_enum_proc(primary, nullptr, nullptr, none)) << "no query: stop";
}
