#include "vm/script_header.h"

#include "byte_reader.h"

bool script_header_read(const uint8_t* bytes, uint32_t size, ScriptHeader* out, const char** reason) {
    kestrav::ByteReader r(bytes, size);
    ScriptHeader h;
    h.magic = r.u32();
    h.build_stamp = r.u32();
    h.start_pc = r.u32();
    const char* why = nullptr;
    if (!r.ok()) {
        why = "shorter than its header";
    } else if (h.magic != kScriptMagic) {
        why = "not a Sv20 script";
    } else if (h.start_pc < kScriptHeaderBytes || h.start_pc > size || (h.start_pc % 4 != 0 && h.start_pc != size)) {
        // The start pc may equal the size (nothing to run) but must not lie
        // in the header, past the end or between words.
        why = "start pc outside the code";
    }
    if (reason) *reason = why;
    if (why == nullptr && out) *out = h;
    return why == nullptr;
}
