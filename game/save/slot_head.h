// What the save screens read from a slot file without loading it: the title,
// the save text, the thumbnail and one UserMemory word (the layout is drawn
// in save_format.h). A slot file is outside input: each reader takes only the
// bytes it was given, checks every size and offset against them, and fails
// the reader with the reason when the field is not there whole.
//
// Platform-free: no windows.h.
#pragma once
#include <stdint.h>

#include "byte_reader.h"
#include "save/save_format.h"

namespace savefmt {

// The largest thumbnail a save can hold: the save buffer less the header and
// the machine state.
constexpr uint32_t kMaxThumbnailBytes = 1048576 - kHeaderBytes - kMachineStateBytes;

// The title's script value (offset 4).
bool read_title(kestrav::ByteReader& in, uint32_t* title);

// The 512-byte save text (offset 8), terminated within the 512 bytes.
bool read_save_text(kestrav::ByteReader& in, char (&out)[kSaveTextBytes]);

struct Thumbnail {
    uint32_t width;
    uint32_t height;
    uint32_t bytes;         // width x height x 4
    const uint8_t* pixels;  // bytes, inside the reader's data
};
// The thumbnail's size and pixels: both sides non-zero, the byte count
// width x height x 4 and no more than a save can hold, the pixels present.
bool read_thumbnail(kestrav::ByteReader& in, Thumbnail* out);

// UserMemory word `index` (0..1023), behind the file's own thumbnail.
bool read_user_word(kestrav::ByteReader& in, uint32_t index, uint32_t* out);

}  // namespace savefmt
