/*
 * Validates the header and directory of a .pac archive from bytes already in memory and turns them
 * into a list of entries. read_header fills in a DirectoryPlace only after its checks have passed;
 * the directory bytes it locates then go to read_directory, which splits them into a table of
 * fixed-size records and the name bytes behind it. Both stop at the first fault and give its
 * reason in *why.
 */
#include "pac_directory.h"

#include <cstring>

#include "byte_reader.h"
#include "kiv_pac.h"

namespace kiv::pac {
bool read_header(const uint8_t* hdr, size_t length, uint64_t size, DirectoryPlace* place, const char** why) {
  kestrav::ByteReader r(hdr, length);
  const uint8_t* magic = r.take(4);
  uint32_t version = r.u32();
  uint32_t count = r.u32(), dir_off = r.u32(), dir_size = r.u32();
  if (!r.ok() || length < kHeaderSize || size < kHeaderSize) return *why = "shorter than its header", false;
  if (std::memcmp(magic, kMagic, 4) != 0) return *why = "bad magic", false;
  if (version != kVersion) return *why = "unknown version", false;
  if (dir_off < kHeaderSize || !kestrav::span_fits(dir_off, dir_size, size))
    return *why = "directory outside the file", false;
  if (dir_size > kMaxDirectory) return *why = "directory too large", false;
  // Widened to 64 bits, because a 32-bit product of a huge count could wrap round to a small
  // number and pass.
  if (static_cast<uint64_t>(count) * kEntrySize > dir_size)
    return *why = "count larger than the directory", false;
  *place = DirectoryPlace{count, dir_off, dir_size};
  return true;
}

bool read_directory(const uint8_t* dir, size_t length, const DirectoryPlace& place, uint64_t size,
                    std::vector<Entry>* entries, const char** why) {
  entries->clear();
  kestrav::ByteReader r(dir, length);
  kestrav::ByteReader table = r.sub(0, static_cast<uint64_t>(place.count) * kEntrySize);
  kestrav::ByteReader names = r.sub(table.size(), r.size() - table.size());
  if (length != place.size || !r.ok()) return *why = "directory unreadable", false;
  // A fault leaves no half-filled list.
  auto refuse = [&](const char* reason) {
    entries->clear();
    *why = reason;
    return false;
  };
  entries->reserve(place.count);
  for (uint32_t i = 0; i < place.count; ++i) {
    // name_off counts from the end of the record table, while data_off counts from the start of
    // the file.
    uint32_t name_off = table.u32(), name_len = table.u16();
    table.skip(2);
    uint32_t data_off = table.u32(), data_size = table.u32();
    kestrav::ByteReader name_at = names.sub(name_off, name_len);
    if (name_len == 0 || name_len > kMaxName || !names.ok())
      return refuse("entry name outside the name table");
    const char* name = reinterpret_cast<const char*>(name_at.data());
    if (std::memchr(name, 0, name_len)) return refuse("entry name holds a NUL");
    if (data_off < kHeaderSize || !kestrav::span_fits(data_off, data_size, size))
      return refuse("entry data outside the file");
    // Duplicate names are not refused; each gets its own entry.
    entries->push_back(Entry{normalise(name, name_len), data_off, data_size});
  }
  return true;
}

}  // namespace kiv::pac
