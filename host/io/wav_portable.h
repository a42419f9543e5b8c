// Our own WAV writer, for builds without libsndfile (the Windows one): 32-bit float, any channel count
// the host records (at most kMaxWavChannels).
#pragma once

#include "host/io/wav_file.h"

namespace vk::host::portable {

std::unique_ptr<WavWriter> CreateWavWriter(const std::filesystem::path& file, int32_t channels,
                                           int32_t sample_rate, std::string& error);

}  // namespace vk::host::portable
