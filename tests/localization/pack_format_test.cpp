// The ZNPK index check and entry decoding on bytes: every kind round-trips
// through the writer, sizes come from the next data offset, and each kind
// of damage is refused with its reason, never read past.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "pack_format.h"
#include "znpk_writer.h"

using kestrav::fixtures::znpk_compress;
using kestrav::fixtures::ZnpkWriter;
using namespace MyPack;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The index fields are little-endian, so the lowest byte comes first. The top byte is cast to
// uint32_t before its shift, because a byte promotes to int and 0x80 << 24 does not fit a signed
// int. Nothing checks the range: the caller makes sure that at + 4 bytes exist.
uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// The inverse of get32. It overwrites four bytes in place and does not grow the vector, so those
// bytes must exist already.
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A picture-like payload that compresses, and a few odd bytes.
Bytes sample(size_t n, uint8_t seed) {
    Bytes b(n);
    // Six bytes out of seven are the seed, which gives the runs a compressor needs, and every
    // seventh is seed + i cut to a byte. With seed 3, byte 0 is 3, bytes 1 to 6 are 3 and byte 7
    // is 10.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 7 == 0 ? seed + i : seed);
    return b;
}

// The outcome of one load. When ok is false, why holds "absent" or "span" from load itself, or
// else the reason the decoder gave.
struct Read {
    bool ok = false;
    Bytes data;
    std::string why;
};

// What the module's load gives for a name: the entry's bytes, decoded.
Read load(const Bytes& pack, const PackIndex& index, const std::string& name) {
    Read r;
    const auto found = index.names.find(name);
    // The comma sets the reason first and then returns r, with ok still false.
    if (found == index.names.end()) return r.why = "absent", r;
    const PackEntry& e = index.entries[found->second];
    uint64_t offset = 0, length = 0;
    // The span is checked against the pack's real size before any pointer is formed from it, so
    // both branches below can use offset and length as they are.
    if (!entry_span(e, pack.size(), &offset, &length)) return r.why = "span", r;
    // Stored entries have no raw size word and no decoding step: the span is the data. Every other
    // kind, unknown ones included, goes to decode_compressed, which has to refuse what it does not
    // know.
    if (e.kind == kKindStored) {
        r.ok = true;
        r.data.assign(pack.begin() + offset, pack.begin() + offset + length);
        return r;
    }
    std::unique_ptr<uint8_t[]> out;
    uint32_t raw = 0;
    const char* why = "";
    r.ok = decode_compressed(e.kind, pack.data() + offset, length, &out, &raw, &why);
    r.why = why;
    // A raw size of 0 is a success with empty data, so the copy is skipped and the result does not
    // depend on what out holds then.
    if (r.ok && raw) r.data.assign(out.get(), out.get() + raw);
    if (!r.ok) {
        EXPECT_EQ(out, nullptr) << "a refused entry keeps no buffer";
    }
    return r;
}

// Runs the index check over the whole vector. The reason starts as an empty string, so a caller's
// why gets a valid text even where parse_index sets none.
bool parse(const Bytes& pack, PackIndex* index, std::string* why = nullptr) {
    const char* reason = "";
    const bool ok = parse_index(pack.data(), pack.size(), index, &reason);
    if (why) *why = reason;
    return ok;
}

TEST(PackFormat, EveryKindRoundTrips) {
    ZnpkWriter w;
    const Bytes picture = sample(5000, 3), json = bytes_of("{\"100\":\"text\"}");
    w.add("STORED.VZT", picture, kKindStored);
    w.add("LZ4.VZT", picture, kKindLz4);
    w.add("STRINGS.JSON", json, kKindZstd);
    // An empty compressed entry still has a payload, because the raw size word comes first. A
    // stored one would have no bytes at all, which the writer accepts only when data follow it.
    w.add("EMPTY.VZT", Bytes{}, kKindZstd);
    w.add("EMPTY_LZ4.VZT", Bytes{}, kKindLz4);
    w.add("LAST.VZT", bytes_of("z"), kKindStored);
    const Bytes pack = w.build();
    ASSERT_FALSE(pack.empty()) << w.why();
    PackIndex index;
    std::string why;
    ASSERT_TRUE(parse(pack, &index, &why)) << why;
    ASSERT_EQ(index.entries.size(), 6u);
    EXPECT_EQ(load(pack, index, "STORED.VZT").data, picture);
    EXPECT_EQ(load(pack, index, "LZ4.VZT").data, picture);
    EXPECT_EQ(load(pack, index, "STRINGS.JSON").data, json);
    EXPECT_EQ(load(pack, index, "LAST.VZT").data, bytes_of("z"));
    for (const char* empty : {"EMPTY.VZT", "EMPTY_LZ4.VZT"}) {
        const Read r = load(pack, index, empty);
        EXPECT_TRUE(r.ok) << empty << ": raw size 0 is an empty entry";
        EXPECT_TRUE(r.data.empty()) << empty;
    }
    // The compressed kinds really are compressed, and the stored one is not.
    EXPECT_EQ(index.entries[0].size, picture.size());
    // The half is a loose bound: it proves that the picture was compressed without tying the test
    // to the exact output of one LZ4 release.
    EXPECT_LT(index.entries[1].size, picture.size() / 2);
    EXPECT_EQ(load(pack, index, "strings.json").why, "absent") << "names compare with case";
}

TEST(PackFormat, SizesComeFromTheNextDataOffsetAndTheLastNameWins) {
    // Header, index of four, one name area, then the data; entries 0 and 1
    // share a data offset, entries 2 and 3 share the name "B".
    Bytes pack(12 + 4 * 12);
    put32(pack, 0, kPackMagic);
    put32(pack, 4, 1);
    // The third header word is the record count. Each record is 12 bytes: name offset, kind, data
    // offset. No size is stored, which is why the sizes below must be worked out.
    put32(pack, 8, 4);
    // The length is given because the literal holds NULs; without it the string would end after
    // "A". The names then start at 0, 2 and 4 within the area.
    const std::string names = std::string("A\0Z\0B\0", 6);
    // The names start at 12 + 4 * 12 = 60, and with their six bytes the data start at 66.
    const uint32_t names_at = static_cast<uint32_t>(pack.size());
    pack.insert(pack.end(), names.begin(), names.end());
    const uint32_t data_at = static_cast<uint32_t>(pack.size());
    const std::string data = "0123456789";
    pack.insert(pack.end(), data.begin(), data.end());
    const uint32_t records[4][3] = {
        {names_at, kKindStored, data_at},          // A: same offset as Z, lower index: size 0
        {names_at + 2, kKindStored, data_at},      // Z: up to B's data
        {names_at + 4, kKindStored, data_at + 4},  // B: up to the next B
        {names_at + 4, kKindStored, data_at + 7},  // B again: to the end
    };
    // Field k of record i is at 12 + 12 * i + 4 * k, so the data offset of record 2 is at 12 + 24
    // + 8 = 44.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) put32(pack, 12 + 12 * i + 4 * k, records[i][k]);
    PackIndex index;
    std::string why;
    ASSERT_TRUE(parse(pack, &index, &why)) << why;
    // The data offsets are 66, 66, 70 and 73 and the pack ends at 76. The differences are 0, 4, 3
    // and 3, and the last entry is measured against the end of the pack.
    EXPECT_EQ(index.entries[0].size, 0u);
    EXPECT_EQ(index.entries[1].size, 4u);
    EXPECT_EQ(index.entries[2].size, 3u);
    EXPECT_EQ(index.entries[3].size, 3u);
    // Both entries named "B" stay in entries; only the name lookup is overwritten by the later
    // one. Its data start at the seventh digit, hence "789" below.
    EXPECT_EQ(index.names.at("B"), 3u);
    EXPECT_EQ(load(pack, index, "B").data, bytes_of("789"));
    EXPECT_TRUE(load(pack, index, "A").ok);
    EXPECT_TRUE(load(pack, index, "A").data.empty());
}

TEST(PackFormat, EmptyPackIsValidAndShorterIsRefused) {
    Bytes pack(12);
    put32(pack, 0, kPackMagic);
    // The count word at offset 8 is left as the vector's zero, so the header alone is a whole
    // pack.
    put32(pack, 4, 1);
    PackIndex index;
    ASSERT_TRUE(parse(pack, &index));
    EXPECT_TRUE(index.entries.empty());
    EXPECT_TRUE(index.names.empty());
    EXPECT_EQ(ZnpkWriter().build(), pack) << "the writer's empty pack is these 12 bytes";
    // With 11 bytes the header itself is cut, and the check must fail on the size before it reads
    // the count.
    pack.pop_back();
    EXPECT_FALSE(parse(pack, &index));
}

TEST(PackFormat, DamagedIndexIsRefusedWithItsReason) {
    ZnpkWriter w;
    w.add("ONE.VZT", sample(64, 1), kKindStored);
    w.add("TWO.VZT", sample(64, 2), kKindZstd);
    const Bytes good = w.build();
    ASSERT_FALSE(good.empty()) << w.why();
    const size_t last_name = get32(good, 12 + 12);  // "TWO.VZT"
    struct Case {
        const char* what;
        void (*damage)(Bytes&, size_t last_name);
        const char* why;
    };
    // The largest count is chosen for its arithmetic: 12 + 12 * 0xFFFFFFFF is 12 * 2^32, which is
    // 0 in 32 bits, so an end computed that narrowly would seem to fit. The offsets 20 and 4 lie
    // inside the file but in the index (12 to 36 for two records) and in the header, so a plain
    // bounds check would let them through.
    const Case cases[] = {
        {"bad magic", [](Bytes& b, size_t) { b[0] = 'X'; }, "bad magic"},
        {"count past the end", [](Bytes& b, size_t) { put32(b, 8, 0x20000000u); }, "index past the end of the pack"},
        {"count near 2^32", [](Bytes& b, size_t) { put32(b, 8, 0xFFFFFFFFu); }, "index past the end of the pack"},
        {"truncated index", [](Bytes& b, size_t) { b.resize(12 + 12 + 6); }, "index past the end of the pack"},
        {"data offset at the end", [](Bytes& b, size_t) { put32(b, 12 + 8, static_cast<uint32_t>(b.size())); },
         "data offset past the end of the pack"},
        {"name offset past the end", [](Bytes& b, size_t) { put32(b, 12, 0xFFFFFFF0u); },
         "name offset past the end of the pack"},
        {"data inside the index", [](Bytes& b, size_t) { put32(b, 12 + 8, 20); },
         "name or data inside the header or index"},
        {"name inside the header", [](Bytes& b, size_t) { put32(b, 12, 4); },
         "name or data inside the header or index"},
        {"last name without terminator",
         [](Bytes& b, size_t at) {
             // The second name moved to the pack's end, its NUL gone.
             b.push_back('Q');
             b.push_back('Q');
             // The second record's name now starts at the two added bytes. No NUL follows up to
             // the end of the pack, so the search for the terminator has to stop there.
             put32(b, 12 + 12, static_cast<uint32_t>(b.size() - 2));
             (void)at;
         },
         "name without terminator"},
        {"name at the last byte, not empty",
         [](Bytes& b, size_t) {
             b.push_back('Q');
             // The offset itself is in range here; only the missing NUL makes the name bad.
             put32(b, 12 + 12, static_cast<uint32_t>(b.size() - 1));
         },
         "name without terminator"},
    };
    for (const Case& c : cases) {
        // Each case damages its own copy, so one case's change cannot cause the next one's
        // refusal.
        Bytes pack = good;
        c.damage(pack, last_name);
        PackIndex index;
        // A marker entry from before the call. A failed parse must leave the caller's index as it
        // was, so exactly this one name has to be there afterwards.
        index.names["KEPT"] = 7;
        std::string why;
        EXPECT_FALSE(parse(pack, &index, &why)) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        EXPECT_EQ(index.names.size(), 1u) << c.what << ": nothing half-filled";
    }
    // A name at the last byte is fine when it is the empty name.
    Bytes pack = good;
    pack.push_back(0);
    // The second record points at the NUL just added: its text has length zero and its terminator
    // is still inside the pack.
    put32(pack, 12 + 12, static_cast<uint32_t>(pack.size() - 1));
    PackIndex index;
    ASSERT_TRUE(parse(pack, &index));
    EXPECT_EQ(index.names.count(""), 1u);
}

TEST(PackFormat, DamagedEntriesFailToLoad) {
    const Bytes raw = sample(300, 9);
    // The compressed payloads begin with the raw size as a 32-bit word, here 300, followed by the
    // frame or block. That is the word with_raw_size changes.
    const Bytes zstd = znpk_compress(kKindZstd, raw.data(), raw.size());
    const Bytes lz4 = znpk_compress(kKindLz4, raw.data(), raw.size());
    ASSERT_FALSE(zstd.empty());
    ASSERT_FALSE(lz4.empty());
    // The payload is taken by value, so the shared zstd and lz4 vectors stay intact for the other
    // cases.
    auto with_raw_size = [](Bytes b, uint32_t size) {
        put32(b, 0, size);
        return b;
    };
    struct Case {
        const char* what;
        uint32_t kind;
        Bytes payload;
        // Null means that only the refusal is checked, not its wording.
        const char* why;
    };
    // The true raw size is 300, so 301 and 299 are wrong by one in either direction: the output
    // must fill the recorded size exactly, neither less nor more.
    const Case cases[] = {
        {"kind 0", 0, raw, nullptr},
        {"kind 4", 4, raw, nullptr},
        {"shorter than the raw size word", kKindZstd, Bytes{1, 0}, "entry shorter than its raw size"},
        {"raw size over the cap", kKindZstd, with_raw_size(zstd, kMaxRawSize + 1), "raw size over the limit"},
        {"raw size near 4 GiB", kKindLz4, with_raw_size(lz4, 0xFFFFFFF0u), "raw size over the limit"},
        {"zstd frame one byte short of the raw size", kKindZstd, with_raw_size(zstd, 301),
         "zstd frame records another size"},
        {"zstd frame one byte past the raw size", kKindZstd, with_raw_size(zstd, 299),
         "zstd frame records another size"},
        {"LZ4 block one byte short of the raw size", kKindLz4, with_raw_size(lz4, 301),
         "LZ4 block does not expand to its size"},
        {"LZ4 block one byte past the raw size", kKindLz4, with_raw_size(lz4, 299),
         "LZ4 block does not expand to its size"},
        {"truncated zstd frame", kKindZstd, Bytes(zstd.begin(), zstd.end() - 3),
         "zstd frame does not expand to its size"},
        {"not a zstd frame", kKindZstd, with_raw_size(lz4, 300), "not a zstd frame"},
    };
    for (const Case& c : cases) {
        ZnpkWriter w;
        // add_payload puts the bytes in as given. This is how unknown kinds and broken frames get
        // into a pack, since add refuses an unknown kind.
        w.add_payload("E", c.kind, c.payload);
        // A second entry ends the first one's span, so the damaged payload gets its exact length,
        // and it shows that one bad entry does not spoil the others.
        w.add("END", sample(8, 0), kKindStored);
        const Bytes pack = w.build();
        ASSERT_FALSE(pack.empty()) << w.why();
        PackIndex index;
        ASSERT_TRUE(parse(pack, &index)) << c.what << ": damage inside an entry passes the index check";
        const Read r = load(pack, index, "E");
        EXPECT_FALSE(r.ok) << c.what;
        if (c.why) {
            EXPECT_EQ(r.why, c.why) << c.what;
        }
        EXPECT_TRUE(load(pack, index, "END").ok) << c.what << ": the other entries still load";
    }
}

TEST(PackFormat, WriterRefusesWhatTheModuleWouldNotRead) {
    ZnpkWriter empty_last;
    empty_last.add("A", sample(4, 1), kKindStored);
    empty_last.add("B", Bytes{}, kKindStored);
    // An empty stored entry at the end would have its data offset equal to the pack's size, which
    // the index check refuses as past the end.
    EXPECT_TRUE(empty_last.build().empty());
    EXPECT_NE(empty_last.why().find("empty stored entry"), std::string::npos);

    ZnpkWriter empty_first;
    empty_first.add("B", Bytes{}, kKindStored);
    // With an entry behind it, the empty one shares that entry's data offset, and the difference
    // gives size 0.
    empty_first.add("A", sample(4, 1), kKindStored);
    const Bytes pack = empty_first.build();
    PackIndex index;
    ASSERT_TRUE(parse(pack, &index));
    EXPECT_EQ(index.entries[0].size, 0u);

    ZnpkWriter nul;
    // Names end at their first NUL in the pack, so this one would be read back as "A". The writer
    // refuses it instead.
    nul.add(std::string("A\0B", 3), sample(4, 1));
    EXPECT_TRUE(nul.build().empty());
    ZnpkWriter kind;
    kind.add("A", sample(4, 1), 7);
    EXPECT_TRUE(kind.build().empty());
}

TEST(PackFormat, BufferIdsAreNeverZero) {
    // Two draws use up the last two values and wrap the counter to 0. The third must not hand out
    // that 0, because a buffer id of 0 stands for an entry without a buffer.
    std::atomic<uint32_t> next{0xFFFFFFFEu};
    EXPECT_EQ(draw_buffer_id(next), 0xFFFFFFFEu);
    EXPECT_EQ(draw_buffer_id(next), 0xFFFFFFFFu);
    EXPECT_EQ(draw_buffer_id(next), 1u) << "0 is skipped when the counter wraps";
    std::atomic<uint32_t> zero{0};
    EXPECT_EQ(draw_buffer_id(zero), 1u);
}

}  // namespace
