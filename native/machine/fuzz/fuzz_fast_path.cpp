// The run loop's fast path against the instruction table: an input
// (machine_input.h) run by vm_run and by single vm_steps leaves the script
// memory, Mem.dat, the return entries, the commands called with their
// arguments and the log lines the same. Both runs must end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_check.h"
#include "machine_input.h"
#include "vm/machine.h"
#include "vm/operand.h"

namespace {

// Far above what the counted visits allow (machine_input.h).
constexpr uint32_t kCap = 4000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace machine_fuzz;
  const Folder folder = decode(data, size, false);
  std::vector<uint8_t> fast, table;
  {
    Machine machine(folder, kComparable);
    CommandContext* c = machine.c;
    FUZZ_CHECK(machine.script_loaded);
    uint32_t frames = 0;
    while (vm_word_fits(&c->machine, c->machine.pc) && frames < kCap) {
      vm_run(c);
      ++frames;
    }
    FUZZ_CHECK(frames < kCap);
    fast = snapshot(c);
  }
  {
    Machine machine(folder, kComparable);
    CommandContext* c = machine.c;
    uint32_t steps = 0;
    while (vm_step(c) && steps < kCap) ++steps;
    FUZZ_CHECK(steps < kCap);
    table = snapshot(c);
  }
  if (fast != table) {
    std::fprintf(stderr, "fast path and instruction table differ at %s\n",
                 first_difference(fast, table).c_str());
    std::abort();
  }
  return 0;
}
