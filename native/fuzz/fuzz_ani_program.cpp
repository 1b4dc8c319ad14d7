// .ani programs on any bytes: every opcode reachable from the entry, through
// jumps and sub-animation labels, decodes inside the file or is refused, and
// a refusal always says why.
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "stage/ani_program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kAniMaxBytes) return 0;
  const uint32_t n = uint32_t(size);
  uint32_t entry = 0;
  const char* why = nullptr;
  if (!ani_entry(data, n, &entry, &why)) {
    FUZZ_CHECK(why != nullptr);
    return 0;
  }
  FUZZ_CHECK(entry < n);
  std::vector<uint8_t> seen(n, 0);
  std::vector<uint32_t> todo = {entry};
  while (!todo.empty()) {
    uint32_t pc = todo.back();
    todo.pop_back();
    while (pc < n && !seen[pc]) {
      seen[pc] = 1;
      AniOp op;
      why = nullptr;
      if (!ani_decode(data, n, pc, &op, &why)) {
        FUZZ_CHECK(why != nullptr);
        break;
      }
      FUZZ_CHECK(op.next_pc > pc && op.next_pc <= n);
      FUZZ_CHECK(op.count == ani_operand_count(op.code));
      if (op.code == kAniJump || op.code == kAniSub) {
        uint32_t target = 0;
        why = nullptr;
        if (!ani_label(data, n, op.operand[op.code == kAniJump ? 0 : 1], &target, &why)) {
          FUZZ_CHECK(why != nullptr);
          break;
        }
        if (op.code == kAniJump) {
          pc = target;
          continue;
        }
        todo.push_back(target);
      }
      pc = op.next_pc;
    }
  }
  return 0;
}
