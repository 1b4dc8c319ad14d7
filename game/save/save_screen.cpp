// Module 10: the save screens. The scripts draw what a slot file holds (its
// title, save text, last-write date and time, thumbnail) into layer sprites,
// read one of its UserMemory words or its date and time into variables, and
// set what the next save carries: the save text, the title, the thumbnail and
// the font the save screens draw with.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "kiv.h"
#include "save/save.h"
#include "save/save_files.h"
#include "save/slot_head.h"
#include "stage/image.h"
#include "stage/layers.h"
#include "stage/sprite_queue.h"
#include "text/text_window.h"
#include "util/log.h"
#include "vm/context.h"

namespace {

// Commands use `record + 4` as the text of a fetched record, so 260 bytes leave 256 for the text
// itself.
constexpr uint32_t kShortRecord = 260;  // a fetched title: text number and text
constexpr int32_t kSaveScreenPriority = 0x1302;
// Enough for the header and the save text.
constexpr uint32_t kHeadBytes = savefmt::kSaveTextOffset + savefmt::kSaveTextBytes;

// Each call takes one value off the stack, so the order of calls is the order of a command's
// arguments. The commands pop in separate declarators, which C++ runs from left to right; written
// as the arguments of one call, the order would be unspecified. The commands below pop all their
// arguments before their first return, so a refused command leaves the stack just as an accepted
// one does.
uint32_t arg(CommandContext* c) { return value_stack_pop(c); }

// The engine's font is put back when the scope ends, whatever the scope set.
class EngineFontKept {
public:
    // The font is state shared by the whole engine, so the old values are taken when the object is
    // made. It must be declared before the first KivFontSet call that it is to undo.
    EngineFontKept() {
        KivFontGetColor(&colour_, &edge_);
        size_ = KivFontGetFontSize();
        type_ = KivFontGetType();
        effect_ = KivFontGetEffect();
    }
    ~EngineFontKept() {
        KivFontSetColor(colour_, edge_);
        KivFontSetFontSize(size_);
        KivFontSetType(type_);
        KivFontSetEffect(effect_);
    }
    // A copy would put the font back a second time when it ended, perhaps over a font set since
    // then.
    EngineFontKept(const EngineFontKept&) = delete;
    EngineFontKept& operator=(const EngineFontKept&) = delete;

private:
    uint32_t colour_ = 0, edge_ = 0;
    int size_ = 0, type_ = 0, effect_ = 0;
};

// Overwrites the engine's font and keeps no record of the old one, so callers hold an
// EngineFontKept around it.
void use_save_screen_font(const SaveController& s) {
    KivFontSetColor(s.font_colour, s.edge_colour);
    KivFontSetFontSize(s.font_size);
    KivFontSetType(s.font_type);
    KivFontSetEffect(s.font_effect);
}

// A slot file as the save screens see it: its first bytes and the local
// time of its last write.
struct SlotFile {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    SYSTEMTIME written = {};
    SlotFile() = default;
    // The destructor frees `bytes`; with two copies the same block would be freed twice.
    SlotFile(const SlotFile&) = delete;
    SlotFile& operator=(const SlotFile&) = delete;
    ~SlotFile() { KivMemoryFree(bytes); }
};

// Opens slot (-1: continue.dat), takes its last-write time and reads at most
// `limit` bytes from its start. False, after the lines, when there is nothing
// to show.
bool slot_read(int32_t slot, uint32_t limit, SlotFile* out) {
    HANDLE h = save_file_open(slot, 1);
    if (h == INVALID_HANDLE_VALUE) {
        log_trace("open error SaveFileNo(%d)", (int)slot);
        return false;
    }
    FILETIME utc, local;
    LARGE_INTEGER size;
    // The chain stops at the first call that fails, and `size` is read only if all of them
    // succeeded. File times are kept in UTC, so the time is turned into local time before it is
    // split into fields.
    bool ok = GetFileTime(h, nullptr, nullptr, &utc) && FileTimeToLocalFileTime(&utc, &local) &&
              FileTimeToSystemTime(&local, &out->written) && GetFileSizeEx(h, &size);
    // Takes the smaller of file size and limit: with a limit of 1000, a 300-byte file gives 300
    // and a 5000-byte file gives 1000. A limit of 0 fetches the time alone and leaves `bytes`
    // null. An empty file also returns true with size 0, and the caller's parser has to judge it.
    uint32_t want = ok ? (uint64_t(size.QuadPart) < limit ? uint32_t(size.QuadPart) : limit) : 0;
    if (ok && want > 0) {
        out->bytes = static_cast<uint8_t*>(KivMemoryAlloc(want, 0));
        DWORD got = 0;
        // A short read counts as a failure. `size` then stays 0, and the block already allocated
        // is left to SlotFile's destructor.
        ok = out->bytes && ReadFile(h, out->bytes, want, &got, nullptr) && got == want;
        out->size = ok ? want : 0;
    }
    CloseHandle(h);
    if (!ok) log_error("read error SaveFileNo(%d)", (int)slot);
    return ok;
}

// The reason comes from the reader, so pass the same one that the failed savefmt call used.
void refuse_slot(int32_t slot, const kestrav::ByteReader& in) {
    log_error("save data error SaveFileNo(%d) : %s", (int)slot, in.error());
}

int32_t clamp32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

int32_t save_screen_priority(const CommandContext* c) {
    // The sum is made in 64 bits and then clamped. A base of 100 gives 4966; a base of 2147483647
    // stays at 2147483647, where a 32-bit sum would overflow.
    return clamp32(int64_t(kSaveScreenPriority) + c->layer_priority_base);
}

// The text becomes layer no's picture at (x, y), shown by the next run.
void draw_text_layer(CommandContext* c, uint32_t command, uint32_t no, const char* text, int32_t x, int32_t y) {
    SpriteLayer* layer = &c->layers.layer[no];
    if (ImageObject* image = layer->image) {
        KivSpriteCreateTextEx(image->sprite, text, x, y, -1);
        // The image puts its own position on the sprite every frame.
        image->pos.x = x;
        image->pos.y = y;
    } else {
        // The layer gets the image only once its sprite exists. If either step fails, the layer
        // stays empty, the image object is given back and nothing is queued.
        image = image_alloc(kImageLayer, no);
        if (image == nullptr) return;
        image->sprite = KivSpriteCreateText(KivRenderGetActive(), text, save_screen_priority(c), -1);
        if (image->sprite == 0) {
            log_error("sprite create error");
            image_free(image);
            return;
        }
        image->pos = {x, y, 0};
        layer->image = image;
        image_apply(image);
    }
    sprite_queue_push(command, no);
}

// Copies the thumbnail into the sprite at (x, y), cut to the sprite.
void blit_thumbnail(KivHandle sprite, const savefmt::Thumbnail& t, int32_t x, int32_t y) {
    SpriteInfo info;
    if (!KivSpriteGetInfo(sprite, &info)) return;
    int32_t pitch = 0, rows = 0;
    uint32_t* pixels = KivSpriteLock(sprite, &pitch, &rows);
    if (pixels == nullptr) return;
    // The pitch counts pixels, not bytes, because it is added to a uint32_t pointer. A row ends at
    // the smaller of surface width and pitch, so a copy cannot run into the next row.
    const int64_t width = info.surface_w < uint32_t(pitch) ? info.surface_w : pitch;
    // Clips the picture on all four sides, in 64 bits so that x plus width cannot overflow. With x
    // = -10, a thumbnail 160 wide and a sprite 100 wide, x0 is 0 and x1 is 100, and each row
    // copies 100 pixels starting at source column 10.
    const int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int64_t x1 = int64_t(x) + t.width < width ? int64_t(x) + t.width : width;
    const int64_t y1 = int64_t(y) + t.height < rows ? int64_t(y) + t.height : rows;
    // The test on x is needed too: a picture wholly to the left or right of the sprite makes x1 -
    // x0 zero or negative, and a negative count turned into size_t would be huge.
    for (int64_t row = y0; row < y1 && x0 < x1; ++row) {
        const uint8_t* from = t.pixels + ((row - y) * t.width + (x0 - x)) * 4;
        memcpy(pixels + row * pitch + x0, from, size_t(x1 - x0) * 4);
    }
    KivSpriteUnlock(sprite);
}

// Callers run this before they open the slot, so one bad index means that none of the words is
// written, rather than some of them.
bool temp_indices_ok(const char* command, std::initializer_list<uint32_t> indices) {
    for (uint32_t i : indices) {
        if (i >= kTempMemoryWords) {
            log_error("%s : TempMemory index out of range [%d]", command, (int)i);
            return false;
        }
    }
    return true;
}

// Indexed by SYSTEMTIME's wDayOfWeek, where 0 is Sunday, so the order of the entries matters.
const char* const kWeekdays[7] = {"日", "月", "火", "水", "木", "金", "土"};

// The thumbnail from an image, scaled to the thumbnail size; false when the
// image cannot be had.
bool thumbnail_from_image(CommandContext* c, const char* name) {
    SaveController& s = c->save_controller;
    KivHandle render = KivRenderGetActive();
    // Loaded with its pixels even during a scene skip: they are what gets saved.
    KivHandle sprite = sprite_load_on(render, name, kStageWidth, kStageHeight, 0, false);
    if (sprite == 0) return false;
    SpriteInfo info;
    KivSpriteGetInfo(sprite, &info);
    const uint64_t bytes = uint64_t(info.surface_w) * info.surface_h * 4;
    uint32_t* image =
        bytes && bytes <= 0xFFFFFFFFu ? static_cast<uint32_t*>(KivMemoryAlloc(uint32_t(bytes), 0)) : nullptr;
    int32_t pitch = 0, rows = 0;
    uint32_t* pixels = image ? KivSpriteLock(sprite, &pitch, &rows) : nullptr;
    // The lock is not tried without a buffer, so null pixels stands for a failure of either. A
    // locked area smaller than the stated surface is refused as well, because the copy below would
    // read past it.
    if (pixels == nullptr || uint32_t(pitch) < info.surface_w || uint32_t(rows) < info.surface_h) {
        if (pixels) KivSpriteUnlock(sprite);
        KivMemoryFree(image);
        KivSpriteRelease(render, sprite);
        return false;
    }
    // The scaling calls take a width and height but no pitch, so the rows are packed tightly
    // first. With a surface 100 wide and a pitch of 128, row 2 is read from pixel 256 and written
    // at pixel 200. The copy also lets the sprite be released before the scaling.
    for (uint32_t row = 0; row < info.surface_h; ++row)
        memcpy(image + size_t(row) * info.surface_w, pixels + size_t(row) * pitch, size_t(info.surface_w) * 4);
    KivSpriteUnlock(sprite);
    KivSpriteRelease(render, sprite);
    // Either the script's flag or the setting is enough for a mosaic. The result goes into the
    // controller's present buffer at its present size, so thumb_pixels must not be null;
    // cmd_load_thumbnail tests that before calling.
    if (s.mosaic || game_state_of(c)->settings.mosaic_thumbnails) {
        KivThumbnailCreateMosaicEx(s.thumb_pixels, s.thumb_width, s.thumb_height, image, info.surface_w, info.surface_h,
                                   kMosaicBlock);
    } else {
        KivThumbnailCreateEx(s.thumb_pixels, s.thumb_width, s.thumb_height, image, info.surface_w, info.surface_h);
    }
    KivMemoryFree(image);
    return true;
}

}  // namespace

int cmd_save_set_title(CommandContext* c) {
    uint32_t value = arg(c);
    c->save_controller.title_text = value;
    // The controller keeps the title's value, not its text, and cmd_save_get_title looks the text
    // up again when it draws. The fetch here serves the trace alone.
    if (KivDebugIs()) {
        char record[kShortRecord];
        get_text_record(record, &c->data, value, sizeof record);
        log_trace("save_set_title %s", record + 4);
    }
    return 1;
}

int cmd_get_save_time_vars(CommandContext* c) {
    int32_t slot = int32_t(arg(c));
    uint32_t i = arg(c), j = arg(c), k = arg(c);
    SlotFile f;
    // The limit of 0 asks for the time without any file contents. After a refusal TempMemory keeps
    // its old words; if two indices are equal, the later write wins.
    if (!temp_indices_ok("get_save_time_vars", {i, j, k}) || !slot_read(slot, 0, &f)) return 1;
    uint32_t* temp = c->memory.temp_memory;
    temp[i] = f.written.wHour;
    temp[j] = f.written.wMinute;
    temp[k] = f.written.wSecond;
    return 1;
}

int cmd_get_save_date_vars(CommandContext* c) {
    int32_t slot = int32_t(arg(c));
    uint32_t i = arg(c), j = arg(c), k = arg(c), l = arg(c);
    SlotFile f;
    if (!temp_indices_ok("get_save_date_vars", {i, j, k, l}) || !slot_read(slot, 0, &f)) return 1;
    uint32_t* temp = c->memory.temp_memory;
    // The fields go out as Windows gives them: months count from 1, weekdays from 0 for Sunday, so
    // a Tuesday stores 2.
    temp[i] = f.written.wYear;
    temp[j] = f.written.wMonth;
    temp[k] = f.written.wDay;
    temp[l] = f.written.wDayOfWeek;
    return 1;
}

int cmd_save_set_thumbnail_size(CommandContext* c) {
    uint32_t width = arg(c), height = arg(c);
    SaveController& s = c->save_controller;
    log_trace("save_set_thumbnail_size  %d, %d", (int)width, (int)height);
    const uint64_t bytes = uint64_t(width) * height * 4;
    if (width == 0 || height == 0 || bytes > savefmt::kMaxThumbnailBytes) {
        log_error("save_set_thumbnail_size : %d x %d does not fit a save", (int)width, (int)height);
        return 1;
    }
    // The old thumbnail stays until the new one is had.
    uint32_t* pixels = static_cast<uint32_t*>(KivMemoryAlloc(uint32_t(bytes), 0));
    if (pixels == nullptr) {
        log_error_log("save_set_thumbnail_size : memory allocate error %d x %d", (int)width, (int)height);
        return 1;
    }
    // The block and its three size fields change together, because a snapshot writes thumb_bytes
    // bytes from thumb_pixels and a stale size would read past the block. Nothing is drawn into
    // the new block here; a capture or load_thumbnail fills it.
    KivMemoryFree(s.thumb_pixels);
    s.thumb_pixels = pixels;
    s.thumb_width = width;
    s.thumb_height = height;
    s.thumb_bytes = uint32_t(bytes);
    return 1;
}

int cmd_thumbnail_set(CommandContext* c) {
    uint32_t no = arg(c);
    int32_t slot = int32_t(arg(c));
    int32_t x = int32_t(arg(c)), y = int32_t(arg(c));
    SpriteLayer* layer = layer_checked(c, no);
    SlotFile f;
    // The pixels lie behind the save text in the file, so kHeadBytes, which is enough for the
    // title and the text, would not reach them.
    if (layer == nullptr || !slot_read(slot, kSaveBufferBytes, &f)) return 1;
    kestrav::ByteReader in(f.bytes, f.size);
    savefmt::Thumbnail t;
    if (!savefmt::read_thumbnail(in, &t)) {
        refuse_slot(slot, in);
        return 1;
    }
    KivHandle sprite;
    if (layer->image == nullptr) {
        ImageObject* image = image_alloc(kImageLayer, no);
        if (image == nullptr) return 1;
        sprite = KivSpriteCreate(KivRenderGetActive(), int(t.width), int(t.height), save_screen_priority(c));
        if (sprite == 0) {
            log_error("sprite create error");
            image_free(image);
            return 1;
        }
        image->sprite = sprite;
        image->pos = {x, y, 0};
        layer->image = image;
        KivSpriteSetPos(sprite, float(x), float(y), 0.0f);
        // A new sprite has the thumbnail's own size and carries (x, y) as its position, so the
        // picture starts at its corner and the trace shows 0, 0. With an existing image, (x, y) is
        // instead a point inside its sprite, which does not move.
        x = y = 0;
    } else {
        sprite = layer->image->sprite;
    }
    blit_thumbnail(sprite, t, x, y);
    log_trace("thumbnail_set  %d, %d, %d, %d", (int)no, (int)slot, (int)x, (int)y);
    sprite_queue_push(kQueueSaveShow5, no);
    return 1;
}

int cmd_save_get_title(CommandContext* c) {
    uint32_t no = arg(c);
    int32_t slot = int32_t(arg(c));
    int32_t x = int32_t(arg(c)), y = int32_t(arg(c));
    SlotFile f;
    if (layer_checked(c, no) == nullptr || !slot_read(slot, kHeadBytes, &f)) return 1;
    kestrav::ByteReader in(f.bytes, f.size);
    uint32_t title = 0;
    if (!savefmt::read_title(in, &title)) {
        refuse_slot(slot, in);
        return 1;
    }
    char record[kShortRecord];
    get_text_record(record, &c->data, title, sizeof record);
    {
        EngineFontKept kept;
        // The title takes just its size from the save screens' font; colours, type and effect stay
        // as the engine has them.
        KivFontSetFontSize(c->save_controller.font_size);
        draw_text_layer(c, kQueueSaveShow6, no, record + 4, x, y);
    }
    log_trace("save_get_title  %d, %d, %d, %d", (int)no, (int)slot, (int)x, (int)y);
    return 1;
}

int cmd_save_set_font_size(CommandContext* c) {
    uint32_t size = arg(c);
    // Kept in 16 bits: 65537 is stored as 1, while the trace shows 65537.
    c->save_controller.font_size = uint16_t(size);
    log_trace("save_set_font_size %d", (int)size);
    return 1;
}

int cmd_save_get_usermemory(CommandContext* c) {
    int32_t slot = int32_t(arg(c));
    uint32_t index = arg(c);
    // Tested before the slot is opened, so a bad index costs no file read.
    if (index >= kUserMemoryWords) {
        log_error("save_get_usermemory : UserMemory index out of range [%d]", (int)index);
        return 1;
    }
    SlotFile f;
    if (!slot_read(slot, kSaveBufferBytes, &f)) return 1;
    kestrav::ByteReader in(f.bytes, f.size);
    uint32_t value = 0;
    if (!savefmt::read_user_word(in, index, &value)) {
        refuse_slot(slot, in);
        return 1;
    }
    // Reached only when the word was read; the refusals above return without setting a result.
    set_result(c, value);
    log_trace("[%d] save_get_usermemory", (int)value);
    return 1;
}

int cmd_save_thumbnail_mosaic_set(CommandContext* c) {
    uint32_t flag = arg(c);
    // A flag of 0 does not rule the mosaic out, since the mosaic_thumbnails setting can still turn
    // it on. The flag is also written into each snapshot and comes back with a load.
    c->save_controller.mosaic = flag;
    log_trace("save_thumbnail_mosaic_set %d", (int)flag);
    return 1;
}

int cmd_get_save_time(CommandContext* c) {
    uint32_t no = arg(c);
    int32_t slot = int32_t(arg(c));
    int32_t x = int32_t(arg(c)), y = int32_t(arg(c));
    uint32_t format = arg(c);
    if (layer_checked(c, no) == nullptr) return 1;
    if (format > 3) {
        log_error("get_save_time : format %d", (int)format);
        return 1;
    }
    SlotFile f;
    if (!slot_read(slot, 0, &f)) return 1;
    const SYSTEMTIME& t = f.written;
    char text[64];
    switch (format) {
    // Formats 2 and 3 are 0 and 1 without the seconds: five past nine and seven seconds gives
    // 09:05:07 in format 0 and 09:05 in format 2. Format 3 takes the default branch, as larger
    // values were refused above.
    case 0: snprintf(text, sizeof text, "%02d:%02d:%02d", t.wHour, t.wMinute, t.wSecond); break;
    case 1: snprintf(text, sizeof text, "%02d時%02d分%02d秒", t.wHour, t.wMinute, t.wSecond); break;
    case 2: snprintf(text, sizeof text, "%02d:%02d", t.wHour, t.wMinute); break;
    default: snprintf(text, sizeof text, "%02d時%02d分", t.wHour, t.wMinute); break;
    }
    EngineFontKept kept;
    use_save_screen_font(c->save_controller);
    draw_text_layer(c, kQueueSaveShowD, no, text, x, y);
    return 1;
}

int cmd_get_save_date(CommandContext* c) {
    uint32_t no = arg(c);
    int32_t slot = int32_t(arg(c));
    int32_t x = int32_t(arg(c)), y = int32_t(arg(c));
    uint32_t format = arg(c);
    if (layer_checked(c, no) == nullptr) return 1;
    if (format > 1) {
        log_error("get_save_date : format %d", (int)format);
        return 1;
    }
    SlotFile f;
    if (!slot_read(slot, 0, &f)) return 1;
    const SYSTEMTIME& t = f.written;
    char text[64];
    if (format == 0) {
        // The 02 is a least width, so a four-digit year is printed in full while month 3 becomes
        // 03.
        snprintf(text, sizeof text, "%02d/%02d/%02d", t.wYear, t.wMonth, t.wDay);
    } else {
        snprintf(text, sizeof text, "%02d/%02d/%02d (%s)", t.wYear, t.wMonth, t.wDay, kWeekdays[t.wDayOfWeek % 7]);
    }
    EngineFontKept kept;
    use_save_screen_font(c->save_controller);
    draw_text_layer(c, kQueueSaveShowE, no, text, x, y);
    return 1;
}

int cmd_save_set_text_rect(CommandContext* c) {
    uint32_t width = arg(c), height = arg(c);
    // Stored only; get_save_text wraps to this box the next time it draws, and text already on a
    // layer is not wrapped again.
    c->save_controller.text_rect_width = width;
    c->save_controller.text_rect_height = height;
    log_trace("save_set_text_rect  %d, %d", (int)width, (int)height);
    return 1;
}

int cmd_get_save_text(CommandContext* c) {
    uint32_t no = arg(c);
    int32_t slot = int32_t(arg(c));
    int32_t x = int32_t(arg(c)), y = int32_t(arg(c));
    SlotFile f;
    if (layer_checked(c, no) == nullptr || !slot_read(slot, kHeadBytes, &f)) return 1;
    kestrav::ByteReader in(f.bytes, f.size);
    char text[savefmt::kSaveTextBytes];
    if (!savefmt::read_save_text(in, text)) {
        refuse_slot(slot, in);
        return 1;
    }
    const SaveController& s = c->save_controller;
    {
        EngineFontKept kept;
        // Must come before the wrapping, which asks the engine for the size set here.
        use_save_screen_font(s);
        char lines[layout::kTextBytes];
        // The engine's size: the one the glyphs are measured and drawn in.
        text_wrap_lines(lines, text, int32_t(s.text_rect_width), int32_t(s.text_rect_height), KivFontGetFontSize());
        draw_text_layer(c, kQueueSaveShow10, no, lines, x, y);
    }
    log_trace("get_save_text  %d, %d, %d, %d", (int)no, (int)slot, (int)x, (int)y);
    return 1;
}

int cmd_save_set_text(CommandContext* c) {
    uint32_t value = arg(c);
    char record[savefmt::kSaveTextBytes];
    get_text_record(record, &c->data, value, sizeof record);
    char expanded[layout::kTextBytes];
    text_expand(expanded, record + 4);
    static_assert(sizeof expanded <= sizeof(SaveController::save_text));
    SaveController& s = c->save_controller;
    // Snapshots write the whole array, so clearing it first keeps the end of a longer, earlier
    // text out of the file. The copy is at least one byte shorter than the array, which leaves a
    // closing zero.
    memset(s.save_text, 0, sizeof s.save_text);
    memcpy(s.save_text, expanded, strnlen(expanded, sizeof expanded - 1));
    log_trace("save_set_text %s", s.save_text);
    return 1;
}

int cmd_thumbnail_renew(CommandContext* c) {
    // With capture off, the thumbnail is a picture chosen by load_thumbnail, and a renewal must
    // not draw the screen over it.
    if (!c->save_controller.capture) return 1;
    save_thumbnail_capture(c);
    log_trace("thumbnail_renew");
    return 1;
}

int cmd_save_set_font_type(CommandContext* c) {
    uint32_t type = arg(c);
    // Cut to 16 bits like the font size. The date, time and save text use it; the title does not.
    c->save_controller.font_type = uint16_t(type);
    log_trace("save_set_font_type %d", (int)type);
    return 1;
}

int cmd_save_set_font_effect(CommandContext* c) {
    uint32_t effect = arg(c);
    c->save_controller.font_effect = uint16_t(effect);
    log_trace("save_set_font_effect %d", (int)effect);
    return 1;
}

int cmd_save_set_font_color(CommandContext* c) {
    uint32_t colour = arg(c), edge = arg(c);
    // The colours take effect at the next draw of a date, time or save text.
    c->save_controller.font_colour = colour;
    c->save_controller.edge_colour = edge;
    log_trace("save_set_font_color 0x%06X, 0x%06X", colour, edge);
    return 1;
}

int cmd_load_thumbnail(CommandContext* c) {
    uint32_t file = arg(c);
    SaveController& s = c->save_controller;
    // Hands the thumbnail back to screen capture. The present picture stays until the next capture
    // replaces it.
    if (file == kValueNone) {
        s.capture = 1;
        return 1;
    }
    // Keeps save_state_serialize from capturing the screen over this picture at the next save
    // point. It is cleared before the image is loaded, so if loading fails the saves carry a
    // zeroed thumbnail, not a screen capture.
    s.capture = 0;
    char name[kFileNameBytes];
    resolve_file_value(name, &c->data, file, 1);
    if (!s.thumb_pixels) return 1;
    if (!thumbnail_from_image(c, name)) {
        memset(s.thumb_pixels, 0, s.thumb_bytes);
        return 1;
    }
    log_trace("load_thumbnail %s", name);
    return 1;
}
