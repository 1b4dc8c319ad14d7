// The engine start parameters: config.dat and the command line.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kiv.h"

// Word indices of the parameter record the game writes or reads.
enum ParamWord : int {
    kParamInstance = 0,
    kParamFullScreen = 1,
    kParamReserved2 = 2,
    kParamTitle = 3,
    kParamClassName = 4,
    kParamReserved5 = 5,
    kParamFrameRate = 9,
    kParamWindowX = 10,
    kParamWindowY = 11,
    kParamWindowWidth = 12,
    kParamWindowHeight = 13,
    kParamScreenWidth = 14,
    kParamScreenHeight = 15,
    kParamReserved16 = 16,
    kParamReserved17 = 17,
    kParamStartFunction = 19,
    kParamAspect = 21,
    kParamFlags = 23,
    kParamVsync = 24,
    kParamWord25 = 25,
    kParamWord26 = 26,
    kParamWordCount = 27,
};

constexpr uint32_t kFlagAudio = KIV_FLAG_AUDIO;    // cleared by /NA
constexpr uint32_t kFlagSmooth = KIV_FLAG_SMOOTH;  // set by /DX, cleared by /DIB

inline uint32_t* param_words(EngineParameters& parameters) { return parameters.word; }

// config.dat: nine words, 36 bytes.
constexpr size_t kConfigRecordBytes = 36;
// The parameter word behind each word of config.dat, in file order.
inline constexpr int kConfigWords[9] = {kParamWindowX,      kParamWindowY, kParamWindowWidth,
                                        kParamWindowHeight, kParamFlags,   kParamAspect,
                                        kParamWord25,       kParamVsync,   kParamWord26};

// Applies a stored record of `size` bytes to the words: false (nothing
// changed) when it is shorter than 36 bytes. A width or height below the
// minimum becomes 1280 or 720.
bool config_record_apply(const void* data, size_t size, uint32_t* words, int min_width, int min_height);
// The record the words give, in file order.
void config_record_from(const uint32_t* words, uint32_t* record);

void config_load(EngineParameters& parameters);
void config_write_default(const char* path, EngineParameters& parameters);
void config_save();

void command_line_parse(const char* command_line, uint32_t* words);
inline void command_line_parse(const char* command_line, EngineParameters& parameters) {
    command_line_parse(command_line, param_words(parameters));
}

// Writes a file of the save folder whole or not at all (through a temporary
// beside it). False when the file could not be written.
enum class WriteResult { Written, CreateFailed, WriteFailed };
WriteResult write_file_whole(const char* path, const void* data, size_t size);
