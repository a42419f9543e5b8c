// The WAV interface on builds without libsndfile: our own reader and writer.
#include "host/wav_file.h"
#include "host/wav_portable.h"

namespace vk::host {

bool ReadWav(const std::filesystem::path& file, WavData& data, std::string& error) {
  return portable::ReadWav(file, data, error);
}

std::unique_ptr<WavWriter> CreateWavWriter(const std::filesystem::path& file, int32_t channels,
                                           int32_t sample_rate, std::string& error) {
  return portable::CreateWavWriter(file, channels, sample_rate, error);
}

}  // namespace vk::host
