// Save files in the real kestrav.exe: a slot written in one run is loaded in
// a fresh one, and damaged copies of it are refused while the script goes on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e_game.h"

using namespace fixtures;
using kestrav::fixtures::GameFolder;

namespace {

constexpr uint32_t kSave = 0x000A0000u, kLoad = 0x000A0001u, kSavePoint = 0x000A000Bu;

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(SaveE2E, DamagedSlotsAreRefusedAndAGoodOneLoadsInAFreshRun) {
    constexpr int kDamaged = 9;
    // SystemMemory (kept in system.dat): [0] first run done, [5] the second
    // run went past every damaged load, [6] UserMemory[0] at the save point,
    // [7] passes through the save point.
    ScriptAssembler a;
    Label first = a.label();
    a.mov(reg(200), imm(0));
    a.mov(reg(5), sys(200));
    a.jz(first, reg(5));
    for (int slot = 1; slot <= kDamaged; ++slot) a.call(kLoad, 0, {imm(slot)});
    e2e::store(a, 5, imm(1234));
    a.call(kLoad, 0, {imm(0)});
    e2e::store(a, 8, imm(1));  // only when the good load failed
    a.end();
    a.bind(first);
    e2e::store(a, 0, imm(1));
    a.mov(reg(10), imm(0));
    a.mov(user(10), imm(4321));
    a.call(kSavePoint, 0, {imm(0)});
    a.mov(reg(10), imm(0));
    e2e::store(a, 6, user(10));
    a.mov(reg(200), imm(7));
    a.add(sys(200), imm(1));
    a.call(kSave, 0, {imm(0), imm(1)});
    a.end();
    const uint32_t code_size = (uint32_t)a.script().size();

    GameFolder game(e2e::folder_for("save_damaged"));
    ASSERT_TRUE(game.ok()) << game.error();
    ASSERT_TRUE(e2e::write_script_game(game, a));
    e2e::GameRun first_run = e2e::run_game(game, {.max_frames = 10});
    ASSERT_TRUE(first_run.clean()) << e2e::describe(first_run);
    auto good = kestrav::fixtures::read_file(game.save_dir() + "\\save000.dat");
    ASSERT_TRUE(good.has_value());
    const uint32_t T = 548 + 36864;

    using Edit = std::function<void(std::vector<uint8_t>&)>;
    const Edit edits[kDamaged] = {
        [](std::vector<uint8_t>& b) { b.resize(300); },
        [=](std::vector<uint8_t>& b) { b.resize(T + 1000); },
        [](std::vector<uint8_t>& b) { b.resize(b.size() - 2); },
        [](std::vector<uint8_t>& b) { b.insert(b.end(), 8, 0); },
        [](std::vector<uint8_t>& b) { b.resize(2 << 20); },
        [](std::vector<uint8_t>& b) { put_u32(b, 540, 36868); },
        [=](std::vector<uint8_t>& b) { put_u32(b, T + 38920, 65); },
        [=](std::vector<uint8_t>& b) { put_u32(b, 524, code_size + 4); },
        [=](std::vector<uint8_t>& b) { put_u32(b, T + 4096, 0xFFFFFFFF); },
    };
    for (int i = 0; i < kDamaged; ++i) {
        std::vector<uint8_t> bad = *good;
        edits[i](bad);
        char name[32];
        snprintf(name, sizeof name, "\\save%03d.dat", i + 1);
        ASSERT_TRUE(kestrav::fixtures::write_file(game.save_dir() + name, bad));
    }

    e2e::GameRun run = e2e::run_game(game, {.max_frames = 10});
    ASSERT_TRUE(run.clean()) << e2e::describe(run);
    int refused = 0;
    for (const std::string& line : run.lines("0")) refused += line.rfind("load error", 0) == 0;
    EXPECT_EQ(refused, kDamaged);
    auto sys = e2e::read_system_dat(game.save_dir());
    ASSERT_TRUE(sys.has_value());
    EXPECT_EQ(sys->memory[5], 1234u) << "the script went on after every refused load";
    EXPECT_EQ(sys->memory[6], 4321u) << "UserMemory came back from the file";
    EXPECT_EQ(sys->memory[7], 2u) << "the good load resumed at the save point";
    EXPECT_EQ(sys->memory[8], 0u);
}
