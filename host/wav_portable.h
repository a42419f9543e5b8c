// Our own WAV reader and writer, for builds without libsndfile (the Windows one). Reads PCM 16, 24 and
// 32 bits and 32-bit float, plain or extensible format, any channel count; writes 32-bit float.
#pragma once

#include "host/wav_file.h"

namespace vk::host::portable {

bool ReadWav(const std::filesystem::path& file, WavData& data, std::string& error);
std::unique_ptr<WavWriter> CreateWavWriter(const std::filesystem::path& file, int32_t channels,
                                           int32_t sample_rate, std::string& error);

}  // namespace vk::host::portable
