// Buttons, sound, movie sprites and full-screen movies are not built yet:
// each export returns its failure value and logs once.
#include <cstring>

#include "engine_internal.h"

#define NI(name) kiv::not_implemented(#name)

extern "C" {

// clang-format off
KivHandle KIVAPI KivButtonCreateEx(KivHandle, KivHandle, uint32_t) { NI(KivButtonCreateEx); return 0; }
void KIVAPI KivButtonEntryEx(KivHandle, KivHandle, int) { NI(KivButtonEntryEx); }
void KIVAPI KivButtonEntry(KivHandle, KivHandle) { NI(KivButtonEntry); }
void KIVAPI KivButtonDelete(KivHandle, KivHandle) { NI(KivButtonDelete); }
void KIVAPI KivButtonRelease(KivHandle) { NI(KivButtonRelease); }
KivHandle KIVAPI KivButtonGetReaction(KivHandle, ButtonReaction* out) {
  NI(KivButtonGetReaction);
  if (out) std::memset(out, 0, sizeof(*out));
  return 0;
}
void KIVAPI KivButtonSetReaction(KivHandle, KivHandle) { NI(KivButtonSetReaction); }
void KIVAPI KivButtonCtrl(KivHandle, KivHandle, int) { NI(KivButtonCtrl); }
void KIVAPI KivButtonSetPos(KivHandle, KivHandle, int) { NI(KivButtonSetPos); }

KivHandle KIVAPI KivSoundLoad(const char*, int, const SoundLoopInfo*) { NI(KivSoundLoad); return 0; }
void KIVAPI KivSoundPlay(KivHandle, int) { NI(KivSoundPlay); }
void KIVAPI KivSoundPlayFade(KivHandle, int, uint32_t) { NI(KivSoundPlayFade); }
void KIVAPI KivSoundStop(KivHandle) { NI(KivSoundStop); }
void KIVAPI KivSoundStopFade(KivHandle, uint32_t) { NI(KivSoundStopFade); }
void KIVAPI KivSoundPause(KivHandle, int, uint32_t) { NI(KivSoundPause); }
int KIVAPI KivSoundPlayIs(KivHandle) { NI(KivSoundPlayIs); return 0; }
int KIVAPI KivSoundGetState(KivHandle) { NI(KivSoundGetState); return 0; }
void KIVAPI KivSoundRelease(KivHandle) { NI(KivSoundRelease); }
void KIVAPI KivSoundReleaseEx(int) { NI(KivSoundReleaseEx); }
int KIVAPI KivSoundGetChannelCount(int) { NI(KivSoundGetChannelCount); return 0; }
void KIVAPI KivSoundSetVolume(int, int) { NI(KivSoundSetVolume); }
void KIVAPI KivSoundSetPrimaryVolume(int) { NI(KivSoundSetPrimaryVolume); }
void KIVAPI KivSoundSetVolumeChannel(KivHandle, int) { NI(KivSoundSetVolumeChannel); }
void KIVAPI KivSoundSetPanChannel(KivHandle, int) { NI(KivSoundSetPanChannel); }

KivHandle KIVAPI KivMSpriteLoad(KivHandle, const char*, int) { NI(KivMSpriteLoad); return 0; }
KivHandle KIVAPI KivMSpriteInfoCreate(const char*, int, int, int) { NI(KivMSpriteInfoCreate); return 0; }
int KIVAPI KivMSpriteCheck(KivHandle) { NI(KivMSpriteCheck); return 0; }
// clang-format on
void KIVAPI KivMSpritePlay(KivHandle, uint32_t) { NI(KivMSpritePlay); }
void KIVAPI KivMSpriteStop(KivHandle) { NI(KivMSpriteStop); }
void KIVAPI KivMSpriteLock(KivHandle) { NI(KivMSpriteLock); }
void KIVAPI KivMSpriteUnlock(KivHandle) { NI(KivMSpriteUnlock); }
void KIVAPI KivMSpriteSetLoop(KivHandle, uint32_t) { NI(KivMSpriteSetLoop); }
void KIVAPI KivMSpriteSetLoopPoint(KivHandle, uint32_t, uint32_t) { NI(KivMSpriteSetLoopPoint); }
uint32_t KIVAPI KivMSpriteGetState(KivHandle) {
  NI(KivMSpriteGetState);
  return KIV_MSPRITE_NOT_PLAYING;
}

// Hookable: a real entry and body. Until playback exists it opens the file
// (so the name is traced and a hook sees it), checks the container magic and
// reports "not started", which makes the game try its next candidate.
__attribute__((noipa, ms_hook_prologue)) int KIVAPI KivVideoPlay(const char* path, uint32_t flag) {
  kiv::trace("video play \"%s\" flag=0x%X", path ? path : "(null)", flag);
  if (!path) return 0;
  FileInfo info;
  HANDLE h = KivFileCreateEx(path, 0, 0, 0, 0, &info);
  if (h == INVALID_HANDLE_VALUE) return 0;
  char magic[4] = {};
  bool ours = kiv::read_at(h, info, 0, magic, 4) && std::memcmp(magic, "KMV1", 4) == 0;
  CloseHandle(h);
  if (ours) NI(KivVideoPlay);
  return 0;
}

int KIVAPI IsMovie(void) {
  int f = kiv::forced(KIV_FORCE_ISMOVIE);
  return f >= 0 ? f : 0;
}

}  // extern "C"
