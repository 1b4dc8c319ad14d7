// The interception layer's x86-32 length decoder and trampoline planner on
// any bytes: words 0 and 1 are the function's and the trampoline's
// addresses, the rest is the function's code. A plan must copy whole
// instructions and send every branch where it went before.
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "kivhook_x86.h"

using namespace kivhook;

namespace {

uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

bool is_branch(InsnKind k) {
  return k == InsnKind::JmpRel8 || k == InsnKind::JccRel8 || k == InsnKind::JmpRel32 ||
         k == InsnKind::CallRel32 || k == InsnKind::JccRel32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint32_t source = rd32(data), trampoline = rd32(data + 4);
  const uint8_t* code = data + 8;
  const size_t avail = size - 8;

  Insn insn{};
  if (decode(code, avail, &insn)) {
    FUZZ_CHECK(insn.length >= 1 && insn.length <= 15 && insn.length <= avail);
    FUZZ_CHECK(insn.prefix_count + insn.opcode_length <= insn.length);
  }
  uint32_t to = 0;
  entry_step(code, avail, source, &to);

  TrampolinePlan plan{};
  if (plan_trampoline(code, avail, source, trampoline, &plan) != PlanError::None) return 0;
  FUZZ_CHECK(plan.copy_length >= kPatchSize && plan.copy_length <= avail);
  FUZZ_CHECK(plan.insn_count >= 1 && plan.insn_count <= kMaxCopiedInsns);
  FUZZ_CHECK(plan.code_length <= kMaxTrampolineCode && plan.code_length >= kPatchSize);
  FUZZ_CHECK(plan.source_offset[0] == 0 && plan.source_offset[plan.insn_count] == plan.copy_length);
  for (size_t i = 0; i < plan.insn_count; ++i) {
    const uint8_t s = plan.source_offset[i], t = plan.trampoline_offset[i];
    Insn a{}, b{};
    FUZZ_CHECK(decode(code + s, avail - s, &a));
    FUZZ_CHECK(s + a.length == plan.source_offset[i + 1]);
    FUZZ_CHECK(decode(plan.code + t, plan.code_length - kPatchSize - t, &b));
    FUZZ_CHECK(t + b.length == plan.trampoline_offset[i + 1]);
    if (is_branch(a.kind)) {
      FUZZ_CHECK(is_branch(b.kind));
      uint32_t was = source + s + a.length + static_cast<uint32_t>(a.rel);
      uint32_t now = trampoline + t + b.length + static_cast<uint32_t>(b.rel);
      FUZZ_CHECK(was == now);
    } else {
      FUZZ_CHECK(a.length == b.length && std::memcmp(code + s, plan.code + t, a.length) == 0);
    }
    uint32_t mapped = 0;
    FUZZ_CHECK(map_to_trampoline(plan, s, &mapped) && mapped == t);
  }
  // The jump back lands behind the copied bytes.
  const uint8_t* back = plan.code + plan.code_length - kPatchSize;
  FUZZ_CHECK(back[0] == 0xE9);
  FUZZ_CHECK(trampoline + plan.code_length + rd32(back + 1) == source + plan.copy_length);
  return 0;
}
