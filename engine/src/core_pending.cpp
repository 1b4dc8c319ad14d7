// Core exports and internals still being built.
#include <cstring>

#include "core.h"
#include "engine_internal.h"
#include "gfx_hooks.h"

// Backs the core's exports and shared internals with fixed neutral answers, around a few parts
// that do real work: the module handle, the state lock, the live handle counts and positioned file
// reads. Many exports clear their out parameters, report their own name through NI and return zero
// or null. File opens from open_file() and KivFileCreate() meet in KivFileCreateEx(), which
// reports and fails. The state lock builds itself on first use, so no start-up call has to come
// before it.
#define NI(name) kiv::not_implemented(#name)

namespace kiv {
namespace {
HMODULE g_module = nullptr;
// Enter it only through state_lock(), which makes sure that init_cs has run first.
CRITICAL_SECTION g_state_cs;
// Constant initialisation needs no constructor, so the lock also works when another file's static
// construction reaches it.
INIT_ONCE g_state_once = INIT_ONCE_STATIC_INIT;
uint32_t g_live[KIV_HT_COUNT];
// Returning TRUE marks the one-time step as done; FALSE would make the next caller run it again.
BOOL CALLBACK init_cs(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_state_cs);
  return TRUE;
}
}  // namespace

HMODULE core_module() { return g_module; }
// The critical section is recursive for its owner, so one thread may nest StateGuard as long as
// each lock gets its unlock.
void state_lock() {
  // Threads that arrive together on first use wait here until init_cs has finished, so none enters
  // a half-built critical section.
  InitOnceExecuteOnce(&g_state_once, init_cs, nullptr, nullptr);
  EnterCriticalSection(&g_state_cs);
}
void state_unlock() { LeaveCriticalSection(&g_state_cs); }
bool render_lock_held_by_me() { return false; }
bool on_main_thread() { return true; }
bool initialized() { return false; }
// The name is also the log key, so one export reports once while another still gets its own line.
// The false result makes callers such as KivDebugWindowCreate return early.
bool require_init(const char* name) {
  log_once(name, "%s: called before KivInit", name);
  return false;
}
bool headless() { return settings().headless; }
HWND window() { return nullptr; }
// Keep width and height in step with the rectangle in view_rect(), which uses the same 1280 by
// 720.
int screen_w() { return 1280; }
int screen_h() { return 720; }
uint32_t frame_number() { return 0; }
uint32_t param_word(int) { return 0; }
uint32_t aspect_mode() { return 0; }
bool smooth_scaling() { return false; }
bool audio_enabled() { return false; }
void view_rect(RECT* out) { SetRect(out, 0, 0, 1280, 720); }
int forced(uint32_t) { return -1; }
KivHandle default_render() { return 0; }
KivHandle active_render() { return 0; }
bool render_valid(KivHandle) { return false; }
void sprite_released(KivHandle) {}
// A type beyond the table is ignored rather than written past g_live. The interlocked add loses no
// concurrent update, and a delta of -1 wraps into a subtraction on the unsigned word: 3 +
// 0xFFFFFFFF gives 2.
void count_handle(uint32_t type, int delta) {
  if (type < KIV_HT_COUNT) InterlockedExchangeAdd(reinterpret_cast<volatile LONG*>(&g_live[type]), delta);
}
uint32_t live_handles(uint32_t type) { return type < KIV_HT_COUNT ? g_live[type] : 0; }
// Failure is INVALID_HANDLE_VALUE, not null, so callers must compare with that.
HANDLE open_file(const char* name, FileInfo* info) { return KivFileCreateEx(name, 0, 0, 0, 0, info); }
// Moves the file pointer of h before reading, so two threads must not use this on one handle at
// the same time.
bool read_at(HANDLE h, const FileInfo& info, uint64_t off, void* buf, uint32_t size) {
  LARGE_INTEGER pos;
  // With info.offset 4096 and off 16 the seek goes to 4112.
  pos.QuadPart = static_cast<LONGLONG>(info.offset + off);
  if (!KivFileSetFilePointer(h, pos.LowPart, pos.HighPart, nullptr, FILE_BEGIN)) return false;
  DWORD got = 0;
  // ReadFile also succeeds with fewer bytes at the end of a file, hence the count check: asking
  // for 100 bytes with 40 left returns false, with those 40 already in buf.
  return ReadFile(h, buf, size, &got, nullptr) && got == size;
}
bool read_file(const char*, std::vector<uint8_t>&, FileInfo*, size_t) { return false; }
void debug_window_log(int, const char*, size_t) {}
}  // namespace kiv

extern "C" {

// Runs under the loader lock, so it does no more than store the module handle that core_module()
// hands out.
BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) kiv::g_module = inst;
  return TRUE;
}

void KIVAPI KivDefaultCreate(EngineParameters* p) { if (p) std::memset(p, 0, sizeof(*p)); NI(KivDefaultCreate); }
int KIVAPI KivInit(EngineParameters*) { NI(KivInit); return 0; }
void KIVAPI KivRun(void) { NI(KivRun); }
void KIVAPI KivEnd(void) { NI(KivEnd); }
void KIVAPI KivUninit(void) { NI(KivUninit); }
void KIVAPI KivGetSystemParameters(EngineParameters* out) { if (out) std::memset(out, 0, sizeof(*out)); NI(KivGetSystemParameters); }
const char* KIVAPI KivGetFilePath(void) { NI(KivGetFilePath); return ""; }
HINSTANCE KIVAPI KivGetInstanceHandle(int) { NI(KivGetInstanceHandle); return nullptr; }
HWND KIVAPI KivGetWindowHandle(void) { return nullptr; }
int KIVAPI KivDebugIs(void) { return 0; }
void KIVAPI KivWindowGetPosCenter(POINT* out, int, int) { if (out) out->x = out->y = 0; NI(KivWindowGetPosCenter); }
// Each pointer is tested on its own, so a caller may pass null for the coordinate it does not
// need.
void KIVAPI KivWindowGetPos(int* x, int* y) { if (x) *x = 0; if (y) *y = 0; NI(KivWindowGetPos); }
void KIVAPI KivGetWindowSize(int* w, int* h) { if (w) *w = 0; if (h) *h = 0; NI(KivGetWindowSize); }
int KIVAPI KivCheckWindowMode(void) { NI(KivCheckWindowMode); return 0; }
void KIVAPI KivWindowChangeMode(int) { NI(KivWindowChangeMode); }
void KIVAPI KivWindowChangeEnable(int) { NI(KivWindowChangeEnable); }
int KIVAPI KivWindowChangeEnableIs(void) { NI(KivWindowChangeEnableIs); return 0; }
void KIVAPI KivChangeWindowSize(int, int) { NI(KivChangeWindowSize); }
void KIVAPI KivChangeAspectMode(int) { NI(KivChangeAspectMode); }
int KIVAPI KivCheckAspectMode(void) { NI(KivCheckAspectMode); return 0; }
int KIVAPI IsActive(void) { NI(IsActive); return 0; }
void KIVAPI KivSetCursor(const char*, int, int, int) { NI(KivSetCursor); }
void KIVAPI KivCursorSetAutoHideTime(uint32_t) { NI(KivCursorSetAutoHideTime); }
void KIVAPI KivCursorSetPos(int, int) { NI(KivCursorSetPos); }
// Clearing *out gives null to a caller that looks at the data pointer instead of the returned
// handle.
KivHandle KIVAPI KivTaskCreate(KivTaskProc, KivTaskProc, uint32_t, void** out, int, uint32_t, const char*) { if (out) *out = nullptr; NI(KivTaskCreate); return 0; }
void KIVAPI KivTaskSetTaskData(KivHandle) { NI(KivTaskSetTaskData); }
void* KIVAPI KivTaskGetTaskData(KivHandle) { NI(KivTaskGetTaskData); return nullptr; }
void KIVAPI KivTaskChangeNext(KivTaskProc) { NI(KivTaskChangeNext); }
void KIVAPI KivTaskChangeNextImm(KivTaskProc) { NI(KivTaskChangeNextImm); }
void KIVAPI KivTaskFree(KivHandle) { NI(KivTaskFree); }
void KIVAPI KivTaskReProcess(KivHandle) { NI(KivTaskReProcess); }
void KIVAPI KivFrameRateSet(int) { NI(KivFrameRateSet); }
void KIVAPI KivEndUpdate(int) { NI(KivEndUpdate); }
void KIVAPI KivAttachProcess(KivThreadFunc, void*) { NI(KivAttachProcess); }
void KIVAPI KivAttachWorkProcess(KivThreadFunc, void*) { NI(KivAttachWorkProcess); }
void KIVAPI KivRenderLock(void) { NI(KivRenderLock); }
void KIVAPI KivRenderUnlock(void) { NI(KivRenderUnlock); }
void KIVAPI KivRenderLockWait(void) { NI(KivRenderLockWait); }
KivHandle KIVAPI KivRenderInit(void) { NI(KivRenderInit); return 0; }
void KIVAPI KivRenderUninit(KivHandle) { NI(KivRenderUninit); }
void KIVAPI KivRenderSetActive(KivHandle) { NI(KivRenderSetActive); }
KivHandle KIVAPI KivRenderGetActive(void) { NI(KivRenderGetActive); return 0; }
HANDLE KIVAPI KivFileCreate(const char* name, FileInfo* info) { return KivFileCreateEx(name, 0, 0, 0, 0, info); }
// noipa stops the compiler from inlining this or using knowledge of its body, and ms_hook_prologue
// gives it a patchable entry. Without them, calls from this same file could bypass a hook placed
// there.
__attribute__((noipa, ms_hook_prologue)) HANDLE KIVAPI KivFileCreateEx(const char* name, uint32_t flags, uint32_t, uint32_t, uint32_t, FileInfo* info) {
  if (info) std::memset(info, 0, sizeof(*info));
  kiv::trace("open \"%s\" flags=0x%X", name ? name : "(null)", flags);
  NI(KivFileCreateEx);
  return INVALID_HANDLE_VALUE;
}
// Takes the 64-bit distance as two halves and returns success, not the new position; that goes to
// np, which may be null.
__attribute__((noipa, ms_hook_prologue)) BOOL KIVAPI KivFileSetFilePointer(HANDLE h, LONG lo, LONG hi, LARGE_INTEGER* np, DWORD method) {
  LARGE_INTEGER d;
  // The cast keeps the bit pattern and hi carries the sign: lo -1 with hi -1 is a move of -1,
  // while lo -1 with hi 0 is 4294967295 forward.
  d.LowPart = static_cast<DWORD>(lo);
  d.HighPart = hi;
  return SetFilePointerEx(h, d, np, method);
}
int KIVAPI KivSystemPathSet(const char*) { NI(KivSystemPathSet); return 0; }
void KIVAPI KivSystemPathClear(void) { NI(KivSystemPathClear); }
uint32_t KIVAPI KivInputGetKeyPush(void) { return 0; }
uint32_t KIVAPI KivInputGetKeyOn(void) { return 0; }
uint32_t KIVAPI KivInputGetKeyPull(void) { return 0; }
uint32_t KIVAPI KivInputGetKeyOnEx(void) { return 0; }
uint32_t KIVAPI KivInputGetKeyEx(void) { return 0; }
int KIVAPI KivInputGetWheel(void) { return 0; }
// -1 lies outside the picture, so it cannot be mistaken for the left or top edge, which is 0.
int KIVAPI KivInputGetMouseX(void) { return -1; }
int KIVAPI KivInputGetMouseY(void) { return -1; }
void KIVAPI KivInputKeyCancel(uint32_t, uint32_t) { NI(KivInputKeyCancel); }
void KIVAPI KivInputClear(void) { NI(KivInputClear); }
void KIVAPI KivInputKeyRepeatClear(void) { NI(KivInputKeyRepeatClear); }
void KIVAPI KivDebugWindowCreate(int, const char*, int) { NI(KivDebugWindowCreate); }
void KIVAPI KivDebugSetData(int, void**, int) { NI(KivDebugSetData); }
void KIVAPI KivDebugWindowSetState(int) { NI(KivDebugWindowSetState); }
int KIVAPI KivDebugWindowGetState(void) { return 0; }
const KivTestApi* KIVAPI KivTestGetInterface(uint32_t) { return nullptr; }

}  // extern "C"
