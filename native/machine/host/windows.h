// The Windows types the engine's interface header (kiv.h) names, so that the
// header compiles in the host build of the script machine. No Windows call is
// declared here: the machine's files make none (their platform part is
// game/vm/platform.h, which the stand-in provides).
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef void* HANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE HWND;
typedef int BOOL;
typedef uint32_t DWORD;
typedef int32_t LONG;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  int64_t QuadPart;
} LARGE_INTEGER;
