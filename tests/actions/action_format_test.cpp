// The actions' save block as bytes: a block the fixture writer made reads
// back slot by slot, a load starts each slot's lines afresh, and each kind
// of damage is refused with its reason before anything is filled. Built for
// the host too.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "action_block.h"
#include "stage/action_format.h"

using namespace fixtures;

namespace {

// The tests turn a sample into bytes with action_block, change or cut those bytes, and hand them
// to read_block through a ByteReader. read_block checks the whole block and then fills a Block
// whose slot pointers lead into the same bytes, so the vector has to outlive it. decode_slot
// copies one such record into an ActionSlot. put_u32 does the damage: it overwrites four bytes,
// lowest first, and needs at + 4 to lie within the vector.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Slot 0 runs a move and a wait on line 0 and a sound on line 3; slot 2
// loops a circle. Active slot 5, marks on 1 and 7.
ActionBlock sample() {
    ActionBlock b;
    b.active = 5;
    b.marks[1] = 1;
    b.marks[7] = 1;
    // Slot 1 stays not running, so the reader has to find slot 2 after a slot that has no record.
    b.slots.resize(3);
    ActionBlockSlot& s = b.slots[0];
    s.running = 1;
    s.mode = 2;
    s.duration = 800;
    s.start = 123456;
    s.lines.resize(4);
    // A section is listed as kind, target, parameters and duration. Decoded, the target is word 0,
    // the parameters start at word 1, the kind is word 16 and the duration word 17.
    s.lines[0] = {{0, 17, {100, uint32_t(-20), 0}, 400}, {3, 0, {}, 200}};
    s.lines[3] = {{9, 99, {1, 500}, 10}};  // a channel past the pool: checked where it plays
    ActionBlockSlot& loop = b.slots[2];
    loop.running = 1;
    loop.mode = 3;
    loop.duration = 0xFFFFFFFFu;
    loop.lines = {{{18, 200, {0, 0, 100, 100, 128, 128, 0, 0, 2, 1}, 1000}}};
    return b;
}

TEST(ActionFormat, ABlockReadsBackSlotBySlot) {
    const std::vector<uint8_t> bytes = action_block(sample());
    kestrav::ByteReader in(bytes.data(), bytes.size());
    actfmt::Block b;
    ASSERT_TRUE(actfmt::read_block(in, &b)) << in.error();
    EXPECT_EQ(in.offset(), bytes.size());
    // The active slot and eight marks take 9 x 4 = 36 bytes, each slot has a flag word, and only
    // the two running slots have a record: 36 + 32 + 148792 = 148860.
    EXPECT_EQ(bytes.size(), 36u + 8 * 4 + 2 * 74396);
    EXPECT_EQ(b.active, 5u);
    EXPECT_EQ(b.clear_mark[1], 1u);
    EXPECT_EQ(b.clear_mark[0], 0u);
    EXPECT_EQ(b.clear_mark[7], 1u);
    EXPECT_EQ(b.slot[0], bytes.data() + action_slot_at(0, 0));
    EXPECT_EQ(b.slot[1], nullptr);
    // The second argument counts the records stored before this one: just that of slot 0, as slot
    // 1 has none.
    EXPECT_EQ(b.slot[2], bytes.data() + action_slot_at(2, 1));
    for (int i = 3; i < 8; ++i) EXPECT_EQ(b.slot[i], nullptr);

    // Kept on the heap for its size: 32 lines of 32 sections with at least 18 words each come to
    // 73728 bytes or more.
    auto s = std::make_unique<ActionSlot>();
    actfmt::decode_slot(b.slot[0], s.get());
    EXPECT_EQ(s->running, 1u);
    EXPECT_EQ(s->mode, 2u);
    EXPECT_EQ(s->duration, 800u);
    EXPECT_EQ(s->start, 123456u);
    for (const ActionLineState& st : s->state) {
        EXPECT_EQ(st.started, 0u) << "a load starts every line afresh";
        EXPECT_EQ(st.end_time, 0u);
        EXPECT_EQ(st.section, 0u);
    }
    EXPECT_EQ(s->line[0].count, 2);
    EXPECT_EQ(s->line[0].runtime, 0u) << "a saved runtime reference means nothing";
    const ActionSection& move = s->line[0].section[0];
    EXPECT_EQ(move.word[0], 17u);
    EXPECT_EQ(move.word[1], 100u);
    EXPECT_EQ(int32_t(move.word[2]), -20);
    EXPECT_EQ(move.word[16], 0u);
    EXPECT_EQ(move.word[17], 400u);
    EXPECT_EQ(s->line[0].section[1].word[16], 3u);
    EXPECT_EQ(s->line[3].section[0].word[0], 99u);
    EXPECT_EQ(s->line[1].count, 0);

    // Decodes into the object that still holds slot 0, so values left over from the first decode
    // would show.
    actfmt::decode_slot(b.slot[2], s.get());
    EXPECT_EQ(s->mode, 3u);
    EXPECT_EQ(s->duration, 0xFFFFFFFFu);
    EXPECT_EQ(s->line[0].section[0].word[9], 2u);
    EXPECT_EQ(s->line[0].section[0].word[10], 1u);
}

TEST(ActionFormat, DamageIsRefusedWithItsReason) {
    const size_t slot0 = action_slot_at(0, 0);
    struct Damage {
        const char* what;
        size_t at;
        uint32_t value;
        const char* reason;
    };
    // Most values lie just outside their range: 8 after 7, 33 after 32, 20 after 19. 0xFFFFFFFF is
    // a count of -1 when read as signed.
    const Damage cases[] = {
        {"active slot", 0, 8, "actions: active slot outside 0..7"},
        {"inner flag", slot0, 0, "actions: two running flags of a slot differ"},
        {"mode 0", slot0 + 24, 0, "actions: slot mode outside 1..3"},
        {"mode 4", slot0 + 24, 4, "actions: slot mode outside 1..3"},
        {"count", action_line_at(slot0, 5), 33, "actions: section count outside 0..32"},
        {"negative count", action_line_at(slot0, 0), 0xFFFFFFFFu, "actions: section count outside 0..32"},
        {"kind", action_word_at(slot0, 0, 1, 16), 20, "actions: element kind outside 0..19"},
        {"duration", action_word_at(slot0, 0, 0, 17), 0, "actions: a section of 0 ms"},
        {"target", action_word_at(slot0, 0, 0, 0), 1168, "actions: target outside the image pool"},
        {"slot 2 mode", action_slot_at(2, 1) + 24, 9, "actions: slot mode outside 1..3"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        // Fresh bytes for each case keep it to a single fault, so the reason can only belong to
        // that one.
        std::vector<uint8_t> bytes = action_block(sample());
        put_u32(bytes, d.at, d.value);
        kestrav::ByteReader in(bytes.data(), bytes.size());
        actfmt::Block b;
        // A value no block could give. In the last case the fault is in the second record, so 77
        // survives only if everything is checked before anything is written.
        b.active = 77;
        EXPECT_FALSE(actfmt::read_block(in, &b));
        // Building a std::string from a null pointer is undefined, so the test has to stop here
        // when no reason was set.
        ASSERT_NE(in.error(), nullptr);
        EXPECT_EQ(std::string(in.error()), d.reason);
        EXPECT_EQ(b.active, 77u) << "nothing filled";
    }
}

TEST(ActionFormat, WhatIsLeftAloneIsAccepted) {
    // Sections past a line's count, a wait's and a sound's targets, and a
    // slot's start time are never looked at by the checks.
    std::vector<uint8_t> bytes = action_block(sample());
    const size_t slot0 = action_slot_at(0, 0);
    put_u32(bytes, action_word_at(slot0, 0, 2, 16), 0xDEAD);
    put_u32(bytes, action_word_at(slot0, 0, 1, 0), 0x7FFFFFFF);
    // A move may have no target: 0xFFFFFFFF passes where 1168 is refused.
    put_u32(bytes, action_word_at(slot0, 0, 0, 0), 0xFFFFFFFFu);
    kestrav::ByteReader in(bytes.data(), bytes.size());
    actfmt::Block b;
    ASSERT_TRUE(actfmt::read_block(in, &b)) << in.error();
    auto s = std::make_unique<ActionSlot>();
    actfmt::decode_slot(b.slot[0], s.get());
    EXPECT_EQ(s->line[0].section[2].word[16], 0u) << "sections past the count are not taken";
    EXPECT_EQ(s->line[0].section[0].word[0], 0xFFFFFFFFu);
}

TEST(ActionFormat, ACutBlockIsRefusedAtEveryLength) {
    const std::vector<uint8_t> bytes = action_block(sample());
    // The cuts fall inside the first word, before, inside and right after the flag of slot 0, one
    // byte short of its record, and one word or one byte before the end.
    for (size_t n : {size_t(0), size_t(3), size_t(36), size_t(39), size_t(40), action_slot_at(0, 0) + 74395,
                     bytes.size() - 4, bytes.size() - 1}) {
        SCOPED_TRACE(n);
        // Only the length given to the reader shrinks. The vector stays whole, so reading past n
        // would find valid data and wrongly succeed.
        kestrav::ByteReader in(bytes.data(), n);
        actfmt::Block b;
        EXPECT_FALSE(actfmt::read_block(in, &b));
        EXPECT_FALSE(in.ok());
    }
}

}  // namespace
