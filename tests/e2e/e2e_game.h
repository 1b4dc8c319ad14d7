// Runs of the real kestrav.exe on an assembled script, headless on the
// virtual clock, and what they leave behind: the engine's log and trace and
// the system memory kept in system.dat.
//
//   GameFolder game(e2e::folder_for("calc"));
//   fixtures::ScriptAssembler a;  ...  a.end();
//   e2e::write_script_game(game, a);
//   e2e::GameRun run = e2e::run_game(game, {.max_frames = 50});
//   auto sys = e2e::read_system_dat(game.save_dir());
#pragma once
#include <windows.h>
#include <stdint.h>
#include <string.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game_folder.h"
#include "process_launch.h"
#include "script_asm.h"
#include "shell/system_data_format.h"
#include "tables.h"

namespace e2e {

// Command ids (module << 16 | index).
constexpr uint32_t kWait = 0x00070000u;
constexpr uint32_t kWaitSyncBegin = 0x00070002u;
constexpr uint32_t kWaitFrame = 0x00070005u;
constexpr uint32_t kWaitSyncGetTime = 0x00070008u;
constexpr uint32_t kDebugPrint = 0x000F0000u;
constexpr uint32_t kDebugPrintf = 0x000F0004u;
constexpr uint32_t kRandom = 0x00140000u;
constexpr uint32_t kCreateThread = 0x00150000u;
constexpr uint32_t kCreateMessage = 0x00170000u;
constexpr uint32_t kGetMessage = 0x00170001u;
constexpr uint32_t kGetMessageParam = 0x00170002u;

// The "none" value of an unused debug_printf argument.
inline fixtures::Operand none() { return fixtures::imm(0x0FFFFFFF); }

inline std::string folder_for(const char* name) {
    static int serial;
    return test_scratch_dir() + "\\" + name + std::to_string(++serial);
}

inline std::string text_of(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Writes the script and its tables as loose files in data\. Text.dat holds
// the texts; *text_operands receives each one's operand.
inline bool write_script_game(kestrav::fixtures::GameFolder& game, const fixtures::ScriptAssembler& a,
                              const std::vector<fixtures::TextEntry>& texts = {},
                              std::vector<uint32_t>* text_operands = nullptr) {
    std::vector<fixtures::TextEntry> all = texts;
    if (all.empty()) all.push_back({1, "-"});
    return game.write_data_file("Script.src", a.script()) &&
           game.write_data_file("Text.dat", fixtures::text_table(all, true, text_operands)) &&
           game.write_data_file("File.dat", fixtures::file_table({"E2E"}, true)) &&
           game.write_data_file("Mem.dat", fixtures::mem_table({0}, true)) &&
           game.write_data_file("Point.dat", a.points(true));
}

struct GameRunOptions {
    unsigned max_frames = 200;
    bool debug = false;  // KIV_DEBUG=1: debug_print(f) output goes to the log at level 16
    std::string input;   // KIV_INPUT lines, e.g. "20: push=0x800000\n"
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> dlls;  // placed after the box answerer, in order
    std::string answers;            // KESTRAV_MSGBOX_ANSWERS
    unsigned timeout_ms = 30000;
};

struct GameRun {
    RunResult result;
    std::string log, trace;

    // Texts of the log lines at a level ("0", "10", "16", "E").
    std::vector<std::string> lines(const std::string& level) const {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            std::string line = log.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t tab = line.find('\t');
            if (tab != std::string::npos && line.compare(0, tab, level) == 0) out.push_back(line.substr(tab + 1));
            at = end + 1;
        }
        return out;
    }
    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
    // Boxes other than the first-start dialog's recorded answer.
    std::vector<MsgBoxRecord> boxes() const {
        std::vector<MsgBoxRecord> out;
        for (const MsgBoxRecord& b : result.message_boxes)
            if (b.caption != "first_start_dialog") out.push_back(b);
        return out;
    }
    // Ended by itself with code 0: no crash, no timeout, no box.
    bool clean() const {
        return result.exit_code == 0 && !result.timed_out && result.crash.empty() && !result.launcher_failed &&
               boxes().empty();
    }
};

inline GameRun run_game(const kestrav::fixtures::GameFolder& game, const GameRunOptions& options = {}) {
    const std::string log = game.root() + "\\kiv_log.txt", trace = game.root() + "\\kiv_trace.txt",
                      input = game.root() + "\\kiv_input.txt", boxes = game.root() + "\\boxes.txt";
    DeleteFileA(log.c_str());
    DeleteFileA(trace.c_str());
    DeleteFileA(boxes.c_str());
    LaunchSpec spec;
    spec.game = game.exe();
    spec.timeout_ms = options.timeout_ms;
    spec.dlls = options.dlls;
    spec.msgbox_answers = options.answers;
    spec.env = {{"KIV_HEADLESS", "1"},
                {"KIV_CLOCK", "virtual"},
                {"KIV_MAX_FRAMES", std::to_string(options.max_frames)},
                {"KIV_SEED", "1"},
                {"KIV_LOG", log},
                {"KIV_TRACE", trace},
                {"KIV_QUIT_ANSWER", "yes"},
                {"KIV_FORCE_ACTIVE", "1"},
                {"KIV_DEBUG", options.debug ? "1" : "0"},
                {"KESTRAV_FIRST_START_ANSWER", "0"},
                {"KESTRAV_MSGBOX_LOG", boxes}};
    // An empty feed file: no real input reaches a scripted run.
    kestrav::fixtures::write_file(input, options.input);
    spec.env.push_back({"KIV_INPUT", input});
    spec.env.insert(spec.env.end(), options.env.begin(), options.env.end());
    GameRun run;
    run.result = run_with_launcher(spec);
    run.log = text_of(kestrav::fixtures::read_file(log));
    run.trace = text_of(kestrav::fixtures::read_file(trace));
    return run;
}

inline std::string describe(const GameRun& run) {
    std::string s = "exit " + std::to_string(run.result.exit_code) + (run.result.timed_out ? " (timed out)" : "") +
                    (run.result.crash.empty() ? "" : " crash " + run.result.crash) +
                    "\nlauncher: " + run.result.launcher_output + "\nboxes:";
    for (const MsgBoxRecord& b : run.result.message_boxes) s += "\n  [" + b.caption + "] " + b.text;
    return s + "\nlog:\n" + run.log.substr(0, 4000);
}

// system.dat as the game keeps it; nullopt when missing or not whole.
struct SystemDat {
    uint32_t stamp = 0;
    std::vector<uint32_t> memory;  // 512 words
    uint32_t text_bits_size = 0, access_bits_size = 0;
};

inline std::optional<SystemDat> read_system_dat(const std::string& save_dir) {
    auto bytes = kestrav::fixtures::read_file(save_dir + "\\system.dat");
    if (!bytes || bytes->size() < sysdat::kFixedSize) return std::nullopt;
    const uint8_t* p = bytes->data();
    const size_t size = bytes->size();
    SystemDat out;
    out.stamp = sysdat::get_u32(p + sysdat::kSettingsOffset);
    for (size_t i = 0; i < sysdat::kMemoryWords; ++i)
        out.memory.push_back(sysdat::get_u32(p + sysdat::kMemoryOffset + 4 * i));
    out.text_bits_size = sysdat::get_u32(p + sysdat::kTextBitsSizeOffset);
    size_t at = sysdat::kFixedSize + (size_t)out.text_bits_size;
    if (at + 4 > size || at < sysdat::kFixedSize) return std::nullopt;
    out.access_bits_size = sysdat::get_u32(p + at);
    if (size - (at + 4) < out.access_bits_size) return std::nullopt;
    return out;
}

// Stores a value in SystemMemory[index] through the index register.
inline void store(fixtures::ScriptAssembler& a, uint16_t index, fixtures::Operand value, uint16_t index_reg = 200) {
    a.mov(fixtures::reg(index_reg), fixtures::imm(index));
    a.mov(fixtures::sys(index_reg), value);
}

}  // namespace e2e
