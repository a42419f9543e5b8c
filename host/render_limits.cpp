/*
 * Holds a render's numbers to fixed limits and turns budget texts such as "8G" into plain counts.
 * The checks answer a message ending and leave the caller to put the option or field name before
 * it and throw; the budget reader throws by itself.
 */
#include "host/render_limits.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "host/host_error.h"

namespace vk::host {

std::string BlockSizeProblem(int64_t block) {
  if (block >= 1 && block <= kMaxBlockSize) return "";
  return "must be 1 to " + std::to_string(kMaxBlockSize) + ", not " + std::to_string(block);
}

std::string SampleRateProblem(double rate) {
  // NaN fails the comparisons and is refused with the rest; 44100.5 is in range but rounds to
  // 44101, so it is refused too.
  if (rate >= 1.0 && rate <= kMaxSampleRate && std::round(rate) == rate) return "";
  // The shortest text that reads back as the number ("44100.5", not "44100.500000").
  return "must be a whole number of hertz from 1 to 4000000, not " + nlohmann::json(rate).dump();
}

std::string FramesProblem(int64_t frames) {
  if (frames <= 0) return "must be above 0, not " + std::to_string(frames);
  if (frames > kMaxFrames)
    return "must be at most " + std::to_string(kMaxFrames) + ", not " + std::to_string(frames);
  return "";
}

uint64_t BudgetValue(const std::string& option, const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string unit = text.substr(digits);
  // -1 marks an unknown unit and is refused below, before it could be used as a shift.
  const int shift = unit.empty() ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
  // Fifteen digits stay far below the 64-bit limit, so the conversion cannot overflow.
  if (digits == 0 || digits > 15 || shift < 0) {
    throw HostError(option + " takes a whole number, with K, M or G after it if wanted, not \"" + text +
                    "\"");
  }
  const uint64_t value = std::stoull(text.substr(0, digits));
  // Compared before shifting, since the shift would silently drop high bits: with G the largest
  // number accepted is 17179869183.
  if (value > (UINT64_MAX >> shift)) throw HostError(option + " " + text + " is too large");
  return value << shift;
}

std::string PaintSizeProblem(int64_t width, int64_t height) {
  if (width >= 1 && width <= kMaxPaintSide && height >= 1 && height <= kMaxPaintSide) return "";
  return "must be 1 to " + std::to_string(kMaxPaintSide) + " pixels each way, not " + std::to_string(width) +
         "x" + std::to_string(height);
}

}  // namespace vk::host
