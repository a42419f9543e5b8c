// The WAV writer through libsndfile (reading is our own code on every build: wav_file.cpp).
#include <sndfile.h>

#include <cerrno>
#include <system_error>

#include "host/io/wav_file.h"

namespace vk::host {
namespace {

// Owns the libsndfile handle, which is closed once: by Close, or by the destructor when Close was
// not called.
class SndfileWriter : public WavWriter {
 public:
  explicit SndfileWriter(SNDFILE* file) : file_(file) {}
  ~SndfileWriter() override {
    if (file_ != nullptr) sf_close(file_);
  }
  bool Write(const float* interleaved, int64_t frames) override {
    // sf_writef_float counts frames, not samples, so its result is compared with frames; a short
    // write is a failure.
    return file_ != nullptr && sf_writef_float(file_, interleaved, frames) == frames;
  }
  bool Close() override {
    if (file_ == nullptr) return false;
    // sf_close releases the handle even when it reports an error, so file_ is cleared either way;
    // the destructor then leaves it alone and a second Close returns false.
    const bool ok = sf_close(file_) == 0;
    file_ = nullptr;
    return ok;
  }

 private:
  SNDFILE* file_;
};

}  // namespace

std::unique_ptr<WavWriter> CreateWavWriter(const std::filesystem::path& file, int32_t channels,
                                           int32_t sample_rate, std::string& error) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  // c_str() gives char only where paths are narrow, so this call does not compile on Windows.
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  if (f == nullptr) {
    error = "cannot create the WAV file: " + std::generic_category().message(errno);
    return nullptr;
  }
  return std::make_unique<SndfileWriter>(f);
}

}  // namespace vk::host
