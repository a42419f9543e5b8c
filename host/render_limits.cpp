/*
 * Compares a value with its limits and answers with an empty text or the end of an error message,
 * which the caller puts after the value's name.
 */
#include "host/render_limits.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace vk::host {

std::string BlockSizeProblem(int64_t block) {
  // Taken in 64 bits, so 4294967297 is refused instead of being narrowed to 1.
  if (block >= 1 && block <= kMaxBlockSize) return "";
  return "must be 1 to " + std::to_string(kMaxBlockSize) + ", not " + std::to_string(block);
}

std::string SampleRateProblem(double rate) {
  // NaN fails these comparisons and is refused too; 44100.5 is in range but rounds to 44101, so it
  // differs.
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

std::string PaintSizeProblem(int64_t width, int64_t height) {
  if (width >= 1 && width <= kMaxPaintSide && height >= 1 && height <= kMaxPaintSide) return "";
  return "must be 1 to " + std::to_string(kMaxPaintSide) + " pixels each way, not " + std::to_string(width) +
         "x" + std::to_string(height);
}

}  // namespace vk::host
