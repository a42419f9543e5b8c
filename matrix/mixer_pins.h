// The mixers' pin table, generated: the text inputs, then the sources, then the targets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/contract.h"
#include "framework/pin_table.h"

namespace vk::matrix {

inline constexpr int32_t kMostChannels = 16;
inline constexpr int32_t kMostTextPins = 5;

using PinName = std::array<char, 20>;

// prefix + " " + n for n = 1..kCount; with `plain_first` the first name is the prefix alone.
template <size_t kCount, size_t kPrefix>
constexpr std::array<PinName, kCount> NumberedNames(const char (&prefix)[kPrefix], bool plain_first) {
  std::array<PinName, kCount> names{};
  for (size_t n = 1; n <= kCount; ++n) {
    PinName& name = names[n - 1];
    size_t k = 0;
    for (size_t i = 0; i + 1 < kPrefix; ++i) name[k++] = prefix[i];
    if (n > 1 || !plain_first) {
      name[k++] = ' ';
      if (n >= 10) name[k++] = static_cast<char>('0' + n / 10);
      name[k++] = static_cast<char>('0' + n % 10);
    }
  }
  return names;
}

inline constexpr auto kTextPinNames = NumberedNames<kMostTextPins>("Matrix Array In", true);
inline constexpr auto kSourceNames = NumberedNames<kMostChannels>("Source", false);
inline constexpr auto kTargetNames = NumberedNames<kMostChannels>("Target", false);

// Text inputs take part on the GUI side too (PF_GUI with PF_GUI_AND_DSP).
inline constexpr int32_t kTextPinFlags = PF_GUI | PF_GUI_AND_DSP;

template <int32_t kTexts, int32_t kChannels>
constexpr std::array<PinSpec, kTexts + 2 * kChannels> MixerPins() {
  static_assert(kTexts <= kMostTextPins && kChannels <= kMostChannels);
  std::array<PinSpec, kTexts + 2 * kChannels> pins{};
  size_t k = 0;
  for (int32_t i = 0; i < kTexts; ++i)
    pins[k++] = {kTextPinNames[i].data(), DIR_IN, DT_TEXT, nullptr, nullptr, kTextPinFlags};
  for (int32_t i = 0; i < kChannels; ++i) pins[k++] = {kSourceNames[i].data(), DIR_IN, DT_FSAMPLE, "0"};
  for (int32_t i = 0; i < kChannels; ++i) pins[k++] = {kTargetNames[i].data(), DIR_OUT, DT_FSAMPLE};
  return pins;
}

}  // namespace vk::matrix
