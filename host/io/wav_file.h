// WAV files as the host reads and writes them. Reading is our own code on every build (wav_file.cpp), so a
// file is accepted or refused alike everywhere; writing goes through libsndfile where the build has it
// and through our own writer (wav_portable) elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vk::host {

// The most channels a WAV file read or written by the host has.
inline constexpr int32_t kMaxWavChannels = 1024;

struct WavData {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int64_t frames = 0;
  std::vector<float> samples;  // interleaved, frames * channels
};

// The most bytes a WAV file holds: its RIFF size counts 32 bits, after 8 bytes of header. A longer file
// is read only this far.
inline constexpr uint64_t kMaxWavFileBytes = uint64_t{UINT32_MAX} + 8;

// Reads a whole file as floats (only a regular file: a folder, device, FIFO or socket is refused at
// once, without waiting on it, and at most kMaxWavFileBytes of it): RIFF/WAVE with one fmt chunk before one
// data chunk (other chunks are skipped), plain or extensible header, 1 to kMaxWavChannels channels; PCM of 8
// to 32 bits in 1 to 4 byte containers (8 bits unsigned), scaled to [-1, 1); float of 32 or 64 bits; A-law
// and mu-law. A data chunk cut short keeps its whole frames. False with a message naming the file when it
// cannot.
bool ReadWav(const std::filesystem::path& file, WavData& data, std::string& error);
// The same from the file's bytes already read; `name` only names it in messages.
bool ParseWav(const uint8_t* bytes, size_t size, const std::string& name, WavData& data, std::string& error);

// A WAV file read in two steps, accepted or refused as ReadWav does: Open reads the chunk headers and
// the format, and no samples (the bodies of the chunks it skips are never read); Read then reads the
// first frames, only as many as asked for, into one buffer per channel wanted.
class WavReader {
 public:
  WavReader();
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // False with a message naming the file when it cannot be read as a WAV file.
  bool Open(const std::filesystem::path& file, std::string& error);
  int32_t SampleRate() const;
  int32_t Channels() const;
  int64_t Frames() const;  // the whole frames the data chunk holds
  // Frames [0, count) of the file, count at most Frames(): channel c's samples into out[c] (count floats),
  // a channel whose out[c] is null skipped. False with a message naming the file when a read failed.
  bool Read(int64_t count, const std::vector<float*>& out, std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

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
