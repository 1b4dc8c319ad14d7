// Our .pac archive format (version 1). All numbers little-endian.
// Shared by the engine's reader and the packer; not part of the game interface.
//
//   header, 24 bytes:  char magic[4] = "KPAC"; u32 version = 1; u32 count;
//                      u32 directory offset; u32 directory size; u32 reserved = 0
//   member data:       each member stored plain and contiguous, aligned to 16
//   directory:         count entries of 16 bytes, sorted by normalised name:
//                      u32 name offset (into the name table); u16 name length;
//                      u16 reserved; u32 data offset (in the file); u32 size
//                      then the name table (the rest of the directory): names
//                      without NULs, '\' as separator, Shift-JIS allowed
//
// Normalised names: '/' becomes '\', ASCII letters are upper-cased, and the
// trail byte of a Shift-JIS double-byte character is kept as it is.
// Readers check every field against the file size before use; duplicates
// resolve to the first entry. The writer is tools/fixtures/pac_writer.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::pac {

constexpr char kMagic[4] = {'K', 'P', 'A', 'C'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kMaxName = 255;
constexpr uint32_t kAlign = 16;

inline bool sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

inline std::string normalise(const char* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (sjis_lead(c) && i + 1 < n) {
      out.push_back(static_cast<char>(c));
      out.push_back(s[++i]);
      continue;
    }
    if (c == '/') c = '\\';
    else if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace kiv::pac
