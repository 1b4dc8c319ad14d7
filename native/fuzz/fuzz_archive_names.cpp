// The names of an archive.dat set on any text. Byte 0 picks the set. Every
// name kept must stay inside the data folder; the rest are refused, never
// dropped silently.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "shell/startup_data.h"

namespace {

bool stays_inside(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  if (name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos) return false;
  if (name.find_first_of("\r\n \t|,") != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int n = data[0] % 8;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // up to its first NUL, as read
  std::vector<std::string> names, refused;
  bool found = archive_set_names(text.c_str(), n, &names, &refused);
  // Set n exists when the text before its first NUL has n commas.
  size_t commas = 0;
  for (const char* p = text.c_str(); *p; ++p) commas += *p == ',';
  FUZZ_CHECK(found == (commas >= static_cast<size_t>(n)));
  if (!found) FUZZ_CHECK(names.empty() && refused.empty());
  for (const std::string& name : names) FUZZ_CHECK(stays_inside(name));
  for (const std::string& name : refused) FUZZ_CHECK(!name.empty() && !stays_inside(name));
  // Without a refused list the same names are kept.
  std::vector<std::string> again;
  FUZZ_CHECK(archive_set_names(text.c_str(), n, &again, nullptr) == found && again == names);
  return 0;
}
