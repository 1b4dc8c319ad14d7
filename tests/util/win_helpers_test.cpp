// The Win32 helpers: a module's folder, the monitor at a point, the game
// window's class, cursors from TGA pictures, closing the window of a file,
// and the formatted message box. The folder and save dialogs are modal and
// left to a person.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string.h>

#include <string>
#include <vector>

#include "image_writer.h"
#include "msgbox_capture.h"
#include "util/monitor.h"
#include "util/win_helpers.h"

namespace {

// Folder for the files these tests write: the one named by the environment variable, or else the
// temp folder. Trailing separators are stripped because the callers append "\\name" themselves.
std::string scratch() {
    char buf[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA("KESTRAV_TEST_SCRATCH", buf, sizeof buf);
    // When the buffer is too small, GetEnvironmentVariableA returns the size it needs instead of a
    // length, so n can reach sizeof buf. That case falls back just like an unset variable, and buf
    // is not read with a wrong length.
    if (n == 0 || n >= sizeof buf) n = GetTempPathA(sizeof buf, buf);
    std::string s(buf, n);
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

bool g_close_asked = false;
// Swallows the close command. Passed on to DefWindowProcA, it would lead to WM_CLOSE and destroy
// the window before the test does so itself.
LRESULT CALLBACK record_close(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // Windows uses the low four bits of wParam internally for WM_SYSCOMMAND, so they are masked
    // off before the comparison.
    if (m == WM_SYSCOMMAND && (wp & 0xFFF0) == SC_CLOSE) {
        g_close_asked = true;
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

}  // namespace

TEST(WinHelpers, ModuleFolderAndMonitor) {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    *strrchr(exe, '\\') = 0;
    char folder[MAX_PATH] = "junk";
    EXPECT_EQ(module_folder(nullptr, folder, sizeof folder), 1);
    EXPECT_STREQ(folder, exe);
    // strlen(exe) bytes hold the folder's characters but not its terminator, one byte short of
    // enough. The call must fail and empty the buffer.
    EXPECT_EQ(module_folder(nullptr, folder, strlen(exe)), 0) << "no room for the terminator";
    EXPECT_STREQ(folder, "");

    int32_t index = -5;
    RECT r = {};
    ASSERT_TRUE(monitor_index_at_point(POINT{10, 10}, &index, &r));
    EXPECT_EQ(index, 0);
    // SM_CXSCREEN and SM_CYSCREEN measure the primary monitor, whose top left corner is at (0, 0),
    // so the point (10, 10) lies on it.
    EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYSCREEN));
    ASSERT_TRUE(monitor_index_at_point(POINT{-100000, 10}, &index, &r)) << "the nearest one";
    EXPECT_EQ(index, 0);
}

TEST(WinHelpers, WindowClassOfTheGameWindow) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    ATOM atom = register_window_class(instance, "kestrav helper class", DefWindowProcA, 1);
    ASSERT_NE(atom, 0);
    WNDCLASSA wc = {};
    ASSERT_TRUE(GetClassInfoA(instance, "kestrav helper class", &wc));
    EXPECT_EQ(wc.style, UINT(CS_BYTEALIGNCLIENT | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW));
    // The black brush and the arrow cursor belong to the system, so the handles can be compared
    // directly and nothing has to be deleted.
    EXPECT_EQ(wc.hbrBackground, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
    // Frees the class name, so the test can register it again in the same process.
    UnregisterClassA("kestrav helper class", instance);
}

TEST(WinHelpers, CursorsFrom32BitTgaPicturesOnly) {
    std::vector<uint32_t> px(16, 0xFF00FF00);
    // One fully transparent pixel among fifteen opaque ones, so the picture has an alpha channel
    // with both extremes.
    px[0] = 0x00000000;
    const std::vector<uint8_t> tga = kestrav::fixtures::tga_encode(4, 4, px, 32, false, false);
    HCURSOR cursor = cursor_from_tga(tga.data(), tga.size(), 1, 2);
    ASSERT_NE(cursor, nullptr);
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    // fIcon is false for a cursor, the kind of image whose hotspot is taken from xHotspot and
    // yHotspot.
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 1u);
    EXPECT_EQ(info.yHotspot, 2u);
    BITMAP bm = {};
    GetObjectA(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 4);
    EXPECT_EQ(bm.bmHeight, 4);
    // GetIconInfo creates both bitmaps for the caller, so they are deleted separately from the
    // cursor.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyCursor(cursor);

    const std::string path = scratch() + "\\cursor.tga";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(tga.data(), 1, tga.size(), f);
    fclose(f);
    cursor = cursor_from_tga_file(path.c_str(), 0, 0);
    EXPECT_NE(cursor, nullptr);
    DestroyCursor(cursor);
    EXPECT_EQ(cursor_from_tga_file((path + ".missing").c_str(), 0, 0), nullptr);

    const std::vector<uint8_t> rgb = kestrav::fixtures::tga_encode(4, 4, px, 24, false, false);
    const std::vector<uint8_t> bmp = kestrav::fixtures::bmp_encode(4, 4, px, 32);
    EXPECT_EQ(cursor_from_tga(rgb.data(), rgb.size(), 0, 0), nullptr) << "no alpha";
    EXPECT_EQ(cursor_from_tga(bmp.data(), bmp.size(), 0, 0), nullptr) << "not a TGA";
    // The vector still holds all its bytes; only the size argument tells the helper that the
    // picture ends ten bytes early.
    EXPECT_EQ(cursor_from_tga(tga.data(), tga.size() - 10, 0, 0), nullptr) << "cut short";
}

TEST(WinHelpers, TheWindowShowingAFileIsAskedToClose) {
    const std::string path = scratch() + "\\shown.txt";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    SHFILEINFOA sfi = {};
    // The shell's display name may lack the extension, depending on the user's Explorer settings.
    // The viewer's title below is therefore taken from here instead of being spelled out.
    ASSERT_TRUE(SHGetFileInfoA(path.c_str(), 0, &sfi, sizeof sfi, SHGFI_DISPLAYNAME));
    EXPECT_EQ(close_window_of_file(path.c_str()), 0) << "no window shows it yet";

    WNDCLASSA wc = {};
    wc.lpfnWndProc = record_close;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "kestrav viewer";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // Created without WS_VISIBLE, so the window is found by its title although it never appears on
    // screen.
    HWND viewer = CreateWindowExA(0, "kestrav viewer", sfi.szDisplayName, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    ASSERT_NE(viewer, nullptr);
    g_close_asked = false;
    EXPECT_EQ(close_window_of_file(path.c_str()), 1);
    // A posted close command reaches record_close only when messages are dispatched, so the queue
    // is drained before the flag is checked.
    MSG m;
    while (PeekMessageA(&m, viewer, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    EXPECT_TRUE(g_close_asked);
    DestroyWindow(viewer);
    UnregisterClassA("kestrav viewer", wc.hInstance);
}

TEST(WinHelpers, OutputHelpers) {
    EXPECT_EQ(debug_output("kestrav debug output"), 0);
    MessageBoxCapture boxes;
    // Stops here if the capture is not in place, since the next call would then open a real modal
    // box and wait for a person.
    ASSERT_TRUE(boxes.installed());
    EXPECT_EQ(message_box_printf(nullptr, "見出し", MB_OK, "%s %d", "番号", 42), IDOK);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "番号 42");
    EXPECT_EQ(boxes.boxes()[0].caption, "見出し");
}
