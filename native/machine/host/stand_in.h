// The host stand-in of the engine and of the rest of the game, for the script
// machine's tests and fuzz targets in the native build. It gives what the
// machine's files call, and nothing else:
// - memory blocks (16-byte aligned, exact sizes for ASan, 1 GiB at most),
//   lists of (item, tag), the log (a ring read through KivTestGetInterface),
//   the render lock, and the work process, which nothing runs here (as in an
//   engine that was not started: the tests stand in for its pool);
// - data files by name, from memory (game/vm/platform.h);
// - command tables whose slots are all empty, no modules and no frame-road
//   calls, and an access list that keeps nothing (host/game_seams.cpp).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace stand_in {

// The files the machine's loaders find; any other name is missing.
void file_put(const std::string& name, std::vector<uint8_t> bytes);
void file_remove(const std::string& name);
void files_clear();

// Called with each log line as it is written (after the ring has it).
typedef void (*LogTap)(int level, const char* text, void* context);
void log_tap(LogTap tap, void* context);

// Calls the machine made that do nothing here, counted.
uint32_t end_calls();              // KivEnd
uint32_t work_process_requests();  // KivAttachWorkProcess
void counters_clear();

}  // namespace stand_in
