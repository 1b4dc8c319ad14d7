// Module 11: movie_play and the movie-sprite commands.
#include "stage/movie.h"

#include <stdio.h>

#include "kiv.h"
#include "stage/image.h"
#include "stage/layers.h"
#include "util/log.h"
#include "vm/context.h"

namespace {

// The order is the order of trial in cmd_movie_play: the first name KivVideoPlay accepts ends the
// search.
const char* const kMovieExtensions[] = {".wmv", ".mpg"};

// What msp_wait waits for; the sprite too, so that a picture changed under
// the wait ends it rather than holding the script for good.
ImageObject* g_wait_image = nullptr;
KivHandle g_wait_sprite = 0;

// The first call takes the top of the stack. Comma-separated declarators run left to right, so
// "file = arg(c), flag = arg(c)" pops file first; as arguments of one function call the order
// would be unspecified.
uint32_t arg(CommandContext* c) { return value_stack_pop(c); }
int done(CommandContext* c, uint32_t result) {
    set_result(c, result);
    return 1;
}

bool scene_skipping() { return (get_skip_flags() & kSkipSceneBit) != 0; }

// The layer's image, or null for a layer above 127 or without one.
ImageObject* layer_image(CommandContext* c, uint32_t no) {
    SpriteLayer* l = layer_at(c, no);
    return l ? l->image : nullptr;
}

bool is_movie(const ImageObject* image) { return image->sprite && KivMSpriteCheck(image->sprite); }

}  // namespace

void msp_wait_clear() {
    g_wait_image = nullptr;
    g_wait_sprite = 0;
}

// Both arguments are popped before the skip test, so a skipped movie leaves the stack as a played
// one does. The result is 1 even when neither extension opens; that case shows only in the log.
int cmd_movie_play(CommandContext* c) {
    const uint32_t file = arg(c), flag = arg(c);
    if (scene_skipping()) return done(c, 1);
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 1);
    c->machine.yield = 1;
    char path[kFileNameBytes + 8];
    for (const char* extension : kMovieExtensions) {
        snprintf(path, sizeof(path), "%s%s", name, extension);
        if (KivVideoPlay(path, flag & 0xFFFF)) {
            log_trace("movie_play  %s", path);
            return done(c, 1);
        }
    }
    log_error("error movie_play [%s]", name);
    return done(c, 1);
}

int cmd_msp_set(CommandContext* c) {
    uint32_t a[8];
    // Fills a[0] file, a[1] layer, a[2] to a[4] x, y, z, a[5] loop, a[6] start and a[7] end. The
    // first five are pushed back from a[4] down, which puts file on top again.
    for (uint32_t& v : a) v = arg(c);
    const uint32_t no = a[1], loop = a[5], start = a[6], end = a[7];
    // sp_set_ex takes file, layer, x, y, z from the stack, first on top.
    for (int i = 4; i >= 0; --i) value_stack_push(c, a[i]);
    cmd_sp_set_ex(c);
    SpriteLayer* l = layer_at(c, no);
    if (l == nullptr || l->image == nullptr) return done(c, 0);
    image_apply(l->image);
    l->flags |= kLayerMovie;
    l->movie_loop = loop;
    KivMSpriteSetLoopPoint(l->image->sprite, start, end);
    KivMSpritePlay(l->image->sprite, loop);
    log_trace("msp_set loop[%d], sp[%d], ep[%d]", loop, start, end);
    return done(c, 1);
}

int cmd_msp_cls(CommandContext* c) {
    cmd_sp_cls(c);
    log_trace("msp_cls");
    return done(c, 1);
}

// Runs once per pass: the first pass pops the layer number and stores what it waits for, and
// passes with g_wait_image set pop nothing. Any skip flag ends the wait, as does a movie that
// stopped or a changed sprite.
int cmd_msp_wait(CommandContext* c) {
    c->machine.yield = 1;
    if (g_wait_image) {
        const bool gone = g_wait_image->sprite != g_wait_sprite || !is_movie(g_wait_image);
        if (gone || (KivMSpriteGetState(g_wait_sprite) & KIV_MSPRITE_NOT_PLAYING) || get_skip_flags() != 0) {
            msp_wait_clear();
            return done(c, 1);
        }
        command_repeat(c);
        return done(c, 1);
    }
    const uint32_t no = arg(c);
    ImageObject* image = layer_image(c, no);
    if (image == nullptr) return done(c, 1);
    if (!is_movie(image)) {
        log_trace("not msp %d", no);
        return done(c, 1);
    }
    g_wait_image = image;
    g_wait_sprite = image->sprite;
    // The wait ends on KIV_MSPRITE_NOT_PLAYING, which a movie that kept looping would not reach,
    // so the loop value is set to 0 first.
    KivMSpriteSetLoop(image->sprite, 0);
    log_trace("msp_wait %d", no);
    command_repeat(c);
    return done(c, 1);
}

int cmd_msp_lock(CommandContext* c) {
    const uint32_t no = arg(c);
    ImageObject* image = layer_image(c, no);
    if (image == nullptr) return done(c, 1);
    if (is_movie(image)) KivMSpriteLock(image->sprite);
    log_trace("msp_lock %d", no);
    return done(c, 1);
}

int cmd_msp_unlock(CommandContext* c) {
    const uint32_t no = arg(c);
    ImageObject* image = layer_image(c, no);
    if (image == nullptr) return done(c, 1);
    if (is_movie(image)) KivMSpriteUnlock(image->sprite);
    log_trace("msp_unlock %d", no);
    return done(c, 1);
}

int cmd_msp_play(CommandContext* c) {
    const uint32_t no = arg(c), loop = arg(c);
    ImageObject* image = layer_image(c, no);
    if (image == nullptr) return done(c, 1);
    if (is_movie(image)) {
        // Not null here: layer_image has already found an image through the same layer number.
        SpriteLayer* l = layer_at(c, no);
        l->flags |= kLayerMovie;
        l->movie_loop = loop;
        KivMSpritePlay(image->sprite, loop);
    } else {
        // Reached by a layer that holds an ordinary picture; an empty layer has returned before
        // without this error. The result is 1 in both cases.
        log_error("msp_play : 初期化していないレイヤーを指定しました。");
    }
    log_trace("msp_play %d, %d", no, loop);
    return done(c, 1);
}

int cmd_msp_stop(CommandContext* c) {
    const uint32_t no = arg(c);
    ImageObject* image = layer_image(c, no);
    if (image == nullptr) return done(c, 1);
    if (is_movie(image)) KivMSpriteStop(image->sprite);
    log_trace("msp_stop %d", no);
    return done(c, 1);
}
