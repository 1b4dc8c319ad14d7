// Messages, the script thread, random numbers and the debug output.
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>

#include <set>
#include <string>

#include "services/services.h"
#include "tables.h"
#include "test_env.h"
#include "vm/machine.h"

namespace {

using fixtures::imm;
using fixtures::Label;
using fixtures::reg;
using fixtures::ScriptAssembler;

// Counts the entries the call list holds under one tag. The tests take zero to mean that the
// handler or routine has returned, and one that it is still being run.
uint32_t tagged(TestGame& t, uint32_t tag) { return (uint32_t)KivListGetDataCount(t.c()->call_list, tag); }

// ---------------------------------------------------------------------------
// Messages

TEST(Message, PostedMessageRunsItsHandlerAtTheNextFrame) {
    ScriptAssembler a;
    Label handler = a.label();
    a.call(kCreateMessage, 0, {imm((int32_t)handler.number)});
    park(a);
    a.bind(handler);
    a.call(kGetMessage, 3);
    a.call(kGetMessageParam, 4, {reg(3)});
    // A second get_message within the same run of the handler. The first one took the posted
    // number, so this one gives 0xFFFFFFFF.
    a.call(kGetMessage, 5);
    a.add(reg(6), imm(1));
    a.ret();
    TestGame t;
    t.load(a);
    uint32_t since = kiv_test()->log_last_seq();
    t.frames(2);
    EXPECT_TRUE(logged(since, "create_message  1"));
    EXPECT_EQ(t.reg(6), 0u);
    // Slot 1 reaches the only handler the script created, just as slot 0 does in the next test.
    // The handler learns the slot from get_message and passes it to get_message_param to fetch the
    // posted value.
    post_message(t.c(), 1, 0x1234);  // as the text window's read mark does
    t.frame();
    EXPECT_EQ(t.reg(6), 1u);
    EXPECT_EQ(t.reg(3), 1u);
    EXPECT_EQ(t.reg(4), 0x1234u);
    EXPECT_EQ(t.reg(5), 0xFFFFFFFFu);  // nothing more posted
    EXPECT_TRUE(logged(since, "get_message  0x0001"));
    EXPECT_TRUE(logged(since, "get_message_param  0x00001234"));
    EXPECT_EQ(tagged(t, kTagDataEntry), 0u);  // the handler returned
    t.frames(3);
    EXPECT_EQ(t.reg(6), 1u);  // once per post

    // Out-of-range slots are refused.
    post_message(t.c(), 8, 1);
    EXPECT_EQ(t.c()->message.pending, 0u);
}

TEST(Message, DispatchWaitsWhileTheWorkProcessHasTheMachine) {
    ScriptAssembler a;
    Label handler = a.label();
    a.call(kCreateMessage, 0, {imm((int32_t)handler.number)});
    park(a);
    a.bind(handler);
    a.ret();
    TestGame t;
    t.load(a);
    t.frame();
    uint32_t pc = t.c()->machine.pc;
    post_message(t.c(), 0, 1);
    // message_dispatch is called directly rather than through a frame, so its result can be
    // checked. With worker set it returns false and touches neither pc nor the pending post; once
    // worker is cleared, that same post is delivered.
    t.c()->machine.worker = 1;
    EXPECT_FALSE(message_dispatch(t.c()));
    EXPECT_EQ(t.c()->machine.pc, pc);
    EXPECT_EQ(t.c()->message.pending, 1u);
    t.c()->machine.worker = 0;
    EXPECT_TRUE(message_dispatch(t.c()));
    EXPECT_NE(t.c()->machine.pc, pc);
}

TEST(Message, ParamSlotOutsideTheTableGivesZero) {
    ScriptAssembler a;
    // Register 4 starts at 77 so that the zero expected below proves the command wrote its result,
    // rather than leaving the register alone.
    a.mov(reg(4), imm(77));
    a.call(kGetMessageParam, 4, {imm(8)});
    a.call(kGetMessageParam, 5, {imm(-1)});
    TestGame t;
    t.load(a);
    t.frame();
    EXPECT_EQ(t.reg(4), 0u);
    EXPECT_EQ(t.reg(5), 0u);
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
}

// ---------------------------------------------------------------------------
// The script thread

// The main script creates the thread and counts its frames in register 1;
// the routine is written next.
void counting_main_with_thread(ScriptAssembler& a) {
    // The routine's label is bound as the last step of this helper, so whatever the caller
    // assembles next becomes the routine's body. The caller has to end that body with ret.
    Label routine = a.label();
    a.call(kCreateThread, 0, {imm((int32_t)routine.number)});
    Label loop = a.label();
    a.bind(loop);
    a.add(reg(1), imm(1));
    a.call(kWaitFrame, 0);
    a.jmp(loop);
    a.bind(routine);
}

TEST(Thread, RoutineRunsBesideTheMainScriptAndReturnsThroughItsOwnTag) {
    ScriptAssembler a;
    counting_main_with_thread(a);
    a.add(reg(2), imm(1));
    a.ret();
    TestGame t;
    t.load(a);
    uint32_t since = kiv_test()->log_last_seq();
    t.frame();
    EXPECT_TRUE(logged(since, "create_thread 1"));
    // Frame 1 only creates the thread, and the routine first runs in frame 2. After frame n the
    // main script has therefore counted n and the routine n - 1, ending at 6 and 5.
    for (int n = 2; n <= 6; ++n) {
        t.frame();
        // The routine returned and the main script still ran in the frame.
        EXPECT_EQ(t.reg(1), (uint32_t)n);
        EXPECT_EQ(t.reg(2), (uint32_t)n - 1);
        // Neither tag may keep an entry once the frame is over; one left behind per run would make
        // the call list grow with every frame.
        EXPECT_EQ(tagged(t, kTagThreadReturn), 0u);
        EXPECT_EQ(tagged(t, kTagDataEntry), 0u);
        EXPECT_EQ(t.c()->thread.running, 0u);
    }
}

TEST(Thread, WaitingRoutineHoldsTheMainScript) {
    ScriptAssembler a;
    counting_main_with_thread(a);
    // 48 ms is three frames of 16 ms. The routine starts to wait in frame 2, frames 3 and 4 bring
    // it to 32 ms, and frame 5 ends the wait.
    a.call(kWait, 0, {imm(48), imm(0)});
    a.add(reg(3), imm(1));
    a.ret();
    TestGame t;
    t.load(a);
    t.frame();
    t.frame();  // enters the routine, which waits
    EXPECT_EQ(t.c()->thread.running, 1u);
    EXPECT_EQ(tagged(t, kTagThreadReturn), 1u);
    t.frames(2);
    EXPECT_EQ(t.reg(1), 1u);
    EXPECT_EQ(t.reg(3), 0u);
    t.frame();  // 48 ms: the wait ends, then the routine returns
    EXPECT_EQ(t.reg(3), 1u);
    // The frame that ends the wait does not advance the main script, although the routine returns
    // in it. In the previous test, where the routine does not wait, both run in the same frame.
    EXPECT_EQ(t.reg(1), 1u);
    EXPECT_EQ(tagged(t, kTagThreadReturn), 0u);
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
}

TEST(Thread, ExitInsideTheRoutineLetsALaterCreateRunItAgain) {
    ScriptAssembler a;
    Label routine = a.label();
    Label skip = a.label();
    a.call(kCreateThread, 0, {imm((int32_t)routine.number)});
    Label loop = a.label();
    a.bind(loop);
    a.add(reg(1), imm(1));
    // eq leaves its result in its first operand, so the counter is copied to register 9 first.
    // Comparing register 1 itself would destroy the frame count.
    a.mov(reg(9), reg(1));
    a.eq(reg(9), imm(3));
    a.jz(skip, reg(9));
    a.call(kCreateThread, 0, {imm((int32_t)routine.number)});
    a.bind(skip);
    a.call(kWaitFrame, 0);
    a.jmp(loop);
    a.bind(routine);
    a.add(reg(2), imm(1));
    // Without exit_thread the routine would run again in each frame, as the first thread test
    // shows. With it, exists drops to 0 after one run, and register 2 stays put until the main
    // script creates the thread again.
    a.call(kExitThread, 0);
    a.ret();
    TestGame t;
    t.load(a);
    t.frames(2);
    EXPECT_EQ(t.reg(2), 1u);
    EXPECT_EQ(t.c()->thread.running, 0u);
    EXPECT_EQ(t.c()->thread.exists, 0u);
    t.frames(3);  // frame 3 creates it again, frame 4 runs it
    EXPECT_EQ(t.reg(2), 2u);
}

// ---------------------------------------------------------------------------
// random

TEST(Random, RangeIsAlwaysDefined) {
    // The expected value is the lower bound plus r modulo the number of values, with r taken as
    // unsigned. For -10..-5 and 0xFFFFFFFF the remainder by 6 is 3, giving -7; a signed -1 would
    // land below the range. The whole range has 2^32 values, a count that does not fit in 32 bits.
    struct Case {
        int32_t lo, hi;
        uint32_t r;
        int32_t expected;
    } cases[] = {
        {1, 6, 0, 1},
        {1, 6, 5, 6},
        {1, 6, 6, 1},
        {1, 6, 0x7FFFFFFF, 1 + 0x7FFFFFFF % 6},
        {7, 7, 12345, 7},
        {5, 4, 0, 4},  // hi = lo - 1: the bounds swap
        {5, 4, 1, 5},
        {6, 1, 9, 1 + 9 % 6},            // hi < lo
        {INT_MIN, INT_MAX, 0, INT_MIN},  // the whole range: 2^32 values
        {INT_MIN, INT_MAX, 0xFFFFFFFFu, INT_MAX},
        {-10, -5, 0xFFFFFFFFu, -10 + (int32_t)(0xFFFFFFFFu % 6)},  // a negative engine value
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.lo) + ".." + std::to_string(k.hi) + " r=" + std::to_string(k.r));
        EXPECT_EQ(random_in_range(k.lo, k.hi, k.r), k.expected);
    }
}

TEST(Random, CommandGivesEveryValueOfTheRange) {
    ScriptAssembler a;
    a.call(kRandom, 1, {imm(1), imm(6)});
    a.call(kRandom, 2, {imm(3), imm(2)});
    TestGame t;
    t.load(a);
    // A fixed seed makes the 200 draws repeatable, so the check that all six values turn up cannot
    // fail by chance from one run to the next.
    kiv_test()->seed(11);
    std::set<uint32_t> seen;
    for (int i = 0; i < 200; ++i) {
        // Sends the script back to its start, so each frame makes both draws anew.
        t.c()->machine.pc = t.c()->machine.start_pc;
        t.frame();
        ASSERT_GE((int32_t)t.reg(1), 1);
        ASSERT_LE((int32_t)t.reg(1), 6);
        ASSERT_TRUE(t.reg(2) == 2 || t.reg(2) == 3);
        seen.insert(t.reg(1));
    }
    EXPECT_EQ(seen.size(), 6u);
}

// ---------------------------------------------------------------------------
// Debug output

struct Resolved {
    std::string text, file;
};

// Both callbacks ignore the number they are asked for and answer from the Resolved behind the user
// pointer, cut to the capacity given. Each %t in one call thus yields the same text.
void text_of(void* user, uint32_t, char* out, size_t capacity) {
    snprintf(out, capacity, "%s", static_cast<Resolved*>(user)->text.c_str());
}
void file_of(void* user, uint32_t, char* out, size_t capacity) {
    snprintf(out, capacity, "%s", static_cast<Resolved*>(user)->file.c_str());
}

// The values go into a zeroed array of seven, the number debug_format handles, so callers pass no
// more than seven. The resolver points at the parameter r, which lives until the call is over.
std::string format(const char* f, std::initializer_list<uint32_t> vs, Resolved r = {"T", "BG01"}) {
    uint32_t values[7] = {};
    int i = 0;
    for (uint32_t v : vs) values[i++] = v;
    PrintfResolver resolver{&r, text_of, file_of};
    char out[2048];
    debug_format(out, sizeof out, f, values, &resolver);
    return out;
}

TEST(DebugPrintf, Directives) {
    // %x prints eight upper-case hex digits, %d prints a signed number, and a capital letter works
    // like the small one. With eight %d and seven values, the eighth prints nothing.
    struct Case {
        const char* format;
        std::initializer_list<uint32_t> values;
        const char* expected;
    } cases[] = {
        {"a=%d b=%x", {5, 255}, "a=5 b=000000FF"},
        {"%D %X", {(uint32_t)-3, 0xABCu}, "-3 00000ABC"},
        {"[%t] [%F]", {1, 2}, "[T] [BG01]"},
        {"%q%d", {7}, "7"},                                      // another letter takes no value
        {"100% %", {}, "100% %"},                                // no letter: stands as written
        {"%d%d%d%d%d%d%d%d", {1, 2, 3, 4, 5, 6, 7}, "1234567"},  // at most seven
        {"%s%n%p", {1, 2, 3}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        EXPECT_EQ(format(k.format, k.values), k.expected);
    }
}

TEST(DebugPrintf, OutputIsBoundedAndNeverSplitsAPair) {
    // Literal text and seven long double-byte texts: more than the output holds.
    std::string pairs;
    while (pairs.size() < 274) pairs += "\x82\xA0";
    // This asks for 300 + 7 * 274 = 2218 bytes. After the 300 letters 1747 bytes are left, an odd
    // number, so 873 pairs fit and the text ends at 300 + 1746 = 2046.
    std::string f = std::string(300, 'F') + "%t%t%t%t%t%t%t";
    std::string out = format(f.c_str(), {1, 2, 3, 4, 5, 6, 7}, {pairs, ""});
    // 2047 bytes at most; the pair that would straddle the end is left out.
    EXPECT_EQ(out.size(), 2046u);
    for (size_t i = 300; i < out.size(); i += 2) {
        ASSERT_EQ((unsigned char)out[i], 0x82);
        ASSERT_EQ((unsigned char)out[i + 1], 0xA0);
    }
}

// A name taken from a string register comes out upper-cased and uncut, even when longer than the
// 32 bytes of a File.dat name. A web address keeps its case, and a plain number such as 1 picks
// the entry from File.dat.
TEST(DebugPrintf, FileNamesOfStringRegistersAreWhole) {
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> text = fixtures::text_table({{1, "%f|%F|%f"}}, false, &offsets);
    std::vector<uint8_t> files = fixtures::file_table({"BG01", "BG02"});
    const std::string name = "bg_" + std::string(60, 'n');
    const std::string url = "http://example/" + std::string(60, 'u');
    ScriptAssembler a;
    a.mov(reg(20), imm(1));
    a.shl(reg(20), imm(28));  // string register 0
    a.mov(reg(21), reg(20));
    a.add(reg(21), imm(1));  // string register 1
    a.call(kDebugPrintf, 0, {imm((int32_t)offsets[0]), reg(20), reg(21), imm(1), imm(0), imm(0), imm(0), imm(0)});
    TestGame t;
    t.load(a);
    t.set_text_table(text);
    // The game is given a pointer into the local vector here, and it is cleared again after the
    // frame.
    t.c()->data.file = files.data();
    t.c()->data.file_size = (uint32_t)files.size();
    strcpy(t.c()->memory.string_registers[0], name.c_str());
    strcpy(t.c()->memory.string_registers[1], url.c_str());
    kiv_test()->force(KIV_FORCE_DEBUGIS, 1);
    uint32_t since = kiv_test()->log_last_seq();
    t.frame();
    kiv_test()->force(KIV_FORCE_DEBUGIS, -1);
    t.c()->data.file = nullptr;
    EXPECT_TRUE(logged(since, ("BG_" + std::string(60, 'N') + "|" + url + "|BG02").c_str()));
}

TEST(DebugPrintf, ScriptTextIsPrintedAsData) {
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> text = fixtures::text_table({{1, "%s%s%n%x"}, {2, "a=%d b=%x"}}, false, &offsets);
    ScriptAssembler a;
    // debug_print must show the text exactly as stored. Used as a format, its directives would ask
    // for arguments that nobody passed.
    a.call(kDebugPrint, 0, {imm((int32_t)offsets[0])});
    // debug_printf takes eight arguments, the format and seven values, so the unused ones are
    // filled with 0.
    a.call(kDebugPrintf, 0, {imm((int32_t)offsets[1]), imm(5), imm(255), imm(0), imm(0), imm(0), imm(0), imm(0)});
    a.call(kDebugPrint, 0, {imm((int32_t)kValueNone)});
    TestGame t;
    t.load(a);
    t.set_text_table(text);
    kiv_test()->force(KIV_FORCE_DEBUGIS, 1);
    uint32_t since = kiv_test()->log_last_seq();
    t.frame();
    kiv_test()->force(KIV_FORCE_DEBUGIS, -1);
    EXPECT_TRUE(logged(since, "%s%s%n%x"));
    EXPECT_TRUE(logged(since, "a=5 b=000000FF"));
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);

    // Outside a debug run the arguments are still taken.
    t.c()->machine.pc = t.c()->machine.start_pc;
    // The same script runs again with debug output no longer forced. Commands that skipped their
    // arguments along with the printing would leave the stack depth above zero.
    t.frame();
    EXPECT_EQ(t.c()->memory.stack_depth, 0u);
}

}  // namespace
