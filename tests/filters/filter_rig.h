// One instance of a filter library with a scripted host round it: controls set as the host sets them
// (the pin's buffer or variable written, then a status event), signal inputs fed sample by sample from
// functions of the sample number, and the output collected call by call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "tests/support/pin_defaults.h"
#include "tests/support/pin_expectations.h"
#include "tests/support/scripted_host.h"
#include "tests/support/tone_measure.h"

namespace vk::test {

using Signal = std::function<float(int64_t)>;

class FilterRig {
 public:
  // With `announce_defaults` every input starts at its default with an ST_STATIC event, as the host
  // starts an unconnected pin; without, no event reaches the module before the test's own.
  explicit FilterRig(const std::string& file_base, float sample_rate = 44100.0f, int32_t block = 1024,
                     bool announce_defaults = true)
      : block_(block) {
    std::string error;
    library_ = host::ModuleLibrary::Load(ModulePath(file_base), error);
    if (library_ == nullptr) {
      ADD_FAILURE() << error;
      return;
    }
    host_.Create(library_->MakeModule());
    host_.Open(sample_rate, block);
    out_ = host_.DspPin("Output");
    ApplyDefaults(host_);
    if (!announce_defaults) return;
    for (const PinInfo& pin : host_.Pins())
      if (pin.dsp_index >= 0 && pin.properties.direction == DIR_IN)
        host_.DeliverStatus(pin.dsp_index, ST_STATIC);
  }

  bool loaded() const { return library_ != nullptr; }
  ScriptedHost& host() { return host_; }
  host::ModuleLibrary& library() { return *library_; }
  int32_t Pin(const std::string& name) const {
    const int32_t pin = host_.DspPin(name);
    EXPECT_GE(pin, 0) << name;
    return pin;
  }

  // An audio pin held at `volts` (a sample of volts / 10), announced with `status`.
  void Set(const std::string& pin, float volts, int32_t status = ST_CHANGED) {
    const int32_t index = Pin(pin);
    streams_.erase(index);
    host_.Fill(index, volts / 10.0f);
    host_.DeliverStatus(index, status);
  }
  // A list pin set to `value`.
  void SetEnum(const std::string& pin, int32_t value) {
    const int32_t index = Pin(pin);
    host_.SetInt(index, value);
    host_.DeliverStatus(index, ST_CHANGED);
  }
  // An audio pin fed sample n = signal(n), counted from the rig's first sample, announced as streaming.
  void Stream(const std::string& pin, Signal signal) {
    const int32_t index = Pin(pin);
    streams_[index] = std::move(signal);
    host_.DeliverStatus(index, ST_RUN);
  }

  // Runs `frames` samples in calls of at most `call` samples (the block size by default); answers the
  // output. Every call starts at buffer offset 0.
  std::vector<float> Run(int64_t frames, int32_t call = 0) {
    if (call <= 0 || call > block_) call = block_;
    std::vector<float> out;
    out.reserve(static_cast<size_t>(frames));
    while (frames > 0) {
      const int32_t n = frames < call ? static_cast<int32_t>(frames) : call;
      for (auto& [pin, signal] : streams_) {
        float* buffer = host_.Buffer(pin);
        for (int32_t i = 0; i < n; ++i) buffer[i] = signal(sample_ + i);
      }
      host_.Process(0, n);
      const float* o = host_.Buffer(out_);
      out.insert(out.end(), o, o + n);
      sample_ += n;
      frames -= n;
    }
    return out;
  }
  int64_t sample() const { return sample_; }

  // The statuses the module announced on "Output", in order.
  std::vector<int32_t> Announced() const {
    std::vector<int32_t> statuses;
    for (const HostRequest& r : host_.RequestsOf(HOST_SET_PIN_STATUS)) statuses.push_back(r.value);
    return statuses;
  }
  int32_t LastAnnounced() const {
    const std::vector<int32_t> statuses = Announced();
    return statuses.empty() ? -1 : statuses.back();
  }
  size_t Sleeps() const { return host_.RequestsOf(HOST_SLEEP).size(); }

 private:
  std::unique_ptr<host::ModuleLibrary> library_;
  ScriptedHost host_;
  int32_t block_;
  int32_t out_ = -1;
  int64_t sample_ = 0;
  std::map<int32_t, Signal> streams_;
};

inline constexpr double kPi = 3.14159265358979323846;

inline Signal Sine(double hz, float amplitude, double rate = 44100.0) {
  return [=](int64_t n) { return static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * n / rate)); };
}
inline Signal Saw(double hz, float amplitude, double rate = 44100.0) {
  return [=](int64_t n) {
    return static_cast<float>(amplitude * (2.0 * std::fmod(static_cast<double>(n) * hz / rate, 1.0) - 1.0));
  };
}
// Uniform white noise in [-amplitude, amplitude], the same for a seed on every build.
inline Signal Noise(float amplitude, uint32_t seed = 1) {
  return [=](int64_t n) {
    uint32_t x = seed * 2654435761u + static_cast<uint32_t>(n) * 2246822519u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    x *= 3266489917u;
    x ^= x >> 16;
    return amplitude * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  };
}

// The frequency of a damped oscillation from the times of its zero crossings in x[from, to), each time
// interpolated between the two samples around it: exact for r^n sin(n theta + c). 0 without two
// crossings.
inline double RingFrequency(const std::vector<float>& x, size_t from, size_t to, double rate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t n = from + 1; n < to && n < x.size(); ++n) {
    const double a = x[n - 1], b = x[n];
    if ((a < 0.0 && b >= 0.0) || (a > 0.0 && b <= 0.0)) {
      const double t = static_cast<double>(n - 1) + a / (a - b);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) / (2.0 * (last - first)) * rate;
}

// k^d from three samples of o[n] = a + b k^n taken d apart, starting at n.
inline double GeometricRatio(const std::vector<float>& o, size_t n, size_t d) {
  return (static_cast<double>(o[n + 2 * d]) - o[n + d]) / (static_cast<double>(o[n + d]) - o[n]);
}

// Amplitude ratio and phase (radians) of x's response y to the sine at w radians per sample, fitted by
// least squares over samples [from, end): y = a (cos(phase) sin(wn) + sin(phase) cos(wn)) with x = sin(wn).
struct SineResponse {
  double gain, phase;
};
inline SineResponse FitSine(const std::vector<float>& y, double w, double amplitude, size_t from) {
  double cc = 0, cs = 0, ss = 0, yc = 0, ys = 0;
  for (size_t n = from; n < y.size(); ++n) {
    const double c = std::cos(w * static_cast<double>(n)), s = std::sin(w * static_cast<double>(n));
    cc += c * c;
    cs += c * s;
    ss += s * s;
    yc += y[n] * c;
    ys += y[n] * s;
  }
  const double det = cc * ss - cs * cs;
  const double a = (yc * ss - ys * cs) / det;  // cosine part
  const double b = (ys * cc - yc * cs) / det;  // sine part
  return {std::hypot(a, b) / amplitude, std::atan2(a, b)};
}

// The module's description: name and id both `name`, the contract version, no flags, and no GUI object;
// answers the about text.
inline const char* ExpectDescription(FilterRig& rig, const char* name, int32_t sdk_version) {
  ModuleProperties properties{};
  EXPECT_EQ(rig.library().GetModuleProperties()(0, &properties), 1);
  EXPECT_STREQ(properties.name, name);
  EXPECT_STREQ(properties.id, name);
  EXPECT_EQ(properties.sdkVersion, sdk_version);
  EXPECT_EQ(properties.flags, 0);
  EXPECT_EQ(rig.library().MakeModule()(0, OBJ_GUI, nullptr, 0), nullptr);
  return properties.about;
}

// The about text: the title line, a credit block of three lines (maker, web address, year), then `rest`.
inline void ExpectAbout(const char* about, const std::string& title, const std::string& rest) {
  ASSERT_NE(about, nullptr);
  const std::string text = about;
  ASSERT_EQ(text.rfind(title + "\n", 0), 0u) << text;
  size_t line = title.size() + 1;
  for (int credit = 0; credit < 3; ++credit) {
    const size_t end = text.find('\n', line);
    EXPECT_GT(end, line) << "credit line " << credit << " is empty";
    line = end == std::string::npos ? text.size() : end + 1;
  }
  EXPECT_EQ(text.substr(std::min(line, text.size())), rest);
}

inline bool AllFinite(const std::vector<float>& v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

inline double Peak(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX) {
  double peak = 0.0;
  for (size_t i = from; i < v.size() && i < to; ++i) peak = std::fmax(peak, std::fabs(v[i]));
  return peak;
}

// How far the samples spread: the highest less the lowest (0 for none).
inline double Span(const std::vector<float>& v) {
  if (v.empty()) return 0.0;
  const auto [low, high] = std::minmax_element(v.begin(), v.end());
  return static_cast<double>(*high) - static_cast<double>(*low);
}

}  // namespace vk::test
