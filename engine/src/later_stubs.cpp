// Buttons, sound, movie sprites and full-screen movies are not built yet:
// each export returns its failure value and logs once.
#include <cstring>

#include "engine_internal.h"

// The # operator turns the argument into text without expanding it, so the log shows the export's
// name exactly as written here.
#define NI(name) kiv::not_implemented(#name)

extern "C" {

// Parameters are unnamed because none is read: the button calls that follow accept any handle, in
// any order.
KivHandle KIVAPI KivButtonCreateEx(KivHandle, KivHandle, uint32_t) try {
  NI(KivButtonCreateEx);
  return 0;
}
KIV_CATCH(0)
void KIVAPI KivButtonEntryEx(KivHandle, KivHandle, int) try { NI(KivButtonEntryEx); }
KIV_CATCH()
void KIVAPI KivButtonEntry(KivHandle, KivHandle) try { NI(KivButtonEntry); }
KIV_CATCH()
void KIVAPI KivButtonDelete(KivHandle, KivHandle) try { NI(KivButtonDelete); }
KIV_CATCH()
void KIVAPI KivButtonRelease(KivHandle) try { NI(KivButtonRelease); }
KIV_CATCH()
KivHandle KIVAPI KivButtonGetReaction(KivHandle, ButtonReaction* out) try {
  NI(KivButtonGetReaction);
  // The caller's struct is cleared so that it never reads leftover memory as a reaction. A null
  // out is allowed.
  if (out) std::memset(out, 0, sizeof(*out));
  return 0;
}
KIV_CATCH(0)
void KIVAPI KivButtonSetReaction(KivHandle, KivHandle) try { NI(KivButtonSetReaction); }
KIV_CATCH()
void KIVAPI KivButtonCtrl(KivHandle, KivHandle, int) try { NI(KivButtonCtrl); }
KIV_CATCH()
void KIVAPI KivButtonSetPos(KivHandle, KivHandle, int) try { NI(KivButtonSetPos); }
KIV_CATCH()

KivHandle KIVAPI KivSoundLoad(const char*, int, const SoundLoopInfo*) try {
  // The path is not opened or checked, so an existing file and a missing one give the same 0.
  NI(KivSoundLoad);
  return 0;
}
KIV_CATCH(0)
void KIVAPI KivSoundPlay(KivHandle, int) try { NI(KivSoundPlay); }
KIV_CATCH()
void KIVAPI KivSoundPlayFade(KivHandle, int, uint32_t) try { NI(KivSoundPlayFade); }
KIV_CATCH()
void KIVAPI KivSoundStop(KivHandle) try { NI(KivSoundStop); }
KIV_CATCH()
void KIVAPI KivSoundStopFade(KivHandle, uint32_t) try { NI(KivSoundStopFade); }
KIV_CATCH()
void KIVAPI KivSoundPause(KivHandle, int, uint32_t) try { NI(KivSoundPause); }
KIV_CATCH()
int KIVAPI KivSoundPlayIs(KivHandle) try {
  // Answers 0 for any handle, so a caller that loops while the result is nonzero does not get
  // stuck.
  NI(KivSoundPlayIs);
  return 0;
}
KIV_CATCH(0)
int KIVAPI KivSoundGetState(KivHandle) try {
  NI(KivSoundGetState);
  return 0;
}
KIV_CATCH(0)
void KIVAPI KivSoundRelease(KivHandle) try { NI(KivSoundRelease); }
KIV_CATCH()
void KIVAPI KivSoundReleaseEx(int) try { NI(KivSoundReleaseEx); }
KIV_CATCH()
int KIVAPI KivSoundGetChannelCount(int) try {
  // Zero channels is reported whatever the argument.
  NI(KivSoundGetChannelCount);
  return 0;
}
KIV_CATCH(0)
void KIVAPI KivSoundSetVolume(int, int) try { NI(KivSoundSetVolume); }
KIV_CATCH()
void KIVAPI KivSoundSetPrimaryVolume(int) try { NI(KivSoundSetPrimaryVolume); }
KIV_CATCH()
void KIVAPI KivSoundSetVolumeChannel(KivHandle, int) try { NI(KivSoundSetVolumeChannel); }
KIV_CATCH()
void KIVAPI KivSoundSetPanChannel(KivHandle, int) try { NI(KivSoundSetPanChannel); }
KIV_CATCH()

KivHandle KIVAPI KivMSpriteLoad(KivHandle, const char*, int) try {
  NI(KivMSpriteLoad);
  return 0;
}
KIV_CATCH(0)
KivHandle KIVAPI KivMSpriteInfoCreate(const char*, int, int, int) try {
  NI(KivMSpriteInfoCreate);
  return 0;
}
KIV_CATCH(0)
int KIVAPI KivMSpriteCheck(KivHandle) try {
  // Returns the same 0 for a handle that was never created as for one the caller believes is
  // loaded.
  NI(KivMSpriteCheck);
  return 0;
}
KIV_CATCH(0)
void KIVAPI KivMSpritePlay(KivHandle, uint32_t) try { NI(KivMSpritePlay); }
KIV_CATCH()
void KIVAPI KivMSpriteStop(KivHandle) try { NI(KivMSpriteStop); }
KIV_CATCH()
void KIVAPI KivMSpriteLock(KivHandle) try { NI(KivMSpriteLock); }
KIV_CATCH()
void KIVAPI KivMSpriteUnlock(KivHandle) try { NI(KivMSpriteUnlock); }
KIV_CATCH()
void KIVAPI KivMSpriteSetLoop(KivHandle, uint32_t) try { NI(KivMSpriteSetLoop); }
KIV_CATCH()
void KIVAPI KivMSpriteSetLoopPoint(KivHandle, uint32_t, uint32_t) try { NI(KivMSpriteSetLoopPoint); }
KIV_CATCH()
uint32_t KIVAPI KivMSpriteGetState(KivHandle) try {
  NI(KivMSpriteGetState);
  // The named state and not a bare 0 is returned, and the catch line repeats it, so an exception
  // gives the caller the same answer.
  return KIV_MSPRITE_NOT_PLAYING;
}
KIV_CATCH(KIV_MSPRITE_NOT_PLAYING)

// Hookable: a real entry and body. Until playback exists it opens the file
// (so the name is traced and a hook sees it), checks the container magic and
// reports "not started", which makes the game try its next candidate.
__attribute__((noipa, ms_hook_prologue)) int KIVAPI KivVideoPlay(const char* path, uint32_t flag) try {
  // Traced before the null check so that a call without a path leaves a mark too. The substitute
  // text is needed because %s must not be given a null pointer.
  kiv::trace("video play \"%s\" flag=0x%X", path ? path : "(null)", flag);
  if (!path) return 0;
  FileInfo info;
  // The open also fills info, which read_at needs to find the file's bytes.
  HANDLE h = KivFileCreateEx(path, 0, 0, 0, 0, &info);
  if (h == INVALID_HANDLE_VALUE) return 0;
  char magic[4] = {};
  // The comparison runs only after four bytes were really read, so a shorter file is simply not
  // ours.
  bool ours = kiv::read_at(h, info, 0, magic, 4) && std::memcmp(magic, "KMV1", 4) == 0;
  CloseHandle(h);
  // Only a file with the KMV1 magic is logged as not implemented; others are passed over silently.
  // Both cases return 0.
  if (ours) NI(KivVideoPlay);
  return 0;
}
KIV_CATCH(0)

int KIVAPI IsMovie(void) try {
  // A negative value means no override and gives 0, no movie. A forced value is passed on
  // unchanged.
  int f = kiv::forced(KIV_FORCE_ISMOVIE);
  return f >= 0 ? f : 0;
}
KIV_CATCH(0)

}  // extern "C"
