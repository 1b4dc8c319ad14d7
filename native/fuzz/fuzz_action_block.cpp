// The actions' save block on any bytes: a block that reads lies inside the
// input, and every slot it hands the rebuild runs only kinds, counts and
// targets the runner and the elements can take.
#include <cstdint>
#include <memory>

#include "byte_reader.h"
#include "fuzz_check.h"
#include "stage/action_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* slot = new ActionSlot;
  kestrav::ByteReader in(data, size);
  actfmt::Block b;
  if (!actfmt::read_block(in, &b)) {
    FUZZ_CHECK(!in.ok() && in.error());
    return 0;
  }
  FUZZ_CHECK(in.offset() <= size && b.active < kActionSlotCount);
  for (const uint8_t* image : b.slot) {
    if (image == nullptr) continue;
    FUZZ_CHECK(image >= data && actfmt::kSlotImageBytes <= static_cast<size_t>(data + size - image));
    actfmt::decode_slot(image, slot);
    FUZZ_CHECK(slot->running != 0 && slot->mode >= kActionRun && slot->mode <= kActionLoop);
    for (uint32_t l = 0; l < kActionLineCount; ++l) {
      const ActionLine& line = slot->line[l];
      FUZZ_CHECK(line.count >= 0 && line.count <= int32_t(kActionSectionCount) && line.runtime == 0);
      FUZZ_CHECK(slot->state[l].started == 0 && slot->state[l].section == 0);
      for (int32_t s = 0; s < line.count; ++s) {
        const uint32_t* w = line.section[s].word;
        FUZZ_CHECK(w[kActionWordKind] < kActionKindCount && w[kActionWordDuration] >= 1);
        if (w[kActionWordKind] != kActWait && w[kActionWordKind] != kActSound)
          FUZZ_CHECK(w[0] == 0xFFFFFFFFu || w[0] < actfmt::kTargetLimit);
      }
    }
  }
  return 0;
}
