// The WAV writer on builds without libsndfile: our own.
#include "host/io/wav_file.h"
#include "host/io/wav_portable.h"

namespace vk::host {

std::unique_ptr<WavWriter> CreateWavWriter(const std::filesystem::path& file, int32_t channels,
                                           int32_t sample_rate, std::string& error) {
  return portable::CreateWavWriter(file, channels, sample_rate, error);
}

}  // namespace vk::host
