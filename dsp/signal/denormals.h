// Keeping float arithmetic out of the slow denormal range: an exponent-field test, and a scope that sets
// the processor's flush-to-zero mode for the audio loop and restores the caller's mode afterwards.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define VK_HAVE_MXCSR 1
#endif
#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define VK_HAVE_SSE2 1
#endif

namespace vk::dsp {

// A float whose exponent field is zero (zero or denormal) becomes +0; every other value, NaN included,
// is kept. Branch-free, so it vectorises.
inline float FlushDenormal(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint32_t keep = (bits & 0x7f800000u) != 0 ? 0xffffffffu : 0u;
  bits &= keep;
  std::memcpy(&x, &bits, sizeof bits);
  return x;
}

// While alive, float and double results that would be denormal are stored as zero (MXCSR's FTZ bit,
// present on every SSE processor). The caller's MXCSR comes back when the scope ends, so the host's own
// arithmetic is never affected. Inputs that are already denormal are still slow: flush them first.
class FlushToZeroScope {
 public:
#if defined(VK_HAVE_MXCSR)
  FlushToZeroScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero); }
  ~FlushToZeroScope() { _mm_setcsr(saved_); }
#else
  FlushToZeroScope() = default;
#endif
  FlushToZeroScope(const FlushToZeroScope&) = delete;
  FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

 private:
#if defined(VK_HAVE_MXCSR)
  static constexpr unsigned kFlushToZero = 0x8000;
  unsigned saved_;
#endif
};

}  // namespace vk::dsp
