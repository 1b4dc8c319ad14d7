// Writes the seed corpora of the script machine's fuzz targets:
//   kn_machine_seeds OUT_DIR  ->  OUT_DIR/script_machine/<seed>, OUT_DIR/fast_path/<seed>
// Small programs over every operand kind, the commands, the jumps and the
// tables' modes; the fuzzer works from there.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine_input.h"
#include "script_asm.h"
#include "tables.h"

namespace fs = std::filesystem;
using namespace fixtures;
using machine_fuzz::kMissing;
using machine_fuzz::Spec;

namespace {

fs::path g_out;
bool g_ok = true;

void put(const std::string& target, const std::string& name, const Spec& spec) {
  fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::vector<uint8_t> bytes = machine_fuzz::encode(spec);
  std::ofstream f(dir / name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "kn_machine_seeds: cannot write %s\n", (dir / name).string().c_str());
    g_ok = false;
  }
}

void put_both(const std::string& name, const Spec& spec) {
  put("script_machine", name, spec);
  put("fast_path", name, spec);
}

// The code words an assembler made, without the Script.src header.
std::vector<uint32_t> words(const ScriptAssembler& a) {
  std::vector<uint8_t> s = a.script();
  std::vector<uint32_t> out;
  for (size_t at = 12; at + 4 <= s.size(); at += 4)
    out.push_back(s[at] | s[at + 1] << 8 | s[at + 2] << 16 | uint32_t(s[at + 3]) << 24);
  return out;
}

std::vector<uint8_t> body(const std::vector<uint8_t>& table) {
  return std::vector<uint8_t>(table.begin() + 16, table.end());
}

// Tables every seed shares: three text records, three names, and Mem.dat
// words with a base in word 3.
Spec with_tables() {
  Spec s;
  s.text = body(text_table({{5, "first"}, {6, "second record"}, {7, "bg01"}}));  // 16, 26, 44
  s.file = body(file_table({"BG01", "CG02", "SE03"}));
  // Words 8 and 9: string register values, of a register and of none.
  std::vector<uint32_t> mem = {7,  0x80000000u, 0,           2u << 16,    11,
                               12, 13,          0xFFFFFFFFu, 0x10000003u, 0x10000009u};
  s.mem = body(mem_table(mem));
  // Labels 1 to 3: blocks 1, 2 and 0; then the bad ones.
  s.labels = {1,
              2,
              0,
              machine_fuzz::kPastEnd,
              machine_fuzz::kBetweenWords,
              machine_fuzz::kAtEnd,
              machine_fuzz::kWrapping};
  return s;
}

void block(ScriptAssembler& a) { a.word(machine_fuzz::kBlockMark); }

void operands() {
  Spec s = with_tables();
  ScriptAssembler a;
  a.mov(reg(1), imm(3));
  a.mov(user(1), imm(11));
  a.mov(sys(1), imm(12));
  a.mov(slot(7), imm(13));
  a.mov(temp(1), imm(14));
  a.mov(frame_base(), imm(100));
  a.mov(temp(1, 2), reg(1));
  a.add(reg(2), table(1, 2));
  a.sub(reg(3), table_base(1, 3));
  a.push(imm(21));
  a.push(reg(2));
  a.enter(imm(2));
  a.mul(reg(5), local(1));
  a.div(reg(5), imm(3));
  a.mod(reg(5), reg(1));
  a.shl(reg(6), imm(33));
  a.sar(reg(6), reg(1));
  a.lt(reg(6), imm(-1));
  a.lnot(6);
  a.neg(5);
  a.leave(imm(2));
  a.pop(reg(7));
  a.mov(table(1, 1), reg(7));
  s.code = words(a);
  put_both("operands", s);
  s.table_modes = 0x55;  // every table scrambled
  put_both("operands_scrambled", s);
  s.undecoded = true;
  put_both("operands_undecoded", s);
}

void jumps() {
  Spec s = with_tables();
  s.visits = 12;
  s.yield_period = 3;
  ScriptAssembler a;
  a.add(reg(1), imm(1));
  a.mov(reg(2), reg(1));
  a.lt(reg(2), imm(5));
  a.jz(Label{1}, reg(2));
  a.gosub(Label{2});
  a.jmp(Label{3});  // back to block 0
  block(a);         // 1
  a.jmp(Label{4});  // past the end: refused
  a.jz(Label{5}, imm(0));
  a.jmp(Label{9});  // past Point.dat
  a.jmp(Label{6});  // to the end
  block(a);         // 2
  a.add(reg(3), imm(1));
  a.ret();
  s.code = words(a);
  put_both("jumps", s);
}

void commands() {
  Spec s = with_tables();
  s.visits = 3;
  ScriptAssembler a;
  a.call(0x140000, 1, {imm(16), imm(40)});       // text record
  a.call(0x140000, 2, {imm(24), imm(3)});        // cut short
  a.call(0x140001, 3, {imm(1), imm(1)});         // file name, marked
  a.call(0x140002, 0, {imm(3), imm(44)});        // string register 3: "bg01"
  a.call(0x140001, 4, {table(10, 8), imm(1)});   // its name, marked
  a.call(0x140000, 4, {table(10, 8), imm(12)});  // its text
  a.call(0x140001, 4, {table(10, 9), imm(1)});   // a register that does not exist
  a.call(0x140003, 0);                           // memory stack
  a.call(0x140004, 0, {imm(9)});
  a.call(0x140005, 0);
  a.call(0x140006, 0, {imm(0), imm(0)});  // a return entry
  a.call(0x140007, 0, {imm(1)});
  a.call(0x140008, 0);  // waits a frame
  a.call(0x14000A, 0, {imm(77)});
  a.word(0x12345678);             // its plain word
  a.word(reg(8).word);            // and the operand it writes
  a.call(0x14000B, 0, {imm(3)});  // jumps to block 0
  a.call(0x20003, 5, {imm(1), imm(2), imm(3)});
  a.call(0x20007, 5);                         // fails
  a.call(0x150000, 6);                        // not built
  a.call_raw(0x90000, 255);                   // result past the registers
  a.call(0x14000C, 0, {imm(kCodeBase + 6)});  // pc between words
  a.ret();
  s.code = words(a);
  put_both("commands", s);
  s.table_modes = kMissing << 2;  // no File.dat to look names up in
  put_both("commands_without_file_dat", s);
}

void edges() {
  Spec s = with_tables();
  s.table_modes = 0x2E;  // File.dat cut short, Mem.dat missing
  ScriptAssembler a;
  a.mov(reg(1), imm(4096));
  a.mov(temp(1), imm(1));
  a.mov(user(300), imm(1));
  a.mov(slot(64), imm(1));
  a.pop(reg(1));
  a.push(raw(0xA0000001u));
  a.word(0x20001);        // not a core instruction
  a.word(core_word(34));  // past the table
  a.word(core_word(kOpAdd));
  a.word(reg(1).word);
  s.code = words(a);
  s.tail = {0x17, 0x00};
  put_both("edges", s);
}

void holds() {
  Spec s = with_tables();
  s.visits = 6;
  ScriptAssembler a;
  a.call(0x170000, 0);  // script point
  a.add(reg(1), imm(1));
  a.call(0x170002, 0);  // work process
  a.add(reg(2), imm(1));
  a.call(0x170003, 0);
  a.jmp(Label{3});
  block(a);  // 1: the last process
  a.mov(reg(3), imm(1));
  a.ret();
  s.code = words(a);
  s.last_process = true;
  put("script_machine", "holds", s);

  Spec raw = with_tables();
  raw.raw_script = true;
  ScriptAssembler b;
  Label loop = b.label();
  b.bind(loop);
  b.add(reg(1), imm(1));
  b.jmp(loop);
  raw.raw = b.script();
  raw.labels = body(b.points());
  put("script_machine", "raw_loop", raw);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kn_machine_seeds OUT_DIR\n");
    return 2;
  }
  g_out = argv[1];
  operands();
  jumps();
  commands();
  edges();
  holds();
  return g_ok ? 0 : 1;
}
