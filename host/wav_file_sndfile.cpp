// The WAV interface through libsndfile.
#include <sndfile.h>

#include "host/wav_file.h"

namespace vk::host {
namespace {

// Owns an open libsndfile handle. file_ turns null once Close has run, which keeps the destructor
// from closing the handle a second time and makes later Write or Close calls return false.
class SndfileWriter : public WavWriter {
 public:
  explicit SndfileWriter(SNDFILE* file) : file_(file) {}
  ~SndfileWriter() override {
    if (file_ != nullptr) sf_close(file_);
  }
  bool Write(const float* interleaved, int64_t frames) override {
    // sf_writef_float counts frames, not single samples, so a short count means part of the block
    // was not written.
    return file_ != nullptr && sf_writef_float(file_, interleaved, frames) == frames;
  }
  bool Close() override {
    if (file_ == nullptr) return false;
    const bool ok = sf_close(file_) == 0;
    file_ = nullptr;
    return ok;
  }

 private:
  SNDFILE* file_;
};

}  // namespace

bool ReadWav(const std::filesystem::path& file, WavData& data, std::string& error) {
  // libsndfile expects a zeroed SF_INFO when opening for reading and fills it in from the file.
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    error = file.string() + ": cannot read the WAV file: " + sf_strerror(nullptr);
    return false;
  }
  data.sample_rate = info.samplerate;
  data.channels = info.channels;
  data.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  data.frames = sf_readf_float(f, data.samples.data(), info.frames);
  // Decoding may yield fewer frames than the header announced; the buffer shrinks to match,
  // keeping samples.size() equal to frames * channels.
  data.samples.resize(static_cast<size_t>(data.frames) * static_cast<size_t>(info.channels));
  sf_close(f);
  return true;
}

std::unique_ptr<WavWriter> CreateWavWriter(const std::filesystem::path& file, int32_t channels,
                                           int32_t sample_rate, std::string& error) {
  // For writing, the rate, channels and format must be set before sf_open.
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  if (f == nullptr) {
    error = file.string() + ": cannot create the WAV file: " + sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<SndfileWriter>(f);
}

}  // namespace vk::host
