// Plimbo Autosleeper Stereo: the two-channel auto-sleeper, watching the sum of its channels.
#include <array>
#include <cstdint>

#include "framework/exports.h"
#include "framework/pin_table.h"
#include "idle/autosleeper.h"

namespace vk::idle {

// Has the same shape as the mono class but a channel count of 2, so in_ and out_ take two rows
// each: element 0 for left, element 1 for right.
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

  // The values are the pin indexes: 0 and 1 for the inputs, 2 for time, 3 and 4 for the outputs, 5
  // for the threshold. kPinCount stays last so that it comes to 6, the size of the table.
  enum Pin : int32_t { kInL, kInR, kTimePin, kOutL, kOutR, kThresholdPin, kPinCount };
  // The second input and output shift the later pins, and this check holds them to the base's
  // order at compile time. kOutR is not part of it and has to stay directly after kOutL.
  static_assert(kTimePin == kTime && kOutL == kFirstOut && kThresholdPin == kThreshold);
  using Pins = PinRows<AutosleeperStereo>;
  // The level is a mean, so a signal on one channel counts half: 20 microvolts on the left and
  // silence on the right give 10 microvolts, which is -120 dB.
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::BindElement<&AutosleeperStereo::in_, 0>(kInL, {"In L", DIR_IN, DT_FSAMPLE}),
      Pins::BindElement<&AutosleeperStereo::in_, 1>(kInR, {"In R", DIR_IN, DT_FSAMPLE}),
      Pins::Bind<&AutosleeperStereo::time_ms_>(kTimePin, {"Time (ms)", DIR_IN, DT_FLOAT, "1"}),  // hold in ms
      Pins::BindElement<&AutosleeperStereo::out_, 0>(kOutL, {"Out L", DIR_OUT, DT_FSAMPLE}),
      Pins::BindElement<&AutosleeperStereo::out_, 1>(kOutR, {"Out R", DIR_OUT, DT_FSAMPLE}),
      // of (|left| + |right|) / 2, 0 dB = 10 V
      Pins::Bind<&AutosleeperStereo::threshold_db_>(kThresholdPin,
                                                    {"Threshold (dB)", DIR_PARAMETER, DT_FLOAT, "-120"}));

  using Autosleeper::Autosleeper;

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }
};

}  // namespace vk::idle

VK_EXPORT_MODULE(vk::idle::AutosleeperStereo)
