#include "audio/mix_format.h"

#include <string.h>

#include "byte_reader.h"

namespace mix {

const char* parse(const uint8_t* data, size_t size, VoiceSet* out) {
    if (size > kMaxFileBytes) return "file too large";
    if (size % kRecordBytes != 0) return "partial record";
    kestrav::ByteReader r(data, size);
    VoiceSet set{};
    while (r.remaining() > 0 && set.count < kMaxVoices) {
        const uint8_t* record = r.take(kRecordBytes);
        if (record == nullptr) return r.error();
        // A name that fills its record would run into the next one.
        if (memchr(record, 0, kRecordBytes) == nullptr) return "unterminated name";
        memcpy(set.names[set.count++], record, kRecordBytes);
    }
    *out = set;
    return nullptr;
}

}  // namespace mix
