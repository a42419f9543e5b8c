// Volts to hertz: a one-volt-per-octave pitch signal in, a frequency signal (hertz / 10) out.
#include <cstdint>

#include "dsp/math/exp2.h"
#include "dsp/math/scaled_exp2.h"
#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_module_base.h"
#include "framework/settle_countdown.h"

namespace vk {

class Volts2Hz : public SEModule_base {
  // The pins' variables, before the table that binds them.
  float* volts_ = nullptr;
  float* hertz_ = nullptr;
  float a4_volts_ = 5.0f;

 public:
  static constexpr ModuleDescription kDescription{
      "WNX Volts2Hz", "WNX Volts2Hz",
      "WNX Volts 2 Hertz - v1.0.1\n\nConverts Volts to Hertz.\n\n"
      "Set the Parameter 'Voltage for A4' to whatever voltage you want to represent A3 (440 hertz)."};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kVolts, kHertz, kA4Volts, kPinCount };
  using Pins = PinRows<Volts2Hz>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::Bind<&Volts2Hz::volts_>(kVolts, {"Volts", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Volts2Hz::hertz_>(kHertz, {"Hertz", DIR_OUT, DT_FSAMPLE}),
      Pins::Bind<&Volts2Hz::a4_volts_>(kA4Volts, {"Voltage for A4 (440hz)", DIR_PARAMETER, DT_FLOAT, "5.0"}));

  Volts2Hz(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  void Open() override {
    SetProcessRoutine(Process<Volts2Hz, &Volts2Hz::Stream>());
    SEModule_base::Open();
    UpdateFactor();
    settle_.Arm(BlockSize());
  }

  void OnPlugStateChange(SEPin* pin) override {
    if (pin->Index() == kVolts) {
      int32_t status = ST_RUN;
      if (pin->Status() == ST_RUN) {
        SetProcessRoutine(Process<Volts2Hz, &Volts2Hz::Stream>());
      } else {
        settle_.Arm(BlockSize());
        SetProcessRoutine(Process<Volts2Hz, &Volts2Hz::Settle>());
        status = ST_CHANGED;
      }
      AnnounceHertz(status);
    } else if (pin->Index() == kA4Volts) {
      UpdateFactor();
      AnnounceHertz(GetPin(kVolts).Status());
    }
  }

  void Stream(int32_t offset, int32_t frames) { Convert(offset, frames); }

  // Converts, and sleeps once a whole block of the settled value has been written.
  void Settle(int32_t offset, int32_t frames) {
    Convert(offset, frames);
    if (settle_.Count(frames)) Sleep();
  }

 private:
  // A host that reported fewer pins than described has no "Hertz" pin to tell.
  void AnnounceHertz(int32_t status) {
    if (kHertz < PinCount()) GetPin(kHertz).TransmitStatus(SampleClock(), status);
  }

  void UpdateFactor() {
    const auto factor = static_cast<float>(44.0 * dsp::Exp2(-static_cast<double>(a4_volts_)));
    hertz_of_volts_.Init(10.0f, factor);  // a sample of 1.0 stands for 10 V
  }

  // factor x 2^(10 x in), within one unit in the last place of the double-precision evaluation.
  void Convert(int32_t offset, int32_t frames) {
    if (volts_ == nullptr || hertz_ == nullptr) return;  // a pin the host did not make has no buffer
    hertz_of_volts_.Process(volts_ + offset, hertz_ + offset, frames);
  }

  SettleCountdown settle_;
  dsp::ScaledExp2 hertz_of_volts_;  // factor: the frequency signal at 0 V, 44 / 2^(A4 volts)
};

}  // namespace vk

VK_EXPORT_MODULE(vk::Volts2Hz)
