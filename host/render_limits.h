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

// What a render may spend, unless the user gives more (--disk-budget, --paint-budget): the bytes its
// records write (every WAV file's size is known before the render; the .jsonl records count as they are
// written), and the pixels its paint events paint (each at most kMaxPaintSide x kMaxPaintSide).
inline constexpr uint64_t kDefaultDiskBudget = uint64_t{8} << 30;   // 8 GiB: two of the largest WAV files
inline constexpr uint64_t kDefaultPaintBudget = uint64_t{1} << 32;  // 256 paints of the largest surface
// The bytes the host's own audio buffers may take (every DSP audio pin's block), unless the user gives
// more (--memory-budget): 2 GiB, all a 32-bit process has.
inline constexpr uint64_t kDefaultMemoryBudget = uint64_t{2} << 30;
// The bytes of a WAV file's header at most, as the host writes it (RIFF, fmt, fact and data chunks).
inline constexpr uint64_t kWavHeaderBytes = 128;

// Reads a budget option: a whole number, with K, M or G (powers of 1024) after it if wanted. Throws
// HostError naming `option`.
uint64_t BudgetValue(const std::string& option, const std::string& text);

// Each answers what is wrong with a value, as the end of a message after its name ("must be 1 to 65536,
// not 0"), or an empty text when it is within the limits.
std::string BlockSizeProblem(int64_t block);
std::string SampleRateProblem(double rate);
std::string FramesProblem(int64_t frames);
std::string PaintSizeProblem(int64_t width, int64_t height);

}  // namespace vk::host
