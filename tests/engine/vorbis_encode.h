// A real Ogg Vorbis file, made with libvorbisenc, for the decoder tests.
#pragma once
#include <cstdint>
#include <vector>

namespace kt {

// Interleaved 16-bit samples of `channels` channels at rate.
std::vector<uint8_t> vorbis_encode(const std::vector<int16_t>& samples, int channels, int rate);

}  // namespace kt
