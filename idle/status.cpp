// Plimbo Status: 10 V on "Active" while the signal on "Signal" streams, 0 V otherwise. Only the pin's
// status counts, never its samples.
#include <array>
#include <cstdint>

#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_module_base.h"

namespace vk::idle {

class Status : public SEModule_base {
  // The pins' variables, before the table that binds them.
  float* signal_ = nullptr;
  float* active_ = nullptr;

 public:
  static constexpr ModuleDescription kDescription{
      "pl:Status", "Plimbo Status",
      "Status Indicator\n"
      "\n"
      "If input signal is active (ST_RUN), then 'Active' = 10 V.\n"
      "If input signal is in sleepmode (ST_STATIC) then 'Active' = 0 V.\n"
      "\n"
      "Voltkit modules: voltkit@voltkit.invalid"};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kSignal, kActive, kPinCount };
  using Pins = PinRows<Status>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      // its status is read, its samples never
      Pins::Bind<&Status::signal_>(kSignal, {"Signal", DIR_IN, DT_FSAMPLE, "0"}),
      // 1.0 (10 V) while "Signal" streams, else 0.0
      Pins::Bind<&Status::active_>(kActive, {"Active", DIR_OUT, DT_FSAMPLE}));

  Status(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  // The output streams from open on and the module never sleeps: it writes its level every block.
  void Open() override {
    SEModule_base::Open();
    SetProcessRoutine(Process<Status, &Status::Write>());
    if (kActive < PinCount()) GetPin(kActive).TransmitStatus(SampleClock(), ST_RUN);
    inactive_ = true;
  }

  // ST_CHANGED counts as inactive: the signal has settled.
  void OnPlugStateChange(SEPin*) override {
    inactive_ = !(kSignal < PinCount() && GetPin(kSignal).Status() == ST_RUN);
  }

  void Write(int32_t offset, int32_t frames) {
    if (active_ == nullptr) return;
    const float level = inactive_ ? 0.0f : 1.0f;
    float* out = active_ + offset;
    while (frames--) *out++ = level;
  }

 private:
  bool inactive_ = true;
};

}  // namespace vk::idle

VK_EXPORT_MODULE(vk::idle::Status)
