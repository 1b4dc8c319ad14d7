// Script.src and its tables from any bytes (machine_input.h), loaded through
// the game's loaders, plain or scrambled, and run: the run loop with its fast
// path and instruction table, commands that pop their arguments, script
// points that hold the machine, the work process, waits, every kind of
// return entry and the last process at the end. Each frame leaves the
// machine within its bounds.
#include <cstdint>

#include "fuzz_check.h"
#include "machine_input.h"
#include "vm/machine.h"
#include "vm/operand.h"

namespace {

constexpr int kFrames = 256;
constexpr int kRawSteps = 4096;

void check(const CommandContext* c) {
  const ScriptMachine& m = c->machine;
  FUZZ_CHECK(m.pc <= m.size);
  FUZZ_CHECK(c->code_overrun == 0);
  FUZZ_CHECK(m.script_point_depth <= kScriptPointSlots);
  FUZZ_CHECK(c->memory.stack_depth <= kValueStackSlots);
  FUZZ_CHECK(c->memory.esp <= kLocalStackWords);
  FUZZ_CHECK(c->memory.memory_stack_depth <= kMemoryStackLevels);
  FUZZ_CHECK(!vm_running(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace machine_fuzz;
  const Folder folder = decode(data, size, true);
  Machine machine(folder, kWithHolds);
  CommandContext* c = machine.c;
  ScriptMachine* m = &c->machine;
  if (!machine.script_loaded) {
    FUZZ_CHECK(m->code == nullptr);
    return 0;
  }
  if (folder.raw_script) {
    for (int i = 0; i < kRawSteps && vm_step(c); ++i) check(c);
    return 0;
  }
  for (int frame = 0; frame < kFrames && vm_word_fits(m, m->pc); ++frame) {
    vm_run(c);
    check(c);
    // The engine's work process, on this thread.
    if (vm_worker_active(c)) {
      vm_work_process(c);
      FUZZ_CHECK(!vm_worker_active(c));
      check(c);
    }
    // The wait that set the script point there is over.
    const uint32_t depth = m->script_point_depth;
    if (depth > 0 && m->pc == m->script_points[depth - 1]) script_point_pop();
  }
  // The game ends.
  m->last_process = folder.last_process;
  run_last_process(c);
  check(c);
  return 0;
}
