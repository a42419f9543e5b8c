// The limits of a render: block size, sample rate and length. Checked here for every place a value
// comes from (the patch's fields, the command line's options), so each is refused the same way.
#pragma once

#include <cstdint>
#include <string>

namespace vk::host {

inline constexpr int32_t kMaxBlockSize = 65536;
inline constexpr double kMaxSampleRate = 4.0e6;
inline constexpr int64_t kMaxFrames = INT32_MAX;  // modules count sample clocks in 32 bits
// The largest panel side a surface is made for (voltkit paint; a render's paint events draw onto a surface
// of at most this size, the rest of a larger panel clipped): 4096 x 4096 pixels are 64 MiB.
inline constexpr int32_t kMaxPaintSide = 4096;

// Each answers what is wrong with a value, as the end of a message after its name ("must be 1 to 65536,
// not 0"), or an empty text when it is within the limits.
std::string BlockSizeProblem(int64_t block);
std::string SampleRateProblem(double rate);
std::string FramesProblem(int64_t frames);
std::string PaintSizeProblem(int64_t width, int64_t height);

}  // namespace vk::host
