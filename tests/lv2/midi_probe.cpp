// A generation-2 module for the LV2 bridge's MIDI test: every sample of "Out" holds the last MIDI
// message it got (status | data1 << 8 | data2 << 16, exact in a float), from the frame it arrived at.
#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_module_base.h"

namespace vk {

class MidiProbe : public SEModule_base {
 public:
  static constexpr ModuleDescription kDescription{"MIDI Probe", "lv2 midi probe",
                                                  "Shows the last MIDI message.", 256};
  static constexpr const ContractProfile& kContract = kContract2230;

  MidiProbe(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    using Pins = PinRows<MidiProbe>;
    static constexpr auto kPins =
        Pins::Table<2>(Pins::Unbound(0, {"MIDI", DIR_IN, DT_MIDI}),
                       Pins::Bind<&MidiProbe::out_>(1, {"Out", DIR_OUT, DT_FSAMPLE}));
    return kPins.Describe(*this, index, properties);
  }

  void Open() override {
    SetProcessRoutine(Process<MidiProbe, &MidiProbe::Run>());
    SEModule_base::Open();
    GetPin(1).TransmitStatus(SampleClock(), ST_RUN);
  }

  void OnMidiData(int32_t, int32_t message, int16_t) override { last_ = message; }

  void Run(int32_t offset, int32_t frames) {
    for (int32_t i = offset; i < offset + frames; ++i) out_[i] = static_cast<float>(last_);
  }

 private:
  float* out_ = nullptr;
  int32_t last_ = 0;
};

}  // namespace vk

VK_EXPORT_MODULE(vk::MidiProbe)
