// JV Slider linker: two control values coupled on the GUI side. Unlinked, each slider's input passes to
// its output; linked, moving any of the four pins moves all of them. The DSP object only carries the
// pins and sleeps on every process call.
#include <cstdint>

#include "framework/exports.h"
#include "framework/pin_table.h"
#include "framework/routines.h"
#include "framework/se_gui_base.h"
#include "framework/se_module_base.h"

namespace vk::sliderlink {

enum LinkerPin : int32_t { kSlider1In, kSlider2In, kSlider1Out, kSlider2Out, kLink, kLinkerPinCount };

constexpr int32_t kLinkerFlags = PF_HOST_MARK | PF_GUI_AND_DSP | PF_GUI;

class SliderLinker : public SEModule_base {
  // The pins' variables, before the table that binds them; the DSP object never reads them.
  float slider1_in_ = 0.0f;
  float slider2_in_ = 0.0f;
  float slider1_out_ = 0.0f;
  float slider2_out_ = 0.0f;
  uint8_t link_ = 0;

 public:
  static constexpr ModuleDescription kDescription{
      "JV Slider linker", "JV Slider linker",
      "Slider linker, written for the Voltkit pack by its developers."};
  static constexpr const ContractProfile& kContract = kContract2230;

  using Pins = PinRows<SliderLinker>;
  static constexpr auto kPins = Pins::Table<kLinkerPinCount>(
      Pins::Bind<&SliderLinker::slider1_in_>(kSlider1In,
                                             {"Slider 1", DIR_IN, DT_FLOAT, "", nullptr, kLinkerFlags}),
      Pins::Bind<&SliderLinker::slider2_in_>(kSlider2In,
                                             {"Slider 2", DIR_IN, DT_FLOAT, nullptr, nullptr, kLinkerFlags}),
      Pins::Bind<&SliderLinker::slider1_out_>(
          kSlider1Out, {"Slider 1", DIR_OUT, DT_FLOAT, nullptr, nullptr, kLinkerFlags}),
      Pins::Bind<&SliderLinker::slider2_out_>(kSlider2Out,
                                              {"Slider 2", DIR_OUT, DT_FLOAT, "0", nullptr, kLinkerFlags}),
      Pins::Bind<&SliderLinker::link_>(kLink, {"Link", DIR_IN, DT_BOOL, "false", nullptr, kLinkerFlags}));

  SliderLinker(HostCallback callback, int32_t host_handle)
      : SEModule_base(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  void Open() override {
    SetProcessRoutine(Process<SliderLinker, &SliderLinker::SleepAtOnce>());
    SEModule_base::Open();
  }

  void SleepAtOnce(int32_t, int32_t) { Sleep(); }
};

class SliderLinkerGui : public SEGUI_base {
 public:
  SliderLinkerGui(HostCallback callback, int32_t host_handle) : SEGUI_base(callback, host_handle) {}

  // Every write repeats a value just read, so a host that reports the writes back settles at once.
  void OnGuiPinChange(const SEGuiPin& changed) override {
    const int32_t pin = changed.index;
    if (pin < kSlider1In || pin > kLink) return;
    const bool linked = GetPin(kLink).getValueInt() != 0;
    if (pin == kLink) {
      // Both outputs and slider 2's input take the last-touched input; a host that reports these
      // writes brings slider 1's input along through the output's change.
      if (linked) WriteAll(kSlider1In, Read(last_touched_));
      return;
    }
    if (pin == kSlider1In || pin == kSlider2In) last_touched_ = pin;
    const float v = Read(pin);
    if (linked) {
      WriteAll(pin, v);
    } else {
      Write(Partner(pin), v);
    }
  }

 private:
  // An input's output, an output's input.
  static int32_t Partner(int32_t pin) { return pin < kSlider1Out ? pin + 2 : pin - 2; }

  // The three pins other than `from`, in the order the linked slider writes them: the outputs, or the
  // inputs, first, then the remaining one of the other pair.
  void WriteAll(int32_t from, float v) {
    static constexpr int32_t kOrder[4][3] = {{kSlider1Out, kSlider2Out, kSlider2In},
                                             {kSlider1Out, kSlider2Out, kSlider1In},
                                             {kSlider1In, kSlider2In, kSlider2Out},
                                             {kSlider1In, kSlider2In, kSlider1Out}};
    for (int32_t pin : kOrder[from]) Write(pin, v);
  }

  float Read(int32_t pin) { return GetPin(pin).getValueFloat(); }
  void Write(int32_t pin, float v) { GetPin(pin).setValueFloat(v); }

  int32_t last_touched_ = kSlider1In;  // the input slider changed last
};

}  // namespace vk::sliderlink

VK_EXPORT_MODULE_WITH_GUI(vk::sliderlink::SliderLinker, vk::sliderlink::SliderLinkerGui)
