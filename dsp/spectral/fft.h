// An in-place radix-2 complex FFT in double precision, for building tables (not for the audio path).
// Generic: it includes nothing of the oscillator.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace vk::osc {

class Fft {
 public:
  // size: a power of two, at least 2.
  explicit Fft(int32_t size);

  int32_t Size() const { return size_; }
  // Forward: X[k] = sum x[n] e^(-2 pi i k n / N). Inverse: the same with e^(+...), unscaled.
  void Forward(std::complex<double>* data) const { Transform(data, -1.0); }
  void Inverse(std::complex<double>* data) const { Transform(data, 1.0); }

 private:
  void Transform(std::complex<double>* data, double sign) const;

  int32_t size_;
  std::vector<double> cos_;  // cos(2 pi k / N), k < N / 2
  std::vector<double> sin_;
};

}  // namespace vk::osc
