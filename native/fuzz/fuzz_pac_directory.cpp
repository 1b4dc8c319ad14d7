// The .pac header and directory checks on a whole archive's bytes. An
// archive that passes is written again by the fixture writer from what was
// read, and must read back the same.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kiv_pac.h"
#include "pac_directory.h"
#include "pac_writer.h"

using namespace kiv::pac;

namespace {

bool read_all(const uint8_t* data, size_t size, std::vector<Entry>& entries) {
  const char* why = nullptr;
  DirectoryPlace place;
  if (!read_header(data, size, size, &place, &why)) {
    FUZZ_CHECK(why);
    return false;
  }
  FUZZ_CHECK(place.offset >= kHeaderSize && uint64_t{place.offset} + place.size <= size);
  if (!read_directory(data + place.offset, place.size, place, size, &entries, &why)) {
    FUZZ_CHECK(why && entries.empty());
    return false;
  }
  FUZZ_CHECK(entries.size() == place.count);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Entry> entries;
  if (!read_all(data, size, entries)) return 0;
  uint64_t total = 0;
  for (const Entry& e : entries) {
    FUZZ_CHECK(!e.name.empty() && e.name.size() <= kMaxName);
    FUZZ_CHECK(e.offset >= kHeaderSize && uint64_t{e.offset} + e.size <= size);
    FUZZ_CHECK(normalise(e.name.data(), e.name.size()) == e.name);
    total += e.size;
  }
  if (total > (4u << 20)) return 0;  // members overlap freely; keep the rewrite small
  kestrav::fixtures::PacWriter w;
  for (const Entry& e : entries)
    w.add(e.name, std::vector<uint8_t>(data + e.offset, data + e.offset + e.size));
  std::vector<uint8_t> again = w.build();
  FUZZ_CHECK(!again.empty());
  std::vector<Entry> back;
  FUZZ_CHECK(read_all(again.data(), again.size(), back));
  FUZZ_CHECK(back.size() == entries.size());
  // The writer sorts by name; the first of equal names stays first.
  for (const Entry& e : back) {
    bool found = false;
    for (const Entry& f : entries)
      if (f.name == e.name && f.size == e.size) found = true;
    FUZZ_CHECK(found);
  }
  return 0;
}
