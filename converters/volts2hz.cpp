// Volts to hertz: a one-volt-per-octave pitch signal in, a frequency signal (hertz / 10) out.
#include <array>
#include <cstdint>

#include "exp2.h"
#include "exports.h"
#include "pin_table.h"
#include "routines.h"
#include "se_module_base.h"

namespace vk {

class Volts2Hz : public SEModule_base {
 public:
  static constexpr ModuleDescription kDescription{
      "WNX Volts2Hz", "WNX Volts2Hz",
      "WNX Volts 2 Hertz - v1.0.1\n\nConverts Volts to Hertz.\n\n"
      "Set the Parameter 'Voltage for A4' to whatever voltage you want to represent A3 (440 hertz)."};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kVolts = 0, kHertz = 1, kA4Volts = 2 };
  static constexpr std::array<PinSpec, 3> kPins{{
      {"Volts", DIR_IN, DT_FSAMPLE, "0"},
      {"Hertz", DIR_OUT, DT_FSAMPLE},
      {"Voltage for A4 (440hz)", DIR_PARAMETER, DT_FLOAT, "5.0"},
  }};

  Volts2Hz(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return DescribePin(kPins, index, properties, {&volts_, &hertz_, &a4_volts_});
  }

  void Open() override {
    SetProcessRoutine(Process<Volts2Hz, &Volts2Hz::Stream>());
    SEModule_base::Open();
    UpdateFactor();
    countdown_ = BlockSize();
  }

  void OnPlugStateChange(SEPin* pin) override {
    if (pin->Index() == kVolts) {
      int32_t status = ST_RUN;
      if (pin->Status() == ST_RUN) {
        SetProcessRoutine(Process<Volts2Hz, &Volts2Hz::Stream>());
      } else {
        countdown_ = BlockSize();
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
    if (countdown_ > 0) countdown_ -= frames;  // stops at or just below 0 however often it is called
    if (countdown_ <= 0) Sleep();
  }

 private:
  // A host that reported fewer pins than described has no "Hertz" pin to tell.
  void AnnounceHertz(int32_t status) {
    if (kHertz < PinCount()) GetPin(kHertz).TransmitStatus(SampleClock(), status);
  }

  void UpdateFactor() { factor_ = static_cast<float>(44.0 * dsp::Exp2(-static_cast<double>(a4_volts_))); }

  void Convert(int32_t offset, int32_t frames) {
    if (volts_ == nullptr || hertz_ == nullptr) return;  // a pin the host did not make has no buffer
    const float* in = volts_ + offset;
    float* out = hertz_ + offset;
    const double factor = factor_;
    while (frames--) {
      const float volts = 10.0f * *in++;  // a sample of 1.0 stands for 10 V
      *out++ = static_cast<float>(factor * dsp::Exp2(volts));
    }
  }

  float* volts_ = nullptr;
  float* hertz_ = nullptr;
  float a4_volts_ = 5.0f;
  int32_t countdown_ = 0;
  float factor_ = 1.375f;  // the frequency signal at 0 V
};

}  // namespace vk

VK_EXPORT_MODULE(vk::Volts2Hz)
