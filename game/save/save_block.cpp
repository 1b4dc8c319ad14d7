/*
 * Copies pieces one after another into a fixed buffer and stops for good at the first that does
 * not fit.
 */
#include "save/save_block.h"

#include <string.h>

#include "kiv.h"
#include "util/log.h"

void SaveOut::put(const void* data, uint32_t size) {
    if (overflowed_) return;
    // Compared with the room left, because cursor_ + size could wrap; a piece ending exactly at
    // capacity_ still fits.
    if (cursor_ > capacity_ || size > capacity_ - cursor_) {
        log_error("save buffer over");
        overflowed_ = true;
        return;
    }
    if (size) memcpy(buffer_ + cursor_, data, size);
    cursor_ += size;
}
