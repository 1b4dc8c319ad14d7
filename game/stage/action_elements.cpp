// The 20 element kinds of the actions: moves, slides, circles, rotation,
// scale, alpha and colour, rectangles, shakes, waves, sounds and waits.
// Updates add this frame's share to an image's per-frame fields; ends and
// skips add the whole element to its committed action fields, which the
// runner folds into the base values when the action finishes.
#include "stage/action_elements.h"

#include <stddef.h>
#include <string.h>

#include "kiv.h"
#include "stage/action_math.h"
#include "stage/image.h"
#include "vm/context.h"

namespace {

using actmath::partial;
using actmath::partial_plain;

constexpr uint32_t kSeLoopFlag = 1;
constexpr uint32_t kSeFadeFlag = 4;

// A private copy of what a running section needs. No image pointer is kept, only the slot number,
// so each callback looks the picture up again and copes with one freed in the middle of a section.
// The end callback or element_discard frees the record.
struct ElementRecord {
    int32_t target;  // pool slot, -1 none
    uint32_t kind;
    // Word 10 is the highest parameter a callback reads from the record. The kind and duration lie
    // at words 16 and 17 and so get fields of their own.
    uint32_t word[11];  // the section's words 0..10
    int32_t delta;      // a slide's, fixed when it begins
    uint32_t duration;
    uint32_t start;
    uint32_t period_start;  // waves
};

// The reference is a pointer held in 32 bits, so this works only where pointers fit in that size.
// A reference of 0 becomes null.
ElementRecord* record_of(uint32_t runtime) { return reinterpret_cast<ElementRecord*>(uintptr_t(runtime)); }

// The target while it is a picture in use; a freed or never-made one is none.
ImageObject* image_of(int32_t slot) {
    ImageObject* image = image_at(slot);
    return image && image->prev ? image : nullptr;
}

// Created cleared; an allocation that fails leaves the section without a
// record, so it is neither updated nor ended.
uint32_t record_new(const ActionSection& s) {
    ElementRecord* r = static_cast<ElementRecord*>(KivMemoryAlloc(sizeof(ElementRecord), 1));
    if (r == nullptr) return 0;
    r->target = int32_t(s.word[kActionWordTarget]);
    r->kind = s.word[kActionWordKind];
    memcpy(r->word, s.word, sizeof(r->word));
    r->duration = s.word[kActionWordDuration];
    r->start = KivtimeGetTime();
    r->period_start = r->start;
    return uint32_t(uintptr_t(r));
}

// The sum is made unsigned because signed overflow is undefined; it wraps instead. The 16-bit
// overload keeps the low half, so 32767 plus 1 becomes -32768.
void add_to(int32_t& field, int32_t v) { field = int32_t(uint32_t(field) + uint32_t(v)); }
void add_to(int16_t& field, int32_t v) { field = int16_t(uint16_t(uint32_t(field) + uint32_t(v))); }

// ---------------------------------------------------------------------------
// The linear-delta family: a few deltas into one group of fields.

enum Field : uint8_t { kPos, kRot, kRect, kAlpha, kRgb, kAnimeScale, kActionScale };

// Describes a run of consecutive delta words and the fields they go to. For example {2, 3, kRot}
// sends words 2, 3 and 4 to the x, y and z rotation.
struct Linear {
    uint8_t first;  // the first delta word
    uint8_t count;
    Field field;
};

// The eased kinds start at word 2 because word 1 holds their easing mode. Kinds 0, 7, 8 and 15
// share the default row; their curves differ only in actmath::progress. A new linear kind needs a
// row here, or it will move the picture.
Linear linear_of(uint32_t kind) {
    switch (kind) {
    case kActRotate: return {1, 3, kRot};
    case kActRotateEase: return {2, 3, kRot};
    case kActRectEase: return {2, 4, kRect};
    case kActAlpha: return {1, 1, kAlpha};
    case kActColor: return {1, 3, kRgb};
    case kActScale: return {1, 1, kAnimeScale};
    case kActScaleEase: return {2, 1, kActionScale};
    default: return {1, 3, kPos};  // the moves
    }
}

// In these three helpers an index past the end falls to the last member, so the caller must keep i
// below the group's size. The counts in linear_of do that.
int32_t* vec(Vec3& v, uint32_t i) { return i == 0 ? &v.x : i == 1 ? &v.y : &v.z; }
int32_t* side(Rect4& r, uint32_t i) { return i == 0 ? &r.left : i == 1 ? &r.top : i == 2 ? &r.right : &r.bottom; }
int16_t* rgb(Argb16& c, uint32_t i) { return i == 0 ? &c.r : i == 1 ? &c.g : &c.b; }

// p is the progress since the section began, not since the last frame, so each call adds the whole
// distance covered so far. A move of 100 at p = 0.5 adds truncate(100.5 * 0.5) = 50. Because the
// values are added, sections that run in parallel on one picture combine.
void linear_frame(ImageObject* m, uint32_t kind, const uint32_t* word, float p) {
    const Linear l = linear_of(kind);
    for (uint32_t i = 0; i < l.count; ++i) {
        const uint32_t d = word[l.first + i];
        switch (l.field) {
        case kPos: add_to(*vec(m->frame_action_pos, i), partial(int32_t(d), p)); break;
        case kRot: add_to(*vec(m->frame_action_rot, i), partial(int32_t(d), p)); break;
        case kRect: add_to(*side(m->frame_rect, i), partial(int32_t(d), p)); break;
        // Only the low 16 bits of the word count, read as signed: 0xFFFFFF80 is a change of -128.
        case kAlpha: add_to(m->frame_action_color.a, partial_plain(int16_t(d), p)); break;
        case kRgb: add_to(*rgb(m->frame_action_color, i), partial_plain(int16_t(d), p)); break;
        case kAnimeScale: m->frame_anime_scale += actmath::scale_partial(int32_t(d), p); break;
        case kActionScale: m->frame_action_scale += actmath::scale_partial(int32_t(d), p); break;
        }
    }
}

// Uses the full deltas, not the last frame's share, so the result does not depend on frame timing
// or rounding. linear_end and linear_skip both come here, which makes a skipped section land where
// a finished one does.
void linear_commit(ImageObject* m, uint32_t kind, const uint32_t* word) {
    const Linear l = linear_of(kind);
    for (uint32_t i = 0; i < l.count; ++i) {
        const uint32_t d = word[l.first + i];
        switch (l.field) {
        case kPos: add_to(*vec(m->action_pos, i), int32_t(d)); break;
        case kRot: add_to(*vec(m->action_rot, i), int32_t(d)); break;
        case kRect: add_to(*side(m->action_rect, i), int32_t(d)); break;
        case kAlpha: add_to(m->action_color.a, int16_t(d)); break;
        case kRgb: add_to(*rgb(m->action_color, i), int16_t(d)); break;
        case kAnimeScale:
        // The two scale kinds write different per-frame fields while they run, but share one
        // committed field.
        case kActionScale: m->action_scale += actmath::scale_full(int32_t(d)); break;
        }
    }
}

// The word that holds the kind's easing mode, 0 for none.
uint32_t ease_word(uint32_t kind, const uint32_t* word) {
    // The slide keeps its mode in word 2, since word 1 is the stand position. Kinds 7, 8 and 15
    // get 0 because their curve follows from the kind alone.
    switch (kind) {
    case kActMoveToStand: return word[2];
    case kActScaleEase:
    case kActRotateEase:
    case kActRectEase: return word[1];
    case kActCircleMove:
    case kActCircle: return word[9];
    default: return 0;
    }
}

float progress_of(const ElementRecord* r) {
    // The unsigned subtraction stays right when the millisecond clock wraps: a start of 0xFFFFFFFB
    // and a time of 5 give 10.
    return actmath::progress(r->kind, ease_word(r->kind, r->word), KivtimeGetTime() - r->start, r->duration);
}

void linear_update(uint32_t runtime) {
    // The reference must not be 0, as the record is read without a test. The same holds for the
    // other update and end callbacks.
    const ElementRecord* r = record_of(runtime);
    if (ImageObject* m = image_of(r->target)) linear_frame(m, r->kind, r->word, progress_of(r));
}

void linear_end(uint32_t runtime) {
    ElementRecord* r = record_of(runtime);
    if (ImageObject* m = image_of(r->target)) linear_commit(m, r->kind, r->word);
    // The record is freed even when the picture has gone, and the runtime reference is dead from
    // here on.
    KivMemoryFree(r);
}

void linear_skip(const ActionSection& s) {
    // A section that never began has no record, so the words are read from the section itself.
    if (ImageObject* m = image_of(int32_t(s.word[kActionWordTarget])))
        linear_commit(m, s.word[kActionWordKind], s.word);
}

// ---------------------------------------------------------------------------
// Slide to a stand position: the delta is fixed from where the picture is
// when the section begins.

int32_t stand_delta(ImageObject* m, int32_t position) {
    SpriteInfo info = {};
    KivSpriteGetInfo(m->sprite, &info);
    // With position 10 and a sprite 400 wide the target is 640 - 200 = 440; a picture now at x =
    // 100 gets a delta of 340.
    const int32_t target = actmath::stand_x(position, info.surface_w);
    // The current place is the sum of the base, its offset, this frame's share and what earlier
    // sections have committed. Leaving one out would make the slide miss its stand by that amount.
    const uint32_t now =
        uint32_t(m->pos.x) + uint32_t(m->pos_offset.x) + uint32_t(m->frame_action_pos.x) + uint32_t(m->action_pos.x);
    return int32_t(uint32_t(target) - now);
}

uint32_t stand_create(ActionSection s) {
    const uint32_t runtime = record_new(s);
    ElementRecord* r = record_of(runtime);
    if (r == nullptr) return 0;
    // Without a picture the delta stays 0, so one that appears in the slot later is not moved by
    // this section.
    if (ImageObject* m = image_of(r->target)) r->delta = stand_delta(m, int32_t(s.word[1]));
    return runtime;
}

void stand_update(uint32_t runtime) {
    const ElementRecord* r = record_of(runtime);
    if (ImageObject* m = image_of(r->target)) add_to(m->frame_action_pos.x, partial(r->delta, progress_of(r)));
}

void stand_end(uint32_t runtime) {
    ElementRecord* r = record_of(runtime);
    if (ImageObject* m = image_of(r->target)) add_to(m->action_pos.x, r->delta);
    KivMemoryFree(r);
}

void stand_skip(const ActionSection& s) {
    // The delta is worked out at the moment of the skip, so it takes in whatever has already been
    // committed to the picture.
    if (ImageObject* m = image_of(int32_t(s.word[kActionWordTarget])))
        add_to(m->action_pos.x, stand_delta(m, int32_t(s.word[1])));
}

// ---------------------------------------------------------------------------
// Shake and wave: they set the picture's shake offset and commit nothing.

uint32_t create_record(ActionSection s) { return record_new(s); }

void shake_update(uint32_t runtime) {
    const ElementRecord* r = record_of(runtime);
    ImageObject* m = image_of(r->target);
    if (m == nullptr) return;
    // The swing shrinks linearly to nothing over the section. An amplitude of 10 is down to 5 at
    // half time, which gives offsets from -3 to 2.
    const int32_t swing = actmath::shake_swing(int32_t(r->word[2]), KivtimeGetTime() - r->start, r->duration);
    int32_t x = 0, y = 0;
    // Word 1 picks the direction: 0 vertical, 1 horizontal, 2 both with separate random draws.
    // Other values leave the picture still.
    switch (r->word[1]) {
    case 0: y = actmath::shake_offset(uint32_t(KivRandomEx()), swing); break;
    case 1: x = actmath::shake_offset(uint32_t(KivRandomEx()), swing); break;
    case 2:
        x = actmath::shake_offset(uint32_t(KivRandomEx()), swing);
        y = actmath::shake_offset(uint32_t(KivRandomEx()), swing);
        break;
    default: break;
    }
    // Assigned, not added: when several shakes or waves run on one picture, the last one updated
    // decides the offset.
    m->frame_shake[0] = x;
    m->frame_shake[1] = y;
}

void wave_update(uint32_t runtime) {
    ElementRecord* r = record_of(runtime);
    ImageObject* m = image_of(r->target);
    if (m == nullptr) return;
    const uint32_t now = KivtimeGetTime();
    bool restart = false;
    const float q = actmath::wave_phase(now - r->period_start, int32_t(r->word[3]), &restart);
    // The new period counts from this frame, so the overshoot is dropped. With a period of 500 ms,
    // a frame at 510 shows the end of the wave and the next period starts at 510.
    if (restart) r->period_start = now;
    // Two clocks are in play: the phase comes from the current period, while the fading modes use
    // the time since the whole section began.
    const actmath::Offset o = actmath::wave_offset(r->word[1], int32_t(r->word[2]), q, now - r->start, r->duration);
    m->frame_shake[0] = o.x;
    m->frame_shake[1] = o.y;
}

void shake_end(uint32_t runtime) {
    ElementRecord* r = record_of(runtime);
    // Serves both shakes and waves. Their updates leave the last offset in place, so without this
    // reset the picture would stay displaced.
    if (ImageObject* m = image_of(r->target)) m->frame_shake[0] = m->frame_shake[1] = 0;
    KivMemoryFree(r);
}

// ---------------------------------------------------------------------------
// Circles: kind 18 stays where its circle ends, kind 19 comes back.

void circle_update(uint32_t runtime) {
    const ElementRecord* r = record_of(runtime);
    ImageObject* m = image_of(r->target);
    if (m == nullptr) return;
    const actmath::Offset o = actmath::circle_offset(r->word, progress_of(r));
    // The offset is relative to the circle's centre and goes to the anime position, apart from the
    // action position that the moves use.
    add_to(m->frame_anime_pos.x, o.x);
    add_to(m->frame_anime_pos.y, o.y);
}

void circle_end(uint32_t runtime) {
    ElementRecord* r = record_of(runtime);
    if (ImageObject* m = image_of(r->target)) {
        const actmath::Offset o = actmath::circle_final(r->word);
        // Word 10 decides here, not the kind: nonzero commits the end point to the action
        // position, zero shows it through the per-frame field only.
        Vec3& to = r->word[10] ? m->action_pos : m->frame_anime_pos;
        add_to(to.x, o.x);
        add_to(to.y, o.y);
    }
    KivMemoryFree(r);
}

void circle_move_skip(const ActionSection& s) {
    if (ImageObject* m = image_of(int32_t(s.word[kActionWordTarget]))) {
        // Word 10 is not consulted here, because the callback table already ties this function to
        // kind 18.
        const actmath::Offset o = actmath::circle_final(s.word);
        add_to(m->action_pos.x, o.x);
        add_to(m->action_pos.y, o.y);
    }
}

// A circle that comes back has no lasting effect, so skipping it changes nothing. Its deltas must
// not be committed.
void circle_skip(const ActionSection&) {}

// ---------------------------------------------------------------------------
// Kinds that act once, when their section begins.

uint32_t sound_create(ActionSection s) {
    // For this kind the target word is a sound channel. read_block lets any value through, so the
    // range test below is what keeps the array index valid.
    const uint32_t channel = s.word[kActionWordTarget];
    CommandContext* c = command_context();
    if (c == nullptr || channel >= kSeChannelCount) return 0;
    SeChannel& ch = c->sound.se[channel];
    // A channel with no handle has nothing to play. Every path returns 0, so the section has no
    // record, and its end does not stop the sound.
    if (ch.handle == 0) return 0;
    const int loop = int(s.word[1]);
    const uint32_t fade = s.word[2];
    if (loop) ch.flags |= kSeLoopFlag;
    // A fade of 0 means playing at once, without the fade call.
    if (fade) {
        ch.flags |= kSeFadeFlag;
        KivSoundPlayFade(ch.handle, loop, fade);
    } else {
        KivSoundPlay(ch.handle, loop);
    }
    return 0;
}

// Turns the absolute rectangle in action_rect into a difference from the base one, so that adding
// the two gives the wanted edges. With a base left of 64 and a wanted left of 192, 128 is stored.
// With rect_on unset there is no base to subtract and the absolute values stay.
void rect_minus_base(ImageObject* m) {
    if (!m->rect_on) return;
    for (uint32_t i = 0; i < 4; ++i) add_to(*side(m->action_rect, i), -*side(m->rect, i));
}

uint32_t rect_pos_create(ActionSection s) {
    ImageObject* m = image_of(int32_t(s.word[kActionWordTarget]));
    if (m == nullptr || m->sprite == 0) return 0;
    KivSpriteRectSetPos(m->sprite, int(s.word[1]), int(s.word[2]));
    int32_t r[4] = {};
    // The rectangle is read back after the engine has moved it, since only a position was given
    // and the edges come from the sprite. Reading it before the call would store the old cell.
    KivSpriteGetRect(m->sprite, r);
    m->action_rect = {r[0], r[1], r[2], r[3]};
    rect_minus_base(m);
    return 0;
}

uint32_t rect_create(ActionSection s) {
    ImageObject* m = image_of(int32_t(s.word[kActionWordTarget]));
    if (m == nullptr || m->sprite == 0) return 0;
    const int32_t x = int32_t(s.word[1]), y = int32_t(s.word[2]);
    // Words 3 and 4 are a width and a height, while the field holds edges: x = 64 with a width of
    // 32 gives a right edge of 96.
    m->action_rect = {x, y, int32_t(uint32_t(x) + s.word[3]), int32_t(uint32_t(y) + s.word[4])};
    rect_minus_base(m);
    const int32_t r[4] = {m->action_rect.left, m->action_rect.top, m->action_rect.right, m->action_rect.bottom};
    KivSpriteSetRect(m->sprite, r);
    return 0;
}

}  // namespace

// clang-format off
const ElementKind kElementKinds[kActionKindCount] = {
    // kind                   create           update         end         skip
    /*  0 move          */ {create_record,   linear_update, linear_end, linear_skip},
    /*  1 shake         */ {create_record,   shake_update,  shake_end,  nullptr},
    /*  2 alpha         */ {create_record,   linear_update, linear_end, linear_skip},
    /*  3 wait          */ {nullptr,         nullptr,       nullptr,    nullptr},
    /*  4 rotate        */ {create_record,   linear_update, linear_end, linear_skip},
    /*  5 scale         */ {create_record,   linear_update, linear_end, linear_skip},
    /*  6 to a stand    */ {stand_create,    stand_update,  stand_end,  stand_skip},
    /*  7 fast start    */ {create_record,   linear_update, linear_end, linear_skip},
    /*  8 slow start    */ {create_record,   linear_update, linear_end, linear_skip},
    /*  9 sound         */ {sound_create,    nullptr,       nullptr,    nullptr},
    /* 10 wave          */ {create_record,   wave_update,   shake_end,  nullptr},
    /* 11 sheet cell    */ {rect_pos_create, nullptr,       nullptr,    nullptr},
    /* 12 rectangle     */ {rect_create,     nullptr,       nullptr,    nullptr},
    /* 13 scale, eased  */ {create_record,   linear_update, linear_end, linear_skip},
    /* 14 rotate, eased */ {create_record,   linear_update, linear_end, linear_skip},
    /* 15 sine move     */ {create_record,   linear_update, linear_end, linear_skip},
    /* 16 rect, eased   */ {create_record,   linear_update, linear_end, linear_skip},
    /* 17 colour        */ {create_record,   linear_update, linear_end, linear_skip},
    /* 18 circle, kept  */ {create_record,   circle_update, circle_end, circle_move_skip},
    /* 19 circle, back  */ {create_record,   circle_update, circle_end, circle_skip},
};
// clang-format on

void element_discard(uint32_t runtime) { KivMemoryFree(record_of(runtime)); }
