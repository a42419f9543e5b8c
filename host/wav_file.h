// WAV files as the host reads and writes them, behind one interface: libsndfile where the build has it,
// our own reader and writer (wav_portable) elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vk::host {

struct WavData {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int64_t frames = 0;
  std::vector<float> samples;  // interleaved, frames * channels
};

// Reads a whole file as floats (PCM 16, 24 and 32 bits scaled to [-1, 1), or 32-bit float); false with
// a message naming the file when it cannot.
bool ReadWav(const std::filesystem::path& file, WavData& data, std::string& error);

// Writes 32-bit float WAV, block by block.
class WavWriter {
 public:
  virtual ~WavWriter() = default;
  // frames * channels interleaved samples; false when the write failed.
  virtual bool Write(const float* interleaved, int64_t frames) = 0;
  // Finishes the file (sizes in the header); false when that failed.
  virtual bool Close() = 0;
};

std::unique_ptr<WavWriter> CreateWavWriter(const std::filesystem::path& file, int32_t channels,
                                           int32_t sample_rate, std::string& error);

}  // namespace vk::host
