/*
 * Turns the saved bytes of the actions into slot records in two stages. read_block walks the
 * block, notes where each running slot's image lies and checks the words that will later serve as
 * indexes or modes; decode_slot then copies one such image into an ActionSlot. Block holds
 * pointers into the reader's bytes, not copies, so those bytes must outlive it. decode_slot
 * reports no errors and relies on read_block having accepted the image first.
 */
#include "stage/action_format.h"

#include <string.h>

namespace actfmt {

namespace {

using kestrav::load_u32;

// The 8 bytes skipped are the line's count and runtime words.
const uint8_t* section_at(const uint8_t* line, uint32_t n) { return line + 8 + n * sizeof(ActionSection); }

// A target word the kind will look up in the pool. The wait ignores it and
// a sound's channel is checked where it plays.
bool target_ok(uint32_t kind, uint32_t target) {
    if (kind == kActWait || kind == kActSound) return true;
    // The comparison is unsigned, so -1 is the one negative target accepted.
    return target == 0xFFFFFFFFu || target < kTargetLimit;
}

const char* check_slot(const uint8_t* image) {
    const uint32_t mode = load_u32(image + offsetof(ActionSlot, mode));
    if (mode < kActionRun || mode > kActionLoop) return "actions: slot mode outside 1..3";
    for (uint32_t l = 0; l < kActionLineCount; ++l) {
        const uint8_t* line = image + kLinesAt + l * kLineBytes;
        const uint32_t count = load_u32(line);
        // Must precede the section loop, which would otherwise read past the line.
        if (count > kActionSectionCount) return "actions: section count outside 0..32";
        for (uint32_t s = 0; s < count; ++s) {
            const uint8_t* w = section_at(line, s);
            const uint32_t kind = load_u32(w + 4 * kActionWordKind);
            if (kind >= kActionKindCount) return "actions: element kind outside 0..19";
            if (load_u32(w + 4 * kActionWordDuration) == 0) return "actions: a section of 0 ms";
            if (!target_ok(kind, load_u32(w))) return "actions: target outside the image pool";
        }
    }
    return nullptr;
}

}  // namespace

bool read_block(kestrav::ByteReader& in, Block* out) {
    // Filled locally and copied out at the very end, so a refusal leaves the caller's block
    // untouched.
    Block b = {};
    b.active = in.u32();
    for (uint32_t& m : b.clear_mark) m = in.u32();
    for (uint32_t i = 0; i < kActionSlotCount; ++i) {
        const uint32_t running = in.u32();
        if (running != 0) b.slot[i] = in.take(kSlotImageBytes, "actions: slot image cut short");
        // Tested for each slot, before the image pointer from take is used.
        if (!in.ok()) return false;
        if (b.slot[i] && load_u32(b.slot[i]) != running) return in.fail("actions: two running flags of a slot differ");
    }
    if (b.active >= kActionSlotCount) return in.fail("actions: active slot outside 0..7");
    for (const uint8_t* image : b.slot)
        if (image)
            if (const char* reason = check_slot(image)) return in.fail(reason);
    *out = b;
    return true;
}

void decode_slot(const uint8_t* image, ActionSlot* out) {
    // Clears the line states and runtime references, which are not read from the image: a saved
    // pointer means nothing in a new process.
    memset(out, 0, sizeof(*out));
    out->running = load_u32(image);
    out->cycle_done = load_u32(image + 4);
    out->last_line = load_u32(image + 8);
    out->reserved = load_u32(image + 12);
    out->start = load_u32(image + 16);
    out->duration = load_u32(image + 20);
    out->mode = load_u32(image + 24);
    for (uint32_t l = 0; l < kActionLineCount; ++l) {
        const uint8_t* line = image + kLinesAt + l * kLineBytes;
        ActionLine& dst = out->line[l];
        dst.count = int32_t(load_u32(line));
        // A negative count copies nothing, and the second test keeps the index inside the array.
        for (int32_t s = 0; s < dst.count && s < int32_t(kActionSectionCount); ++s)
            for (uint32_t w = 0; w < kActionSectionWords; ++w)
                dst.section[s].word[w] = load_u32(section_at(line, uint32_t(s)) + 4 * w);
    }
}

}  // namespace actfmt
