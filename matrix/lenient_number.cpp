/*
 * Turns decimal digits and a power of ten into the nearest float by writing them as text for
 * std::from_chars, once magnitudes far outside the float range are settled.
 */
#include "matrix/lenient_number.h"

#include <charconv>
#include <system_error>

namespace vk::matrix::lenient {

float FloatFromDigits(const char* digits, int count, int64_t exponent, bool negative) {
  const float sign = negative ? -1.0f : 1.0f;
  // 10^(magnitude - 1) <= value < 10^magnitude; floats lie within 1.4e-45 and 3.4e38.
  const int64_t magnitude = exponent + count;
  if (magnitude > 40) return sign * std::numeric_limits<float>::infinity();
  if (magnitude < -46) return sign * 0.0f;

  // Room for 121 digits, the "e" and the exponent; the checks above keep that exponent between
  // -167 and 39, at most four characters.
  char text[kKeptDigits + 1 + 16];
  char* p = text;
  for (int k = 0; k < count; ++k) *p++ = digits[k];
  *p++ = 'e';
  const auto written = std::to_chars(p, text + sizeof text, exponent);
  float value = 0.0f;
  const auto read = std::from_chars(text, written.ptr, value, std::chars_format::scientific);
  if (read.ec == std::errc::result_out_of_range) {
    return magnitude > 0 ? sign * std::numeric_limits<float>::infinity() : sign * 0.0f;
  }
  return sign * value;
}

}  // namespace vk::matrix::lenient
