// Plimbo Autosleeper Stereo: the two-channel auto-sleeper, watching the sum of its channels.
#include <array>
#include <cstdint>

#include "framework/exports.h"
#include "framework/pin_table.h"
#include "idle/autosleeper.h"

namespace vk::idle {

class AutosleeperStereo : public Autosleeper<AutosleeperStereo, 2> {
 public:
  static constexpr ModuleDescription kDescription{
      "Autosleep St", "Plimbo Autosleeper Stereo",
      "Plimbo Autosleeper Stereo v1.01\n"
      "\n"
      "Puts subsequent modules to sleep mode if there's no signal detected\n"
      "for given length if there's no audible input. You can set the detection\n"
      "threshold in decibels using the 'Threshold' option (default: -120 dB).\n"
      "Useful for putting a VST effect to sleep mode when there's no\n"
      "incoming signal.\n"
      "\n"
      "For modules using feedback (reverbs, delays) you can calculate the maximum\n"
      "feedback time, and set the Time float parameter accordingly dynamically.\n"
      "Voltkit modules: voltkit@voltkit.invalid"};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kInL = 0, kInR = 1, kTimePin = 2, kOutL = 3, kOutR = 4, kThresholdPin = 5 };
  static_assert(kTimePin == kTime && kOutL == kFirstOut && kThresholdPin == kThreshold);
  static constexpr std::array<PinSpec, 6> kPins{{
      {"In L", DIR_IN, DT_FSAMPLE},
      {"In R", DIR_IN, DT_FSAMPLE},
      {"Time (ms)", DIR_IN, DT_FLOAT, "1"},  // hold in milliseconds
      {"Out L", DIR_OUT, DT_FSAMPLE},
      {"Out R", DIR_OUT, DT_FSAMPLE},
      {"Threshold (dB)", DIR_PARAMETER, DT_FLOAT, "-120"},  // of |left + right| / 2, 0 dB = 10 V
  }};

  using Autosleeper::Autosleeper;

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return DescribePin(kPins, index, properties,
                       {&in_[0], &in_[1], &time_ms_, &out_[0], &out_[1], &threshold_db_});
  }
};

}  // namespace vk::idle

VK_EXPORT_MODULE(vk::idle::AutosleeperStereo)
