// The .ani player: the interpreter over a program read whole, the elements
// its opcodes build, the per-frame step and the release.
#include "stage/anime.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "kiv.h"
#include "stage/ani_program.h"
#include "stage/graphic.h"
#include "stage/image.h"
#include "stage/layers.h"
#include "stage/sine_table.h"
#include "stage/sprite_queue.h"
#include "util/log.h"
#include "vm/context.h"

namespace {

// As the time of a kTimedWait it never elapses. A kPlainWait given the same number is compared
// like any other time. A scene skip drops either kind of wait.
constexpr uint32_t kForever = 0xFFFFFFFFu;
// A program that runs this many opcodes without waiting would hold the
// frame for good (a jump onto itself): the run fails instead.
constexpr uint32_t kRunBudget = 10000;

// The kind selects the union member of AnimeElement that may be read. The two waits carry no
// member of their own and act on the player's state instead of the image.
enum ElementKind : uint32_t { kMove, kRotate, kScale, kAlpha, kCircle, kDrift, kTimedWait, kPlainWait };

// One timed change in a player's list. While it runs it adds a partial value to the image's
// frame_anime fields; at its end the full value goes into the anime fields and the element is
// freed.
struct AnimeElement {
    uint32_t kind;
    uint32_t start;  // KivtimeGetTime at build
    uint32_t time;   // ms; at least 1 for the timed kinds
    AnimeElement* next;
    union {
        struct {
            int32_t d[3];
            // Bits tested by ease in the order 2, 1, 4, so 3 acts as 2; 0 is linear. kAniMoveTo
            // passes its first operand here as it stands.
            uint32_t curve;
        } move;
        int32_t rot[3];
        int32_t scale;
        int16_t alpha;
        struct {
            int32_t p[8];  // x angle, y angle, x radius, y radius, then their deltas
            uint32_t keep;
        } circle;
        struct {
            int32_t x, y;
            // cx, cy is the place reached so far, kept as floats because a step is a fraction of a
            // unit on each axis; ux, uy is one step of length 1 towards x, y.
            float cx, cy, ux, uy;
            uint32_t last, interval;
        } drift;
    };
};

// A running program. It owns its code and elements, but only points at its image, so it must be
// released before that image goes away. Main players live in g_players and are linked from g_head;
// subs are allocated singly, hang in their parent's sub slots and are not in the list.
struct AnimePlayer {
    uint32_t used;
    // 1 after a load: the release drops what the animation added to the image. kAniKeep sets 0,
    // and the release then folds it into the image's offsets.
    uint32_t discard;
    uint32_t state;
    ImageObject* image;
    uint8_t* code;
    uint32_t size;
    uint32_t pc;
    AnimeElement* elements;  // newest first
    AnimePlayer* sub[kAnimeSubCount];
    AnimePlayer* prev;
    AnimePlayer* next;
    uint32_t is_sub;  // its own slots are never stepped: it starts none
};

AnimePlayer g_players[kAnimePlayerCount];
AnimePlayer g_head;

bool scene_skipping() { return (get_skip_flags() & kSkipSceneBit) != 0; }

// A float outside the int32 range has no defined conversion, so it is held at the nearest limit,
// and NaN gives 0. The first test is written negated so that NaN fails it too.
int32_t truncated(float v) {
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    return v < 2147483648.0f ? int32_t(v) : INT32_MAX;
}

// Adds through unsigned, so an overflow wraps instead of being undefined.
void add(int32_t& to, int32_t v) { to = int32_t(uint32_t(to) + uint32_t(v)); }
void add16(int16_t& to, int32_t v) { to = int16_t(uint16_t(uint16_t(to) + uint16_t(v))); }

// Limits the top only. The infinity that log10f(0) leads to in ease comes out as 1.
float clamp1(float v) { return v < 1.0f ? v : 1.0f; }

// Maps elapsed time to a share of the movement. At half time, curve 2 gives about 0.76 (fast, then
// slow), curve 1 about 0.17 (slow, then fast), curve 4 about 0.71 (a quarter sine) and curve 0
// gives 0.5. At t = 0 the logarithm of curve 2 is infinite, and the clamp turns the result into 0.
// The time must not be 0.
float ease(uint32_t curve, uint32_t t, uint32_t time) {
    const float ft = float(t), fT = float(time), q = ft / fT;
    if (curve & 2) return 1.0f - clamp1(-0.80f * log10f(q));
    if (curve & 1) return clamp1(-0.55f * log10f((fT - ft) / fT));
    if (curve & 4) return clamp1(sinf(q * 128.0f * 0.00390625f * 3.1415927f));
    return clamp1(q);
}

// The circle's offset at progress q (clamped to 1).
void circle_offset(const AnimeElement* e, float q, int32_t* x, int32_t* y) {
    if (q > 1.0f) q = 1.0f;
    const int32_t* p = e->circle.p;
    // Angles count 512 to the turn, and the mask wraps them in both directions: start 500 with
    // delta 100 at q = 0.5 is 550, which becomes 38; -10 becomes 502. The y lookup below is
    // shifted by 128, a quarter turn.
    uint32_t xa = (uint32_t(p[0]) + uint32_t(truncated(float(p[4]) * q))) & 511;
    uint32_t ya = (uint32_t(p[1]) + uint32_t(truncated(float(p[5]) * q))) & 511;
    int32_t xr = int32_t(uint32_t(p[2]) + uint32_t(truncated(float(p[6]) * q)));
    int32_t yr = int32_t(uint32_t(p[3]) + uint32_t(truncated(float(p[7]) * q)));
    *x = truncated(float(xr) * sine512(xa));
    *y = truncated(float(yr) * sine512((ya + 128) & 511));
}

// ---------------------------------------------------------------------------
// Elements

AnimeElement* element_new(AnimePlayer* p, uint32_t kind, uint32_t time) {
    // On failure nothing is linked and the caller leaves the effect out; the program itself goes
    // on.
    AnimeElement* e = static_cast<AnimeElement*>(KivMemoryAlloc(sizeof(AnimeElement), 1));
    if (e == nullptr) return nullptr;
    e->kind = kind;
    e->start = KivtimeGetTime();
    e->time = time;
    e->next = p->elements;
    p->elements = e;
    return e;
}

// The time is a divisor in element_update and ease. An element of time 0 becomes one of 1 ms.
uint32_t at_least_1(uint32_t time) { return time == 0 ? 1 : time; }

// The full values of an element cut short.
void element_finish(AnimePlayer* p, AnimeElement* e) {
    // Writes to the anime fields, which last until the release, and not to the frame fields. Waits
    // fall to the default and leave nothing.
    ImageObject* m = p->image;
    switch (e->kind) {
    case kMove:
        add(m->anime_pos.x, e->move.d[0]);
        add(m->anime_pos.y, e->move.d[1]);
        add(m->anime_pos.z, e->move.d[2]);
        break;
    case kRotate:
        add(m->anime_rot.x, e->rot[0]);
        add(m->anime_rot.y, e->rot[1]);
        add(m->anime_rot.z, e->rot[2]);
        break;
    // Scale is in hundredths: 50 adds 0.5.
    case kScale: m->anime_scale += float(e->scale) / 100.0f; break;
    case kAlpha: add16(m->anime_color.a, e->alpha); break;
    case kCircle:
        // Without keep the circle leaves no trace once it is over, so there is nothing to add.
        if (e->circle.keep) {
            int32_t x, y;
            circle_offset(e, 1.0f, &x, &y);
            add(m->anime_pos.x, x);
            add(m->anime_pos.y, y);
        }
        break;
    case kDrift:
        add(m->anime_pos.x, e->drift.x);
        add(m->anime_pos.y, e->drift.y);
        break;
    default: break;
    }
}

// 1 while running; 0 when done (its final values applied).
int element_update(AnimePlayer* p, AnimeElement* e, uint32_t now) {
    ImageObject* m = p->image;
    // The unsigned difference stays right when the millisecond clock wraps past zero.
    const uint32_t elapsed = now - e->start;
    if (e->kind == kTimedWait || e->kind == kPlainWait) {
        if (e->kind == kTimedWait && e->time == kForever) return 1;
        if (elapsed < e->time) return 1;
        // Sets the state only. The program itself goes on at the next step, because step calls run
        // before it updates the elements.
        p->state = kAnimeRunning;
        return 0;
    }
    if (e->kind == kDrift) {
        auto& d = e->drift;
        // At most one unit step a frame, however late the frame is, so an interval shorter than a
        // frame moves at the frame rate.
        if (now - d.last >= d.interval) {
            d.last = now;
            d.cx += d.ux;
            d.cy += d.uy;
        }
        // Compared after truncation, since the sums seldom hit the target exactly. A drift to (3,
        // 4) moves 0.6 and 0.8 a step and arrives after about five; 3.6 and 4.8 would still count
        // as there.
        if (truncated(d.cx) == d.x && truncated(d.cy) == d.y) {
            add(m->anime_pos.x, d.x);
            add(m->anime_pos.y, d.y);
            // The drift is the program's wait: its end lets the program go on.
            if (p->state == kAnimeWaiting) p->state = kAnimeRunning;
            return 0;
        }
        add(m->frame_anime_pos.x, truncated(d.cx));
        add(m->frame_anime_pos.y, truncated(d.cy));
        return 1;
    }
    const uint32_t t = elapsed < e->time ? elapsed : e->time;
    // A finished element breaks out of the switch to element_finish. Its full value then replaces
    // the partial one in the same frame, so the image does not jump back.
    const bool done = t >= e->time;
    const float q = float(t) / float(e->time);
    switch (e->kind) {
    case kMove: {
        if (done) break;
        const float k = ease(e->move.curve, t, e->time);
        add(m->frame_anime_pos.x, truncated(float(e->move.d[0]) * k));
        add(m->frame_anime_pos.y, truncated(float(e->move.d[1]) * k));
        add(m->frame_anime_pos.z, truncated(float(e->move.d[2]) * k));
        return 1;
    }
    case kRotate:
        if (done) break;
        add(m->frame_anime_rot.x, truncated(float(e->rot[0]) * q));
        add(m->frame_anime_rot.y, truncated(float(e->rot[1]) * q));
        add(m->frame_anime_rot.z, truncated(float(e->rot[2]) * q));
        return 1;
    case kScale:
        if (done) break;
        m->frame_anime_scale += q * float(e->scale) / 100.0f;
        return 1;
    case kAlpha:
        if (done) break;
        add16(m->frame_anime_color.a, truncated(float(e->alpha) * q));
        return 1;
    case kCircle: {
        int32_t x, y;
        circle_offset(e, done ? 1.0f : q, &x, &y);
        // With keep the end offset goes into the anime fields. Without it the end offset is shown
        // for this one last frame and the element is dropped.
        if (done && e->circle.keep) break;
        add(m->frame_anime_pos.x, x);
        add(m->frame_anime_pos.y, y);
        return done ? 0 : 1;
    }
    default: return 0;
    }
    element_finish(p, e);
    return 0;
}

// With finish set, each element jumps to its full value before it is freed; otherwise whatever it
// had not yet delivered is lost. A pending wait is dropped without touching the state, so the
// caller must reset that.
void elements_free(AnimePlayer* p, bool finish) {
    while (AnimeElement* e = p->elements) {
        p->elements = e->next;
        if (finish) element_finish(p, e);
        KivMemoryFree(e);
    }
}

void elements_update(AnimePlayer* p) {
    // Read after the run that may have built elements. A time older than an element's start would
    // make the unsigned elapsed time huge and end it at once.
    const uint32_t now = KivtimeGetTime();
    // Points at the link that leads to the current element, so removing the first one needs no
    // special case.
    AnimeElement** link = &p->elements;
    while (AnimeElement* e = *link) {
        if (element_update(p, e, now)) {
            link = &e->next;
        } else {
            *link = e->next;
            KivMemoryFree(e);
        }
    }
}

// ---------------------------------------------------------------------------
// Sub-animations

void sub_free(AnimePlayer* s, bool finish) {
    if (s == nullptr) return;
    elements_free(s, finish);
    KivMemoryFree(s->code);
    KivMemoryFree(s);
}

// Replaces what runs in the slot. Elements of the old sub still under way are dropped, while
// values it has already completed stay on the image. The new sub first runs at the parent's next
// step, since step serves the subs before the main program.
void sub_start(AnimePlayer* p, uint32_t slot, uint32_t pc) {
    if (slot >= kAnimeSubCount || p->is_sub) return;
    sub_free(p->sub[slot], false);
    p->sub[slot] = nullptr;
    AnimePlayer* s = static_cast<AnimePlayer*>(KivMemoryAlloc(sizeof(AnimePlayer), 1));
    uint8_t* code = static_cast<uint8_t*>(KivMemoryAlloc(p->size, 0));
    if (s == nullptr || code == nullptr) {
        KivMemoryFree(s);
        KivMemoryFree(code);
        return;
    }
    // The sub gets its own copy, which sub_free releases, so neither player depends on the other's
    // buffer.
    memcpy(code, p->code, p->size);
    s->used = 1;
    s->state = kAnimeFresh;
    s->image = p->image;
    s->code = code;
    s->size = p->size;
    s->pc = pc;
    s->is_sub = 1;
    p->sub[slot] = s;
}

// ---------------------------------------------------------------------------
// The interpreter

void wait_element(AnimePlayer* p, uint32_t kind, uint32_t time) {
    // If the element cannot be made the state stays as it is. Waiting without an element to end it
    // would stop the program for good.
    if (element_new(p, kind, time)) p->state = kAnimeWaiting;
}

void move_element(AnimePlayer* p, const int32_t d[3], uint32_t curve, uint32_t time) {
    AnimeElement* e = element_new(p, kMove, at_least_1(time));
    if (e == nullptr) return;
    memcpy(e->move.d, d, sizeof(e->move.d));
    e->move.curve = curve;
}

// Carries out one decoded opcode; false fails the run.
bool execute(AnimePlayer* p, const AniOp& op) {
    const uint32_t* o = op.operand;
    ImageObject* m = p->image;
    switch (op.code) {
    case kAniMove:
    case kAniMoveIn:
    case kAniMoveOut:
    case kAniMoveSine: {
        const uint32_t curve = op.code == kAniMoveIn ? 1 : op.code == kAniMoveOut ? 2 : op.code == kAniMoveSine ? 4 : 0;
        const int32_t d[3] = {int32_t(o[0]), int32_t(o[1]), int32_t(o[2])};
        move_element(p, d, curve, o[3]);
        break;
    }
    case kAniMoveTo: {
        // Turns an absolute target into a distance from base plus offset: target 200 with pos 100
        // and offset 20 gives 80. What the animation has already added in anime_pos is not
        // subtracted.
        const int32_t d[3] = {
            int32_t(o[1] - (uint32_t(m->pos.x) + uint32_t(m->pos_offset.x))),
            int32_t(o[2] - (uint32_t(m->pos.y) + uint32_t(m->pos_offset.y))),
            int32_t(o[3] - (uint32_t(m->pos.z) + uint32_t(m->pos_offset.z))),
        };
        move_element(p, d, o[0], o[4]);
        break;
    }
    case kAniWait: wait_element(p, kTimedWait, o[0]); break;
    case kAniPlainWait: wait_element(p, kPlainWait, o[0]); break;
    case kAniRandomWait: {
        // The upper bound is excluded: operands 100 and 300 give 100 to 299. Equal operands would
        // divide by zero and are taken as a fixed wait.
        const uint32_t span = o[1] - o[0];
        wait_element(p, kTimedWait, span == 0 ? o[0] : uint32_t(KivRandom()) % span + o[0]);
        break;
    }
    case kAniScale:
        if (AnimeElement* e = element_new(p, kScale, at_least_1(o[1]))) e->scale = int32_t(o[0]);
        break;
    case kAniAlpha:
        if (AnimeElement* e = element_new(p, kAlpha, at_least_1(o[1]))) e->alpha = int16_t(o[0] & 0xFFFF);
        break;
    case kAniRotate:
        if (AnimeElement* e = element_new(p, kRotate, at_least_1(o[3])))
            for (int i = 0; i < 3; ++i) e->rot[i] = int32_t(o[i]);
        break;
    case kAniOffset:
        // Takes effect at once, without an element, and counts as part of the animation: it is
        // dropped or kept at the release like a finished move.
        add(m->anime_pos.x, int32_t(o[0]));
        add(m->anime_pos.y, int32_t(o[1]));
        add(m->anime_pos.z, int32_t(o[2]));
        break;
    case kAniJump:
    case kAniSub: {
        uint32_t target;
        // Only the label's own word is checked here. The target it holds is checked by ani_decode
        // when the program reads from it. A bad label fails the run.
        if (!ani_label(p->code, p->size, op.code == kAniJump ? o[0] : o[1], &target, nullptr)) return false;
        if (op.code == kAniJump) {
            p->pc = target;
        } else {
            sub_start(p, o[0], target);
        }
        break;
    }
    case kAniCell: KivSpriteRectSetPos(m->sprite, int(o[0]), int(o[1])); break;
    case kAniRect: {
        // Operands are left, top, width, height; the sprite takes edges: 64, 0, 32, 48 becomes 64,
        // 0, 96, 48.
        const int32_t r[4] = {int32_t(o[0]), int32_t(o[1]), int32_t(o[0] + o[2]), int32_t(o[1] + o[3])};
        KivSpriteSetRect(m->sprite, r);
        break;
    }
    case kAniKeep: p->discard = 0; break;
    case kAniDrift: {
        AnimeElement* e = element_new(p, kDrift, 0);
        if (e == nullptr) break;
        auto& d = e->drift;
        d.x = int32_t(o[0]);
        d.y = int32_t(o[1]);
        const float a = atan2f(float(d.y), float(d.x));
        d.ux = cosf(a);
        d.uy = sinf(a);
        d.last = e->start;
        d.interval = o[2];
        // The program stops here until the drift arrives, unlike the moves, which run beside the
        // following opcodes.
        p->state = kAnimeWaiting;
        break;
    }
    case kAniCircle:
    case kAniCircleBack:
        if (AnimeElement* e = element_new(p, kCircle, at_least_1(o[8]))) {
            for (int i = 0; i < 8; ++i) e->circle.p[i] = int32_t(o[i]);
            e->circle.keep = op.code == kAniCircle;
        }
        break;
    default: break;  // 252 and 253 outside the first block
    }
    return true;
}

// Executes from pc until the program waits, the first block ends or, in a scene skip, a jump is
// made. No opcode ends a program: it ends when a decode fails, on an unknown byte or past the end,
// and false tells the caller to free the player.
bool run(AnimePlayer* p) {
    for (uint32_t n = 0;; ++n) {
        if (n == kRunBudget) {
            log_error("anime error : %u opcodes without a wait", kRunBudget);
            return false;
        }
        AniOp op;
        if (!ani_decode(p->code, p->size, p->pc, &op, nullptr)) return false;
        // Set before the opcode is carried out, because a jump overwrites it.
        p->pc = op.next_pc;
        if (op.code == kAniBlockEnd && p->state == kAnimeFirstBlock) {
            p->state = kAnimeRunning;
            return true;
        }
        if (!execute(p, op)) return false;
        if (scene_skipping()) {
            // Waits take no time; a loop makes one pass a frame.
            if (p->state == kAnimeWaiting) {
                // Brings all elements under way to their full values, not just the wait, as if its
                // time had passed.
                elements_free(p, true);
                p->state = kAnimeRunning;
            } else if (op.code == kAniJump) {
                return true;
            }
        }
        if (p->state == kAnimeWaiting) return true;
    }
}

// ---------------------------------------------------------------------------
// The table

AnimePlayer* player_of(uint32_t handle) {
    // Handles are the table index plus 1, so that 0 in an image means no animation. A free slot
    // also gives null.
    if (handle == 0 || handle > kAnimePlayerCount) return nullptr;
    AnimePlayer* p = &g_players[handle - 1];
    return p->used ? p : nullptr;
}

uint32_t handle_of(const AnimePlayer* p) { return uint32_t(p - g_players) + 1; }

// The list starts at g_head, which is no player, so unlink needs no case for the first entry. A
// player linked during anime_update_all lands behind its walk and waits for the next frame.
void link_front(AnimePlayer* p) {
    p->prev = &g_head;
    p->next = g_head.next;
    if (g_head.next) g_head.next->prev = p;
    g_head.next = p;
}

void unlink(AnimePlayer* p) {
    if (p->prev) p->prev->next = p->next;
    if (p->next) p->next->prev = p->prev;
    p->prev = p->next = nullptr;
}

void release(AnimePlayer* p) {
    // Subs and elements are finished first, because the folding below takes their full values from
    // the anime fields.
    for (AnimePlayer*& s : p->sub) {
        sub_free(s, true);
        s = nullptr;
    }
    elements_free(p, true);
    KivMemoryFree(p->code);
    if (ImageObject* m = p->image) {
        // Cleared only while the image still names this player.
        if (m->anime == handle_of(p)) m->anime = 0;
        // Partial values of the last frame would otherwise stay on top of the full ones.
        m->frame_anime_pos = {};
        m->frame_anime_rot = {};
        m->frame_anime_scale = 0.0f;
        m->frame_anime_color.a = 0;
        // kAniKeep was run: a pos_offset of 10 and an anime_pos of 40 leave 50, so the image stays
        // where the animation brought it.
        if (p->discard == 0) {
            add(m->pos_offset.x, m->anime_pos.x);
            add(m->pos_offset.y, m->anime_pos.y);
            add(m->pos_offset.z, m->anime_pos.z);
            add(m->rot_offset.x, m->anime_rot.x);
            add(m->rot_offset.y, m->anime_rot.y);
            add(m->rot_offset.z, m->anime_rot.z);
            add16(m->color_offset.a, m->anime_color.a);
            add16(m->color_offset.r, m->anime_color.r);
            add16(m->color_offset.g, m->anime_color.g);
            add16(m->color_offset.b, m->anime_color.b);
            m->scale_offset += m->anime_scale;
        }
        // Clears the whole range of fields from anime_pos up to graphic. It depends on their order
        // in ImageObject: a field inserted between them is erased here as well.
        memset(&m->anime_pos, 0, offsetof(ImageObject, graphic) - offsetof(ImageObject, anime_pos));
    }
    unlink(p);
    memset(p, 0, sizeof(*p));
}

// False releases the player.
bool step(AnimePlayer* p) {
    // Subs go on while the main program waits or is deferred. One whose program ends is freed
    // without finishing its elements, whereas the main player's release finishes them.
    for (AnimePlayer*& s : p->sub) {
        if (s == nullptr) continue;
        if (!s->used) {
            sub_free(s, false);
            s = nullptr;
            continue;
        }
        if (s->state == kAnimeDeferred) continue;
        if (s->state != kAnimeWaiting && !run(s)) {
            sub_free(s, false);
            s = nullptr;
            continue;
        }
        elements_update(s);
    }
    if (!p->used) return false;
    if (p->state == kAnimeDeferred) return true;
    // Running before updating lets an element built now show in this same frame.
    if (p->state != kAnimeWaiting && !run(p)) return false;
    elements_update(p);
    return true;
}

}  // namespace

void anime_load(const char* name, ImageObject* image) {
    if (image == nullptr || name == nullptr) return;
    // The old animation is released first, so it is gone even when the new file cannot be loaded.
    if (image->anime) anime_release(image->anime);
    image->anime = 0;
    AnimePlayer* p = nullptr;
    for (AnimePlayer& candidate : g_players)
        if (candidate.used == 0) {
            p = &candidate;
            break;
        }
    if (p == nullptr) return;
    memset(p, 0, sizeof(*p));

    char path[kFileNameBytes + 8];
    snprintf(path, sizeof(path), "%s.ani", name);
    FileInfo info = {};
    HANDLE file = KivFileCreate(path, &info);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        log_error("[%s] の読み込みに失敗", path);
        return;
    }
    // An oversized file takes the same way out as a failed allocation. The extra byte keeps the
    // request above zero for an empty file, which ani_entry then refuses.
    uint8_t* code = info.size <= kAniMaxBytes ? static_cast<uint8_t*>(KivMemoryAlloc(info.size + 1, 0)) : nullptr;
    if (code == nullptr) {
        CloseHandle(file);
        log_error("[%s] の読み込みに失敗。-1", path);
        return;
    }
    DWORD got = 0;
    BOOL read = ReadFile(file, code, info.size, &got, nullptr);
    CloseHandle(file);
    if (!read || got != info.size) {
        KivMemoryFree(code);
        log_error("Read Error [%s]", path);
        return;
    }
    uint32_t entry = 0;
    const char* reason = nullptr;
    if (!ani_entry(code, info.size, &entry, &reason)) {
        KivMemoryFree(code);
        log_error("[%s] の読み込みに失敗 : %s", path, reason);
        return;
    }

    // The slot is claimed only after the file has been read and its entry checked, so the failures
    // above leave it free.
    p->used = 1;
    p->discard = 1;
    p->image = image;
    p->code = code;
    p->size = info.size;
    p->state = kAnimeRunning;
    p->pc = entry;
    link_front(p);
    image->anime = handle_of(p);
    // The opening block runs during the load, so its settings are on the image before the
    // animation is started. The index is in range because ani_entry checked it.
    if (code[entry] == kAniBlockStart) {
        p->state = kAnimeFirstBlock;
        if (!run(p)) {
            release(p);
            return;
        }
    }
    // Normally the program now stands still until anime_start. In a scene skip it runs on at once.
    if (!scene_skipping()) {
        p->state = kAnimeDeferred;
        return;
    }
    // A jump inside the block makes run return early in a scene skip, with the block still open.
    // From here on a block end no longer stops the run.
    if (p->state == kAnimeFirstBlock) p->state = kAnimeRunning;
    if (!run(p)) release(p);
}

void anime_start(uint32_t handle) {
    AnimePlayer* p = player_of(handle);
    // A second start, or one for a player that a scene skip already set going, does nothing.
    if (p == nullptr || p->state != kAnimeDeferred) return;
    p->state = kAnimeRunning;
    if (!run(p)) release(p);
}

void anime_release(uint32_t handle) {
    if (AnimePlayer* p = player_of(handle)) release(p);
}

void anime_update_all(CommandContext*) {
    AnimePlayer* p = g_head.next;
    while (p) {
        // Read before the step, since release unlinks the player and zeroes it.
        AnimePlayer* next = p->next;
        if (!step(p)) release(p);
        p = next;
    }
}

void anime_release_all(CommandContext*) {
    for (AnimePlayer& p : g_players)
        if (p.used) release(&p);
    g_head = {};
}

int anime_state_of(uint32_t handle) {
    AnimePlayer* p = player_of(handle);
    return p ? int(p->state) : -1;
}

uint32_t anime_players_in_use() {
    uint32_t n = 0;
    for (const AnimePlayer& p : g_players) n += p.used != 0;
    return n;
}

// ---------------------------------------------------------------------------
// The layer command

int cmd_sp_set_anime(CommandContext* c) {
    const uint32_t no = value_stack_pop(c), file = value_stack_pop(c), deferred = value_stack_pop(c);
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 1);
    SpriteLayer* layer = layer_checked(c, no);
    if (layer == nullptr) {
        set_result(c, 0);
        return 1;
    }
    ImageObject* image = layer->image;
    if (image == nullptr) {
        log_error("not image : sp_set_anime %d", no);
        set_result(c, 1);
        return 1;
    }
    // Handle 0 is accepted and does nothing.
    anime_release(image->anime);
    image->anime = 0;
    // Kept in the graphic copy, so that a load starts the animation again.
    GraphicRecord record = image->graphic;
    record.flags |= kGraphicAnime;
    // Zeroed first, so that no bytes of a longer earlier name remain behind the new one.
    memset(record.anime, 0, sizeof(record.anime));
    memcpy(record.anime, name, strnlen(name, sizeof(record.anime)));
    graphic_apply(image, &record, kGraphicAnime);
    // Still 0 when no player came of it, for instance because the file failed to load; the command
    // reports 1 all the same.
    if (image->anime) {
        if (deferred) {
            // The queue gets the handle and the player stays deferred; without the argument it
            // starts within this command.
            sprite_queue_push(kQueueAnimeStart, image->anime);
        } else {
            anime_start(image->anime);
        }
    }
    log_trace("sp_set_anime  %d, %s, %d", no, name, deferred);
    set_result(c, 1);
    return 1;
}
