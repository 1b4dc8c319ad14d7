#include "pac_directory.h"

#include <cstring>

#include "kiv_pac.h"

namespace kiv::pac {
namespace {

uint32_t rd32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool read_header(const uint8_t* hdr, size_t length, uint64_t size, DirectoryPlace* place, const char** why) {
  if (length < kHeaderSize || size < kHeaderSize) return *why = "shorter than its header", false;
  if (std::memcmp(hdr, kMagic, 4) != 0) return *why = "bad magic", false;
  if (rd32(hdr + 4) != kVersion) return *why = "unknown version", false;
  uint32_t count = rd32(hdr + 8), dir_off = rd32(hdr + 12), dir_size = rd32(hdr + 16);
  if (dir_off < kHeaderSize || static_cast<uint64_t>(dir_off) + dir_size > size)
    return *why = "directory outside the file", false;
  if (dir_size > kMaxDirectory) return *why = "directory too large", false;
  if (static_cast<uint64_t>(count) * kEntrySize > dir_size)
    return *why = "count larger than the directory", false;
  *place = DirectoryPlace{count, dir_off, dir_size};
  return true;
}

bool read_directory(const uint8_t* dir, size_t length, const DirectoryPlace& place, uint64_t size,
                    std::vector<Entry>* entries, const char** why) {
  entries->clear();
  if (length != place.size || static_cast<uint64_t>(place.count) * kEntrySize > length)
    return *why = "directory unreadable", false;
  const uint8_t* names = dir + static_cast<size_t>(place.count) * kEntrySize;
  size_t names_size = length - static_cast<size_t>(place.count) * kEntrySize;
  // A fault leaves no half-filled list.
  auto refuse = [&](const char* reason) {
    entries->clear();
    *why = reason;
    return false;
  };
  entries->reserve(place.count);
  for (uint32_t i = 0; i < place.count; ++i) {
    const uint8_t* e = dir + static_cast<size_t>(i) * kEntrySize;
    uint32_t name_off = rd32(e), name_len = rd16(e + 4), data_off = rd32(e + 8), data_size = rd32(e + 12);
    if (name_len == 0 || name_len > kMaxName || static_cast<uint64_t>(name_off) + name_len > names_size)
      return refuse("entry name outside the name table");
    const char* name = reinterpret_cast<const char*>(names + name_off);
    if (std::memchr(name, 0, name_len)) return refuse("entry name holds a NUL");
    if (data_off < kHeaderSize || static_cast<uint64_t>(data_off) + data_size > size)
      return refuse("entry data outside the file");
    entries->push_back(Entry{normalise(name, name_len), data_off, data_size});
  }
  return true;
}

}  // namespace kiv::pac
