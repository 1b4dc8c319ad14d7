// The module's changes to the game and the engine: code bytes written with
// their protection put back, the engine patch only where the engine holds
// what it replaces, the seams, the opening movie and the quit prompt.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "game_adaptation.h"

namespace {

// The structure starts zeroed, so a failed query returns 0, which equals no real page protection.
DWORD protection_of(const void* p) {
    MEMORY_BASIC_INFORMATION mbi{};
    VirtualQuery(p, &mbi, sizeof mbi);
    return mbi.Protect;
}

TEST(CodeBytes, AreWrittenAndTheProtectionIsPutBack) {
    uint8_t* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    // A known fill, so that a byte the failed write should have left alone can be recognised
    // below.
    memset(page, 0xC3, 4096);
    DWORD old = 0;
    // The page is no longer writable from here, so a write succeeds only if the protection is
    // changed first.
    ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old));
    const uint8_t bytes[4] = {0x66, 0xBA, 0x01, 0x00};
    EXPECT_TRUE(adapt::write_code_bytes(GetCurrentProcess(), page + 100, bytes, 4));
    EXPECT_EQ(memcmp(page + 100, bytes, 4), 0);
    EXPECT_EQ(protection_of(page), static_cast<DWORD>(PAGE_EXECUTE_READ));

    // A handle that may change the protection but not write: the write
    // fails, and the page must not stay writable and executable.
    const HANDLE limited = OpenProcess(PROCESS_VM_OPERATION | PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(limited, nullptr);
    const uint8_t other[4] = {1, 2, 3, 4};
    EXPECT_FALSE(adapt::write_code_bytes(limited, page + 200, other, 4));
    EXPECT_EQ(protection_of(page), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(page[200], 0xC3);
    CloseHandle(limited);

    VirtualFree(page, 0, MEM_RELEASE);
    // The address is stale by now; the function must report failure and not touch it.
    EXPECT_FALSE(adapt::write_code_bytes(GetCurrentProcess(), page, bytes, 4)) << "memory that is gone";
}

TEST(EnginePatch, OnlyWhereTheEngineHoldsWhatItReplaces) {
    const HMODULE kiv = GetModuleHandleA("KIV.DLL");
    ASSERT_NE(kiv, nullptr);
    uint8_t* site = reinterpret_cast<uint8_t*>(kiv) + 0x15B11;
    const uint8_t shipped[4] = {0x66, 0xBA, 0x80, 0x00};
    // Holds only until the first patch in this process, because the test leaves the patched bytes
    // in the loaded engine.
    ASSERT_EQ(memcmp(site, shipped, 4), 0) << "the engine as built";
    const DWORD before = protection_of(site);
    EXPECT_TRUE(adapt::patch_engine_code(kiv));
    EXPECT_EQ(memcmp(site, adapt::kEnginePatch, 4), 0);
    EXPECT_EQ(protection_of(site), before);

    const uint8_t prefix[2] = {0x66, 0xBA};
    const HMODULE self = GetModuleHandleA(nullptr);
    EXPECT_FALSE(adapt::code_site_matches(nullptr, 0x15B11, 4, prefix, 2)) << "no engine loaded";
    // Offset plus length is 0x7FFFFFF4 and doesn't wrap in 32 bits, so this is refused for lying
    // outside the image and not by overflow.
    EXPECT_FALSE(adapt::code_site_matches(kiv, 0x7FFFFFF0u, 4, prefix, 2)) << "past the image";
    EXPECT_FALSE(adapt::code_site_matches(kiv, 0, 4, prefix, 2)) << "the headers are no section";
    EXPECT_FALSE(adapt::code_site_matches(self, 0x15B11, 4, prefix, 2)) << "another build's code there";
    EXPECT_FALSE(adapt::patch_engine_code(self));
    EXPECT_FALSE(adapt::patch_engine_code(nullptr));
}

TEST(GameSeams, TheTextRuleAndTheSaveFolderPolicyAreSet) {
    // Both start at values other than the expected ones, so the checks can pass only if both were
    // written through the pointers in seams.
    volatile uint32_t rule = DoubleByteRule_ShiftJis, documents = 1;
    KestravSeams seams = {KESTRAV_SEAMS_VERSION, sizeof(KestravSeams), nullptr, nullptr, &rule, &documents};
    adapt::patch_game_code(&seams);
    EXPECT_EQ(rule, static_cast<uint32_t>(DoubleByteRule_AllPairs));
    EXPECT_EQ(documents, 0u);
    // No seams is a valid input and must simply do nothing.
    adapt::patch_game_code(nullptr);
    EXPECT_EQ(adapt::find_seams(), nullptr) << "this process is no game";
}

std::vector<std::string> g_movies;
int g_started_for;  // the call that starts (1-based), 0: every one

// Stands in for the engine's player: logs "name/flag" and returns 1 for a movie that starts, 0 for
// one that doesn't.
int KIVAPI record_video_play(const char* name, uint32_t flag) {
    g_movies.push_back((name ? name : "(null)") + std::string("/") + std::to_string(flag));
    // The call is already in the list, so its size is the 1-based number of this call. With 2 the
    // first call fails and the second starts; -1 matches no call.
    return g_started_for == 0 || int(g_movies.size()) == g_started_for ? 1 : 0;
}

TEST(OpeningMovie, TheOpeningIsPlayedAsTheTranslatedOne) {
    const adapt::VideoPlayFn saved = adapt::g_real_kiv_video_play;
    adapt::g_real_kiv_video_play = record_video_play;
    struct Case {
        const char* name;
        std::vector<std::string> played;
    };
    // Only the bare name, in either case, is swapped. A folder in front, another extension or a
    // null name goes through unchanged.
    const Case cases[] = {
        {"OPENING.WMV", {"OPENING_CHS.WMV/1"}},
        {"opening.wmv", {"OPENING_CHS.WMV/1"}},
        {"movie\\OPENING.WMV", {"movie\\OPENING.WMV/1"}},
        {"OPENING.MPG", {"OPENING.MPG/1"}},
        {nullptr, {"(null)/1"}},
    };
    for (const Case& c : cases) {
        g_movies.clear();
        g_started_for = 0;
        EXPECT_EQ(adapt::hook_kiv_video_play(c.name, 1), 1);
        EXPECT_EQ(g_movies, c.played) << (c.name ? c.name : "null");
    }
    // Without the translated movie, the original plays rather than none.
    g_movies.clear();
    // The first call, for the translated movie, fails; the second starts. Both get flag 7, and the
    // fallback keeps the caller's own spelling.
    g_started_for = 2;
    EXPECT_EQ(adapt::hook_kiv_video_play("Opening.Wmv", 7), 1);
    EXPECT_EQ(g_movies, (std::vector<std::string>{"OPENING_CHS.WMV/7", "Opening.Wmv/7"}));
    g_movies.clear();
    g_started_for = -1;
    EXPECT_EQ(adapt::hook_kiv_video_play("OPENING.WMV", 0), 0) << "neither starts: the game tries its next";
    // The pointer is shared by the whole process, so later tests would otherwise still reach the
    // recorder.
    adapt::g_real_kiv_video_play = saved;
}

// One recorded call. The narrow recorder fills text and caption and the wide one the wide pair;
// the other pair stays empty.
struct Box {
    HWND owner;
    std::wstring wide_text, wide_caption;
    std::string text, caption;
    UINT style;
};
std::vector<Box> g_boxes;

int WINAPI record_box_a(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    g_boxes.push_back({owner, L"", L"", text, caption, style});
    // The two recorders answer differently, so the value that comes back tells which function the
    // hook chose: IDNO for the narrow one, IDYES for the wide one.
    return IDNO;
}
int WINAPI record_box_w(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
    g_boxes.push_back({owner, text, caption, "", "", style});
    return IDYES;
}

TEST(QuitPrompt, TheEnginesPromptIsAskedInChinese) {
    const adapt::MessageBoxAFn saved_a = adapt::g_real_message_box_a;
    const adapt::MessageBoxWFn saved_w = adapt::g_message_box_w;
    adapt::g_real_message_box_a = record_box_a;
    adapt::g_message_box_w = record_box_w;
    // The prompt is taken from inside the loaded engine because the hook recognises it by address,
    // not by its words.
    const char* prompt = reinterpret_cast<const char*>(GetModuleHandleA("KIV.DLL")) + 0xEC49C;
    // Not a real window; the recorders only store it, so that the test can see it was passed on.
    const HWND owner = reinterpret_cast<HWND>(0x1234);
    g_boxes.clear();
    EXPECT_EQ(adapt::hook_message_box_a(owner, prompt, "Kestrav", MB_YESNO | MB_ICONQUESTION), IDYES);
    // Equal words at another address must go through untouched to the narrow function, which the
    // IDNO below shows.
    const std::string copy = prompt;  // the same text at another address
    EXPECT_EQ(adapt::hook_message_box_a(owner, copy.c_str(), "Kestrav", MB_YESNO), IDNO);
    EXPECT_EQ(adapt::hook_message_box_a(nullptr, "other", "caption", MB_OK), IDNO);
    ASSERT_EQ(g_boxes.size(), 3u);
    EXPECT_EQ(g_boxes[0].wide_text, L"要退出游戏吗？");
    EXPECT_EQ(g_boxes[0].wide_caption, L"提示");
    EXPECT_EQ(g_boxes[0].owner, owner);
    EXPECT_EQ(g_boxes[0].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(g_boxes[1].text, copy);
    EXPECT_EQ(g_boxes[1].caption, "Kestrav");
    EXPECT_EQ(g_boxes[2].text, "other");
    EXPECT_EQ(g_boxes[2].style, static_cast<UINT>(MB_OK));
    adapt::g_real_message_box_a = saved_a;
    adapt::g_message_box_w = saved_w;
}

}  // namespace
