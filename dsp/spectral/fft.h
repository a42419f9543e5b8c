// An in-place radix-2 complex FFT in double precision, for building tables (not for the audio path).
#pragma once

#include <complex>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "dsp/math/sin_cos.h"

namespace vk::dsp {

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

inline Fft::Fft(int32_t size)
    : size_(size), cos_(static_cast<size_t>(size / 2)), sin_(static_cast<size_t>(size / 2)) {
  for (int32_t k = 0; k < size / 2; ++k) {
    const SinCosValue w = SinCos(2.0 * std::numbers::pi * k / size);  // the same on every build
    cos_[static_cast<size_t>(k)] = w.cos;
    sin_[static_cast<size_t>(k)] = w.sin;
  }
}

inline void Fft::Transform(std::complex<double>* data, double sign) const {
  const int32_t n = size_;
  for (int32_t i = 1, j = 0; i < n; ++i) {
    int32_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (int32_t length = 2; length <= n; length <<= 1) {
    const int32_t half = length / 2;
    const int32_t stride = n / length;
    for (int32_t start = 0; start < n; start += length) {
      for (int32_t k = 0; k < half; ++k) {
        const auto t = static_cast<size_t>(k * stride);
        const double wr = cos_[t];
        const double wi = sign * sin_[t];
        std::complex<double>& even = data[start + k];
        std::complex<double>& odd = data[start + k + half];
        const double re = odd.real() * wr - odd.imag() * wi;  // written out: operator* checks for NaN
        const double im = odd.real() * wi + odd.imag() * wr;
        odd = {even.real() - re, even.imag() - im};
        even = {even.real() + re, even.imag() + im};
      }
    }
  }
}

}  // namespace vk::dsp
