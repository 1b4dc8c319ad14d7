// KIV.dll: the engine runtime's exported interface.
// Every export is extern "C", undecorated (engine/kiv.def) and __cdecl, so a
// pass-through replacement can never unbalance the caller's stack.
// Handles are opaque 32-bit values, 0 = none or failure.
#pragma once

#include <stdint.h>
#include <windows.h>

// Fixes the binary contract between the engine library and its callers: calling convention, import
// linkage, the structs passed by pointer, the flag and key bits, and the function declarations.
// Objects such as sprites, sounds, lists and tasks travel as KivHandle numbers that one call
// returns and later calls take back. Larger data crosses in plain structs whose sizes and key
// offsets are asserted in C++ builds. Startup settings go in through one EngineParameters block,
// while much other state, such as the font settings, sits behind calls that take no handle. Both
// sides must be built against the same layouts and values.
#define KIVAPI __cdecl

// Code bound through the delay-load library (kestrav.exe) must call the
// library's thunks, not its import slots directly: the delay-load thunks are
// only linked in when something calls them.
#if defined(KIV_BUILDING_ENGINE) || defined(KIV_NO_DLLIMPORT)
#define KIV_IMPORT
#else
// With dllimport the compiler calls through the import slot directly. The empty form above leaves
// a plain external call, which the linker resolves to a thunk or, inside the engine, to the
// function itself.
#define KIV_IMPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
// C++ turns KIV_DEFAULT(0) into "= 0", a default argument.
#define KIV_DEFAULT(v) = v
extern "C" {
#else
// C has no default arguments, so the macro vanishes and a C caller must pass the argument itself.
#define KIV_DEFAULT(v)
#endif

// A plain integer typedef, so the compiler cannot tell a sprite from a sound, a list or a render
// handle, nor from an ordinary number. Swapped arguments compile without complaint.
typedef uint32_t KivHandle;

// A callback must be declared KIVAPI as well. One built as __stdcall would pop its 4-byte argument
// itself, and the caller would then pop it again.
typedef int(KIVAPI* KivTaskProc)(void* data);
typedef int(KIVAPI* KivStartFunc)(void);
// Returns nothing, so results have to travel through arg or other shared state. What arg points to
// must outlive the function's use of it.
typedef void(KIVAPI* KivThreadFunc)(void* arg);

// Scratch buffer lent by GetMemoryPool(0): callers refuse anything larger.
#define KIV_MEMORY_POOL_SIZE (8u * 1024u * 1024u)

// ---- start parameters: 27 little-endian u32 words, exchanged whole ----
#define KIV_PARAM_WORDS 27
// Change single bits and keep the rest of the word: clearing this one in 0x9 (audio and smoothing)
// leaves 0x8.
#define KIV_FLAG_AUDIO 0x1u   // word 23 bit 0: audio output on
#define KIV_FLAG_SMOOTH 0x8u  // word 23 bit 3: smooth scaling when presenting

// The union gives two views of the same 108 bytes: 27 numbered words and named fields. Inserting,
// removing or widening a field shifts every later word for whoever was built against the old
// layout. The pointers count as one word each only in a 32-bit build.
typedef struct EngineParameters {
  union {
    // Word n lies at byte 4 * n, so word[19] is the same storage as start_func, at byte 76.
    uint32_t word[KIV_PARAM_WORDS];
    struct {
      HINSTANCE instance;       // 0
      uint32_t fullscreen;      // 1
      uint32_t reserved2;       // 2
      // Only the address is stored. Copying the block copies no text, so the string must stay
      // alive as long as anyone may read it through here.
      const char* title;        // 3  window title (Shift-JIS)
      const char* class_name;   // 4  window class name
      uint32_t reserved5;       // 5
      uint32_t reserved6;       // 6
      uint32_t reserved7;       // 7
      uint32_t reserved8;       // 8
      uint32_t frame_rate;      // 9
      // Signed, because Windows desktop coordinates go negative on a monitor left of or above the
      // primary one.
      int32_t window_x;         // 10 outer top-left
      int32_t window_y;         // 11
      // This is the client area while window_x and window_y give the outer corner, so working out
      // the window's full rectangle needs the frame and caption sizes added.
      uint32_t window_w;        // 12 client size in window mode
      uint32_t window_h;        // 13
      uint32_t screen_w;        // 14 back buffer / coordinate space
      uint32_t screen_h;        // 15
      uint32_t reserved16;      // 16
      uint32_t reserved17;      // 17
      uint32_t reserved18;      // 18
      // Must be in place before KivRun starts, since it is called at the beginning of that call.
      KivStartFunc start_func;  // 19 called once at the start of KivRun
      uint32_t reserved20;      // 20
      uint32_t aspect_mode;     // 21
      uint32_t reserved22;      // 22
      uint32_t flags;           // 23 KIV_FLAG_*
      uint32_t vsync;           // 24
      uint32_t word25;          // 25
      uint32_t word26;          // 26
    };
  };
} EngineParameters;

// ---- files ----
typedef struct FileInfo {
  // Byte k of the data lies at offset + k in the underlying file: with offset 0x1000 and size 16
  // the data fills 0x1000 to 0x100F. Being 32 bits wide, it cannot express a position of 4 GiB or
  // more.
  uint32_t offset;       // data offset in the underlying file (non-zero for archive members)
  uint32_t stored_size;  // equals size in our archives
  uint32_t size;         // data size
} FileInfo;

// KivFileCreateEx flags
#define KIV_FILE_LOOSE_ONLY 0x1u
#define KIV_FILE_ARCHIVE_ONLY 0x2u

// ---- sprites: SpriteInfo is stored whole in save files; its layout is frozen ----
#define KIV_SPRITEINFO_VISIBLE 0x1u
#define KIV_SPRITEINFO_PIXELLESS 0x2u
#define KIV_SPRITEINFO_MOVIE 0x4u
#define KIV_SPRITEINFO_TEXT 0x8u
// The version occupies the top byte of flags, above the state bits. A visible text sprite of
// version 1 has flags (1 << 24) | 0x1 | 0x8 = 0x01000009, and flags >> 24 gives the version back.
#define KIV_SPRITEINFO_VERSION_SHIFT 24
#define KIV_SPRITEINFO_VERSION 1u

// Nineteen 4-byte fields, so there is no padding and the struct can be written out as raw bytes.
// Reordering fields would keep the size at 76 but make existing saves load values into the wrong
// places.
typedef struct SpriteInfo {
  uint32_t flags;                 // 0x00
  // Example: 0x80FF0000 is red at alpha 128. In a save file the little-endian bytes appear as 00
  // 00 FF 80.
  uint32_t color;                 // 0x04 0xAARRGGBB
  float x, y;                     // 0x08, 0x0C
  float z;                        // 0x10
  int32_t offset_x, offset_y;     // 0x14, 0x18
  // Unsigned, like the cell size below: a difference such as surface_w - cell_w wraps to a huge
  // number instead of going negative, so compare before subtracting.
  uint32_t surface_w, surface_h;  // 0x1C, 0x20
  uint32_t cell_w, cell_h;        // 0x24, 0x28
  int32_t center_x, center_y;     // 0x2C, 0x30
  uint32_t priority;              // 0x34
  float scale;                    // 0x38
  // Floats, whereas KivSpriteSetRotateEx takes ints. An angle of 22.5 survives KivSpriteSetInfo
  // but would be cut to 22 on its way into that function.
  float rot_x, rot_y, rot_z;      // 0x3C, 0x40, 0x44 degrees
  uint32_t render_mode;           // 0x48
} SpriteInfo;

typedef struct ButtonReaction {
  uint32_t unused;  // +0
  KivHandle hover;  // +4 sprite under the mouse, 0 = none
  uint32_t cancel;  // +8
} ButtonReaction;

// Handed to KivSoundLoad by const pointer, so the loop points are given at load time.
typedef struct SoundLoopInfo {
  uint32_t present;
  // Counted in samples, not milliseconds: at 44100 Hz a loop starting 2 seconds in has p1 = 88200.
  uint32_t p1;  // loop start in samples
  // Zero is taken as the end-of-file marker, so it cannot also mean a loop that ends at sample 0.
  uint32_t p2;  // loop end in samples, 0 = end of file
  uint32_t p3;  // reserved
} SoundLoopInfo;

typedef struct RasterParams {
  uint32_t time;
  float a;
  float b;
} RasterParams;

// A plain struct with no destructor: letting it go out of scope does not free pixels, and copying
// it gives two structs that point at one buffer.
typedef struct DecodedImage {
  uint32_t w, h;
  uint32_t* pixels;  // ARGB, top row first
  // Compute sizes in 64 bits before storing them here: 32768 x 32768 pixels of 4 bytes is exactly
  // 2^32, which wraps to 0 in 32 bits.
  uint32_t byte_size;
} DecodedImage;

#ifdef __cplusplus
// In a 64-bit build each pointer would take 8 bytes and push the fields behind it off their word
// numbers, so such a build stops here. The checks run only when C++ includes the header.
static_assert(sizeof(void*) == 4, "KIV.dll is a 32-bit library");
static_assert(sizeof(EngineParameters) == 108, "EngineParameters is 27 words");
// The size check alone would miss two fields changing places. Pinning a word in the middle and the
// last one catches a shift in the fields before them.
static_assert(offsetof(EngineParameters, start_func) == 76, "word 19");
static_assert(offsetof(EngineParameters, word26) == 104, "word 26");
static_assert(sizeof(FileInfo) == 12, "FileInfo is 3 words");
static_assert(sizeof(SpriteInfo) == 76, "SpriteInfo is 76 bytes");
// These offsets guard the saved layout field by field. If one fires, the struct has moved and the
// struct is what has to change back, not the number.
static_assert(offsetof(SpriteInfo, x) == 0x08, "SpriteInfo.x");
static_assert(offsetof(SpriteInfo, z) == 0x10, "SpriteInfo.z");
static_assert(offsetof(SpriteInfo, offset_x) == 0x14, "SpriteInfo.offset_x");
static_assert(offsetof(SpriteInfo, surface_w) == 0x1C, "SpriteInfo.surface_w");
static_assert(offsetof(SpriteInfo, cell_w) == 0x24, "SpriteInfo.cell_w");
static_assert(offsetof(SpriteInfo, center_x) == 0x2C, "SpriteInfo.center_x");
static_assert(offsetof(SpriteInfo, priority) == 0x34, "SpriteInfo.priority");
static_assert(offsetof(SpriteInfo, scale) == 0x38, "SpriteInfo.scale");
static_assert(offsetof(SpriteInfo, rot_x) == 0x3C, "SpriteInfo.rot_x");
static_assert(offsetof(SpriteInfo, rot_z) == 0x44, "SpriteInfo.rot_z");
// The last field: 0x48 + 4 = 0x4C = 76, which agrees with the size check.
static_assert(offsetof(SpriteInfo, render_mode) == 0x48, "SpriteInfo.render_mode");
static_assert(sizeof(ButtonReaction) == 12, "ButtonReaction is 12 bytes");
static_assert(sizeof(SoundLoopInfo) == 16, "SoundLoopInfo is 16 bytes");
static_assert(sizeof(RasterParams) == 12, "RasterParams is 12 bytes");
static_assert(sizeof(DecodedImage) == 16, "DecodedImage is 16 bytes");
#endif

// ---- key bits (input latched once per frame) ----
#define KIV_KEY_ESCAPE 0x1u
// Each key is one bit of a shared mask, so several can be set together. Test with &, not ==: Enter
// and Ctrl together read as 0x2 | 0x8 = 0xA.
#define KIV_KEY_ENTER 0x2u
#define KIV_KEY_SPACE 0x4u
#define KIV_KEY_CTRL 0x8u
#define KIV_KEY_SHIFT 0x10u
#define KIV_KEY_ALT 0x20u
#define KIV_KEY_TAB 0x40u
#define KIV_KEY_UP 0x80u
#define KIV_KEY_DOWN 0x100u
#define KIV_KEY_LEFT 0x200u
#define KIV_KEY_RIGHT 0x400u
// Example: F5 is 0x800 << 4 = 0x8000. The run ends at F12, 0x800 << 11 = 0x400000, and the next
// bit up is already the left mouse button.
#define KIV_KEY_F1 0x800u  // F1..F12 = 0x800 << 0..11
#define KIV_KEY_F12 0x400000u
#define KIV_MOUSE_LEFT 0x800000u
#define KIV_MOUSE_RIGHT 0x1000000u
#define KIV_MOUSE_MIDDLE 0x2000000u
#define KIV_KEY_PAGEUP 0x4000000u
#define KIV_KEY_PAGEDOWN 0x8000000u
#define KIV_KEY_BACKSPACE 0x10000000u
// Has the same value as KIV_KEY_CTRL, so it belongs to a different mask. Tested against a mask of
// KIV_KEY_ bits it would match Ctrl.
#define KIV_KEYEX_WINDOW_MODE 0x8u

// ---- lifecycle and parameters ----
KIV_IMPORT void KIVAPI KivDefaultCreate(EngineParameters* p);
KIV_IMPORT int KIVAPI KivInit(EngineParameters* p);
KIV_IMPORT void KIVAPI KivRun(void);
KIV_IMPORT void KIVAPI KivEnd(void);
KIV_IMPORT void KIVAPI KivUninit(void);
KIV_IMPORT void KIVAPI KivGetSystemParameters(EngineParameters* out);
KIV_IMPORT const char* KIVAPI KivGetFilePath(void);
KIV_IMPORT HINSTANCE KIVAPI KivGetInstanceHandle(int which);
KIV_IMPORT HWND KIVAPI KivGetWindowHandle(void);
KIV_IMPORT int KIVAPI KivDebugIs(void);

// ---- window, monitor and cursor ----
KIV_IMPORT void KIVAPI KivWindowGetPosCenter(POINT* out, int w, int h);
KIV_IMPORT void KIVAPI KivWindowGetPos(int* x, int* y);
KIV_IMPORT void KIVAPI KivGetWindowSize(int* w, int* h);
KIV_IMPORT int KIVAPI KivCheckWindowMode(void);
KIV_IMPORT void KIVAPI KivWindowChangeMode(int mode);
KIV_IMPORT void KIVAPI KivWindowChangeEnable(int on);
KIV_IMPORT int KIVAPI KivWindowChangeEnableIs(void);
KIV_IMPORT void KIVAPI KivChangeWindowSize(int a, int b);
KIV_IMPORT void KIVAPI KivChangeAspectMode(int mode);
KIV_IMPORT int KIVAPI KivCheckAspectMode(void);
// Exported without the Kiv prefix, as are GetMemoryPool and IsMovie. With C linkage, a global
// function of the same name in the calling program would clash.
KIV_IMPORT int KIVAPI IsActive(void);
KIV_IMPORT void KIVAPI KivSetCursor(const char* nameOrId, int isSystem, int x, int y);
KIV_IMPORT void KIVAPI KivCursorSetAutoHideTime(uint32_t ms);
KIV_IMPORT void KIVAPI KivCursorSetPos(int x, int y);

// ---- frame loop, tasks and frame rate ----
KIV_IMPORT KivHandle KIVAPI KivTaskCreate(KivTaskProc first, KivTaskProc destroy, uint32_t size,
                                          void** outData, int priority, uint32_t reserved, const char* name);
// Takes a handle but no data pointer, despite the name, so a caller cannot hand over a new data
// block here.
KIV_IMPORT void KIVAPI KivTaskSetTaskData(KivHandle task);
KIV_IMPORT void* KIVAPI KivTaskGetTaskData(KivHandle task);
// No handle is passed, so the caller cannot choose which task is affected. KivTaskChangeNextImm
// has the same signature, and mixing the two up compiles silently.
KIV_IMPORT void KIVAPI KivTaskChangeNext(KivTaskProc proc);
KIV_IMPORT void KIVAPI KivTaskChangeNextImm(KivTaskProc proc);
KIV_IMPORT void KIVAPI KivTaskFree(KivHandle task);
KIV_IMPORT void KIVAPI KivTaskReProcess(KivHandle task);
KIV_IMPORT void KIVAPI KivFrameRateSet(int fps);
KIV_IMPORT void KIVAPI KivEndUpdate(int n);

// ---- threads, work process and render lock ----
KIV_IMPORT void KIVAPI KivAttachProcess(KivThreadFunc fn, void* arg);
KIV_IMPORT void KIVAPI KivAttachWorkProcess(KivThreadFunc fn, void* arg);
KIV_IMPORT void KIVAPI KivRenderLock(void);
KIV_IMPORT void KIVAPI KivRenderUnlock(void);
KIV_IMPORT void KIVAPI KivRenderLockWait(void);
// The returned handle is the render argument that KivSpriteCreate, KivSpriteLoad, KivSpriteRelease
// and others expect first.
KIV_IMPORT KivHandle KIVAPI KivRenderInit(void);
KIV_IMPORT void KIVAPI KivRenderUninit(KivHandle render);
KIV_IMPORT void KIVAPI KivRenderSetActive(KivHandle render);
KIV_IMPORT KivHandle KIVAPI KivRenderGetActive(void);

// ---- lists: (item pointer, u32 tag) pairs; items are not owned ----
KIV_IMPORT KivHandle KIVAPI KivListCreate(void);
// The list keeps only the pointer and tag. The item must stay valid while it is listed, and
// freeing it remains the caller's job.
KIV_IMPORT int KIVAPI KivListPush(KivHandle list, void* item, uint32_t tag);
KIV_IMPORT int KIVAPI KivListPushLast(KivHandle list, void* item, uint32_t tag);
KIV_IMPORT void* KIVAPI KivListPop(KivHandle list, uint32_t tag);
KIV_IMPORT void* KIVAPI KivListPopFirst(KivHandle list);
// Returns a node, not the item. To visit all matches, start here, read each node with
// KivListGetData, step with KivListFindNext and stop at 0.
KIV_IMPORT KivHandle KIVAPI KivListFind(KivHandle list, uint32_t tag);
// Takes the node from the previous step, not the list; both are KivHandle, so the compiler will
// not object to the wrong one. C callers must still pass the second argument.
KIV_IMPORT KivHandle KIVAPI KivListFindNext(KivHandle node, uint32_t ignored KIV_DEFAULT(0));
KIV_IMPORT void* KIVAPI KivListGetData(KivHandle listOrNode, uint32_t tag, uint32_t index);
KIV_IMPORT int KIVAPI KivListGetDataCount(KivHandle list, uint32_t tag);
KIV_IMPORT int KIVAPI KivListDelete(KivHandle list, void* item);
// Items are not owned, so release them separately; take out any pointers still needed first, since
// the list was perhaps their only record.
KIV_IMPORT void KIVAPI KivListRelease(KivHandle list);

// ---- memory ----
KIV_IMPORT void* KIVAPI KivMemoryAlloc(uint32_t size, int clear);
// For blocks from KivMemoryAlloc. Memory from the caller's own malloc or new may come from a
// different heap and must not be passed here, nor the other way round.
KIV_IMPORT void KIVAPI KivMemoryFree(void* block);
// Pool 0 is lent, not given: do not free it, and do not expect its contents to last once other
// code borrows it. Its 8,388,608 bytes hold 2,097,152 32-bit pixels, enough for 1920 x 1080
// (2,073,600).
KIV_IMPORT void* KIVAPI GetMemoryPool(uint32_t which);

// ---- files, search paths and .pac archives ----
KIV_IMPORT HANDLE KIVAPI KivFileCreate(const char* name, FileInfo* info);
KIV_IMPORT HANDLE KIVAPI KivFileCreateEx(const char* name, uint32_t flags, uint32_t set, uint32_t r1,
                                         uint32_t r2, FileInfo* info);
// The distance comes in two halves, and the low one is a signed LONG too. Treat it as unsigned
// when joining them: 3 GiB is high 0, low 0xC0000000, which as a LONG looks negative.
KIV_IMPORT BOOL KIVAPI KivFileSetFilePointer(HANDLE h, LONG distLow, LONG distHigh, LARGE_INTEGER* newPos,
                                             DWORD method);
KIV_IMPORT int KIVAPI KivSystemPathSet(const char* name);
KIV_IMPORT void KIVAPI KivSystemPathClear(void);

// ---- time and random ----
KIV_IMPORT uint32_t KIVAPI KivtimeGetTime(void);
KIV_IMPORT void KIVAPI KivUpdateTime(void);
KIV_IMPORT int KIVAPI KivRandomEx(void);
KIV_IMPORT int KIVAPI KivRandom(void);

// ---- input ----
KIV_IMPORT uint32_t KIVAPI KivInputGetKeyPush(void);
KIV_IMPORT uint32_t KIVAPI KivInputGetKeyOn(void);
KIV_IMPORT uint32_t KIVAPI KivInputGetKeyPull(void);
KIV_IMPORT uint32_t KIVAPI KivInputGetKeyOnEx(void);
KIV_IMPORT uint32_t KIVAPI KivInputGetKeyEx(void);
KIV_IMPORT int KIVAPI KivInputGetWheel(void);
KIV_IMPORT int KIVAPI KivInputGetMouseX(void);
KIV_IMPORT int KIVAPI KivInputGetMouseY(void);
KIV_IMPORT void KIVAPI KivInputKeyCancel(uint32_t mask, uint32_t value);
KIV_IMPORT void KIVAPI KivInputClear(void);
KIV_IMPORT void KIVAPI KivInputKeyRepeatClear(void);

// ---- sprites ----
KIV_IMPORT KivHandle KIVAPI KivSpriteCreate(KivHandle render, int w, int h, int priority);
KIV_IMPORT void KIVAPI KivSpriteRelease(KivHandle render, KivHandle sprite);
// Reads n handles from the array; KivHandle is uint32_t, so an array of handles can be passed as
// it is.
KIV_IMPORT void KIVAPI KivSpriteReleaseArray(KivHandle render, const uint32_t* sprites, int n);
KIV_IMPORT void KIVAPI KivSpriteViewCtrl(KivHandle sprite, int show);
KIV_IMPORT int KIVAPI KivSpriteGetInfo(KivHandle sprite, SpriteInfo* out);
// Takes the whole struct. To change one field, fill it with KivSpriteGetInfo, edit it and pass it
// back, or the other fields carry whatever the local variable held.
KIV_IMPORT int KIVAPI KivSpriteSetInfo(KivHandle sprite, const SpriteInfo* in);
KIV_IMPORT void KIVAPI KivSpriteSetPos(KivHandle sprite, float x, float y, float z);
KIV_IMPORT void KIVAPI KivSpriteMovePos(KivHandle sprite, float dx, float dy, float dz);
KIV_IMPORT void KIVAPI KivSpriteSetOffsetPos(KivHandle sprite, int dx, int dy);
KIV_IMPORT void KIVAPI KivSpriteConvertAspectPosition(KivHandle sprite, int type);
KIV_IMPORT void KIVAPI KivSpriteSetRotateEx(KivHandle sprite, int rx, int ry, int rz);
KIV_IMPORT void KIVAPI KivSpriteSetScale(KivHandle sprite, float scale);
KIV_IMPORT void KIVAPI KivSpriteSetColor(KivHandle sprite, uint32_t argb);
KIV_IMPORT void KIVAPI KivSpriteSetCenterOffset(KivHandle sprite, int cx, int cy);
KIV_IMPORT void KIVAPI KivSpriteSetRenderMode(KivHandle sprite, uint32_t mode);
KIV_IMPORT void KIVAPI KivSpriteSetOption(KivHandle sprite, uint32_t option);
KIV_IMPORT void KIVAPI KivSpriteSetRect(KivHandle sprite, const int32_t* rect4);
// The pointer type does not carry the length: the caller must supply room for four int32_t, 16
// bytes.
KIV_IMPORT void KIVAPI KivSpriteGetRect(KivHandle sprite, int32_t* rect4);
KIV_IMPORT void KIVAPI KivSpriteSetOffsetRect(KivHandle sprite, int x, int y);
KIV_IMPORT void KIVAPI KivSpriteRectSetPos(KivHandle sprite, int column, int row);
KIV_IMPORT int KIVAPI KivSpriteGetWidth(KivHandle sprite);
KIV_IMPORT int KIVAPI KivSpriteGetHeight(KivHandle sprite);
KIV_IMPORT void KIVAPI KivSpriteChangePriority(KivHandle sprite, int priority);
KIV_IMPORT int KIVAPI KivSpriteHit(KivHandle sprite, int x, int y, int mode);
KIV_IMPORT KivHandle KIVAPI KivSpriteGetForeground(int x, int y, int mode);
KIV_IMPORT KivHandle KIVAPI KivSpriteCopy(KivHandle render, KivHandle source, const int32_t* srcRect4,
                                          const int32_t* dstRect4, int priority);

// ---- image loading ----
KIV_IMPORT KivHandle KIVAPI KivSpriteLoad(KivHandle render, const char* path, int priority);
KIV_IMPORT KivHandle KIVAPI KivSpriteInfoCreate(const char* path, int w, int h, int priority);

// ---- pixels, painting, copying, masks ----
KIV_IMPORT uint32_t* KIVAPI KivSpriteLock(KivHandle sprite, int32_t* pitch, int32_t* rows);
// Closes the access opened by KivSpriteLock. The pixel pointer, pitch and row count belong to that
// one lock, so fetch them again after the next.
KIV_IMPORT void KIVAPI KivSpriteUnlock(KivHandle sprite);
KIV_IMPORT void KIVAPI KivSpritePaint(KivHandle sprite, const int32_t* rect4, uint32_t argb);
// Here the size comes last, after the source, whereas KivMixSpriteToSprite takes w and h before
// src. Handles and ints convert silently, so arguments in the other function's order still
// compile.
KIV_IMPORT void KIVAPI KivCopySpriteToSpriteRGB(KivHandle dst, int dx, int dy, KivHandle src, int sx, int sy,
                                                int w, int h);
KIV_IMPORT void KIVAPI KivMixSpriteToSprite(KivHandle dst, int dx, int dy, int w, int h, KivHandle src,
                                            int sx, int sy);
// Argument order follows KivMixSpriteToSprite, but the mask is a DecodedImage in memory rather
// than a sprite handle.
KIV_IMPORT void KIVAPI KivSpriteMaskAlpha(KivHandle dst, int dx, int dy, int w, int h,
                                          const DecodedImage* mask, int sx, int sy);
// The spelling is part of the undecorated export name; correcting it on one side only would break
// linking.
KIV_IMPORT void KIVAPI KivSpriteBackBafferCopy(KivHandle sprite);

// ---- transitions ----
KIV_IMPORT KivHandle KIVAPI KivSpriteCreateTransitionHandle(void);
// The last argument is a handle from KivSpriteCreateTransitionHandle. The same handle then goes to
// the state, cancel and release calls, so keep it until the transition is finished with.
KIV_IMPORT int KIVAPI KivSpriteSetTransition(KivHandle render, KivHandle newSprite, KivHandle oldSprite,
                                             uint32_t mode, uint32_t start, uint32_t duration,
                                             KivHandle handle);
KIV_IMPORT int KIVAPI KivSpriteGetTransitionState(KivHandle handle);
KIV_IMPORT int KIVAPI KivSpriteCancelTransition(KivHandle handle);
KIV_IMPORT void KIVAPI KivSpriteReleaseTransitionHandle(KivHandle handle);
KIV_IMPORT void KIVAPI KivEffectEx(uint32_t type, uint32_t time, uint32_t param, uint32_t reserved);
KIV_IMPORT int KIVAPI KivEffectIs(void);
KIV_IMPORT void KIVAPI KivEffectEnable(uint32_t on);
KIV_IMPORT int KIVAPI KivEffectEnableIs(void);

// ---- screen effects and fx ----
#define KIV_FX_LAYER 0x0u
// KIV_FX_LAYER is 0 and cannot be tested with &; a value is the layer kind when this bit is clear.
#define KIV_FX_SCREEN 0x10000000u
KIV_IMPORT int KIVAPI KivSetFxEffect(uint32_t* target, uint32_t kind, uint32_t op, uint32_t time,
                                     const RasterParams* params);
// Takes a mask, so one call can ask about several kinds. Pass the same target pointer that
// KivSetFxEffect was given.
KIV_IMPORT int KIVAPI KivGetFxEffectState(uint32_t* target, uint32_t kindMask);
KIV_IMPORT void KIVAPI KivReleaseFxEffect(uint32_t* target, uint32_t kindMask);
KIV_IMPORT int KIVAPI KivSpriteGetFxEffectState(KivHandle sprite);

// ---- text sprites and fonts ----
KIV_IMPORT void KIVAPI KivFontSetColor(uint32_t color, uint32_t edge);
KIV_IMPORT void KIVAPI KivFontGetColor(uint32_t* color, uint32_t* edge);
// Font settings take no handle and so are shared by all callers. Code that needs another size for
// a moment should read the current one with KivFontGetFontSize and put it back afterwards.
KIV_IMPORT void KIVAPI KivFontSetFontSize(int size);
KIV_IMPORT int KIVAPI KivFontGetFontSize(void);
KIV_IMPORT void KIVAPI KivFontSetType(int type);
KIV_IMPORT int KIVAPI KivFontGetType(void);
KIV_IMPORT void KIVAPI KivFontSetEffect(int effect);
KIV_IMPORT int KIVAPI KivFontGetEffect(void);
KIV_IMPORT void KIVAPI KivFontBegin(void);
KIV_IMPORT void KIVAPI KivFontEnd(void);
KIV_IMPORT void KIVAPI KivFontDrawText(uint32_t* pixels, const char* text, int x, int y, int pitch, int rows);
// size2 must have room for two int32_t.
KIV_IMPORT void KIVAPI KivFontGetSize(const char* text, int32_t* size2);
KIV_IMPORT void KIVAPI KivFontLoad(const char* name);
KIV_IMPORT void KIVAPI KivFontUnload(void);
KIV_IMPORT void KIVAPI KivExFontLoad(const char* name);
KIV_IMPORT void KIVAPI KivExFontUnload(void);
KIV_IMPORT KivHandle KIVAPI KivSpriteCreateText(KivHandle render, const char* text, int priority,
                                                int maxWidth);
// The first argument is an existing sprite, where KivSpriteCreateText takes a render handle; the
// types are identical, so the compiler cannot catch a mix-up.
KIV_IMPORT int KIVAPI KivSpriteCreateTextEx(KivHandle sprite, const char* text, int x, int y, int maxWidth);

// ---- buttons ----
KIV_IMPORT KivHandle KIVAPI KivButtonCreateEx(KivHandle sound1, KivHandle sound2, uint32_t reserved);
KIV_IMPORT void KIVAPI KivButtonEntryEx(KivHandle group, KivHandle sprite, int hitMode);
KIV_IMPORT void KIVAPI KivButtonEntry(KivHandle group, KivHandle sprite);
KIV_IMPORT void KIVAPI KivButtonDelete(KivHandle group, KivHandle sprite);
KIV_IMPORT void KIVAPI KivButtonRelease(KivHandle group);
KIV_IMPORT KivHandle KIVAPI KivButtonGetReaction(KivHandle group, ButtonReaction* out);
KIV_IMPORT void KIVAPI KivButtonSetReaction(KivHandle group, KivHandle sprite);
KIV_IMPORT void KIVAPI KivButtonCtrl(KivHandle group, KivHandle sprite, int enable);
KIV_IMPORT void KIVAPI KivButtonSetPos(KivHandle group, KivHandle sprite, int row);

// ---- sound ----
KIV_IMPORT KivHandle KIVAPI KivSoundLoad(const char* path, int category, const SoundLoopInfo* loop);
KIV_IMPORT void KIVAPI KivSoundPlay(KivHandle sound, int loop);
KIV_IMPORT void KIVAPI KivSoundPlayFade(KivHandle sound, int loop, uint32_t ms);
KIV_IMPORT void KIVAPI KivSoundStop(KivHandle sound);
KIV_IMPORT void KIVAPI KivSoundStopFade(KivHandle sound, uint32_t ms);
KIV_IMPORT void KIVAPI KivSoundPause(KivHandle sound, int pause, uint32_t ms);
KIV_IMPORT int KIVAPI KivSoundPlayIs(KivHandle sound);
KIV_IMPORT int KIVAPI KivSoundGetState(KivHandle sound);
KIV_IMPORT void KIVAPI KivSoundRelease(KivHandle sound);
KIV_IMPORT void KIVAPI KivSoundReleaseEx(int category);
KIV_IMPORT int KIVAPI KivSoundGetChannelCount(int category);
KIV_IMPORT void KIVAPI KivSoundSetVolume(int volume, int category);
KIV_IMPORT void KIVAPI KivSoundSetPrimaryVolume(int volume);
// The handle comes first and the volume second, the reverse of KivSoundSetVolume, where volume
// precedes category. All are integers, so a swap compiles.
KIV_IMPORT void KIVAPI KivSoundSetVolumeChannel(KivHandle sound, int volume);
KIV_IMPORT void KIVAPI KivSoundSetPanChannel(KivHandle sound, int pan);

// ---- movie sprites and video playback ----
#define KIV_MSPRITE_PLAYING 1u
// State values are separate bits that can combine: playing and locked together is 3. Test each
// with &.
#define KIV_MSPRITE_LOCKED 2u
#define KIV_MSPRITE_NOT_PLAYING 4u
KIV_IMPORT KivHandle KIVAPI KivMSpriteLoad(KivHandle render, const char* path, int priority);
KIV_IMPORT KivHandle KIVAPI KivMSpriteInfoCreate(const char* path, int w, int h, int priority);
KIV_IMPORT int KIVAPI KivMSpriteCheck(KivHandle sprite);
KIV_IMPORT void KIVAPI KivMSpritePlay(KivHandle sprite, uint32_t loop);
KIV_IMPORT void KIVAPI KivMSpriteStop(KivHandle sprite);
KIV_IMPORT void KIVAPI KivMSpriteLock(KivHandle sprite);
KIV_IMPORT void KIVAPI KivMSpriteUnlock(KivHandle sprite);
KIV_IMPORT void KIVAPI KivMSpriteSetLoop(KivHandle sprite, uint32_t loop);
KIV_IMPORT void KIVAPI KivMSpriteSetLoopPoint(KivHandle sprite, uint32_t start, uint32_t end);
KIV_IMPORT uint32_t KIVAPI KivMSpriteGetState(KivHandle sprite);
KIV_IMPORT int KIVAPI KivVideoPlay(const char* path, uint32_t flag);
KIV_IMPORT int KIVAPI IsMovie(void);

// ---- cell animations ----
KIV_IMPORT KivHandle KIVAPI KivAnimation(KivHandle sprite, int mode, uint32_t ms);
KIV_IMPORT uint32_t KIVAPI KivAnimationGetTime(KivHandle anim);
KIV_IMPORT void KIVAPI KivAnimationSetTime(KivHandle anim, uint32_t ms);
KIV_IMPORT void KIVAPI KivAnimationReset(KivHandle anim);
KIV_IMPORT void KIVAPI KivAnimationRelease(KivHandle anim);

// ---- thumbnails ----
KIV_IMPORT int KIVAPI KivThumbnailCreate(uint32_t* out, uint32_t byteCount, uint32_t w, uint32_t h);
// byteCount is in bytes although out points to 32-bit words: a 160 x 90 picture needs 160 * 90 * 4
// = 57,600, not 14,400.
KIV_IMPORT int KIVAPI KivThumbnailCreateMosaic(uint32_t* out, uint32_t byteCount, uint32_t w, uint32_t h,
                                               uint32_t n);
// No byte count is passed here, so the caller alone must ensure that out has room for w * h pixels
// and that src holds srcW * srcH.
KIV_IMPORT int KIVAPI KivThumbnailCreateEx(uint32_t* out, uint32_t w, uint32_t h, const uint32_t* src,
                                           uint32_t srcW, uint32_t srcH);
KIV_IMPORT int KIVAPI KivThumbnailCreateMosaicEx(uint32_t* out, uint32_t w, uint32_t h, const uint32_t* src,
                                                 uint32_t srcW, uint32_t srcH, uint32_t n);

// ---- debug windows and logs ----
KIV_IMPORT void KIVAPI KivDebugWindowCreate(int id, const char* title, int kind);
KIV_IMPORT void KIVAPI KivDebugSetData(int id, void** slot, int words);
KIV_IMPORT void KIVAPI KivDebugWindowSetState(int state);
KIV_IMPORT int KIVAPI KivDebugWindowGetState(void);
// The attribute makes the compiler check the arguments from the fourth on against fmt, the third
// parameter.
KIV_IMPORT void KIVAPI KivDebugPrintf(int level, int channel, const char* fmt, ...)
    __attribute__((format(gnu_printf, 3, 4)));
// Print text from elsewhere through a "%s" format. Passed as fmt itself, any percent sign in it
// would be read as a conversion and fetch an argument that was not given.
KIV_IMPORT void KIVAPI KivErrorLogPrintf(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

#ifdef __cplusplus
}
#endif
