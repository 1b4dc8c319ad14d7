// The .pac header and directory checks, on bytes already read: no file or
// platform calls, so that the same code builds natively for fuzzing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::pac {

// Directories are read whole; larger ones are refused before allocating.
constexpr uint32_t kMaxDirectory = 256u << 20;

// Where the directory lies, as the header gives it.
struct DirectoryPlace {
  uint32_t count = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct Entry {
  std::string name;  // normalised
  uint32_t offset;
  uint32_t size;
};

// Checks the header (`length` bytes at `header`) of a file of `file_size`
// bytes. False with a short reason in *why on any fault.
bool read_header(const uint8_t* header, size_t length, uint64_t file_size, DirectoryPlace* place,
                 const char** why);

// Checks every entry of the directory bytes (`length` of them, which must be
// place.size) and lists them in stored order. On a fault, false with the
// reason and an empty list.
bool read_directory(const uint8_t* dir, size_t length, const DirectoryPlace& place, uint64_t file_size,
                    std::vector<Entry>* entries, const char** why);

}  // namespace kiv::pac
