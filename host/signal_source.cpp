#include "host/signal_source.h"

#include <cmath>
#include <new>
#include <numbers>
#include <vector>

#include "host/host_error.h"
#include "host/path_text.h"
#include "host/wav_file.h"

namespace vk::host {
namespace {

// Periodic waves from a phase accumulator in cycles, kept in double so long renders stay in tune.
class Oscillator : public SignalSource {
 public:
  enum class Shape { kSine, kSaw, kSquare };
  Oscillator(Shape shape, double hz, double level, double phase, double sample_rate)
      : shape_(shape), step_(hz / sample_rate), level_(level), phase_(phase - std::floor(phase)) {}

  void AddTo(float* out, int32_t count, int64_t) override {
    for (int32_t i = 0; i < count; ++i) {
      out[i] += static_cast<float>(level_ * Wave(phase_));
      phase_ += step_;
      phase_ -= std::floor(phase_);
    }
  }

 private:
  double Wave(double phase) const {
    switch (shape_) {
      case Shape::kSine:
        return std::sin(2.0 * std::numbers::pi * phase);
      case Shape::kSaw:
        return 2.0 * phase - 1.0;  // rises from -1 to 1 over a cycle
      case Shape::kSquare:
        return phase < 0.5 ? 1.0 : -1.0;
    }
    return 0.0;
  }

  Shape shape_;
  double step_;
  double level_;
  double phase_;
};

// White noise, uniform in [-level, level), from a seeded xorshift32 of our own so that a seed gives the
// same samples on every build.
class Noise : public SignalSource {
 public:
  Noise(double level, uint32_t seed) : level_(level), state_(seed != 0 ? seed : 0x9e3779b9u) {}
  void AddTo(float* out, int32_t count, int64_t) override {
    for (int32_t i = 0; i < count; ++i) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 17;
      state_ ^= state_ << 5;
      const double unit = static_cast<double>(state_) / 4294967296.0;  // [0, 1)
      out[i] += static_cast<float>(level_ * (2.0 * unit - 1.0));
    }
  }

 private:
  double level_;
  uint32_t state_;
};

class Impulse : public SignalSource {
 public:
  Impulse(double level, int64_t frame) : level_(static_cast<float>(level)), frame_(frame) {}
  void AddTo(float* out, int32_t count, int64_t first) override {
    if (frame_ >= first && frame_ < first + count) out[frame_ - first] += level_;
  }

 private:
  float level_;
  int64_t frame_;
};

class Dc : public SignalSource {
 public:
  explicit Dc(double level) : level_(static_cast<float>(level)) {}
  void AddTo(float* out, int32_t count, int64_t) override {
    for (int32_t i = 0; i < count; ++i) out[i] += level_;
  }

 private:
  float level_;
};

// From start at frame 0 to end at the last frame of the render.
class Ramp : public SignalSource {
 public:
  Ramp(double start, double end, int64_t total_frames)
      : start_(start),
        slope_(total_frames > 1 ? (end - start) / static_cast<double>(total_frames - 1) : 0.0) {}
  void AddTo(float* out, int32_t count, int64_t first) override {
    for (int32_t i = 0; i < count; ++i)
      out[i] += static_cast<float>(start_ + slope_ * static_cast<double>(first + i));
  }

 private:
  double start_;
  double slope_;
};

// One channel of a WAV file, read whole at the start (shared with the other sources that play it);
// silent past its end.
class WavSource : public SignalSource {
 public:
  explicit WavSource(std::shared_ptr<const std::vector<float>> samples) : samples_(std::move(samples)) {}
  void AddTo(float* out, int32_t count, int64_t first) override {
    const std::vector<float>& samples = *samples_;
    const auto size = static_cast<int64_t>(samples.size());
    for (int32_t i = 0; i < count && first + i < size; ++i) out[i] += samples[static_cast<size_t>(first + i)];
  }

 private:
  std::shared_ptr<const std::vector<float>> samples_;
};

}  // namespace

std::shared_ptr<const std::vector<float>> WavFiles::Channel(const PatchSource& source, double sample_rate,
                                                            const std::string& patch_name) {
  const std::string where = patch_name + ": " + source.where + ": ";
  const std::filesystem::path key = ResolvedPath(source.file);
  if (auto found = channels_.find({key, source.channel}); found != channels_.end()) return found->second;
  std::shared_ptr<const WavData>& file = files_[key];
  if (file == nullptr) {
    auto wav = std::make_shared<WavData>();
    std::string error;
    try {
      if (!ReadWav(source.file, *wav, error)) throw HostError(where + error);
    } catch (const std::bad_alloc&) {
      throw HostError(where + PathText(source.file) + ": too large to be read into memory");
    }
    file = std::move(wav);
  }
  const WavData& wav = *file;
  if (wav.sample_rate != static_cast<int32_t>(std::lround(sample_rate))) {
    throw HostError(where + PathText(source.file) + " is at " + std::to_string(wav.sample_rate) +
                    " Hz but the patch renders at " + std::to_string(std::lround(sample_rate)) +
                    " Hz (resampling is not done)");
  }
  if (source.channel >= wav.channels) {
    throw HostError(where + PathText(source.file) + " has " + std::to_string(wav.channels) +
                    " channel(s); channel " + std::to_string(source.channel) +
                    " (counted from 0) does not exist");
  }
  auto samples = std::make_shared<std::vector<float>>();
  try {
    samples->resize(static_cast<size_t>(wav.frames));
  } catch (const std::bad_alloc&) {
    throw HostError(where + PathText(source.file) + ": too large to be read into memory");
  }
  for (int64_t f = 0; f < wav.frames; ++f) {
    (*samples)[static_cast<size_t>(f)] = wav.samples[static_cast<size_t>(f * wav.channels + source.channel)];
  }
  return channels_[{key, source.channel}] = std::move(samples);
}

std::unique_ptr<SignalSource> MakeSource(const PatchSource& source, double sample_rate, int64_t total_frames,
                                         const std::string& patch_name, WavFiles& wav_files) {
  switch (source.signal) {
    case Signal::kSine:
      return std::make_unique<Oscillator>(Oscillator::Shape::kSine, source.hz, source.level, source.phase,
                                          sample_rate);
    case Signal::kSaw:
      return std::make_unique<Oscillator>(Oscillator::Shape::kSaw, source.hz, source.level, source.phase,
                                          sample_rate);
    case Signal::kSquare:
      return std::make_unique<Oscillator>(Oscillator::Shape::kSquare, source.hz, source.level, source.phase,
                                          sample_rate);
    case Signal::kNoise:
      return std::make_unique<Noise>(source.level, source.seed);
    case Signal::kImpulse:
      return std::make_unique<Impulse>(source.level, source.frame);
    case Signal::kDc:
      return std::make_unique<Dc>(source.level);
    case Signal::kRamp:
      return std::make_unique<Ramp>(source.start, source.end, total_frames);
    case Signal::kWav:
      break;
  }
  return std::make_unique<WavSource>(wav_files.Channel(source, sample_rate, patch_name));
}

}  // namespace vk::host
