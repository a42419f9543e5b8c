// Plimbo Autosleeper: the one-channel auto-sleeper.
#include <array>
#include <cstdint>

#include "framework/exports.h"
#include "framework/pin_table.h"
#include "idle/autosleeper.h"

namespace vk::idle {

// The signal handling comes from the base, which is given this class and the channel count 1; what
// is added here is the description, the pin order and the table that ties the pins to inherited
// variables.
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

  enum Pin : int32_t { kInput, kTimePin, kOutput, kThresholdPin, kPinCount };
  // A pin moved in the enum stops the build here unless kTime, kFirstOut and kThreshold agree with
  // it: time has to be 1, the first output 2 and the threshold 3.
  static_assert(kTimePin == kTime && kOutput == kFirstOut && kThresholdPin == kThreshold);
  using Pins = PinRows<AutosleeperMono>;
  // The last text of an input or parameter row is its default. Read as an amplitude ratio, -120 dB
  // is 10 V x 10^(-120/20), or 10 microvolts.
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::BindElement<&AutosleeperMono::in_, 0>(kInput, {"Input", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&AutosleeperMono::time_ms_>(kTimePin, {"Time (ms)", DIR_IN, DT_FLOAT, "1"}),  // hold in ms
      Pins::BindElement<&AutosleeperMono::out_, 0>(kOutput, {"Output", DIR_OUT, DT_FSAMPLE}),
      // of |input|, 0 dB = 10 V
      Pins::Bind<&AutosleeperMono::threshold_db_>(kThresholdPin,
                                                  {"Threshold (dB)", DIR_PARAMETER, DT_FLOAT, "-120"}));

  using Autosleeper::Autosleeper;

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }
};

}  // namespace vk::idle

VK_EXPORT_MODULE(vk::idle::AutosleeperMono)
