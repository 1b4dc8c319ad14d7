// The property commands of module 3: a picture's pose, colour, rectangle and
// engine options, set and read back. Image numbers name layers, system
// images or grouped images; the commands on a layer's sprite take a layer.
#include <string.h>

#include "kiv.h"
#include "services/file_commands.h"
#include "stage/compose.h"
#include "stage/image.h"
#include "stage/layers.h"
#include "util/log.h"

namespace {

// Accepted types are 0 to 4.
constexpr uint32_t kAspectTypes = 5;

uint32_t arg(CommandContext* c) { return value_stack_pop(c); }

int done(CommandContext* c, uint32_t result) {
    set_result(c, result);
    return 1;
}

// Adds as unsigned, because signed overflow is undefined in C++. 0x7FFFFFFF + 1 wraps to
// -2147483648.
int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// The layer's image, when the number is a layer and it holds one; *refused
// tells a number outside the layers (logged) from an empty layer.
ImageObject* layer_image(CommandContext* c, uint32_t no, bool* refused) {
    // Null comes back for both a bad number and an empty layer, so callers look at *refused: they
    // answer 0 for the bad number and 1 for the empty layer, which counts as nothing to do.
    SpriteLayer* layer = layer_checked(c, no);
    *refused = layer == nullptr;
    return layer ? layer->image : nullptr;
}

}  // namespace

int cmd_sp_set_alpha(CommandContext* c) {
    const uint32_t number = arg(c), alpha = arg(c);
    ImageObject* image = image_from_number(number);
    if (image == nullptr) return done(c, 1);
    // Alpha is the top byte of the colour word and only its low 8 bits count: 0x00FF8040 with
    // alpha 128 becomes 0x80FF8040, while alpha 256 becomes 0. The alpha offset is then cleared,
    // so that no earlier offset is added to the new value.
    image->color = (image->color & 0xFFFFFFu) | (alpha & 0xFFu) << 24;
    image->color_offset.a = 0;
    log_trace("sp_set_alpha  %d, %d", number, alpha);
    return done(c, 1);
}

// The result is the image's file value, also when the destination is no string register. An image
// whose file value is 0 leaves the register as it was.
int cmd_get_filename(CommandContext* c) {
    const uint32_t number = arg(c), destination = arg(c);
    const ImageObject* image = image_from_number(number);
    if (image == nullptr) {
        log_error("not image : get_filename %d", number);
        return done(c, 0xFFFFFFFFu);
    }
    uint32_t slot = 0;
    if (!string_register_slot(destination, &slot)) {
        log_error("get_filename : 0x%08X is no string register", destination);
        return done(c, image->file);
    }
    // A file given through a string register is answered from the name kept in the image, since
    // the register may hold other text by now. strnlen stops at the array's end if no terminator
    // is found.
    if (image->file & kStringRegisterTag) {
        string_register_put(c, slot, image->name, strnlen(image->name, sizeof(image->name)));
    } else if (image->file != 0) {
        char name[kFileNameBytes];
        resolve_file_value(name, &c->data, image->file, 0);
        string_register_put(c, slot, name);
    }
    return done(c, image->file);
}

int cmd_sp_set_center(CommandContext* c) {
    const uint32_t no = arg(c);
    const int32_t cx = int32_t(arg(c)), cy = int32_t(arg(c));
    bool refused = false;
    ImageObject* image = layer_image(c, no, &refused);
    if (image == nullptr) return done(c, refused ? 0 : 1);
    // Goes straight to the engine's sprite; the image object keeps no copy of the centre here.
    KivSpriteSetCenterOffset(image->sprite, cx, cy);
    log_trace("sp_set_center  %d, %d, %d", no, cx, cy);
    return done(c, 1);
}

int cmd_sp_set_pos_ex(CommandContext* c) {
    const uint32_t no = arg(c);
    const int32_t x = int32_t(arg(c)), y = int32_t(arg(c)), z = int32_t(arg(c));
    bool refused = false;
    ImageObject* image = layer_image(c, no, &refused);
    if (image == nullptr) return done(c, refused ? 0 : 1);
    // Replaces the base position only. sp_get_pos reads through image_x, image_y and image_z
    // instead of this field.
    image->pos = {x, y, z};
    log_trace("sp_set_pos_ex %d, %d, %d, %d", no, x, y, z);
    return done(c, 1);
}

int cmd_sp_set_rect_pos(CommandContext* c) {
    const uint32_t no = arg(c);
    const int32_t column = int32_t(arg(c)), row = int32_t(arg(c));
    bool refused = false;
    ImageObject* image = layer_image(c, no, &refused);
    if (image == nullptr) return done(c, refused ? 0 : 1);
    image->rect_on = 1;
    // The engine turns column and row into a rectangle, which is read back so that image->rect
    // agrees with the sprite. The read must follow the set, or the image would keep the previous
    // cell.
    KivSpriteRectSetPos(image->sprite, column, row);
    int32_t rect[4] = {};
    KivSpriteGetRect(image->sprite, rect);
    image->rect = {rect[0], rect[1], rect[2], rect[3]};
    log_trace("sp_set_rect_pos %d, %d, %d", no, column, row);
    return done(c, 1);
}

int cmd_sp_set_render_mode(CommandContext* c) {
    const uint32_t no = arg(c), mode = arg(c);
    bool refused = false;
    ImageObject* image = layer_image(c, no, &refused);
    if (image == nullptr) return done(c, refused ? 0 : 1);
    // Script modes start one below the engine's: script mode 0 is engine mode 1.
    KivSpriteSetRenderMode(image->sprite, mode + 1);
    return done(c, 1);
}

int cmd_sp_set_scale(CommandContext* c) {
    const uint32_t number = arg(c);
    const int32_t percent = int32_t(arg(c));
    ImageObject* image = image_from_number(number);
    if (image == nullptr) return done(c, 1);
    // 150 gives 1.5. Only the base scale and its offset are set; the action and anime parts that
    // sp_get_scale adds are left alone.
    image->scale = float(double(percent) / 100.0);
    image->scale_offset = 0.0f;
    log_trace("sp_set_scale  %d, %d", number, percent);
    return done(c, 1);
}

int cmd_sp_set_rotate(CommandContext* c) {
    const uint32_t number = arg(c);
    const int32_t x = int32_t(arg(c)), y = int32_t(arg(c)), z = int32_t(arg(c));
    ImageObject* image = image_from_number(number);
    if (image == nullptr) return done(c, 1);
    image->rot = {x, y, z};
    image->rot_offset = {0, 0, 0};
    log_trace("sp_set_rotate  %d, %d, %d, %d", number, x, y, z);
    return done(c, 1);
}

int cmd_sp_get_color(CommandContext* c) {
    const uint32_t number = arg(c);
    const ImageObject* image = image_from_number(number);
    if (image == nullptr) {
        log_error("not image : sp_get_color %d", number);
        return done(c, 0xFFFFFFFFu);
    }
    // Without the alpha byte a colour is at most 0xFFFFFF, so it cannot be mistaken for the
    // 0xFFFFFFFF that reports a missing image.
    const uint32_t color = image->color & 0xFFFFFFu;
    log_trace("[0x%08X]sp_get_color %d", color, number);
    return done(c, color);
}

int cmd_sp_set_rect(CommandContext* c) {
    const uint32_t no = arg(c);
    const int32_t left = int32_t(arg(c)), top = int32_t(arg(c)), right = int32_t(arg(c)), bottom = int32_t(arg(c));
    bool refused = false;
    ImageObject* image = layer_image(c, no, &refused);
    if (image == nullptr) return done(c, refused ? 0 : 1);
    // Marks the rectangle as in use; cmd_sp_set_transition refreshes image->rect from a new
    // picture only when this is set.
    image->rect_on = 1;
    image->rect = {left, top, right, bottom};
    log_trace("sp_set_rect  %d, %d, %d, %d, %d", no, left, top, right, bottom);
    return done(c, 1);
}

int cmd_sp_set_pos_move(CommandContext* c) {
    const uint32_t number = arg(c);
    const int32_t dx = int32_t(arg(c)), dy = int32_t(arg(c)), dz = int32_t(arg(c));
    ImageObject* image = image_from_number(number);
    if (image == nullptr) return done(c, 1);
    // Moves relative to the base position, each axis wrapping on overflow.
    image->pos = {wrap_add(image->pos.x, dx), wrap_add(image->pos.y, dy), wrap_add(image->pos.z, dz)};
    log_trace("sp_set_pos_move  %d, %d, %d, %d", number, dx, dy, dz);
    return done(c, 1);
}

int cmd_sp_get_alpha(CommandContext* c) {
    const uint32_t number = arg(c);
    const ImageObject* image = image_from_number(number);
    if (image == nullptr) {
        log_error("not image : sp_get_alpha %d", number);
        return done(c, 0xFFFFFFFFu);
    }
    const uint32_t alpha = image->color >> 24;
    log_trace("sp_get_alpha %d, %d", number, alpha);
    return done(c, alpha);
}

int cmd_sp_get_rotate(CommandContext* c) {
    const uint32_t number = arg(c), axis = arg(c);
    const ImageObject* image = image_from_number(number);
    if (image == nullptr) {
        log_error("not image : sp_get_rotate %d", number);
        return done(c, 0xFFFFFFFFu);
    }
    if (axis > 2) return done(c, number);
    // Indexes from x, so axis 0, 1 or 2 reads x, y or z and the range check above must come first.
    // The answer is base plus offset, the two parts that sp_set_rotate writes.
    const int32_t value = wrap_add((&image->rot.x)[axis], (&image->rot_offset.x)[axis]);
    static const char* const kTraces[3] = {"sp_get_rotate [x] %d, %d", "sp_get_rotate [y] %d, %d",
                                           "sp_get_rotate [z] %d, %d"};
    log_trace(kTraces[axis], number, value);
    return done(c, uint32_t(value));
}

int cmd_sp_get_pos(CommandContext* c) {
    const uint32_t number = arg(c);
    // A braced list is evaluated left to right, so the three pops come in x, y, z order. Each
    // value is an index into temp_memory, and the results go there instead of into the command's
    // result.
    const uint32_t index[3] = {arg(c), arg(c), arg(c)};
    const ImageObject* image = image_from_number(number);
    if (image == nullptr) return done(c, 1);
    const int32_t value[3] = {image_x(image), image_y(image), image_z(image)};
    for (int i = 0; i < 3; ++i) {
        // An index of -1 means the script does not want that coordinate.
        if (int32_t(index[i]) == -1) continue;
        // The comparison is unsigned, so other negative indices are refused as huge ones. A bad
        // index skips only its own coordinate; the remaining ones are still written and the result
        // stays 1.
        if (index[i] >= kTempMemoryWords) {
            layer_range_error(int32_t(index[i]));
            continue;
        }
        c->memory.temp_memory[index[i]] = uint32_t(value[i]);
    }
    return done(c, 1);
}

namespace {

// Shared body of the two cell size commands. info is filled by KivSpriteGetInfo and read only if
// that call succeeds; a missing image or a failed call gives 0xFFFFFFFF.
int cell_size(CommandContext* c, bool width) {
    const ImageObject* image = image_from_number(arg(c));
    SpriteInfo info;
    if (image == nullptr || !KivSpriteGetInfo(image->sprite, &info)) return done(c, 0xFFFFFFFFu);
    return done(c, width ? info.cell_w : info.cell_h);
}

}  // namespace

int cmd_sp_get_cell_width(CommandContext* c) { return cell_size(c, true); }
int cmd_sp_get_cell_height(CommandContext* c) { return cell_size(c, false); }

int cmd_sp_get_scale(CommandContext* c) {
    const uint32_t number = arg(c);
    const ImageObject* image = image_from_number(number);
    if (image == nullptr) {
        log_error("not image : sp_get_scale %d", number);
        return done(c, 0xFFFFFFFFu);
    }
    // Adds every scale part in double. The 0.005 is half a percent, so the later truncation rounds
    // a positive sum to the nearest percent: a float 0.29 is slightly below 0.29 and would give
    // 28, but 0.295 times 100 truncates to 29.
    const double sum = double(image->scale_offset) + image->scale + image->action_scale + image->anime_scale +
                       image->frame_action_scale + image->frame_anime_scale + 0.005;
    const double percent = sum * 100.0;
    // Outside the word's range (or not a number) there is no percent to give.
    if (!(percent > -2147483648.0 && percent < 2147483648.0)) return done(c, 0);
    return done(c, uint32_t(int32_t(percent)));
}

int cmd_sp_set_color(CommandContext* c) {
    const uint32_t number = arg(c), color = arg(c);
    ImageObject* image = image_from_number(number);
    if (image == nullptr) return done(c, 1);
    // The old alpha byte stays: 0x80FFFFFF with colour 0x102030 becomes 0x80102030.
    image->color = (image->color & 0xFF000000u) | color;
    image->color_offset.a = 0;
    log_trace("sp_set_color  %d, 0x%08X", number, color);
    return done(c, 1);
}

int cmd_set_aspect_position_type(CommandContext* c) {
    const uint32_t number = arg(c), type = arg(c);
    ImageObject* image = image_from_number(number);
    if (image == nullptr) return done(c, 1);
    // Checked before the store, so a refused type leaves the image as it was. Type 4 is accepted;
    // type 5 is logged and answers 0.
    if (type >= kAspectTypes) {
        layer_range_error(int32_t(type));
        return done(c, 0);
    }
    image->aspect_type = type;
    log_trace("set_aspect_position_type %d, %d", image->slot, type);
    return done(c, 1);
}
