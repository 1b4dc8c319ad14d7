/*
 * Picks single fields out of a slot file; each reader seeks to an absolute offset first, so it
 * does not depend on where the last call left the cursor.
 */
#include "save/slot_head.h"

namespace savefmt {

bool read_title(kestrav::ByteReader& in, uint32_t* title) {
    in.seek(kTitleOffset, "no title");
    uint32_t v = in.u32();
    if (!in.ok()) return false;
    *title = v;
    return true;
}

bool read_save_text(kestrav::ByteReader& in, char (&out)[kSaveTextBytes]) {
    in.seek(kSaveTextOffset, "no save text");
    return in.field_string(out, sizeof out, kSaveTextBytes);
}

bool read_thumbnail(kestrav::ByteReader& in, Thumbnail* out) {
    in.seek(kThumbWidthOffset, "no thumbnail");
    Thumbnail t;
    t.width = in.u32();
    t.height = in.u32();
    t.bytes = in.u32();
    in.skip(4);  // the capture flag
    if (!in.ok()) return false;
    // 160 by 120 pixels must come with 76800 bytes; the tests run in this order, and the first to
    // fail ends them.
    if (!in.check(t.width != 0 && t.height != 0, "empty thumbnail") ||
        !in.check(uint64_t(t.width) * t.height * 4 == t.bytes, "thumbnail byte count disagrees with its size") ||
        !in.check(t.bytes <= kMaxThumbnailBytes, "thumbnail larger than a save holds"))
        return false;
    t.pixels = in.take(t.bytes, "thumbnail pixels cut short");
    if (!in.ok()) return false;
    *out = t;
    return true;
}

bool read_user_word(kestrav::ByteReader& in, uint32_t index, uint32_t* out) {
    if (!in.check(index < kUserMemoryWords, "UserMemory index over 1023")) return false;
    Thumbnail t;
    if (!read_thumbnail(in, &t)) return false;
    // The pixels vary in length, so the words have no fixed offset: read_thumbnail leaves the
    // cursor behind them, and index 5 skips 20 bytes more.
    in.skip(uint64_t(index) * 4, "UserMemory cut short");
    uint32_t v = in.u32();
    if (!in.ok()) return false;
    *out = v;
    return true;
}

}  // namespace savefmt
