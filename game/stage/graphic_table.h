// graphic.dat, the image attribute table, as bytes: the record, the check of
// a file image and the lookup. Platform-free (native build and fuzzing).
//
//   offset  size       content
//   0       16         header; byte 0 '$': everything from offset 16 on is
//                      scrambled (whole words; 1 to 3 trailing bytes stay)
//   16      255 x 8    buckets, one per first byte 0..254 of a name:
//                        u16 record count, u16 unused,
//                        u32 offset of the first record, counted from 2056
//   2056    n x 132    GraphicRecords; a bucket's records back to back
//
// A name is looked up in the bucket of its first byte and matched on all 32
// bytes of the NUL-padded name field.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kGraphicNameBytes = 32;

struct GraphicRecord {
    char name[kGraphicNameBytes];   // the lookup key, NUL-padded
    uint32_t flags;                 // kGraphic* masks; 0 = applies nothing
    char file[kGraphicNameBytes];   // loaded in place of the name
    char anime[kGraphicNameBytes];  // .ani started on the image (kGraphicAnime)
    int32_t priority_shift;         // steps of 134
    uint32_t render_mode;           // the engine gets mode + 1
    int32_t x, y;
    int32_t scale;   // percent
    uint32_t color;  // 0xAARRGGBB
    int32_t center_x, center_y;
};
static_assert(sizeof(GraphicRecord) == 132, "GraphicRecord is 132 bytes");
static_assert(offsetof(GraphicRecord, flags) == 32);
static_assert(offsetof(GraphicRecord, file) == 36);
static_assert(offsetof(GraphicRecord, anime) == 68);
static_assert(offsetof(GraphicRecord, priority_shift) == 100);
static_assert(offsetof(GraphicRecord, x) == 108);
static_assert(offsetof(GraphicRecord, color) == 120);
static_assert(offsetof(GraphicRecord, center_y) == 128);

constexpr uint32_t kGraphicRenderMode = 0x2000u;
constexpr uint32_t kGraphicAnime = 0x4000u;
constexpr uint32_t kGraphicCenter = 0x18000u;    // either bit
constexpr uint32_t kGraphicPosition = 0x60000u;  // either bit
constexpr uint32_t kGraphicColor = 0x80000u;
constexpr uint32_t kGraphicScale = 0x100000u;
constexpr uint32_t kGraphicAll = 0xFFFFFFFFu;

constexpr uint32_t kGraphicHeaderBytes = 16;
constexpr uint32_t kGraphicBucketCount = 255;
constexpr uint32_t kGraphicRecordsOffset = kGraphicHeaderBytes + kGraphicBucketCount * 8;  // 2056

struct GraphicBucket {
    uint16_t count;
    uint32_t offset;  // from the record area
};

// A checked view of a graphic.dat image; it points into the caller's bytes.
struct GraphicTable {
    GraphicBucket buckets[kGraphicBucketCount];
    const uint8_t* records;  // the record area
    uint64_t record_bytes;
    bool loaded;
};

// Checks an image already descrambled. Every bucket's records must lie
// inside the file: a file shorter than its header and bucket table, or with
// a bucket running past its end, is refused whole (false, *reason set, the
// table left unloaded).
bool graphic_table_parse(GraphicTable* table, const uint8_t* data, size_t size, const char** reason);

// The record of a name (up to 32 bytes, NUL-padded for the match). out is
// zeroed first and stays zero when nothing matches.
bool graphic_table_find(const GraphicTable* table, const char* name, GraphicRecord* out);

// A 32-byte field as a C string: copied and always terminated, since a full
// field has no NUL of its own.
void graphic_field(char (&out)[kGraphicNameBytes + 1], const char* field);
