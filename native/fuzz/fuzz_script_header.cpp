// The Script.src header check on any bytes: a script it takes starts inside
// its code, on a word or at the very end.
#include <cstdint>

#include "fuzz_check.h"
#include "vm/script_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  ScriptHeader h{};
  const char* why = "unset";
  bool ok = script_header_read(data, uint32_t(size), &h, &why);
  FUZZ_CHECK(ok == (why == nullptr));
  if (ok) {
    FUZZ_CHECK(h.magic == kScriptMagic);
    FUZZ_CHECK(h.start_pc >= kScriptHeaderBytes && h.start_pc <= size);
    FUZZ_CHECK(h.start_pc % 4 == 0 || h.start_pc == size);
  }
  return 0;
}
