// A fuzz input as a game's Script.src and script tables, the commands its
// script may call, and a machine to run it on. Shared by the script machine's
// fuzz targets, their seeds and their regression tests.
//
// Input (little-endian):
//
//   +0   u8   table modes, two bits each: Text.dat (bits 0-1), File.dat,
//             Mem.dat, Point.dat; 0 plain, 1 scrambled, 2 missing, 3 cut
//             shorter than its header
//   +1   u8   bit 0: the rest of the input is Script.src as it stands;
//             bit 1: no memory for the decoded cells (the code runs through
//             the instruction table only); bit 2: the game ends with the
//             last-process routine at block 1 + (bits 4-7) % (blocks - 1)
//   +2   u8   counted block visits before the run ends (1 to 16)
//   +3   u8   visits between yields (0: none)
//   +4   u8   start block
//   +5   u8   label count L
//   +6   u16  Text.dat body bytes, then File.dat's and Mem.dat's
//   +12  L    label targets: a block, or past the end (0xF0), between words
//             (0xF1), the end itself (0xF2), an offset that wraps (0xF3, 0xF4)
//        the three table bodies, cut to what the input holds
//        code words to the end of the input, and 1 to 3 bytes after them
//
// The code is cut into blocks at each word kBlockMark; each block starts
// with a call of the counting command, and every label leads to a block
// start (or nowhere). So the only ways back are a label, the start after a
// ret with nothing to return to, a return entry and a command that sets pc:
// each passes a counted visit or uses up one of the kEntryBudget return
// entries and pc moves the commands may make in a run. After its visits the
// run ends: the run is bounded whatever the code does. Point.dat is
// therefore always made here, whole words only; the other tables take any
// bytes. With the raw script bit, Script.src and Point.dat (the label bytes)
// are taken as they stand, and only a bounded count of single steps runs
// them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "vm/context.h"

namespace machine_fuzz {

constexpr uint32_t kBlockMark = 0x0001FFFFu;  // not an instruction
constexpr uint32_t kCounterCommand = 0x160000u;
constexpr uint32_t kCounterResult = 254;
constexpr uint32_t kMaxVisits = 16;
constexpr uint32_t kEntryBudget = 3;

enum TableMode : uint8_t { kPlain = 0, kScrambled = 1, kMissing = 2, kShort = 3 };
enum Table { kText = 0, kFile = 1, kMem = 2, kPoint = 3 };
constexpr const char* kTableNames[4] = {"Text.dat", "File.dat", "Mem.dat", "Point.dat"};

enum LabelTarget : uint8_t {
  kPastEnd = 0xF0,
  kBetweenWords = 0xF1,
  kAtEnd = 0xF2,
  kWrapping = 0xF3,
  kWrappingFar = 0xF4,
};

// What an input is, field by field (encode and decode are each other's
// inverse on what decode accepts).
struct Spec {
  uint8_t table_modes = 0;
  bool raw_script = false;
  bool undecoded = false;
  bool last_process = false;
  uint8_t last_process_block = 0;  // 0 to 15
  uint8_t visits = 4;
  uint8_t yield_period = 0;
  uint8_t start_block = 0;
  std::vector<uint8_t> labels;
  std::vector<uint8_t> text, file, mem;  // bodies, behind the 16-byte header
  std::vector<uint32_t> code;            // with kBlockMark words
  std::vector<uint8_t> tail;             // 0 to 3 bytes after the code words
  std::vector<uint8_t> raw;              // Script.src when raw_script
};

std::vector<uint8_t> encode(const Spec& spec);

// The game folder of an input.
struct Folder {
  std::vector<uint8_t> script;
  std::vector<uint8_t> tables[4];
  bool present[4] = {};
  bool raw_script = false;
  bool undecoded = false;
  uint32_t last_process = 0;  // code offset, 0 = none
  uint32_t visits = 1;
  uint32_t yield_period = 0;
};

// Without raw_allowed the raw script bit is ignored.
Folder decode(const uint8_t* data, size_t size, bool raw_allowed);

// Which commands the script may call:
// - modules 2 to 19, every slot: pop slot % 4 arguments, set a result, and
//   fail (return 0) in every eighth slot;
// - module 20: Text.dat records and File.dat names of popped operands,
//   string registers, the memory stack, the value stack, return entries,
//   lpop frames, the repeat rule, the scene skip flag, words of the code
//   after the call, a jump to a label, and pc put anywhere in the code;
// - module 22 slot 0: the counting command;
// - with kWithHolds, module 23: script points and the work process, which
//   hold or take over the machine (not for comparing runs: vm_step knows
//   neither);
// modules 21 and 23 (without kWithHolds) stay unbuilt.
enum CommandSet { kComparable, kWithHolds };

// A zeroed game-state record bound as the running game, with its call list,
// the commands in place and the folder loaded through the game's loaders.
class Machine {
 public:
  Machine(const Folder& folder, CommandSet commands);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  CommandContext* c;
  bool script_loaded = false;

  // The commands called and the log lines so far, each hashed in order.
  uint64_t trace() const;
  uint64_t log() const;
  uint32_t log_lines() const;

 private:
  GameState* state_;
};

// Everything a run may change, but the scratch cell of immediates and the
// running instruction's word (the fast path does not keep it).
std::vector<uint8_t> snapshot(const CommandContext* c);
// The first field where two snapshots differ, for the report.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace machine_fuzz
