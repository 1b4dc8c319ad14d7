#include "machine_input.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_check.h"
#include "kiv.h"
#include "kiv_test.h"
#include "script_asm.h"
#include "stand_in.h"
#include "tables.h"
#include "vm/machine.h"
#include "vm/scramble.h"
#include "vm/script_tables.h"

namespace machine_fuzz {

namespace {

// Bytes 0 to 5 are table modes, options, visits, yield period, start block and label count; bytes
// 6 to 11 are three 16-bit body lengths. encode and decode both rely on this order.
constexpr size_t kFixedBytes = 12;

// Low byte first, keeping 16 bits: a body of 65537 bytes would be announced as 1.
void put_u16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t load_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A table file: its header, the body, scrambled or cut as its mode says.
std::vector<uint8_t> table_file(TableMode mode, const std::vector<uint8_t>& body) {
  // The header gets the count of whole words, so up to three odd bytes at the end of the body are
  // not counted in it.
  std::vector<uint8_t> out = fixtures::table_header(mode == kScrambled, uint32_t(body.size() / 4));
  out.insert(out.end(), body.begin(), body.end());
  fixtures::finish_table(out);
  // The remainder is below kTableHeaderBytes, so a short file ends inside its header; an empty
  // body gives an empty file.
  if (mode == kShort) out.resize(body.empty() ? 0 : body[0] % kTableHeaderBytes);
  return out;
}

// ---------------------------------------------------------------------------
// Commands

constexpr uint64_t kHashStart = 0xCBF29CE484222325ull;
// Handlers receive only the CommandContext, so what they record and the limits they obey for the
// current run live here.
uint64_t g_trace = 0;
uint64_t g_log = 0;
uint32_t g_log_lines = 0;
uint32_t g_visits = 0;
uint32_t g_budget = 1;
uint32_t g_period = 0;
uint32_t g_entries = 0;
bool g_repeated = false;

// FNV-1a over the value's bytes.
void mix(uint64_t& hash, uint64_t v) {
  // Eight bytes go in, low byte first, even for a 32-bit value, and the order of calls changes the
  // hash.
  for (int i = 0; i < 8; ++i) {
    hash ^= (v >> (8 * i)) & 0xFF;
    hash *= 0x100000001B3ull;
  }
}
void mix(uint64_t v) { mix(g_trace, v); }

void log_line(int level, const char* text, void*) {
  ++g_log_lines;
  mix(g_log, uint32_t(level));
  for (const char* p = text; *p; ++p) g_log = (g_log ^ uint8_t(*p)) * 0x100000001B3ull;
}

// Handlers take their arguments through this, so a wrong value or a wrong order of pops shows in
// the trace.
uint32_t pop(CommandContext* c) {
  uint32_t v = value_stack_pop(c);
  mix(v);
  return v;
}

// Runs first in each handler, before the handler can move pc, so the trace holds the pc at entry.
void called(CommandContext* c) {
  mix(c->machine.word);
  mix(c->machine.pc);
}

// The slot decides everything: slot 7 pops three values and returns 0, slot 8 pops none and
// returns 1. Slot 1 popping 5 gives 1 * 31 + 5 = 36, so a wrong argument also spreads into the
// result.
int any_command(CommandContext* c) {
  called(c);
  const uint32_t slot = c->machine.word & 0xFFFF;
  uint32_t result = slot;
  for (uint32_t i = 0; i < slot % 4; ++i) result = result * 31 + pop(c);
  set_result(c, result);
  return slot % 8 == 7 ? 0 : 1;
}

// Ends the script after g_budget visits by moving pc to the end of the code. With budget 10 and
// period 3, visits 3, 6 and 9 yield and visit 10 ends the run; period 0 does not yield.
int counter(CommandContext* c) {
  called(c);
  ++g_visits;
  if (g_visits >= g_budget) {
    c->machine.pc = c->machine.size;
  } else if (g_period != 0 && g_visits % g_period == 0) {
    c->machine.yield = 1;
  }
  return 1;
}

int text_record(CommandContext* c) {
  called(c);
  uint32_t value = pop(c);
  // Gives 1 to 300, so the record fits out: a popped 299 asks for 300 bytes, a popped 300 for 1.
  uint32_t length = 1 + pop(c) % 300;
  char out[300];
  memset(out, 0x5A, sizeof out);
  uint32_t number = get_text_record(out, &c->data, value, length);
  // Always a C string past the number, and nothing written past length.
  if (length > 4) FUZZ_CHECK(strnlen(out + 4, length - 4) < length - 4);
  // At length 300 there is no byte left behind the record to look at.
  if (length < sizeof out) FUZZ_CHECK(uint8_t(out[length]) == 0x5A);
  set_result(c, number);
  return 1;
}

int file_name(CommandContext* c) {
  called(c);
  uint32_t value = pop(c);
  int mark = int(pop(c) & 1);
  // One byte more than the name may use; it must keep its 0x5A. The zero checked just before it
  // also keeps strlen inside the array.
  char name[kFileNameBytes + 1];
  name[kFileNameBytes] = 0x5A;
  resolve_file_value(name, &c->data, value, mark);
  FUZZ_CHECK(name[kFileNameBytes - 1] == 0);
  FUZZ_CHECK(name[kFileNameBytes] == 0x5A);
  set_result(c, uint32_t(strlen(name)));
  return 1;
}

// A string register filled from a text record (slot 8 does not exist).
int string_register(CommandContext* c) {
  called(c);
  uint32_t slot = pop(c) % (kStringRegisterCount + 1);
  char record[kStringRegisterBytes + 4];
  get_text_record(record, &c->data, pop(c), sizeof record);
  // Skips the four-byte number at the front of the record. For the slot that does not exist the
  // arguments are still popped and the result still carries that slot, so scripts can hold a
  // register value with no register behind it.
  if (slot < kStringRegisterCount) memcpy(c->memory.string_registers[slot], record + 4, kStringRegisterBytes);
  // The register's value, as string commands give it.
  set_result(c, kStringRegisterTag | slot);
  return 1;
}

int push_memory(CommandContext* c) {
  called(c);
  memory_stack_push(c);
  return 1;
}

int pop_memory(CommandContext* c) {
  called(c);
  memory_stack_pop(c);
  return 1;
}

// Leaves one value more than it found: 7 becomes 7 and 8. Repeated calls therefore fill the value
// stack.
int push_values(CommandContext* c) {
  called(c);
  uint32_t v = pop(c);
  value_stack_push(c, v);
  value_stack_push(c, v + 1);
  return 1;
}

// A return entry (plain, click or interrupt) or a thread return, to the
// popped pc or, for 0, to right after this call; a few a run.
int return_entry(CommandContext* c) {
  called(c);
  uint32_t kind = pop(c) % 4;
  uint32_t to = pop(c);
  if (to == 0) to = c->machine.pc;
  // Checked after the pops, so a call past the budget takes the same arguments off the stack as
  // one within it.
  if (g_entries >= kEntryBudget) return 1;
  ++g_entries;
  if (kind == 3) {
    c->thread.running = 1;
    data_entry_push(c, kTagThreadReturn, to, kEntryPlain);
  } else {
    data_entry_push(c, kTagDataEntry, to, kind);
  }
  return 1;
}

// Puts pc anywhere in the code or at its end, between words too, as a
// command may; a few a run, from the same budget.
int set_pc(CommandContext* c) {
  called(c);
  uint32_t to = pop(c);
  if (g_entries >= kEntryBudget) return 1;
  ++g_entries;
  // The + 1 lets pc land on the end itself and avoids a zero divisor: with size 12, a popped 12
  // stays 12 and 13 becomes 0.
  c->machine.pc = to % (c->machine.size + 1);
  return 1;
}

int lpop_frames(CommandContext* c) {
  called(c);
  c->lpop_count = pop(c);
  return 1;
}

// Waits one more frame every other time it runs.
int repeat_once(CommandContext* c) {
  called(c);
  // One flag serves all calls in a run, not one for each place in the script.
  g_repeated = !g_repeated;
  if (g_repeated) command_repeat(c);
  return 1;
}

int scene_skip(CommandContext* c) {
  called(c);
  c->scene_skip = pop(c) & 1;
  return 1;
}

int point_push(CommandContext* c) {
  called(c);
  script_point_push();
  return 1;
}

int point_pop(CommandContext* c) {
  called(c);
  script_point_pop();
  return 1;
}

int work_begin(CommandContext* c) {
  called(c);
  vm_work_process_begin(c);
  return 1;
}

int work_end(CommandContext* c) {
  called(c);
  vm_work_process_end(c);
  return 1;
}

// Words of its own after the call: a plain one, then an operand it writes.
int inline_words(CommandContext* c) {
  called(c);
  mix(fetch_word(c));
  // The plain word must be fetched first, or it would be decoded as the operand. Popping in a
  // statement of its own fixes that the value leaves the stack before the operand is decoded.
  uint32_t v = pop(c);
  *decode_operand(c) = v;
  return 1;
}

// As the commands that take a label: to a block start, or nowhere.
int jump(CommandContext* c) {
  called(c);
  vm_jump_label(c, pop(c));
  return 1;
}

// The index is the command's slot in module 20, so set_pc is slot 12. Reordering changes what
// existing inputs call; add new handlers at the end.
constexpr CommandHandler kModule20[] = {text_record,  file_name,    string_register, push_memory, pop_memory,
                                        push_values,  return_entry, lpop_frames,     repeat_once, scene_skip,
                                        inline_words, jump,         set_pc};
constexpr CommandHandler kModule23[] = {point_push, point_pop, work_begin, work_end};

// Handlers stay installed from one Machine to the next and are replaced only when the set changes.
// Modules 0 and 1 are left as they are.
void install(CommandSet set) {
  static int installed = -1;
  if (installed == set) return;
  installed = set;
  for (uint32_t module = 2; module < kCommandModuleCount; ++module) {
    for (uint32_t slot = 0; slot < kCommandModules[module].count; ++slot) {
      const uint32_t id = module << 16 | slot;
      // Null is installed too, which clears the module 23 handlers when the set goes from
      // kWithHolds to another.
      CommandHandler h = nullptr;
      if (module < 20) h = any_command;
      if (module == 20 && slot < sizeof kModule20 / sizeof kModule20[0]) h = kModule20[slot];
      if (id == kCounterCommand) h = counter;
      if (module == 23 && set == kWithHolds && slot < sizeof kModule23 / sizeof kModule23[0])
        h = kModule23[slot];
      command_handler_replace(id, h);
    }
  }
}

GameState* g_state = nullptr;
bool g_live = false;

}  // namespace

// ---------------------------------------------------------------------------
// Input

std::vector<uint8_t> encode(const Spec& spec) {
  // Bit 0 is raw, bit 1 undecoded, bit 2 last process, and bits 4 to 7 its block. Block value 3
  // gives 4 | 48 = 0x34; decode counts from block 1, so this names block 4 if there are enough
  // blocks.
  const uint8_t options = uint8_t((spec.raw_script ? 1 : 0) | (spec.undecoded ? 2 : 0) |
                                  (spec.last_process ? 4 | spec.last_process_block << 4 : 0));
  // visits is stored less one because decode adds one back, and the label count has a single byte,
  // so at most 255 labels survive.
  std::vector<uint8_t> out = {spec.table_modes,  options,          uint8_t(spec.visits - 1),
                              spec.yield_period, spec.start_block, uint8_t(spec.labels.size())};
  put_u16(out, spec.text.size());
  put_u16(out, spec.file.size());
  put_u16(out, spec.mem.size());
  out.insert(out.end(), spec.labels.begin(), spec.labels.end());
  for (const auto* body : {&spec.text, &spec.file, &spec.mem})
    out.insert(out.end(), body->begin(), body->end());
  if (spec.raw_script) {
    out.insert(out.end(), spec.raw.begin(), spec.raw.end());
  } else {
    for (uint32_t w : spec.code) put_u32(out, w);
    // A tail of four bytes or more would be read back as further code words.
    out.insert(out.end(), spec.tail.begin(), spec.tail.end());
  }
  return out;
}

Folder decode(const uint8_t* data, size_t size, bool raw_allowed) {
  Folder f;
  std::vector<uint8_t> in(data, data + size);
  // Padding with zeros lets the fixed bytes be read without checks, so even empty input decodes.
  in.resize(in.size() < kFixedBytes ? kFixedBytes : in.size(), 0);
  const uint8_t modes = in[0];
  f.raw_script = raw_allowed && (in[1] & 1) != 0;
  f.undecoded = (in[1] & 2) != 0;
  f.visits = 1 + in[2] % kMaxVisits;
  f.yield_period = in[3];
  const uint32_t start_block = in[4];
  const uint32_t label_count = in[5];
  size_t at = kFixedBytes;
  auto take = [&](size_t n) {
    // Cuts a request to what is left, so at cannot pass the end. A length that is too large takes
    // the rest and leaves later parts empty.
    n = n < in.size() - at ? n : in.size() - at;
    std::vector<uint8_t> out(in.begin() + ptrdiff_t(at), in.begin() + ptrdiff_t(at + n));
    at += n;
    return out;
  };
  std::vector<uint8_t> labels = take(label_count);
  for (int t = 0; t < 3; ++t) {
    const size_t length = in[6 + 2 * t] | in[7 + 2 * t] << 8;
    const TableMode mode = TableMode((modes >> (2 * t)) & 3);
    // Taken even when the table is missing, so that its mode does not shift the parts that follow.
    std::vector<uint8_t> body = take(length);
    f.present[t] = mode != kMissing;
    if (f.present[t]) f.tables[t] = table_file(mode, body);
  }
  std::vector<uint8_t> rest = take(in.size() - at);
  const TableMode point_mode = TableMode((modes >> 6) & 3);
  f.present[kPoint] = point_mode != kMissing;
  if (f.raw_script) {
    // Any code, any labels: only bounded steps run it.
    f.script = rest;
    if (f.present[kPoint]) f.tables[kPoint] = table_file(point_mode, labels);
  } else {
    // Blocks: each starts with the counting call.
    std::vector<uint32_t> code, starts;
    auto block = [&] {
      // Offsets are in bytes. The opening is three words, so a mark directly after block 0's
      // opening starts block 1 at byte 12.
      starts.push_back(uint32_t(code.size() * 4));
      code.insert(code.end(), {fixtures::core_word(fixtures::kOpCallOp), kCounterCommand, kCounterResult});
    };
    // Block 0 exists whatever the input holds, so starts is never empty and the remainders by its
    // size are valid.
    block();
    const size_t words = rest.size() / 4;
    for (size_t i = 0; i < words; ++i) {
      uint32_t w = load_u32(&rest[4 * i]);
      if (w == kBlockMark) {
        block();
      } else {
        code.push_back(w);
      }
    }
    // Offset 0 means none: block 0 cannot be the last process.
    if ((in[1] & 4) != 0 && starts.size() > 1)
      f.last_process = starts[1 + (in[1] >> 4) % (starts.size() - 1)];
    // Includes the odd bytes at the end: five words and two bytes make 22.
    const uint32_t code_bytes = uint32_t(code.size() * 4 + rest.size() % 4);
    f.script.clear();
    put_u32(f.script, 0x30327653u);  // "Sv20"
    put_u32(f.script, 0);
    put_u32(f.script, kCodeBase + starts[start_block % starts.size()]);
    for (uint32_t w : code) put_u32(f.script, w);
    f.script.insert(f.script.end(), rest.end() - ptrdiff_t(rest.size() % 4), rest.end());
    std::vector<uint32_t> offsets;
    for (uint8_t t : labels) {
      switch (t) {
        case kPastEnd: offsets.push_back(code_bytes + 4); break;
        case kBetweenWords: offsets.push_back(starts[0] + 2); break;
        case kAtEnd: offsets.push_back(code_bytes); break;
        // Adding kCodeBase to this offset wraps to 3; adding it to 0xFFFFFFFF below gives
        // kCodeBase - 1.
        case kWrapping: offsets.push_back(0xFFFFFFFFu - kCodeBase + 4); break;
        case kWrappingFar: offsets.push_back(0xFFFFFFFFu); break;
        // Other label bytes pick a block by remainder, so they name a real block start whatever
        // the number of blocks.
        default: offsets.push_back(starts[t % starts.size()]); break;
      }
    }
    if (f.present[kPoint]) {
      f.tables[kPoint] = fixtures::point_table(offsets, point_mode == kScrambled);
      if (point_mode == kShort) f.tables[kPoint].resize(labels.empty() ? 0 : labels[0] % kTableHeaderBytes);
    }
  }
  return f;
}

// ---------------------------------------------------------------------------
// Machine

Machine::Machine(const Folder& folder, CommandSet commands) {
  FUZZ_CHECK(!g_live);
  g_live = true;
  // One record for every run: it is large (0.8 MB, mostly the areas of
  // modules this build does not have), so each run clears what the machine
  // and the stand-in's commands use.
  if (g_state == nullptr) g_state = static_cast<GameState*>(calloc(1, sizeof(GameState)));
  state_ = g_state;
  c = &state_->context;
  // Zeroes from one member up to, but not including, another, so it depends on the order of
  // members. State outside the ranges below carries over into the next run.
  auto clear = [&](void* from, const void* to) {
    memset(from, 0, size_t(static_cast<const uint8_t*>(to) - static_cast<uint8_t*>(from)));
  };
  clear(&c->data, &c->effects);
  clear(&c->thread, c + 1);
  clear(&c->wait, &c->sound);
  clear(&c->system_buttons, &c->backlog);
  game_state_bind(state_);
  c->call_list = KivListCreate();
  g_trace = kHashStart;
  g_log = kHashStart;
  g_log_lines = 0;
  g_visits = 0;
  g_budget = folder.visits;
  g_period = folder.yield_period;
  g_entries = 0;
  g_repeated = false;
  install(commands);
  stand_in::log_tap(log_line, nullptr);
  // Without this, a table missing from this folder could still be found from an earlier run.
  stand_in::files_clear();
  stand_in::file_put("Script.src", folder.script);
  for (int t = 0; t < 4; ++t)
    if (folder.present[t]) stand_in::file_put(kTableNames[t], folder.tables[t]);
  // No block large enough for the code and its decoded cells: the code
  // alone loads, and runs through the instruction table.
  const KivTestApi* api = KivTestGetInterface(KIV_TEST_API_VERSION);
  if (folder.undecoded) api->fail_alloc_above(uint32_t(folder.script.size()) + 32);
  script_loaded = vm_load_script(&c->machine);
  // Reset before the table loaders run, so the limit covers the script alone.
  api->fail_alloc_above(0);
  textlist_load(c);
  filelist_load(c);
  tablelist_load(c);
  pointlist_load(c);
}

// The entries are cleared before their list is released, and the state is unbound only after the
// script and tables are freed. The record itself stays allocated for the next Machine.
Machine::~Machine() {
  stand_in::log_tap(nullptr, nullptr);
  call_list_clear(c);
  KivListRelease(c->call_list);
  vm_free_script(&c->machine);
  script_tables_free(c);
  game_state_bind(nullptr);
  g_live = false;
}

uint64_t Machine::trace() const { return g_trace; }
uint64_t Machine::log() const { return g_log; }
uint32_t Machine::log_lines() const { return g_log_lines; }

// ---------------------------------------------------------------------------
// Snapshots

namespace {

struct Field {
  const char* name;
  size_t at, size;
};
std::vector<Field> g_fields;

void add(std::vector<uint8_t>& out, const char* name, const void* p, size_t n) {
  // The offset is taken before the bytes are appended, so it marks the field's first byte.
  g_fields.push_back({name, out.size(), n});
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

}  // namespace

std::vector<uint8_t> snapshot(const CommandContext* c) {
  g_fields.clear();
  std::vector<uint8_t> out;
  // A copy, so that immediate can be left out of the comparison without changing the machine.
  ScriptMemory mem = c->memory;
  mem.immediate = 0;
  add(out, "script memory", &mem, sizeof mem);
  add(out, "Mem.dat", c->data.mem, c->data.mem ? c->data.mem_size : 0);
  const uint32_t words[] = {c->machine.pc,     c->code_overrun, c->machine.script_point_depth,
                            c->thread.running, c->lpop_count,   c->scene_skip};
  add(out, "pc, overrun, script points, thread, lpop, scene skip", words, sizeof words);
  for (uint32_t tag : {kTagDataEntry, kTagThreadReturn}) {
    // The count goes in ahead of the entries, so a missing entry shows as a differing count and
    // not only as shifted bytes.
    const int n = KivListGetDataCount(c->call_list, tag);
    add(out, "return entries", &n, sizeof n);
    for (int i = 0; i < n; ++i) {
      const DataEntry* e = static_cast<const DataEntry*>(KivListGetData(c->call_list, tag, uint32_t(i)));
      add(out, "return entry", e, sizeof *e);
    }
  }
  const uint64_t hashes[] = {g_trace, g_log, g_log_lines};
  add(out, "commands called", &hashes[0], 8);
  // Sixteen bytes cover both the log hash and the line count after it.
  add(out, "log lines", &hashes[1], 16);
  return out;
}

// Names come from the latest snapshot's layout, so one of the two should be that one. If one is a
// prefix of the other, the index is the shorter size.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "none";
  std::string where = "past the fields";
  for (const Field& f : g_fields)
    if (i >= f.at && i < f.at + f.size) {
      where = f.name;
      // Script memory is the first field, so here the index is also the offset within the
      // structure.
      if (f.at == 0) {
        char at[64];
        snprintf(at, sizeof at, " (byte %zu of ScriptMemory)", i);
        where += at;
      }
      break;
    }
  char text[160];
  snprintf(text, sizeof text, "byte %zu: %s (sizes %zu, %zu)", i, where.c_str(), a.size(), b.size());
  return text;
}

}  // namespace machine_fuzz
