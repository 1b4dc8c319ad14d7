/*
 * Turns an already descrambled image into a checked view and finds records in it by name. The
 * parse copies the bucket directory into the table but only points at the record area, so the
 * caller's bytes must outlive the table. The lookup has no bounds checks of its own and relies on
 * the ranges the parse verified.
 */
#include "stage/graphic_table.h"

#include <string.h>

#include "byte_reader.h"

using kestrav::ByteReader;

bool graphic_table_parse(GraphicTable* table, const uint8_t* data, size_t size, const char** reason) {
    memset(table, 0, sizeof(*table));
    const char* why = nullptr;
    ByteReader r(data, size);
    r.skip(kGraphicHeaderBytes, "shorter than its header");
    GraphicBucket buckets[kGraphicBucketCount];
    for (GraphicBucket& b : buckets) {
        b.count = r.u16();
        r.u16();
        b.offset = r.u32();
    }
    if (!r.ok()) {
        why = "shorter than its bucket table";
    } else {
        // The bucket table was read in full, so size is at least 2056 and this cannot wrap.
        uint64_t record_bytes = size - kGraphicRecordsOffset;
        for (GraphicBucket& b : buckets) {
            // An empty bucket is never read, whatever its offset says.
            if (b.count == 0) {
                b.offset = 0;
                continue;
            }
            // For example, 3 records at offset 264 need bytes 264 to 659 of the record area.
            if (!kestrav::span_fits(b.offset, uint64_t(b.count) * sizeof(GraphicRecord), record_bytes)) {
                why = "a bucket runs past the end";
                break;
            }
        }
        if (why == nullptr) {
            memcpy(table->buckets, buckets, sizeof(buckets));
            table->records = data + kGraphicRecordsOffset;
            table->record_bytes = record_bytes;
            table->loaded = true;
        }
    }
    if (reason) *reason = why;
    return why == nullptr;
}

bool graphic_table_find(const GraphicTable* table, const char* name, GraphicRecord* out) {
    memset(out, 0, sizeof(*out));
    if (table == nullptr || !table->loaded || name == nullptr) return false;
    uint8_t key[kGraphicNameBytes] = {};
    // A name of 32 bytes or more fills the key without a NUL; further bytes are ignored.
    memcpy(key, name, strnlen(name, kGraphicNameBytes));
    // First byte 255 has no bucket; an empty name searches bucket 0.
    if (key[0] >= kGraphicBucketCount) return false;
    const GraphicBucket& b = table->buckets[key[0]];
    const uint8_t* record = table->records + b.offset;
    for (uint32_t i = 0; i < b.count; ++i, record += sizeof(GraphicRecord)) {
        if (memcmp(record, key, kGraphicNameBytes) == 0) {
            memcpy(out, record, sizeof(*out));
            return true;
        }
    }
    return false;
}

void graphic_field(char (&out)[kGraphicNameBytes + 1], const char* field) {
    memcpy(out, field, kGraphicNameBytes);
    out[kGraphicNameBytes] = 0;
}
