// Attaching to the engine's exports and to the system functions that the
// localization module intercepts, as this Windows (or Wine) provides them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "kivhook.h"
#include "kivhook_x86.h"
#include "one_hook.h"

namespace {

// Creates or truncates the file and returns its full path. The folder is KESTRAV_TEST_SCRATCH when
// that is set and fits the buffer, otherwise the system's temporary folder.
std::string scratch_file(const char* name, const std::string& contents) {
    char dir[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("KESTRAV_TEST_SCRATCH", dir, sizeof dir);
    // The call returns 0 for an unset variable and the needed size for one that is too long; in
    // both cases dir holds no usable path.
    if (n == 0 || n >= sizeof dir) n = GetTempPathA(sizeof dir, dir);
    std::string path(dir, n);
    // GetTempPathA ends its result with a backslash, but a folder from the environment may not.
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += name;
    const HANDLE f =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(f, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    // The handle has to be closed before open_read is called: that open shares only reading, so a
    // writer still holding the file would make it fail.
    CloseHandle(f);
    return path;
}

HANDLE open_read(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// ---- ReadFile and CloseHandle ---------------------------------------------

void* g_read_file;
// Atomic because the concurrency test counts calls on its reader thread while the main thread
// patches.
std::atomic<int> g_read_calls;
// Forwards through g_read_file, which attach_one has redirected to the trampoline. Calling
// ReadFile by name here would enter the patched function again and recurse without end.
BOOL WINAPI counting_read_file(HANDLE h, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED ov) {
    ++g_read_calls;
    return reinterpret_cast<decltype(&ReadFile)>(g_read_file)(h, buffer, count, read, ov);
}

void* g_close_handle;
std::atomic<int> g_close_calls;
// Same pattern as counting_read_file: count, then go on through the saved pointer and never by the
// function's name.
BOOL WINAPI counting_close_handle(HANDLE h) {
    ++g_close_calls;
    return reinterpret_cast<decltype(&CloseHandle)>(g_close_handle)(h);
}

TEST(SystemTargets, ReadFile) {
    const std::string path = scratch_file("read.bin", "hello, reader");
    g_read_file = reinterpret_cast<void*>(&ReadFile);
    // attach_one takes the address of the pointer, because it replaces the target's address in it
    // with the way to the original code.
    ASSERT_EQ(attach_one(&g_read_file, reinterpret_cast<void*>(&counting_read_file)), NO_ERROR);
    // Zeroed after the attach, so the count covers only the calls this test makes.
    g_read_calls = 0;
    const HANDLE f = open_read(path);
    char buffer[32] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(f, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "hello, reader");
    EXPECT_EQ(g_read_calls.load(), 1);
    // Through the trampoline: the real ReadFile, no replacement.
    SetFilePointer(f, 7, nullptr, FILE_BEGIN);
    // Offset 7 of "hello, reader" is the "r", and six bytes from there are "reader". The count
    // staying at 1 shows that this call went past the replacement.
    EXPECT_TRUE(reinterpret_cast<decltype(&ReadFile)>(g_read_file)(f, buffer, 6, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "reader");
    EXPECT_EQ(g_read_calls.load(), 1);
    CloseHandle(f);
    // Detaching names the same pointer and replacement as the attach. Left attached, the hook
    // would also count the reads of later tests.
    ASSERT_EQ(detach_one(&g_read_file, reinterpret_cast<void*>(&counting_read_file)), NO_ERROR);
}

TEST(SystemTargets, CloseHandle) {
    g_close_handle = reinterpret_cast<void*>(&CloseHandle);
    ASSERT_EQ(attach_one(&g_close_handle, reinterpret_cast<void*>(&counting_close_handle)), NO_ERROR);
    g_close_calls = 0;
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_EQ(g_close_calls.load(), 1);
    const HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A TRUE result means the real function closed the handle, while the unchanged count means the
    // replacement was not entered.
    EXPECT_TRUE(reinterpret_cast<decltype(&CloseHandle)>(g_close_handle)(second));
    EXPECT_EQ(g_close_calls.load(), 1);
    ASSERT_EQ(detach_one(&g_close_handle, reinterpret_cast<void*>(&counting_close_handle)), NO_ERROR);
}

// ---- MessageBoxA ------------------------------------------------------------
// The real MessageBoxA must run without showing anything: the innermost box
// function is answered by a second hook, and a watchdog closes any box that
// gets through anyway, so the test cannot hang.

void* g_message_box_a;
std::atomic<int> g_box_a_calls;
// Lets the real MessageBoxA run, so the test can see whether the call still gets as far as the
// inner function.
int WINAPI counting_message_box_a(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    ++g_box_a_calls;
    return reinterpret_cast<decltype(&MessageBoxA)>(g_message_box_a)(owner, text, caption, style);
}
void* g_message_box_indirect_w;
std::atomic<int> g_box_inner_calls;
// The text as the inner function saw it, already wide by then.
std::wstring g_inner_text;
// Answers without calling the original, so no box appears. The attributes give it a hot-patch
// entry and keep it a real function with an address of its own.
__attribute__((ms_hook_prologue, noinline)) int WINAPI answering_indirect_w(const MSGBOXPARAMSW* p) {
    ++g_box_inner_calls;
    g_inner_text = p && p->lpszText ? p->lpszText : L"";
    // A Yes/No box returns 6 or 7, so 42 at the caller can only have come from here.
    return 42;
}

TEST(SystemTargets, MessageBoxA) {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        while (!done) {
            // Dialog boxes have the window class #32770. The message acts like a press of Cancel
            // and is posted, so the watchdog never waits for the box to handle it.
            if (HWND box = FindWindowA("#32770", nullptr)) PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
            Sleep(20);
        }
    });
    HMODULE user32 = GetModuleHandleA("user32.dll");
    g_message_box_indirect_w = reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxIndirectW"));
    g_message_box_a = reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxA"));
    ASSERT_NE(g_message_box_a, nullptr);
    // The result is kept rather than asserted, because the checks and the detach below depend on
    // whether this hook is in place. It goes in before MessageBoxA is called, so no real box
    // should open.
    const LONG inner = attach_one(&g_message_box_indirect_w, reinterpret_cast<void*>(&answering_indirect_w));
    ASSERT_EQ(attach_one(&g_message_box_a, reinterpret_cast<void*>(&counting_message_box_a)), NO_ERROR);

    g_box_a_calls = 0;
    g_box_inner_calls = 0;
    const int answer = MessageBoxA(nullptr, "body", "title", MB_YESNO);
    EXPECT_EQ(g_box_a_calls.load(), 1);
    if (inner == NO_ERROR && g_box_inner_calls.load() == 1) {
        // The real MessageBoxA ran down to the box itself.
        EXPECT_EQ(answer, 42);
        // The caller passed narrow "body"; finding it wide here shows that the real function
        // converted it on the way down.
        EXPECT_EQ(g_inner_text, L"body");
    } else {
        ADD_FAILURE() << "the real MessageBoxA did not reach MessageBoxIndirectW (answer " << answer << ")";
    }
    EXPECT_EQ(detach_one(&g_message_box_a, reinterpret_cast<void*>(&counting_message_box_a)), NO_ERROR);
    if (inner == NO_ERROR) {
        EXPECT_EQ(detach_one(&g_message_box_indirect_w, reinterpret_cast<void*>(&answering_indirect_w)), NO_ERROR);
    }
    // The watchdog loops until this is set, so it must come before the join, and after the last
    // call that could open a box.
    done = true;
    watchdog.join();
}

// ---- fonts and glyphs ---------------------------------------------------

void* g_create_font_a;
std::atomic<int> g_create_font_calls;
// Passes all fourteen arguments on unchanged, so the font is the one the caller asked for.
HFONT WINAPI counting_create_font_a(int h, int w, int esc, int orient, int weight, DWORD italic, DWORD underline,
                                    DWORD strike, DWORD charset, DWORD out_precision, DWORD clip, DWORD quality,
                                    DWORD pitch, LPCSTR face) {
    ++g_create_font_calls;
    return reinterpret_cast<decltype(&CreateFontA)>(g_create_font_a)(
        h, w, esc, orient, weight, italic, underline, strike, charset, out_precision, clip, quality, pitch, face);
}
void* g_create_font_indirect_a;
std::atomic<int> g_create_font_indirect_calls;
// Height from the latest call, to show that the replacement receives the caller's structure. A
// null font would give 0.
LONG g_seen_height;
HFONT WINAPI counting_create_font_indirect_a(const LOGFONTA* font) {
    ++g_create_font_indirect_calls;
    g_seen_height = font ? font->lfHeight : 0;
    return reinterpret_cast<decltype(&CreateFontIndirectA)>(g_create_font_indirect_a)(font);
}
void* g_get_glyph_outline_a;
std::atomic<int> g_glyph_calls;
DWORD WINAPI counting_get_glyph_outline_a(HDC dc, UINT ch, UINT format, LPGLYPHMETRICS gm, DWORD size, LPVOID buffer,
                                          const MAT2* mat) {
    ++g_glyph_calls;
    return reinterpret_cast<decltype(&GetGlyphOutlineA)>(g_get_glyph_outline_a)(dc, ch, format, gm, size, buffer, mat);
}

TEST(SystemTargets, CreateFontAAndCreateFontIndirectA) {
    HMODULE gdi32 = GetModuleHandleA("gdi32.dll");
    g_create_font_a = reinterpret_cast<void*>(GetProcAddress(gdi32, "CreateFontA"));
    g_create_font_indirect_a = reinterpret_cast<void*>(GetProcAddress(gdi32, "CreateFontIndirectA"));
    ASSERT_EQ(attach_one(&g_create_font_indirect_a, reinterpret_cast<void*>(&counting_create_font_indirect_a)),
              NO_ERROR);
    ASSERT_EQ(attach_one(&g_create_font_a, reinterpret_cast<void*>(&counting_create_font_a)), NO_ERROR);
    g_create_font_calls = 0;
    g_create_font_indirect_calls = 0;

    HFONT a = CreateFontA(28, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(g_create_font_calls.load(), 1);
    LOGFONTA lf = {};
    // Different from the 28 used above, so the recorded height tells this call from anything
    // CreateFontA may do inside.
    lf.lfHeight = 36;
    strcpy(lf.lfFaceName, "Tahoma");
    HFONT b = CreateFontIndirectA(&lf);
    EXPECT_NE(b, nullptr);
    // At least one, not exactly one: CreateFontA may itself go through CreateFontIndirectA, which
    // would add a call.
    EXPECT_GE(g_create_font_indirect_calls.load(), 1);
    EXPECT_EQ(g_seen_height, 36);
    // The trampolines create fonts without the replacements.
    const int before = g_create_font_calls.load() + g_create_font_indirect_calls.load();
    HFONT c = reinterpret_cast<decltype(&CreateFontIndirectA)>(g_create_font_indirect_a)(&lf);
    EXPECT_NE(c, nullptr);
    // The sum of both counters is compared, so a trampoline that led back into either replacement
    // would show.
    EXPECT_EQ(g_create_font_calls.load() + g_create_font_indirect_calls.load(), before);
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(c);
    EXPECT_EQ(detach_one(&g_create_font_a, reinterpret_cast<void*>(&counting_create_font_a)), NO_ERROR);
    EXPECT_EQ(detach_one(&g_create_font_indirect_a, reinterpret_cast<void*>(&counting_create_font_indirect_a)),
              NO_ERROR);
}

TEST(SystemTargets, GetGlyphOutlineA) {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontA(24, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
    SelectObject(dc, font);
    // Each pair is a fixed-point number, fraction first, so {0, 1} is 1.0 and the matrix leaves
    // the glyph as it is.
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS expected = {};
    // With no buffer the call returns the size it would need and fills in the metrics. Measured
    // before the attach, this is what the hooked call must reproduce.
    const DWORD expected_size = GetGlyphOutlineA(dc, 'A', GGO_GRAY8_BITMAP, &expected, 0, nullptr, &identity);
    ASSERT_NE(expected_size, GDI_ERROR);

    g_get_glyph_outline_a = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("gdi32.dll"), "GetGlyphOutlineA"));
    ASSERT_EQ(attach_one(&g_get_glyph_outline_a, reinterpret_cast<void*>(&counting_get_glyph_outline_a)), NO_ERROR);
    g_glyph_calls = 0;
    GLYPHMETRICS gm = {};
    EXPECT_EQ(GetGlyphOutlineA(dc, 'A', GGO_GRAY8_BITMAP, &gm, 0, nullptr, &identity), expected_size);
    EXPECT_EQ(gm.gmBlackBoxX, expected.gmBlackBoxX);
    EXPECT_EQ(gm.gmCellIncX, expected.gmCellIncX);
    EXPECT_EQ(g_glyph_calls.load(), 1);
    EXPECT_EQ(detach_one(&g_get_glyph_outline_a, reinterpret_cast<void*>(&counting_get_glyph_outline_a)), NO_ERROR);
    // The context goes first: a font still selected into a context can't be deleted.
    DeleteDC(dc);
    DeleteObject(font);
}

// ---- the engine's exports -------------------------------------------------

HMODULE engine() {
    // Loaded at the first call and kept for the rest of the process. A failed load is remembered
    // as well, so later calls return the same null.
    static HMODULE kiv = LoadLibraryA("KIV.dll");
    return kiv;
}

typedef BOOL(__cdecl* SetFilePointerFn)(HANDLE, LONG, LONG, LARGE_INTEGER*, DWORD);
void* g_kiv_seek;
std::atomic<int> g_kiv_seek_calls;
BOOL __cdecl counting_kiv_seek(HANDLE h, LONG low, LONG high, LARGE_INTEGER* pos, DWORD method) {
    ++g_kiv_seek_calls;
    return reinterpret_cast<SetFilePointerFn>(g_kiv_seek)(h, low, high, pos, method);
}

TEST(EngineTargets, HotPatchExport) {
    ASSERT_NE(engine(), nullptr) << "KIV.dll beside the test";
    void* seek = reinterpret_cast<void*>(GetProcAddress(engine(), "KivFileSetFilePointer"));
    if (!seek) GTEST_SKIP() << "KIV.dll has no KivFileSetFilePointer yet";
    const uint8_t hot_patch[5] = {0x8B, 0xFF, 0x55, 0x8B, 0xEC};
    // Has to be checked before the attach, which changes these entry bytes.
    EXPECT_EQ(memcmp(seek, hot_patch, 5), 0) << "the hookable exports start with the hot-patch entry";

    const std::string path = scratch_file("seek.bin", "0123456789");
    const HANDLE f = open_read(path);
    LARGE_INTEGER unhooked_pos = {};
    // The unhooked call supplies the expected result and position, so the test holds whatever the
    // engine returns for this seek.
    const BOOL unhooked = reinterpret_cast<SetFilePointerFn>(seek)(f, 4, 0, &unhooked_pos, FILE_BEGIN);

    // attach_one changes this copy, while seek stays the export's entry. Below, a call through
    // seek enters the patched function and is counted; one through g_kiv_seek is not.
    g_kiv_seek = seek;
    ASSERT_EQ(attach_one(&g_kiv_seek, reinterpret_cast<void*>(&counting_kiv_seek)), NO_ERROR);
    g_kiv_seek_calls = 0;
    LARGE_INTEGER pos = {};
    EXPECT_EQ(reinterpret_cast<SetFilePointerFn>(seek)(f, 4, 0, &pos, FILE_BEGIN), unhooked);
    EXPECT_EQ(pos.QuadPart, unhooked_pos.QuadPart);
    EXPECT_EQ(g_kiv_seek_calls.load(), 1);
    EXPECT_EQ(reinterpret_cast<SetFilePointerFn>(g_kiv_seek)(f, 4, 0, &pos, FILE_BEGIN), unhooked);
    EXPECT_EQ(g_kiv_seek_calls.load(), 1);
    EXPECT_EQ(detach_one(&g_kiv_seek, reinterpret_cast<void*>(&counting_kiv_seek)), NO_ERROR);
    CloseHandle(f);
}

typedef void*(__cdecl* AllocFn)(unsigned, int);
typedef void(__cdecl* FreeFn)(void*);
void* g_kiv_alloc;
std::atomic<int> g_kiv_alloc_calls;
void* __cdecl counting_kiv_alloc(unsigned size, int clear) {
    ++g_kiv_alloc_calls;
    return reinterpret_cast<AllocFn>(g_kiv_alloc)(size, clear);
}

TEST(EngineTargets, PlainCompilerPrologueExport) {
    ASSERT_NE(engine(), nullptr);
    void* alloc = reinterpret_cast<void*>(GetProcAddress(engine(), "KivMemoryAlloc"));
    FreeFn release = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(engine(), "KivMemoryFree")));
    if (!alloc || !release) GTEST_SKIP() << "KIV.dll has no KivMemoryAlloc/KivMemoryFree yet";
    kivhook::TrampolinePlan plan{};
    // Plans a trampoline over the first 16 bytes without touching the function. Only TooShort
    // skips the test; with any other result it goes on to the attach.
    if (kivhook::plan_trampoline(static_cast<const uint8_t*>(alloc), 16, 0, 0, &plan) == kivhook::PlanError::TooShort)
        GTEST_SKIP() << "KivMemoryAlloc is still a stub too short to patch";

    g_kiv_alloc = alloc;
    ASSERT_EQ(attach_one(&g_kiv_alloc, reinterpret_cast<void*>(&counting_kiv_alloc)), NO_ERROR);
    g_kiv_alloc_calls = 0;
    void* block = reinterpret_cast<AllocFn>(alloc)(64, 1);
    EXPECT_EQ(g_kiv_alloc_calls.load(), 1);
    void* direct = reinterpret_cast<AllocFn>(g_kiv_alloc)(64, 1);
    EXPECT_EQ(g_kiv_alloc_calls.load(), 1);
    if (block) {
        // The second argument asked for cleared memory, and byte 63 is the last of the 64.
        EXPECT_EQ(static_cast<unsigned char*>(block)[63], 0);
        release(block);
    }
    // This block came from the same allocator through the trampoline, so it goes back through the
    // engine's free as well.
    if (direct) release(direct);
    EXPECT_EQ(detach_one(&g_kiv_alloc, reinterpret_cast<void*>(&counting_kiv_alloc)), NO_ERROR);
}

// ---- commit while another thread is calling the target -------------------

TEST(Concurrency, ReadFileKeepsAnsweringWhileItIsPatched) {
    const std::string path = scratch_file("busy.bin", "abcdefgh");
    const HANDLE f = open_read(path);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, wrong{0};
    // Reads the same eight bytes over and over while the main thread attaches and detaches. The
    // shared handle's position moves with each read, so it is rewound first.
    std::thread reader([&] {
        char buffer[8];
        while (!stop) {
            DWORD got = 0;
            SetFilePointer(f, 0, nullptr, FILE_BEGIN);
            // A failed call, a short read and wrong bytes all count as one kind of damage from
            // patching under a running call.
            if (!ReadFile(f, buffer, 8, &got, nullptr) || got != 8 || memcmp(buffer, "abcdefgh", 8) != 0) ++wrong;
            ++calls;
        }
    });
    g_read_calls = 0;
    constexpr int kRounds = 40;
    int committed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The last attach changed this pointer, so each round starts again from the function's own
        // address.
        g_read_file = reinterpret_cast<void*>(&ReadFile);
        if (attach_one(&g_read_file, reinterpret_cast<void*>(&counting_read_file)) != NO_ERROR) break;
        // Gives the reader time to enter the replacement; without it the hook could be gone again
        // before a single call was counted.
        Sleep(1);
        // A failure leaves the loop instead of the test, so the reader is still stopped and
        // joined; the count of rounds then reports it.
        if (detach_one(&g_read_file, reinterpret_cast<void*>(&counting_read_file)) != NO_ERROR) break;
        ++committed;
    }
    stop = true;
    reader.join();
    // Only after the join, since the reader uses this handle until it ends.
    CloseHandle(f);
    EXPECT_EQ(committed, kRounds);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(calls.load(), 0);
    EXPECT_GT(g_read_calls.load(), 0);  // some calls ran through the replacement
}

}  // namespace
