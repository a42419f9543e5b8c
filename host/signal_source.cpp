#include "host/signal_source.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

#include "host/host_error.h"
#include "host/io/wav_file.h"
#include "host/path_text.h"

namespace vk::host {
namespace {

// The saw rises from -level to level over a cycle; the square is +level for the first half cycle. The
// phase in cycles, [0, 1), and its step per sample are kept in double so long renders stay in tune; a
// step within +-1 cycle wraps with one comparison, with the result of taking the floor.
template <bool kSaw>
class PhaseWave : public SignalSource {
 public:
  PhaseWave(double hz, double level, double phase, double sample_rate)
      : step_(hz / sample_rate), level_(level), phase_(phase - std::floor(phase)) {}

  void AddTo(float* out, int32_t count, int64_t) override {
    if (step_ >= 0.0 && step_ < 1.0) {
      Run(out, count, [](double p) { return p >= 1.0 ? p - 1.0 : p; });
    } else if (step_ < 0.0 && step_ > -1.0) {
      Run(out, count, [](double p) { return p < 0.0 ? p + 1.0 : p; });
    } else {
      Run(out, count, [](double p) { return p - std::floor(p); });
    }
  }

 private:
  template <class Wrap>
  void Run(float* out, int32_t count, Wrap wrap) {
    const double step = step_;
    const double level = level_;
    double p = phase_;
#pragma GCC unroll 2
    for (int32_t i = 0; i < count; ++i) {
      out[i] += static_cast<float>(level * (kSaw ? 2.0 * p - 1.0 : (p < 0.5 ? 1.0 : -1.0)));
      p = wrap(p + step);
    }
    phase_ = p;
  }

  double step_;
  double level_;
  double phase_;
};

// A sine from rotating phasors in double precision: four lanes, four samples apart, each turned by four
// samples' angle per step. Every kSegment samples the lanes are set anew from sin and cos of the phase
// (itself advanced a segment at a time), so the rotations' rounding never builds up past a segment:
// within about 1e-13 of the sine of the exact phase, a float's rounding apart at most.
class Sine : public SignalSource {
 public:
  static constexpr int32_t kSegment = 1024;  // samples from one setting of the lanes to the next

  Sine(double hz, double level, double phase, double sample_rate)
      : step_(hz / sample_rate), level_(level), phase_(phase - std::floor(phase)) {
    const double turn = 4.0 * kTwoPi * step_;
    turn_cos_ = std::cos(turn);
    turn_sin_ = std::sin(turn);
    const double segment = kSegment * step_;  // exact: a power of two
    segment_step_ = segment - std::floor(segment);
    Set();
  }

  void AddTo(float* out, int32_t count, int64_t) override {
    int32_t i = 0;
    while (i < count) {
      if (lane_ == 0 && count - i >= 4) {
        // Whole steps of four samples up to the segment's end, the lanes in registers.
        const int32_t steps = std::min((count - i) / 4, kSegment / 4 - step_count_);
        const __m128d level = _mm_set1_pd(level_);
        const __m128d turn_cos = _mm_set1_pd(turn_cos_);
        const __m128d turn_sin = _mm_set1_pd(turn_sin_);
        __m128d c01 = _mm_loadu_pd(cos_), c23 = _mm_loadu_pd(cos_ + 2);
        __m128d s01 = _mm_loadu_pd(sin_), s23 = _mm_loadu_pd(sin_ + 2);
        for (int32_t k = 0; k < steps; ++k, i += 4) {
          const __m128 y =
              _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(level, s01)), _mm_cvtpd_ps(_mm_mul_pd(level, s23)));
          _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), y));
          Turn(c01, s01, turn_cos, turn_sin);
          Turn(c23, s23, turn_cos, turn_sin);
        }
        _mm_storeu_pd(cos_, c01);
        _mm_storeu_pd(cos_ + 2, c23);
        _mm_storeu_pd(sin_, s01);
        _mm_storeu_pd(sin_ + 2, s23);
        step_count_ += steps;
        if (step_count_ == kSegment / 4) NextSegment();
        continue;
      }
      out[i++] += static_cast<float>(level_ * sin_[lane_]);
      if (++lane_ == 4) {
        lane_ = 0;
        for (int32_t h = 0; h < 4; h += 2) {
          __m128d c = _mm_loadu_pd(cos_ + h), s = _mm_loadu_pd(sin_ + h);
          Turn(c, s, _mm_set1_pd(turn_cos_), _mm_set1_pd(turn_sin_));
          _mm_storeu_pd(cos_ + h, c);
          _mm_storeu_pd(sin_ + h, s);
        }
        if (++step_count_ == kSegment / 4) NextSegment();
      }
    }
  }

 private:
  static constexpr double kTwoPi = 2.0 * std::numbers::pi;

  // Two lanes four samples on: (cos, sin) turned by the four samples' angle.
  static void Turn(__m128d& c, __m128d& s, __m128d turn_cos, __m128d turn_sin) {
    const __m128d c0 = c;
    c = _mm_sub_pd(_mm_mul_pd(c0, turn_cos), _mm_mul_pd(s, turn_sin));
    s = _mm_add_pd(_mm_mul_pd(s, turn_cos), _mm_mul_pd(c0, turn_sin));
  }

  void NextSegment() {
    phase_ += segment_step_;
    phase_ -= std::floor(phase_);
    step_count_ = 0;
    Set();
  }

  // The lanes at the segment's first four samples.
  void Set() {
    for (int32_t k = 0; k < 4; ++k) {
      double p = phase_ + k * step_;
      p -= std::floor(p);
      cos_[k] = std::cos(kTwoPi * p);
      sin_[k] = std::sin(kTwoPi * p);
    }
  }

  double step_;
  double level_;
  double phase_;         // cycles at the segment's first sample
  double segment_step_;  // cycles a segment moves the phase on, [0, 1)
  double turn_cos_, turn_sin_;
  // The four lanes of the current step, as plain doubles: an object on the heap is only sure of the
  // alignment of a double on the 32-bit Windows build.
  double cos_[4], sin_[4];
  int32_t step_count_ = 0;  // steps of four samples taken in the segment
  int32_t lane_ = 0;        // the next sample's lane in the current step
};

// White noise, uniform in [-level, level), from a seeded xorshift32 of our own so that a seed gives the
// same samples on every build.
class Noise : public SignalSource {
 public:
  // Xorshift never leaves a state of 0, which would give a constant -level, so seed 0 is swapped
  // for a nonzero constant.
  Noise(double level, uint32_t seed) : level_(level), state_(seed != 0 ? seed : 0x9e3779b9u) {}
  void AddTo(float* out, int32_t count, int64_t) override {
    for (int32_t i = 0; i < count; ++i) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 17;
      state_ ^= state_ << 5;
      const double unit = static_cast<double>(state_) / 4294967296.0;  // [0, 1)
      // Stretches [0, 1) to [-1, 1) before scaling: 0.25 becomes -0.5.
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
    // Only the block that holds the frame is touched: with first 256 and count 256, frame 300
    // lands in out[44].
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
  bool Constant(float& level) const override {
    level = level_;
    return true;
  }

 private:
  float level_;
};

// From start at frame 0 to end at the last frame of the render.
class Ramp : public SignalSource {
 public:
  // There are total_frames - 1 steps from the first frame to the last: 0 to 1 over 5 frames rises
  // 0.25 a frame and reaches 1 at frame 4. A render of one frame would divide by zero, so its
  // slope is 0.
  Ramp(double start, double end, int64_t total_frames)
      : start_(start),
        slope_(total_frames > 1 ? (end - start) / static_cast<double>(total_frames - 1) : 0.0) {}
  void AddTo(float* out, int32_t count, int64_t first) override {
    // Worked out from the frame number instead of summed, so rounding errors do not build up over
    // a long render.
    for (int32_t i = 0; i < count; ++i)
      out[i] += static_cast<float>(start_ + slope_ * static_cast<double>(first + i));
  }

 private:
  double start_;
  double slope_;
};

// One channel of a WAV file, the frames the render plays read at the start (shared with the other sources
// that play it); silent past its end.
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
                                                            int64_t frames, const std::string& patch_name) {
  const std::string where = patch_name + ": " + source.where + ": ";
  const std::filesystem::path key = ResolvedPath(source.file);
  auto found = files_.find(key);
  if (found == files_.end()) {
    WavReader reader;
    std::string error;
    if (!reader.Open(source.file, error)) throw HostError(where + error);
    File file{source.file,
              source.where,
              reader.SampleRate(),
              reader.Channels(),
              std::min(reader.Frames(), std::max<int64_t>(frames, 0)),
              {}};
    found = files_.emplace(key, std::move(file)).first;
  }
  File& file = found->second;
  if (file.sample_rate != static_cast<int32_t>(std::lround(sample_rate))) {
    throw HostError(where + PathText(source.file) + " is at " + std::to_string(file.sample_rate) +
                    " Hz but the patch renders at " + std::to_string(std::lround(sample_rate)) +
                    " Hz (resampling is not done)");
  }
  if (source.channel >= file.channels) {
    throw HostError(where + PathText(source.file) + " has " + std::to_string(file.channels) +
                    " channel(s); channel " + std::to_string(source.channel) +
                    " (counted from 0) does not exist");
  }
  std::shared_ptr<std::vector<float>>& samples = file.read[source.channel];
  if (samples == nullptr) {
    samples = std::make_shared<std::vector<float>>();
    needs_.push_back(Need{source.where, static_cast<uint64_t>(file.frames) * sizeof(float)});
  }
  return samples;
}

void WavFiles::Load(const std::string& patch_name) {
  for (auto& [key, file] : files_) {
    const std::string where = patch_name + ": " + file.where + ": ";
    WavReader reader;
    std::string error;
    if (!reader.Open(file.path, error)) throw HostError(where + error);
    if (reader.SampleRate() != file.sample_rate || reader.Channels() != file.channels) {
      throw HostError(where + PathText(file.path) + " changed while the render was made ready");
    }
    std::vector<float*> out(static_cast<size_t>(file.channels), nullptr);
    try {
      for (auto& [channel, samples] : file.read) {
        // A file that lost frames meanwhile plays silence past what it still holds.
        samples->assign(static_cast<size_t>(file.frames), 0.0f);
        out[static_cast<size_t>(channel)] = samples->data();
      }
    } catch (const std::bad_alloc&) {
      throw HostError(where + PathText(file.path) + ": too large to be read into memory");
    }
    if (!reader.Read(file.frames, out, error)) throw HostError(where + error);
  }
}

std::unique_ptr<SignalSource> MakeSource(const PatchSource& source, double sample_rate, int64_t total_frames,
                                         const std::string& patch_name, WavFiles& wav_files) {
  switch (source.signal) {
    case Signal::kSine:
      return std::make_unique<Sine>(source.hz, source.level, source.phase, sample_rate);
    case Signal::kSaw:
      return std::make_unique<PhaseWave<true>>(source.hz, source.level, source.phase, sample_rate);
    case Signal::kSquare:
      return std::make_unique<PhaseWave<false>>(source.hz, source.level, source.phase, sample_rate);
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
  return std::make_unique<WavSource>(wav_files.Channel(source, sample_rate, total_frames, patch_name));
}

}  // namespace vk::host
