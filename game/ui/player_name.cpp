// Module 18, the player-name entries: the name box and the stored name.
#include "ui/player_name.h"

#include <windows.h>
#include <imm.h>
#include <winnls32.h>

#include <string.h>

#include "kiv.h"
#include "util/log.h"

struct PlayerNameEdit {
    HWND window;  // null when the EDIT control could not be made
    HIMC ime;
    HFONT font;
    uint32_t state;  // kEditing or kChecked
    // The window as the last layout saw it.
    int32_t last_width, last_height, last_mode;
    // As the script gave them, in 1280 x 720.
    int32_t x, y, width, height, font_size;
    // Scaled to the window.
    int32_t scaled_x, scaled_y, scaled_width, scaled_height, scaled_font_size;
    uint32_t limit;                        // bytes a name may have
    char accepted[kPlayerNameFieldBytes];  // what the check took
};

namespace {

constexpr uint32_t kEditing = 1;
constexpr uint32_t kChecked = 2;
constexpr uint32_t kShortRecord = 260;
constexpr int kBoxTextBytes = 260;  // 259 and the terminator
constexpr uint16_t kFullWidthSpace = 0x8140;
constexpr float kLayoutWidth = 1280.0f, kLayoutHeight = 720.0f;

uint32_t arg(CommandContext* c) { return value_stack_pop(c); }

PlayerName* record_of(CommandContext* c) { return &c->player_name; }

int32_t truncated(float v) {
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    return v < 2147483648.0f ? int32_t(v) : INT32_MAX;
}

int32_t add32(int32_t a, int32_t b) {
    int64_t v = int64_t(a) + b;
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

void compute_layout(PlayerNameEdit* e, int32_t width, int32_t height, int32_t mode) {
    e->last_width = width;
    e->last_height = height;
    e->last_mode = mode;
    const float sx = float(width) / kLayoutWidth, sy = float(height) / kLayoutHeight;
    int px = 0, py = 0;
    if (mode != 0) KivWindowGetPos(&px, &py);
    e->scaled_x = add32(truncated(float(e->x) * sx), px);
    e->scaled_y = add32(truncated(float(e->y) * sy), py);
    e->scaled_width = truncated(float(e->width) * sx);
    e->scaled_height = truncated(float(e->height) * sy);
    e->scaled_font_size = truncated(float(e->font_size) * sx);
}

// True when the window changed since the last layout (the scaled values are
// then new).
bool player_name_edit_layout(PlayerNameEdit* e) {
    int width = 0, height = 0;
    KivGetWindowSize(&width, &height);
    int mode = KivCheckWindowMode();
    if (width == e->last_width && height == e->last_height && mode == e->last_mode) return false;
    compute_layout(e, width, height, mode);
    return true;
}

HFONT make_font(const PlayerNameEdit* e) {
    LOGFONTA lf = {};
    lf.lfHeight = e->scaled_font_size;
    lf.lfWeight = FW_BOLD;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = ANTIALIASED_QUALITY;
    const char* face = KivFontGetType() == 1 ? "ＭＳ 明朝" : "ＭＳ ゴシック";
    strncpy(lf.lfFaceName, face, sizeof lf.lfFaceName - 1);
    return CreateFontIndirectA(&lf);
}

void set_font(PlayerNameEdit* e) {
    e->font = make_font(e);
    SendMessageA(e->window, WM_SETFONT, reinterpret_cast<WPARAM>(e->font), TRUE);
}

// --- on the window thread ------------------------------------------------

void KIVAPI player_name_edit_create(void* arg) {
    PlayerNameEdit* e = static_cast<PlayerName*>(arg)->box;
    e->window = CreateWindowExA(0, "EDIT", nullptr, WS_CHILD, e->scaled_x, e->scaled_y, e->scaled_width,
                                e->scaled_height, KivGetWindowHandle(), nullptr, KivGetInstanceHandle(0), nullptr);
    if (e->window == nullptr) {
        MessageBoxA(KivGetWindowHandle(), "名前変更に失敗", "エラー", MB_ICONEXCLAMATION);
        return;
    }
    WINNLSEnableIME(e->window, TRUE);
    e->ime = ImmGetContext(e->window);
    if (e->ime) {
        ImmSetOpenStatus(e->ime, TRUE);
        // Native, full-shape and roman input; phrase-prediction conversion.
        ImmSetConversionStatus(e->ime, 0x19, 8);
    }
    set_font(e);
}

void KIVAPI player_name_edit_relayout(void* arg) {
    PlayerNameEdit* e = static_cast<PlayerName*>(arg)->box;
    if (e->window == nullptr) return;
    HFONT old = e->font;
    MoveWindow(e->window, e->scaled_x, e->scaled_y, e->scaled_width, e->scaled_height, TRUE);
    set_font(e);
    if (old) DeleteObject(old);
}

void KIVAPI player_name_edit_destroy(void* arg) {
    PlayerName* p = static_cast<PlayerName*>(arg);
    PlayerNameEdit* e = p->box;
    if (e == nullptr) return;
    if (e->window) {
        WINNLSEnableIME(e->window, FALSE);
        if (e->ime) {
            ImmSetOpenStatus(e->ime, FALSE);
            ImmReleaseContext(e->window, e->ime);
        }
        DestroyWindow(e->window);
    }
    // After the window: it draws with the font until it is gone.
    if (e->font) DeleteObject(e->font);
    KivMemoryFree(e);
    p->box = nullptr;
}

// --- the game task's side -------------------------------------------------

// Copies at most limit bytes of source, never half a double-byte character.
void cut_name(char (&out)[kPlayerNameFieldBytes], const char* source, uint32_t limit) {
    memset(out, 0, sizeof out);
    if (limit > kPlayerNameMax) limit = kPlayerNameMax;
    uint32_t n = 0;
    while (source[n]) {
        uint32_t step = IsDBCSLeadByte(BYTE(source[n])) && source[n + 1] ? 2 : 1;
        if (n + step > limit) break;
        n += step;
    }
    memcpy(out, source, n);
}

// Only double-byte characters, not all of them full-width spaces, and no
// longer than the box allows.
bool name_acceptable(const char* text, uint32_t limit) {
    size_t n = strlen(text);
    if (n == 0 || n > limit) return false;
    bool only_spaces = true;
    for (size_t i = 0; i < n; i += 2) {
        if (!IsDBCSLeadByte(BYTE(text[i])) || text[i + 1] == 0) return false;
        uint16_t code = uint16_t(uint8_t(text[i]) << 8 | uint8_t(text[i + 1]));
        only_spaces = only_spaces && code == kFullWidthSpace;
    }
    return !only_spaces;
}

void store_name(PlayerName* p, const char* name, size_t n) {
    memset(p->name, 0, sizeof p->name);
    memcpy(p->name, name, n);
    p->length = uint32_t(n);
}

// The name of a script value, or null after the box the player sees when it
// does not fit the name field.
const char* fetch_name(CommandContext* c, uint32_t value, char (&record)[kShortRecord], const char* command) {
    get_text_record(record, &c->data, value, sizeof record);
    const char* name = record + 4;
    if (strlen(name) > kPlayerNameMax) {
        MessageBoxA(KivGetWindowHandle(), "バッファオーバー", command, MB_ICONEXCLAMATION);
        return nullptr;
    }
    return name;
}

PlayerNameEdit* editing(CommandContext* c) {
    PlayerNameEdit* e = record_of(c)->box;
    return e && e->state == kEditing ? e : nullptr;
}

}  // namespace

void player_name_close(CommandContext* c) {
    // Through the window thread even here: a reset may run on the work
    // process, and only the window's own thread can destroy it.
    if (record_of(c)->box) KivAttachProcess(player_name_edit_destroy, record_of(c));
}

void player_name_save(CommandContext* c, SaveOut& out) {
    const PlayerName* p = record_of(c);
    out.put(p->name, kPlayerNameFieldBytes);
    out.u32(p->length);
    out.u32(p->changed);
}

bool player_name_restore(CommandContext* c, SaveIn& in, bool apply) {
    char name[kPlayerNameFieldBytes];
    in.bytes(name, sizeof name);
    uint32_t length = in.u32();
    uint32_t changed = in.u32();
    if (!in.ok()) return false;
    // The expansion copies length bytes: they must be the name's.
    if (!in.check(memchr(name, 0, sizeof name) != nullptr && length == strnlen(name, sizeof name),
                  "player name length disagrees with the name"))
        return false;
    if (!apply) return true;
    PlayerName* p = record_of(c);
    memcpy(p->name, name, sizeof name);
    p->length = length;
    p->changed = changed;
    return true;
}

const char* player_name_text(CommandContext* c, uint32_t* length) {
    const PlayerName* p = record_of(c);
    *length = p->length < kPlayerNameFieldBytes ? p->length : 0;
    return p->name;
}

int cmd_is_playername(CommandContext* c) {
    uint32_t changed = record_of(c)->changed;
    set_result(c, changed);
    log_trace("[%d]is_playername", (int)changed);
    return 1;
}

int cmd_player_name_set_begin(CommandContext* c) {
    uint32_t value = arg(c);
    int32_t max_chars = int32_t(arg(c));
    int32_t x = int32_t(arg(c)), y = int32_t(arg(c)), width = int32_t(arg(c)), height = int32_t(arg(c));
    int32_t font_size = int32_t(arg(c));
    char record[kShortRecord];
    const char* name = fetch_name(c, value, record, "player_name_set_begin");
    if (name == nullptr) return 0;
    PlayerName* p = record_of(c);
    // A second box would leave the first one on the screen for good.
    player_name_close(c);
    PlayerNameEdit* e = static_cast<PlayerNameEdit*>(KivMemoryAlloc(sizeof(PlayerNameEdit), 1));
    if (e == nullptr) {
        log_error_log("player_name_set_begin : memory allocate error");
        return 0;
    }
    e->x = x;
    e->y = y;
    e->width = width;
    e->height = height;
    e->font_size = font_size;
    // Laid out at once, whatever the window: in full screen the window's
    // position counts even at 1280 x 720.
    int window_width = 0, window_height = 0;
    KivGetWindowSize(&window_width, &window_height);
    compute_layout(e, window_width, window_height, KivCheckWindowMode());
    const int64_t limit = int64_t(max_chars) * 2;
    e->limit = limit < 0 ? 0 : limit > kPlayerNameMax ? kPlayerNameMax : uint32_t(limit);
    char cut[kPlayerNameFieldBytes];
    cut_name(cut, name, e->limit);
    store_name(p, cut, strlen(cut));
    p->box = e;
    KivAttachProcess(player_name_edit_create, p);
    log_trace("player_name_set_begin %s, %d, %d, %d, %d, %d, %d", name, (int)max_chars, (int)x, (int)y, (int)width,
              (int)height, (int)font_size);
    if (e->window) {
        SetWindowTextA(e->window, name);
        ShowWindow(e->window, SW_SHOW);
        UpdateWindow(e->window);
    }
    e->state = kEditing;
    return 1;
}

int cmd_player_name_set_end(CommandContext* c) {
    PlayerName* p = record_of(c);
    PlayerNameEdit* e = p->box;
    if (e == nullptr) {
        log_trace("player_name_set_end not run");
        return 1;
    }
    // The name the check accepted: the player may have typed on since.
    if (e->state == kChecked) store_name(p, e->accepted, strnlen(e->accepted, kPlayerNameMax));
    KivAttachProcess(player_name_edit_destroy, p);
    log_trace("player_name_set_end");
    return 1;
}

int cmd_player_name_set_check(CommandContext* c) {
    PlayerName* p = record_of(c);
    PlayerNameEdit* e = editing(c);
    if (e == nullptr) {
        set_result(c, 0);
        log_trace("player_name_set_check not run");
        return 1;
    }
    char typed[kBoxTextBytes] = {};
    if (e->window) GetWindowTextA(e->window, typed, kBoxTextBytes);
    uint32_t result = 0;
    if (name_acceptable(typed, e->limit)) {
        const size_t n = strlen(typed);
        p->changed = n != p->length || memcmp(typed, p->name, n) != 0;
        memset(e->accepted, 0, sizeof e->accepted);
        memcpy(e->accepted, typed, n);
        e->state = kChecked;
        result = 1;
    } else {
        if (e->window) SetWindowTextA(e->window, p->name);
        MessageBeep(0);
    }
    set_result(c, result);
    log_trace("[%d]player_name_set_check", (int)result);
    return 1;
}

int cmd_player_name_update_layout(CommandContext* c) {
    PlayerNameEdit* e = editing(c);
    if (e && player_name_edit_layout(e)) KivAttachProcess(player_name_edit_relayout, record_of(c));
    return 1;
}

int cmd_player_name_reset(CommandContext* c) {
    PlayerNameEdit* e = editing(c);
    if (e == nullptr) {
        log_trace("player_name_reset not run");
        return 1;
    }
    if (e->window) SetWindowTextA(e->window, record_of(c)->name);
    log_trace("player_name_reset");
    return 1;
}

int cmd_player_name_set_direct(CommandContext* c) {
    uint32_t value = arg(c);
    char record[kShortRecord];
    const char* name = fetch_name(c, value, record, "player_name_set_direct");
    if (name == nullptr) return 0;
    store_name(record_of(c), name, strlen(name));
    log_trace("player_name_set_direct %s", name);
    return 1;
}
