// Image objects and the picture loader on the engine: image numbers, the
// pool's list, effective values, colour sprites and the extension order.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "image_writer.h"
#include "stage/image.h"
#include "stage_env.h"

using namespace stagetest;

namespace {

// Returns the first 32-bit pixel of the locked sprite. If the lock gives no pointer, the
// 0xDEADBEEF marker makes the caller's comparison fail instead of crashing the test. Pitch and row
// count are fetched only because the lock call takes them.
uint32_t first_pixel(KivHandle sprite) {
    int32_t pitch = 0, rows = 0;
    uint32_t* px = KivSpriteLock(sprite, &pitch, &rows);
    uint32_t v = px ? px[0] : 0xDEADBEEFu;
    KivSpriteUnlock(sprite);
    return v;
}

// Walks the image list from its head. The cap of 2000 means a list that loops back on itself gives
// a wrong count instead of hanging. Callers compare against a count taken beforehand, so images
// already in the list do no harm.
uint32_t listed() {
    uint32_t n = 0;
    for (ImageObject* m = image_first(); m && n < 2000; m = m->next) ++n;
    return n;
}

TEST(ImageObjects, NumbersNameTheirSlotsAndNothingOutsideThePool) {
    ASSERT_NE(api(), nullptr);
    // The top byte picks the kind and the low 16 bits the index. Layers start at slot 16, after
    // the 16 system images, and groups start at 144 with 128 slots apiece: 0x0230000A is 144 + 3 x
    // 128 + 10 = 538. An index or group past its range gives -1 instead of running into the next
    // kind's slots.
    struct Case {
        uint32_t number;
        int slot;
    } cases[] = {
        {0x00000000, 16},  {0x00000005, 21},  {0x0000007F, 143},   // layers
        {0x01000000, 0},   {0x0100000F, 15},                       // system images
        {0x02000000, 144}, {0x0230000A, 538}, {0x0270007F, 1167},  // groups
        {0x00000080, -1},  {0x01000010, -1},  {0x02800000, -1},   {0x0200FFFF, -1}, {0x03000000, -1}, {0x0F000001, -1},
    };
    for (const Case& k : cases) {
        // Taking the log position per case keeps older lines out of the search. The check below
        // runs both ways: a refused number must log the error, and a valid one must not.
        uint32_t since = api()->log_last_seq();
        EXPECT_EQ(image_slot_from_number(k.number), k.slot) << std::hex << k.number;
        char line[64];
        snprintf(line, sizeof line, "fail original image no : 0x%08X", k.number);
        EXPECT_EQ(api()->log_find(since, line) != 0, k.slot < 0) << line;
    }
    // These are the first values past the end: 16 system images, 8 x 128 = 1024 group images, and
    // kinds 0 to 2.
    EXPECT_EQ(image_alloc(kImageSystem, 16), nullptr);
    EXPECT_EQ(image_alloc(kImageGroup, 1024), nullptr);
    EXPECT_EQ(image_alloc(3, 0), nullptr);
}

TEST(ImageObjects, AllocatingASlotStillInUseKeepsTheListWhole) {
    ASSERT_NE(api(), nullptr);
    const uint32_t before = listed(), sprites = api()->live_handles(KIV_HT_SPRITE);
    ImageObject* a = image_alloc(kImageLayer, 3);
    a->sprite = KivSpriteCreate(0, 4, 4, 10);
    ImageObject* b = image_alloc(kImageLayer, 4);
    // A second allocation of the same slot returns the same object, reset to its defaults and
    // moved to the head of the list. Linking it in twice would break the chain, which is why the
    // count rises by two and not three.
    ImageObject* again = image_alloc(kImageLayer, 3);  // never released
    ASSERT_EQ(again, a);
    EXPECT_EQ(again->sprite, 0u);
    EXPECT_EQ(again->scale, 1.0f);
    EXPECT_EQ(again->color, 0xFFFFFFFFu);
    EXPECT_EQ(again->slot, 19u);
    EXPECT_EQ(image_first(), again);
    EXPECT_EQ(listed(), before + 2);
    EXPECT_EQ(api()->live_handles(KIV_HT_SPRITE), sprites) << "the forgotten sprite was released";
    image_free(b);
    image_free(again);
    image_free(nullptr);
    image_free_notify(nullptr);
    EXPECT_EQ(listed(), before);
}

TEST(ImageObjects, EffectiveValuesSumTheirLayersAndChannelsClamp) {
    ASSERT_NE(api(), nullptr);
    ImageObject* m = image_alloc(kImageSystem, 2);
    m->sprite = KivSpriteCreate(0, 8, 8, 10);
    m->pos = {100, 200, 3};
    m->pos_offset = {1, 2, 0};
    m->frame_action_pos = {10, 20, 30};
    m->anime_pos = {-5, -5, 0};
    m->frame_shake[0] = 7;
    m->frame_shake[1] = -7;
    m->rot = {0, 0, 30};
    m->frame_anime_rot = {0, 0, 15};
    m->scale = 1.5f;
    m->action_scale = 0.25f;
    m->color = 0x80102030u;
    m->color_offset = {200, -100, 30000, 0};
    m->frame_action_color = {0, 0, 30000, -48};
    // The sum is base, offset, frame action and animation: 100 + 1 + 10 - 5 = 106. The shake of 7
    // is added only when the values go to the engine, giving 113 there.
    EXPECT_EQ(image_x(m), 106) << "x leaves the shake out";
    EXPECT_EQ(image_y(m), 217);
    EXPECT_EQ(image_z(m), 33);
    EXPECT_EQ(image_rotation(m, 2), 45);
    EXPECT_EQ(image_scale(m), 1.75f);
    EXPECT_EQ(image_channel(m, 0), 255) << "0x80 + 200";
    EXPECT_EQ(image_channel(m, 1), 0) << "0x10 - 100";
    // 0x20 + 30000 + 30000 is 60032, which as a signed 16-bit value is -5504 and so clamps to 0,
    // not 255.
    EXPECT_EQ(image_channel(m, 2), 0) << "16-bit sums wrap below zero";
    EXPECT_EQ(image_channel(m, 3), 0);
    EXPECT_EQ(m->color_offset.a, 200) << "the stored offsets keep their values";
    image_apply(m);
    KivTestSprite s = {};
    ASSERT_TRUE(api()->gfx_query(KIV_Q_SPRITE, m->sprite, &s, sizeof s));
    EXPECT_EQ(s.x, 113.0f) << "the engine gets the shake";
    EXPECT_EQ(s.y, 210.0f);
    EXPECT_EQ(s.rot_z, 45.0f);
    EXPECT_EQ(s.color, 0xFF000000u);

    // An action that ends folds its committed block into the base.
    m->action_pos = {10, 20, 30};
    m->action_color = {100, 0, 0, 0};
    // Only the action block is folded in: x becomes 100 + 10 = 110, without the frame action's 10
    // or the offset's 1. Alpha becomes 0x80 + 100 = 228 = 0xE4. The block is then zeroed so that a
    // second commit would not add it again.
    image_commit_all();
    EXPECT_EQ(m->pos.x, 110);
    EXPECT_EQ(m->pos.y, 220);
    EXPECT_EQ(m->pos.z, 33);
    EXPECT_EQ(m->scale, 1.75f);
    EXPECT_EQ(m->color >> 24, 0xE4u);
    EXPECT_EQ(m->action_pos.x, 0);
    EXPECT_EQ(m->action_scale, 0.0f);
    // Clears the per-frame values, while the lasting offset in pos_offset survives.
    image_clear_frame();
    EXPECT_EQ(m->frame_action_pos.x, 0);
    EXPECT_EQ(m->frame_shake[0], 0);
    EXPECT_EQ(m->pos_offset.x, 1);
    image_free(m);
}

TEST(ImageObjects, ColourSpritesFilesInExtensionOrderAndPixelLessWhileSkipping) {
    ASSERT_NE(api(), nullptr);
    // Different colours show which file was read: IMG_BOTH exists as a green .tga and a red .vzt.
    std::vector<uint32_t> red(4, 0xFFFF0000u), green(4, 0xFF00FF00u);
    ASSERT_TRUE(write_data("IMG_BOTH.tga", kestrav::fixtures::tga_encode(2, 2, green)));
    ASSERT_TRUE(write_data("IMG_BOTH.vzt", solid(2, 2, 0xFFFF0000u)));
    ASSERT_TRUE(write_data("IMG_TGA.tga", kestrav::fixtures::tga_encode(2, 2, green)));
    ASSERT_TRUE(write_data("IMG_BMP.bmp", kestrav::fixtures::bmp_encode(2, 2, red)));

    KivHandle blue = sprite_load("#FF0000FF", 16, 8, 100);
    KivHandle clear = sprite_load("#0000FF", 16, 8, 100);
    KivHandle both = sprite_load("IMG_BOTH", 1280, 720, 100);
    KivHandle tga = sprite_load("IMG_TGA", 1280, 720, 100);
    KivHandle bmp = sprite_load("IMG_BMP", 1280, 720, 100);
    uint32_t since = api()->log_last_seq();
    EXPECT_EQ(sprite_load("IMG_NONE", 1280, 720, 100), 0u);
    EXPECT_NE(api()->log_find(since, "sprite load error [IMG_NONE]"), 0u);
    SpriteInfo info;
    ASSERT_TRUE(KivSpriteGetInfo(blue, &info));
    EXPECT_EQ(info.surface_w, 16u);
    EXPECT_EQ(info.surface_h, 8u);
    EXPECT_EQ(info.priority, 100u);
    EXPECT_EQ(first_pixel(blue), 0xFF0000FFu);
    EXPECT_EQ(first_pixel(clear), 0x000000FFu) << "six digits: alpha 0";
    EXPECT_EQ(first_pixel(both), 0xFFFF0000u) << ".vzt comes first";
    EXPECT_EQ(first_pixel(tga), 0xFF00FF00u);
    EXPECT_EQ(first_pixel(bmp), 0xFFFF0000u);
    for (KivHandle h : {blue, clear, both, tga, bmp}) KivSpriteRelease(0, h);

    // A scene skip loads no pixels.
    GameState* record = static_cast<GameState*>(calloc(1, sizeof(GameState)));
    record->context.scene_skip = 1;
    // The loader sees the skip flag through the bound state. It is unbound before the free, so no
    // pointer to released memory stays behind.
    game_state_bind(record);
    KivHandle skipped[] = {sprite_load("IMG_BOTH", 1280, 720, 5), sprite_load("#FF00FF00", 32, 16, 5)};
    game_state_bind(nullptr);
    free(record);
    for (KivHandle h : skipped) {
        KivTestSprite s = {};
        ASSERT_TRUE(api()->gfx_query(KIV_Q_SPRITE, h, &s, sizeof s));
        EXPECT_EQ(s.kind, 2u) << "pixel-less";
        KivSpriteRelease(0, h);
    }
    // A released handle no longer resolves, so the query must report failure.
    ASSERT_TRUE(KivSpriteGetInfo(skipped[1], &info) == 0);
}

}  // namespace
