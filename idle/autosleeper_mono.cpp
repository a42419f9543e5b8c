// Plimbo Autosleeper: the one-channel auto-sleeper.
#include <array>
#include <cstdint>

#include "framework/exports.h"
#include "framework/pin_table.h"
#include "idle/autosleeper.h"

namespace vk::idle {

class AutosleeperMono : public Autosleeper<AutosleeperMono, 1> {
 public:
  static constexpr ModuleDescription kDescription{
      "Autosleep", "Plimbo Autosleeper",
      "Plimbo Autosleeper v1.01\n"
      "\n"
      "Puts subsequent modules to sleep mode if there's no signal detected\n"
      "for given length if there's no audible input. You can set the detect\n"
      "threshold in decibels using the 'Threshold' option (default: -120 dB).\n"
      "Useful for putting a VST effect to sleep mode when there's no\n"
      "incoming signal.\n"
      "\n"
      "For modules using feedback (reverbs, delays) you can calculate the maximum\n"
      "feedback time, and set the Time float parameter accordingly dynamically.\n"
      "Voltkit modules: voltkit@voltkit.invalid"};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kInput = 0, kTimePin = 1, kOutput = 2, kThresholdPin = 3 };
  static_assert(kTimePin == kTime && kOutput == kFirstOut && kThresholdPin == kThreshold);
  static constexpr std::array<PinSpec, 4> kPins{{
      {"Input", DIR_IN, DT_FSAMPLE, "0"},
      {"Time (ms)", DIR_IN, DT_FLOAT, "1"},  // hold in milliseconds
      {"Output", DIR_OUT, DT_FSAMPLE},
      {"Threshold (dB)", DIR_PARAMETER, DT_FLOAT, "-120"},  // of |input|, 0 dB = 10 V
  }};

  using Autosleeper::Autosleeper;

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return DescribePin(kPins, index, properties, {&in_[0], &time_ms_, &out_[0], &threshold_db_});
  }
};

}  // namespace vk::idle

VK_EXPORT_MODULE(vk::idle::AutosleeperMono)
