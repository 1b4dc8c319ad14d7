/*
 * Manages a fixed pool of picture entries, links those in use into one list and turns their
 * layered properties into sprite calls. Allocation clears an entry and puts it at the front of the
 * list; from then on a non-null prev marks it as in use, which freeing and number lookups rely on.
 * Each frame the transient layers are cleared, producers fill them, and the sums go to the
 * sprites. A commit moves finished action offsets into the base values.
 */
#include "stage/image.h"

#include <stdio.h>
#include <string.h>

#include "stage/sprite_queue.h"
#include "stage/stage_links.h"
#include "util/log.h"
#include "util/text.h"
#include "vm/context.h"

namespace {

// Indexed by ImageKind. The ranges 0..15, 16..143 and 144..1167 fill the pool without overlap.
constexpr uint32_t kKindBase[3] = {0, 16, 144};
constexpr uint32_t kKindCount[3] = {kImageSystemCount, 128, kImageGroupCount* kImageGroupSize};

ImageObject g_pool[kImagePoolSize];
// Being a full entry, it gives the first image a non-null prev as well, so prev alone tells listed
// from unlisted.
ImageObject g_head;  // only its next is used

// load makes the real sprite, info the pixel-less one used during a scene skip.
struct Loader {
    const char* extension;
    KivHandle (*load)(KivHandle render, const char* path, int priority);
    KivHandle (*info)(const char* path, int w, int h, int priority);
};
// The first extension that yields a sprite wins.
const Loader kLoaders[] = {
    {".vzt", KivSpriteLoad, KivSpriteInfoCreate},
    {".mpg", KivMSpriteLoad, KivMSpriteInfoCreate},
    {".tga", KivSpriteLoad, KivSpriteInfoCreate},
    {".bmp", KivSpriteLoad, KivSpriteInfoCreate},
};

// Does nothing for an entry that is not listed. Only next can be null in a listed one, at the
// tail.
void unlink(ImageObject* image) {
    if (image->prev == nullptr) return;
    image->prev->next = image->next;
    if (image->next) image->next->prev = image->prev;
    image->prev = image->next = nullptr;
}

// The id is cleared even when no release hook is set, so a second call does nothing.
void release_anime(ImageObject* image) {
    if (image->anime != 0 && kStageLinks.anime_release) kStageLinks.anime_release(image->anime);
    image->anime = 0;
}

// Script colour offsets are summed in 16 bits, as they are stored.
uint8_t channel_sum(int base, int16_t a, int16_t b, int16_t c, int16_t d, int16_t e) {
    // The wrap comes before the clamp: 255 + 32767 becomes -32514 and yields 0, not 255.
    int16_t sum = int16_t(uint16_t(base + a + b + c + d + e));
    return sum < 0 ? 0 : sum > 255 ? 255 : uint8_t(sum);
}

// Sums in 32-bit words, wrapping as the stored words do.
int32_t sum(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    // The addition is unsigned because signed overflow would be undefined.
    return int32_t(uint32_t(a) + uint32_t(b) + uint32_t(c) + uint32_t(d) + uint32_t(e) + uint32_t(f));
}

int16_t offset_of(const Argb16& v, int channel) {
    switch (channel) {
    case 0: return v.a;
    case 1: return v.r;
    case 2: return v.g;
    default: return v.b;
    }
}

// Clamps at full int width, without the 16-bit wrap of channel_sum.
uint8_t clamp_byte(int v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }

}  // namespace

// Grouped images take a flat n: group 2 entry 5 is n = 261, slot 405.
ImageObject* image_alloc(uint32_t kind, uint32_t n) {
    if (kind >= 3 || n >= kKindCount[kind]) return nullptr;
    ImageObject* image = &g_pool[kKindBase[kind] + n];
    // Re-inserting an entry its neighbours still point at would break the list.
    if (image->prev != nullptr) image_free(image);
    // Zero is neutral for the offset layers, since they are added. Scale and colour need a visible
    // start value in the base.
    memset(image, 0, sizeof(*image));
    image->slot = kKindBase[kind] + n;
    image->scale = 1.0f;
    image->color = 0xFFFFFFFFu;
    image->prev = &g_head;
    image->next = g_head.next;
    if (g_head.next) g_head.next->prev = image;
    g_head.next = image;
    return image;
}

void image_free(ImageObject* image) {
    if (image == nullptr) return;
    release_anime(image);
    if (image->sprite) KivSpriteRelease(KivRenderGetActive(), image->sprite);
    // Must precede the memset, which wipes the links it follows.
    unlink(image);
    memset(image, 0, sizeof(*image));
}

void image_free_notify(ImageObject* image) {
    if (image == nullptr) return;
    release_anime(image);
    // The handle has to be queued before the entry is cleared. The slot can be allocated again
    // while the sprite still waits in the queue.
    if (image->sprite) sprite_queue_push(kQueueRelease, image->sprite);
    unlink(image);
    memset(image, 0, sizeof(*image));
}

int image_slot_from_number(uint32_t number) {
    // Kinds are numbered differently from ImageKind: here 0 is a layer and 1 a system image.
    // 0x02300005 is kind 2, group 3, n 5, so slot 144 + 384 + 5 = 533. Group bits are ignored for
    // the other two kinds.
    uint32_t kind = (number >> 24) & 0xF, group = (number >> 20) & 0xF, n = number & 0xFFFF;
    switch (kind) {
    case 0:
        if (n < 128) return int(16 + n);
        break;
    case 1:
        if (n < kImageSystemCount) return int(n);
        break;
    case 2:
        if (group < kImageGroupCount && n < kImageGroupSize) return int(144 + kImageGroupSize * group + n);
        break;
    }
    log_error("fail original image no : 0x%08X", number);
    return -1;
}

// The sign test comes first so that the -1 of a failed number lookup gives null.
ImageObject* image_at(int slot) { return slot >= 0 && uint32_t(slot) < kImagePoolSize ? &g_pool[slot] : nullptr; }

ImageObject* image_from_number(uint32_t number) {
    ImageObject* image = image_at(image_slot_from_number(number));
    return image && image->prev ? image : nullptr;
}

ImageObject* image_first() { return g_head.next; }

// ---------------------------------------------------------------------------
// Loading

KivHandle sprite_load_on(KivHandle render, const char* name, int width, int height, int priority, bool scene_skip) {
    if (name[0] == '#') {
        int digits = 0;
        uint32_t color = parse_hex(name + 1, &digits);
        if (scene_skip) return KivSpriteInfoCreate(nullptr, width, height, priority);
        KivHandle sprite = KivSpriteCreate(render, width, height, priority);
        // A failed creation falls through to the error log below.
        if (sprite) {
            KivSpritePaint(sprite, nullptr, color);
            return sprite;
        }
    } else {
        char path[kPathSize];
        for (const Loader& loader : kLoaders) {
            snprintf(path, sizeof(path), "%s%s", name, loader.extension);
            // The caller's width and height are not used for files; they matter to colour sprites.
            KivHandle sprite = scene_skip ? loader.info(path, 0, 0, priority) : loader.load(render, path, priority);
            if (sprite) return sprite;
        }
    }
    log_error("sprite load error [%s]", name);
    return 0;
}

KivHandle sprite_load(const char* name, int width, int height, int priority) {
    // Reads the active render and the skip flags at the moment of the call, which sprite_load_on
    // leaves to its caller.
    return sprite_load_on(KivRenderGetActive(), name, width, height, priority, (get_skip_flags() & kSkipSceneBit) != 0);
}

// ---------------------------------------------------------------------------
// Effective values

int32_t image_x(const ImageObject* m) {
    return sum(m->pos.x, m->pos_offset.x, m->frame_action_pos.x, m->frame_anime_pos.x, m->action_pos.x, m->anime_pos.x);
}

int32_t image_y(const ImageObject* m) {
    return sum(m->pos.y, m->pos_offset.y, m->frame_action_pos.y, m->frame_anime_pos.y, m->action_pos.y, m->anime_pos.y);
}

int32_t image_z(const ImageObject* m) {
    return sum(m->pos.z, m->pos_offset.z, m->frame_action_pos.z, m->frame_anime_pos.z, m->action_pos.z, m->anime_pos.z);
}

int32_t image_rotation(const ImageObject* m, int axis) {
    // Any axis other than 0 or 1 reads z.
    auto pick = [axis](const Vec3& v) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; };
    return sum(pick(m->rot), pick(m->rot_offset), pick(m->frame_action_rot), pick(m->frame_anime_rot),
               pick(m->action_rot), pick(m->anime_rot));
}

// Scales add rather than multiply: a base of 1.0 with offsets 0.5 and 0.25 gives 1.75. Regrouping
// the float sums could change the rounding.
float image_scale(const ImageObject* m) {
    return ((m->anime_scale + m->action_scale) + (m->frame_anime_scale + m->frame_action_scale)) +
           (m->scale_offset + m->scale);
}

uint8_t image_channel(const ImageObject* m, int channel) {
    // Channel 1 shifts by 16, so 0xFF804020 gives a red base of 128; offsets totalling 200 make
    // 328, clamped to 255.
    int base = int(m->color >> (24 - 8 * channel)) & 0xFF;
    return channel_sum(base, offset_of(m->color_offset, channel), offset_of(m->frame_action_color, channel),
                       offset_of(m->frame_anime_color, channel), offset_of(m->action_color, channel),
                       offset_of(m->anime_color, channel));
}

uint32_t image_color(const ImageObject* m) {
    return uint32_t(image_channel(m, 0)) << 24 | uint32_t(image_channel(m, 1)) << 16 |
           uint32_t(image_channel(m, 2)) << 8 | image_channel(m, 3);
}

// ---------------------------------------------------------------------------
// Per frame

void image_apply(ImageObject* m) {
    if (m == nullptr) return;
    // The shake is added here because image_x and image_y leave it out; z has none.
    int32_t x = int32_t(uint32_t(image_x(m)) + uint32_t(m->frame_shake[0]));
    int32_t y = int32_t(uint32_t(image_y(m)) + uint32_t(m->frame_shake[1]));
    KivSpriteSetPos(m->sprite, float(x), float(y), float(image_z(m)));
    GameState* state = game_state();
    if (state && state->settings.aspect_position) KivSpriteConvertAspectPosition(m->sprite, int(m->aspect_type));
    KivSpriteSetRotateEx(m->sprite, image_rotation(m, 0), image_rotation(m, 1), image_rotation(m, 2));
    KivSpriteSetScale(m->sprite, image_scale(m));
    KivSpriteSetColor(m->sprite, image_color(m));
    // With rect_on zero the sprite's rectangle is not touched, so this does not undo one set
    // earlier.
    if (m->rect_on) {
        const int32_t r[4] = {
            sum(m->rect.left, m->frame_rect.left, m->action_rect.left, m->anime_rect.left, 0, 0),
            sum(m->rect.top, m->frame_rect.top, m->action_rect.top, m->anime_rect.top, 0, 0),
            sum(m->rect.right, m->frame_rect.right, m->action_rect.right, m->anime_rect.right, 0, 0),
            sum(m->rect.bottom, m->frame_rect.bottom, m->action_rect.bottom, m->anime_rect.bottom, 0, 0),
        };
        KivSpriteSetRect(m->sprite, r);
    }
}

void image_clear_frame() {
    // Covers bytes 108 to 203 of the entry. A field placed between frame_action_pos and action_pos
    // is wiped each frame too; base values and committed offsets survive.
    for (ImageObject* m = g_head.next; m; m = m->next)
        memset(reinterpret_cast<uint8_t*>(m) + kImageFrameOffset, 0, kImageFrameBytes);
}

void image_apply_all() {
    for (ImageObject* m = g_head.next; m; m = m->next) image_apply(m);
}

// Position, rotation and scale keep their effective value: base 100 with action 30 becomes base
// 130 with action 0. The anime_* layer is left as it is.
void image_commit_all() {
    for (ImageObject* m = g_head.next; m; m = m->next) {
        m->pos.x = sum(m->pos.x, m->action_pos.x, 0, 0, 0, 0);
        m->pos.y = sum(m->pos.y, m->action_pos.y, 0, 0, 0, 0);
        m->pos.z = sum(m->pos.z, m->action_pos.z, 0, 0, 0, 0);
        m->rot.x = sum(m->rot.x, m->action_rot.x, 0, 0, 0, 0);
        m->rot.y = sum(m->rot.y, m->action_rot.y, 0, 0, 0, 0);
        m->rot.z = sum(m->rot.z, m->action_rot.z, 0, 0, 0, 0);
        m->scale += m->action_scale;
        // Colour is clamped as it is stored, so the visible result can change. Base 200, action
        // +100 and offset -100 show 200 before the commit, but 255 - 100 = 155 after it.
        uint32_t color = 0;
        for (int ch = 0; ch < 4; ++ch) {
            int base = int(m->color >> (24 - 8 * ch)) & 0xFF;
            color |= uint32_t(clamp_byte(base + offset_of(m->action_color, ch))) << (24 - 8 * ch);
        }
        m->color = color;
        // Without rect_on the action rectangle is not folded in, and the clear below discards it.
        if (m->rect_on) {
            m->rect.left = sum(m->rect.left, m->action_rect.left, 0, 0, 0, 0);
            m->rect.top = sum(m->rect.top, m->action_rect.top, 0, 0, 0, 0);
            m->rect.right = sum(m->rect.right, m->action_rect.right, 0, 0, 0, 0);
            m->rect.bottom = sum(m->rect.bottom, m->action_rect.bottom, 0, 0, 0, 0);
        }
        // Comes last because the folds above read this block. Left in place, the same offsets
        // would count twice at the next apply. The range runs from action_pos up to anime_pos, 52
        // bytes.
        memset(&m->action_pos, 0, offsetof(ImageObject, anime_pos) - offsetof(ImageObject, action_pos));
    }
}
