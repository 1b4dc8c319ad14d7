// Module 9: the settings kept in system.dat, the window and the monitor,
// input state, fonts and the cursor, the call list's return entries, the
// memory stack and the date.
#include "services/system.h"

#include <windows.h>
#include <string.h>

#include "kiv.h"
#include "shell/startup_data.h"
#include "util/log.h"
#include "util/monitor.h"
#include "vm/machine.h"
#include "vm/context.h"

namespace {

constexpr uint32_t kSkipIndex = 0xFFFFFFFFu;  // -1: the caller wants no value there
constexpr uint32_t kAutoTimeMax = 100;
constexpr uint32_t kCtrlKey = 0x8;
// The resource number of Windows' own arrow, IDC_ARROW. cmd_set_cursor passes it in the place of a
// file name, so it must never be read as a string.
constexpr uintptr_t kSystemArrow = 0x7F00;
// The engine's file names are 32-byte buffers: 31 characters and the NUL.
constexpr size_t kEngineNameBytes = 32;

// The archive set in use: the shell registers set 0 at start-up.
int g_archive_set = 0;

// A reference into the game state, not a copy: the setters below write the stored settings
// straight through it.
SystemSettings& settings(CommandContext* c) { return game_state_of(c)->settings; }

// Takes one word off the script's value stack, so the order of the calls is the order of the
// arguments. Declarators in one declaration run left to right, so in "i = arg(c), j = arg(c)" i
// gets the first word popped. Two calls inside one argument list would have no such order. The
// commands pop all their arguments before they can return early, which keeps the stack level for
// the script.
uint32_t arg(CommandContext* c) { return value_stack_pop(c); }

// TempMemory[index] = value. -1 leaves it out; so does an index past
// TempMemory, which is logged.
void temp_store(CommandContext* c, const char* command, uint32_t index, uint32_t value) {
    // Tested before the range, because -1 is also past the end and would otherwise be logged as an
    // error.
    if (index == kSkipIndex) return;
    // The index is unsigned, so a negative one such as -2 (0xFFFFFFFE) is caught by this one
    // comparison.
    if (index >= kTempMemoryWords) {
        log_error("%s : TempMemory index %d out of range", command, int32_t(index));
        return;
    }
    c->memory.temp_memory[index] = value;
}

// The file a script value names with an extension appended (only to a name
// without one, when asked), within the engine's name buffer. False (logged)
// when the value names no file or the name does not fit: a cut name would
// open some other file.
bool file_name_with(CommandContext* c, const char* command, uint32_t value, int mark, const char* extension,
                    bool only_without_extension, char (&out)[kEngineNameBytes]) {
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, value, mark);
    if (name[0] == '\0') {
        log_error("%s : no file [0x%08X]", command, value);
        return false;
    }
    // Any dot counts as an extension. With ".dat" asked for this way, "font" becomes "font.dat"
    // and "font.bin" stays as it is.
    if (only_without_extension && strchr(name, '.') != nullptr) extension = "";
    // Equal is already too long, since the NUL needs the last byte: 27 characters plus ".tga" make
    // 31 and fit, 28 plus ".tga" make 32 and are refused. The unbounded copies below rely on this
    // test.
    if (strlen(name) + strlen(extension) >= kEngineNameBytes) {
        log_error("%s : file name too long [%s%s]", command, name, extension);
        return false;
    }
    strcpy(out, name);
    strcat(out, extension);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

int cmd_auto_set_time(CommandContext* c) {
    uint32_t time = arg(c);
    // The comparison is unsigned, so a negative time ends at the maximum and not at zero: 40 stays
    // 40, 250 and -1 both become 100.
    settings(c).auto_time = time > kAutoTimeMax ? kAutoTimeMax : time;
    return 1;
}

int cmd_auto_get_time(CommandContext* c) {
    uint32_t time = settings(c).auto_time;
    set_result(c, time);
    log_trace("auto_get_time  [%d]", int32_t(time));
    return 1;
}

int cmd_skip_unread_set(CommandContext* c) {
    settings(c).skip_unread = arg(c);
    return 1;
}

int cmd_skip_unread_is(CommandContext* c) {
    set_result(c, settings(c).skip_unread);
    return 1;
}

int cmd_change_window_mode(CommandContext* c) {
    uint32_t mode = arg(c);
    KivWindowChangeMode(int(mode));
    // Kept as the script gave it. cmd_get_window_mode reports this word and does not ask the
    // engine.
    settings(c).window_mode = mode;
    return 1;
}

int cmd_get_window_mode(CommandContext* c) {
    set_result(c, settings(c).window_mode);
    return 1;
}

int cmd_effect_enable(CommandContext* c) {
    uint32_t on = arg(c);
    KivEffectEnable(on);
    settings(c).effect_enable = on;
    return 1;
}

int cmd_is_effect_enable(CommandContext* c) {
    set_result(c, uint32_t(KivEffectEnableIs()));
    // Asks the engine for its present state; the stored setting is not read here, unlike in the
    // other getters of this group.
    return 1;
}

int cmd_aspect_position_enable(CommandContext* c) {
    uint32_t on = arg(c);
    // Only the setting changes; no engine call goes with it, unlike the window mode and the
    // effects.
    settings(c).aspect_position = on;
    log_trace("aspect_position_enable %d", int32_t(on));
    return 1;
}

int cmd_is_aspect_position_enable(CommandContext* c) {
    set_result(c, settings(c).aspect_position);
    return 1;
}

int cmd_set_allmosaicthumbnail(CommandContext* c) {
    uint32_t on = arg(c);
    settings(c).mosaic_thumbnails = on;
    log_trace("set_allmosaicthumbnail %d", int32_t(on));
    return 1;
}

int cmd_set_hide_cursor_time(CommandContext* c) {
    uint32_t time = arg(c);
    // Both places need the time: the getter reads the setting, while the engine does the hiding
    // with the value passed next.
    settings(c).cursor_hide_time = time;
    KivCursorSetAutoHideTime(time);
    log_trace("set_hide_cursor_time %d", int32_t(time));
    return 1;
}

int cmd_get_hide_cursor_time(CommandContext* c) {
    uint32_t time = settings(c).cursor_hide_time;
    set_result(c, time);
    log_trace("[%d]get_hide_cursor_time", int32_t(time));
    return 1;
}

// ---------------------------------------------------------------------------
// Window and monitor

int cmd_change_window_size(CommandContext* c) {
    int32_t a = int32_t(arg(c)), b = int32_t(arg(c));
    KivChangeWindowSize(a, b);
    log_trace("change_window_size %d, %d", a, b);
    return 1;
}

int cmd_change_aspect_mode(CommandContext* c) {
    static const int kAspectModes[] = {0, 1, 2, 3};
    uint32_t mode = arg(c);
    // The table's length is the range check, so a new entry also widens what scripts may pass. The
    // mode is unsigned, so -1 is refused as well. A refused mode leaves the engine as it was and
    // the script goes on.
    if (mode >= sizeof kAspectModes / sizeof kAspectModes[0]) {
        log_error("change_aspect_mode : mode %d out of range", int32_t(mode));
        return 1;
    }
    KivChangeAspectMode(kAspectModes[mode]);
    log_trace("change_aspect_mode %d", int32_t(mode));
    return 1;
}

int cmd_get_aspect_mode(CommandContext* c) {
    int mode = KivCheckAspectMode();
    set_result(c, uint32_t(mode));
    log_trace("get_aspect_mode %d", mode);
    return 1;
}

int cmd_get_monitor_size(CommandContext* c) {
    uint32_t i = arg(c), j = arg(c);
    int x = 0, y = 0, w = 0, h = 0;
    KivWindowGetPos(&x, &y);
    KivGetWindowSize(&w, &h);
    // The window's centre decides which monitor counts when the window lies across two: at x 1800
    // with a width of 400 the centre is x 2000, which is on the right-hand one of two 1920-wide
    // monitors side by side.
    POINT centre = {LONG(x + int(uint32_t(w) / 2)), LONG(y + int(uint32_t(h) / 2))};
    // The whole monitor, not its work area.
    MonitorQuery query = {};
    // With the nearest-monitor flag a centre outside every screen still gives a monitor.
    query.monitor = MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST);
    query.index = -1;
    query.mode = kMonitorByHandle;
    // Windows runs the callback before this call returns, so a query on the stack can carry the
    // handle in and the rectangle out. Should no monitor match, the rectangle keeps its zeros and
    // both sizes are 0.
    EnumDisplayMonitors(nullptr, nullptr, monitor_enum_proc, reinterpret_cast<LPARAM>(&query));
    // Edges are desktop coordinates, so the width is a difference: a second monitor from 1920 to
    // 3840 gives 1920.
    temp_store(c, "get_monitor_size", i, uint32_t(query.rect.right - query.rect.left));
    temp_store(c, "get_monitor_size", j, uint32_t(query.rect.bottom - query.rect.top));
    log_trace("get_monitor_size %d, %d", int32_t(i), int32_t(j));
    return 1;
}

int cmd_get_window_pos(CommandContext* c) {
    uint32_t i = arg(c), j = arg(c);
    int x = 0, y = 0;
    KivWindowGetPos(&x, &y);
    // The position can be negative, for example on a monitor left of the primary one; its bits are
    // stored unchanged and the script must read the word as signed.
    temp_store(c, "get_window_pos", i, uint32_t(x));
    temp_store(c, "get_window_pos", j, uint32_t(y));
    return 1;
}

int cmd_get_system_metrics(CommandContext* c) {
    int32_t n = int32_t(arg(c));
    // Windows gives 0 for an index it does not know, so the script cannot tell that from a metric
    // that is really 0.
    int value = GetSystemMetrics(n);
    set_result(c, uint32_t(value));
    log_trace("[%d]get_system_metrics %d", value, n);
    return 1;
}

int cmd_set_system_path(CommandContext* c) {
    int32_t n = int32_t(arg(c));
    // Cleared first, so that the new set replaces the registrations in use and does not add to
    // them.
    KivSystemPathClear();
    log_trace("set_system_path %d", n);
    if (set_archive_set(n)) {
        // Changed only after the set was registered, so the way back below has the last set that
        // worked.
        g_archive_set = n;
        return 1;
    }
    // The registrations are gone by now: without the set in use again the
    // game could no longer open anything its archives hold.
    KivSystemPathClear();
    set_archive_set(g_archive_set);
    // Reports that the requested set was refused, although the former one has been asked for
    // again.
    return 0;
}

int cmd_enable_window_change(CommandContext* c) {
    int32_t on = int32_t(arg(c));
    KivWindowChangeEnable(on);
    log_trace("enable_window_change %d", on);
    return 1;
}

int cmd_is_enable_window_change(CommandContext* c) {
    int on = KivWindowChangeEnableIs();
    set_result(c, uint32_t(on));
    log_trace("[%d]is_enable_window_change", on);
    return 1;
}

// ---------------------------------------------------------------------------
// Input

int cmd_get_mouse_pos(CommandContext* c) {
    uint32_t i = arg(c), j = arg(c);
    temp_store(c, "get_mouse_pos", i, uint32_t(KivInputGetMouseX()));
    temp_store(c, "get_mouse_pos", j, uint32_t(KivInputGetMouseY()));
    return 1;
}

int cmd_key_canncel(CommandContext* c) {
    uint32_t mask = arg(c), value = arg(c);
    // The pair stays in the context as well as going to the engine. The debug message further down
    // only reports the Ctrl bit and changes nothing.
    c->key_cancel[0] = mask;
    c->key_cancel[1] = value;
    KivInputKeyCancel(mask, value);
    log_trace("key_canncel %d", int32_t(mask));
    if (KivDebugIs() && (mask & kCtrlKey)) log_trace("CTRLキーの制御がキャンセルされました");
    return 1;
}

int cmd_clear_push_key_accum(CommandContext* c) {
    c->key_push = 0;
    return 1;
}

// Reading leaves the accumulated keys in place. A script that wants only the keys from some moment
// on must call cmd_clear_push_key_accum at that moment.
int cmd_get_push_key_accum(CommandContext* c) {
    set_result(c, c->key_push);
    return 1;
}

int cmd_get_pull_key(CommandContext* c) {
    uint32_t keys = KivInputGetKeyPull();
    set_result(c, keys);
    log_trace("[%d] get_pull_key", int32_t(keys));
    return 1;
}

int cmd_get_on_key(CommandContext* c) {
    uint32_t keys = KivInputGetKeyOn();
    set_result(c, keys);
    log_trace("[%d] get_on_key", int32_t(keys));
    return 1;
}

int cmd_get_push_key(CommandContext* c) {
    uint32_t keys = KivInputGetKeyPush();
    set_result(c, keys);
    log_trace("[%d] get_push_key", int32_t(keys));
    return 1;
}

int cmd_get_async_key(CommandContext* c) {
    int32_t key = int32_t(arg(c));
    // GetAsyncKeyState also sees keys typed into other programs, so the window must be active for
    // a key to count. The 0x8000 bit means the key is down now; the low bit, a press since an
    // earlier call, is ignored.
    if (IsActive() && (GetAsyncKeyState(key) & 0x8000)) {
        set_result(c, 1);
        log_trace("[%d] get_async_key %d", 1, key);
    } else {
        set_result(c, 0);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Fonts and the cursor

int cmd_load_font(CommandContext* c) {
    uint32_t file = arg(c);
    char name[kEngineNameBytes];
    // A refused name has been logged already. The command still returns 1, so the script runs on
    // with the font it had.
    if (!file_name_with(c, "load_font", file, 1, ".dat", true, name)) return 1;
    KivFontLoad(name);
    log_trace("load_font %s", name);
    return 1;
}

int cmd_unload_font(CommandContext*) {
    KivFontUnload();
    log_trace("unload_font");
    return 1;
}

int cmd_load_font_ex(CommandContext* c) {
    uint32_t file = arg(c);
    char name[kEngineNameBytes];
    // Here the extension is added to whatever name is given: "font.tga" would become
    // "font.tga.tga", so scripts must pass the bare name, 27 characters at most.
    if (!file_name_with(c, "load_font_ex", file, 1, ".tga", false, name)) return 1;
    // Unloaded only once the new name is known to fit, so that a refused name leaves the present
    // font loaded.
    KivExFontUnload();
    KivExFontLoad(name);
    log_trace("load_font_ex %s", name);
    return 1;
}

int cmd_set_font_type(CommandContext* c) {
    int32_t type = int32_t(arg(c));
    KivFontSetType(type);
    log_trace("set_font_type %d", type);
    return 1;
}

int cmd_get_font_type(CommandContext* c) {
    // Only the low 16 bits reach the script: an engine value of -1 would read as 65535. The size
    // and effect getters cut theirs in the same way.
    uint32_t type = uint16_t(KivFontGetType());
    set_result(c, type);
    log_trace("[%d] get_font_type", int32_t(type));
    return 1;
}

int cmd_set_font_color(CommandContext* c) {
    uint32_t colour = arg(c), edge = arg(c);
    KivFontSetColor(colour, edge);
    log_trace("set_font_color %d, %d", int32_t(colour), int32_t(edge));
    return 1;
}

int cmd_set_font_size(CommandContext* c) {
    int32_t size = int32_t(arg(c));
    KivFontSetFontSize(size);
    log_trace("set_font_size %d", size);
    return 1;
}

int cmd_get_font_size(CommandContext* c) {
    uint32_t size = uint16_t(KivFontGetFontSize());
    set_result(c, size);
    log_trace("[%d] get_font_size", int32_t(size));
    return 1;
}

int cmd_set_font_effect(CommandContext* c) {
    KivFontSetEffect(int32_t(arg(c)));
    return 1;
}

int cmd_get_font_effect(CommandContext* c) {
    uint32_t effect = uint16_t(KivFontGetEffect());
    set_result(c, effect);
    log_trace("[%d] get_font_effect", int32_t(effect));
    return 1;
}

int cmd_set_cursor(CommandContext* c) {
    uint32_t file = arg(c);
    int32_t x = int32_t(arg(c)), y = int32_t(arg(c));
    if (file == kValueNone) {
        // The third and fourth arguments are the hot spot a script gives with a file; the arrow
        // gets zeros instead. The 1 goes with a resource number in the first argument, the 0 in
        // the call further down with a file name.
        KivSetCursor(reinterpret_cast<const char*>(kSystemArrow), 1, 0, 0);
        log_trace("set_cursor NULL");
        return 1;
    }
    char name[kEngineNameBytes];
    if (!file_name_with(c, "set_cursor", file, 0, ".tga", false, name)) return 1;
    KivSetCursor(name, 0, x, y);
    log_trace("set_cursor %s, %d, %d", name, x, y);
    return 1;
}

// ---------------------------------------------------------------------------
// Machine, memory and date

int cmd_get_local_date(CommandContext* c) {
    uint32_t i = arg(c), j = arg(c), k = arg(c);
    SYSTEMTIME now;
    // One reading serves all three values, so a change of day between the stores cannot mix two
    // dates. The month counts from 1.
    GetLocalTime(&now);
    temp_store(c, "get_local_date", i, now.wYear);
    temp_store(c, "get_local_date", j, now.wMonth);
    temp_store(c, "get_local_date", k, now.wDay);
    return 1;
}

int cmd_clear_user_memory(CommandContext* c) {
    // Clears the whole array in one go; sizeof gives its full size only while user_memory is an
    // array member and not a pointer. TempMemory is left alone.
    memset(c->memory.user_memory, 0, sizeof c->memory.user_memory);
    return 1;
}

int cmd_push_memory(CommandContext* c) {
    memory_stack_push(c);
    return 1;
}

int cmd_pop_memory(CommandContext* c) {
    memory_stack_pop(c);
    return 1;
}

int cmd_lpush(CommandContext* c) {
    uint32_t label = arg(c);
    // An unknown label (logged by the lookup) would give an entry at the
    // code base: the next return would restart the script.
    uint32_t offset = 0;
    if (!label_lookup(c, label, &offset)) return 1;
    uint32_t target = c->machine.code_base + offset;
    // A failed push has logged itself.
    data_entry_push(c, kTagDataEntry, target, kEntryPlain);
    log_trace("lpush %d", int32_t(target));
    return 1;
}

// Drops the newest return entries without jumping to them, so a script can leave nested routines
// and then return from an outer one.
int cmd_lpop(CommandContext* c) {
    int32_t n = int32_t(arg(c));
    // A negative count pops nothing; as a frame count for the next return
    // it would restore frames that were never saved.
    if (n < 0) {
        log_error("lpop : count %d refused", n);
        return 1;
    }
    // Zero means one entry, as if the script had given 1.
    if (n == 0) n = 1;
    int32_t popped = 0;
    while (popped < n) {
        // A missing call list is treated like an empty one: the shortage is logged and the loop
        // ends with what it has popped so far.
        void* entry = c->call_list ? KivListPop(c->call_list, kTagDataEntry) : nullptr;
        if (entry == nullptr) {
            log_error("error : lpop non stack");
            break;
        }
        log_trace("lpop [%d]", int32_t(static_cast<DataEntry*>(entry)->return_pc));
        // The popped entry belongs to this loop, which must free it once, and only after the log
        // line above has read it.
        KivMemoryFree(entry);
        ++popped;
    }
    // Only the frames of entries that were there are the next return's.
    c->lpop_count = popped > 0 ? uint32_t(popped - 1) : 0;
    return 1;
}

int cmd_lsize(CommandContext* c) {
    // Counts data entries only; the script thread's return record has its own tag and is left out.
    int count = c->call_list ? KivListGetDataCount(c->call_list, kTagDataEntry) : 0;
    set_result(c, uint32_t(count));
    log_trace("[%d]lsize", count);
    return 1;
}
