/*
 * Runs a script that calls one command twice, then checks the count it logs and returns, and
 * follows that count through a save, a restore and a reset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "services/services.h"
#include "test_env.h"
#include "vm/machine.h"
#include "vm/modules.h"

using fixtures::imm;
using fixtures::reg;
using fixtures::ScriptAssembler;

TEST(Probe, CommandLogsCountsAndSaves) {
    ScriptAssembler a;
    a.call(cmd_id(6, 4), 5, {imm(42)});
    a.call(cmd_id(6, 4), 6, {imm(43)});
    park(a);
    TestGame t;
    t.load(a);
    uint32_t since = kiv_test()->log_last_seq();
    t.frame();
    EXPECT_TRUE(logged(since, "probe 42 (1)"));
    EXPECT_TRUE(logged(since, "probe 43 (2)"));
    EXPECT_EQ(t.reg(6), 2u);
    EXPECT_STREQ(command_name(cmd_id(6, 4)), "select_clear");

    std::vector<uint8_t> buffer(64);
    SaveOut out(buffer.data(), 64);
    modules_save(t.c(), out);
    EXPECT_EQ(out.cursor(), 4u);
    // A value unlike the saved 2 tells the two restores apart: with false the data is read but 9
    // stays, with true 2 comes back.
    t.c()->select.calls = 9;
    SaveIn check(buffer.data(), out.cursor());
    ASSERT_TRUE(modules_restore(t.c(), check, false));
    EXPECT_EQ(t.c()->select.calls, 9u);
    SaveIn apply(buffer.data(), out.cursor());
    ASSERT_TRUE(modules_restore(t.c(), apply, true));
    EXPECT_EQ(t.c()->select.calls, 2u);
    reset_game_state(t.c());
    EXPECT_EQ(t.c()->select.calls, 0u);
}
