// Drawing exports not built yet: each returns its failure value and logs
// once that it is not implemented.
#include <cstring>

#include "engine_internal.h"

// Lets callers of the sprite, effect, font, animation and thumbnail exports link while nothing is
// drawn. Each body passes its own name as a string to kiv::not_implemented and then returns a
// fixed result, so no call affects a later one. Some stubs also zero their output parameters, so
// callers don't read uninitialised memory. An extern "C" function can have only one definition in
// a link, so a stub must go when the real export joins the build.
#define NI(name) kiv::not_implemented(#name)

extern "C" {

// 0 is the handle that sprite_get treats as no sprite, so passing the result on to other sprite
// calls is harmless.
KivHandle KIVAPI KivSpriteCreate(KivHandle, int, int, int) { NI(KivSpriteCreate); return 0; }
void KIVAPI KivSpriteRelease(KivHandle, KivHandle) { NI(KivSpriteRelease); }
void KIVAPI KivSpriteReleaseArray(KivHandle, const uint32_t*, int) { NI(KivSpriteReleaseArray); }
void KIVAPI KivSpriteViewCtrl(KivHandle, int) { NI(KivSpriteViewCtrl); }
int KIVAPI KivSpriteGetInfo(KivHandle, SpriteInfo* out) {
  NI(KivSpriteGetInfo);
  // A zeroed record also has version 0 in the top byte of flags, whereas the real export writes 1
  // there on success.
  if (out) std::memset(out, 0, sizeof(*out));
  return 0;
}
// The same answer the real export gives for an unknown handle; the record is not read.
int KIVAPI KivSpriteSetInfo(KivHandle, const SpriteInfo*) { NI(KivSpriteSetInfo); return 0; }
void KIVAPI KivSpriteSetPos(KivHandle, float, float, float) { NI(KivSpriteSetPos); }
void KIVAPI KivSpriteMovePos(KivHandle, float, float, float) { NI(KivSpriteMovePos); }
void KIVAPI KivSpriteSetOffsetPos(KivHandle, int, int) { NI(KivSpriteSetOffsetPos); }
void KIVAPI KivSpriteConvertAspectPosition(KivHandle, int) { NI(KivSpriteConvertAspectPosition); }
void KIVAPI KivSpriteSetRotateEx(KivHandle, int, int, int) { NI(KivSpriteSetRotateEx); }
void KIVAPI KivSpriteSetScale(KivHandle, float) { NI(KivSpriteSetScale); }
void KIVAPI KivSpriteSetColor(KivHandle, uint32_t) { NI(KivSpriteSetColor); }
void KIVAPI KivSpriteSetCenterOffset(KivHandle, int, int) { NI(KivSpriteSetCenterOffset); }
void KIVAPI KivSpriteSetRenderMode(KivHandle, uint32_t) { NI(KivSpriteSetRenderMode); }
void KIVAPI KivSpriteSetOption(KivHandle, uint32_t) { NI(KivSpriteSetOption); }
void KIVAPI KivSpriteSetRect(KivHandle, const int32_t*) { NI(KivSpriteSetRect); }
void KIVAPI KivSpriteGetRect(KivHandle, int32_t* r) {
  NI(KivSpriteGetRect);
  // Four zeros make an empty rectangle, as the real export returns for an unknown sprite.
  if (r) std::memset(r, 0, 4 * sizeof(int32_t));
}
void KIVAPI KivSpriteSetOffsetRect(KivHandle, int, int) { NI(KivSpriteSetOffsetRect); }
void KIVAPI KivSpriteRectSetPos(KivHandle, int, int) { NI(KivSpriteRectSetPos); }
int KIVAPI KivSpriteGetWidth(KivHandle) { NI(KivSpriteGetWidth); return 0; }
int KIVAPI KivSpriteGetHeight(KivHandle) { NI(KivSpriteGetHeight); return 0; }
void KIVAPI KivSpriteChangePriority(KivHandle, int) { NI(KivSpriteChangePriority); }
// No point ever hits, which agrees with KivSpriteGetForeground below always reporting no sprite.
int KIVAPI KivSpriteHit(KivHandle, int, int, int) { NI(KivSpriteHit); return 0; }
KivHandle KIVAPI KivSpriteGetForeground(int, int, int) { NI(KivSpriteGetForeground); return 0; }
KivHandle KIVAPI KivSpriteCopy(KivHandle, KivHandle, const int32_t*, const int32_t*, int) {
  NI(KivSpriteCopy);
  return 0;
}
KivHandle KIVAPI KivSpriteLoad(KivHandle, const char*, int) { NI(KivSpriteLoad); return 0; }
KivHandle KIVAPI KivSpriteInfoCreate(const char*, int, int, int) { NI(KivSpriteInfoCreate); return 0; }
uint32_t* KIVAPI KivSpriteLock(KivHandle, int32_t* pitch, int32_t* rows) {
  NI(KivSpriteLock);
  // Either output may be null. With zero rows a loop over the picture runs no passes, so the null
  // pixel pointer is not followed.
  if (pitch) *pitch = 0;
  if (rows) *rows = 0;
  return nullptr;
}
// Needs no pairing with KivSpriteLock, which holds nothing here.
void KIVAPI KivSpriteUnlock(KivHandle) { NI(KivSpriteUnlock); }
void KIVAPI KivSpritePaint(KivHandle, const int32_t*, uint32_t) { NI(KivSpritePaint); }
void KIVAPI KivCopySpriteToSpriteRGB(KivHandle, int, int, KivHandle, int, int, int, int) {
  NI(KivCopySpriteToSpriteRGB);
}
void KIVAPI KivMixSpriteToSprite(KivHandle, int, int, int, int, KivHandle, int, int) {
  NI(KivMixSpriteToSprite);
}
void KIVAPI KivSpriteMaskAlpha(KivHandle, int, int, int, int, const DecodedImage*, int, int) {
  NI(KivSpriteMaskAlpha);
}
void KIVAPI KivSpriteBackBafferCopy(KivHandle) { NI(KivSpriteBackBafferCopy); }

// No transition object exists behind the 0, and the other transition stubs ignore whatever handle
// they are given.
KivHandle KIVAPI KivSpriteCreateTransitionHandle(void) { NI(KivSpriteCreateTransitionHandle); return 0; }
int KIVAPI KivSpriteSetTransition(KivHandle, KivHandle, KivHandle, uint32_t, uint32_t, uint32_t,
                                  KivHandle) {
  NI(KivSpriteSetTransition);
  return 0;
}
// The result never changes, so a caller that polls for a different state would wait for ever.
int KIVAPI KivSpriteGetTransitionState(KivHandle) { NI(KivSpriteGetTransitionState); return 0; }
int KIVAPI KivSpriteCancelTransition(KivHandle) { NI(KivSpriteCancelTransition); return 0; }
void KIVAPI KivSpriteReleaseTransitionHandle(KivHandle) { NI(KivSpriteReleaseTransitionHandle); }
void KIVAPI KivEffectEx(uint32_t, uint32_t, uint32_t, uint32_t) { NI(KivEffectEx); }
int KIVAPI KivEffectIs(void) { NI(KivEffectIs); return 0; }
void KIVAPI KivEffectEnable(uint32_t) { NI(KivEffectEnable); }
// The one stub here that returns something other than 0 or null. It does not follow
// KivEffectEnable, which drops its argument: after KivEffectEnable(0) this still answers 1.
int KIVAPI KivEffectEnableIs(void) { NI(KivEffectEnableIs); return 1; }

// The memory behind the first argument is left as it was, so a caller must go by the result and
// not by the pixels.
int KIVAPI KivSetFxEffect(uint32_t*, uint32_t, uint32_t, uint32_t, const RasterParams*) {
  NI(KivSetFxEffect);
  return 0;
}
int KIVAPI KivGetFxEffectState(uint32_t*, uint32_t) { NI(KivGetFxEffectState); return 0; }
void KIVAPI KivReleaseFxEffect(uint32_t*, uint32_t) { NI(KivReleaseFxEffect); }
int KIVAPI KivSpriteGetFxEffectState(KivHandle) { NI(KivSpriteGetFxEffectState); return 0; }

void KIVAPI KivFontSetColor(uint32_t, uint32_t) { NI(KivFontSetColor); }
// Reports 0 for both colours whatever KivFontSetColor was given, since the setter stores nothing.
// Either pointer may be null.
void KIVAPI KivFontGetColor(uint32_t* c, uint32_t* e) {
  NI(KivFontGetColor);
  if (c) *c = 0;
  if (e) *e = 0;
}
void KIVAPI KivFontSetFontSize(int) { NI(KivFontSetFontSize); }
// Stays 0 after any KivFontSetFontSize call, so callers must not divide by it.
int KIVAPI KivFontGetFontSize(void) { NI(KivFontGetFontSize); return 0; }
void KIVAPI KivFontSetType(int) { NI(KivFontSetType); }
int KIVAPI KivFontGetType(void) { NI(KivFontGetType); return 0; }
void KIVAPI KivFontSetEffect(int) { NI(KivFontSetEffect); }
int KIVAPI KivFontGetEffect(void) { NI(KivFontGetEffect); return 0; }
void KIVAPI KivFontBegin(void) { NI(KivFontBegin); }
void KIVAPI KivFontEnd(void) { NI(KivFontEnd); }
void KIVAPI KivFontDrawText(uint32_t*, const char*, int, int, int, int) { NI(KivFontDrawText); }
void KIVAPI KivFontGetSize(const char*, int32_t* size) {
  NI(KivFontGetSize);
  // size must have room for two values. Every text measures 0 by 0, so a layout that advances by
  // this width stays where it is.
  if (size) size[0] = size[1] = 0;
}
void KIVAPI KivFontLoad(const char*) { NI(KivFontLoad); }
void KIVAPI KivFontUnload(void) { NI(KivFontUnload); }
void KIVAPI KivExFontLoad(const char*) { NI(KivExFontLoad); }
void KIVAPI KivExFontUnload(void) { NI(KivExFontUnload); }
KivHandle KIVAPI KivSpriteCreateText(KivHandle, const char*, int, int) { NI(KivSpriteCreateText); return 0; }
int KIVAPI KivSpriteCreateTextEx(KivHandle, const char*, int, int, int) {
  NI(KivSpriteCreateTextEx);
  return 0;
}

KivHandle KIVAPI KivAnimation(KivHandle, int, uint32_t) { NI(KivAnimation); return 0; }
// Time stands still: after KivAnimationSetTime with 500 this still gives 0.
uint32_t KIVAPI KivAnimationGetTime(KivHandle) { NI(KivAnimationGetTime); return 0; }
void KIVAPI KivAnimationSetTime(KivHandle, uint32_t) { NI(KivAnimationSetTime); }
void KIVAPI KivAnimationReset(KivHandle) { NI(KivAnimationReset); }
void KIVAPI KivAnimationRelease(KivHandle) { NI(KivAnimationRelease); }

// Unlike the stubs that clear their outputs, this one and the three thumbnail stubs below leave
// the picture buffer unwritten. A caller must check for 0 before using the pixels.
int KIVAPI KivThumbnailCreate(uint32_t*, uint32_t, uint32_t, uint32_t) { NI(KivThumbnailCreate); return 0; }
int KIVAPI KivThumbnailCreateMosaic(uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t) {
  NI(KivThumbnailCreateMosaic);
  return 0;
}
int KIVAPI KivThumbnailCreateEx(uint32_t*, uint32_t, uint32_t, const uint32_t*, uint32_t, uint32_t) {
  NI(KivThumbnailCreateEx);
  return 0;
}
int KIVAPI KivThumbnailCreateMosaicEx(uint32_t*, uint32_t, uint32_t, const uint32_t*, uint32_t, uint32_t,
                                      uint32_t) {
  NI(KivThumbnailCreateMosaicEx);
  return 0;
}

}  // extern "C"
